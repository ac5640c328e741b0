// kvxni, the internal-to-network gateway: the queue entries that the
// scheduler puts on KVXNGAIN for targets behind other servers become
// distributions for the router (secure-list entry on KVXNGSEQ, reference
// on KVXNGRTQ), with an Agent Object file and, where one is needed, a
// Server Object file.
//
// The task work area EN_IN_TWS is the task context (one task, one thread);
// every buffer is a fixed part of it and reused for each entry.
//
// The road of one KVXNGAIN element and what a restart finds:
//   read (not removed) -> files recorded in the element (bytes 4, 20-43,
//   co_update_secq) -> files written -> a request: the element moved whole
//   to KVXNGSEQ as its secure-list entry (co_xfer_secq), then the router
//   reference; a report: per target of its address list a new secure-list
//   entry, its reference, then the position in "kvxnials" advanced; after
//   the last target the element is deleted.
// A restart finds the element with its files recorded: it releases them
// (KVXEN063I) unless a secure-list entry already names the recorded Agent
// Object, in which case that target was handed over and the walk advances.
// A reference lost by a crash is queued again by the router's pass over
// the secure list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/fs/fs_ss.h"
#include "ng/common/tu.h"

inline constexpr uint32_t EN_IN_TWS_SIZE = 256000;
inline constexpr uint16_t EN_IN_BUF = 65532;
inline constexpr uint16_t EN_IN_AO_MAX = 32768;
inline constexpr uint16_t EN_IN_ADDR_HDR = 84;
inline constexpr uint16_t EN_IN_ALS_LEN = 100;
inline constexpr uint16_t EN_IN_RPT_INFO = 124;
inline constexpr uint16_t EN_IN_CORR_MAX = 128;
inline constexpr uint16_t EN_NET_CCSID = 61712;
inline constexpr const char* EN_IN_ALS_FILE = "kvxnials";

// Translation states: which Server Object the main loop builds.
enum : int16_t { EN_ST_AO_ONLY = 0, EN_ST_OBJECT = 1, EN_ST_RETRIEVE = 2, EN_ST_REPORT = 3, EN_ST_CM = 4,
                 EN_ST_DELETE = 5 };
// Slots of the vector table.
enum : uint8_t { EN_VT_CORR = 0, EN_VT_COND = 1, EN_VT_SENSE = 2, EN_VT_RPT_INFO = 3, EN_VT_SECOND_INST = 5,
                 EN_VT_SECOND_NAMES = 6, EN_VT_BACK = 7, EN_VT_DELETED = 8, EN_VT_SSN = 9, EN_VT_ADDR = 10,
                 EN_VT_AUTOREG = 11, EN_VT_SLOTS = 12 };

// Queue-entry offsets read here (beside those of qentry.h).
enum : uint16_t {
  EN_QI_FILES_SET = 4, EN_QI_AO = 20, EN_QI_SO = 32, EN_QI_SPARE = 44, EN_QI_REQ_ID = 56, EN_QI_SUBREQ = 144,
  EN_QI_SUBMIT = 160, EN_QI_NOTBEF = 176, EN_QI_PRIORITY = 380, EN_QI_SEQ = 388, EN_QI_EVENT = 396,
  EN_QI_CATEGORY = 412, EN_QI_TYPE = 414, EN_QI_FLAGS = 416, EN_QI_ORIGIN = 420, EN_QI_TARGET = 612,
  EN_QI_DATA = 628, EN_QI_FETCH = 1434, EN_QI_FETCH_CODE = 1510, EN_QI_STORE = 1522, EN_QI_STORE_CODE = 1598,
  EN_QI_DELETE = 1600, EN_QI_DELETE_CODE = 1676, EN_QI_SOURCE = 1790, EN_QI_B = 1920, EN_QI_SIZE_AGENT = 2336,
  EN_QI_SIZE = 2352, EN_QI_HOPS = 4952,
};
// Secure-list offsets written here (beside those of tu.h).
enum : uint16_t {
  EN_SI_SEQ = 192, EN_SI_TIME = 196, EN_SI_CORR_LEN = 216, EN_SI_CORR = 220, EN_SI_REQ_MARK = 882,
  EN_SI_SO_CLASS = 146, EN_SI_REPORT_TO_DSU = 360,
};

// One writer: the buffer being filled and the next free byte. A writer that
// would pass the end marks it full and writes nothing more.
struct EN_OUT {
  uint8_t* base;
  uint16_t cap, pos;
  bool full;
};

struct EN_VEC {
  uint16_t off, len;  // offset from the start of the vector area; len 0: absent
};

struct EN_IN_TWS {
  uint8_t qe[EN_IN_BUF];             // the KVXNGAIN element
  uint16_t qe_len;
  uint8_t sl[EN_IN_BUF];             // the secure-list entry built
  SSI_TWS* ss;
  MRXNGCTL* ctl;
  CO_SEM_REC* running;               // MRXNGINX, held while the gateway runs
  CO_SEM_REC* started;               // MRXNGINS, cleared once it runs
  CO_SEM_REC* time_mutex;            // MRXNGTIM
  CO_QUEUE_REC* seq_q;               // KVXNGSEQ
  CO_QUEUE_REC* ain_q;               // KVXNGAIN
  CO_QUEUE_REC* rtq_q;               // KVXNGRTQ
  EN_OUT out;                        // the writer in use
  int16_t state;                     // translation state
  uint8_t ao[EN_IN_AO_MAX];
  uint16_t ao_len;
  uint8_t src[4], tgt[4];            // server instructions
  uint16_t ccsid;
  uint16_t snacr_len;
  uint8_t snacr[EN_IN_AO_MAX];
  uint8_t report[EN_IN_AO_MAX];      // a server-object service's condition report
  // The 48-byte server-object description (a dc_compress record) of the
  // entry that a send, a retrieve or a fetch report transfers, or null;
  // the object itself is the one the entry's names give.
  const uint8_t* obj_desc;
  uint8_t rpt_info[EN_IN_RPT_INFO];
  EN_VEC vt[EN_VT_SLOTS];
  char own_rgn[12], own_ren[12], source[12];
  uint32_t cm_parm;
  uint16_t dest_len;                 // bytes behind the secure-list header
  uint8_t als[EN_IN_ALS_LEN];        // the kvxnials record
  togen stamp;                       // of the current element
  uint16_t elt;                      // its id
  bool request;
  bool failed;                       // a writer failed: the entry is abandoned
  char glob_text[72];                // the dotted global name of the entry
};
static_assert(sizeof(EN_IN_TWS) <= EN_IN_TWS_SIZE);

inline EN_IN_TWS* en_in_tws(CO_CTX ctx) { return static_cast<EN_IN_TWS*>(ctx); }

// The task (ni_task.cpp).
uint16_t en_in_task(CO_CTX ctx, const struct CO_TASK_ENTRY* entry, int argc, char** argv);
void en_in_init(CO_CTX ctx);
void en_in_open_queues(CO_CTX ctx);
void en_in_open_services(CO_CTX ctx);
uint16_t en_main_in(CO_CTX ctx);
// The element at the head of KVXNGAIN, read into the work area, through
// the road (steps 3 to 10 of the loop).
void en_in_process(CO_CTX ctx);
void en_in_exit(CO_CTX ctx, int reason);
uint16_t en_in_del_fls(CO_CTX ctx, bool data_file);
void en_in_abt_msg(CO_CTX ctx);

// Classification and the vector walk (ni_classify.cpp).
uint16_t en_rt_in(CO_CTX ctx);
const uint8_t* en_vec(const EN_IN_TWS* w, uint8_t slot);
// The entry's vectors recorded in the vector table.
void en_in_walk_vectors(CO_CTX ctx);

// Addresses (ni_address.cpp).
uint16_t en_in_read_addr_hdr(CO_CTX ctx);
uint16_t en_in_init_addr(CO_CTX ctx);
void en_in_read_next_target(CO_CTX ctx, char* out16);
uint16_t en_in_set_next_target(CO_CTX ctx, bool* end);
uint16_t en_in_route(CO_CTX ctx);
bool en_in_is_gateway(CO_CTX ctx, const uint8_t* hdr);
uint16_t en_in_corr_gen(CO_CTX ctx);
uint16_t ng_put_rgnren(CO_CTX ctx, const char* name, uint8_t id, bool translate);
uint16_t en_put_trgname(CO_CTX ctx, const char* name, uint8_t id, bool translate);
// Text in the network code page: 0, or co_xlate's code.
uint16_t en_in_xlate(CO_CTX ctx, const char* text, size_t len, uint8_t* out, uint16_t* out_len);

// Vector writers (ni_writers.cpp).
void en_put(EN_IN_TWS* w, std::initializer_list<uint8_t> b);
void en_put_bytes(EN_IN_TWS* w, const void* data, size_t n);
void en_put16(EN_IN_TWS* w, uint16_t v);
void en_put32(EN_IN_TWS* w, uint32_t v);
uint16_t en_open1(EN_IN_TWS* w, uint8_t id);
void en_close1(EN_IN_TWS* w, uint16_t at);
uint16_t en_open2(EN_IN_TWS* w, uint16_t id);
void en_close2(EN_IN_TWS* w, uint16_t at);
uint8_t en_rpt_status(uint16_t status);
uint16_t en_in_name_put(CO_CTX ctx, const dc_glob* name);
// One [len][id]{tokens} sub-vector of a name: 0, or 1 (cut).
uint16_t en_in_name_sub(CO_CTX ctx, const dc_glob* name, uint8_t id);
uint16_t en_in_namelist_put(CO_CTX ctx, const uint8_t* names, uint16_t total, uint8_t id);
uint16_t en_in_coreq_put(CO_CTX ctx, const uint8_t* slots, uint8_t id);
void en_in_time_cv(CO_CTX ctx);
void en_in_execwnd_cv(CO_CTX ctx);
uint16_t en_in_snacr(CO_CTX ctx, uint16_t sense_hi, uint16_t sense_lo, const dc_glob* name);
bool en_in_chk_class(CO_CTX ctx, const uint8_t* slots);
void en_in_class_rc(CO_CTX ctx, bool with_class, uint32_t klass, uint32_t local_rc);

// Translators (ni_requests.cpp, ni_reports.cpp): 0, or 1 not translatable.
uint16_t en_in_translate_request(CO_CTX ctx, uint16_t type);
uint16_t en_in_translate_report(CO_CTX ctx, uint16_t type);
