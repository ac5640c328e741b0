// Layout tables of the queue entry for the base library's record
// translation between platforms (recxlat.h), registered when the library
// is loaded: "QUEUE_ENTRY" (the integers of the fixed part outside the
// type-specific data), "V10" and "V14" (the integers the base library does
// not turn itself), "RR:<type>" for the type-specific data of each type,
// and "DAS:17" to "DAS:21" and "DAS:30", the request handler's database
// records (rq_rhdb.h), whose bodies only this library knows.
//
// The base library turns some fields itself, so they are not listed here:
// the DC_STATUS that leads a report's data, the compression description 8
// bytes into store and fetch data, the vector chain's ids and lengths, the
// address list, the automatic registration vector, and the word at 12 of
// vector 14; in the database records the request data of a root and of both
// forms of a function's subrequest, a fan-out's address list, a target's
// report word and the saved vector chain. A value that steers a walk is read
// before its field is turned.
// Character fields and the time halves of date_time are bytes: never turned.
#include <cstddef>

#include "mora/co/qentry.h"
#include "mora/co/recxlat.h"
#include "mora/rq/rq_rhdb.h"

namespace {

constexpr XLAT_LAYOUT S(uint32_t off) { return {XL_SHORT, off, nullptr}; }
constexpr XLAT_LAYOUT L(uint32_t off) { return {XL_LONG, off, nullptr}; }
constexpr XLAT_LAYOUT N(uint32_t count) { return {XL_REPEAT, count, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};

constexpr XLAT_LAYOUT kQueueEntry[] = {
    S(0), S(2), S(4), N(12), L(8),                  // gateway words and ng_space
    L(136), S(140),                                 // req_id seq_no, recursion_no
    S(160), S(168), S(176), S(184),                 // date_time years
    S(192), S(214), L(224), S(228),                 // window word, recursion
    L(376), N(4), S(380), L(388), L(392), S(396),   // flags .. recgen_continue, sequence, status date
    N(6), S(404), L(416),                           // status .. type, entry flags
    N(6), L(628),                                   // data_ufid, int_source_ufid
    S(654), S(914), S(1174),                        // file entry words
    S(1510), S(1598), S(1676),                      // name kinds
    S(1768), S(1776), S(1784), S(1788),             // DC_NAMES dates and word, history reset
    S(4952), S(4954), S(4958), S(4960),             // hops, original_reqid, disconnected, rpt_status
    kEnd,
};

constexpr XLAT_LAYOUT kV10[] = {S(0), kEnd};
constexpr XLAT_LAYOUT kV14[] = {S(0), kEnd};

constexpr XLAT_LAYOUT kInstall[] = {N(8), S(456), L(472), S(476), S(478), kEnd};
constexpr XLAT_LAYOUT kInitiate[] = {S(254), L(260), kEnd};
// Store/fetch data; the catalog entry at 60 is the database's record and
// keeps its own layout.
constexpr XLAT_LAYOUT kStore[] = {N(4), S(0), S(58), L(2524), L(2528), kEnd};
constexpr XLAT_LAYOUT kReqId[] = {L(80), S(84), kEnd};
// The install report's words behind its DC_STATUS and corequisite names.
constexpr XLAT_LAYOUT kInstallRptWords[] = {N(7), S(464), N(4), S(480), L(488), L(492), kEnd};
constexpr XLAT_LAYOUT kInitiateRptWords[] = {S(8), S(10), L(12), L(16), kEnd};
constexpr XLAT_LAYOUT kDcStatus[] = {N(4), S(0), kEnd};

// The copy of the schedule block (record offsets 160 to 387) inside a
// reschedule command, relative to its start.
constexpr XLAT_LAYOUT kScheduleBlock[] = {S(0),  S(8),  S(16), S(24), S(32), S(54), L(64), S(68),
                                          L(216), N(4), S(220), kEnd};

constexpr XLAT_LAYOUT T1[] = {{XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, 484, nullptr},
                              {XL_STRUCT_TABLE, 0, kInstall}, kEnd};
constexpr XLAT_LAYOUT T2[] = {S(0), S(2), L(4), S(8), kEnd};
constexpr XLAT_LAYOUT T3[] = {L(0), kEnd};
constexpr XLAT_LAYOUT T4[] = {S(0), S(2), kEnd};
constexpr XLAT_LAYOUT T8[] = {S(0), kEnd};
constexpr XLAT_LAYOUT T11[] = {{XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, QE_STORE_DATA_LEN, nullptr},
                               {XL_STRUCT_TABLE, 0, kStore}, {XL_STRUCT, QE_STORE_DATA_LEN, nullptr},
                               {XL_STRUCT_SIZE, QE_INSTALL_DATA_LEN, nullptr}, {XL_STRUCT_TABLE, 0, kInstall},
                               kEnd};
constexpr XLAT_LAYOUT T12[] = {{XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, QE_STORE_DATA_LEN, nullptr},
                               {XL_STRUCT_TABLE, 0, kStore}, {XL_STRUCT, QE_STORE_DATA_LEN, nullptr},
                               {XL_STRUCT_SIZE, QE_INITIATE_DATA_LEN, nullptr}, {XL_STRUCT_TABLE, 0, kInitiate},
                               kEnd};
constexpr XLAT_LAYOUT T13[] = {S(0), S(2), L(4), kEnd};
constexpr XLAT_LAYOUT T15[] = {{XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, 88, nullptr},
                               {XL_STRUCT_TABLE, 0, kReqId}, kEnd};
constexpr XLAT_LAYOUT T18[] = {S(464), L(468), L(472), kEnd};
constexpr XLAT_LAYOUT T19[] = {L(464), L(468), kEnd};
constexpr XLAT_LAYOUT T20[] = {L(8), kEnd};
constexpr XLAT_LAYOUT T22[] = {S(8), S(10), kEnd};
constexpr XLAT_LAYOUT T24[] = {S(8), S(10), S(12), kEnd};
constexpr XLAT_LAYOUT T26[] = {S(8), S(10), S(12), {XL_STRUCT, 16, nullptr},
                               {XL_STRUCT_SIZE, QE_STORE_DATA_LEN, nullptr}, {XL_STRUCT_TABLE, 0, kStore}, kEnd};
constexpr XLAT_LAYOUT T27[] = {S(8), S(10), S(12), {XL_STRUCT, 16, nullptr}, {XL_STRUCT_SIZE, 8, nullptr},
                               {XL_STRUCT_TABLE, 0, kDcStatus}, {XL_STRUCT, 16, nullptr},
                               {XL_STRUCT_SIZE, 496, nullptr}, {XL_STRUCT_TABLE, 0, kInstallRptWords}, kEnd};
constexpr XLAT_LAYOUT T28[] = {S(8), S(10), S(12), {XL_STRUCT, 16, nullptr}, {XL_STRUCT_SIZE, 8, nullptr},
                               {XL_STRUCT_TABLE, 0, kDcStatus}, {XL_STRUCT, 16, nullptr},
                               {XL_STRUCT_SIZE, 20, nullptr}, {XL_STRUCT_TABLE, 0, kInitiateRptWords}, kEnd};
constexpr XLAT_LAYOUT T29[] = {S(8), L(12), L(92), kEnd};
constexpr XLAT_LAYOUT T38[] = {L(8), S(12), kEnd};
constexpr XLAT_LAYOUT T39[] = {S(8), kEnd};
constexpr XLAT_LAYOUT T67[] = {{XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, 88, nullptr},
                               {XL_STRUCT_TABLE, 0, kReqId}, {XL_STRUCT, 104, nullptr},
                               {XL_STRUCT_SIZE, 228, nullptr}, {XL_STRUCT_TABLE, 0, kScheduleBlock}, kEnd};
constexpr XLAT_LAYOUT T70[] = {{XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, 88, nullptr},
                               {XL_STRUCT_TABLE, 0, kReqId}, S(88), kEnd};
constexpr XLAT_LAYOUT T73[] = {L(0), S(4), kEnd};
constexpr XLAT_LAYOUT T74[] = {S(0), kEnd};
constexpr XLAT_LAYOUT kNone[] = {kEnd};

// ---- the request handler's database records --------------------------------------------

constexpr XLAT_LAYOUT At(size_t off) { return {XL_STRUCT, static_cast<uint32_t>(off), nullptr}; }
constexpr XLAT_LAYOUT Size(size_t size) { return {XL_STRUCT_SIZE, static_cast<uint32_t>(size), nullptr}; }
constexpr XLAT_LAYOUT Of(const XLAT_LAYOUT* table) { return {XL_STRUCT_TABLE, 0, table}; }
#define RHDB_HEAD At(0), Size(sizeof(req_id)), Of(kReqId)

// Subrequest data: the entry's DC_NAMES (its words, dates and ufids), the
// execution window, the status date, the request flags and type.
constexpr XLAT_LAYOUT kSubreqData[] = {
    N(6), L(offsetof(DC_NAMES, data_ufid)),  // and int_source_ufid
    S(offsetof(DC_NAMES, data_file)), S(offsetof(DC_NAMES, int_source_file)), S(offsetof(DC_NAMES, third_file)),
    S(offsetof(DC_NAMES, fetch_kind)), S(offsetof(DC_NAMES, stored_kind)), S(offsetof(DC_NAMES, delete_kind)),
    S(offsetof(DC_NAMES, date1768)), S(offsetof(DC_NAMES, date1776)), S(offsetof(DC_NAMES, word1784)),
    S(rhdb_subreq::exec_window + offsetof(QE_EXEC_WINDOW, notbef)),
    S(rhdb_subreq::exec_window + offsetof(QE_EXEC_WINDOW, notaft)),
    S(rhdb_subreq::exec_window + sizeof(QE_EXEC_WINDOW)),  // the window word
    S(rhdb_subreq::status_date_time), L(rhdb_subreq::request_flags), S(rhdb_subreq::type),
    kEnd,
};
static_assert(offsetof(DC_NAMES, int_source_ufid) == offsetof(DC_NAMES, data_ufid) + 12);
static_assert(sizeof(QE_EXEC_WINDOW) == offsetof(QUEUE_ENTRY, exec_wnd_word) - offsetof(QUEUE_ENTRY, exec_time_wnd));

// Fields the explosion leaves alone but the layout gives as integers: a
// 16-bit word, 2 bytes, a 32-bit word.
constexpr size_t kRootSpare = rhdb_root::pending_cmd + 2;
constexpr size_t kFunctCounterBlocks = rhdb_funct::fanout_count + 2;  // two blocks of 11 counters, 24 bytes each
constexpr size_t kFunctSpare = rhdb_funct::first_subreq + rhdb_subreq::len;
constexpr size_t kDomainSpare = rhdb_domain::request_flags + 4;
constexpr size_t kTargetSpare = rhdb_target::request_flags + 4;
constexpr size_t kCondWord = rhdb_funct::cond_text + 256;  // not kept by the store, still sent
static_assert(kFunctCounterBlocks + 48 == rhdb_funct::int_source_server && kFunctSpare + 8 == rhdb_funct::recv_sched);
static_assert(kCondWord + 2 == rhdb_funct::plan_block && kDomainSpare + 8 == rhdb_domain::reserved);
static_assert(kTargetSpare + 8 == rhdb_target::completed && rhdb_root::recurs_stopped == kRootSpare + 2);

constexpr XLAT_LAYOUT kRhdbRoot[] = {
    RHDB_HEAD, S(rhdb_root::type),
    At(rhdb_root::sched_block), Size(rhdb_sched::len), Of(kScheduleBlock),  // recgen_continue included
    N(10), S(rhdb_root::counts), S(rhdb_root::subreq_fanout_count), S(rhdb_root::min_date_time_bef),
    L(rhdb_root::request_flags), S(rhdb_root::full_cancel),
    N(7), S(rhdb_root::status),  // error level, plan severity, pending_cmd, spare, recurs_stopped, expl_local
    kEnd,
};
static_assert(rhdb_root::expl_local == rhdb_root::status + 12 && rhdb_root::recgen_continue == rhdb_root::sched_block + 226);

constexpr XLAT_LAYOUT kRhdbFunct[] = {
    RHDB_HEAD,
    At(rhdb_funct::subreq), Size(rhdb_subreq::len), Of(kSubreqData),
    S(kCondWord), S(rhdb_funct::plan_block),  // the plan-entry block's own word
    S(rhdb_funct::hop_count), N(10), S(rhdb_funct::domain_counts), N(11), S(rhdb_funct::target_lead),
    S(rhdb_funct::fanout_count), N(11), S(kFunctCounterBlocks), N(11), S(kFunctCounterBlocks + 24),
    N(4), S(rhdb_funct::disc_status),  // status, error level, pending_cmd
    S(rhdb_funct::submitted), L(rhdb_funct::sna_seq_no), S(rhdb_funct::history_reset),
    S(rhdb_funct::original_reqid),
    At(rhdb_funct::first_subreq), Size(rhdb_subreq::len), Of(kSubreqData),
    S(kFunctSpare), L(kFunctSpare + 4), S(rhdb_funct::recv_sched),
    kEnd,
};
static_assert(rhdb_funct::pending_cmd == rhdb_funct::disc_status + 6);

constexpr XLAT_LAYOUT kRhdbFanout[] = {RHDB_HEAD, N(3), S(rhdb_fanout_at::status), kEnd};  // pending_cmd, length
static_assert(rhdb_fanout_at::fan_blk_len == rhdb_fanout_at::status + 4);

constexpr XLAT_LAYOUT kRhdbDomain[] = {
    RHDB_HEAD, N(2), S(rhdb_domain::type), N(11), S(rhdb_domain::target_lead), N(2), S(rhdb_domain::status),
    L(rhdb_domain::request_flags), S(kDomainSpare), L(kDomainSpare + 4), kEnd,
};
static_assert(rhdb_domain::pending_cmd == rhdb_domain::type + 2 && rhdb_domain::error_level == rhdb_domain::status + 2);

constexpr XLAT_LAYOUT kRhdbTarget[] = {
    RHDB_HEAD, N(2), S(rhdb_target::type), N(2), S(rhdb_target::status), N(2), L(rhdb_target::error_code),
    S(kTargetSpare), L(kTargetSpare + 4), S(rhdb_target::completed), S(rhdb_target::report), kEnd,
};
static_assert(rhdb_target::pending_cmd == rhdb_target::type + 2 && rhdb_target::error_level == rhdb_target::status + 2 &&
              rhdb_target::request_flags == rhdb_target::error_code + 4);

constexpr XLAT_LAYOUT kRhdbQvector[] = {RHDB_HEAD, L(rhdb_qvector_at::length), kEnd};
#undef RHDB_HEAD

struct Named {
  const char* name;
  const XLAT_LAYOUT* table;
};

constexpr Named kTables[] = {
    {"QUEUE_ENTRY", kQueueEntry}, {"V10", kV10}, {"V14", kV14},
    {"RR:1", T1}, {"RR:2", T2}, {"RR:3", T3}, {"RR:4", T4}, {"RR:5", kInitiate}, {"RR:8", T8},
    {"RR:9", kStore}, {"RR:10", kStore}, {"RR:11", T11}, {"RR:12", T12}, {"RR:13", T13},
    {"RR:15", T15}, {"RR:17", kInstallRptWords}, {"RR:18", T18}, {"RR:19", T19}, {"RR:20", T20},
    {"RR:21", kInitiateRptWords}, {"RR:22", T22}, {"RR:24", T24}, {"RR:25", T24}, {"RR:26", T26},
    {"RR:27", T27}, {"RR:28", T28}, {"RR:29", T29}, {"RR:36", kNone}, {"RR:38", T38}, {"RR:39", T39},
    {"RR:64", kInitiate}, {"RR:67", T67}, {"RR:68", T15}, {"RR:69", T15}, {"RR:70", T70},
    {"RR:73", T73}, {"RR:74", T74},
    {"DAS:17", kRhdbRoot}, {"DAS:18", kRhdbFunct}, {"DAS:19", kRhdbFanout}, {"DAS:20", kRhdbDomain},
    {"DAS:21", kRhdbTarget}, {"DAS:30", kRhdbQvector},
};

[[maybe_unused]] const bool g_registered = [] {
  for (const Named& t : kTables) co_xlat_register(t.name, t.table);
  return true;
}();

}  // namespace
