// The compression dialog (1012, "Compression Algorithm"): how the objects of
// a change file, a catalogued data file or a file transfer are compressed,
// chosen over a compression description (dc_compress, mora/co/compress.h)
// and an already-compressed flag byte that belong to the caller. It sits
// below the window folders because the catalog's plan generation, the send
// and retrieve options and the change-file dialogs all open it.
//
// What OK stores (outside display mode 3; nothing else ever writes):
//   LZW           kind 2, name "QLONLZW", no parameters, CCSID X'FFFF'
//   SNA           kind 1, every other byte 0 (the prime character too)
//   User defined  kind 2, the typed name (at most 12) and parameters (at
//                 most 27), this workstation's CCSID; an empty name is
//                 refused with the focus back in the box
// and the flag 1 when "&Already compressed" is checked, else 0. A record
// opens as User defined only when it is kind 2 under a name other than
// "QLONLZW", as SNA when it is kind 1, and as LZW otherwise (kind 0
// included), so the dialog never stores kind 0.
//
// Invariant: the name box, the parameters field and their label are
// enabled exactly while User defined is selected.
#pragma once
#include <cstdint>

#include "mora/co/compress.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/listwindows/morastw.h"

class CompressionWnd : public MoraDlg {
 public:
  static constexpr unsigned kDialogId = 1012;
  static constexpr unsigned kLzw = 4255, kSna = 4254, kUser = 4256, kName = 4287, kParmsLabel = 4298, kParms = 4065,
                            kCompressed = 4257;

  CompressionWnd(Window* parent, uint8_t* compressed, dc_compress* compression, DialogMode mode);
  ~CompressionWnd() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
  // `id` selected, the other two cleared, the user's fields with it.
  void select(unsigned id);
  // False after the missing name's box.
  bool write();

  RadioButton lzw_, sna_, user_;
  SuggestCombo name_;
  FixedText parmsLabel_;
  ModeSingleLineEdit parms_;
  CheckBox compressed_;
  uint8_t* flag_;
  dc_compress* record_;
  DialogMode mode_;
};
