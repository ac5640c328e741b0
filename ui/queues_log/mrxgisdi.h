// The distributions of one transmission queue: the 'DQ' requests that list
// them and read one again with its server list, the connection
// distributions window ConDisplayWnd (Details, Priority, Delete) and the
// confirmation of a deletion, ConReqConfirmDel.
//
// 'DQ' block (RB_DQ_* of mora/rb/rb_queues.h): 748 bytes for a list
// request (one entry of 620 bytes per block, first then next), 748 + L for
// a detail request (the entry and its server list of L bytes, by the
// entry's 1-based position in the queue).
//
// Ownership: list_distributions hands back one buffer of entries (task
// memory "distn_info") that the caller frees with co_free_int before its
// next read and when it closes; the rows of its list point into it.
// get_server_list's entry is a buffer of its own, freed by the caller.
//
// Invariants:
//   1. A listing starts one new pass after a lost session (0x3005) and no
//      more: a second loss ends it with its message and what was read.
//   2. At most 200 entries are read; the count says the server's number
//      (capped at 200), the requests the entries read that are requests.
//   3. After every read of ConDisplayWnd no row is selected and Details,
//      Delete and Priority are disabled.
//
// Everything runs on the GUI process's one thread; each request waits for
// its answer.
#pragma once
#include <cstdint>
#include <memory>

#include "mora/rb/rb_queues.h"
#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/listwindows/moralst.h"
#include "ui/listwindows/morastw.h"

class QueuesWnd;

inline constexpr uint16_t DQ_BLOCK_LEN = RB_DQ_ENTRIES + 620;  // 748
inline constexpr unsigned long DQ_MAX_ENTRIES = 200;

// Every distribution of the queue (at most 200) into a new buffer, one row
// of `list` per entry; null for an empty queue or a failure (its message
// shown over `owner`, or reported to `dialog` when `owner` is null).
distn_entry* list_distributions(Window* window, MoraDlg* dialog, ContentsList* list, tc_queue_id queue,
                                const char* target, unsigned short queue_type, unsigned int title_id,
                                unsigned long* num_entries, unsigned long* num_requests, Window* owner);
// The entry at row `index` read again with its server list, of which
// `received` bytes came (the rest zero); null after message 7528 (among
// others when that distribution is gone) or 3168.
distn_entry* get_server_list(Window* window, unsigned int title_id, tc_queue_id queue, unsigned short queue_type,
                             short index, distn_entry* entry, size_t* received);
// A request type rather than a report type.
bool is_request(unsigned short type);

class ConDisplayWnd : public MoraDlg, public TitledContentsList, public DistributionTexts {
 public:
  static constexpr unsigned kLocalTitle = 7508, kRemoteTitle = 7509;
  static constexpr int kNames = 60;

  ConDisplayWnd(QueuesWnd* queues, tcq_entry* queue);
  ~ConDisplayWnd() override;

  void _build() override;
  void Fill_List(Window* owner, Window* parent);
  static unsigned short get_array_posn(unsigned short type, int gfn_used);

  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;
  void ColListBoxClk2(void* item, int index) override;

  // The cells' texts, which the distribution view window asks for too:
  // the command, the global name or the whole file name, the queue's
  // target, the source.
  void GetCommand(TextOut& out, void* entry) override;
  void GetGFN(TextOut& out, void* entry) override;
  void GetTarget(TextOut& out) override;
  void GetFileSource(TextOut& out, void* entry) override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void fillNames();
  void place_buttons();
  void setRowButtons(int selected);
  void viewEntry(distn_entry* entry, int index);
  void deleteSelected();
  void prioritise();
  void setNumber(ModeSingleLineEdit& field, unsigned long value);

  bool local_;
  unsigned titleId_;
  tc_queue_id queueId_{};
  char target_[TCQ_ALIAS_LEN + 1] = {};
  uint16_t queueType_;
  char names_[kNames][14] = {};
  unsigned long entries_ = 0;
  unsigned long requests_ = 0;
  distn_entry* buffer_ = nullptr;
  FixedText targetLabel_, requestsLabel_, queueStatusLabel_, targetStatusLabel_;
  FixedText titleText_;
  std::unique_ptr<FixedText> connectionLabel_, reportsLabel_;
  std::unique_ptr<MultiColumnListBox> list_;
  ModeSingleLineEdit requestsField_, targetField_, queueStatusField_;
  std::unique_ptr<ModeSingleLineEdit> connectionField_, queueTypeField_, reportsField_, targetStatusField_;
  PushButton* details_ = nullptr;
  PushButton* priority_ = nullptr;
  PushButton* delete_ = nullptr;
};

class ConReqConfirmDel : public MoraDlg, public TitledContentsList {
 public:
  ConReqConfirmDel(Window* owner, ContentsList* rows, tc_queue_id queue, char* target, unsigned short queue_type,
                   int in_progress, unsigned int title_id);
  ~ConReqConfirmDel() override;

  void _build() override;
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void deleteRows();

  MultiColumnListBox list_;
  FixedText titleText_;
  unsigned titleId_;
  ContentsList* rows_;
  tc_queue_id queue_;
  char target_[TCQ_ALIAS_LEN + 1] = {};
  uint16_t queueType_;
  int inProgress_;
};
