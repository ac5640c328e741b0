// The catalog commands: CAT makes a file that lies on the server known to
// its catalog, UNCAT removes an entry (and, asked to, its stored file) after
// asking the user, UPD changes an entry's data access key.
//
//   CAT name file [-D text] [-O type] [-A algorithm] [-S U|C] [-T [-C cp]]
//       [-NR] [-Y1 name] .. [-Y7 name] [-KD key]
//   UNCAT name [-D] [-F]
//   UPD name [-NR] [-KD key|NONE]
//
// RB_CAT ('AC', rblk_ac, 2500 bytes): 28 overwrite check u16 (0 replace)
//   30 mode u16 (0 new entry, 2 update the existing one)  32 the catalog
//   entry (qlon_catalog.h)  2496 u16 1
// RB_QUERY_UNCAT / RB_UNCAT ('QU' / 'DC', rblk_dc, 108 bytes): 28 global
//   name  104 delete the stored file too u16  106 step u16 (0 'QU', 1 'DC')
// RB_MATCH_CAT ('QC', rblk_qc): see resolve_filename; the matched entry
//   lies at 104.
//
// UNCAT asks before the removal; only a "yes" (or -F) sends the 'DC'. UPD
// sends back the entry that the server matched, changed only in its key.
#include <cstring>
#include <string>

#include "cli/qlon_catalog.h"
#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/dir.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_catalog.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_gfn.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kAcMode = 30, kAcEntry = 32, kAcFlag = 2496;
constexpr size_t kDcName = 28, kDcDelete = 104, kDcStep = 106;
constexpr size_t kQcEntry = 104;
constexpr uint16_t kModeUpdate = 2;
constexpr uint16_t kInstalled = 0x3051;
constexpr uint16_t kCcsidNoCodePage = 0xFFFF;
constexpr uint8_t kRecordFormat = 2;
constexpr uint16_t kCatRcNoMemory = 87, kRcCpWithoutText = 79, kRcNoCcsid = 74, kRcTokens = 22, kRcNoLevel = 168;
constexpr uint16_t kRcUpdLevel = 178, kRcBadName = 158, kRcNotQualified = 241, kRcNothingToUpdate = 452;
// Names that are change files or data files.
constexpr uint16_t kGfnAnyFile = UC_GFN_CF | UC_GFN_DATA;

const parm_table kCatParms[] = {
    {UC_PARM_MANDATORY, 64, 105, 0}, {UC_PARM_MANDATORY, 255, 90, 0}, {UC_PARM_END, 0, 0, 0}};
const parm_table kNameParms[] = {{UC_PARM_MANDATORY, 64, 105, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kCatOptions[] = {
    {"D", 243, 34, 0, 0},  {"O", UC_ANY_LENGTH, 0, 0, 0}, {"A", UC_ANY_LENGTH, 0, 0, 0}, {"S", 1, 35, 0, 0},
    {"T", 0, 0, 0, 0},     {"C", 15, 74, 0, 0},           {"NR", 0, 0, 0, 0},           {"Y1", 255, 90, 0, 0},
    {"Y2", 255, 90, 0, 0}, {"Y3", 255, 90, 0, 0},         {"Y4", 255, 90, 0, 0},        {"Y5", 255, 90, 0, 0},
    {"Y6", 255, 90, 0, 0}, {"Y7", 255, 90, 0, 0},         {"KD", 8, 338, 0, 0},         {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},   {"", 0, 0, 0, 0}};
const option_table kUncatOptions[] = {
    {"D", 0, 0, 0, 0}, {"F", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kUpdOptions[] = {
    {"NR", 0, 0, 0, 0}, {"KD", 8, 338, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

const uint8_t* session_of(CO_CTX ctx) { return reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle); }
char* text_field(uint8_t* entry, size_t at) { return reinterpret_cast<char*>(entry + at); }

// Takes an 'AC' block, cleared, with its header and the fixed flag.
uint8_t* cat_block(CO_CTX ctx) {
  uint8_t* ac = clim_block(ctx, Rblk::ac);
  if (ac == nullptr) return nullptr;
  clim_fill_header(ctx, ac, RB_CAT, clim_block_len(Rblk::ac));
  bytes::store16le(ac + kAcFlag, 1);
  return ac;
}


// CAT's options, each read once (a read marks the option taken).
struct CatOptions {
  char* description = nullptr;
  char* type = nullptr;
  char* algorithm = nullptr;
  char* state = nullptr;
  char* text = nullptr;
  char* code_page = nullptr;
  char* key = nullptr;
  char* names[catent::kFileSystems] = {};  // -Y1 to -Y7 at 1..7
};

CatOptions read_cat_options(CommandFrame& cmd) {
  CatOptions o;
  o.description = cmd.option("D");
  o.type = cmd.option("O");
  o.algorithm = cmd.option("A");
  o.state = cmd.option("S");
  o.text = cmd.option("T");
  o.code_page = cmd.option("C");
  o.key = cmd.option("KD");
  for (size_t n = 1; n < catent::kFileSystems; ++n) o.names[n] = cmd.option(("Y" + std::to_string(n)).c_str());
  return o;
}

uint16_t local_names(CO_CTX ctx, const char* file_name, const CatOptions& o, uint8_t* entry) {
  char* file = text_field(entry, catent::kLocalName0);
  bytes::field_put(file, catent::kLocalNameLen, file_name);
  if (uint16_t rc = co_qualify_fnam(ctx, file); rc != 0) return handle_uc_rc(ctx, rc, kRcNotQualified, "");
  for (size_t n = 1; n < catent::kFileSystems; ++n)
    if (o.names[n] != nullptr) bytes::field_put(text_field(entry, catent::local_name(n)), catent::kLocalNameLen, o.names[n]);
  return 0;
}

uint16_t compression(CO_CTX ctx, const CatOptions& o, uint8_t* entry) {
  if (uint16_t rc = conv2int_cstate(ctx, o.state, entry + catent::kCompressState); rc != 0) return rc;
  dc_compress compress;
  if (uint16_t rc = conv2int_algrthm(ctx, o.algorithm, &compress); rc != 0) return rc;
  std::memcpy(entry + catent::kCompress, &compress, sizeof compress);
  return 0;
}

uint16_t catalogue(CO_CTX ctx, CommandFrame& cmd) {
  const CatOptions o = read_cat_options(cmd);
  if (o.code_page != nullptr && o.text == nullptr) return CLIM_ERROR(ctx, kRcCpWithoutText);
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return rc;
  uint8_t* ac = cat_block(ctx);
  if (ac == nullptr) return kCatRcNoMemory;
  uint8_t* entry = ac + kAcEntry;
  uint32_t type = 0;
  if (uint16_t rc = conv2int_ftype(ctx, o.type, &type); rc != 0) return rc;
  if (uint16_t rc = clim_build_gfn(ctx, cmd.parm(0), type, entry); rc != 0) return rc;
  if (o.description != nullptr)
    bytes::field_put(text_field(entry, catent::kDescription), catent::kDescriptionMax + 1, o.description);
  co_get_lang_id(ctx, text_field(entry, catent::kLangId));
  bytes::store16le(entry + catent::kDescCcsid, co_get_ccsid(ctx));
  if (uint16_t rc = clim_code_page_ccsid(ctx, o.text, o.code_page, entry); rc != 0) return rc;
  if (uint16_t rc = local_names(ctx, cmd.parm(1), o, entry); rc != 0) return rc;
  if (uint16_t rc = compression(ctx, o, entry); rc != 0) return rc;
  if (o.key != nullptr) {
    uint32_t mask = 0;
    if (uint16_t rc = clim_access_key_mask(ctx, o.key, &mask); rc != 0) return rc;
    bytes::store32le(entry + catent::kDakMask, mask);
  }
  bytes::store16le(entry + catent::kTokenFlag, 0);
  entry[catent::kRecordFormat] = kRecordFormat;
  entry[catent::kDistributed] = 0;
  entry[catent::kDiscovered] = 0;
  return clim_send(ctx, ac);
}

uint16_t uncatalogue(CO_CTX ctx, CommandFrame& cmd) {
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return rc;
  uint8_t* dc = clim_block(ctx, Rblk::dc);
  if (dc == nullptr) return kCatRcNoMemory;
  clim_fill_header(ctx, dc, RB_UNCAT, clim_block_len(Rblk::dc));
  dc_glob typed, matched;
  if (uint16_t rc = conv2int_gname(ctx, cmd.parm(0), &typed); rc != 0) return rc;
  if (uint16_t rc = resolve_filename(ctx, cmd.parm(0), &typed, &matched, nullptr, nullptr, nullptr, 0); rc != 0)
    return rc;
  std::memcpy(dc + kDcName, &matched, sizeof matched);
  bytes::store16le(dc + kDcDelete, cmd.option("D") != nullptr ? 1 : 0);
  bytes::store16le(dc + RB_OFF_CODE, RB_QUERY_UNCAT);
  bytes::store16le(dc + kDcStep, 0);
  issue_rbapi(ctx, dc);
  const auto answer = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (answer != 0 && answer != kInstalled) return handle_rbapi_rc(ctx, answer, nullptr);
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, &matched);
  uint16_t yes = 0;
  get_del_confirm(ctx, answer == 0 ? KVXCL756I : KVXCL765E, dotted, cmd.option("F"), &yes);
  if (yes == 0) return 0;
  bytes::store16le(dc + RB_OFF_CODE, RB_UNCAT);
  bytes::store16le(dc + kDcStep, 1);
  return clim_send(ctx, dc);
}

uint16_t cat_update_key(CO_CTX ctx, CommandFrame& cmd, int argc) {
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return rc;
  if (argc == 3) return CLIM_ERROR(ctx, kRcNothingToUpdate, "%s", cmd.parm(0));
  dc_glob typed, matched;
  if (uint16_t rc = conv2int_gname(ctx, cmd.parm(0), &typed); rc != 0) return rc;
  // The match keeps the entry's date; its answer holds the whole entry.
  if (uint16_t rc = resolve_filename(ctx, cmd.parm(0), &typed, &matched, nullptr, nullptr, nullptr, 1); rc != 0)
    return rc;
  const uint8_t* qc = clim_block(ctx, Rblk::qc);
  uint8_t* ac = cat_block(ctx);
  if (ac == nullptr) return kCatRcNoMemory;
  bytes::store16le(ac + kAcMode, kModeUpdate);
  std::memcpy(ac + kAcEntry, qc + kQcEntry, catent::kLen);
  if (char* key = cmd.option("KD"); key != nullptr) {
    uint32_t mask = 0;
    if (std::strcmp(key, "NONE") != 0)
      if (uint16_t rc = clim_access_key_mask(ctx, key, &mask); rc != 0) return rc;
    bytes::store32le(ac + kAcEntry + catent::kDakMask, mask);
  }
  return clim_send(ctx, ac);
}

}  // namespace

uint16_t clim_access_key_mask(CO_CTX ctx, char* name, uint32_t* mask) {
  ak_table table;
  if (uint16_t rc = uc_get_ak_table(ctx, &table, AK_TABLE_DAK, session_of(ctx)); rc != 0) return rc;
  return conv2int_ak(ctx, name, &table, mask);
}

uint16_t clim_build_gfn(CO_CTX ctx, const char* name, uint32_t type, uint8_t* entry) {
  const uint16_t rc =
      uc_build_gfn(ctx, name, type, reinterpret_cast<cat_entry_key*>(entry), kGfnAnyFile, session_of(ctx));
  switch (rc) {
    case 0:
      return 0;
    case CO_RC_GLOB_TOKENS:
      return CLIM_ERROR(ctx, kRcTokens, "%s", name);
    case CO_RC_GLOB_NO_LEVEL:
      return CLIM_ERROR(ctx, kRcNoLevel, "%s", name);
    case CO_RC_GLOB_UPD_LEVEL:
      return CLIM_ERROR(ctx, kRcUpdLevel, "%s", name);
    default:
      return handle_uc_rc(ctx, rc, kRcBadName, name);
  }
}

uint16_t clim_code_page_ccsid(CO_CTX ctx, const char* text, const char* code_page, uint8_t* entry) {
  uint16_t ccsid = 0;
  if (text != nullptr) {
    ccsid = kCcsidNoCodePage;
    if (code_page != nullptr && co_cpage_to_ccs(ctx, code_page, &ccsid) == 0)
      return CLIM_ERROR(ctx, kRcNoCcsid, "%s", code_page);
  }
  bytes::store16le(entry + catent::kCodePageCcsid, ccsid);
  return 0;
}

uint16_t cfp_cat(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_cat");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kCatParms, kCatOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(catalogue(ctx, cmd));
}

uint16_t cfp_uncat(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_uncat");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kNameParms, kUncatOptions); rc != 0)
    return cmd.finish(rc);
  return cmd.finish(uncatalogue(ctx, cmd));
}

uint16_t cfp_upd(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_upd");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kNameParms, kUpdOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(cat_update_key(ctx, cmd, argc));
}
