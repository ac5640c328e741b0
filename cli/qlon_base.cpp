// UPDBS and LSBS: the server's base configuration record (record type 0,
// which has no key). UPDBS switches the verification of LAN addresses: it
// reads the record, changes that one field and writes the whole record
// back ('QE', then 'AE'). LSBS reads the record and shows six lines about
// the server.
//
//   UPDBS -A V|N          LSBS
//
// Base configuration record fields used (4988 bytes):
//     0 workstation name[64]   66 LAN authorization u16 (1 verify)
//    85 configuration code u8 (1 base, 2 no communications, 4 and 5 the
//       remote administration codes)   4624 alert flag u8
#include <cstring>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_int.h"
#include "cli/qlon_list.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRecConfig = 0, kConfigLen = 4988;
constexpr size_t kBaseAeAction = 28, kBaseAeTotal = 30, kBaseAeType = 32, kBaseAePiece = 34, kBaseAeRecord = 42;
constexpr uint16_t kActionReplace = 2;
constexpr size_t kWsName = 0, kLanAuth = 66, kConfigCode = 85, kAlert = 4624;
constexpr uint32_t kListRights = RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY | RB_AUTH_SYS_VIEW | RB_AUTH_SYS_MODIFY |
                                 RB_AUTH_QUEUE_VIEW | RB_AUTH_QUEUE_MANAGE;
static_assert(kListRights == 0xF003);
constexpr uint16_t kRcStandalone = 174, kRcNoVerify = 11;

const parm_table kBaseNoParms[] = {{UC_PARM_END, 0, 0, 0}};
const option_table kUpdbsOptions[] = {
    {"A", 1, 10, 0, 0},
    {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},
    {"", 0, 0, 0, 0},
};
// LSBS takes no option: the logon comes from the environment or the prompt.
const option_table kLsbsOptions[] = {{"", 0, 0, 0, 0}};

// Reads the record into the cached 'QE' block: 0 or the reported rc.
uint16_t read_config(CO_CTX ctx, uint8_t** record) {
  uint8_t* qe = clim_block(ctx, Rblk::qe_cfg);
  if (qe == nullptr) return 87;
  clim_fill_header(ctx, qe, RB_QUERY_ENTRY, clim_block_len(Rblk::qe_cfg));
  bytes::store16le(qe + RB_QE_REC_TYPE, kRecConfig);
  bytes::store16le(qe + RB_QE_REC_SIZE, kConfigLen);
  bytes::store16le(qe + RB_QE_WANTED, kConfigLen);
  bytes::store16le(qe + RB_QE_KEY_KIND, 0);
  if (uint16_t rc = clim_send(ctx, qe); rc != 0) return rc;
  *record = qe + RB_QE_DATA;
  return 0;
}

uint16_t update_config(CO_CTX ctx, CommandFrame& cmd) {
  if (tws_of(ctx)->server_flags & RB_AUTH_BASE_SYSTEM) return CLIM_ERROR(ctx, kRcStandalone);
  char* verify_word = cmd.option("A");
  if (verify_word == nullptr) return CLIM_ERROR(ctx, kRcNoVerify);
  uint8_t* record = nullptr;
  if (uint16_t rc = read_config(ctx, &record); rc != 0) return rc;
  uint16_t verify = 0;
  if (uint16_t rc = conv2int_verify(ctx, verify_word, &verify); rc != 0) return rc;
  uint8_t* ae = clim_block(ctx, Rblk::ae_cfg);
  if (ae == nullptr) return 87;
  clim_fill_header(ctx, ae, RB_ADD_ENTRY, clim_block_len(Rblk::ae_cfg));
  bytes::store16le(ae + kBaseAeAction, kActionReplace);
  bytes::store16le(ae + kBaseAeTotal, kConfigLen);
  bytes::store16le(ae + kBaseAeType, kRecConfig);
  bytes::store16le(ae + kBaseAePiece, kConfigLen);
  std::memcpy(ae + kBaseAeRecord, record, kConfigLen);
  bytes::store16le(ae + kBaseAeRecord + kLanAuth, verify);
  return clim_send(ctx, ae);
}

// Shows a line whose insert is the yes/no word of `value` (0 is yes, as
// the input converter gives it; the lines' texts are worded for that).
void show_yes_no(CO_CTX ctx, uint16_t msg, uint16_t value) {
  char* word = nullptr;
  conv2ext_yesno(ctx, value, &word, 0);
  clim_show(ctx, msg, {word});
}

uint16_t list_config(CO_CTX ctx, const char* command_word) {
  if (uint16_t rc = clim_check_rights(ctx, kListRights, command_word); rc != 0) return rc;
  uint8_t* record = nullptr;
  if (uint16_t rc = read_config(ctx, &record); rc != 0) return rc;
  const uint8_t code = record[kConfigCode];
  const std::string name(bytes::field_get(reinterpret_cast<const char*>(record) + kWsName, 64));
  uint16_t no_comms = 0;
  if (code == 1 || code == 5) {
    clim_show(ctx, KVXCL757I, {});
    clim_show(ctx, KVXCL559I, {name});
  } else {
    clim_show(ctx, KVXCL758I, {});
    clim_show(ctx, KVXCL759I, {name});
    no_comms = code == 2 ? 1 : 0;
  }
  show_yes_no(ctx, KVXCL864I, code != 4 && code != 5 ? 1 : 0);
  show_yes_no(ctx, KVXCL748I, no_comms);
  show_yes_no(ctx, KVXCL560I, bytes::load16le(record + kLanAuth) == 0 ? 1 : 0);
  char* all_none = nullptr;
  conv2ext_allnone(ctx, record[kAlert] != 0 ? 1 : 0, &all_none, 0);
  clim_show(ctx, KVXCL942I, {all_none});
  return 0;
}

}  // namespace

uint16_t cfp_updbs(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_updbs");
  if (uint16_t rc = cmd.start(argc, argv, kBaseNoParms, kUpdbsOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(update_config(ctx, cmd));
}

uint16_t cfp_lsbs(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lsbs");
  if (uint16_t rc = cmd.start(argc, argv, kBaseNoParms, kLsbsOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_config(ctx, argv[1]));
}
