// The configuration notebook's Variables page: the lines, their parse and
// the moves to and from the record (swvarpag.h), and the notebook's fill
// and save of it (swcfgnbk.h).
#include "swprep/pages/swvarpag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_format.h"
#include "mora/co/memory.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swhwprq.h"
#include "swprep/pages/swfields.h"
#include "swprep/notebook/swpgbar.h"

namespace {

// Keeps a profile's tokens as text lines in a list box, which is the page's working copy between a
// fill and a save. The fill formats each token of the record into a line, Add composes one from
// the fields, selecting a line parses it back into them, and the save parses the lines into a new
// token array. Formatting and parsing must therefore stay exact opposites, and a kind travels
// through the list as its displayed text. The notebook's methods at the end pass fills, saves and
// commands on to the pages that have been built.
constexpr int kVarPageWidth = 480;
constexpr int kVarPageHeight = 350;
// One byte of the record's field is kept for the terminating zero, so whatever the entry field
// accepts also fits the token.
constexpr int kVarNameLimit = sizeof(DC_TOKEN::name) - 1;
constexpr int kVarValueLimit = sizeof(DC_TOKEN::value) - 1;
constexpr uint16_t kVarKindLabel = 15385;
constexpr uint16_t kVarKindList = 15386;
constexpr uint16_t kVarErrorTitle = 6010;
constexpr uint16_t kVarBadName = 6043;  // ours: a name the line cannot carry
constexpr uint16_t kUnknownKind = CC_TOKEN_ALL_OS;

enum VarOffset : int {
  kVarGroup = 123,
  kVarNameLabel = 124,
  kVarValueLabel = 125,
  kVarName = 126,
  kVarValue = 127,
  kVarAdd = 128,
  kVarListLabel = 129,
  kVarList = 130,
  kVarRemove = 131,
  kVarBar = 132,
};

struct KindRow {
  uint16_t text;
  uint16_t kind;
};
// The row order is also the order of the kind list, and selectionChanged uses a row's index as the
// list's index. The first row is the one chosen when no line is selected.
constexpr KindRow kKinds[] = {{8181, 99}, {8182, 0},  {8183, 4},  {8184, 3},  {8185, 16}, {8186, 8},
                              {8187, 17}, {8188, 10}, {8190, 9},  {8191, 2},  {8192, 14}, {8193, 12},
                              {8194, 13}, {8195, 6},  {8196, 7},  {8197, 5},  {8198, 11}, {8199, 18}};

uint16_t var_id(uint16_t base, int offset) { return static_cast<uint16_t>(base + offset); }

}  // namespace

std::string swp_kind_text(uint16_t kind) {
  for (const KindRow& r : kKinds)
    if (r.kind == kind) return corbel::app_text(r.text);
  return {};
}

// The first row with the text wins, so two kinds sharing one text would both come back as the
// earlier one. The test for an empty text keeps a row whose own text is empty from matching.
uint16_t swp_kind_of_text(std::string_view text) {
  for (const KindRow& r : kKinds)
    if (!text.empty() && corbel::app_text(r.text) == text) return r.kind;
  return kUnknownKind;
}

// The parser ends the name at the first "(" and Add ends the key at the first "=", so a name such
// as "A(B" would come back as "A".
bool swp_variable_name_fits(std::string_view name) { return name.find_first_of(" ()=") == std::string_view::npos; }

std::string swp_variable_line(std::string_view name, std::string_view kindText, std::string_view value) {
  return std::string(name) + "(" + std::string(kindText) + ")=" + std::string(value);
}

// In "A(X)=b(c)=d" the brackets are found at 1 and 3 and the value starts at 5, which gives
// "b(c)=d". A line ending at its ")" fails the length test before the next character is read.
// Nothing after the "=" still parses, with an empty value, so callers test for that themselves. On
// false, out is untouched.
bool swp_parse_variable_line(std::string_view line, SwpVariable& out) {
  const size_t open = line.find('(');
  const size_t close = open == std::string_view::npos ? open : line.find(')', open);
  if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '=') return false;
  out.name = std::string(line.substr(0, open));
  out.kindText = std::string(line.substr(open + 1, close - open - 1));
  out.value = std::string(swp_without_blanks(line.substr(close + 2)));
  return true;
}

// The key of a complete line keeps its closing bracket, so "AB(X)" matches neither a line for
// "ABC(X)" nor one for AB under another kind. The value plays no part.
int swp_find_list_line(const corbel::ListBox& list, std::string_view line) {
  const std::string_view key = line.substr(0, line.find('='));
  for (int i = 0; i < list.count(); ++i)
    if (list.itemText(i).compare(0, key.size(), key) == 0) return i;
  return -1;
}

SwpVariablesPage::SwpVariablesPage(corbel::INotebook& notebook, uint16_t base, corbel::Frame& frame)
    : SwpLinesPage(frame) {
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook);
  corbel::IMultiCellCanvas* page = canvas_.get();
  group_ = std::make_unique<corbel::IMultiCellCanvas>(var_id(base, kVarGroup), page, corbel::app_text(8115));
  corbel::IMultiCellCanvas* group = group_.get();
  nameLabel_ = std::make_unique<corbel::IStaticText>(var_id(base, kVarNameLabel), group, corbel::app_text(8116));
  valueLabel_ = std::make_unique<corbel::IStaticText>(var_id(base, kVarValueLabel), group, corbel::app_text(8117));
  first_ = std::make_unique<corbel::IEntryField>(var_id(base, kVarName), group, kVarNameLimit);
  last_ = std::make_unique<corbel::IEntryField>(var_id(base, kVarValue), group, kVarValueLimit);
  kindLabel_ = std::make_unique<corbel::IStaticText>(kVarKindLabel, group, corbel::app_text(8179));
  kind_ = std::make_unique<corbel::ComboBox>(kVarKindList, group, corbel::ComboStyle::dropDownList);
  add_ = std::make_unique<corbel::IPushButton>(var_id(base, kVarAdd), page, corbel::app_text(8118));
  listLabel_ = std::make_unique<corbel::IStaticText>(var_id(base, kVarListLabel), page, corbel::app_text(8119));
  list_ = std::make_unique<corbel::ListBox>(var_id(base, kVarList), page, true);
  remove_ = std::make_unique<corbel::IPushButton>(var_id(base, kVarRemove), page, corbel::app_text(8120));
  bar_ = std::make_unique<PageButtonBar>(var_id(base, kVarBar), page);
  notebook.addPage(page, corbel::app_text(8113), corbel::app_text(8114), true);
  group->addToCell(nameLabel_.get(), 1, 1).addToCell(first_.get(), 3, 1, 3, 1);
  group->addToCell(valueLabel_.get(), 1, 3).addToCell(last_.get(), 3, 3, 3, 1);
  group->addToCell(kindLabel_.get(), 1, 5).addToCell(kind_.get(), 3, 5, 3, 1);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  page->addToCell(group, 3, 6, 8, 9)
      .addToCell(add_.get(), 12, 7, 1, 2)
      .addToCell(listLabel_.get(), 4, 16, 2, 1)
      .addToCell(list_.get(), 3, 18, 8, 9)
      .addToCell(remove_.get(), 12, 18, 1, 2)
      .addToCell(bar_.get(), 4, 29, 10, 1);
  page->setColumnWidth(4, cell.width, true).setColumnWidth(12, cell.width, true).setRowHeight(28, cell.height, true);
  page->setMinimumSize(corbel::Size{kVarPageWidth, kVarPageHeight});
  add_->enable(false);
  remove_->enable(false);
  for (const KindRow& r : kKinds) kind_->addItem(corbel::app_text(r.text));
  kind_->setText(corbel::app_text(8180));
  kind_->select(0);
  // Comes last, when every control of the page exists.
  connectHandlers();
}

SwpVariablesPage::~SwpVariablesPage() = default;

// A null array counts as no tokens, whatever the envelope's count says. The closing
// selectionChanged finds no selection in the rebuilt list, which empties the fields and turns
// Remove off.
void SwpVariablesPage::fill(const cf_summary& record) {
  list_->removeAll();
  for (uint16_t i = 0; record.tok != nullptr && i < record.envelope.numdeftokens; ++i) {
    const DC_TOKEN& t = record.tok[i];
    list_->addItem(swp_variable_line(swp_field_text(t.name), swp_kind_text(t.os), swp_field_text(t.value)));
  }
  selectionChanged();
}

// The tokens are collected in a local vector whose elements start zeroed, and the record is
// touched only by swp_store_lines, which gets the array and both of its counts together.
uint16_t SwpVariablesPage::save(CO_CTX ctx, cf_summary& record) const {
  std::vector<DC_TOKEN> tokens(static_cast<size_t>(list_->count()));
  for (size_t i = 0; i < tokens.size(); ++i) {
    SwpVariable v;
    // Every line here was built by Add or the fill: each parses.
    if (!swp_parse_variable_line(list_->itemText(static_cast<int>(i)), v) || v.value.empty()) break;
    swp_put_field(tokens[i].name, v.name);
    swp_put_field(tokens[i].value, v.value);
    // The line holds no kind number, so the kind is looked up again from its text; the texts must
    // be the same ones the line was built with.
    tokens[i].os = swp_kind_of_text(v.kindText);
  }
  return swp_store_lines(ctx, tokens, record.tok, record.tok_count, record.envelope.numdeftokens, "swp_tokens");
}

// Only the name is checked for the reserved characters, since the parser takes everything behind
// the first ")=" as the value. For "HOST(X)=a=b" the key given to putLine is "HOST(X)", so the
// same name under another kind is a separate line.
void SwpVariablesPage::add() {
  const std::string name = first_->text();
  if (name.empty()) return;
  if (!swp_variable_name_fits(name)) {
    vuut::MoraErrorBox(&frame_, kVarErrorTitle, kVarBadName);
    first_->setFocus();
    return;
  }
  const std::string line = swp_variable_line(name, kind_->text(), last_->text());
  putLine(line.substr(0, line.find('=')), line);
}

// The list allows several selected lines, but only the first is shown in the fields. With none
// selected the fields are emptied, so that they do not go on describing a line that has been
// removed.
void SwpVariablesPage::selectionChanged() {
  const int first = list_->selection();
  remove_->enable(first >= 0);
  if (first < 0) {
    first_->setText("");
    last_->setText("");
    kind_->select(0);
    return;
  }
  SwpVariable v;
  if (!swp_parse_variable_line(list_->itemText(first), v) || v.value.empty()) return;
  first_->setText(v.name);
  last_->setText(v.value);
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i)
    if (kind_->itemText(i) == v.kindText) kind_->select(i);
}

// The notebook's side.

void SWPConfigurationNotebook::buildVariablesPage() {
  // The notebook passes itself as the frame, which owns the error box that Add shows.
  variablesPage_ = std::make_unique<SwpVariablesPage>(*notebook_, controlIdBase_, *this);
}

// A page that has not been built is no error: the fill and the save then return 0 and leave the
// record alone.
int SWPConfigurationNotebook::fillVariablesPage() {
  if (variablesPage_ != nullptr) variablesPage_->fill(*record_);
  return 0;
}

int SWPConfigurationNotebook::saveVariablesPage() {
  return variablesPage_ != nullptr ? variablesPage_->save(connection_.taskWS(), *record_) : 0;
}

// The first page to take the command ends the search, so the hardware page is asked only when the
// variables page is absent or declines.
bool SWPConfigurationNotebook::listCommand(int offset) {
  return (variablesPage_ != nullptr && variablesPage_->command(ctl(offset))) ||
         (hardwarePage_ != nullptr && hardwarePage_->command(ctl(offset)));
}

// Rebuilds one page from the record, which drops list edits not yet saved. The page is recognised
// by the address of its canvas, and each pointer is tested before canvas() is called through it.
// False means that top belongs to none of the three pages.
bool SWPConfigurationNotebook::refillListPage(const corbel::Window* top) {
  if (top == nullptr) return false;
  if (variablesPage_ != nullptr && top == variablesPage_->canvas()) fillVariablesPage();
  else if (hardwarePage_ != nullptr && top == hardwarePage_->canvas()) fillHWPrerequisitesPage();
  else if (softwarePage_ != nullptr && top == softwarePage_->canvas()) fillSWPrerequisitesPage();
  else return false;
  return true;
}
