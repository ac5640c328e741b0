// The plan function table (uc_plan.h): each function word with its request
// type, the positional and option tables its text is parsed against, the
// reader that fills the entry and the writer that writes it back, and the
// converter of its options for the binary plan file (uc_plnfile.h; none
// for the functions without options).
//
// Option rows are matched by prefix with the last match winning (see
// uc_args.h); no row here is a prefix of another row's tag in its table.
#include <cstring>

#include "mora/co/msg/uc.h"
#include "mora/uc/uc_plan.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnopts.h"
#include "mora/uc/uc_proftab.h"

namespace {

// Static tables drive both directions of plan text: a function word selects a row, whose reader is
// paired with parameter and option tables and whose writer turns the entry back into text. The
// small builders below keep the rows uniform, and end rows close the parameter and option tables.
// Lookup runs two ways over the same array: by word when text or a caller names a function, and by
// request type or flags when only a filled block is at hand. Both return the first matching row,
// so row order is part of the behaviour.
constexpr int16_t msg(uint16_t number) { return static_cast<int16_t>(number); }

constexpr parm_table kEndRow = {UC_PARM_END, UC_ANY_LENGTH, 0, 0};
constexpr parm_table kGlobalName = {UC_PARM_MANDATORY, 64, msg(KVXUC290E), 0};
constexpr parm_table kCoreq = {UC_PARM_OPTIONAL, 64, msg(KVXUC290E), 0};
constexpr parm_table kFileName = {UC_PARM_MANDATORY, 255, msg(KVXUC304E), 0};
// RTRV and RTRVF take this value as a second positional parameter, while SEND and SENDF take
// theirs through option W with the same limit of 63 and the same message; a new limit has to go
// into both places.
constexpr parm_table kSource = {UC_PARM_OPTIONAL, 63, msg(KVXUC306E), 0};

const parm_table kNoParms[] = {kEndRow};
const parm_table kNameParms[] = {kGlobalName, kEndRow};
const parm_table kFileParms[] = {kFileName, kEndRow};
// One mandatory name followed by up to six optional corequisites; the number of kCoreq rows is
// what sets that limit.
const parm_table kInstParms[] = {kGlobalName, kCoreq, kCoreq, kCoreq, kCoreq, kCoreq, kCoreq, kEndRow};
const parm_table kRtrvParms[] = {kGlobalName, kSource, kEndRow};
const parm_table kRtrvfParms[] = {kFileName, kSource, kEndRow};
// The limit is 58 rather than 64 because UNINST names are extended by forms such as ".REF.*": 58
// plus those 6 characters gives exactly the 64 of a full global name.
const parm_table kUninstParms[] = {{UC_PARM_MANDATORY, 58, msg(KVXUC292E), 0}, kEndRow};
const parm_table kUpdcmParms[] = {kCoreq, kEndRow};

constexpr option_table flag(const char* tag) { return {tag, 0, 0, 0, 0}; }
// The message belongs to the length limit, so rows of UC_ANY_LENGTH leave it at 0.
constexpr option_table data(const char* tag, int16_t max_length, uint16_t message = 0) {
  return {tag, max_length, msg(message), 0, 0};
}
// Shared by all the option tables below. The expansion has no trailing comma, so the table using
// it supplies one.
#define UC_WINDOW_ROWS \
  data("DA", UC_ANY_LENGTH), data("TA", UC_ANY_LENGTH), data("DB", UC_ANY_LENGTH), data("TB", UC_ANY_LENGTH), \
      data("Z", 1, KVXUC281E)
#define UC_DISC_ROWS flag("DC"), flag("HD")
constexpr option_table kEndOption = {"", 0, 0, 0, 0};

const option_table kCommonOpts[] = {UC_WINDOW_ROWS, kEndOption};
// A tag has meaning only within its own table: N and A are plain flags here, yet N carries a value
// for UPDCM and A carries one for EXEC.
const option_table kInstOpts[] = {UC_WINDOW_ROWS,       data("V", 1, KVXUC277E), flag("N"), flag("A"),
                                  flag("E"),            flag("I"),               flag("F"), UC_DISC_ROWS,
                                  data("DM", 1, KVXUC569E), data("C", 1, KVXUC570E), kEndOption};
const option_table kUpdcmOpts[] = {UC_WINDOW_ROWS, data("N", UC_ANY_LENGTH), flag("I"), flag("F"), kEndOption};
const option_table kRemOpts[] = {UC_WINDOW_ROWS, data("V", 1, KVXUC277E), flag("I"), UC_DISC_ROWS, kEndOption};
const option_table kAccOpts[] = {UC_WINDOW_ROWS, flag("I"), UC_DISC_ROWS, kEndOption};
const option_table kActOpts[] = {UC_WINDOW_ROWS, flag("F"), UC_DISC_ROWS, kEndOption};
const option_table kExecOpts[] = {UC_WINDOW_ROWS, data("A", 253, KVXUC291E), kEndOption};
const option_table kVercmOpts[] = {UC_WINDOW_ROWS, flag("I"), kEndOption};
#define UC_COMPRESS_ROWS data("S", 1, KVXUC307E), data("R", 1, KVXUC307E)
#define UC_TEXT_ROWS data("A", UC_ANY_LENGTH), flag("TX"), data("C", 15, KVXUC308E)
const option_table kSendOpts[] = {UC_WINDOW_ROWS, data("W", 63, KVXUC306E), flag("O"), UC_COMPRESS_ROWS,
                                  kEndOption};
// Y0 to Y7 are separate rows, whereas RTRVF has a single Y. Adding a bare Y here would make it a
// prefix of all eight and break the rule on prefixes.
const option_table kSendfOpts[] = {UC_WINDOW_ROWS,          data("W", 63, KVXUC306E), flag("O"),
                                   UC_COMPRESS_ROWS,        UC_TEXT_ROWS,             data("Y0", 255, KVXUC304E),
                                   data("Y1", 255, KVXUC304E), data("Y2", 255, KVXUC304E),
                                   data("Y3", 255, KVXUC304E), data("Y4", 255, KVXUC304E),
                                   data("Y5", 255, KVXUC304E), data("Y6", 255, KVXUC304E),
                                   data("Y7", 255, KVXUC304E), kEndOption};
const option_table kRtrvOpts[] = {UC_WINDOW_ROWS, UC_COMPRESS_ROWS, kEndOption};
const option_table kRtrvfOpts[] = {UC_WINDOW_ROWS, UC_COMPRESS_ROWS, UC_TEXT_ROWS, data("Y", 255, KVXUC304E),
                                   kEndOption};
#undef UC_WINDOW_ROWS
#undef UC_DISC_ROWS
#undef UC_COMPRESS_ROWS
#undef UC_TEXT_ROWS

// Packs the request flags into the upper 16 bits of request_code and the type into the lower 16,
// so the flags must fit in 16 bits. Only the built-in word is filled in; the nls_name of a new row
// starts empty.
constexpr pln_function_table fn(const char* word, uint32_t msg_no, uc_pln_reader reader, const parm_table* parms,
                                const option_table* options, uint16_t type, uint32_t flags, uc_pln_converter converter,
                                uc_pln_writer writer) {
  pln_function_table row{{}, {}, msg_no, reader, parms, options, flags << 16 | type, converter, writer};
  uc_copy_name(row.name, word);
  return row;
}

}  // namespace

// DEL must stay before DELF and EXEC before EXECF: each pair shares a request type, and a block
// without function flags resolves to the first row of that type. Message numbers cannot be derived
// from the position, since UPDCM has 41372 after VERCM's 41291. The closing empty row ends both
// searches and must stay last.
pln_function_table pln_functions[UC_PLN_FUNCTIONS + 1] = {
    fn("ACC", 41275, cfp_acc_pln, kNameParms, kAccOpts, Q_ACCEPT_REQ, 0, nullptr, acc_unparse),
    fn("ACT", 41276, cfp_act_pln, kNoParms, kActOpts, Q_ACTIVATE_REQ, 0, act_rw, act_unparse),
    fn("AUTH", 41277, cfp_auth_pln, kNameParms, kCommonOpts, Q_AUTHORIZE_REQ, 0, nullptr, auth_unparse),
    fn("DEL", 41278, cfp_del_pln, kNameParms, kCommonOpts, Q_DELETE_REQ, 0, del_rw, del_unparse),
    fn("DELF", 41279, cfp_delf_pln, kFileParms, kCommonOpts, Q_DELETE_REQ, UC_RF_DELF, del_rw, del_unparse),
    fn("EXEC", 41280, cfp_exec_pln, kNameParms, kExecOpts, Q_INITIATE_REQ, 0, exec_rw, exec_unparse),
    fn("EXECF", 41281, cfp_execf_pln, kFileParms, kExecOpts, Q_INITIATE_REQ, UC_RF_EXECF, exec_rw, exec_unparse),
    fn("INST", 41282, cfp_inst_pln, kInstParms, kInstOpts, Q_INSTALL_REQ, 0, inst_rw, inst_unparse),
    fn("INV", 41283, cfp_inv_pln, kNoParms, kCommonOpts, Q_RET_INV_REQ, 0, nullptr, inv_unparse),
    fn("REM", 41284, cfp_rem_pln, kNameParms, kRemOpts, Q_REMOVE_REQ, 0, rem_rw, rem_unparse),
    fn("RTRV", 41285, cfp_rtrv_pln, kRtrvParms, kRtrvOpts, FETCH_REQ, UC_RF_RTRV, send_rtrv_rw, send_rtrv_unparse),
    fn("RTRVF", 41286, cfp_rtrvf_pln, kRtrvfParms, kRtrvfOpts, FETCH_REQ, UC_RF_RTRVF, send_rtrv_rw, send_rtrv_unparse),
    fn("SEND", 41287, cfp_send_pln, kNameParms, kSendOpts, FETCH_REQ, UC_RF_SEND, send_rtrv_rw, send_rtrv_unparse),
    fn("SENDF", 41288, cfp_sendf_pln, kFileParms, kSendfOpts, FETCH_REQ, UC_RF_SENDF, send_rtrv_rw, send_rtrv_unparse),
    fn("UNAUTH", 41289, cfp_unauth_pln, kNameParms, kCommonOpts, Q_UNAUTHORIZE_REQ, 0, nullptr, auth_unparse),
    fn("UNINST", 41290, cfp_uninst_pln, kUninstParms, kRemOpts, Q_UNINSTALL_REQ, 0, uninst_rw, uninst_unparse),
    fn("VERCM", 41291, cfp_vercm_pln, kNameParms, kVercmOpts, Q_CHKCM_REQ, 0, nullptr, vercm_unparse),
    fn("UPDCM", 41372, cfp_updcm_pln, kUpdcmParms, kUpdcmOpts, Q_UPDCM_REQ, 0, updcm_rw, updcm_unparse),
    {},
};

// Compares whole words with case, so "DEL" never finds DELF. The result points into the table and
// is not to be freed; null means an unknown word, for which uc_preq_gen_plan keeps the caller's
// text.
const pln_function_table* uc_find_function(const char* word) {
  // An empty nls_name is skipped, as an empty word would otherwise match the first row without a
  // national spelling.
  for (const pln_function_table* row = pln_functions; row->name[0] != '\0'; ++row)
    if (std::strcmp(row->name, word) == 0 || (row->nls_name[0] != '\0' && std::strcmp(row->nls_name, word) == 0))
      return row;
  return nullptr;
}

const pln_function_table* uc_function_of(const pln_block& block) {
  // The type alone is ambiguous: SEND, SENDF, RTRV and RTRVF all use FETCH_REQ. For a SENDF block
  // a search by type would stop at RTRV, so function flags take precedence whenever one is set.
  const bool by_flags = (block.request_flags & UC_RF_FUNCTIONS) != 0;
  for (const pln_function_table* row = pln_functions; row->name[0] != '\0'; ++row) {
    // With flags the type is not compared, and rows with zero flags cannot match because the AND
    // gives 0. Without flags only the low 16 bits count, so a plain Q_DELETE_REQ finds DEL.
    if (by_flags ? ((row->request_code >> 16) & block.request_flags) != 0
                 : (row->request_code & 0xFFFF) == block.request_type)
      return row;
  }
  // Reached for a type or flag that no row carries; callers must handle null before using the row.
  return nullptr;
}
