// kvxno, the network-to-internal gateway: the distributions that the
// router hands over on KVXNGOUQ become queue entries of the request handler
// on KVXRHIPT, answered with a report distribution to their origin when
// they cannot be translated, or removed.
//
// The task work area EN_OUT_TWS is the task context (one task, one thread);
// every buffer is a fixed part of it and reused for each distribution.
//
// Gateway status of a secure-list entry (16-bit at +4) and the road:
//
//   NEW --(report needed, files allocated)--> GOT_ENTRY --(entry built)--> TO_ROUTER
//    |  \--(translated)--> TO_RH                 | (restart: files released)
//    |  \--(abandoned)---> DISCARD               v
//    +<------------------------------------------+
//   TO_ROUTER: owner 0, the reference moved to KVXNGRTQ; TO_RH: owner 4, the
//   element moved to KVXRHIPT; DISCARD: element and reference deleted.
// Each state is written to KVXNGSEQ before the step that follows it, so a
// restart finds a new entry (done again), GOT_ENTRY (its report files
// released first), or a finished record whose reference a stale stamp drops.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/fs/fs_ss.h"
#include "ng/common/tu.h"
#include "outside/kvxng/kvxng.h"

inline constexpr uint32_t EN_OUT_TWS_SIZE = 251904;
inline constexpr uint16_t EN_AO_MAX = 32768;
inline constexpr uint16_t EN_BUF_MAX = 65532;
inline constexpr uint32_t EN_SNACR_BUF = 65536;
inline constexpr uint16_t EN_SSN_MAX = 2048;
inline constexpr uint16_t EN_RPT_INFO_LEN = 124;
inline constexpr uint16_t EN_ADDR_HDR_LEN = 84;
inline constexpr uint16_t EN_ADDR_BLOCK_LEN = 28;
inline constexpr uint16_t EN_REPORT_ENTRY_LEN = SL_HDR_LEN + 32;  // 972
inline constexpr uint16_t EN_DRPT_TARGETS = 256;  // the reported-on servers a condition report holds at most

// Gateway statuses.
enum : uint16_t { NGA_Q_NEW_ENTRY = 0, NGA_Q_GOT_ENTRY = 1, NGA_Q_DISCARD = 2, NGA_Q_TO_RH = 3, NGA_Q_TO_ROUTER = 4 };
// Agent Object classes.
enum : uint16_t { EN_CLASS_REQUEST = 0, EN_CLASS_COMMAND = 1, EN_CLASS_FS_REPORT = 2, EN_CLASS_MALFORMED = 3,
                  EN_CLASS_REPORT = 4 };
// Results of the translation.
inline constexpr int16_t EN_REPORT = -1;   // a condition report was built: answer it
inline constexpr int16_t EN_ABANDON = 1;   // remove it, the message log tells

// The correlator area (76 bytes): the requester of the distribution.
struct EN_CORR {
  char rgn[8], ren[8];
  uint16_t agent_len;
  uint8_t pad[2];
  uint8_t agent[8];
  char dgn[8], den[8];
  date_time when;
  uint32_t seq;
  uint8_t spare[20];
};
static_assert(sizeof(EN_CORR) == 76);

// Secure-list entry offsets this gateway reads beside those of tu.h.
enum : uint16_t {
  EN_SL_ORIGIN_USER = 164, EN_SL_SEQ = 192, EN_SL_TIME = 196, EN_SL_CORR_LEN = 216, EN_SL_CORR = 220,
  EN_SL_REPORT_USER = 376, EN_SL_TEXTS = 404, EN_SL_REQ_SEQ = 660, EN_SL_REQ_DATE = 664, EN_SL_TYPE = 672,
  EN_SL_SERVER_NAME = 788, EN_SL_DESTS = SL_HDR_LEN,
};
// Queue-entry offsets of the translation.
enum : uint16_t {
  EN_QE_RELEASE = 20, EN_QE_SUBMIT = 160, EN_QE_NOW = 168, EN_QE_WIN_START = 176, EN_QE_WIN_END = 184,
  EN_QE_WIN_GMT = 192, EN_QE_376 = 376, EN_QE_PRIORITY = 380, EN_QE_SEQ = 388, EN_QE_EVENT = 396,
  EN_QE_STATUS = 404, EN_QE_LOCAL = 410, EN_QE_CATEGORY = 412, EN_QE_TYPE = 414, EN_QE_FLAGS = 416,
  EN_QE_ORIGIN = 420, EN_QE_FILES = 628, EN_QE_STORE_NAME = 1522, EN_QE_STORE_KIND = 1598, EN_QE_1765 = 1765,
  EN_QE_SOURCE_TEXT = 1790, EN_QE_TYPE_DATA = 1920, EN_QE_MOVED = 4452, EN_QE_USER = 4936, EN_QE_HOPS = 4952,
};
inline constexpr uint32_t EN_QE_FLAG_WINDOW = 4, EN_QE_FLAG_UNDEFINED = 0x20;

struct EN_OUT_TWS {
  uint8_t ao[EN_AO_MAX];           // the Agent Object read, or the one of a report built
  uint8_t qe[EN_BUF_MAX];          // the queue entry built, or a report's new entry
  uint8_t sl[EN_BUF_MAX];          // the secure-list entry read
  uint8_t snacr[EN_SNACR_BUF];     // a condition report (first half); the Server Object's (second half)
  EN_CORR corr;
  uint8_t ssn[EN_SSN_MAX];
  MRXNGCTL* ctl;
  CO_SEM_REC* running;             // MRXNGOUX, held while the gateway runs
  CO_SEM_REC* started;             // MRXNGOUS, cleared once it runs
  CO_SEM_REC* time_mutex;          // MRXNGTIM
  CO_QUEUE_REC* seq_q;             // KVXNGSEQ
  CO_QUEUE_REC* rh_q;              // KVXRHIPT
  CO_QUEUE_REC* rtq_q;             // KVXNGRTQ
  CO_QUEUE_REC* ouq_q;             // KVXNGOUQ
  SSI_TWS* ss;
  GSI_TWS* gs;
  // Report information: flags set by X'1547', the class code (import
  // server parameters), the request value, then the V_REPORT_INFO data.
  uint8_t seen_02, seen_03;
  uint8_t import[4];
  bool has_import;
  uint32_t request_value;
  uint8_t rpt_info[EN_RPT_INFO_LEN];
  uint16_t vec_off;                // where the next queue-entry vector goes
  uint16_t vec_overflow;           // bytes a vector append would have needed past the buffer
  uint16_t vector_flag;
  uint8_t report_to[44];           // DSU 16, agent 12, user 16 of the distribution
  uint16_t sense_hi, sense_lo;     // of a condition report in the Server Object
  char own_net[12], own_tgt[12], dest_target[12];
  uint8_t addr_hdr[EN_ADDR_HDR_LEN];
  uint8_t addr_block[EN_ADDR_BLOCK_LEN];
  char partner_text[64], origin_text[64];
  // Work fields of the vector handlers.
  uint16_t coreq_count;
  uint16_t param_ccsid;
  // Of a change-management report: the name being read, the X'88' names
  // (up to EN_RPT_NAMES kept, all counted), the id and offset of the last
  // name vector appended, object class, local return code, second install.
  dc_glob rpt_name;
  dc_glob rpt_names[8];
  uint16_t rpt_name_count;
  uint16_t name_vec_id, name_vec_at;
  uint32_t obj_class, local_rc;
  uint16_t second_install[2];
  bool report_ao;                  // the Agent Object is a change-management report
  // Of an autoregistration report: the registered target's server names,
  // its target and server texts, the bytes of X'B0' sub X'20' sub X'40' and
  // sub X'50' and of X'B0' sub X'30', the registration value.
  char reg_rgn[9], reg_ren[9], reg_target[65], reg_server[65];
  uint8_t reg_bytes[3];
  uint32_t reg_value;
  // Of a distribution report: the reported-on server pair being read, and
  // each reported target with its server, in the order reported.
  char drpt_rgn[8], drpt_ren[8];
  struct {
    char server[16], target[8];
  } drpt[EN_DRPT_TARGETS];
  uint16_t drpt_count;
  // Per distribution.
  bool report_required, hard_error, decode_failure, translation_failure, server_report;
  uint16_t snacr_len;
  uint8_t reason;
  uint16_t sl_len;
  uint16_t rec_id;                 // KVXNGSEQ's id of the record written last
  uint16_t qe_len;
  uint16_t ssn_len;
  bool decoded;
  uint8_t src[4], tgt[4];
  dc_compress desc;
  uint8_t files[sizeof(DC_NAMES)];
  SS_DIST_REC dist;
  SS_DECODED dec;
};
static_assert(sizeof(EN_OUT_TWS) <= EN_OUT_TWS_SIZE);

inline EN_OUT_TWS* en_tws(NG_CTX ctx) { return static_cast<EN_OUT_TWS*>(ctx); }

// The task (no_task.cpp).
// Set by the program of the test build alone ([gateway] deliver twice = 1
// in platform.ini): every entry the gateway hands to the request handler
// goes there twice, the double delivery the road must never make, so that
// a road's test shows its check sees one.
inline bool en_deliver_twice = false;
uint16_t en_out_task(CO_CTX ctx, const struct CO_TASK_ENTRY* entry, int argc, char** argv);
void en_out_init(CO_CTX ctx);
// Its queues and server-object service (points 4 to 8), then the time-file
// mutex, the data-object service and this server's names (11, 28, 32).
void en_out_open_queues(CO_CTX ctx);
void en_out_open_services(CO_CTX ctx);
void en_main_out(CO_CTX ctx);
void en_out_exit(CO_CTX ctx, int reason);
void free_name(CO_CTX ctx, uint8_t* ufid, uint16_t message);
// The per-distribution state cleared; the report-to address chosen.
void en_out_reset(CO_CTX ctx);
void en_out_report_to(EN_OUT_TWS* w);
// One reference taken off KVXNGOUQ (step 3 onward of the loop).
void en_out_process(CO_CTX ctx, const uint8_t ref[12], uint16_t ref_id);
[[noreturn]] void en_fatal(CO_CTX ctx, long point, uint16_t rc);

// Routing and classification (no_route.cpp).
uint16_t en_out_class(CO_CTX ctx, const uint8_t* ao, uint16_t len, uint8_t* dsu_out, uint8_t* user_out,
                      uint8_t* agent_out);
int en_out_ao_read(CO_CTX ctx, const uint8_t* ufid, uint8_t* buffer, uint16_t* len);
int16_t en_rt_out(CO_CTX ctx, const uint8_t* ao, const uint8_t* sl);
int16_t en_rt_distrib(CO_CTX ctx, const uint8_t* sl);
void init_common(CO_CTX ctx, const uint8_t* files);
int unsol_chk(CO_CTX ctx);
bool en_add_vector(CO_CTX ctx, uint16_t id, const void* data, uint16_t len);

// Addresses (no_address.cpp).
uint16_t en_out_ex_seq(CO_CTX ctx, const uint8_t* corr, const uint8_t* sl);
int en_out_get_alias(CO_CTX ctx, uint16_t* local, const char* dsu, char* target_out);
void en_out_get_server(CO_CTX ctx, uint16_t flag, const char* dsu, char* server_out);
uint16_t en_out_rpt_dest(CO_CTX ctx, const uint8_t* sl);
uint16_t en_out_req_dest(CO_CTX ctx, const uint8_t* sl);
void en_out_rdest(CO_CTX ctx, uint16_t at, uint16_t* len, const uint8_t* sl, uint8_t* snacr);
// A reported-on target (network and target name, 8 bytes each) added to the
// report's address list under its server.
void en_add_addr_list(CO_CTX ctx, const char* rgn, const char* ren);
// The address list of the reported targets, a block per server (the server
// reported on last first), appended as V_ADDRESS_LIST: false when it does
// not fit.
bool en_add_report_list(CO_CTX ctx);
// "RGN.REN" of a 16-byte DSU name.
void en_dsu_text(const char* dsu, char* out, size_t room);

// The grammars (no_grammar.cpp) and their handlers (no_handlers.cpp).
extern const NG_PRS_ENTRY en_ao_root;
extern const NG_PRS_ENTRY en_corr_root;
extern const NG_PRS_ENTRY en_drpt_root;
int16_t en_parse(CO_CTX ctx, const NG_PRS_ENTRY* root, const uint8_t* data, uint32_t skip, uint32_t len);
// The vector handlers, named after the vector's path.
#define EN_HANDLER(name)                                                                                          \
  int16_t name(NG_CTX ctx, [[maybe_unused]] void* user, [[maybe_unused]] NG_PRS_ENV* env,                         \
               [[maybe_unused]] const NG_PRS_ENTRY* entry, [[maybe_unused]] uint32_t offset,                         \
               [[maybe_unused]] const NG_FOUND* found, [[maybe_unused]] uint32_t data_len)
EN_HANDLER(en_1212); EN_HANDLER(en_8050); EN_HANDLER(en_8050_81); EN_HANDLER(en_8050_81_20);
EN_HANDLER(en_8050_81_30); EN_HANDLER(en_8050_81_40); EN_HANDLER(en_8050_81_50); EN_HANDLER(en_8050_81_60);
EN_HANDLER(en_8050_81_70); EN_HANDLER(en_8050_81_80); EN_HANDLER(en_8050_81_90); EN_HANDLER(en_8050_81_C0);
EN_HANDLER(en_8050_81_D0); EN_HANDLER(en_8050_87); EN_HANDLER(en_8050_87_tok); EN_HANDLER(en_8050_83);
EN_HANDLER(en_8050_83_60); EN_HANDLER(en_8050_83_80); EN_HANDLER(en_8050_85); EN_HANDLER(en_8050_89);
EN_HANDLER(en_8050_89_10); EN_HANDLER(en_8050_89_20); EN_HANDLER(en_all_comp_10_tok); EN_HANDLER(en_all_comp_20);
EN_HANDLER(en_all_0B_10); EN_HANDLER(en_all_0B_20); EN_HANDLER(en_8066); EN_HANDLER(en_8066_81);
EN_HANDLER(en_8066_81_10); EN_HANDLER(en_8066_81_20); EN_HANDLER(en_8068); EN_HANDLER(en_1730);
EN_HANDLER(en_1732); EN_HANDLER(en_1735); EN_HANDLER(en_1736); EN_HANDLER(en_173A); EN_HANDLER(en_1747);
EN_HANDLER(en_1749_10); EN_HANDLER(en_1749_20); EN_HANDLER(en_1530); EN_HANDLER(en_1530_1546);
EN_HANDLER(en_1530_1547_02); EN_HANDLER(en_1530_1547_03); EN_HANDLER(en_1530_1547_04);
EN_HANDLER(en_1530_1547_05); EN_HANDLER(en_1530_1547_names); EN_HANDLER(en_1549_01_names);
EN_HANDLER(en_1549_03_names); EN_HANDLER(en_1549_04); EN_HANDLER(en_1549_02);
// The change-management and activation reports, the condition report of an MS unit.
EN_HANDLER(en_all_gfn); EN_HANDLER(en_all_01_10); EN_HANDLER(en_all_98_82); EN_HANDLER(en_0050_96);
EN_HANDLER(en_0050_82); EN_HANDLER(en_0050_82_10); EN_HANDLER(en_0050_82_20); EN_HANDLER(en_0050_82_30);
EN_HANDLER(en_0050_82_40); EN_HANDLER(en_0050_82_50); EN_HANDLER(en_0050_82_60); EN_HANDLER(en_0050_82_70);
EN_HANDLER(en_0050_82_C0); EN_HANDLER(en_0050_84); EN_HANDLER(en_0050_84_10); EN_HANDLER(en_0050_86);
EN_HANDLER(en_0050_86_10); EN_HANDLER(en_0050_88); EN_HANDLER(en_0050_8A); EN_HANDLER(en_0050_8A_10);
EN_HANDLER(en_0050_8A_30); EN_HANDLER(en_0050_names); EN_HANDLER(en_0050); EN_HANDLER(en_0066);
EN_HANDLER(en_0066_82_10); EN_HANDLER(en_0067_82_10); EN_HANDLER(en_1212_1532_7D); EN_HANDLER(en_1212_1532_02);
EN_HANDLER(en_0050_A0); EN_HANDLER(en_0050_A0_10); EN_HANDLER(en_0068); EN_HANDLER(en_1731_1739);
EN_HANDLER(en_1731_1748); EN_HANDLER(en_0050_B0); EN_HANDLER(en_0050_B0_10); EN_HANDLER(en_0050_B020_10);
EN_HANDLER(en_0050_B0_20_text); EN_HANDLER(en_0050_B0_byte);
inline constexpr uint16_t EN_AUTOREG_LEN = 21744, EN_ARGUMENT_DEF_LEN = 21724;
// The file-services report X'154A'.
EN_HANDLER(en_154A_1546); EN_HANDLER(en_154A_1532_7D); EN_HANDLER(en_1532); EN_HANDLER(en_154A_1548);
// The condition report of a distribution report.
EN_HANDLER(en_1532_7D); EN_HANDLER(en_1532_0901); EN_HANDLER(en_1532_0902);
// Date checks of the handlers: 0, or -2 .. -6 with the limit in *limit.
int check_date_time(uint8_t* limit, int year, int month, int day, int hour, int minute, int second);
void hours_forward(date_time* dt, int hours);
void hours_back(date_time* dt, int hours);
