// The GUI's message boxes and the return-code tables that turn a failed
// call's code into the string id of the message to show.
//
// Every box is modal and shown inside its constructor; while it is up it is
// listed in the process's DialogMonitor. A box whose message is one of the
// two transport errors (3434 lost contact, 3703 server busy) asks Retry or
// Cancel whatever style its caller gave: the request hand-off retries on 5.
//
// Styles: the low three bits the buttons (0 OK, 1 OK Cancel, 2 Abort Retry
// Ignore, 3 Yes No Cancel, 4 Yes No, 5 Retry Cancel), the rest the icon (8
// information, 16 query, 24 warning, 32 error). Replies: 1 Cancel,
// 2 Ignore, 3 No, 4 OK (and Abort), 5 Retry, 6 Yes.
#pragma once
#include <cstdint>

#include "ui/framework/mrxcvwnd.h"

inline constexpr unsigned MB_TITLE_CHARS = 80;
inline constexpr unsigned MB_TEXT_CHARS = 400;
inline constexpr int MB_STYLE_ERROR = 32;     // OK, error icon
inline constexpr int MB_STYLE_INFO = 8;       // OK, information icon
inline constexpr int MB_STYLE_QUESTION = 20;  // Yes and No, query icon
inline constexpr int MB_STYLE_TRANSPORT = 21; // Retry and Cancel, query icon
inline constexpr unsigned IDS_LOST_CONTACT = 3434;
inline constexpr unsigned IDS_SERVER_BUSY = 3703;

class MoraMessBox : public MessBox {
 public:
  MoraMessBox(Window* parent, unsigned title_id, unsigned message_id, int style);
  // The message as a ready text; `id` names the box and does nothing else.
  MoraMessBox(Window* parent, unsigned title_id, const char* text, unsigned id, int style);
  uint8_t Reply() const { return reply_; }
  // The monitor's shut-down leaves a box up: only its user closes it.
  void ShutDown() {}

 private:
  void show();

  uint8_t reply_ = 0;
  uint32_t titleId_;
  Window* parent_;
};

// In namespace mrxcv: the GUI utility library of the secondary programs
// has a class of the same name, and those programs link the framework too.
namespace mrxcv {

class MoraErrorBox : public MoraMessBox {
 public:
  MoraErrorBox(Window* parent, unsigned title_id, unsigned message_id)
      : MoraMessBox(parent, title_id, message_id, MB_STYLE_ERROR) {}
  MoraErrorBox(Window* parent, unsigned title_id, const char* text, unsigned id)
      : MoraMessBox(parent, title_id, text, id, MB_STYLE_ERROR) {}
};

}  // namespace mrxcv

class MoraInfoBox : public MoraMessBox {
 public:
  MoraInfoBox(Window* parent, unsigned title_id, unsigned message_id)
      : MoraMessBox(parent, title_id, message_id, MB_STYLE_INFO) {}
};

class MoraQuestionBox : public MoraMessBox {
 public:
  MoraQuestionBox(Window* parent, unsigned title_id, unsigned message_id)
      : MoraMessBox(parent, title_id, message_id, MB_STYLE_QUESTION) {}
};

// One row of a return-code table.
struct gi_rc_table {
  int16_t rc;
  uint16_t ids;
};

extern const gi_rc_table general_rc_table[29];
extern const gi_rc_table uc_rc_table[23];      // change files and profiles read and written
extern const gi_rc_table target_rc_table[8];   // target and group records

// The string id of the first of `count` rows whose code is `rc`, or 0.
uint16_t bad_rc(const gi_rc_table* table, uint16_t count, int16_t rc);
// The general table's id, else `default_ids`.
uint16_t bad_rc_get_IDS(int16_t rc, uint16_t default_ids);
// The change-file table's id, else the general table's, else 0.
uint16_t bad_rc_uc_readwrite(int16_t rc);
// The message of a change-file or plan library code, `fallback` when
// neither table has one.
unsigned uc_readwrite_message(uint16_t rc, unsigned fallback);

// The answer of a library's "the file is there already" callback over
// `dialog`: 0 after the box `no_right` for a user without the right to
// replace it, else 1 when the user answers Yes to `overwrite`.
int gi_overwrite_answer(Window* dialog, unsigned title, unsigned no_right, unsigned overwrite);
// The target table's id (3402 replaced by `ids_3402`, 3522 by `ids_3522`
// when they are not 0), else the general table's, else `default_ids`.
uint16_t bad_rc_target_db(int16_t rc, uint16_t default_ids, uint16_t ids_3402, uint16_t ids_3522);
