// The details of one distribution that waits on a transmission queue:
// `ConFViewWnd`, opened from a queue's distributions window (a double
// click, Details... 4460 or View... 4158) through the master control. It
// sends nothing and changes nothing.
//
//   variant                  condition                dialog, title  state  servers
//   local                    local window             903            no     no
//   remote, no server list   remote, SNA/DS queue     905            yes    no
//   remote, with servers     remote, STS queues       904            yes    yes
//
// Rows 2 to 14 of the grid, label in column 2 and value in column 3: the
// command, the object (label "Global File Name" or "Local File Name"), the
// target, the file source (label greyed when empty), the originator, the
// submission date, the request id (with the sub-request id after a blank
// when there is one). The remote variants' state at row 16, the server
// list's title at 18 and the list at 19.
//
// The entry is the caller's and stays valid until the dialog is gone: the
// server list's rows point into it. Of the entry only the `entry_len`
// bytes that were received are read: a server count larger than they hold
// is cut to what they hold, and every text is copied bounded by its field
// and terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mora/rb/rb_queues.h"
#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/moralst.h"
#include "ui/listwindows/morastw.h"

// The string id of the text of distribution state `state` ("Unknown" for a
// value outside 0 to 6).
unsigned distn_state_text_id(unsigned state);

// The details shown modally, as a distributions window opens them.
void distribution_details_dialog(Window* owner, DistributionTexts* texts, distn_entry* entry, size_t entry_len,
                                 unsigned short queue_type, int local);

class ConFViewWnd : public MoraDlg, public TitledContentsList {
 public:
  ConFViewWnd(Window* owner, DistributionTexts* texts, distn_entry* entry, size_t entry_len,
              unsigned short queue_type, int local);
  ~ConFViewWnd() override;

  void _build() override;
  // A server row's cells: its name, and its target count as "%5lu".
  void QueryItemText(TextOut& out, void* item, int column) override;

 private:
  struct Pair {
    Pair(DialogWindow* dialog, unsigned label_id, unsigned field_id);
    FixedText label;
    ModeSingleLineEdit field;
  };
  void fillTexts(DistributionTexts* texts);
  void fillState();
  void fillServers();
  void fillRequestId();

  distn_entry* entry_;
  size_t entryLen_;
  bool local_;
  bool servers_;
  bool noSource_ = false;
  Pair command_, object_, target_, source_, originator_, date_;
  std::unique_ptr<Pair> requestId_;
  std::unique_ptr<ModeSingleLineEdit> state_;
  std::unique_ptr<FixedText> listTitle_;
  std::unique_ptr<MultiColumnListBox> list_;
};
