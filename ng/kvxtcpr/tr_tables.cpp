// The receiver's four grammars for kvxng: the pre-parse table (the first
// segment of every MU), the DTMU and DRMU tables (the reassembled header
// structures) and the DCMU table (the continuation prefix). Lengths count
// the headers; an entry with minimum occurrence 0 is optional.
//
// Shapes that recur:
//   DSU name  LT of 8..22 bytes: X'01' RGN and X'02' REN, LTs of 3..10, once
//   user name LT of 8..22 bytes: X'01' DGN and X'02' DEN, the same
//   other     a wildcard LT whose contents are skipped
// The destination list holds groups without header: a DSU name, then up to
// 256 user names, 1 to 256 groups.
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr uint32_t LLID = NG_GDS, LT = NG_SUBFIELD, OPT = NG_OPTIONAL, LAST = NG_LAST, ANY = NG_ANY,
                   GROUP = NG_GROUP, FIRST = NG_CHOICE_FIRST, MID = NG_CHOICE_MID, END = NG_CHOICE_LAST;
constexpr uint16_t kMany = 0xFFFF;

constexpr NG_PRS_ENTRY entry(uint16_t pos, uint16_t id, uint32_t flags, uint32_t min_len, uint32_t max_len,
                             uint16_t min_occ = 1, uint16_t max_occ = 1, NG_CALLBACK handler = nullptr,
                             const NG_PRS_ENTRY* members = nullptr) {
  return {pos, id, members, flags, min_len, max_len, min_occ, max_occ, nullptr, nullptr, handler};
}
constexpr NG_PRS_ENTRY other(uint16_t pos, uint32_t max_len) {
  return entry(pos, 0, LT | OPT | ANY | LAST, 2, max_len, 0, kMany);
}

// A pair of names under one key: RGN and REN, or DGN and DEN.
struct Names {
  NG_PRS_ENTRY e[2];
};
const Names names(NG_CALLBACK first, NG_CALLBACK second) {
  return {{entry(0, 0x01, LT, 3, 10, 1, 1, first), entry(1, 0x02, LT | LAST, 3, 10, 1, 1, second)}};
}

// ---- the pre-parse table
const NG_PRS_ENTRY kSemu[] = {
    entry(0, 0x7D, LT, 6, 6, 1, 1, tr_pfn_snarc),
    entry(1, 0x03, LT | OPT, 6, 6, 0, 1, tr_pfn_muid_p),
    entry(2, 0x06, LT | OPT, 4, 4, 0, 1, tr_pfn_muinst_p),
    other(3, 236),
};
const NG_PRS_ENTRY kCqmu[] = {
    entry(0, 0x03, LT, 6, 6, 1, 1, tr_pfn_muid_p),
    entry(1, 0x06, LT, 4, 4, 1, 1, tr_pfn_muinst_p),
    other(2, 242),
};
const NG_PRS_ENTRY kPrmu[] = {entry(0, 0x03, LT, 6, 6, 1, 1, tr_pfn_muid_p), other(1, 246)};
const NG_PRS_ENTRY kRrmu[] = {
    entry(0, 0x03, LT, 6, 6, 1, 1, tr_pfn_muid_p),
    entry(1, 0x09, LT | LAST, 10, 13, 1, 1, tr_pfn_time),
};
const NG_PRS_ENTRY kFirstPrefix[] = {
    entry(0, 0x01, LT, 4, 4),
    entry(1, 0x03, LT | OPT, 6, 6, 0, 1, tr_pfn_muid_p),
    entry(2, 0x06, LT | OPT | LAST, 4, 4, 0, 1, tr_pfn_muinst_p),
};
const NG_PRS_ENTRY kFirstContPrefix[] = {
    entry(0, 0x03, LT, 6, 6, 1, 1, tr_pfn_muid_p),
    entry(1, 0x06, LT, 4, 4, 1, 1, tr_pfn_muinst_p),
    entry(2, 0x02, LT | OPT | LAST, 2, 10, 0, 1),
};
const NG_PRS_ENTRY kFirstStructures[] = {
    entry(0, TR_ID_SEMU, LLID | FIRST, 10, 256, 1, 1, nullptr, kSemu),
    entry(1, TR_ID_CQMU, LLID | MID, 14, 256, 1, 1, nullptr, kCqmu),
    entry(2, TR_ID_PRMU, LLID | MID, 10, 256, 1, 1, nullptr, kPrmu),
    entry(3, TR_ID_RRMU, LLID | MID, 20, 23, 1, 1, nullptr, kRrmu),
    entry(4, TR_ID_TRANSPORT_PREFIX, LLID | MID, 8, 18, 1, 1, nullptr, kFirstPrefix),
    entry(5, TR_ID_REPORT_PREFIX, LLID | MID, 8, 18, 1, 1, nullptr, kFirstPrefix),
    entry(6, TR_ID_CONT_PREFIX, LLID | END | LAST, 14, 24, 1, 1, nullptr, kFirstContPrefix),
};

// ---- the DTMU table
const NG_PRS_ENTRY kPrefix[] = {
    entry(0, 0x01, LT, 4, 4, 1, 1, tr_pfn_hopcnt),
    entry(1, 0x03, LT, 6, 6, 0, 1, tr_pfn_muid_f),
    entry(2, 0x06, LT | LAST, 4, 4, 0, 1),
};
const Names kOrigin = names(tr_pfn_orgnrgn, tr_pfn_orgnren), kOriginUser = names(tr_pfn_orgndgn, tr_pfn_orgnden),
            kReportTo = names(tr_pfn_rptrgn, tr_pfn_rptren), kReportToUser = names(tr_pfn_rptdgn, tr_pfn_rptden),
            kDest = names(tr_pfn_dstrgn, tr_pfn_dstren), kDestUser = names(tr_pfn_dstdgn, tr_pfn_dstden),
            kReporting = names(tr_pfn_rptgrgn, tr_pfn_rptgren), kReceiving = names(tr_pfn_rcvrgn, tr_pfn_rcvren);
const NG_PRS_ENTRY kCommand[] = {
    entry(0, 0x01, LT | OPT, 5, 5, 0, 1, tr_pfn_distflags),
    entry(1, 0x02, LT | OPT, 5, 32, 0, 1, tr_pfn_svcparms),
    entry(2, 0x03, LT | OPT, 10, 10, 0, 1, tr_pfn_svrbcnt),
    entry(3, 0x04, LT, 3, 10, 1, 1, tr_pfn_orgnagt),
    entry(4, 0x05, LT | OPT, 3, 10, 0, 1, tr_pfn_server),
    entry(5, 0x06, LT, 8, 22, 1, 1, nullptr, kOrigin.e),
    entry(6, 0x07, LT | OPT, 8, 22, 0, 1, nullptr, kOriginUser.e),
    entry(7, 0x08, LT, 15, 17, 1, 1, tr_pfn_sqnodtm),
    entry(8, 0x09, LT | OPT, 3, 10, 0, 1),
    entry(9, 0x0A, LT | OPT, 3, 130, 0, 1, tr_pfn_agtcrl),
    entry(10, 0x0B, LT | OPT, 8, 22, 0, 1, nullptr, kReportTo.e),
    entry(11, 0x0C, LT | OPT, 8, 22, 0, 1, nullptr, kReportToUser.e),
    entry(12, 0x0D, LT | OPT, 5, 32, 0, 1, tr_pfn_rptsvcpms),
    entry(13, 0x0E, LT | OPT, 3, 10, 0, 1, tr_pfn_rptagt),
    entry(14, 0x0F, LT | OPT, 3, 10, 0, 1, tr_pfn_dstagt),
    other(15, 3728),
};
const NG_PRS_ENTRY kDestGroup[] = {
    entry(0, 0x01, LT, 8, 22, 1, 1, nullptr, kDest.e),
    entry(1, 0x02, LT | OPT | LAST, 8, 22, 0, 256, tr_pfn_dstuser, kDestUser.e),
};
const NG_PRS_ENTRY kDestList[] = {entry(0, 0x01, GROUP | LT | LAST, 8, 5654, 1, 256, tr_pfn_dest, kDestGroup)};
const NG_PRS_ENTRY kDtmu[] = {
    entry(0, TR_ID_TRANSPORT_PREFIX, LLID, 8, 18, 1, 1, nullptr, kPrefix),
    entry(1, TR_ID_TRANSPORT_CMD, LLID, 30, 4096, 1, 1, nullptr, kCommand),
    entry(2, TR_ID_DEST_LIST, LLID | LAST, 12, 11268, 1, 1, nullptr, kDestList),
};

// ---- the DRMU table
const NG_PRS_ENTRY kReportCommand[] = {
    entry(0, 0x02, LT | OPT, 5, 32, 0, 1, tr_pfn_svcparms),
    entry(1, 0x04, LT, 3, 10, 1, 1, tr_pfn_rptagt),
    entry(2, 0x06, LT, 8, 22, 1, 1, nullptr, kReporting.e),
    entry(3, 0x09, LT, 11, 13, 1, 1, tr_pfn_rptdtm),
    other(4, 4015),
};
const NG_PRS_ENTRY kReportToNames[] = {
    entry(0, 0x01, LT, 8, 22, 1, 1, nullptr, kReportTo.e),
    entry(1, 0x02, LT | OPT | LAST, 8, 22, 0, 1, nullptr, kReportToUser.e),
};
const NG_PRS_ENTRY kReportInfo[] = {
    entry(0, 0x06, LT | OPT, 8, 22, 0, 1, nullptr, kOrigin.e),
    entry(1, 0x07, LT | OPT, 8, 22, 0, 1, nullptr, kOriginUser.e),
    entry(2, 0x08, LT, 15, 17, 1, 1, tr_pfn_sqnodtm),
    entry(3, 0x09, LT | OPT, 3, 10, 0, 1),
    entry(4, 0x0A, LT | OPT, 3, 130, 0, 1, tr_pfn_agtcrl),
    entry(5, 0x0B, LT | OPT, 3, 10, 0, 1, tr_pfn_orgnagt),
    entry(6, 0x0C, LT | OPT, 3, 10, 0, 1, tr_pfn_dstagt),
    entry(7, 0x10, LT | OPT, 8, 22, 0, 1, nullptr, kReceiving.e),
    other(8, 3849),
};
const NG_PRS_ENTRY kDrmu[] = {
    entry(0, TR_ID_REPORT_PREFIX, LLID, 8, 18, 1, 1, nullptr, kPrefix),
    entry(1, TR_ID_REPORT_CMD, LLID, 26, 4096, 1, 1, nullptr, kReportCommand),
    entry(2, TR_ID_REPORT_TO, LLID, 12, 48, 1, 1, nullptr, kReportToNames),
    entry(3, TR_ID_REPORT_INFO, LLID | LAST, 18, 4096, 1, 1, nullptr, kReportInfo),
};

// ---- the DCMU table
const NG_PRS_ENTRY kContPrefixFields[] = {
    entry(0, 0x03, LT, 6, 6),
    entry(1, 0x06, LT, 4, 4),
    entry(2, 0x02, LT | OPT | LAST, 2, 10, 0, 1, tr_pfn_rbpos),
};
const NG_PRS_ENTRY kDcmu[] = {entry(0, TR_ID_CONT_PREFIX, LLID | LAST, 14, 24, 1, 1, nullptr, kContPrefixFields)};

}  // namespace

const NG_PRS_ENTRY tr_preparse_table = entry(0, 0, LAST, 8, 256, 1, 1, nullptr, kFirstStructures);
const NG_PRS_ENTRY tr_dtmu_table = entry(0, 0, LAST, 50, 15382, 1, 1, nullptr, kDtmu);
// The DRMU's bounds without its condition report (10 to 32767 bytes), which
// is stored as it comes and never buffered with the header.
const NG_PRS_ENTRY tr_drmu_table = entry(0, 0, LAST, 74 - 10, 41025 - 32767, 1, 1, nullptr, kDrmu);
const NG_PRS_ENTRY tr_dcmu_table = entry(0, 0, LAST, 14, 24, 1, 1, nullptr, kDcmu);
