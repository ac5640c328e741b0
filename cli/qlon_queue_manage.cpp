// The commands that change transmission queues, all through one 'MQ'
// block with their action:
//
//   PRGQ  [target] [-C connection] [-T type] [-D number] [-F]  purge (2 all, 3 one)
//   HLDQ  [target] [-C connection] [-T type]                   hold (0)
//   RELQ  [target] [-C connection] [-T type]                   release (1)
//   PRTYQ [target] [-C connection] [-T type] -D number         prioritise (4)
//
// 'MQ' (132 bytes): 20 1   28 connection[16]   44 action   48 distribution
//   number u32   52 queues that match (server)   54 queues acted on
//   64 target[64] as typed ("*" for every target)   128 queue type.
//
// The queues are chosen by the selection of qlon_queue.h. A purge asks
// first (-F answers it); a purge of one distribution of a local queue asks
// again, unforced, when that distribution is in progress. After the whole
// queue of a mobile client is purged its connection window is closed.
#include <cstring>
#include <string>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_queue.h"
#include "mora/co/bytes.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_queues.h"

namespace {

namespace bytes = co::bytes;

// Given on the local server of a disconnected mobile client: refused (558).
constexpr auto kQueueManageBarred = static_cast<int16_t>(UC_ARG_BARRED);

constexpr uint16_t kMqLen = 132, kNotDeleted = 0x1007;
constexpr uint16_t kRcNothingActed = 442, kRcNoNumber = 446, kRcBadNumber = 69, kRcDistGone = 124;
constexpr uint16_t kRcQueueGone = 184;
constexpr size_t kQueueManageNumber = 0, kQueueManageStatus = 116;
constexpr uint16_t kInProgress = 1;

const parm_table kQueueManageParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const parm_table kPrgqParms[] = {{UC_PARM_OPTIONAL, 63, 54, kQueueManageBarred}, {UC_PARM_END, 0, 0, 0}};
const option_table kPrgqOptions[] = {{"C", 15, 94, 0, kQueueManageBarred},
                                     {"T", UC_ANY_LENGTH, 0, 0, kQueueManageBarred},
                                     {"D", UC_ANY_LENGTH, 0, 0, 0},
                                     {"F", 0, 0, 0, 0},
                                     {"U", 8, 53, 0, 0},
                                     {"P", 8, 378, 0, 0},
                                     {"", 0, 0, 0, 0}};
const option_table kHoldOptions[] = {{"C", 15, 94, 0, 0}, {"T", UC_ANY_LENGTH, 0, 0, 0}, {"U", 8, 53, 0, 0},
                                     {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kPrtyqOptions[] = {{"C", 15, 94, 0, 0}, {"T", UC_ANY_LENGTH, 0, 0, 0},
                                      {"D", UC_ANY_LENGTH, 0, 0, 0}, {"U", 8, 53, 0, 0},
                                      {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

constexpr QueueRules kPrgqRules{NeitherName::refused, false, true, false, 473, false};
constexpr QueueRules kHoldRules{NeitherName::all_queues, false, false, false, 0, false};
constexpr QueueRules kPrtyqRules{NeitherName::refused, false, false, false, 473, true};

// The 'MQ' block of an action, its selection put in.
uint8_t* mq_block(CO_CTX ctx, uint16_t action) {
  uint8_t* mq = clim_block(ctx, Rblk::mq);
  if (mq == nullptr) return nullptr;
  clim_fill_header(ctx, mq, RB_MANAGE_TCQ, kMqLen);
  bytes::store16le(mq + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(mq + RB_MQ_ACTION, action);
  return mq;
}

uint16_t send_mq(CO_CTX ctx, uint8_t* mq, const QueueSelection& sel) {
  bytes::store16le(mq + RB_MQ_TYPE, sel.type);
  clim_put_selection(ctx, sel, mq, RB_MQ_ALIAS, RB_MQ_CONN, true);
  issue_rbapi(ctx, mq);
  return static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
}

// The selection and the block, in the order every one of them checks.
uint16_t prepare(CO_CTX ctx, CommandFrame& cmd, const QueueRules& rules, uint16_t action, QueueSelection* sel,
                 uint8_t** mq) {
  if (uint16_t rc = clim_check_comms(ctx); rc != 0) return rc;
  if ((*mq = mq_block(ctx, action)) == nullptr) return kRcNoMemory;
  return clim_select_queues(ctx, rules, cmd.parm(0), cmd.option("C"), cmd.option("T"), sel);
}

uint16_t read_number(CO_CTX ctx, const char* text, uint32_t* number) {
  if (conv2int_ulong(ctx, text, number) != 0) return CLIM_ERROR(ctx, kRcBadNumber, "%s", text);
  return 0;
}

// ---- HLDQ and RELQ ---------------------------------------------------------------------

uint16_t hld_or_rel_q(CO_CTX ctx, CommandFrame& cmd, uint16_t action) {
  QueueSelection sel;
  uint8_t* mq = nullptr;
  if (uint16_t rc = prepare(ctx, cmd, kHoldRules, action, &sel, &mq); rc != 0) return rc;
  if (uint16_t rc = send_mq(ctx, mq, sel); rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (bytes::load16le(mq + RB_MQ_NUM) == 0)
    return CLIM_ERROR(ctx, kRcNothingActed, "%s", sel.connection != nullptr ? "" : sel.target);
  return 0;
}

// ---- PRTYQ -------------------------------------------------------------------------------

uint16_t prioritise(CO_CTX ctx, CommandFrame& cmd) {
  QueueSelection sel;
  uint8_t* mq = nullptr;
  if (uint16_t rc = prepare(ctx, cmd, kPrtyqRules, MQ_PRIORITY, &sel, &mq); rc != 0) return rc;
  const char* number_text = cmd.option("D");
  if (number_text == nullptr) {
    CLIM_ERROR(ctx, kRcNoNumber);
    tws_of(ctx)->show_help = 1;
    return kRcNoNumber;
  }
  uint32_t number = 0;
  if (uint16_t rc = read_number(ctx, number_text, &number); rc != 0) return rc;
  bytes::store32le(mq + RB_MQ_DIST, number);
  const uint16_t rc = send_mq(ctx, mq, sel);
  // A connection or target whose queue is an SNA/DS queue: the server
  // refuses the action, and the user hears why, as with -T SNADS.
  if (rc == RB_RC_BAD_ACTION) return CLIM_ERROR(ctx, kRcSnads);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  return 0;
}

// ---- PRGQ ----------------------------------------------------------------------------------

// Whether the distribution `number` of the selected local queue is in
// progress and the user, asked again, declines its purge.
uint16_t declined_in_progress(CO_CTX ctx, const QueueSelection& sel, uint32_t number, bool* declined) {
  *declined = false;
  uint32_t total = 0;
  const std::string shown = std::to_string(number);
  return clim_walk_distributions(ctx, sel, true, &total, [&](const uint8_t* e, size_t) -> uint16_t {
    if (*declined || bytes::load32le(e + kQueueManageNumber) != number ||
        bytes::load16le(e + kQueueManageStatus) != kInProgress)
      return 0;
    uint16_t answer = 0;
    get_del_confirm(ctx, KVXCLD91I, shown.c_str(), nullptr, &answer);
    *declined = answer != 1;
    return 0;
  });
}

uint16_t queue_manage_purge_one(CO_CTX ctx, CommandFrame& cmd, uint8_t* mq, const QueueSelection& sel,
                                const char* number_text) {
  uint32_t number = 0;
  if (uint16_t rc = read_number(ctx, number_text, &number); rc != 0) return rc;
  const std::string shown = std::to_string(number);
  uint16_t answer = 0;
  get_del_confirm(ctx, KVXCL764I, shown.c_str(), cmd.option("F"), &answer);
  if (answer != 1) return 0;
  if (sel.type == kQtypeLocal) {
    bool declined = false;
    if (uint16_t rc = declined_in_progress(ctx, sel, number, &declined); rc != 0) return rc;
    if (declined) return 0;
  }
  bytes::store16le(mq + RB_MQ_ACTION, MQ_DELETE);
  bytes::store32le(mq + RB_MQ_DIST, number);
  const uint16_t rc = send_mq(ctx, mq, sel);
  if (rc == kNotDeleted) return CLIM_ERROR(ctx, kRcDistGone, "%s", shown.c_str());
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t purge_all(CO_CTX ctx, CommandFrame& cmd, uint8_t* mq, const QueueSelection& sel) {
  uint16_t answer = 0;
  get_del_confirm(ctx, KVXCL762I, sel.connection != nullptr ? "" : sel.shown, cmd.option("F"), &answer);
  if (answer != 1) return 0;
  const uint16_t rc = send_mq(ctx, mq, sel);
  if (rc == kNotDeleted) return CLIM_ERROR(ctx, kRcQueueGone);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (!sel.mobile) return 0;
  return clim_disconnect_client(ctx, &cmd.args(), sel.resolved);
}

uint16_t purge(CO_CTX ctx, CommandFrame& cmd) {
  QueueSelection sel;
  uint8_t* mq = nullptr;
  if (uint16_t rc = prepare(ctx, cmd, kPrgqRules, MQ_PURGE, &sel, &mq); rc != 0) return rc;
  // The local server of a disconnected mobile client has its local queue only.
  if (sel.local_server) sel.type = kQtypeLocal;
  const char* number_text = cmd.option("D");
  if (number_text != nullptr) return queue_manage_purge_one(ctx, cmd, mq, sel, number_text);
  return purge_all(ctx, cmd, mq, sel);
}

uint16_t queue_manage_run(CO_CTX ctx, int argc, char** argv, const char* name, const parm_table* parms,
                          const option_table* options, uint16_t (*body)(CO_CTX, CommandFrame&)) {
  CommandFrame cmd(ctx, name);
  if (uint16_t rc = cmd.start(argc, argv, parms, options); rc != 0) return cmd.finish(rc);
  return cmd.finish(body(ctx, cmd));
}

}  // namespace

uint16_t cfp_prgq(CO_CTX ctx, int argc, char** argv) {
  return queue_manage_run(ctx, argc, argv, "cfp_prgq", kPrgqParms, kPrgqOptions, purge);
}
uint16_t cfp_hldq(CO_CTX ctx, int argc, char** argv) {
  return queue_manage_run(ctx, argc, argv, "cfp_hldq", kQueueManageParms, kHoldOptions,
                          [](CO_CTX c, CommandFrame& cmd) { return hld_or_rel_q(c, cmd, MQ_HOLD); });
}
uint16_t cfp_relq(CO_CTX ctx, int argc, char** argv) {
  return queue_manage_run(ctx, argc, argv, "cfp_relq", kQueueManageParms, kHoldOptions,
                          [](CO_CTX c, CommandFrame& cmd) { return hld_or_rel_q(c, cmd, MQ_RELEASE); });
}
uint16_t cfp_prtyq(CO_CTX ctx, int argc, char** argv) {
  return queue_manage_run(ctx, argc, argv, "cfp_prtyq", kQueueManageParms, kPrtyqOptions, prioritise);
}
