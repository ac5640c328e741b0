// Layout tables of the request blocks for the base library's record
// translation between platforms (recxlat.h): the integers behind the
// 28-byte header of every block, in the current layout and in the layouts
// of the older releases ("RB:<letters>_31", "RB:<letters>_1"), and the
// filters and list elements that blocks embed. Registered by
// rb_register_layouts (kvxrb.h), which the remote road calls before its
// first block (a client or an agent there loads nothing of the server) and
// the server's library when it loads: both sides turn the blocks by the
// same tables.
//
// Not here: the records inside the blocks, whose layouts their owners
// register (queue entries: the request-queue library; database records: the
// database library; release 1's queue entries and catalog entries: the
// request-block API server), and the header RB_COMMON, the base library's
// own.
#include <utility>

#include "mora/co/recxlat.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_queues.h"
#include "mora/rb/rb_request.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

constexpr XLAT_LAYOUT S(uint32_t off) { return {XL_SHORT, off, nullptr}; }
constexpr XLAT_LAYOUT L(uint32_t off) { return {XL_LONG, off, nullptr}; }
constexpr XLAT_LAYOUT C(uint32_t off) { return {XL_CHAR, off, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};

// ---- session, trace and log blocks -----------------------------------------------------
// 'ON': authorization flags, client kind, target OS, target type, max
// targets, version, level, session key, plan authorization, protocol.
constexpr XLAT_LAYOUT kStartApi[] = {L(220), S(224), S(226), S(228), S(230), L(232),
                                     L(236), L(260), L(264), S(268), kEnd};
// 'DT': the year and the seconds since 1970.
constexpr XLAT_LAYOUT kDateTime[] = {S(28), L(36), kEnd};
// 'TR': agent mask, action, query answer.
constexpr XLAT_LAYOUT kTraceCtl[] = {S(92), S(94), S(96), kEnd};
// 'LM': message number, kind.
constexpr XLAT_LAYOUT kLogMessage[] = {S(28), S(30), kEnd};
// 'HL': action.
constexpr XLAT_LAYOUT kHoldCtl[] = {S(92), kEnd};
// 'PW': the year of the last failed logon.
constexpr XLAT_LAYOUT kCheckPwd[] = {S(124), kEnd};
// 'QM': log generation, offsets, the years of the time range, sequence
// numbers and recursions, the switches, level, counts and the log's size;
// the answer area is text.
constexpr XLAT_LAYOUT kQueryLog[] = {L(92),  L(184), L(188), L(192), S(196), S(204), L(220), L(224), S(228),
                                     S(230), S(328), S(330), S(332), S(334), S(338), S(340), S(342), L(344),
                                     kEnd};

// ---- request functions -----------------------------------------------------------------
// The blocks' own fields only: the queue entry each block carries is walked
// by the base library's entry translation, which also picks the
// type-specific data's layout by the request type. Listing the entry's
// integers here as well would turn them twice. 'PR' has no field of its own
// beside its entry.
constexpr XLAT_LAYOUT kSchedRequest[] = {S(RB_SR_ACTION), kEnd};
constexpr XLAT_LAYOUT kRcvRequest[] = {L(RB_RR_TIMEOUT), S(RB_RR_TOGEN), L(RB_RR_TOGEN + 4), S(RB_RR_ENTRY_LEN),
                                       kEnd};

// ---- records of the server database ('AE', 'DE', 'QE', 'LE') ---------------------------
// The record in the block is translated by its type.
// 'AE': action, record length, entry type, piece length, key number, key offsets.
constexpr XLAT_LAYOUT kAddEntry[] = {S(28), S(30), S(32), S(34), S(36), S(38), S(40), kEnd};
// 'DE': the words of the key.
constexpr XLAT_LAYOUT kDeleteEntry[] = {S(32), S(34), kEnd};
constexpr XLAT_LAYOUT kQueryEntry[] = {S(RB_QE_REC_TYPE), S(RB_QE_REC_SIZE), S(RB_QE_WANTED),
                                       S(RB_QE_KEY_KIND), S(RB_QE_KEY_OFF1), S(RB_QE_KEY_OFF2), kEnd};
// 'LE': the block's own words (index, count, type, record length, total);
// the two filters, which the translation finds by list type, have offsets
// from byte 28.
constexpr XLAT_LAYOUT kListEntry[] = {S(RB_LE_INDEX), S(RB_LE_COUNT), S(RB_LE_TYPE), S(RB_LE_RECLEN),
                                      S(RB_LE_TOTAL), kEnd};
constexpr uint32_t filter(size_t off) { return static_cast<uint32_t>(off - RB_LE_FILTER); }
constexpr XLAT_LAYOUT kFilterTg[] = {S(filter(RB_LE_TYPES)), C(filter(RB_LE_MODES)), C(filter(RB_LE_OS)),
                                     S(filter(RB_LE_OS_LOW)), S(filter(RB_LE_OS_HIGH)), kEnd};
// Release 3.1's target filter ends with its mode mask: the operating
// system fields behind it are the current layout's.
constexpr XLAT_LAYOUT kFilterTg31[] = {S(filter(RB_LE_TYPES)), C(filter(RB_LE_MODES)), kEnd};
constexpr XLAT_LAYOUT kFilterCms[] = {S(filter(RB_LE_CMS_VIEW)), kEnd};
// Release 3.1: the same words behind its 532-byte selection part.
constexpr uint32_t kShift31 = RB_LE_COUNT - 562;
constexpr XLAT_LAYOUT kListEntry31[] = {S(RB_LE_INDEX - kShift31), S(RB_LE_COUNT - kShift31),
                                        S(RB_LE_TYPE - kShift31),  S(RB_LE_RECLEN - kShift31),
                                        S(RB_LE_TOTAL - kShift31), kEnd};
// Release 1: the same words behind its 142-byte selection part, whose
// filters lie where the current ones do.
constexpr uint32_t kShift1 = RB_LE_COUNT - 172;
constexpr XLAT_LAYOUT kListEntry1[] = {S(RB_LE_INDEX - kShift1), S(RB_LE_COUNT - kShift1),
                                       S(RB_LE_TYPE - kShift1),  S(RB_LE_RECLEN - kShift1),
                                       S(RB_LE_TOTAL - kShift1), kEnd};

// ---- lists, queues, authorization and prerequisites ------------------------------------
// The records inside the answers are translated by the base library by
// their record type.
// 'LS', 'LD': entry count, record type (group kind), entry length.
constexpr XLAT_LAYOUT kListEntries[] = {S(RB_LS_COUNT), S(RB_LS_TYPE), S(RB_LS_ENTRY_LEN), kEnd};
// Release 3.1: the same words behind its 532-byte selection part.
constexpr XLAT_LAYOUT kListEntries31[] = {S(560), S(562), S(564), kEnd};
// 'LR' of release 1: entry count and entry length of its queue entries.
constexpr XLAT_LAYOUT kListRequest[] = {S(92), S(94), kEnd};
// The request selection (offsets in the selection area): sequence,
// recursion, the years of the window, status mask, error level, type.
constexpr XLAT_LAYOUT kFilterReq[] = {L(80), S(84), S(232), S(240), S(252), S(254), S(256), kEnd};
// 'LH': queue id, the filter's sequence and recursion, status and type,
// entry count and length.
constexpr XLAT_LAYOUT kListRhQueue[] = {S(RB_LH_QUEUE), L(RB_LH_FILTER + 80), S(RB_LH_FILTER + 84), S(184),
                                        S(186), S(RB_LH_COUNT), S(RB_LH_ENTRY_LEN), kEnd};
// 'PS': the request id's sequence and recursion.
constexpr XLAT_LAYOUT kPurge[] = {L(28 + 80), S(28 + 84), kEnd};
// 'UA': action.
constexpr XLAT_LAYOUT kUpdateAuth[] = {S(168), kEnd};
// 'AM': marker, record type, record length, record count.
constexpr XLAT_LAYOUT kAddMentry[] = {S(28), S(30), S(32), S(34), kEnd};
// 'GP': most elements, elements returned; each element: inform, father.
constexpr XLAT_LAYOUT kGetPrereq[] = {S(RB_GP_MAX), S(RB_GP_COUNT), kEnd};
constexpr XLAT_LAYOUT kPrereqElement[] = {S(76), S(78), kEnd};

// ---- catalog and stored files ----------------------------------------------------------
// The catalog entries inside 'AC', 'QC' and 'GL' and the entries of a 'LC'
// answer are translated as catalog records by the base library.
// 'AC': local-name flag, catalog mode, token flag.
constexpr XLAT_LAYOUT kCat[] = {S(28), S(30), S(2496), kEnd};
// 'DC', 'QU': mode; 'DF': override.
constexpr XLAT_LAYOUT kUncat[] = {S(104), kEnd};
// 'QC': keep_date; 'GL': filesysid.
constexpr XLAT_LAYOUT kMatchCat[] = {S(2568), kEnd};
// 'VC': view, count; each RB_VC_GLOB: its result.
constexpr XLAT_LAYOUT kViewCat[] = {S(28), S(30), kEnd};
constexpr XLAT_LAYOUT kVcGlob[] = {S(76), kEnd};
// 'LC': index, view, num_entries, entry_length, wait time, index_first,
// match position, total_entries, class code, exclusive.
constexpr XLAT_LAYOUT kListCat[] = {S(104), S(170), S(172), S(174), L(176), S(180),
                                    S(182), S(184), L(188), S(192), kEnd};
// 'PF': year of the file date, open flags, file size, position, piece length.
constexpr XLAT_LAYOUT kPut[] = {S(360), L(368), L(372), L(376), S(380), kEnd};
// 'GF': year of the file date, file size, position, piece length.
constexpr XLAT_LAYOUT kGet[] = {S(360), L(368), L(372), S(376), kEnd};
// Release 1. 'AC': local-name flag. 'QC': keep_date. 'LC': the words of
// the current block up to its wait time, then index_first, match position
// and total_entries (its entries follow at 188). 'PF': year of the file
// date, open flags, piece length (its data follows at 374).
constexpr XLAT_LAYOUT kCat1[] = {S(28), kEnd};
constexpr XLAT_LAYOUT kMatchCat1[] = {S(764), kEnd};
constexpr XLAT_LAYOUT kListCat1[] = {S(104), S(170), S(172), S(174), L(176), S(180), S(182), S(184), kEnd};
constexpr XLAT_LAYOUT kPut1[] = {S(360), L(368), S(372), kEnd};

// ---- transmission queues ---------------------------------------------------------------
// 'LQ': queues, communication status, entry count, name kind, queue types
// and states (its entries are TCQ_ENTRY records, their owner's layout).
constexpr XLAT_LAYOUT kListTcq[] = {S(RB_LQ_QUEUES), S(RB_LQ_COMM_STATUS), S(RB_LQ_COUNT), S(RB_LQ_NAME_KIND),
                                    S(RB_LQ_TYPES),  S(RB_LQ_STATES),      kEnd};
// 'DQ': queue type, status, entry count and length, start offset, start
// distribution, distributions.
constexpr XLAT_LAYOUT kDisplayTcq[] = {S(RB_DQ_TYPE),         S(RB_DQ_STATUS),     S(RB_DQ_COUNT), S(RB_DQ_ENTRY_LEN),
                                       S(RB_DQ_START_OFFSET), L(RB_DQ_START_DIST), L(RB_DQ_DISTS), kEnd};
// 'MQ': action, complete, distribution number, total, num, token and
// generation, queue type.
constexpr XLAT_LAYOUT kManageTcq[] = {S(RB_MQ_ACTION), S(RB_MQ_COMPLETE), L(RB_MQ_DIST),     S(RB_MQ_TOTAL),
                                      S(RB_MQ_NUM),    S(RB_MQ_TOGEN),    L(RB_MQ_TOGEN + 4), S(RB_MQ_TYPE),
                                      kEnd};
// 'MC': action, quiesce option.
constexpr XLAT_LAYOUT kManageComms[] = {S(RB_MC_ACTION), S(RB_MC_QUIESCE_OPT), kEnd};

}  // namespace

void rb_register_layouts() {
  static const bool registered = [] {
    const std::pair<const char*, const XLAT_LAYOUT*> tables[] = {
        {"RB:ON", kStartApi},         {"RB:DT", kDateTime},        {"RB:TR", kTraceCtl},
        {"RB:LM", kLogMessage},       {"RB:HL", kHoldCtl},         {"RB:PW", kCheckPwd},
        {"RB:QM", kQueryLog},         {"RB:SR", kSchedRequest},    {"RB:RR", kRcvRequest},
        {"RB:AE", kAddEntry},         {"RB:DE", kDeleteEntry},     {"RB:QE", kQueryEntry},
        {"RB:LE", kListEntry},        {"RB_FILTER_TG", kFilterTg}, {"RB_FILTER_CMS", kFilterCms},
        {"RB:LE_31", kListEntry31},   {"RB:LE_1", kListEntry1},
        {"RB_FILTER_TG_31", kFilterTg31},
        {"RB:LS", kListEntries},      {"RB:LD", kListEntries},     {"RB:LS_31", kListEntries31},
        {"RB:LD_31", kListEntries31}, {"RB:LR", kListRequest},     {"RB_FILTER_REQ", kFilterReq},
        {"RB:LH", kListRhQueue},      {"RB:PS", kPurge},           {"RB:UA", kUpdateAuth},
        {"RB:AM", kAddMentry},        {"RB:GP", kGetPrereq},       {"DC_CF_PREREQ", kPrereqElement},
        {"RB:AC", kCat},              {"RB:DC", kUncat},           {"RB:QU", kUncat},
        {"RB:DF", kUncat},            {"RB:QC", kMatchCat},        {"RB:GL", kMatchCat},
        {"RB:VC", kViewCat},          {"RB_VC_GLOB", kVcGlob},     {"RB:LC", kListCat},
        {"RB:PF", kPut},              {"RB:GF", kGet},             {"RB:AC_1", kCat1},
        {"RB:QC_1", kMatchCat1},      {"RB:LC_1", kListCat1},      {"RB:PF_1", kPut1},
        {"RB:LQ", kListTcq},          {"RB:DQ", kDisplayTcq},      {"RB:MQ", kManageTcq},
        {"RB:MC", kManageComms},
    };
    for (const auto& [name, table] : tables) co_xlat_register(name, table);
    return true;
  }();
  (void)registered;
}
