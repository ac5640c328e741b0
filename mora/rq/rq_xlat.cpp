// Layout tables of the queue entry for the base library's record
// translation between platforms (recxlat.h), registered when the library
// is loaded: "QUEUE_ENTRY" (the integers of the fixed part outside the
// type-specific data), "V10" and "V14" (the integers the base library does
// not turn itself), and "RR:<type>" for the type-specific data of each type.
//
// The base library turns some fields itself, so they are not listed here:
// the DC_STATUS that leads a report's data, the compression description 8
// bytes into store and fetch data, the vector chain's ids and lengths, the
// address list, the automatic registration vector, and the word at 12 of
// vector 14. A value that steers a walk is read before its field is turned.
// Character fields and the time halves of date_time are bytes: never turned.
#include "mora/co/qentry.h"
#include "mora/co/recxlat.h"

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
};

[[maybe_unused]] const bool g_registered = [] {
  for (const Named& t : kTables) co_xlat_register(t.name, t.table);
  return true;
}();

}  // namespace
