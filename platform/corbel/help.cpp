// The help viewer and its help file (help.h).
#include "platform/corbel/help.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/native.h"

namespace corbel {

namespace {

constexpr int kViewerWidth = 440, kViewerHeight = 320;
constexpr uint16_t kHeadingId = 1, kBodyId = 2;

constexpr std::string_view kHelpOnHelpTitle = "Using help";
constexpr std::string_view kHelpOnHelpText =
    "Help shows one panel at a time: the panel of the window or dialog you asked it from.\n"
    "The index lists every panel of the help file by its title.\n"
    "Keys help lists the keys that work in every window.\n"
    "Close the help window with its Close box or Alt+F4.";

// Takes the next word off the front of rest and also drops the spaces after it: "  panel 12 a b"
// gives "panel" and leaves "12 a b". Callers can therefore use rest.empty() to see that nothing
// follows. Only spaces separate words; a tab is part of a word. The result points into the
// caller's text.
std::string_view first_word(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const size_t end = std::min(rest.find(' '), rest.size());
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  const size_t next = rest.find_first_not_of(' ');
  rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
  return word;
}

bool panel_number(std::string_view word, uint16_t& out) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word has to be a number: "12x" stops early and is refused, as are "-1", an empty
  // word and 65536. out keeps its value on failure.
  if (ec != std::errc{} || end != word.data() + word.size() || value < 1 || value > 65535) return false;
  out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// Reads line by line in one of two states: inside a panel, where open points to it, or between
// panels, where keys, panel and comment lines are allowed. The old content is dropped first and
// any failure clears the rest, so the result is either a whole file or an empty one.
bool HelpFile::parse(std::string_view text, const std::string& name, std::string& error) {
  panels_.clear();
  names_.clear();
  keys_ = 0;
  std::istringstream in{std::string(text)};
  std::string line;
  int n = 0;
  HelpPanel* open = nullptr;
  auto fail = [&](const std::string& what) {
    error = name + ":" + std::to_string(n) + ": " + what;
    panels_.clear();
    names_.clear();
    keys_ = 0;
    return false;
  };
  while (std::getline(in, line)) {
    ++n;
    // load reads the file in binary form, so a line ended by CR and LF still has its CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (open != nullptr) {
      // A panel's head inside a panel is an end that went missing (a text
      // line never starts with the word "panel" and a number).
      if (std::string_view rest = line; first_word(rest) == "panel") {
        uint16_t number = 0;
        // Both words must fit: "panel 7" inside a panel is an error, while "panel of buttons" is
        // ordinary text.
        if (panel_number(first_word(rest), number))
          return fail("panel " + std::to_string(open->number) + " has no end");
      }
      // The match is exact, so an indented "end" stays part of the text.
      if (line == "end") {
        // Removes the one newline added after the last line. Blank lines before the end survive: a
        // line "a" and an empty one leave "a\n".
        if (!open->text.empty() && open->text.back() == '\n') open->text.pop_back();
        open = nullptr;
      } else {
        open->text += line + "\n";
      }
      continue;
    }
    std::string_view rest = line;
    const std::string_view word = first_word(rest);
    if (word.empty() || word.front() == '#') continue;
    if (word == "keys") {
      // The number is only noted here, because the panel it names may come later in the file.
      // Whether it exists is checked after the last line.
      if (!panel_number(first_word(rest), keys_) || !rest.empty()) return fail("keys needs one panel number");
    } else if (word == "panel") {
      HelpPanel panel;
      if (!panel_number(first_word(rest), panel.number)) return fail("a panel number is 1 to 65535");
      panel.name = std::string(first_word(rest));
      // What is left after the number and the name is the title, with the spaces inside it kept.
      panel.title = std::string(rest);
      if (panel.name.empty() || panel.title.empty()) return fail("a panel needs a number, a name and a title");
      // Both checks come before either map is changed, so that each panel has exactly one entry in
      // each.
      if (panels_.count(panel.number) != 0) return fail("panel " + std::to_string(panel.number) + " twice");
      if (names_.count(panel.name) != 0) return fail("panel name " + panel.name + " twice");
      // Has to happen before the panel is moved into panels_, since the move may leave its name
      // empty.
      names_.emplace(panel.name, panel.number);
      open = &panels_.emplace(panel.number, std::move(panel)).first->second;
    } else {
      return fail("unknown line " + std::string(word));
    }
  }
  if (open != nullptr) return fail("panel " + std::to_string(open->number) + " has no end");
  if (keys_ != 0 && panels_.count(keys_) == 0) return fail("the keys panel " + std::to_string(keys_) + " is missing");
  return true;
}

bool HelpFile::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An unreadable file empties the object just as a parse error does.
    panels_.clear();
    names_.clear();
    keys_ = 0;
    error = path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), path, error);
}

void HelpFile::merge(const HelpFile& other) {
  for (const auto& [number, panel] : other.panels_) {
    // What is already here wins. A clash of either the number or the name skips the whole panel,
    // so a name cannot lead to a panel from the other file.
    if (panels_.count(number) != 0 || names_.count(panel.name) != 0) continue;
    panels_.emplace(number, panel);
    names_.emplace(panel.name, number);
  }
  if (keys_ == 0) keys_ = other.keys_;
}

const HelpPanel* HelpFile::panel(uint16_t number) const {
  const auto it = panels_.find(number);
  // The pointer leads into panels_, so it does not outlive the next parse or load.
  return it != panels_.end() ? &it->second : nullptr;
}

const HelpPanel* HelpFile::panel(std::string_view name) const {
  const auto it = names_.find(name);
  return it != names_.end() ? panel(it->second) : nullptr;
}

std::unique_ptr<HelpWindow> HelpWindow::create(uint16_t table_id) {
  // Without the help table there is no window, and the caller gets null.
  if (Application::current().resources().helpTable(table_id) == nullptr) return nullptr;
  return std::unique_ptr<HelpWindow>(new HelpWindow(table_id));
}

HelpWindow::HelpWindow(uint16_t table_id)
    : frame_(std::make_unique<Frame>(table_id, "", Rect{40, 40, kViewerWidth, kViewerHeight})) {
  auto* grid = new MultiCellCanvas(0, frame_.get());
  canvas_.reset(grid);
  heading_ = std::make_unique<StaticText>(kHeadingId, grid, "");
  auto body = std::make_unique<EntryField>(kBodyId, grid, true);
  body->setReadOnly();
  grid->addToCell(heading_.get(), 1, 1).addToCell(body.get(), 1, 2);
  body_ = std::move(body);
  frame_->setClient(grid);
}

HelpWindow::~HelpWindow() {
  // Children before their frame: the frame's widget takes theirs with it.
  body_.reset();
  heading_.reset();
  canvas_.reset();
  frame_.reset();
}

HelpWindow::Rc HelpWindow::setLibrary(const std::string& path) {
  std::string error;
  // A failure is not harmless to the old content: load has emptied file_ by then. The error text
  // is dropped.
  return file_.load(path, error) ? Rc::ok : Rc::invalidRequest;
}

HelpWindow::Rc HelpWindow::addLibrary(const std::string& path) {
  // Loaded into an object of its own, so that a bad file leaves the present panels untouched,
  // unlike in setLibrary.
  HelpFile more;
  std::string error;
  if (!more.load(path, error)) return Rc::invalidRequest;
  file_.merge(more);
  return Rc::ok;
}

void HelpWindow::setTitle(std::string_view title) { frame_->setText(title); }

void HelpWindow::present(std::string_view heading, std::string_view text) {
  heading_->setText(heading);
  body_->setText(text);
  QWidget* widget = frame_->native()->widget.data();
  if (widget == nullptr) return;
  // Over a modal frame the viewer must be modal too, or the user could not
  // reach it; over a modeless window it leaves that window usable.
  if (!widget->isVisible())
    widget->setWindowModality(QApplication::activeModalWidget() != nullptr ? Qt::ApplicationModal : Qt::NonModal);
  // Qt applies a changed modality when the window is next shown, so it is set before this call and
  // while the viewer is hidden. A viewer already open keeps the modality it had.
  frame_->showModeless();
  widget->raise();
}

void HelpWindow::present(const HelpPanel& panel) {
  help_panel_shown() = panel.number;
  present(panel.title, panel.text);
}

void HelpWindow::showPanel(uint16_t number) {
  if (const HelpPanel* p = file_.panel(number)) return present(*p);
  // The number asked for is recorded even though the panel is missing. A missing name has no
  // number, so the lookup by name leaves the record as it was.
  help_panel_shown() = number;
  present("Help", "The help file has no panel " + std::to_string(number) + ".");
}

void HelpWindow::showPanel(std::string_view name) {
  if (const HelpPanel* p = file_.panel(name)) return present(*p);
  present("Help", "The help file has no panel named " + std::string(name) + ".");
}

void HelpWindow::showIndex() {
  std::vector<const HelpPanel*> panels;
  // Pointers are enough for sorting, as file_ does not change while they are in use.
  for (const auto& [number, panel] : file_.panels()) panels.push_back(&panel);
  std::sort(panels.begin(), panels.end(), [](const HelpPanel* a, const HelpPanel* b) { return a->title < b->title; });
  std::string text;
  for (const HelpPanel* p : panels) text += p->title + "\n";
  if (!text.empty()) text.pop_back();
  present("Help index", text.empty() ? "The help file has no panels." : text);
}

void HelpWindow::showKeysHelp() {
  // Without a keys line the number is 0, which no panel can have, so the lookup fails and the
  // message below is shown.
  if (const HelpPanel* p = file_.panel(file_.keysPanel())) return present(*p);
  present("Keys help", "The help file has no keys help.");
}

// Uses built-in text, so it works with no help file loaded, and it leaves the recorded panel
// number alone.
void HelpWindow::showHelpOnHelp() { present(kHelpOnHelpTitle, kHelpOnHelpText); }

}  // namespace corbel
