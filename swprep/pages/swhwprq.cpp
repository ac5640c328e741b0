// The configuration notebook's Hardware prerequisites page: the lines,
// their parse and the moves to and from the record (swhwprq.h), and the
// notebook's fill and save of it (swcfgnbk.h).
#include "swprep/pages/swhwprq.h"

#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_format.h"
#include "mora/co/memory.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/common/swpcogui.h"
#include "swprep/notebook/swpgbar.h"
#include "swprep/pages/swvarpag.h"

namespace {

// Shows a record's hardware prerequisites as text lines and turns the lines back into records.
// While the page is open the list's own text is the only copy: fill joins each record into a line,
// and save and selectionChanged split lines with swp_parse_hardware_line. add runs a new line
// through the same parser before it is listed, which is why save can count on its form. Buttons,
// field edits and the replacing of a line come from SwpLinesPage, whose handlers are connected
// once the controls exist.
constexpr int kHwPageWidth = 480;
constexpr int kHwPageHeight = 350;
constexpr int kHwTextLimit = 80;
constexpr uint16_t kHwErrorTitle = 6010;
constexpr uint16_t kHwBadKeyword = 6044;  // ours: a keyword the line cannot carry

// Added to the base id that the notebook hands in. The Add and Remove ids made from them are what
// SwpLinesPage::command compares with.
enum HwOffset : int {
  kHwKeywordLabel = 147,
  kHwKeyword = 148,
  kHwOperatorLabel = 149,
  kHwOperator = 150,
  kHwValueLabel = 151,
  kHwValue = 152,
  kHwGroup = 153,
  kHwAdd = 154,
  kHwListLabel = 155,
  kHwRemove = 156,
  kHwList = 157,
  kHwBar = 158,
};

// The operator items' characters and codes, in the list's order.
struct OperatorRow {
  const char* text;
  uint16_t code;
};
// A row's position is also its item number in the operator selector, so rows and item texts must
// be reordered together. The codes of the last two rows are sums: >= is 1 + 4, <= is 2 + 4.
constexpr OperatorRow kOperators[] = {{">", 1}, {"<", 2}, {"=", 4}, {"!=", 8}, {">=", 5}, {"<=", 6}};
// Tried at each blank, the two-character ones first.
constexpr const char* kOperatorsLongestFirst[] = {"!=", ">=", "<=", "=", "<", ">"};

// The sum is formed as an int and cut back to the 16 bits of a control id.
uint16_t hw_id(uint16_t base, int offset) { return static_cast<uint16_t>(base + offset); }

}  // namespace

// An item outside the table, such as -1, gives an empty text. add then builds a line with two
// blanks in the middle instead of reading past the table.
std::string swp_operator_text(int item) {
  return item >= 0 && item < static_cast<int>(std::size(kOperators)) ? kOperators[item].text : "";
}

// Code 5 stands in the fifth row and gives item 4; code 3 stands in no row and gives -1.
int swp_operator_item(uint16_t code) {
  for (int i = 0; i < static_cast<int>(std::size(kOperators)); ++i)
    if (kOperators[i].code == code) return i;
  return -1;
}

// Takes the leftmost blank that an operator and another blank follow. In "A B >= 5" the blank at 1
// is followed by "B", so the search goes on to the blank at 3: keyword "A B", operator ">=", value
// "5". `out` is written only on success.
bool swp_parse_hardware_line(std::string_view line, SwpHardwareLine& out) {
  for (size_t blank = line.find(' '); blank != std::string_view::npos; blank = line.find(' ', blank + 1)) {
    const std::string_view rest = line.substr(blank + 1);
    for (const char* op : kOperatorsLongestFirst) {
      const std::string_view o(op);
      // The size test comes first, as it keeps rest[o.size()] within the text. The blank asked for
      // behind the operator keeps ">" from matching the start of ">= 5".
      if (rest.size() <= o.size() || rest.compare(0, o.size(), o) != 0 || rest[o.size()] != ' ') continue;
      out.keyword = std::string(line.substr(0, blank));
      out.op = std::string(o);
      const std::string_view value = rest.substr(o.size() + 1);
      // For an empty or all-blank value the search gives npos; the min turns that into the value's
      // size, so that substr gives an empty text instead of throwing.
      out.value = std::string(value.substr(std::min(value.find_first_not_of(' '), value.size())));
      return true;
    }
  }
  return false;
}

SwpHardwarePage::SwpHardwarePage(corbel::INotebook& notebook, uint16_t base, corbel::Frame& frame)
    : SwpLinesPage(frame) {
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook);
  corbel::IMultiCellCanvas* page = canvas_.get();
  group_ = std::make_unique<corbel::IMultiCellCanvas>(hw_id(base, kHwGroup), page, corbel::app_text(8139));
  corbel::IMultiCellCanvas* group = group_.get();
  keywordLabel_ = std::make_unique<corbel::IStaticText>(hw_id(base, kHwKeywordLabel), group, corbel::app_text(8136));
  first_ = std::make_unique<corbel::IEntryField>(hw_id(base, kHwKeyword), group, kHwTextLimit);
  operatorLabel_ = std::make_unique<corbel::IStaticText>(hw_id(base, kHwOperatorLabel), group, corbel::app_text(8137));
  operator_ = std::make_unique<corbel::ComboBox>(hw_id(base, kHwOperator), group, corbel::ComboStyle::dropDownList);
  valueLabel_ = std::make_unique<corbel::IStaticText>(hw_id(base, kHwValueLabel), group, corbel::app_text(8138));
  last_ = std::make_unique<corbel::IEntryField>(hw_id(base, kHwValue), group, kHwTextLimit);
  add_ = std::make_unique<corbel::IPushButton>(hw_id(base, kHwAdd), page, corbel::app_text(8140));
  add_->setGroupAndTab(false, false);
  listLabel_ = std::make_unique<corbel::IStaticText>(hw_id(base, kHwListLabel), page, corbel::app_text(8141));
  remove_ = std::make_unique<corbel::IPushButton>(hw_id(base, kHwRemove), page, corbel::app_text(8142));
  list_ = std::make_unique<corbel::ListBox>(hw_id(base, kHwList), page, true);
  bar_ = std::make_unique<PageButtonBar>(hw_id(base, kHwBar), page);
  notebook.addPage(page, corbel::app_text(8134), corbel::app_text(8135), true);
  group->addToCell(keywordLabel_.get(), 1, 1, 5, 1).addToCell(first_.get(), 1, 2, 5, 1);
  group->addToCell(operatorLabel_.get(), 1, 4, 5, 1).addToCell(operator_.get(), 1, 5, 5, 1);
  group->addToCell(valueLabel_.get(), 1, 7, 5, 1).addToCell(last_.get(), 1, 8, 5, 1);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  page->addToCell(group, 2, 1, 8, 11)
      .addToCell(add_.get(), 12, 4, 1, 2)
      .addToCell(listLabel_.get(), 3, 12)
      .addToCell(remove_.get(), 12, 15)
      .addToCell(list_.get(), 2, 13, 8, 8)
      .addToCell(bar_.get(), 2, 23, 11, 1);
  page->setColumnWidth(3, cell.width, true).setColumnWidth(12, cell.width, true).setRowHeight(21, cell.height, true);
  page->setMinimumSize(corbel::Size{kHwPageWidth, kHwPageHeight});
  // Added in the order of kOperators: add and selectionChanged use the item number as the table
  // index.
  for (uint16_t text = 8172; text <= 8177; ++text) operator_->addItem(corbel::app_text(text));
  operator_->setText(corbel::app_text(8172));
  operator_->select(0);
  add_->enable(false);
  remove_->enable(false);
  // Last, because the handlers attach to the list and both fields, which must exist by now.
  connectHandlers();
}

// The labels and the operator selector go first; the base destructor then detaches its handlers
// while the list and the fields still stand.
SwpHardwarePage::~SwpHardwarePage() = default;

// The list is emptied first, so a second fill doubles nothing. A record without an array leaves it
// empty, and the loop ends at the first code that has no text.
uint16_t SwpHardwarePage::fill(const cf_summary& record) {
  list_->removeAll();
  uint16_t rc = 0;
  for (uint16_t i = 0; record.hwp != nullptr && i < record.envelope.numhwprereqs && rc == 0; ++i) {
    const HW_PREREQ& h = record.hwp[i];
    char op[sizeof(COGUI_CONST::text)] = {};
    rc = cogui_value_to_char(cogui_operator_table, static_cast<int16_t>(h.op), op);
    // Single blanks between the parts are what the parser looks for when the line is read back.
    if (rc == 0) list_->addItem(swp_field_text(h.name) + " " + op + " " + swp_field_text(h.value));
  }
  // Brings Remove and the fields into line with the rebuilt list.
  selectionChanged();
  return rc;
}

uint16_t SwpHardwarePage::save(CO_CTX ctx, cf_summary& record) const {
  // Value-initialised, so each record starts zeroed before its fields are put in.
  std::vector<HW_PREREQ> lines(static_cast<size_t>(list_->count()));
  for (size_t i = 0; i < lines.size(); ++i) {
    SwpHardwareLine h;
    int16_t code = 0;
    // Every line here was built by Add or the fill: each parses.
    if (!swp_parse_hardware_line(list_->itemText(static_cast<int>(i)), h) ||
        cogui_char_to_value(cogui_operator_table, h.op.c_str(), &code) != 0)
      break;
    swp_put_field(lines[i].name, h.keyword);
    lines[i].op = static_cast<uint16_t>(code);
    swp_put_field(lines[i].value, h.value);
  }
  // The new block is allocated before the old one is freed, so a lack of memory comes back as an
  // error with the record's lines untouched.
  return swp_store_lines(ctx, lines, record.hwp, record.hwp_count, record.envelope.numhwprereqs, "swp_hw_prereqs");
}

// The line must read back with the same keyword. Keyword "A = B" with ">" and "5" gives "A = B >
// 5", which parses as keyword "A"; it is refused and the focus goes back to the keyword field.
void SwpHardwarePage::add() {
  const std::string keyword = first_->text();
  const std::string line = keyword + " " + swp_operator_text(operator_->selection()) + " " + last_->text();
  SwpHardwareLine back;
  if (!swp_parse_hardware_line(line, back) || back.keyword != keyword) {
    vuut::MoraErrorBox(&frame_, kHwErrorTitle, kHwBadKeyword);
    first_->setFocus();
    return;
  }
  putLine(keyword, line);
}

// Follows the first selected line when several are selected. With none, both fields are emptied
// but the operator selector keeps its choice.
void SwpHardwarePage::selectionChanged() {
  const int first = list_->selection();
  remove_->enable(first >= 0);
  if (first < 0) {
    first_->setText("");
    last_->setText("");
    return;
  }
  SwpHardwareLine h;
  if (!swp_parse_hardware_line(list_->itemText(first), h)) return;
  // The line holds the operator's characters, not its code, so the item is found by text.
  for (int i = 0; i < static_cast<int>(std::size(kOperators)); ++i)
    if (h.op == kOperators[i].text) operator_->select(i);
  first_->setText(h.keyword);
  last_->setText(h.value);
}

// The notebook's side.

void SWPConfigurationNotebook::buildHWPrerequisitesPage() {
  hardwarePage_ = std::make_unique<SwpHardwarePage>(*notebook_, controlIdBase_, *this);
}

// Without a page there is nothing to fill and the answer is 0, the same as success.
int SWPConfigurationNotebook::fillHWPrerequisitesPage() {
  return hardwarePage_ != nullptr ? hardwarePage_->fill(*record_) : 0;
}

// The new block is allocated in the connection's task context, the one handed to swp_store_lines.
int SWPConfigurationNotebook::saveHWPrerequisitesPage() {
  return hardwarePage_ != nullptr ? hardwarePage_->save(connection_.taskWS(), *record_) : 0;
}
