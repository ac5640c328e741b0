// The configuration notebook's Information page: its build, the key
// table's read, fill, save and Close check (swinfpag.h).
#include "swprep/notebook/swinfpag.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_format.h"
#include "mora/co/bytes.h"
#include "mora/uc/uc_akey.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/common/swkeyflt.h"
#include "swprep/notebook/swpgbar.h"

namespace {

// Shows and edits a package's local name, cost, install time and key, and shows its creation date.
// The constructor reads the key table once from the server, and the key list mirrors that table
// shifted by one, because its first item stands for no key. Fill and save both rely on this shift
// to turn a stored key into a list position and back. Time and cost are typed as free text, so
// validate has to accept them before save, which ignores the parsers' results. The key filters are
// attached last in the constructor and detached in the destructor.
constexpr uint16_t kInfoStatus = 8017;
constexpr uint16_t kInfoLabels[] = {8018, 8019, 8020, 8021};
constexpr uint16_t kKeyListText = 8241;
constexpr uint16_t kNoKeyItem = 8242;
// A fixed control id, not an offset from the base like those in InfoOffset.
constexpr uint16_t kKeyLabel = 15440;
constexpr uint16_t kInfoErrorTitle = 6010;
constexpr uint16_t kBadTime = 6040;  // ours: the time the save would cut
constexpr uint16_t kBadCost = 6041;  // ours: the cost the save would wrap
constexpr int kInfoPageWidth = 480;
constexpr int kInfoPageHeight = 350;
constexpr int kKeyReads = 3;
constexpr int kKeyNameWidth = 10;
constexpr int kKeyRows = 8;
constexpr size_t kDateChars = 40;

// Offsets from the control-id base.
enum InfoOffset : int {
  kLocalNameLabel = 17,
  kLocalName = 18,
  kCostLabel = 19,
  kCost = 20,
  kTimeLabel = 21,
  kTime = 22,
  kDateLabel = 23,
  kDate = 24,
  kInfoBar = 25,
};

// A decimal number of `digits` digits at most, no greater than `max`.
bool parse_number(std::string_view text, size_t digits, uint64_t max, uint64_t& value) {
  // The length is limited before any arithmetic, so the sum cannot overflow: the longest text
  // allowed by the callers here has 10 digits, and 9999999999 fits easily in 64 bits. Signs and
  // blanks are refused, and `value` may hold a partial number after a failure.
  if (text.empty() || text.size() > digits) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= max;
}

// A key-list line: the short name in 10 columns, then the description.
std::string key_line(const ak_entry& e) {
  // The length is bounded by the array, so a name that fills it without a terminating zero is
  // still read correctly.
  std::string name(e.short_name, strnlen(e.short_name, sizeof e.short_name));
  // Pads a short name and cuts a long one, so that the descriptions start in the same column.
  name.resize(kKeyNameWidth, ' ');
  return name + std::string(e.descr, strnlen(e.descr, sizeof e.descr));
}

}  // namespace

std::string swp_date_text(CO_CTX ctx, const mrx_date& d, const mrx_time& t) {
  const std::tm tm = co_to_tm(date_time{d, t});
  char text[kDateChars + 1] = {};
  co_strftime(ctx, text, sizeof text, "%x %X", &tm);
  return text;
}

// Reads hours, minutes and seconds: 12:05:30 gives 12, 5, 30, and empty text counts as zero time.
// The bytes are cleared at the start and set only when all three parts parse, so a refused text
// leaves zeros.
bool swp_parse_install_time(std::string_view text, uint8_t hms[3]) {
  hms[0] = hms[1] = hms[2] = 0;
  if (text.empty()) return true;
  const size_t first = text.find(':');
  // Without a first colon the search is not repeated and `second` is npos too, so one test covers
  // both missing colons.
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view parts[] = {text.substr(0, first), text.substr(first + 1, second - first - 1),
                                    text.substr(second + 1)};
  uint64_t h = 0, m = 0, sec = 0;
  // Hours may have one to three digits but stop at 255, the most a byte holds; minutes and seconds
  // need exactly two digits. So 1:05:00 passes, while 1:5:00 and 256:00:00 are refused. A third
  // colon makes the last part too long and fails as well.
  if (!parse_number(parts[0], 3, 255, h) || parts[1].size() != 2 || !parse_number(parts[1], 2, 59, m) ||
      parts[2].size() != 2 || !parse_number(parts[2], 2, 59, sec))
    return false;
  hms[0] = static_cast<uint8_t>(h);
  hms[1] = static_cast<uint8_t>(m);
  hms[2] = static_cast<uint8_t>(sec);
  return true;
}

// Empty text is a cost of 0. 4294967295 is the largest accepted; 4294967296 also has ten digits
// but fails on the maximum. On refusal `cost` is left as it was.
bool swp_parse_cost(std::string_view text, uint32_t& cost) {
  uint64_t value = 0;
  if (!text.empty() && !parse_number(text, 10, UINT32_MAX, value)) return false;
  cost = static_cast<uint32_t>(value);
  return true;
}

SwpInformationPage::SwpInformationPage(corbel::INotebook& notebook, uint16_t base, SwServerConnection& connection,
                                       const std::string& dateText)
    : notebook_(notebook), connection_(connection) {
  const auto ctl = [base](int offset) { return static_cast<uint16_t>(base + offset); };
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook);
  corbel::IMultiCellCanvas* page = canvas_.get();
  localNameLabel_ = std::make_unique<corbel::IStaticText>(ctl(kLocalNameLabel), page, corbel::app_text(kInfoLabels[0]));
  localNameField_ = std::make_unique<corbel::IEntryField>(ctl(kLocalName), page, 255);
  costLabel_ = std::make_unique<corbel::IStaticText>(ctl(kCostLabel), page, corbel::app_text(kInfoLabels[1]));
  costField_ = std::make_unique<corbel::IEntryField>(ctl(kCost), page, 10);
  timeLabel_ = std::make_unique<corbel::IStaticText>(ctl(kTimeLabel), page, corbel::app_text(kInfoLabels[2]));
  timeField_ = std::make_unique<corbel::IEntryField>(ctl(kTime), page, 8);
  dateLabel_ = std::make_unique<corbel::IStaticText>(ctl(kDateLabel), page, corbel::app_text(kInfoLabels[3]));
  dateText_ = std::make_unique<corbel::IStaticText>(ctl(kDate), page, dateText.substr(0, 24));
  keyLabel_ = std::make_unique<corbel::IStaticText>(kKeyLabel, page, corbel::app_text(kKeyListText));
  keyList_ = std::make_unique<corbel::IListBox>(kKeyList, page);
  // Must stay the first item: table entry i is found at item i + 1 throughout the page.
  keyList_->addItem(corbel::app_text(kNoKeyItem));
  std::memset(&keys_, 0, sizeof keys_);
  // If the read fails the page still opens, with only the no-key item to choose from.
  if (readKeyTable() == 0) {
    keyList_->setVisibleRows(kKeyRows);
    // Every slot is added, unused ones included; skipping any would break the match between list
    // position and table index.
    for (const ak_entry& e : keys_.entry) keyList_->addItem(key_line(e));
  }
  keyList_->select(0);
  bar_ = std::make_unique<PageButtonBar>(ctl(kInfoBar), page);
  notebook.addPage(page, {}, corbel::app_text(kInfoStatus), false);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  const std::pair<corbel::Window*, corbel::Window*> rows[] = {{localNameLabel_.get(), localNameField_.get()},
                                                              {costLabel_.get(), costField_.get()},
                                                              {timeLabel_.get(), timeField_.get()},
                                                              {dateLabel_.get(), dateText_.get()},
                                                              {keyLabel_.get(), keyList_.get()}};
  // Every second row is used: the five pairs take rows 2 to 10, with the button bar below them in
  // row 12.
  int row = 2;
  for (const auto& [label, control] : rows) {
    page->addToCell(label, 2, row).addToCell(control, 4, row);
    row += 2;
  }
  page->addToCell(bar_.get(), 2, 12, 7, 1);
  page->setColumnWidth(2, cell.width, true).setColumnWidth(4, cell.width, true).setColumnWidth(6, cell.width);
  page->setRowHeight(10, cell.height, true).setRowHeight(11, cell.height, true).setRowHeight(13, cell.height);
  page->setMinimumSize(corbel::Size{kInfoPageWidth, kInfoPageHeight});
  timeKeys_ = std::make_unique<EntryKeyFilter>(8);
  timeKeys_->handleEventsFor(timeField_.get());
  costKeys_ = std::make_unique<EntryKeyFilter>(2);
  costKeys_->handleEventsFor(costField_.get());
}

// Runs before the members are destroyed, so the fields and filters still exist when they are
// parted.
SwpInformationPage::~SwpInformationPage() {
  timeKeys_->stopHandlingEventsFor(timeField_.get());
  costKeys_->stopHandlingEventsFor(costField_.get());
}

// Tries the read up to three times, but only for transport failures; any other code, 0 included,
// ends the loop at once and is returned.
uint16_t SwpInformationPage::readKeyTable() {
  uint16_t rc = 0;
  for (int reads = 1;; ++reads) {
    // Fetched again on each pass, because the restart below may have changed the connection since
    // the last one.
    const SwServerConnection::Handle session = connection_.connectionHandle();
    rc = uc_get_ak_table(connection_.taskWS(), &keys_, AK_TABLE_DAK, session.bytes);
    if (!sw_transport_failure(rc)) break;
    // Comes before the count is tested, so the connection is restarted after the third failure
    // too, not only between reads.
    connection_.restartRBAPI();
    if (reads == kKeyReads) break;
  }
  // A table not read stays all zeros.
  if (rc != 0) std::memset(&keys_, 0, sizeof keys_);
  return rc;
}

void SwpInformationPage::fill(CO_CTX ctx, const CF_ENVELOPE& env) {
  localNameField_->setText(std::string(env.local_name, strnlen(env.local_name, sizeof env.local_name)));
  costField_->setText(std::to_string(static_cast<unsigned long>(env.cost)));
  char time[16] = {};
  // Two digits are a minimum, not a limit: 5 becomes 05 and 100 stays 100. This gives minutes and
  // seconds the two digits that the parser demands.
  std::snprintf(time, sizeof time, "%2.2u:%2.2u:%2.2u", env.inst_duration[0], env.inst_duration[1],
                env.inst_duration[2]);
  timeField_->setText(time);
  const CF_DATETIME& d = env.creation_date;
  // A date with all six parts zero counts as not set and is shown as blank.
  const bool noDate = d.year == 0 && d.month == 0 && d.day == 0 && d.hour == 0 && d.minute == 0 && d.second == 0;
  dateText_->setText(noDate ? std::string()
                            : swp_date_text(ctx, mrx_date{d.year, d.month, d.day}, mrx_time{d.hour, d.minute, d.second, 0}));
  // Chosen before the search, so that the selection of the previous record does not remain when no
  // entry matches.
  keyList_->select(0);
  // A key of 0 is no key, whatever the unused table entries hold.
  for (int i = 0; env.dak != 0 && i < static_cast<int>(std::size(keys_.entry)) && i + 1 < keyList_->count(); ++i) {
    if (keys_.entry[i].acc_key != env.dak) continue;
    keyList_->select(i + 1);
    break;
  }
}

// Writes the page into the envelope and relies on validate having passed, because a refused cost
// would leave the old one in place without any sign.
void SwpInformationPage::save(CO_CTX ctx, CF_ENVELOPE& env) const {
  co::bytes::field_put(env.local_name, localNameField_->text());
  const int item = keyList_->selection();
  // Item 1 is entry 0. The no-key item and a list with nothing selected both store 0.
  env.dak = item > 0 && item <= static_cast<int>(std::size(keys_.entry)) ? keys_.entry[item - 1].acc_key : 0;
  // Checked at Close: what reaches here parses.
  swp_parse_install_time(timeField_->text(), env.inst_duration);
  swp_parse_cost(costField_->text(), env.cost);
  // The creation date is taken from the clock at each save and not from the date shown on the
  // page.
  mrx_date date{};
  mrx_time time{};
  co_date_time(ctx, &date, &time);
  env.creation_date = CF_DATETIME{date.year, date.month, date.day, time.hour, time.minute, time.second, 0};
}

// Uses the same two parsers as save, so both accept the same texts, and discards the values. Only
// the first fault is told: with both fields wrong, the time is reported and the cost waits for the
// next attempt.
int SwpInformationPage::validate(corbel::Window* frame) {
  uint8_t hms[3];
  uint32_t cost = 0;
  corbel::IEntryField* bad = nullptr;
  uint16_t message = 0;
  if (!swp_parse_install_time(timeField_->text(), hms)) {
    bad = timeField_.get();
    message = kBadTime;
  } else if (!swp_parse_cost(costField_->text(), cost)) {
    bad = costField_.get();
    message = kBadCost;
  }
  if (bad == nullptr) return 0;
  // The page is turned to before the box and the focus, since another page may be on top and the
  // field has to be in view.
  notebook_.turnTo(notebook_.indexOf(canvas_.get()));
  vuut::MoraErrorBox(frame, kInfoErrorTitle, message);
  bad->setFocus();
  return 1;
}
