// The conditions page: its lines, their parts and the boxes (swcondpg.h),
// and the notebook's build, fill, save and check of it (swcfgnbk.h).
#include "swprep/pages/swcondpg.h"

#include <algorithm>
#include <initializer_list>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_dys.h"
#include "mora/uc/uc_cond.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swcondop.h"
#include "swprep/notebook/swpgbar.h"

namespace {

// Turns a stored condition into editable lines and back, and runs the page on which they are
// edited. Text is stripped of blanks, split into seven parts per line and recomposed with fixed
// spacing; the same split loads a chosen line into the boxes, and the same composition builds a
// line from them. Button commands change the list, mark the panel modified and add typed keywords
// and values to the keyword table. Saving writes that table, clears the old condition and stores
// the joined lines with their lengths. While code changes the list, a shared quiet flag keeps
// selection events from overwriting the boxes.
constexpr uint16_t kConditionTab = 8225;
constexpr uint16_t kConditionStatus = 8226;
constexpr uint16_t kConditionNotValid = 5074;
// Runs parallel to kConnectorChars: entry i is the shown text of connector i, so 5822 belongs to
// "!". Both arrays must keep the same length and order.
constexpr uint16_t kConnectorTexts[] = {5822, 5820, 5821};
constexpr const char* kConnectorChars[] = {"!", "&", "|"};
// The operator box's items, in their order.
constexpr const char* kOperatorItems[] = {"", ">", "<", "<=", ">=", "=", "!="};
// Index of "=" in kOperatorItems, counting the empty item as 0; it has to follow any reordering
// there.
constexpr int kEqualsItem = 5;
// Tried in this order when a line is split.
constexpr const char* kOperatorsParsed[] = {"<=", ">=", "!=", ">", "<", "="};
// A prefix is split off only when it stands here. With "ABC.X=1" the prefix stays empty and the
// keyword becomes "ABC.X".
constexpr const char* kPrefixes[] = {"THW.", "TPM.", "DHW.", "OPS."};
constexpr int kPageWidth = 480;
constexpr int kPageHeight = 350;
constexpr int kListRows = 8;

bool starts(std::string_view text, std::string_view with) { return text.substr(0, with.size()) == with; }

// Takes `part` from the front of `text` when it is there.
bool take(std::string_view& text, std::string_view part, std::string& into) {
  // On a mismatch both the text and the target stay untouched, so callers can try one candidate
  // after another.
  if (!starts(text, part)) return false;
  into = std::string(part);
  text.remove_prefix(part.size());
  return true;
}

// The text before the first of `stops` (all of it when none is there),
// taken from the front of `text`; with `whole` false nothing is taken when
// none is there.
std::string take_until(std::string_view& text, std::string_view stops, bool whole) {
  const size_t at = text.find_first_of(stops);
  if (at == std::string_view::npos && !whole) return {};
  // With no stop found, the position is npos and substr takes the whole rest. A stop at position 0
  // gives an empty part and consumes nothing.
  const std::string_view part = text.substr(0, at);
  text.remove_prefix(part.size());
  return std::string(part);
}

// Drops the blank character alone, inside values too; tabs and other white space stay.
std::string without_blanks(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != ' ') out += c;
  return out;
}

// The item whose text is exactly `text`, item 0 when none is.
int item_of(const corbel::ComboBox& box, std::string_view text) {
  for (int i = 0; i < box.count(); ++i)
    if (box.itemText(i) == text) return i;
  return 0;
}

bool white_space_only(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

std::string swp_compose_condition_line(const SwpConditionParts& p) {
  const std::string later[] = {p.open, p.prefix + p.keyword, p.op, p.value, p.close};
  std::string line = p.connector;
  // Line size just after the last blank. A blank is added only when the line has grown past it.
  // For "THW.MEMORY", ">", "64" and no brackets: size 10 gets a blank (11), ">" makes 12 and gets
  // one (13), "64" makes 15 and gets one (16), and the empty close bracket adds nothing.
  size_t sinceBlank = 0;
  for (const std::string& part : later) {
    if (line.size() > sinceBlank) {
      line += ' ';
      sinceBlank = line.size();
    }
    line += part;
  }
  return line;
}

// Takes the parts strictly from left to right, each one optional. Some part always takes a
// character: a leading connector, bracket or operator is taken as such, and other text goes to the
// prefix, keyword or value. The loop in swp_condition_lines relies on this to end.
SwpConditionParts swp_take_condition_line(std::string_view& text) {
  SwpConditionParts p;
  // A leading "!" is a connector unless "=" follows; "!=" is left for the operator step.
  if (!take(text, "&", p.connector) && !take(text, "|", p.connector) && !starts(text, "!="))
    take(text, "!", p.connector);
  take(text, "(", p.open);
  for (const char* prefix : kPrefixes)
    if (take(text, prefix, p.prefix)) break;
  // Without an operator character in the rest, nothing is taken here and the text falls to the
  // value.
  p.keyword = take_until(text, "<>=!", false);
  // The two-character operators are tried first; otherwise "<=" would be taken as "<" and leave
  // "=" at the front of the value.
  for (const char* op : kOperatorsParsed)
    if (take(text, op, p.op)) break;
  // The value runs up to the next connector or close bracket. From "THW.MEMORY>64&(OPS.X=1)" the
  // first call takes "64" and leaves "&(OPS.X=1)" for the next.
  p.value = take_until(text, "&|!)", true);
  take(text, ")", p.close);
  return p;
}

std::vector<std::string> swp_condition_lines(std::string_view condition) {
  // Must outlive the loop, since the view being consumed points into this string.
  const std::string all = without_blanks(condition);
  std::vector<std::string> lines;
  for (std::string_view rest = all; !rest.empty();)
    lines.push_back(swp_compose_condition_line(swp_take_condition_line(rest)));
  return lines;
}

SwpConditionParts swp_condition_line_parts(std::string_view line) {
  const std::string all = without_blanks(line);
  std::string_view rest = all;
  return swp_take_condition_line(rest);
}

// The five buttons.
class ConditionPanel::Commands : public corbel::ICommandHandler {
 public:
  explicit Commands(ConditionPanel& panel) : panel_(panel) {}

 protected:
  // The panel's answer is passed on, so an id it does not know is reported as unhandled.
  bool command(corbel::IEvent& event) override { return panel_.command(event.id()); }

 private:
  ConditionPanel& panel_;
};

// The prefix, keyword and open-bracket boxes and the list.
class ConditionPanel::Selections : public corbel::ISelectHandler {
 public:
  explicit Selections(ConditionPanel& panel) : panel_(panel) {}

 protected:
  // Has a case for each control that selectable() lists; a control added there needs one here too.
  bool selected(corbel::IEvent& event) override {
    switch (event.id()) {
      case kPrefix: panel_.prefixChosen(); break;
      case kKeyword: panel_.keywordChosen(); break;
      case kOpenBracket: panel_.openBracketChosen(); break;
      case kList: panel_.lineChosen(); break;
      default: return false;
    }
    return true;
  }

 private:
  ConditionPanel& panel_;
};

// The table is loaded in the initializer list, before the prefix box stores pointers to its
// entries. Those entries must therefore keep their addresses for as long as the panel lives.
ConditionPanel::ConditionPanel(corbel::Window* notebook, CO_CTX ctx)
    : corbel::IMultiCellCanvas(kId, notebook), ctx_(ctx), table_(cogui_load_toolkit_keywords(ctx)) {
  using corbel::ComboStyle;
  heading_ = std::make_unique<corbel::IStaticText>(kHeading, this, corbel::app_text(kHeading));
  connector_ = std::make_unique<ItemComboBox<std::string>>(kConnector, this, ComboStyle::dropDownList);
  open_ = std::make_unique<corbel::ComboBox>(kOpenBracket, this, ComboStyle::dropDownList);
  prefix_ = std::make_unique<ItemComboBox<PrefixEntry*>>(kPrefix, this, ComboStyle::dropDownList);
  keyword_ = std::make_unique<ItemComboBox<size_t>>(kKeyword, this, ComboStyle::dropDown);
  operator_ = std::make_unique<corbel::ComboBox>(kOperator, this, ComboStyle::dropDownList);
  value_ = std::make_unique<corbel::ComboBox>(kValue, this, ComboStyle::dropDown);
  close_ = std::make_unique<corbel::ComboBox>(kCloseBracket, this, ComboStyle::dropDownList);
  listHeading_ = std::make_unique<corbel::IStaticText>(kListHeading, this, corbel::app_text(kListHeading));
  list_ = std::make_unique<corbel::ListBox>(kList, this);
  insertAfter_ = std::make_unique<corbel::IPushButton>(kInsertAfter, this, corbel::app_text(kInsertAfter));
  insertBefore_ = std::make_unique<corbel::IPushButton>(kInsertBefore, this, corbel::app_text(kInsertBefore));
  replace_ = std::make_unique<corbel::IPushButton>(kReplace, this, corbel::app_text(kReplace));
  delete_ = std::make_unique<corbel::IPushButton>(kDelete, this, corbel::app_text(kDelete));
  deleteAll_ = std::make_unique<corbel::IPushButton>(kDeleteAll, this, corbel::app_text(kDeleteAll));
  bar_ = std::make_unique<PageButtonBar>(kButtonBar, this);
  layOut();

  // The shown text and the object are kept apart: the box shows an application text while
  // composeLine reads the connector character from the object. Item 0 stands for no connector, so
  // connector i sits at item i + 1.
  connector_->insertItem(0, "", std::string());
  for (size_t i = 0; i < std::size(kConnectorTexts); ++i)
    connector_->insertItem(static_cast<int>(i + 1), corbel::app_text(kConnectorTexts[i]), kConnectorChars[i]);
  connector_->select(0);
  // Both bracket boxes hold the empty item at 0 and the bracket at 1; openBracketChosen copies the
  // index from one to the other and needs this match.
  for (corbel::ComboBox* box : {open_.get(), close_.get()}) box->addItem("");
  open_->addItem("(");
  close_->addItem(")");
  open_->select(0);
  close_->select(0);
  for (size_t i = 0; i < table_.entries.size(); ++i)
    prefix_->insertItem(static_cast<int>(i), corbel::app_text(static_cast<uint16_t>(table_.entries[i].textId)),
                        &table_.entries[i]);
  for (const char* op : kOperatorItems) operator_->addItem(op);
  operator_->select(0);

  selections_ = std::make_unique<Selections>(*this);
  for (corbel::Window* w : selectable()) selections_->handleEventsFor(w);
  commands_ = std::make_unique<Commands>(*this);
  commands_->handleEventsFor(this);
  // Starts on the table's last entry. The reaction is then called directly, so the keyword,
  // operator and value boxes are filled without depending on a selection event.
  prefix_->select(static_cast<int>(table_.entries.size()) - 1);
  prefixChosen();
}

// The handlers are detached while the controls still exist; the members, handlers included, are
// destroyed after this body.
ConditionPanel::~ConditionPanel() {
  commands_->stopHandlingEventsFor(this);
  for (corbel::Window* w : selectable()) selections_->stopHandlingEventsFor(w);
}

void ConditionPanel::layOut() {
  const corbel::Window::FontMetrics m = heading_->fontMetrics();
  const int height = m.ascent + m.descent + 8;
  struct Box {
    corbel::ComboBox* box;
    int chars;
  };
  // Wider than the least the row needs where a keyword or a value shows.
  const Box boxes[] = {{connector_.get(), 3}, {open_.get(), 2},     {prefix_.get(), 6}, {keyword_.get(), 8},
                       {operator_.get(), 2},  {value_.get(), 6}, {close_.get(), 2}};
  addToCell(heading_.get(), 2, 1, 9, 1);
  int column = 2;
  // The seven boxes land in columns 2 to 8 in the order of the array, so reordering it also
  // changes which columns must stretch below.
  for (const Box& b : boxes) {
    // The arrow beside the text takes about two characters.
    b.box->setMinimumSize(corbel::Size{(b.chars + 2) * m.charWidth, height});
    addToCell(b.box, column++, 2);
  }
  addToCell(listHeading_.get(), 2, 3, 9, 1);
  list_->setVisibleRows(kListRows);
  addToCell(list_.get(), 2, 4, 7, 6);
  int row = 4;
  // The buttons take rows 4 to 8 of column 10, beside the list, which spans rows 4 to 9.
  for (corbel::IPushButton* b :
       {insertAfter_.get(), insertBefore_.get(), replace_.get(), delete_.get(), deleteAll_.get()})
    addToCell(b, 10, row++);
  addToCell(bar_.get(), 2, 11, 9, 1);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  setColumnWidth(1, cell.width).setColumnWidth(9, cell.width).setColumnWidth(11, cell.width);
  // The prefix, keyword and value boxes take what the page has to spare.
  for (const int c : {4, 5, 7}) setColumnWidth(c, cell.width, true);
  // Row 9 is the list's last row and has no button in it, so spare height lengthens the list
  // without spreading the buttons.
  setRowHeight(9, cell.height, true).setRowHeight(10, cell.height).setRowHeight(12, cell.height);
  setMinimumSize(corbel::Size{kPageWidth, kPageHeight});
}

// Used for both attaching and detaching the selection handler, which keeps the two sets equal.
std::array<corbel::Window*, 4> ConditionPanel::selectable() {
  return {prefix_.get(), keyword_.get(), open_.get(), list_.get()};
}

// Falls back to the first entry when no prefix is selected, so the table must hold at least one
// entry.
PrefixEntry& ConditionPanel::chosenPrefix() {
  PrefixEntry* const* entry = prefix_->object();
  return entry != nullptr ? **entry : table_.entries[0];
}

void ConditionPanel::prefixChosen() {
  keyword_->removeAllItems();
  keyword_->setText("");
  const PrefixEntry& entry = chosenPrefix();
  // A prefix without keywords leaves nothing to compare, so the operator and the value are emptied
  // as well.
  if (entry.keywords.empty()) {
    operator_->select(0);
    value_->removeAll();
    value_->setText("");
    return;
  }
  // Each item carries its index into the entry's keywords, by which keywordChosen finds the values
  // to offer.
  for (size_t i = 0; i < entry.keywords.size(); ++i)
    keyword_->insertItem(static_cast<int>(i), entry.keywords[i].keyword, i);
  // An operator already chosen is kept; "=" is filled in only where there was none.
  if (operator_->text().empty()) operator_->select(kEqualsItem);
  keyword_->select(0);
  keywordChosen();
}

void ConditionPanel::keywordChosen() {
  const size_t* index = keyword_->object();
  // Without a selected item, as when a keyword was typed, the value box stays as it is.
  if (index == nullptr) return;
  value_->removeAll();
  value_->setText("");
  for (const std::string& v : chosenPrefix().keywords[*index].values) value_->insertSorted(v, true);
  if (value_->count() != 0) value_->select(0);
}

// Follows in one direction only: the close bracket can afterwards be changed by itself, as a group
// that spans several lines needs.
void ConditionPanel::openBracketChosen() { close_->select(open_->selection()); }

void ConditionPanel::lineChosen() {
  if (quiet_) return;
  const int at = list_->selection();
  if (at < 0) return;
  const SwpConditionParts p = swp_condition_line_parts(list_->itemText(at));
  connector_->selectObject([&](const std::string& c) { return c == p.connector; });
  open_->select(item_of(*open_, p.open));
  prefix_->selectObject([&](const PrefixEntry* e) { return e->prefix == p.prefix; });
  // Must run before the keyword, operator and value are set: it empties the keyword and value
  // boxes, offers the prefix's own keywords and may change the operator.
  prefixChosen();
  // Set as text, not by selection, so that a keyword missing from the table still shows.
  keyword_->setText(p.keyword);
  operator_->select(item_of(*operator_, p.op));
  value_->setText(p.value);
  close_->select(item_of(*close_, p.close));
}

std::string ConditionPanel::composeLine() const {
  SwpConditionParts p;
  if (const std::string* c = connector_->object()) p.connector = *c;
  p.open = open_->text();
  const PrefixEntry* const* entry = prefix_->object();
  p.prefix = entry != nullptr ? (*entry)->prefix : std::string();
  // Blanks are dropped because splitting the stored text would drop them anyway; a typed "A B"
  // becomes "AB" in the line from the start.
  p.keyword = without_blanks(keyword_->text());
  p.op = operator_->text();
  p.value = without_blanks(value_->text());
  p.close = close_->text();
  return swp_compose_condition_line(p);
}

bool ConditionPanel::command(uint16_t id) {
  // Read before the list changes, as each case below works from the old position.
  const int selected = list_->selection();
  switch (id) {
    case kInsertAfter:
    case kInsertBefore:
    case kReplace: {
      const std::string line = composeLine();
      // Empty boxes add no line. The command still counts as handled, but modified_ stays as it
      // was.
      if (white_space_only(line)) return true;
      if (id != kReplace) putLine(selected < 0 ? 0 : selected + (id == kInsertAfter ? 1 : 0), line);
      else if (selected >= 0) {
        // Removing the line could raise a selection event that loads a neighbouring line into the
        // boxes; the flag holds that off. The new line was composed before the removal.
        quiet_ = true;
        list_->removeItem(selected);
        quiet_ = false;
        putLine(selected, line);
      }
      remember();
      break;
    }
    case kDelete: deleteSelected(); break;
    case kDeleteAll: list_->removeAll(); break;
    default: return false;
  }
  modified_ = true;
  return true;
}

// The new line is selected so that the next insert or replace works from it. The flag keeps that
// selection from reloading the boxes.
void ConditionPanel::putLine(int index, const std::string& line) {
  quiet_ = true;
  list_->insertItem(index, line);
  list_->select(index);
  quiet_ = false;
}

void ConditionPanel::deleteSelected() {
  const int at = list_->selection();
  if (at < 0) return;
  quiet_ = true;
  list_->removeItem(at);
  // Selects the line that moved into the gap, or the new last one: deleting index 2 of three lines
  // leaves two, so min(2, 1) selects 1.
  if (list_->count() != 0) list_->select(std::min(at, list_->count() - 1));
  quiet_ = false;
  // Called once the flag is down, since lineChosen does nothing while it is set; the boxes then
  // show the newly selected line.
  lineChosen();
}

void ConditionPanel::remember() {
  const std::string keyword = without_blanks(keyword_->text());
  if (keyword.empty()) return;
  // Changes the table in memory only; the next save writes it to its file. The keyword box does
  // not offer the addition until prefixChosen fills it again.
  KeywordEntry& entry = chosenPrefix().add(KeywordEntry{keyword, {}});
  if (const std::string value = without_blanks(value_->text()); !value.empty()) entry.values.insert(value);
}

void ConditionPanel::fillFromText(const char* text, uint16_t length) {
  list_->removeAll();
  if (text == nullptr || length == 0) return;
  // The length bounds the text, so no terminating zero is relied on. Each line is recomposed with
  // the standard spacing, whatever spacing was stored.
  for (const std::string& line : swp_condition_lines(std::string_view(text, length))) list_->addItem(line);
  // A text of blanks alone gives no lines, which leaves nothing to select.
  if (list_->count() == 0) return;
  list_->select(0);
  lineChosen();
}

void ConditionPanel::fillFrom(const cf_summary* record) {
  if (record == nullptr) return list_->removeAll();
  fillFromText(record->cond, record->envelope.cond_length);
}

void ConditionPanel::fillFromSection(const dys_summary* section) {
  if (section == nullptr) return list_->removeAll();
  fillFromText(section->cond, section->cond_length);
}

bool ConditionPanel::hasLines() const { return list_->count() != 0; }

std::string ConditionPanel::joinedLines() const {
  std::string text;
  // Lines are joined with their own blanks and no separator: "THW.MEMORY > 64 " (16) and "& (
  // OPS.X = 1 )" (15) give 31 characters.
  for (int i = 0; i < list_->count(); ++i) text += list_->itemText(i);
  return text;
}

std::vector<uint16_t> ConditionPanel::lineLengths() const {
  std::vector<uint16_t> lengths;
  // Counts blanks, so the lengths add up to the joined text's length. A line too long for 16 bits
  // also makes the joined text too long, and the store refuses that.
  for (int i = 0; i < list_->count(); ++i) lengths.push_back(static_cast<uint16_t>(list_->itemText(i).size()));
  return lengths;
}

// What the profile reader would refuse when the saved profile is read again
// is refused here. The notebook saves every record as a software package
// or a shared one, never as a VantixINSTP package (the only type whose
// conditions are narrower): the reader's check of a software package.
bool ConditionPanel::isValid() const {
  constexpr uint16_t kSavedType = 11;
  // The context is tested first, so without one even an empty list is not valid. The joined text
  // is a temporary that lives until the check returns.
  return ctx_ != nullptr && (!hasLines() || uc_check_condition(ctx_, joinedLines().c_str(), kSavedType) == 0);
}

int ConditionPanel::saveTo(cf_summary* record) {
  // Written first and regardless of the condition, so remembered keywords are kept even when the
  // list is empty.
  cogui_save_toolkit_keywords(ctx_, table_);
  // The old condition is freed before the store, which would otherwise overwrite its pointers.
  // With an empty list this clear is the whole change to the record.
  if (record->envelope.cond_length != 0) cogui_clear_cf_condition(ctx_, record);
  if (!hasLines()) return 1;
  // The store copies the lengths into task memory, so a local vector is enough.
  const std::vector<uint16_t> lengths = lineLengths();
  return cogui_set_cf_condition(ctx_, record, static_cast<uint16_t>(lengths.size()), lengths.data(),
                                joinedLines().c_str());
}

int ConditionPanel::saveToSection(dys_summary* section) {
  cogui_save_toolkit_keywords(ctx_, table_);
  // Same order as in saveTo, but clearing a section touches no conditioning indicator.
  if (section->cond_length != 0) cogui_clear_dys_condition(ctx_, section);
  if (!hasLines()) return 1;
  const std::vector<uint16_t> lengths = lineLengths();
  return cogui_set_dys_condition(ctx_, section, static_cast<uint16_t>(lengths.size()), lengths.data(),
                                 joinedLines().c_str());
}

// The notebook's side.

void SWPConfigurationNotebook::buildConditionPage() {
  conditionPanel_ = std::make_unique<ConditionPanel>(notebook_.get(), connection_.taskWS());
  notebook_->addPage(conditionPanel_.get(), corbel::app_text(kConditionTab), corbel::app_text(kConditionStatus), true);
}

int SWPConfigurationNotebook::checkConditionPage() {
  // A page that was never built has nothing to refuse and counts as valid.
  if (conditionPanel_ == nullptr || conditionPanel_->isValid()) return 1;
  // The page is brought to the front before the message, so that the refused lines are in view
  // when it appears.
  notebook_->turnTo(notebook_->indexOf(conditionPanel_.get()));
  SwInsertMessageBox(this, kConditionNotValid, 0).showMsg();
  return 0;
}
