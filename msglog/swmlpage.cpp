// The log filter notebook's target, numbers and origin pages (swmlpage.h).
#include "msglog/swmlpage.h"

#include <cwctype>

#include "mora/rb/rb_log.h"
#include "platform/corbel/app.h"

namespace {

constexpr uint16_t kPageResetText = 3103;
constexpr uint16_t kPageResetRow = 209, kPageButtonRow = 210;
// The target page.
constexpr uint16_t kLevelGroup = 207, kLevelGroupText = 10019, kTargetRow = 208, kTargetLabel = 224;
// The numbers page: its two groups and their labels.
constexpr uint16_t kSeqGroup = 248, kRecGroup = 253;
// In the order of the fields, 0 to 3; page_label derives the texts 3249, 3251, 3254 and 3256 from
// these ids.
constexpr uint16_t kNumberLabels[4] = {249, 251, 254, 256};
// Ten digits hold the largest sequence number, 4294967295. The recursion fields take as many, so a
// number above 65535 can be typed there and is refused only at OK.
constexpr int kNumberDigits = 10;
// The origin page's labels.
constexpr uint16_t kOriginLabels[3] = {231, 233, 235};
constexpr uint16_t kCmOnlyText = 3237;
constexpr int kEntryWidth = 240;

// A label (its text the string of its id + 3000) and its field in one row
// of `canvas`.
void page_row(corbel::IMultiCellCanvas& canvas, int row, corbel::IStaticText& label, corbel::IEntryField& field) {
  // Label and field go to columns 2 and 4; column 3 between them is the gap, whose width the
  // caller sets.
  canvas.addToCell(&label, 2, row);
  canvas.addToCell(&field, 4, row);
  // Only the width is raised; the field keeps the height it asks for itself.
  field.setMinimumSize(corbel::Size{kEntryWidth, field.minimumSize().height});
}

std::unique_ptr<corbel::IStaticText> page_label(uint16_t id, corbel::Window* parent) {
  return std::make_unique<corbel::IStaticText>(id, parent, corbel::app_text(static_cast<uint16_t>(id + 3000)));
}

}  // namespace

bool SwEntryKeyFilter::admits(wchar_t ch) const {
  switch (mode_) {
    // A blank is whatever iswspace says for the current C locale, not the space character alone.
    case kNoBlanks: return std::iswspace(static_cast<wint_t>(ch)) == 0;
    case kDigitsOnly: return ch >= L'0' && ch <= L'9';
    default: return true;
  }
}

bool SwEntryKeyFilter::characterKey(corbel::IEvent& event) {
  // Control characters (Backspace, Enter, Tab) are keys, not text.
  const auto ch = static_cast<wchar_t>(event.wparam());
  // True reports the event as handled, which is how a refused character is kept out of the field.
  // The space is the lowest character tested, so kNoBlanks can refuse it while Tab passes.
  return ch >= L' ' && !admits(ch);
}

SwIncPage::SwIncPage(uint16_t id, corbel::Window* notebook, int columns) : IMultiCellCanvas(id, notebook), columns_(columns) {
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  // The odd columns are the gaps around the content in columns 2 and 4; the last one alone is set
  // with the extra flag. With five columns these are 1, 3 and 5.
  for (int c = 1; c <= columns; c += 2) setColumnWidth(c, cell.width, c == columns);
  setRowHeight(1, cell.height);
  corbel::ICommandHandler::handleEventsFor(this);
}

SwIncPage::~SwIncPage() { corbel::ICommandHandler::stopHandlingEventsFor(this); }

bool SwIncPage::command(corbel::IEvent& event) {
  // Only the page's own Reset is taken; any other command returns false. A reset changes the
  // controls alone, and the filter block follows at OK.
  if (event.id() != kReset) return false;
  reset();
  return true;
}

// The row is made before its button because it is the button's parent. It spans all columns but
// the first and last, with five columns 2 to 4, and the row below it is sized as the closing gap.
void SwIncPage::addResetRow(uint16_t canvasId, int row) {
  resetRow_ = std::make_unique<corbel::ISetCanvas>(canvasId, this);
  resetButton_ = std::make_unique<corbel::IPushButton>(kReset, resetRow_.get(), corbel::app_text(kPageResetText));
  addToCell(resetRow_.get(), 2, row, columns_ - 2);
  setRowHeight(row + 1, corbel::IMultiCellCanvas::defaultCell().height, true);
}

// Only a lone "*" means no filter; a text such as "AB*" is kept as typed.
std::string ml_filter_text(const std::string& shown) { return shown == "*" ? std::string() : shown; }

// Reads up to the first character that is no digit: "12ab" gives 12, and "ab" or an empty text
// gives 0, both with true. After false, `value` holds a number beyond the limit and is not for
// use.
bool ml_field_number(const std::string& text, uint64_t max, uint64_t& value) {
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so with the 16 and 32 bit limits in use the 64-bit value cannot
    // wrap, however long the text is. "70000" against 65535 fails at its fifth digit.
    if (value > max) return false;
  }
  return true;
}

SwIncTargetPage::SwIncTargetPage(corbel::Window* notebook) : SwIncPage(kPageId, notebook) {
  group_ = std::make_unique<corbel::IMultiCellCanvas>(kLevelGroup, this, corbel::app_text(kLevelGroupText));
  // The three buttons share group_ as their parent, so it has to be made first.
  errors_ = std::make_unique<corbel::IRadioButton>(kErrors, group_.get(), corbel::app_text(3221));
  warnings_ = std::make_unique<corbel::IRadioButton>(kWarnings, group_.get(), corbel::app_text(3222));
  all_ = std::make_unique<corbel::IRadioButton>(kAll, group_.get(), corbel::app_text(3223));
  group_->addToCell(errors_.get(), 2, 1).addToCell(warnings_.get(), 2, 2).addToCell(all_.get(), 2, 3);
  addToCell(group_.get(), 2, 2, 3);
  row_ = std::make_unique<corbel::IMultiCellCanvas>(kTargetRow, this);
  label_ = page_label(kTargetLabel, row_.get());
  // One character less than the block's field, which leaves room for the ending zero.
  target_ = std::make_unique<corbel::IEntryField>(kTarget, row_.get(), static_cast<int>(RB_QM_TARGET_LEN - 1));
  row_->setColumnWidth(1, 0).setColumnWidth(3, corbel::IMultiCellCanvas::defaultCell().width);
  page_row(*row_, 1, *label_, *target_);
  addToCell(row_.get(), 2, 4, 3);
  addResetRow(kPageResetRow, 6);
  keys_ = std::make_unique<SwEntryKeyFilter>(SwEntryKeyFilter::kNoBlanks);
  keys_->handleEventsFor(target_.get());
}

void SwIncTargetPage::setLevel(uint16_t level) {
  (level == 1 ? all_ : level == 2 ? warnings_ : errors_)->select(true);
}

// With neither of the first two buttons selected the answer is 3, so a level is returned even when
// no button is selected.
uint16_t SwIncTargetPage::level() const {
  if (all_->isSelected()) return 1;
  return warnings_->isSelected() ? 2 : 3;
}

// Level 1 selects kAll, and "*" becomes an empty target at OK, so a reset page filters nothing
// out.
void SwIncTargetPage::reset() {
  setLevel(1);
  target_->setText("*");
}

SwIncNumbersPage::SwIncNumbersPage(corbel::Window* notebook) : SwIncPage(kPageId, notebook) {
  seqGroup_ = std::make_unique<corbel::IMultiCellCanvas>(kSeqGroup, this, corbel::app_text(3248));
  recGroup_ = std::make_unique<corbel::IMultiCellCanvas>(kRecGroup, this, corbel::app_text(3253));
  const uint16_t ids[4] = {kStartSeq, kStopSeq, kStartRec, kStopRec};
  // One digit filter serves all four fields, as it keeps nothing that belongs to a single field.
  keys_ = std::make_unique<SwEntryKeyFilter>(SwEntryKeyFilter::kDigitsOnly);
  for (int i = 0; i < 4; ++i) {
    corbel::IMultiCellCanvas& group = i < 2 ? *seqGroup_ : *recGroup_;
    labels_[i] = page_label(kNumberLabels[i], &group);
    fields_[i] = std::make_unique<corbel::IEntryField>(ids[i], &group, kNumberDigits);
    // The row starts again in each group: fields 0 and 2 stand in row 1, fields 1 and 3 in row 3,
    // with row 2 as the gap.
    page_row(group, 1 + 2 * (i % 2), *labels_[i], *fields_[i]);
    keys_->handleEventsFor(fields_[i].get());
  }
  for (corbel::IMultiCellCanvas* group : {seqGroup_.get(), recGroup_.get()})
    group->setColumnWidth(3, corbel::IMultiCellCanvas::defaultCell().width);
  addToCell(seqGroup_.get(), 2, 2, 3);
  addToCell(recGroup_.get(), 2, 4, 3);
  addResetRow(kPageButtonRow, 6);
}

void SwIncNumbersPage::reset() {
  // Each pair is in ascending order and ends at the largest value its field can hold, so a reset
  // page passes both range checks.
  const char* none[4] = {"1", "4294967295", "0", "65535"};
  for (int i = 0; i < 4; ++i) fields_[i]->setText(none[i]);
}

SwIncOriginPage::SwIncOriginPage(corbel::Window* notebook) : SwIncPage(kPageId, notebook) {
  // The order fixes what field(0) to field(2) mean to the notebook, which pairs them with server,
  // user and subrequest; `ids`, `widths` and kOriginLabels must be reordered together.
  const uint16_t ids[3] = {kDomain, kUser, kSubreq};
  // What the block's fields hold, each with its ending zero.
  const size_t widths[3] = {RB_QM_SERVER_LEN, RB_QM_USER_LEN, RB_QM_SUBREQ_LEN};
  for (int i = 0; i < 3; ++i) {
    labels_[i] = page_label(kOriginLabels[i], this);
    fields_[i] = std::make_unique<corbel::IEntryField>(ids[i], this, static_cast<int>(widths[i] - 1));
    // The fields take rows 2, 4 and 6. The check box follows in row 8 and the reset row in 10, so
    // a fourth field would have to move both.
    page_row(*this, 2 + 2 * i, *labels_[i], *fields_[i]);
  }
  cmOnly_ = std::make_unique<corbel::ICheckBox>(kCmOnly, this, corbel::app_text(kCmOnlyText));
  addToCell(cmOnly_.get(), 2, 8, 3);
  addResetRow(kPageButtonRow, 10);
}

void SwIncOriginPage::reset() {
  cmOnly_->select(false);
  // The "*" is stored as an empty text at OK, which switches that filter off.
  for (auto& f : fields_) f->setText("*");
}
