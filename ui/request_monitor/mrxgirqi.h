// The request window's include dialog (1361, "Request Include"): the
// request filter and the list level, edited on a copy that OK's checks
// let through to the caller; Cancel leaves both as they were.
//
// What OK stores, field by field (rb_filter_req, gi_rbreq.h):
//   server, user, domain or target   the field's text; a text that begins
//                                    with "*" (or an empty domain or
//                                    target) is "*" alone
//   seq_no            the leading decimal number of the text (a sign and
//                     blanks allowed), 0 for "*..." or no number
//   function          the chosen row's value of the function choices
//   object            the global-name mask as typed
//   window            From and To as chosen, an unset end 00 00 00 00 FF
//                     FF FF FF
// A From later than To (an unset end counts as now) shows 7203 and keeps
// the dialog open. The recursion, sub-request and spare mask are carried
// through unread.
//
// A user without the rights bit 0x400000 sees the logged-on user in the
// user field, which is greyed: the list then holds only that user's
// requests. Status 17 (not started: the request handler's queue) greys the
// level, the date range and the addressed name, and choosing it greys the
// severities too.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/moraent.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbreq.h"

class RequestWnd;

// The sequence number a text stands for (OK's step for seq_no).
uint32_t req_filter_seq_no(const char* text);

class REQFiltersWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1361;

  REQFiltersWnd(RequestWnd* parent, unsigned short* level, rb_filter_req* filter);
  ~REQFiltersWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  struct Choice {
    RadioButton button;
    uint16_t value;
  };
  void chooseStatus(unsigned id);
  void chooseSeverity(unsigned id);
  void chooseLevel(unsigned id);
  void enableSelections(bool on);
  void enableAddressed(bool on);
  void editTime(bool from);
  bool accept();
  void fill();

  rb_filter_req work_;
  rb_filter_req* filter_;
  unsigned short* level_;
  RequestWnd* owner_;
  const choice_item* functions_ = nullptr;
  unsigned short n_functions_ = 0;
  FixedText serverLabel_, userLabel_, seqLabel_, objectLabel_, functionLabel_, statusLabel_, severityLabel_,
      rangeLabel_, levelLabel_, addressedLabel_;
  MoraEntryField server_, user_, seq_, object_, addressed_;
  MoraCombo function_;
  Choice status_[8];
  Choice severity_[5];
  RadioButton request_, domain_, target_;
  ScheduleDisplay from_, to_;
  PushButton setFrom_, setTo_;
};
