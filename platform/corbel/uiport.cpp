// The UI test port (uiport.h): a local socket served through the toolkit's
// socket notifiers, so on the GUI thread and inside every modal loop.
//
// Invariants:
//   1. An input request is answered "ok" before its events are delivered,
//      and delivered from the event loop: an input that opens a modal frame
//      or box leaves the port free to serve the requests that answer it.
//   2. "sync" is answered from a queued call behind everything queued
//      before it, so input requested earlier has been delivered (or has
//      opened the loop that the answer comes from). The port never delivers
//      posted events inside a request: one that opens a modal loop there
//      would hold the answer until that loop ends.
//   3. Only the process that started the GUI drives it: KVX_UI_PORT holds a
//      secret of at least kMinSecret characters that its starter made, the
//      socket is its owner's alone (mode 0600), and a connection's first
//      line must be "auth <secret>"; any other first line is answered
//      "error not authorised" and the connection closed, before a request
//      is read.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTabBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QAbstractItemView>
#include <QWindow>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "platform/corbel/app.h"
#include "platform/corbel/combo_list.h"
#include "platform/corbel/container.h"
#include "platform/corbel/control.h"
#include "platform/corbel/frame_ops.h"
#include "platform/corbel/msgbox.h"
#include "platform/corbel/native.h"
#include "platform/corbel/notebook.h"
#include "platform/corbel/popup.h"
#include "platform/corbel/uiport.h"
#include "platform/install.h"

namespace corbel {

namespace {

// ---- the dump ----

class Json {
 public:
  // The writer builds the text front to back in out_ and has no tree behind it, so calls must come
  // in document order and each open needs its matching close. The calls return the writer itself
  // so that a pair can be chained: open('{').key("id").num(5).key("kind").str("entry").close('}')
  // gives {"id":5,"kind":"entry"}.
  Json& str(std::string_view s) {
    comma();
    quote(s);
    return *this;
  }
  // A key is an element of its object, so it takes the comma; the value after it must not. Setting
  // fresh_ again after the colon is what suppresses that second comma.
  Json& key(std::string_view k) {
    comma();
    quote(k);
    out_ += ':';
    fresh_ = true;
    return *this;
  }
  // long long holds the ids, sizes and unsigned menu ids passed here without changing their value.
  Json& num(long long v) { return value(std::to_string(v)); }
  Json& boolean(bool v) { return value(v ? "true" : "false"); }
  Json& null() { return value("null"); }
  Json& text(std::string_view s) { return str(s); }
  Json& open(char c) {
    comma();
    out_ += c;
    fresh_ = true;
    return *this;
  }
  // close writes no comma of its own and clears fresh_, so that whatever follows the closed array
  // or object in its parent is separated from it.
  Json& close(char c) {
    out_ += c;
    fresh_ = false;
    return *this;
  }
  const std::string& out() const { return out_; }

 private:
  // Newlines are escaped here and the writer adds none between tokens, so a dump is a single line
  // of text. The port depends on that, since it ends a reply with one newline.
  void quote(std::string_view s) {
    out_ += '"';
    // The bytes are read as unsigned: as signed char, a UTF-8 byte such as 0xC3 would be negative,
    // pass the test for control characters and be escaped. As it is, bytes from 0x80 up go out
    // unchanged and UTF-8 text stays UTF-8.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out_ += buf;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }
  Json& value(std::string_view v) {
    comma();
    out_ += v;
    return *this;
  }
  // Runs before each key or value. fresh_ is true at the start, after an opening bracket and after
  // a key, the three places where no comma belongs; the call uses it up, so the next element gets
  // its comma.
  void comma() {
    if (!fresh_ && !out_.empty() && out_.back() != '[' && out_.back() != '{') out_ += ',';
    fresh_ = false;
  }
  std::string out_;
  bool fresh_ = true;
};

// The switch has no default, so a compiler's switch warning can point out a new kind that has no
// name yet. A value outside the enumeration falls through to the empty string.
const char* kind_name(WindowKind k) {
  switch (k) {
    case WindowKind::frame: return "frame";
    case WindowKind::canvas: return "canvas";
    case WindowKind::multiCellCanvas: return "multicell";
    case WindowKind::setCanvas: return "setcanvas";
    case WindowKind::pushButton: return "pushbutton";
    case WindowKind::radioButton: return "radiobutton";
    case WindowKind::checkBox: return "checkbox";
    case WindowKind::staticText: return "statictext";
    case WindowKind::entry: return "entry";
    case WindowKind::multiLineEntry: return "mle";
    case WindowKind::listBox: return "listbox";
    case WindowKind::comboBox: return "combobox";
    case WindowKind::numericSpin: return "numspin";
    case WindowKind::textSpin: return "textspin";
    case WindowKind::scrollBar: return "scrollbar";
    case WindowKind::container: return "container";
    case WindowKind::progress: return "progress";
    case WindowKind::bitmap: return "bitmap";
    case WindowKind::notebook: return "notebook";
  }
  return "";
}

// Takes an int because a box record's modality is passed in as it is stored; a frame's is cast to
// match. A number that is no Modality gives the empty string.
const char* modality_name(int m) {
  switch (static_cast<Modality>(m)) {
    case Modality::none: return "none";
    case Modality::application: return "application";
    case Modality::system: return "system";
  }
  return "";
}

void rect_json(Json& j, const Rect& r) {
  j.open('[').num(r.x).num(r.y).num(r.width).num(r.height).close(']');
}

// Writes the menu as an array in its own order and calls itself for a cascade, so the nesting of
// the dump is that of the menus. The same function serves the menu bar and the open pop-up.
void menu_json(Json& j, const QWidget* menu) {
  j.open('[');
  for (const QAction* a : menu->actions()) {
    j.open('{');
    // A separator gets the same five keys as an item, with id 0 and text "-", so that a reader can
    // treat the entries alike.
    if (a->isSeparator()) {
      j.key("id").num(0).key("text").str("-").key("enabled").boolean(true).key("checked").boolean(false);
      j.key("items").null();
    } else {
      j.key("id").num(a->data().toUInt()).key("text").str(a->text().toStdString());
      j.key("enabled").boolean(a->isEnabled()).key("checked").boolean(a->isChecked());
      j.key("items");
      // An item that opens a cascade carries an array under "items", a plain item null. An empty
      // cascade therefore shows as [] and stays distinct from a plain item.
      if (a->menu() != nullptr)
        menu_json(j, a->menu());
      else
        j.null();
    }
    j.close('}');
  }
  j.close(']');
}

// What frame_ops.h keeps on a frame.
void frame_ops_json(Json& j, const Frame& frame) {
  // Indexed by the numeric value of frame_state's result, so the order of the names must follow
  // that enumeration; a state added there needs its name here, or the index runs past the table.
  static const char* const states[] = {"normal", "minimized", "maximized"};
  j.key("state").str(states[static_cast<int>(frame_state(frame))]);
  j.key("maxBox").boolean(frame_has_max_box(frame));
  j.key("sizable").boolean(frame_user_sizable(frame));
  j.key("taskList").boolean(frame_in_task_list(frame));
  j.key("pointer").str(frame_busy(frame) ? "wait" : "arrow");
  j.key("icon").num(frame_icon(frame));
  j.key("titleObjects").num(Title::count(frame));
  const Size client = frame_client_size(frame);
  j.key("client").open('[').num(client.width).num(client.height).close(']');
}

void strings_json(Json& j, const std::vector<std::string>& items) {
  j.open('[');
  for (const std::string& s : items) j.text(s);
  j.close(']');
}

// Reads n texts through a pointer to a member function, so the list box, combo box and text spin
// share the loop although they have no common interface for it here. The order is that of the
// control's own indices, which "select" takes as its row.
template <class T, class F>
std::vector<std::string> texts(const T* w, int n, F item) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back((w->*item)(i));
  return out;
}

// A container's columns, held rows, headings, split bar and first row shown.
void container_json(Json& j, const Container* c) {
  j.key("columns");
  // Without a container both keys are still written, as null. The dump of a control has the same
  // keys whatever its kind, so a reader never has to test whether a key exists.
  if (c == nullptr) {
    j.null().key("rows").null();
    return;
  }
  j.open('[');
  for (int k = 0; k < c->columnCount(); ++k) {
    j.open('{').key("title").str(c->heading(k)).key("width").num(c->columnWidth(k));
    j.key("shown").boolean(c->isColumnShown(k)).key("drawn").num(c->columnDrawnWidth(k)).close('}');
  }
  j.close(']');
  j.key("rows").open('[');
  for (int r = 0; r < c->recordCount(); ++r) {
    std::vector<std::string> cells;
    for (int k = 0; k < c->columnCount(); ++k) {
      // Columns are in the order they stand in the container, and columnField maps each to the
      // record's field. A column that shows the icon has no text, so its cell is empty; the icon
      // number is written under "icon" for the row.
      const int field = c->columnField(k);
      cells.push_back(field == kIconField ? std::string() : c->record(r)->field(field));
    }
    j.open('{').key("cells");
    strings_json(j, cells);
    j.key("icon").num(c->record(r)->icon());
    // The index r of a row in this array is the row number that the "click", "dblclick", "select"
    // and "context" requests take.
    j.key("selected").boolean(c->isSelected(r)).key("open").boolean(c->isOpen(r)).close('}');
  }
  j.close(']');
}

void container_view_json(Json& j, const Container* c) {
  j.key("view");
  c != nullptr ? j.str(c->isIconView() ? "icon" : "details") : j.null();
  j.key("headings");
  c != nullptr ? j.boolean(c->headingsShown()) : j.null();
  j.key("splitBar");
  // A negative column means that there is no split bar, which is written as null; otherwise the
  // pair is the column and the bar's position.
  c != nullptr && c->splitBarColumn() >= 0
      ? (void)j.open('[').num(c->splitBarColumn()).num(c->splitBarPosition()).close(']')
      : (void)j.null();
  j.key("top");
  c != nullptr ? j.num(c->topRecord()) : j.null();
  j.key("cursor");
  c != nullptr ? j.num(c->cursorRecord()) : j.null();
}

std::string colour_text(Rgb c) {
  // Room for '#', six digits and the terminator. Red 255, green 128, blue 0 gives #ff8000; this
  // holds for components up to 255, as a larger one would need a third digit and the text would be
  // cut.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

// A progress bar's ticks, the tick it stands on, its marks, shaft and
// colours; each key null for every other control.
void progress_json(Json& j, const ProgressBar* bar) {
  j.key("ticks");
  bar != nullptr ? j.num(bar->ticks()) : j.null();
  j.key("armTick");
  bar != nullptr ? j.num(bar->armTick()) : j.null();
  j.key("tickMarks");
  if (bar != nullptr) {
    j.open('[');
    for (const ProgressBar::TickMark& m : bar->tickMarks())
      j.open('{').key("tick").num(m.tick).key("length").num(m.length).key("text").str(m.text).close('}');
    j.close(']');
  } else {
    j.null();
  }
  j.key("shaft");
  bar != nullptr ? j.num(bar->shaftBreadth()) : j.null();
  j.key("colours");
  if (bar != nullptr) {
    const ProgressBar::Colours c = bar->colours();
    j.open('{').key("foreground").str(colour_text(c.foreground)).key("background").str(colour_text(c.background));
    j.key("border").str(colour_text(c.border)).close('}');
  } else {
    j.null();
  }
}

// A static text's letters and background; null for every other control.
void text_colours_json(Json& j, const Window* w) {
  j.key("textColours");
  // The kind is tested before the cast below, which nothing else checks.
  if (w->kind() != WindowKind::staticText) {
    j.null();
    return;
  }
  const TextColours c = text_colours(*static_cast<const StaticText*>(w));
  j.open('{').key("foreground").str(colour_text(c.foreground)).key("background").str(colour_text(c.background)).close('}');
}

// A notebook's pages in order and the one on top; null for other kinds.
void notebook_json(Json& j, const Notebook* n) {
  j.key("pages");
  if (n == nullptr) {
    j.null();
  } else {
    j.open('[');
    // The place of a page in this array is its page index, the number a request puts before the
    // slash in "<page>/<id>".
    for (int i = 0; i < n->pageCount(); ++i)
      j.open('{')
          .key("window").num(n->page(i)->id())
          .key("tab").str(n->tabText(i))
          .key("status").str(n->statusText(i))
          .key("major").boolean(n->startsTab(i))
          .close('}');
    j.close(']');
  }
  j.key("page");
  n != nullptr ? j.num(n->topPage()) : j.null();
}

// Works in two steps. The switch reads what is particular to the kind into optionals, then one
// sequence of writes puts out the full set of keys, null for each optional left empty. A new
// property thus needs a variable, a case that fills it and a write below. The static casts rest on
// kind() alone, so a kind must match its class.
void control_json(Json& j, Window* w) {
  const Container* container = nullptr;
  std::optional<bool> checked;
  std::optional<std::vector<std::string>> lines, items;
  std::optional<std::vector<int>> selection;
  std::optional<std::pair<int, int>> range, steps, textSelection;
  std::optional<int> position, limit;
  std::optional<bool> readOnly, masked, upperCase, isDefault;
  std::optional<std::string> selectMode;
  std::optional<int> progress;
  const ProgressBar* bar = nullptr;
  std::optional<int> rowsShown;
  std::optional<std::pair<int, bool>> bitmap;
  std::optional<std::string> align;
  switch (w->kind()) {
    case WindowKind::pushButton: {
      auto* b = static_cast<PushButton*>(w);
      isDefault = b->isDefault();
      // The pair is the picture's resource number and whether the picture was obtained, so a
      // button that asks for a missing picture can be told from one that asks for none, which
      // shows null.
      if (b->picture() != 0) bitmap = std::pair{static_cast<int>(b->picture()), b->hasPicture()};
      break;
    }
    case WindowKind::entry:
    case WindowKind::multiLineEntry: {
      auto* e = static_cast<EntryField*>(w);
      limit = e->limit();
      readOnly = e->isReadOnly();
      textSelection = e->selection();
      // The mask and upper case are read for the single-line entry alone; a multi-line entry shows
      // null for both.
      if (w->kind() == WindowKind::entry) {
        masked = e->isMasked();
        upperCase = e->isUpperCase();
      }
      break;
    }
    case WindowKind::radioButton: checked = static_cast<RadioButton*>(w)->isSelected(); break;
    case WindowKind::checkBox: checked = static_cast<CheckBox*>(w)->isSelected(); break;
    case WindowKind::listBox: {
      auto* l = static_cast<ListBox*>(w);
      lines = texts(l, l->count(), &ListBox::itemText);
      selection = l->selections();
      rowsShown = l->rowsShown();
      selectMode = l->selecting() == ListBox::Selecting::single     ? "single"
                   : l->selecting() == ListBox::Selecting::multiple ? "multiple"
                                                                    : "extended";
      break;
    }
    case WindowKind::comboBox: {
      auto* c = static_cast<ComboBox*>(w);
      items = texts(c, c->count(), &ComboBox::itemText);
      // A combo box with nothing selected gives an empty array, not [-1], so that "selection"
      // reads the same way for list and combo boxes.
      selection = c->selection() >= 0 ? std::vector<int>{c->selection()} : std::vector<int>{};
      limit = c->limit();
      readOnly = c->isReadOnly();
      // A simple combo box has no list that drops down, so its row count stays null.
      if (c->style() != ComboStyle::simple) rowsShown = c->dropDownRows();
      break;
    }
    case WindowKind::numericSpin: {
      auto* s = static_cast<NumericSpin*>(w);
      range = std::pair{s->minimum(), s->maximum()};
      position = s->value();
      readOnly = s->isFieldReadOnly();
      limit = s->fieldLimit();
      break;
    }
    case WindowKind::textSpin: {
      auto* s = static_cast<TextSpin*>(w);
      items = texts(s, s->count(), &TextSpin::itemText);
      position = s->position();
      readOnly = s->isFieldReadOnly();
      break;
    }
    case WindowKind::progress: {
      auto* p = static_cast<ProgressBar*>(w);
      range = std::pair{0, p->armRange()};
      position = p->arm();
      // The percentage is rounded to the nearest whole number, halves upwards: an arm of 1 in a
      // range of 8 is 12.5 and shows as 13. A range of 0 gives 0 in place of a division by zero.
      progress = p->armRange() > 0 ? static_cast<int>(std::lround(p->arm() * 100.0 / p->armRange())) : 0;
      bar = p;
      break;
    }
    case WindowKind::scrollBar: {
      auto* s = static_cast<VertScrollBar*>(w);
      range = std::pair{s->minimum(), s->maximum()};
      position = s->position();
      steps = std::pair{s->lineStep(), s->pageSize()};
      break;
    }
    case WindowKind::staticText: align = static_cast<StaticText*>(w)->alignment(); break;
    case WindowKind::bitmap: {
      auto* b = static_cast<Bitmap*>(w);
      bitmap = std::pair{static_cast<int>(b->resource()), b->hasPicture()};
      break;
    }
    case WindowKind::container: {
      container = static_cast<Container*>(w);
      selectMode = container->isExtendedSelection()   ? "extended"
                 : container->isMultipleSelection() ? "multiple"
                                                    : "single";
      range = std::pair{container->scrollMinimum(), container->scrollMaximum()};
      position = container->scrollPosition();
      steps = std::pair{container_bar(*container)->singleStep(), container->scrollPage()};
      break;
    }
    default:
      break;
  }
  j.open('{');
  j.key("id").num(w->id()).key("kind").str(kind_name(w->kind()));
  // A parent of 0 stands for no parent. The controls of a frame are listed flat, so this id is
  // what lets a reader rebuild the tree.
  j.key("parent").num(w->parent() != nullptr ? w->parent()->id() : 0);
  // A masked entry holds a password: its dump shows the mask only.
  j.key("text").str(masked.value_or(false) ? std::string(QString::fromStdString(w->text()).size(), '*') : w->text());
  j.key("enabled").boolean(w->isEnabled()).key("visible").boolean(w->isVisible()).key("focus").boolean(w->hasFocus());
  j.key("checked");
  checked ? j.boolean(*checked) : j.null();
  j.key("geometry");
  rect_json(j, w->rect());
  j.key("lines");
  // strings_json returns nothing, so the other branch is cast to void; the two branches of a
  // conditional expression must agree in type.
  lines ? strings_json(j, *lines) : (void)j.null();
  j.key("items");
  items ? strings_json(j, *items) : (void)j.null();
  j.key("rowsShown");
  rowsShown ? j.num(*rowsShown) : j.null();
  j.key("selection");
  if (selection) {
    j.open('[');
    for (int r : *selection) j.num(r);
    j.close(']');
  } else {
    j.null();
  }
  container_json(j, container);
  j.key("range");
  range ? (void)j.open('[').num(range->first).num(range->second).close(']') : (void)j.null();
  j.key("position");
  position ? j.num(*position) : j.null();
  j.key("progress");
  progress ? j.num(*progress) : j.null();
  progress_json(j, bar);
  text_colours_json(j, w);
  j.key("bitmap");
  bitmap ? (void)j.open('[').num(bitmap->first).boolean(bitmap->second).close(']') : (void)j.null();
  j.key("align");
  align ? (void)j.str(*align) : (void)j.null();
  const Size least = w->minimumSize();
  j.key("minSize").open('[').num(least.width).num(least.height).close(']');
  j.key("bold").boolean(w->isBold());
  j.key("font");
  const std::string font = w->askedFont();
  font.empty() ? (void)j.null() : (void)j.str(font);
  j.key("charHeight").num(w->fontCharHeight());
  const QWidget* widget = w->native()->widget.data();
  // Reads a property that was set on the toolkit widget by name. A property that was never set, or
  // a missing widget, gives null, which keeps "not recorded" apart from a recorded false.
  auto flag = [&](const char* name) {
    const QVariant v = widget != nullptr ? widget->property(name) : QVariant();
    v.isValid() ? (void)j.boolean(v.toBool()) : (void)j.null();
  };
  j.key("group");
  flag("corbel.group");
  j.key("tabStop");
  flag("corbel.tabStop");
  j.key("focusOnClick");
  flag("corbel.focusOnClick");
  j.key("sysCommand");
  flag("corbel.sysCommand");
  j.key("default");
  isDefault ? j.boolean(*isDefault) : j.null();
  j.key("limit");
  limit ? j.num(*limit) : j.null();
  j.key("readOnly");
  readOnly ? j.boolean(*readOnly) : j.null();
  j.key("masked");
  masked ? j.boolean(*masked) : j.null();
  j.key("upperCase");
  upperCase ? j.boolean(*upperCase) : j.null();
  j.key("textSelection");
  textSelection ? (void)j.open('[').num(textSelection->first).num(textSelection->second).close(']') : (void)j.null();
  j.key("selectMode");
  selectMode ? j.str(*selectMode) : j.null();
  j.key("steps");
  steps ? (void)j.open('[').num(steps->first).num(steps->second).close(']') : (void)j.null();
  container_view_json(j, container);
  notebook_json(j, w->kind() == WindowKind::notebook ? static_cast<const Notebook*>(w) : nullptr);
  j.close('}');
}

// These names are both what the dump lists and what "press" accepts. A button outside the list has
// an empty name, and since a word of a request is never empty, no request can match it.
const char* button_name(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Ok: return "ok";
    case QMessageBox::Cancel: return "cancel";
    case QMessageBox::Abort: return "abort";
    case QMessageBox::Retry: return "retry";
    case QMessageBox::Ignore: return "ignore";
    case QMessageBox::Yes: return "yes";
    case QMessageBox::No: return "no";
    default: return "";
  }
}

// In the box's own order, left to right.
std::vector<QMessageBox::StandardButton> box_buttons(const QMessageBox* box) {
  // The buttons are sorted by their x position, because the style decides how they are arranged
  // and buttons() need not give them in that order.
  std::vector<std::pair<int, QMessageBox::StandardButton>> placed;
  for (QAbstractButton* b : box->buttons()) placed.emplace_back(b->x(), box->standardButton(b));
  // The sort is stable: buttons with the same x, as before the box is laid out, keep the order in
  // which the box returned them.
  std::stable_sort(placed.begin(), placed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<QMessageBox::StandardButton> out;
  for (auto& p : placed) out.push_back(p.second);
  return out;
}

const char* icon_name(int icon) {
  switch (static_cast<BoxIcon>(icon)) {
    case BoxIcon::information: return "information";
    case BoxIcon::question: return "question";
    case BoxIcon::warning: return "warning";
    case BoxIcon::error: return "error";
  }
  return "";
}

// ---- targets ----

QWidget* widget_of(Window* w);
// Declared ahead of their definitions because find_frame, the base of the other lookups, needs
// both.
bool blocked(QWidget* w);

// Frames may share an id (a hidden root frame beside the window it
// stands behind, a dialog's list of failures over the dialog of the same
// id): a visible one that takes input wins, then a visible one.
Window* find_frame(int id) {
  // The two fallbacks, each the earliest of its sort in the window list: the first frame of the id
  // at all, and the first visible one. A hidden frame is returned only when no visible one has the
  // id.
  Window* first = nullptr;
  Window* visible = nullptr;
  for (Window* w : Application::current().windows()) {
    if (w->kind() != WindowKind::frame || w->id() != id) continue;
    // The search ends at the first visible frame that no modal window blocks. The answer can
    // change as modal windows come and go, which is why queued calls look the frame up again.
    if (w->isVisible() && !blocked(widget_of(w))) return w;
    if (w->isVisible() && visible == nullptr) visible = w;
    if (first == nullptr) first = w;
  }
  return visible != nullptr ? visible : first;
}

// Whether `w` stands on `page` (itself or below it).
bool on_page(const Window* w, const Window* page) {
  // Climbs from the control through its parents; reaching the top without meeting the page means
  // that the control stands elsewhere.
  for (; w != nullptr; w = w->parent())
    if (w == page) return true;
  return false;
}

// The page of a notebook of the frame by its index (the first notebook
// that has one).
const Window* page_of(Window* frame, int page) {
  for (Window* w : Application::current().windows())
    if (w->kind() == WindowKind::notebook && w->frame() == frame)
      if (const Window* p = static_cast<Notebook*>(w)->page(page)) return p;
  return nullptr;
}

// A control by id, the first of that id in the frame; with a page index
// (a notebook's pages repeat ids), the one on that page.
Window* find_control(int frame, int control, int page = -1) {
  Window* f = find_frame(frame);
  // Control 0 names the frame itself, so that requests such as "key" can be sent to a frame. With
  // no such frame the same line returns null.
  if (f == nullptr || control == 0) return f;
  const Window* on = page >= 0 ? page_of(f, page) : nullptr;
  // A page that was asked for and does not exist ends the search. Going on without it would find a
  // control of the same id on another page.
  if (page >= 0 && on == nullptr) return nullptr;
  // The frame is left out of the search, since it may have the same number as one of its controls.
  for (Window* w : Application::current().windows())
    if (w != f && w->id() == control && w->frame() == f && (on == nullptr || on_page(w, on))) return w;
  return nullptr;
}

// The result points into the list of open boxes and is good only while that box is open. Callers
// that act later keep the id and look the record up again.
const BoxRecord* find_box(int id) {
  for (const BoxRecord& b : open_boxes())
    if (b.id == id) return &b;
  return nullptr;
}

// Null goes in and comes out quietly, as for a window whose toolkit widget is missing, so that the
// result of a lookup can be passed straight in.
QWidget* widget_of(Window* w) { return w != nullptr && w->native() != nullptr ? w->native()->widget.data() : nullptr; }

// The widget that takes a control's keys: an editable combo's or a spin's
// line edit, else the control's own.
QWidget* key_target(Window* w) {
  QWidget* widget = widget_of(w);
  if (auto* combo = qobject_cast<QComboBox*>(widget); combo != nullptr && combo->lineEdit() != nullptr)
    return combo->lineEdit();
  // A container's keys go to the view that shows its rows, not to the widget around it.
  if (w->kind() == WindowKind::container) return container_view(*static_cast<Container*>(w));
  if (w->kind() == WindowKind::frame) {
    // Keys sent to a frame go to whatever has the focus inside it, as typed keys would. When the
    // focus is nowhere or in another window, the frame's own widget gets them.
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && focus->window() == widget ? focus : widget;
  }
  return widget;
}

// Needs a window that has a widget; the callers have just found it by id.
void bring_forward(Window* w) {
  QWidget* top = widget_of(w)->window();
  // activateWindow only asks the window system, which may act later or not at all. The call after
  // it makes the window active within the toolkit at once, so that the focus set next by the same
  // request takes effect.
  top->activateWindow();
  QApplication::setActiveWindow(top);
}

// Splits a name such as "ctrl+shift+F4" into modifiers and key. On success either ascii is
// non-zero, for a single character, or key holds a named key; the callers choose by ascii. On
// failure the outputs may be partly filled and must not be used.
bool parse_key(std::string_view keys, Qt::Key& key, char& ascii, Qt::KeyboardModifiers& mods) {
  mods = Qt::NoModifier;
  for (;;) {
    const size_t plus = keys.find('+');
    // A plus at the very end is the key, not a separator. In "ctrl++" the first plus ends "ctrl",
    // what is left is "+", and the loop stops with that as the key.
    if (plus == std::string_view::npos || plus + 1 == keys.size()) break;
    const std::string_view m = keys.substr(0, plus);
    if (m == "shift") mods |= Qt::ShiftModifier;
    else if (m == "ctrl") mods |= Qt::ControlModifier;
    else if (m == "alt") mods |= Qt::AltModifier;
    else return false;
    keys.remove_prefix(plus + 1);
  }
  ascii = 0;
  key = Qt::Key_unknown;
  // One byte is taken as a character as it stands, so "F" is the letter and not a function key. A
  // character of several UTF-8 bytes is not accepted as a key; such text belongs in a "text"
  // request.
  if (keys.size() == 1) {
    ascii = keys[0];
    return true;
  }
  static const std::map<std::string_view, Qt::Key> names{
      {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},   {"Tab", Qt::Key_Tab},       {"Backtab", Qt::Key_Backtab},
      {"Escape", Qt::Key_Escape}, {"Backspace", Qt::Key_Backspace}, {"Delete", Qt::Key_Delete},
      {"Insert", Qt::Key_Insert}, {"Home", Qt::Key_Home},     {"End", Qt::Key_End},       {"Left", Qt::Key_Left},
      {"Right", Qt::Key_Right},   {"Up", Qt::Key_Up},         {"Down", Qt::Key_Down},     {"PageUp", Qt::Key_PageUp},
      {"PageDown", Qt::Key_PageDown}, {"Space", Qt::Key_Space}, {"Shift", Qt::Key_Shift}, {"Control", Qt::Key_Control}};
  if (auto it = names.find(keys); it != names.end()) {
    key = it->second;
    return true;
  }
  if (keys.size() >= 2 && keys[0] == 'F') {
    const int n = std::atoi(std::string(keys.substr(1)).c_str());
    if (n >= 1 && n <= 24) {
      // The toolkit numbers its function keys in sequence, so F12 is Key_F1 + 11. F0 and F25 fail
      // the range test and end as unknown keys.
      key = static_cast<Qt::Key>(Qt::Key_F1 + n - 1);
      return true;
    }
  }
  return false;
}

// The chain of actions from the menu bar down to the item.
bool menu_path(const QWidget* menu, uint16_t id, std::vector<QAction*>& path) {
  // A depth-first search: path is the trail to the action in hand, pushed before the look below it
  // and popped when nothing is found. After a failure path is as it was on entry; after a success
  // it is not empty and its last element is the item.
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    path.push_back(a);
    // For an action that opens a cascade only the items below it are compared, so the title of a
    // cascade is never the result, whatever number it carries.
    if (a->menu() != nullptr ? menu_path(a->menu(), id, path) : a->data().toUInt() == id) return true;
    path.pop_back();
  }
  return false;
}

// The toolkit's menu of the open pop-up (popup.h); null when none is open.
QMenu* open_popup_widget() {
  // popup_open knows the pop-up but not the toolkit's menu, so that menu is looked for among the
  // top-level widgets by the id it carries as a property.
  const PopupMenu* open = popup_open();
  if (open == nullptr) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    // The property must be present as well as equal: a menu without it would read as 0 and match a
    // pop-up whose id is 0.
    if (menu != nullptr && menu->isVisible() && menu->property("corbel.popup").isValid() &&
        menu->property("corbel.popup").toUInt() == open->id())
      return menu;
  }
  return nullptr;
}

// Mouse input goes in where the window system's does, at the top-level
// window: the toolkit then finds the widget under the point, synthesises
// double clicks and keeps blocked windows from input on its own.
void mouse_at(QWidget* w, const QPoint& p, bool twice, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* top = w->window();
  QWindow* window = top->windowHandle();
  // A widget that has not been given a native window yet has no handle, and the click is dropped
  // without a word.
  if (window == nullptr) return;
  // The event is delivered to the window, so the point is converted from the widget's coordinates
  // to those of its top-level window.
  const QPoint at = w->mapTo(top, p);
  if (twice)
    QTest::mouseDClick(window, Qt::LeftButton, mods, at);
  else
    QTest::mouseClick(window, Qt::LeftButton, mods, at);
}

void click_at(QWidget* w, const QPoint& p) { mouse_at(w, p, false); }

// True when a modal frame or box other than `w`'s own window, or a window
// that owns it, is up: the window system would give `w` no input, so
// neither does the port.
bool blocked(QWidget* w) {
  // Without a modal window nothing is blocked, and a null widget counts as not blocked. Callers
  // therefore check for a missing window themselves.
  const QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || w == nullptr) return false;
  // Climbs from window to owning window. With a modal dialog up, a control in that dialog and one
  // in a window owned by the dialog both reach it and are free; a control in the main window does
  // not and is blocked.
  for (const QWidget* window = w->window(); window != nullptr;
       window = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr)
    if (window == modal) return false;
  return true;
}

// Where a user clicks a control: a check or radio button on its box and
// label, a list on a row, anything else in its middle.
QPoint click_point(QWidget* w) {
  // A check or radio button may be much wider than its label, and a click on the empty part does
  // nothing, so the middle of the widget could miss. The style is asked for the area that reacts,
  // using the button's text and state.
  if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && (b->isCheckable() || b->autoExclusive())) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const bool radio = b->autoExclusive() && b->inherits("QRadioButton");
    const QRect r = b->style()->subElementRect(radio ? QStyle::SE_RadioButtonClickRect : QStyle::SE_CheckBoxClickRect,
                                               &opt, b);
    // Should the style give no area, the middle of the widget is used after all.
    if (!r.isEmpty()) return r.center();
  }
  return w->rect().center();
}

// ---- the server ----

struct Client {
  int fd;
  // Watches fd and calls Port::readable when bytes or the end of the connection arrive.
  std::unique_ptr<QSocketNotifier> notifier;
  // Bytes received but not yet used: the start of a line whose newline has not come, since a read
  // may end anywhere in a line.
  std::string pending;
  // Set once, by a correct first line, and not reset; a new connection starts again at false.
  bool authorised = false;
};

constexpr size_t kMinSecret = 16;

// The starter's secret (KVX_UI_PORT), empty when it is missing or too short
// to guess at.
std::string port_secret() {
  const char* v = std::getenv("KVX_UI_PORT");
  const std::string secret = v != nullptr ? v : "";
  // A secret that is too short is treated like a missing one, so start() has a single case to
  // refuse.
  return secret.size() >= kMinSecret ? secret : std::string();
}

// Compares in time that depends on the lengths alone.
bool same_secret(const std::string& given, const std::string& secret) {
  // A difference in length is recorded first and the comparison still runs through. Bits are only
  // ever added to diff, so one unequal byte decides the result without ending the loop early.
  unsigned diff = given.size() == secret.size() ? 0u : 1u;
  // The index wraps round so that a longer input does not read past the end of the secret. This
  // needs a secret that is not empty; start() refuses to listen without one.
  for (size_t i = 0; i < given.size(); ++i) diff |= unsigned(uint8_t(given[i]) ^ uint8_t(secret[i % secret.size()]));
  return diff == 0;
}

class Port {
 public:
  bool start();
  void stop();

 private:
  void accept();
  void readable(Client* c);
  // Returns the reply to one request line, or an empty string when the reply will be sent later,
  // as for "sync".
  std::string serve(int fd, const std::string& line);
  std::string input(const std::vector<std::string>& words, const std::string& rest);
  static void answer(int fd, const std::string& text);
  // "ok" to `fd` once `passes` queued calls, each behind everything queued
  // before it, have run. None of them delivers events itself: an event that
  // opens a modal frame or box runs that loop from the event loop, and the
  // next pass (so the answer) comes from inside it.
  static void answer_after_queue(int fd, int passes);
  // What was queued when the sync came, what that posted, and what the
  // second round posted.
  static constexpr int kSyncPasses = 3;

  void drop(Client* c);

  // -1 while the port is not listening; stop() goes by this, so that it neither closes nor unlinks
  // what was not set up.
  int listen_ = -1;
  // Kept for stop(), which removes the socket file that closing the descriptor leaves behind.
  std::string path_;
  std::string secret_;
  std::unique_ptr<QSocketNotifier> notifier_;
  // Keyed by descriptor. The clients are held by pointer so that their addresses stay put: each
  // notifier's callback holds the raw address of its Client, and is destroyed along with it.
  std::map<int, std::unique_ptr<Client>> clients_;
};

// Checks that fail come before anything is created: the secret, the directory, the length of the
// path. A refusal is reported on stderr and returns false, which leaves the port unused.
bool Port::start() {
  secret_ = port_secret();
  if (secret_.empty()) {
    std::fprintf(stderr, "UI test port: KVX_UI_PORT must hold the starter's secret of at least %zu characters\n",
                 kMinSecret);
    return false;
  }
  const std::string& run = plat::run_dir();
  if (run.empty()) {
    std::fprintf(stderr, "UI test port: no installation (kvxcfg) to hold the socket\n");
    return false;
  }
  // The process id in the name lets several programs of one installation listen side by side, and
  // lets a starter work out the path from the process it started.
  path_ = run + "/uiport." + std::to_string(getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is an array of fixed size and must hold the terminating zero as well, so a path of
  // exactly that size is already too long.
  if (path_.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "UI test port: socket path %s is too long\n", path_.c_str());
    return false;
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind fails when the path exists, and a process with the same id that ended without stop()
  // leaves its file behind.
  unlink(path_.c_str());
  // The socket is made its owner's alone; no other user reaches it at all.
  const mode_t old_mask = umask(0077);
  // bind creates the file with a mode cut down by the umask, so the mask has to be in place before
  // it; chmod alone would leave a moment with wider access. The mask belongs to the whole process
  // and is put back at once.
  const bool bound = listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old_mask);
  // The mode is set before listen, so no connection can be made until it is right.
  if (!bound || chmod(path_.c_str(), 0600) != 0 || ::listen(listen_, 4) != 0) {
    // The message comes before close, which may overwrite the errno it reports.
    std::perror("UI test port");
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
    return false;
  }
  notifier_ = std::make_unique<QSocketNotifier>(listen_, QSocketNotifier::Read);
  // The callback uses this object, which is sound because the notifier is a member and is
  // destroyed no later than the port.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
  return true;
}

// The notifier goes before the descriptor it watches is closed, so that the event loop is not left
// watching a closed number. Once listen_ is -1, another call finds nothing to do.
void Port::stop() {
  clients_.clear();
  notifier_.reset();
  if (listen_ >= 0) {
    close(listen_);
    unlink(path_.c_str());
    listen_ = -1;
  }
}

void Port::accept() {
  const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  // A connection may be gone again by the time it is accepted; the port then just waits for the
  // next one.
  if (fd < 0) return;
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // Moving the unique_ptr into the map below does not move the Client itself, so the address
  // captured here stays valid until drop() or stop() removes the entry.
  Client* raw = c.get();
  QObject::connect(c->notifier.get(), &QSocketNotifier::activated, [this, raw] { readable(raw); });
  clients_[fd] = std::move(c);
}

void Port::answer(int fd, const std::string& text) {
  std::string line = text + "\n";
  const char* p = line.data();
  size_t left = line.size();
  // send may take part of the text, likely with a long dump, so the rest is sent from where it
  // stopped. MSG_NOSIGNAL matters: without it, writing to a client that has hung up would raise
  // SIGPIPE and by default end the program.
  while (left > 0) {
    const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away; its read end closes it
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Port::answer_after_queue(int fd, int passes) {
  // With three passes the first call queues the second, the second queues the third, and the third
  // sends "ok". Each is queued only when the one before it runs, and so lands behind whatever was
  // posted in the meantime.
  QTimer::singleShot(0, [fd, passes] {
    if (passes > 1)
      answer_after_queue(fd, passes - 1);
    else
      answer(fd, "ok");
  });
}

// The client is destroyed here, so the caller must return without touching it again, including its
// pending text.
void Port::drop(Client* c) {
  const int fd = c->fd;
  close(fd);
  clients_.erase(fd);  // destroys c and its notifier
}

void Port::readable(Client* c) {
  // One read for each notification: it cannot block, as the notifier has reported data, and if
  // more is waiting the notifier fires again.
  char buf[4096];
  const ssize_t n = ::read(c->fd, buf, sizeof buf);
  // Zero is the client closing its end and a negative result an error; both end the connection.
  if (n <= 0) {
    drop(c);
    return;
  }
  c->pending.append(buf, static_cast<size_t>(n));
  // A client that has not shown the secret gets no more than one line's
  // room to do so.
  if (!c->authorised && c->pending.find('\n') == std::string::npos && c->pending.size() > secret_.size() + 64) {
    // The 64 bytes above the length of the secret leave ample room for "auth " in front of it.
    // With a secret of 16 characters, the connection ends once more than 80 bytes have come
    // without a newline.
    drop(c);
    return;
  }
  size_t nl;
  // One read may bring several lines, and they are served in order. A line is cut from pending
  // before it is handled; what follows the last newline waits for the next read.
  while ((nl = c->pending.find('\n')) != std::string::npos) {
    const std::string line = c->pending.substr(0, nl);
    c->pending.erase(0, nl + 1);
    if (!c->authorised) {
      // rfind with position 0 tests only for the prefix. The five characters "auth " are then
      // skipped and the rest of the line, spaces included, is compared with the secret.
      const bool ok = line.rfind("auth ", 0) == 0 && same_secret(line.substr(5), secret_);
      answer(c->fd, ok ? "ok" : "error not authorised");
      if (!ok) {
        drop(c);
        return;
      }
      c->authorised = true;
      // Requests that came in the same read as the first line are served by the next rounds of the
      // loop.
      continue;
    }
    const std::string reply = serve(c->fd, line);
    if (!reply.empty()) answer(c->fd, reply);
  }
}

std::string Port::serve(int fd, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  // The first three words of a request; the rest of "text" is kept whole.
  for (int i = 0; i < 3 && in >> w; ++i) words.push_back(w);
  // For "text 5 12 one  two" the words are "text", "5" and "12", and rest is "one  two": blanks
  // before it are dropped, those within it kept.
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (words.empty()) return "error empty request";
  const std::string& verb = words[0];
  // Answered at once, so it shows the state as it is now. Input that was answered "ok" may still
  // be queued; a "sync" before the dump waits for it.
  if (verb == "dump") return uiport_dump();
  if (verb == "sync") {
    // The empty result tells readable() to send nothing; the "ok" comes from the last of the
    // queued calls.
    answer_after_queue(fd, kSyncPasses);
    return {};
  }
  if (verb == "grab") {
    if (words.size() < 3) return "error grab <frame|box:N> <file>";
    QWidget* target = nullptr;
    // The four characters of "box:" are skipped to reach the number. Without the prefix the word
    // is the id of a frame.
    if (words[1].rfind("box:", 0) == 0) {
      const BoxRecord* b = find_box(std::atoi(words[1].c_str() + 4));
      target = b != nullptr ? b->box : nullptr;
    } else {
      target = widget_of(find_frame(std::atoi(words[1].c_str())));
    }
    if (target == nullptr) return "error no window " + words[1];
    // A file name with a blank was split between the third word and the rest, and is joined again
    // here: "/tmp/my" and "shot.png" become "/tmp/my shot.png".
    std::string file = words[2] + (rest.empty() ? "" : " " + rest);
    // grab has the widget paint itself into a picture, so windows that lie over it on the screen
    // do not appear.
    return target->grab().save(QString::fromStdString(file), "PNG") ? "ok" : "error cannot write " + file;
  }
  return input(words, rest);
}

// A request is checked now, while an error can still be reported, and carried out in a call queued
// for the event loop. The queued part keeps ids and not pointers and looks its target up again,
// since the window may have closed in between; it then does nothing, although "ok" has been sent.
std::string Port::input(const std::vector<std::string>& words, const std::string& rest) {
  const std::string& verb = words[0];
  if (Application::current().inputHeld()) return "error the process takes no input now";
  if (verb == "press") {
    if (words.size() < 3) return "error press <box> <button>";
    const BoxRecord* b = find_box(std::atoi(words[1].c_str()));
    if (b == nullptr) return "error no box " + words[1];
    // These two words are ways to leave a box without one of its buttons, so they are handled
    // before the search by button name.
    if (words[2] == "escape" || words[2] == "close") {
      const int id = b->id;
      const bool escape = words[2] == "escape";
      QTimer::singleShot(0, [id, escape] {
        const BoxRecord* box = find_box(id);
        if (box == nullptr) return;
        if (escape)
          QTest::keyClick(box->box, Qt::Key_Escape);
        else
          box->box->close();
      });
      return "ok";
    }
    for (QMessageBox::StandardButton sb : box_buttons(b->box)) {
      // Only a button that the box really has can match, by the same names that the dump lists.
      if (words[2] != button_name(sb)) continue;
      const int id = b->id;
      QTimer::singleShot(0, [id, sb] {
        if (const BoxRecord* box = find_box(id))
          click_at(box->box->button(sb), box->box->button(sb)->rect().center());
      });
      return "ok";
    }
    return "error box " + words[1] + " has no button " + words[2];
  }
  if (words.size() < 2) return "error " + verb + " needs a frame";
  const int frame = std::atoi(words[1].c_str());
  // A frame that does not exist passes this test, and the branch for the verb then reports it in
  // its own words.
  if (find_frame(frame) != nullptr && blocked(widget_of(find_frame(frame))))
    return "error frame " + words[1] + " is behind a modal window";
  if (verb == "close") {
    if (find_frame(frame) == nullptr) return "error no frame " + words[1];
    QTimer::singleShot(0, [frame] {
      if (Window* f = find_frame(frame)) widget_of(f)->close();
    });
    return "ok";
  }
  if (verb == "place") {
    // The frame moved and sized as a user drags it: x, y (from the bottom
    // edge), width and height, as its geometry is dumped.
    Rect r;
    // The general split has put x into the third word, so only the other three numbers are in
    // rest: "place 5 10 20 300 200" gives x 10 here, and y 20, width 300 and height 200 from rest.
    std::istringstream size(rest);
    if (find_frame(frame) == nullptr || words.size() < 3 || !(size >> r.y >> r.width >> r.height))
      return "error place <frame> <x> <y> <width> <height>";
    r.x = std::atoi(words[2].c_str());
    QTimer::singleShot(0, [frame, r] {
      if (Window* f = find_frame(frame)) f->moveSizeTo(r);
    });
    return "ok";
  }
  if (verb == "popup") {
    // An item of the open pop-up, in it or in one of its cascades.
    const uint16_t item = static_cast<uint16_t>(std::atoi(words[1].c_str()));
    std::vector<QAction*> path;
    QMenu* menu = open_popup_widget();
    if (menu == nullptr) return "error no pop-up menu is open";
    if (words[1] == "close") {
      // Closed without a choice, as Escape or a click elsewhere closes it.
      QTimer::singleShot(0, [] {
        if (QMenu* open = open_popup_widget()) open->hide();
      });
      return "ok";
    }
    // path.back() is reached only after menu_path has succeeded, and path then has at least the
    // item in it.
    if (!menu_path(menu, item, path) || !path.back()->isEnabled())
      return "error the pop-up menu has no enabled item " + words[1];
    QTimer::singleShot(0, [item] {
      // Both the menu and the path are looked up afresh, as the pop-up may have closed or changed
      // since the request was checked.
      QMenu* open = open_popup_widget();
      std::vector<QAction*> path;
      if (open == nullptr || !menu_path(open, item, path)) return;
      // The menu is hidden before the item is triggered: the item's action may open a modal loop,
      // which would otherwise run with the pop-up still showing.
      open->hide();
      path.back()->trigger();
    });
    return "ok";
  }
  if (verb == "menu") {
    Window* f = find_frame(frame);
    if (f == nullptr || words.size() < 3) return "error menu <frame> <item>";
    auto* main = qobject_cast<QMainWindow*>(widget_of(f));
    std::vector<QAction*> path;
    // The search is made once here for the sake of the error message; its path is not handed to
    // the queued call, which makes its own.
    if (main == nullptr || !menu_path(main->menuBar(), static_cast<uint16_t>(std::atoi(words[2].c_str())), path))
      return "error frame " + words[1] + " has no menu item " + words[2];
    const uint16_t item = static_cast<uint16_t>(std::atoi(words[2].c_str()));
    QTimer::singleShot(0, [frame, item] {
      Window* f = find_frame(frame);
      if (f == nullptr) return;
      bring_forward(f);
      auto* main = qobject_cast<QMainWindow*>(widget_of(f));
      std::vector<QAction*> path;
      if (!menu_path(main->menuBar(), item, path)) return;
      // Open each pull-down with a click on its title, then click the item.
      QWidget* at = main->menuBar();
      for (QAction* a : path) {
        // The geometry of an action is relative to the menu bar or menu that shows it, so the
        // widget that is clicked moves down one level with each step of the path.
        const QRect r = at == main->menuBar() ? main->menuBar()->actionGeometry(a) : static_cast<QMenu*>(at)->actionGeometry(a);
        click_at(at, r.center());
        if (a->menu() == nullptr) break;
        // The click just made has opened this menu, so its items can be located and clicked in the
        // next round. With File and then Save in the path, the first round clicks the menu bar and
        // the second the pull-down.
        at = a->menu();
      }
    });
    return "ok";
  }
  if (words.size() < 3) return "error " + verb + " <frame> <control> ...";
  // A control may be named "<page>/<id>": the one of that id on that page
  // of the frame's notebook.
  const size_t slash = words[2].find('/');
  // atoi stops at the slash: "2/105" gives page 2 and control 105, while plain "105" gives page
  // -1, which means any page.
  const int page = slash == std::string::npos ? -1 : std::atoi(words[2].c_str());
  const int control = std::atoi(words[2].c_str() + (slash == std::string::npos ? 0 : slash + 1));
  Window* target = find_control(frame, control, page);
  if (target == nullptr) return "error no control " + words[2] + " in frame " + words[1];
  if (blocked(widget_of(target))) return "error frame " + words[1] + " is behind a modal window";
  // Arguments after the control: the first word and the rest of the line.
  std::istringstream more(rest);
  std::string arg;
  more >> arg;
  // Wraps the steps common to requests on a control: queue, find the control again, bring its
  // window forward, then act. The action receives the window found at that time and should use it
  // rather than the target checked above.
  auto later = [frame, control, page](auto action) {
    QTimer::singleShot(0, [frame, control, page, action] {
      if (Window* w = find_control(frame, control, page)) {
        bring_forward(w);
        action(w);
      }
    });
  };
  if (verb == "hover") {
    // The mouse moved onto the middle of the control, as a user points.
    later([](Window* w) {
      // The rows are drawn in the view's viewport, so that is where the mouse has to be for a
      // container.
      QWidget* over = w->kind() == WindowKind::container ? container_view(*static_cast<Container*>(w))->viewport()
                                                         : widget_of(w);
      QWidget* top = over->window();
      if (top->windowHandle() != nullptr)
        QTest::mouseMove(top->windowHandle(), over->mapTo(top, over->rect().center()));
    });
    return "ok";
  }
  if ((verb == "tab" || verb == "turn") && target->kind() == WindowKind::notebook) {
    // A tab clicked, or one of the status line's arrows, as a user turns
    // the pages.
    auto* book = static_cast<Notebook*>(target);
    // A tab of -1 marks a "turn" request for the queued call, which then clicks an arrow.
    const int tab = verb == "tab" ? std::atoi(arg.c_str()) : -1;
    if (verb == "tab" && book->firstPageOfTab(tab) < 0) return "error no tab " + arg;
    if (verb == "turn" && arg != "back" && arg != "forward") return "error turn <frame> <notebook> back|forward";
    // The arrows and the tab bar are found by object name, so these strings must agree with the
    // names the notebook gives its parts.
    const std::string arrow = "corbel.notebook." + arg;
    later([tab, arrow](Window* w) {
      QWidget* widget = widget_of(w);
      if (tab >= 0) {
        auto* tabs = widget->findChild<QTabBar*>("corbel.notebook.tabs");
        if (tabs != nullptr) click_at(tabs, tabs->tabRect(tab).center());
      } else if (auto* button = widget->findChild<QAbstractButton*>(QString::fromStdString(arrow))) {
        click_at(button, button->rect().center());
      }
    });
    return "ok";
  }
  if (verb == "context" && target->kind() == WindowKind::container) {
    // The pop-up asked over a held row, or below the rows: the background.
    const int row = arg.empty() ? -1 : std::atoi(arg.c_str());
    if (!arg.empty() && (row < 0 || row >= static_cast<Container*>(target)->recordCount())) return "error no row " + arg;
    later([row](Window* w) {
      QAbstractItemView* view = container_view(*static_cast<Container*>(w));
      // A row of -1 asks for the background. The point is in the middle, two pixels above the
      // lower edge, which lies below the rows as long as they do not fill the view.
      QPoint at(view->viewport()->width() / 2, view->viewport()->height() - 2);
      if (row >= 0) {
        const QModelIndex index = container_row_index(*static_cast<Container*>(w), row);
        // Scrolling has to come first: the rectangle of a row is given in viewport coordinates and
        // moves with the scroll position.
        view->scrollTo(index);
        at = view->visualRect(index).center();
      }
      // The request for a pop-up is sent as the event that a right click leads to, with the point
      // both in the viewport and on the screen. sendEvent delivers it on the spot, inside the
      // queued call and not inside the request.
      QContextMenuEvent asked(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
      QCoreApplication::sendEvent(view->viewport(), &asked);
    });
    return "ok";
  }
  if ((verb == "click" || verb == "dblclick" || verb == "select") && target->kind() == WindowKind::container) {
    // A row the container holds, clicked with the keys named after it held.
    const int row = arg.empty() ? 0 : std::atoi(arg.c_str());
    // Without an argument the first row is meant; in an empty container even that one fails the
    // test, as 0 is not below a count of 0.
    if (row < 0 || row >= static_cast<Container*>(target)->recordCount()) return "error no row " + arg;
    Qt::KeyboardModifiers mods;
    // The words left after the row are modifiers, so "click 5 12 3 ctrl shift" clicks row 3 with
    // both keys held. An unknown word refuses the whole request before anything is queued.
    for (std::string m; more >> m;) {
      if (m == "shift") mods |= Qt::ShiftModifier;
      else if (m == "ctrl") mods |= Qt::ControlModifier;
      else return "error unknown modifier " + m;
    }
    // For a container "select" is the same as a single click.
    const bool twice = verb == "dblclick";
    later([twice, row, mods](Window* w) {
      QAbstractItemView* view = container_view(*static_cast<Container*>(w));
      const QModelIndex index = container_row_index(*static_cast<Container*>(w), row);
      view->scrollTo(index);
      mouse_at(view->viewport(), view->visualRect(index).center(), twice, mods);
    });
    return "ok";
  }
  if (verb == "click" || verb == "dblclick") {
    const bool twice = verb == "dblclick";
    // A list is clicked on a row: the one named, or its first.
    int row = -1;
    // Other controls leave row at -1, which is not read for them: the queued call tests for the
    // list widget in the same way.
    if (auto* list = qobject_cast<QListWidget*>(widget_of(target))) {
      row = arg.empty() ? 0 : std::atoi(arg.c_str());
      if (row < 0 || row >= list->count()) return "error no row " + arg;
    }
    later([twice, row](Window* w) {
      QWidget* widget = widget_of(w);
      QPoint at = click_point(widget);
      if (auto* list = qobject_cast<QListWidget*>(widget)) {
        // The row is scrolled into view before it is measured, and the click goes to the viewport,
        // whose coordinates visualItemRect uses.
        list->scrollToItem(list->item(row));
        widget = list->viewport();
        at = list->visualItemRect(list->item(row)).center();
      }
      mouse_at(widget, at, twice);
    });
    return "ok";
  }
  if (verb == "key") {
    Qt::Key key;
    char ascii;
    Qt::KeyboardModifiers mods;
    if (!parse_key(arg, key, ascii, mods)) return "error unknown key " + arg;
    later([key, ascii, mods](Window* w) {
      QWidget* k = key_target(w);
      // The focus is moved first, so that the control sees the key in the state it would have
      // after a user had gone to it.
      k->setFocus(Qt::OtherFocusReason);
      // The toolkit has one call for characters and one for key codes; ascii is 0 exactly when a
      // named key was given.
      if (ascii != 0)
        QTest::keyClick(k, ascii, mods);
      else
        QTest::keyClick(k, key, mods);
    });
    return "ok";
  }
  if (verb == "hold") {
    // A key held down: its press, auto-repeated presses, then its release.
    Qt::Key key;
    char ascii;
    Qt::KeyboardModifiers mods;
    std::string count;
    more >> count;
    // Two presses when no count is given: the first press and one repeat. A count that is not a
    // number reads as 0 and is refused below.
    const int presses = count.empty() ? 2 : std::atoi(count.c_str());
    if (!parse_key(arg, key, ascii, mods) || presses < 1) return "error hold <frame> <control> <key> [<presses>]";
    // The toolkit's code for a letter is that of its capital, so 'a' is sent with the code of 'A'
    // while the text stays 'a'. A named key is sent without text.
    const int code = ascii != 0 ? static_cast<int>(QChar(ascii).toUpper().unicode()) : static_cast<int>(key);
    const QString text = ascii != 0 ? QString(QChar(ascii)) : QString();
    later([code, text, mods, presses](Window* w) {
      QWidget* k = key_target(w);
      k->setFocus(Qt::OtherFocusReason);
      for (int i = 0; i < presses; ++i) {
        // Presses after the first are marked as auto-repeat. A count of 3 gives a press, two
        // repeats and, after the loop, one release.
        QKeyEvent press(QEvent::KeyPress, code, mods, text, i > 0);
        QApplication::sendEvent(k, &press);
      }
      QKeyEvent release(QEvent::KeyRelease, code, mods, text);
      QApplication::sendEvent(k, &release);
    });
    return "ok";
  }
  if (verb == "text") {
    // The whole rest of the line is typed, not just its first word, so text may contain blanks.
    const QString text = QString::fromStdString(rest);
    later([text](Window* w) {
      QWidget* k = key_target(w);
      k->setFocus(Qt::OtherFocusReason);
      QTest::keyClicks(k, text);
    });
    return "ok";
  }
  if (verb == "select") {
    const int row = std::atoi(arg.c_str());
    QWidget* widget = widget_of(target);
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
      if (row < 0 || row >= list->count()) return "error no row " + arg;
      later([row](Window* w) {
        auto* list = static_cast<QListWidget*>(widget_of(w));
        list->scrollToItem(list->item(row));
        // The row is chosen with a click and not set through the list's interface, so the program
        // gets the same signals as from a user.
        click_at(list->viewport(), list->visualItemRect(list->item(row)).center());
      });
      return "ok";
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      if (row < 0 || row >= combo->count()) return "error no row " + arg;
      later([row](Window* w) {
        auto* combo = static_cast<QComboBox*>(widget_of(w));
        // If the list is already down its view is used as it stands; otherwise it is opened first.
        // Either way the row is then clicked in the open list.
        QAbstractItemView* view = open_list_of(combo);
        if (view == nullptr) {
          combo->showPopup();
          view = combo->view();
        }
        // A combo box may show a column other than the first and a part of the model below some
        // root, so both are taken into account in finding the row's index.
        const QModelIndex index = view->model()->index(row, combo->modelColumn(), view->rootIndex());
        view->scrollTo(index);
        click_at(view->viewport(), view->visualRect(index).center());
      });
      return "ok";
    }
    if (target->kind() == WindowKind::textSpin) {
      auto* spin = static_cast<TextSpin*>(target);
      if (row < 0 || row >= spin->count()) return "error no row " + arg;
      later([row](Window* w) {
        auto* s = static_cast<TextSpin*>(w);
        QWidget* k = key_target(w);
        k->setFocus(Qt::OtherFocusReason);
        // The position is read back after each key and not counted in advance. From position 1 to
        // row 3 this sends Up twice; from 3 to 1, Down twice.
        for (int at = s->position(); at != row; at = s->position())
          QTest::keyClick(k, at < row ? Qt::Key_Up : Qt::Key_Down);
      });
      return "ok";
    }
    return "error control " + words[2] + " has no rows";
  }
  if (verb == "scroll") {
    // "across" before the part names a container's sideways bar.
    const bool across = target->kind() == WindowKind::container && arg == "across";
    // For "scroll 5 12 across lineup" the word "across" was read as the part, so the real part is
    // the next word.
    if (across) more >> arg;
    auto* bar = target->kind() != WindowKind::container ? qobject_cast<QScrollBar*>(widget_of(target))
                : across ? container_across_bar(*static_cast<Container*>(target))
                         : container_bar(*static_cast<Container*>(target));
    if (bar == nullptr) return "error control " + words[2] + " is no scroll bar";
    if (arg == "thumb") {
      // The thumb dragged to a position and let go, as a user's drag ends.
      std::string to;
      more >> to;
      if (to.empty()) return "error scroll <frame> <control> thumb <position>";
      const int position = std::atoi(to.c_str());
      const bool isContainer = target->kind() == WindowKind::container;
      later([position, isContainer, across](Window* w) {
        // The bar is picked again from the window that was found anew, by the same three-way
        // choice as above.
        QScrollBar* b = !isContainer ? qobject_cast<QScrollBar*>(widget_of(w))
                        : across    ? container_across_bar(*static_cast<Container*>(w))
                                    : container_bar(*static_cast<Container*>(w));
        // Pressed, moved, released, in this order. A bar that does not track the thumb takes on
        // its new value only at the release, and code that listens for the end of a drag hears it
        // there. The toolkit keeps the position within the bar's range.
        b->setSliderDown(true);
        b->setSliderPosition(position);
        b->setSliderDown(false);
      });
      return "ok";
    }
    static const std::map<std::string, QStyle::SubControl> parts{{"lineup", QStyle::SC_ScrollBarSubLine},
                                                                 {"linedown", QStyle::SC_ScrollBarAddLine},
                                                                 {"pageup", QStyle::SC_ScrollBarSubPage},
                                                                 {"pagedown", QStyle::SC_ScrollBarAddPage}};
    auto part = parts.find(arg);
    if (part == parts.end()) return "error scroll lineup|linedown|pageup|pagedown|thumb <position>";
    const QStyle::SubControl sc = part->second;
    // The style works out where the parts lie from these options, and the scroll bar's own
    // function to fill them is protected, so they are copied by hand. Range, page and position
    // matter here, as they decide where the areas beside the thumb begin and end.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.singleStep = bar->singleStep();
    const QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, bar);
    // With the thumb at the top there is no area above it, so "pageup" has an empty rectangle and
    // is refused, not clicked somewhere else.
    if (r.isEmpty()) return "error nothing to " + arg + " on control " + words[2];
    // The rectangle belongs to this very bar, so the bar is kept and not looked up again. The
    // QPointer turns null if the bar is destroyed before the queued call runs.
    const QPointer<QScrollBar> at(bar);
    later([r, at](Window*) {
      if (!at.isNull()) click_at(at, r.center());
    });
    return "ok";
  }
  // Also reached by a known verb that does not suit the control, such as "tab" on something that
  // is not a notebook.
  return "error unknown request " + verb;
}

// Null while the port is not running; set and cleared by the two functions below and owned here
// between them.
Port* the_port = nullptr;

}  // namespace

bool uiport_start() {
  // A second start is a success and keeps the running port with its connections.
  if (the_port != nullptr) return true;
  auto port = std::make_unique<Port>();
  // After a failure the_port is still null, so a later call may try again.
  if (!port->start()) return false;
  the_port = port.release();
  return true;
}

void uiport_stop() {
  if (the_port == nullptr) return;
  the_port->stop();
  delete the_port;
  the_port = nullptr;
}

// Builds the whole state in one pass and changes nothing in the program. It reads widgets
// directly, so it belongs on the GUI thread, where the port's notifiers call it.
std::string uiport_dump() {
  Application& app = Application::current();
  Json j;
  j.open('{');
  j.key("program").str(app.program());
  j.key("screen").open('[').num(app.screenSize().width).num(app.screenSize().height).close(']');
  j.key("pointer").str(app.pointer() == Pointer::wait ? "wait" : app.pointer() == Pointer::text ? "text" : "arrow");
  j.key("help");
  // No help panel is reported as 0 and written as null.
  help_panel_shown() != 0 ? (void)j.num(help_panel_shown()) : (void)j.null();
  j.key("popup");
  if (QMenu* menu = open_popup_widget()) {
    // Not null here, because open_popup_widget finds a menu only when popup_open gives a pop-up.
    const PopupMenu* open = popup_open();
    j.open('{').key("id").num(open->id()).key("owner").num(open->owner() != nullptr ? open->owner()->id() : 0);
    j.key("items");
    menu_json(j, menu);
    j.close('}');
  } else {
    j.null();
  }
  j.key("windows").open('[');
  for (Window* f : app.windows()) {
    // Frames whose toolkit widget does not exist are left out, as the calls below go straight to
    // that widget.
    if (f->kind() != WindowKind::frame || widget_of(f) == nullptr) continue;
    auto* frame = static_cast<Frame*>(f);
    j.open('{');
    j.key("id").num(f->id()).key("kind").str("frame").key("title").str(f->text());
    j.key("modal").str(modality_name(static_cast<int>(frame->modality())));
    j.key("visible").boolean(f->isVisible()).key("active").boolean(widget_of(f)->isActiveWindow());
    frame_ops_json(j, *frame);
    j.key("geometry");
    rect_json(j, f->rect());
    j.key("menu");
    auto* main = qobject_cast<QMainWindow*>(widget_of(f));
    // The frame is asked first because QMainWindow::menuBar creates an empty bar when there is
    // none, and a dump must not add one.
    if (frame->menuBar() != nullptr && main != nullptr)
      menu_json(j, main->menuBar());
    else
      j.null();
    j.key("controls").open('[');
    // Goes through all windows again for each frame and picks those that belong to it, at whatever
    // depth. Controls inside others thus stand in the same list, in the order of the application's
    // window list.
    for (Window* w : app.windows())
      if (w != f && w->frame() == f && widget_of(w) != nullptr) control_json(j, w);
    j.close(']');
    j.close('}');
  }
  j.close(']');
  j.key("boxes").open('[');
  for (const BoxRecord& b : open_boxes()) {
    j.open('{');
    j.key("id").num(b.id).key("owner").num(b.owner).key("title").str(b.title).key("text").str(b.text);
    j.key("buttons").open('[');
    // Listed from left to right, by the names that "press" takes.
    for (QMessageBox::StandardButton sb : box_buttons(b.box)) j.text(button_name(sb));
    j.close(']');
    j.key("icon").str(icon_name(b.icon)).key("modal").str(modality_name(b.modality));
    j.close('}');
  }
  j.close(']');
  j.key("timers").open('[');
  // A timer without an owner is listed with owner 0, as a control without a parent is with parent
  // 0.
  for (const Timer* t : Timer::all()) {
    j.open('{');
    j.key("owner").num(t->owner() != nullptr ? t->owner()->id() : 0).key("id").num(t->id());
    j.key("interval").num(t->interval()).key("running").boolean(t->isRunning());
    j.close('}');
  }
  j.close(']');
  j.close('}');
  return j.out();
}

}  // namespace corbel
