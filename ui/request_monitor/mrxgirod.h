// The open-domain dialog (1369, title 7194 "Addressed Domains"): the
// domains (serving servers) of one request, or of one plan entry, each with
// its function, status and severity. Hold and release act on the selected
// domains (scope 2) and read the list again; Details opens the open-target
// dialog on the selected domain; Restart... opens the restart dialog for
// every selected domain (hidden for a plan entry's domains); Statistics...
// (5401, beside Details) shows the one selected domain's counts.
//
// The dialog works on its own copy of the request row, whose empty
// sub-request and destination are "*" for its whole life; Details names
// the chosen domain only while the open-target dialog runs.
//
// Invariants:
//   1. The rows belong to `rows_`; the rows source only points at them and
//      lets them go before every read frees them.
//   2. A function record that cannot be read leaves the dialog laid out
//      with empty fields and an empty list: OK still ends it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/request_monitor/mrxgirot.h"

class RequestWnd;

// The open-domain dialog's rule; `rights` whether the user holds a
// request-control right (0x23F2).
ActionStates domain_action_states(const std::vector<const req_domain*>& selected, bool rights);

using DomainSequence = OwnedSequence<req_domain>;

class RepOpenDomDlg : public RepOpenListDlg {
 public:
  RepOpenDomDlg(RequestWnd* parent, req_entry* request, DialogMode mode);
  ~RepOpenDomDlg() override;
  void _build() override;
  void update_buttons() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  ActionStates states() override;
  void readList() override;
  void details() override;
  void restart() override;
  void refresh() override;
  void remove() override;
  // Reads the function record for the status and severity; at
  // construction also shows the request id.
  bool readHeader(bool construction);
  std::vector<req_domain*> selected() const;
  void statistics();

  std::unique_ptr<DomainSequence> rows_;
  FixedText domainLabel_, domain_;
  PushButton statistics_;
};
