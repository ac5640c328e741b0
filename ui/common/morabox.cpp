// The GUI's message boxes and return-code tables (morabox.h).
#include "ui/common/morabox.h"

#include "mora/rb/rb_rights.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/moradlg.h"

using mrxcv::ResString;

// bad_rc scans a table from the top and returns at the first row that matches, so a code listed
// twice would answer with its upper row. Several codes may share one string: 0x0137, 0x5013 and
// 0x7018 all give 3415. The row count stands in the header's declaration too and has to change
// with it.
const gi_rc_table general_rc_table[29] = {
    {0x7001, 3168}, {0x0137, 3415}, {0x0138, 3416}, {0x5012, 3417}, {0x5013, 3415}, {0x7018, 3415},
    {0x5014, 3418}, {0x6110, 3396}, {0x0149, 3364}, {0x5015, 3437}, {0x0147, 3396}, {0x5016, 3507},
    {0x5017, 3508}, {0x5018, 3524}, {0x5023, 3567}, {0x2103, 3525}, {0x2104, 3526}, {0x2110, 3527},
    {0x2111, 3528}, {0x2112, 3566}, {0x0151, 3538}, {0x0152, 3538}, {0x3161, 7531}, {0x1008, 7524},
    {0x4011, 7525}, {0x3144, 7526}, {0x1004, 3540}, {0x3024, 7632}, {0x4005, 3539},
};
// Searched before the general table, so a row here overrides one there. 0x2103 stands in both,
// with the same string 3525.
const gi_rc_table uc_rc_table[23] = {
    {0x3017, 3474}, {0x5050, 3412}, {0x5005, 3499}, {0x5052, 3574}, {0x6114, 3529}, {0x6115, 3530},
    {0x6116, 3531}, {0x6141, 7048}, {0x6142, 7049}, {0x6143, 7049}, {0x6117, 3532}, {0x6118, 3533},
    {0x6121, 3534}, {0x6122, 3535}, {0x6003, 3536}, {0x6004, 3537}, {0x6123, 3541}, {0x6126, 3572},
    {0x5026, 3582}, {0x3034, 3585}, {0x2107, 3586}, {0x2103, 3525}, {0x6125, 3584},
};
// The ids 3402 and 3522 double as markers: bad_rc_target_db compares against them to put in its
// caller's own texts, so changing them here means changing them there.
const gi_rc_table target_rc_table[8] = {
    {0x3020, 3402}, {0x2002, 3522}, {0x3025, 3485}, {0x3027, 3506}, {0x2015, 3483}, {0x3023, 3573},
    {0x3035, 3587}, {0x3036, 3588},
};

MoraMessBox::MoraMessBox(Window* parent, unsigned title_id, unsigned message_id, int style)
    : MessBox(ResString(title_id, MB_TITLE_CHARS), ResString(message_id, MB_TEXT_CHARS), parent, message_id),
      titleId_(title_id),
      parent_(parent) {
  UI_TRACE("MoraMessBox");
  // The base is already built with its texts at this point, but the style is not set until
  // SetType, so it can still be swapped. An error box (32) with message 3434 becomes 21, that is
  // 16 + 5, and its reply is then Retry or Cancel instead of OK.
  if (message_id == IDS_LOST_CONTACT || message_id == IDS_SERVER_BUSY) {
    co_trc2(tws, 3, 0, "MoraMessBox", "subststute new texts for buttons - transport error");
    style = MB_STYLE_TRANSPORT;
  }
  SetType(style);
  show();
}

// The transport check is not made here: a ready text keeps its caller's style even when `id` is
// 3434 or 3703.
MoraMessBox::MoraMessBox(Window* parent, unsigned title_id, const char* text, unsigned id, int style)
    : MessBox(ResString(title_id, MB_TITLE_CHARS), text, parent, id), titleId_(title_id), parent_(parent) {
  UI_TRACE("MoraMessBox");
  SetType(style);
  show();
}

void MoraMessBox::show() {
  // The monitor is fetched once, so the box is taken off the same monitor it was put on. Without a
  // tws or a monitor the box is still shown, just not listed.
  DialogMonitor* monitor = tws != nullptr ? tws->dialog_monitor : nullptr;
  if (monitor != nullptr) monitor->AddMessage(this);
  reply_ = Show();
  co_trc2(tws, 3, 0, "MoraMessBox", "message box reply = %d", reply_);
  // The monitor was handed a pointer to this object, which is often a temporary, so the entry has
  // to go before the constructor returns.
  if (monitor != nullptr) monitor->RemoveMessage(this);
}

uint16_t bad_rc(const gi_rc_table* table, uint16_t count, int16_t rc) {
  UI_TRACE("bad_rc");
  // The step through uint16_t keeps a code with its top bit set from being sign-extended: 0x8001
  // would otherwise print as ffff8001.
  co_trc2(tws, 2, 0, "bad_rc", "rbapi return code = %x", static_cast<unsigned>(static_cast<uint16_t>(rc)));
  for (uint16_t i = 0; i < count; ++i) {
    co_trc2(tws, 1, 0, "bad_rc", "rbapi code match check %x", static_cast<unsigned>(static_cast<uint16_t>(table[i].rc)));
    if (table[i].rc == rc) {
      co_trc2(tws, 1, 0, "bad_rc", "Returning ids = %d", table[i].ids);
      return ui_trc_.ret(table[i].ids);
    }
  }
  // 0 stands for "no row", which the callers below rely on to try another table or a default; no
  // row may therefore carry the id 0.
  return ui_trc_.ret(0);
}

namespace {

// N is taken from the array itself, so the count cannot drift from the table.
template <size_t N>
uint16_t lookup(const gi_rc_table (&table)[N], int16_t rc) {
  return bad_rc(table, static_cast<uint16_t>(N), rc);
}

uint16_t or_else(uint16_t ids, uint16_t fallback) { return ids != 0 ? ids : fallback; }

}  // namespace

uint16_t bad_rc_get_IDS(int16_t rc, uint16_t default_ids) {
  UI_TRACE("bad_rc_get_IDS");
  return ui_trc_.ret(or_else(lookup(general_rc_table, rc), default_ids));
}

// The general table is searched only after a miss: 0x3017 gives 3474 at once, while 0x7001 misses
// here and gives the general 3168.
uint16_t bad_rc_uc_readwrite(int16_t rc) {
  UI_TRACE("bad_rc_uc_readwrite");
  const uint16_t own = lookup(uc_rc_table, rc);
  return ui_trc_.ret(own != 0 ? own : lookup(general_rc_table, rc));
}

unsigned uc_readwrite_message(uint16_t rc, unsigned fallback) {
  const unsigned id = bad_rc_uc_readwrite(static_cast<int16_t>(rc));
  return id != 0 ? id : fallback;
}

int gi_overwrite_answer(Window* dialog, unsigned title, unsigned no_right, unsigned overwrite) {
  constexpr uint8_t kYes = 6;
  // The right is checked before anything is asked, so a user without it sees the refusal and not
  // the question.
  if ((gi_rights() & RB_AUTH_AUTHORIZE) == 0) {
    mrxcv::MoraErrorBox(dialog, title, no_right);
    return 0;
  }
  return MoraQuestionBox(dialog, title, overwrite).Reply() == kYes ? 1 : 0;
}

uint16_t bad_rc_target_db(int16_t rc, uint16_t default_ids, uint16_t ids_3402, uint16_t ids_3522) {
  UI_TRACE("bad_rc_target_db");
  uint16_t ids = lookup(target_rc_table, rc);
  // The replacements work on the id found, before the general table is tried, so they touch only
  // rows of the target table. 0x3020 gives `ids_3402`, or 3402 itself when that is 0.
  if (ids == 3402 && ids_3402 != 0) ids = ids_3402;
  if (ids == 3522 && ids_3522 != 0) ids = ids_3522;
  if (ids == 0) ids = lookup(general_rc_table, rc);
  return ui_trc_.ret(or_else(ids, default_ids));
}
