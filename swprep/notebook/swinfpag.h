// The configuration notebook's Information page (canvas 7021, status
// 8017), the second page under the General tab of the full notebook: the
// package's local name (255 characters), cost (10, filter kind 2),
// installation time (8, filter kind 8), the date of the last save and
// the data access key. The key list 15441 (label 15440) holds the no-key
// item 8242 and, when the server's table could be read, its 32 keys, a
// line each: the short name in 10 columns, then the description. The
// table is read once, as the page is built, with three attempts and a
// session restart after each transport failure; a table not read stays
// all zeros and the list its no-key item.
//
// Controls, B the notebook's control-id base:
//   B+17 local-name label   B+18 local name
//   B+19 cost label         B+20 cost
//   B+21 time label         B+22 installation time
//   B+23 date label         B+24 date text (24 characters)
//   B+25 the page's button bar
//
// The time and cost are checked at Close (`validate`): a time not
// hh:mm:ss within 0-255, 0-59, 0-59 or a cost over 32 bits is refused
// there, not cut or wrapped into the record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mora/co/date.h"
#include "mora/co/task.h"
#include "mora/db/db_user.h"
#include "platform/corbel/iclass.h"

class EntryKeyFilter;
class PageButtonBar;
class SwServerConnection;
struct CF_ENVELOPE;

// The installation-time entry's text as hours, minutes and seconds: true
// for "h:mm:ss" with one to three hour digits up to 255 and two-digit
// minutes and seconds up to 59; an empty text is no time (all 0).
bool swp_parse_install_time(std::string_view text, uint8_t hms[3]);
// The cost entry's text as an unsigned 32-bit number (empty: 0); false
// for anything else or a larger number.
bool swp_parse_cost(std::string_view text, uint32_t& cost);
// A date and time in the locale's "%x %X", at most 40 characters.
std::string swp_date_text(CO_CTX ctx, const mrx_date& d, const mrx_time& t);

class SwpInformationPage {
 public:
  static constexpr uint16_t kCanvas = 7021;
  static constexpr uint16_t kKeyList = 15441;

  // The page added to `notebook` with `dateText` (the current date and
  // time) shown, the key table read through `connection`.
  SwpInformationPage(corbel::INotebook& notebook, uint16_t base, SwServerConnection& connection,
                     const std::string& dateText);
  ~SwpInformationPage();

  corbel::IMultiCellCanvas* canvas() const { return canvas_.get(); }
  // The envelope's local name, cost, time, date and key shown.
  void fill(CO_CTX ctx, const CF_ENVELOPE& env);
  // The page into the envelope, the date of now; what reaches here has
  // passed `validate`.
  void save(CO_CTX ctx, CF_ENVELOPE& env) const;
  // 1 when the installation time or the cost cannot be stored (told in a
  // box over `frame`, the page on top, the field in focus); else 0.
  int validate(corbel::Window* frame);
  const ak_table& keys() const { return keys_; }

 private:
  // The data-access-key table read from the server (a transport failure
  // retried after a restart, three reads at most); the read's code.
  uint16_t readKeyTable();

  corbel::INotebook& notebook_;
  SwServerConnection& connection_;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<corbel::IStaticText> localNameLabel_, costLabel_, timeLabel_, dateLabel_, dateText_, keyLabel_;
  std::unique_ptr<corbel::IEntryField> localNameField_, costField_, timeField_;
  std::unique_ptr<corbel::IListBox> keyList_;
  std::unique_ptr<PageButtonBar> bar_;
  std::unique_ptr<EntryKeyFilter> timeKeys_, costKeys_;
  ak_table keys_{};
};
