// The target details dialog (mrxgirtd.h).
#include "ui/request_monitor/mrxgirtd.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/reqid.h"
#include "mora/co/task.h"
#include "mora/rq/rq_rhdb.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/request_monitor/mrxgirut.h"

namespace bytes = co::bytes;

namespace {

// Fills a read-only view of one request at one target. The constructor lays out the controls,
// fills the request's own fields and then reads and shows the target's record; each read can end
// the filling early, which leaves the later fields as _build set them. Record fields are
// fixed-width byte arrays, so names pass through bounded, while raw numbers in the report and the
// function record are loaded little-endian. The message line comes from the base library's
// formatter, which is handed its inserts through the task's control block.
constexpr unsigned short kRtdDialog = 1372, kRtdTitle = 7197;
constexpr unsigned kRtdRequestTitle = 7151, kNotAvailable = 3687;
constexpr uint16_t kRtdDbFunct = 18, kRtdFunctLen = 10204;
constexpr size_t kRtdKey = 88, kRtdSubreq = 16;
constexpr size_t kMsgPresent = 0, kMsgNumber = 12, kMsgInserts = 36, kInsertsLen = 1024;
constexpr size_t kFlagChars = 8;
// Counted in bytes, not characters; first_bytes enforces it for the object name of a request that
// is not a plan.
constexpr size_t kObjectBytes = 40;
constexpr unsigned kRtdFuncChars = 13, kRtdStatChars = 30;

HELP_TABLE_ENTRY kRtdHelp[] = {{5448, 5477}, {4222, 5417}, {4125, 5414}, {4062, 5448}, {5411, 5434}, {4005, 5419},
                            {5407, 5420}, {4315, 5498}, {4248, 5496}, {5404, 5497}, {4001, 75},   {4008, 7197}};
static_assert(std::size(kRtdHelp) == 12);

// A name of at most `size` bytes that may lack its terminator.
std::string bounded(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Counts bytes, so it suits the function and state names, which are already cut to these same
// lengths when they are loaded.
std::string cut(const char* text, size_t chars) { return std::string(text).substr(0, chars); }

// At most `size` bytes of `text`, ending on a character boundary.
std::string first_bytes(const std::string& text, size_t size) {
  // The first try takes `size` characters, which is enough when each is one byte. Multibyte text
  // can come out longer, and the loop then drops one character at a time. With size 40 and twenty
  // three-byte characters, the first try gives 60 bytes and the loop ends at 13 characters, 39
  // bytes.
  std::string out = co_first_chars(tws, text, static_cast<unsigned>(size));
  for (unsigned chars = static_cast<unsigned>(size); out.size() > size && chars > 0;)
    out = co_first_chars(tws, text, --chars);
  return out;
}

}  // namespace

std::string target_error_code_text(uint32_t code) {
  // Four digits, a colon, four digits and the terminator fill exactly 10 bytes. The halves are
  // printed in lowercase hex with leading zeros: 0x080A0003 gives "080a:0003".
  char text[10];
  std::snprintf(text, sizeof text, "%4.4hx:%4.4hx", static_cast<unsigned short>(code >> 16),
                static_cast<unsigned short>(code & 0xFFFF));
  return text;
}

std::string target_message_text(const uint8_t* report) {
  // Exactly 1 counts as present. The empty string returned otherwise tells fillTarget to add no
  // line to the list.
  if (bytes::load16le(report + kMsgPresent) != 1) return {};
  const uint16_t number = bytes::load16le(report + kMsgNumber);
  // The inserts may fill all 1024 bytes with no terminator, so the length is bounded by the field:
  // 36 + 1024 is the report's full 1060 bytes.
  const std::string inserts = bounded(reinterpret_cast<const char*>(report + kMsgInserts), kInsertsLen);
  TCB* tcb = co_tcb(tws);
  // The base library formats into the buffer only what it can: the buffer
  // starts empty, so that a message left unformatted shows as it stands.
  char out[CO_LOG_TEXT_MAX] = {};
  // log_parm_str belongs to the task and is in use while a message is being logged. Writing to it
  // then would overwrite the inserts of that message, so the call is skipped and `out` stays
  // empty.
  if (tcb->recursive_logging == 0) {
    std::snprintf(tcb->log_parm_str, sizeof tcb->log_parm_str, "%s", inserts.c_str());
    co_log(tws, number, out, CO_MSG_LOG, nullptr, 0);
  }
  // The text must be longer than the flags, or nothing would be left to show. Otherwise number 123
  // with inserts "A|B" is shown as "123 A|B".
  if (std::strlen(out) > kFlagChars) return out + kFlagChars;
  return std::to_string(number) + " " + inserts;
}

TargetDetailsDlg::TargetDetailsDlg(Window* parent, req_entry* request, target_entry* row)
    : MoraDlg(parent, kRtdDialog, kRtdTitle, 0, static_cast<unsigned short>(std::size(kRtdHelp)), kRtdHelp,
              kButtonOk | kButtonHelp | kNoCancel, 0),
      idLabel_(this, ResID(4022)),
      objectLabel_(this, ResID(4023)),
      domainLabel_(this, ResID(4024)),
      targetLabel_(this, ResID(4025)),
      typeLabel_(this, ResID(4026)),
      dateLabel_(this, ResID(4027)),
      statusLabel_(this, ResID(4028)),
      severityLabel_(this, ResID(4029)),
      errorLabel_(this, ResID(4030)),
      messagesLabel_(this, ResID(4031)),
      id_(this, ResID(5448)),
      object_(this, ResID(4222)),
      domain_(this, ResID(4125)),
      target_(this, ResID(4062)),
      type_(this, ResID(5411)),
      status_(this, ResID(4005)),
      severity_(this, ResID(5407)),
      error_(this, ResID(4315)),
      completed_(this, ResID(4248), kNotAvailable),
      messages_(this, ResID(5404)) {
  UI_TRACE("TargetDetailsDlg constructor");
  // Must come before the fills: _build writes placeholder texts into the same controls and would
  // overwrite real values if it ran later.
  _build();
  if (!fillRequest(*request)) return;
  // Zeroed, so that a field the call does not fill reads as zero or as an empty name.
  _target_info info{};
  if (rbapi_get_target_request(request, row, &info, this, kRtdRequestTitle) != 0) return;
  fillTarget(info, *request, *row);
}

TargetDetailsDlg::~TargetDetailsDlg() { UI_TRACE("TargetDetailsDlg destructor"); }

// Shows the request id and the object. For a plain request both come from the entry the caller
// holds; for a plan the entry's function record has to be read first, and on failure neither field
// is set.
bool TargetDetailsDlg::fillRequest(const req_entry& request) {
  req_id id{};
  std::memcpy(&id, request.key, sizeof id);
  // Room for the id, a blank, a 16-byte entry name and the terminator. The zero fill gives strlen
  // a defined end when the entry name is appended.
  char text[CO_REQID_TEXT_LEN + 1 + kRtdSubreq + 1] = {};
  co_bld_reqid(tws, &id, text);
  const bool plan = request.type == GI_TYPE_PLAN;
  if (!plan) {
    id_.SetText(text);
    object_.SetText(first_bytes(bounded(request.text, sizeof request.text), kObjectBytes).c_str());
    return true;
  }
  const std::string entry = bounded(request.subreq, sizeof request.subreq);
  std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " %s", entry.c_str());
  // One buffer serves as key on the way in and as record on the way out, so it has the full record
  // length. The key is the 88-byte request key followed by the entry name; the zero fill pads a
  // shorter name.
  std::vector<uint8_t> funct(kRtdFunctLen, 0);
  std::memcpy(funct.data(), request.key, kRtdKey);
  std::memcpy(funct.data() + kRtdKey, entry.data(), entry.size());
  if (rbapi_get_entry(kRtdDbFunct, kRtdFunctLen, 1, 0, 0, funct.data(), this, kRtdRequestTitle) != 0) return false;
  id_.SetText(text);
  char object[256] = {};
  // The type and flags decide which of the record's name fields is the object; get_obj writes up
  // to 256 bytes, the size of `object`.
  get_obj(tws, object, bytes::load16le(funct.data() + rhdb_funct::type),
          bytes::load32le(funct.data() + rhdb_funct::request_flags), funct.data());
  object_.SetText(object);
  return true;
}

void TargetDetailsDlg::fillTarget(const _target_info& info, const req_entry& request, const target_entry& row) {
  domain_.SetText(bounded(info.server, sizeof info.server).c_str());
  target_.SetText(bounded(info.target, sizeof info.target).c_str());
  // A plan's own type only says that it is a plan; the function that ran at the target is in its
  // row.
  const uint16_t function = request.type == GI_TYPE_PLAN ? row.type : request.type;
  type_.SetText(cut(get_request_func(function), kRtdFuncChars).c_str());
  status_.SetText(cut(get_request_stat(info.status), kRtdStatChars).c_str());
  severity_.SetText(std::to_string(info.severity).c_str());
  error_.SetText(target_error_code_text(bytes::load32le(info.error_code)).c_str());
  // Copied out of the record's bytes instead of cast in place, so the alignment of the field does
  // not matter.
  sched_time completed{};
  std::memcpy(&completed, info.completed, sizeof completed);
  completed_.SetSchedule(&completed, 0, 0);
  const std::string line = target_message_text(info.report);
  if (!line.empty()) messages_.AddString(line.c_str(), -1);
}

// Lays out the cells first and creates the controls afterwards: texts and positions are set before
// _sizeClient, and the controls then migrate to the canvas it returns, at the dialog's offset.
void TargetDetailsDlg::_build() {
  UI_TRACE("TargetDetailsDlg::_build");
  for (FixedText* value : {&id_, &domain_, &target_, &type_, &status_}) value->SetText("");
  // Texts whose widths size their cells until the values replace them.
  completed_.SetText("This-is-a-nice-long-placeholder-string");
  severity_.SetText("ABCDEFGH");
  error_.SetText("Error code here....");
  object_.SetText("1234567890123456.1234567890123456.REF.1");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // One control's cell, the number of columns it spans and its string id. Value controls carry 0,
  // since their text is set elsewhere.
  struct Place {
    FixedText* control;
    unsigned column, row, columns, text;
  };
  const Place places[] = {
      {&idLabel_, 2, 2, 1, 6229},     {&id_, 4, 2, 1, 0},         {&objectLabel_, 2, 3, 1, 6230},
      {&object_, 4, 3, 1, 0},         {&domainLabel_, 2, 4, 1, 6231}, {&domain_, 4, 4, 1, 0},
      {&targetLabel_, 2, 5, 1, 6174}, {&target_, 4, 5, 1, 0},     {&typeLabel_, 2, 6, 1, 6233},
      {&type_, 4, 6, 1, 0},           {&dateLabel_, 2, 7, 1, 6234}, {&completed_, 4, 7, 9, 0},
      {&statusLabel_, 2, 8, 1, 6235}, {&status_, 4, 8, 1, 0},     {&severityLabel_, 5, 8, 1, 6236},
      {&severity_, 7, 8, 1, 0},       {&errorLabel_, 5, 9, 1, 6237}, {&error_, 7, 9, 1, 0},
      {&messagesLabel_, 2, 10, 1, 6238}};
  for (const Place& p : places) p.control->_setPositionAndStyle(g, p.column, p.row, p.columns, 1, ResID(p.text), none);
  // Placed apart from the table, which holds FixedText pointers: this is a ListBox. It starts at
  // column 2 and spans 10 columns, so it ends at column 11.
  messages_._setPositionAndStyle(g, 2, 11, 10, 1, ResID(0), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(12, cell.width);
  g->setRowHeight(12, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const Place& p : places) p.control->_migrate(canvas, at);
  messages_._migrate(canvas, at);
  _tidyUp();
}
