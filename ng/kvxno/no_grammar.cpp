// The grammars of the gateway, as data for the table-driven parser: the
// Agent Object (root X'1573': an MS unit X'1212', a file-services request
// X'1530' or a file-services report X'154A'), the agent unit-of-work
// correlator X'1549' and the condition report X'1532' of a distribution
// report. Entries list a level in the order the writer sends
// it; lengths count the header (LLID 4 bytes, LT 2 bytes); the report
// vectors are checked as wholes here, their contents with their handlers.
//
// The correlator's root is handed only its data (the parser starts behind
// the 4-byte header), so its lengths are those of the data: 23 to 124
// bytes (an X'1549' of 27 to 128).
#include "ng/kvxno/no.h"

namespace {

// G entries carry two-byte ids and lengths from 4, S entries one-byte ids and lengths from 2, so
// the two kinds cannot swap flags without their limits changing too.
constexpr uint32_t G = NG_GDS, S = NG_SUBFIELD, O = NG_OPTIONAL, L = NG_LAST, A = NG_ANY, R = NG_REPORT;
// Alternatives form one unbroken run in a table: C1 opens it, CM entries continue it and CL closes
// it. A new alternative belongs inside the run, not behind CL.
constexpr uint32_t C1 = NG_CHOICE_FIRST, CM = NG_CHOICE_MID, CL = NG_CHOICE_LAST;

// Left at its defaults, an entry occurs once, has no members and no handler, and depends on no
// sibling. `excl` and `req` name siblings by position, not by id.
constexpr NG_PRS_ENTRY e(uint16_t pos, uint16_t id, uint32_t flags, uint32_t min, uint32_t max,
                         const NG_PRS_ENTRY* kids = nullptr, NG_CALLBACK cb = nullptr, uint16_t min_occ = 1,
                         uint16_t max_occ = 1, const uint16_t* excl = nullptr, const uint16_t* req = nullptr) {
  // The braces fill NG_PRS_ENTRY by position, and `kids` goes ahead of the flags here although it
  // comes after the lengths in the parameters. A change in the struct's order has to be followed
  // here.
  return {pos, id, kids, flags, min, max, min_occ, max_occ, excl, req, cb};
}

// Global-name tokens X'01' (mandatory) to X'0A'.
constexpr NG_PRS_ENTRY tok(uint16_t pos, uint16_t last, NG_CALLBACK cb) {
  // Id and flags follow from the position: tok(0, 9) gives a mandatory X'01', tok(9, 9) an
  // optional X'0A' that ends its level. The 3 to 18 bytes are the 2-byte header and 1 to 16
  // characters, the room insert_token has for one token.
  return e(pos, uint16_t(pos + 1), S | (pos ? O : 0) | (pos == last ? L : 0), 3, 18, nullptr, cb);
}
// Ten full tokens take 10 * 18 = 180 bytes; with the header of X'87' that is the 182 allowed in
// kCmRequest.
constexpr NG_PRS_ENTRY kCoreqTokens[] = {
    tok(0, 9, en_8050_87_tok), tok(1, 9, en_8050_87_tok), tok(2, 9, en_8050_87_tok), tok(3, 9, en_8050_87_tok),
    tok(4, 9, en_8050_87_tok), tok(5, 9, en_8050_87_tok), tok(6, 9, en_8050_87_tok), tok(7, 9, en_8050_87_tok),
    tok(8, 9, en_8050_87_tok), tok(9, 9, en_8050_87_tok)};
// Seven tokens, not ten: en_all_comp_20 may append two more, and the name's offset table has ten
// places. Seven full ones and a header make the 128 bytes allowed for X'10' in kComponent.
constexpr NG_PRS_ENTRY kCompTokens[] = {tok(0, 6, en_all_comp_10_tok), tok(1, 6, en_all_comp_10_tok),
                                        tok(2, 6, en_all_comp_10_tok), tok(3, 6, en_all_comp_10_tok),
                                        tok(4, 6, en_all_comp_10_tok), tok(5, 6, en_all_comp_10_tok),
                                        tok(6, 6, en_all_comp_10_tok)};

// Start and end are 9 bytes each: the header and the seven bytes window_time reads. X'30' and
// X'40' have no handler, so their values are not looked at.
constexpr NG_PRS_ENTRY kWindow[] = {
    e(0, 0x10, S | O, 9, 9, nullptr, en_all_0B_10), e(1, 0x20, S | O, 9, 9, nullptr, en_all_0B_20),
    e(2, 0x30, S | O, 5, 5), e(3, 0x40, S | O | L, 4, 4)};

// en_8050_81 asks for these entries by number (0, 1, 3, 5, 6, 7 and 10), so inserting or
// reordering one means changing that handler too. X'A0' and X'B0' are accepted without their
// values being used. X'70' may be 4 bytes long, but its handler reads the first data byte alone.
constexpr NG_PRS_ENTRY kInstall[] = {
    e(0, 0x20, S, 3, 3, nullptr, en_8050_81_20),     e(1, 0x30, S, 3, 3, nullptr, en_8050_81_30),
    e(2, 0x40, S, 3, 3, nullptr, en_8050_81_40),     e(3, 0x50, S | O, 3, 3, nullptr, en_8050_81_50),
    e(4, 0x60, S, 3, 3, nullptr, en_8050_81_60),     e(5, 0x70, S | O, 3, 4, nullptr, en_8050_81_70),
    e(6, 0x80, S | O, 3, 3, nullptr, en_8050_81_80), e(7, 0x90, S | O, 3, 3, nullptr, en_8050_81_90),
    e(8, 0xA0, S | O, 3, 3),                         e(9, 0xB0, S | O, 4, 4),
    e(10, 0xC0, S | O, 3, 3, nullptr, en_8050_81_C0), e(11, 0xD0, S | O | L, 3, 3, nullptr, en_8050_81_D0)};
// Position 1 is the number en_8050_83 tests before it fills in a default for X'80'; the value of
// X'90' is not used.
constexpr NG_PRS_ENTRY kRemove[] = {e(0, 0x60, S, 3, 3, nullptr, en_8050_83_60),
                                    e(1, 0x80, S | O, 3, 3, nullptr, en_8050_83_80), e(2, 0x90, S | O | L, 3, 3)};
// One or two 3-byte entries behind a 2-byte header give the 5 to 8 bytes allowed for X'89'.
constexpr NG_PRS_ENTRY kUninstall[] = {e(0, 0x10, S, 3, 3, nullptr, en_8050_89_10),
                                       e(1, 0x20, S | O | L, 3, 3, nullptr, en_8050_89_20)};
// X'10' has to come first, because the handler of X'20' appends to the name that the tokens of
// X'10' have built. The largest case is 2 + 128 + 18 = 148 bytes, the limit wherever this table is
// used.
constexpr NG_PRS_ENTRY kComponent[] = {e(0, 0x10, S, 5, 128, kCompTokens),
                                       e(1, 0x20, S | O | L, 3, 18, nullptr, en_all_comp_20)};
// Position 1 of kCmRequest is X'81'. These lists hold positions and end with NG_END_POSITIONS, so
// renumbering a table means renumbering its lists.
constexpr uint16_t kWithInstall[] = {1, NG_END_POSITIONS};
// Position 4 of kCmRequest is X'89'.
constexpr uint16_t kWithUninstall[] = {4, NG_END_POSITIONS};
// X'87' has to follow X'81', whose handler clears the co-requisite slots and resets their count.
// Its maximum of 6 matches the six slots cleared there. X'87' and X'8A' are tied to their request
// through the lists above.
constexpr NG_PRS_ENTRY kCmRequest[] = {
    e(0, 0x0B, S | O, 2, 28, kWindow),
    e(1, 0x81, S | C1, 2, 255, kInstall, en_8050_81),
    e(2, 0x83, S | CM, 2, 255, kRemove, en_8050_83),
    e(3, 0x85, S | CM, 2, 2, nullptr, en_8050_85),
    e(4, 0x89, S | CL, 5, 8, kUninstall, en_8050_89),
    e(5, 0x87, S | O, 2, 182, kCoreqTokens, en_8050_87, 1, 6, nullptr, kWithInstall),
    e(6, 0x8A, S | L, 7, 148, kComponent, nullptr, 0, 1, nullptr, kWithUninstall)};

// X'10' may bring up to four data bytes, of which the handler uses the first. With X'20' the
// largest X'81' is 2 + 6 + 3 = 11 bytes.
constexpr NG_PRS_ENTRY kActivateOptions[] = {e(0, 0x10, S, 3, 6, nullptr, en_8066_81_10),
                                             e(1, 0x20, S | O | L, 3, 3, nullptr, en_8066_81_20)};
// X'07' and X'09' have neither members nor a handler, so nothing of them reaches the queue entry.
constexpr NG_PRS_ENTRY kActivate[] = {e(0, 0x07, S | O, 2, 18), e(1, 0x09, S | O, 2, 255),
                                      e(2, 0x0B, S | O, 2, 28, kWindow),
                                      e(3, 0x81, S | L, 2, 11, kActivateOptions, en_8066_81)};
constexpr NG_PRS_ENTRY kInitiate[] = {e(0, 0x0B, S | O | L, 2, 28, kWindow)};

// X'10' comes first because it gives the code page with which X'20' is translated. X'20' holds at
// most 255 - 2 = 253 bytes of text, the room its handler passes on.
constexpr NG_PRS_ENTRY kParamText[] = {e(0, 0x10, S, 4, 4, nullptr, en_1749_10),
                                       e(1, 0x20, S | L, 2, 255, nullptr, en_1749_20)};
// en_1735 looks for positions 2 and 3 and fills in defaults when they are absent.
constexpr NG_PRS_ENTRY kExecParams[] = {e(0, 0x1736, G, 5, 5, nullptr, en_1736), e(1, 0x173A, G, 6, 6, nullptr, en_173A),
                                        e(2, 0x1747, G | O, 5, 5, nullptr, en_1747),
                                        e(3, 0x1749, G | O | L, 4, 32768, kParamText)};
constexpr NG_PRS_ENTRY kInitParams[] = {e(0, 0x1732, G, 5, 5, nullptr, en_1732),
                                        e(1, 0x1735, G | L, 4, 32768, kExecParams, en_1735)};

// The report vectors: the report time, the local return code, the names.
constexpr NG_PRS_ENTRY kRptNameTokens[] = {
    tok(0, 9, en_all_gfn), tok(1, 9, en_all_gfn), tok(2, 9, en_all_gfn), tok(3, 9, en_all_gfn),
    tok(4, 9, en_all_gfn), tok(5, 9, en_all_gfn), tok(6, 9, en_all_gfn), tok(7, 9, en_all_gfn),
    tok(8, 9, en_all_gfn), tok(9, 9, en_all_gfn)};
// At least 8 bytes: the header and the six date and time bytes en_all_01_10 needs. Further bytes
// are accepted and not read.
constexpr NG_PRS_ENTRY kRptTime[] = {e(0, 0x10, S, 8, 255, nullptr, en_all_01_10), e(1, 0x20, S | O | L, 4, 4)};
constexpr NG_PRS_ENTRY kRptReturn[] = {e(0, 0x82, S | L, 5, 253, nullptr, en_all_98_82)};
// X'10' and X'50' are 4 bytes long because their handlers read two data bytes, a value and a
// qualifier. en_0050_82 tests positions 3, 4, 5, 6 and 8 for absence.
constexpr NG_PRS_ENTRY kInstallRpt[] = {
    e(0, 0x10, S, 4, 4, nullptr, en_0050_82_10),     e(1, 0x20, S, 3, 3, nullptr, en_0050_82_20),
    e(2, 0x30, S, 3, 3, nullptr, en_0050_82_30),     e(3, 0x40, S | O, 3, 3, nullptr, en_0050_82_40),
    e(4, 0x50, S | O, 4, 4, nullptr, en_0050_82_50), e(5, 0x60, S | O, 3, 3, nullptr, en_0050_82_60),
    e(6, 0x70, S | O, 3, 3, nullptr, en_0050_82_70), e(7, 0x80, S | O, 3, 3),
    e(8, 0xC0, S | O | L, 3, 3, nullptr, en_0050_82_C0)};
// The status in X'10' is all that is read; X'60' and X'80' have no handler.
constexpr NG_PRS_ENTRY kRemoveRpt[] = {e(0, 0x10, S, 4, 4, nullptr, en_0050_84_10), e(1, 0x60, S | O, 3, 3),
                                       e(2, 0x80, S | O | L, 3, 3)};
constexpr NG_PRS_ENTRY kAcceptRpt[] = {e(0, 0x10, S | L, 3, 3, nullptr, en_0050_86_10)};
// Both entries are mandatory, so both bytes of the work field are set before en_0050_8A copies it
// into a vector.
constexpr NG_PRS_ENTRY kSecondInstall[] = {e(0, 0x10, S, 4, 4, nullptr, en_0050_8A_10),
                                           e(1, 0x30, S | L, 3, 3, nullptr, en_0050_8A_30)};
// Position 5 of kCmReport is X'A0'.
constexpr uint16_t kWithUninstallRpt[] = {5, NG_END_POSITIONS};
constexpr NG_PRS_ENTRY kUninstallRpt[] = {e(0, 0x10, S | L, 4, 4, nullptr, en_0050_A0_10)};
// Each name has 1 to 8 characters, hence 3 to 10 bytes, and the pair 8 to 22 with the header
// around it. One handler serves both and tells them apart by id.
constexpr NG_PRS_ENTRY kRegisteredServer[] = {e(0, 0x01, S, 3, 10, nullptr, en_0050_B020_10),
                                              e(1, 0x02, S | L, 3, 10, nullptr, en_0050_B020_10)};
// Texts of up to 64 characters take 66 bytes with their header. The largest total is 2 + 22 + 66 +
// 66 + 3 + 3 = 162, the maximum set for X'20' in kAutoregRpt.
constexpr NG_PRS_ENTRY kRegisteredTarget[] = {
    e(0, 0x10, S, 8, 22, kRegisteredServer),         e(1, 0x20, S | O, 3, 66, nullptr, en_0050_B0_20_text),
    e(2, 0x30, S | O, 3, 66, nullptr, en_0050_B0_20_text), e(3, 0x40, S | O, 3, 3, nullptr, en_0050_B0_byte),
    e(4, 0x50, S | O | L, 3, 3, nullptr, en_0050_B0_byte)};
// The maximum of X'B0' comes from here: 2 + 3 + 162 + 3 = 170.
constexpr NG_PRS_ENTRY kAutoregRpt[] = {e(0, 0x10, S, 3, 3, nullptr, en_0050_B0_10),
                                        e(1, 0x20, S, 10, 162, kRegisteredTarget),
                                        e(2, 0x30, S | O | L, 3, 3, nullptr, en_0050_B0_byte)};
// The report kind (positions 1 to 5) comes ahead of the names, so en_0050_88 can already tell an
// uninstall report by its type. en_0050 reaches X'88' as member 7, which fixes that position. The
// 77 bytes of a name are 2 for the header, 20 for ten token headers and 55 characters, which with
// nine separators fill the 64 bytes of text.
constexpr NG_PRS_ENTRY kCmReport[] = {
    e(0, 0x01, S | R, 2, 255, kRptTime),
    e(1, 0x82, S | C1 | R, 2, 255, kInstallRpt, en_0050_82),
    e(2, 0xB0, S | CM | R, 18, 170, kAutoregRpt, en_0050_B0),
    e(3, 0x84, S | CM | R, 2, 255, kRemoveRpt, en_0050_84),
    e(4, 0x86, S | CM | R, 2, 255, kAcceptRpt, en_0050_86),
    e(5, 0xA0, S | CL | R, 2, 255, kUninstallRpt, en_0050_A0),
    e(6, 0x9A, S | O | R, 7, 148, kComponent, nullptr, 0, 1, nullptr, kWithUninstallRpt),
    e(7, 0x88, S | O | R, 5, 77, kRptNameTokens, en_0050_88, 1, 255),
    e(8, 0x8A, S | O | R, 2, 255, kSecondInstall, en_0050_8A),
    e(9, 0x8C, S | O | R, 5, 77, kRptNameTokens, en_0050_names, 1, 255),
    e(10, 0x8E, S | O, 4, 4),
    e(11, 0x90, S | O | R, 5, 77, kRptNameTokens, en_0050_names, 1, 255),
    e(12, 0x92, S | O, 4, 4),
    e(13, 0x94, S | O | R, 5, 77, kRptNameTokens, en_0050_names, 1, 255),
    e(14, 0x96, S | O, 6, 6, nullptr, en_0050_96),
    e(15, 0x98, S | O | L | R, 2, 255, kRptReturn)};
constexpr NG_PRS_ENTRY kInitiateRpt[] = {e(0, 0x01, S | R, 2, 255, kRptTime),
                                         e(1, 0x98, S | O | L | R, 2, 255, kRptReturn)};
// Two entries count: X'1739' gives the value from which en_1212 works out the status, and X'1748'
// a return code. The others have to be there but are not read.
constexpr NG_PRS_ENTRY kCompletion[] = {e(0, 0x1732, G, 5, 5), e(1, 0x1741, G, 4, 4),
                                        e(2, 0x1739, G, 5, 5, nullptr, en_1731_1739),
                                        e(3, 0x1748, G | O, 6, 6, nullptr, en_1731_1748), e(4, 0x1746, G | L, 4, 4)};
constexpr NG_PRS_ENTRY kAcceptanceStatus[] = {e(0, 0x10, S, 3, 3, nullptr, en_0066_82_10), e(1, 0x14, S | O | L, 2, 255)};
// X'10' looks like the one in kAcceptanceStatus but means other values: it goes through status_of
// here, while X'0066' maps X'10' to 4 and X'20' to 3.
constexpr NG_PRS_ENTRY kActivationStatus[] = {e(0, 0x10, S, 3, 3, nullptr, en_0067_82_10), e(1, 0x18, S | O, 3, 3),
                                              e(2, 0x20, S | O | L, 3, 4)};
constexpr NG_PRS_ENTRY kAcceptanceRpt[] = {e(0, 0x01, S | R, 2, 255, kRptTime),
                                           e(1, 0x82, S | R, 2, 255, kAcceptanceStatus),
                                           e(2, 0x98, S | O | L | R, 2, 255, kRptReturn)};
// Same shape as kAcceptanceRpt and same parent handler, en_0066; only the table under X'82'
// differs.
constexpr NG_PRS_ENTRY kActivationRpt[] = {e(0, 0x01, S | R, 2, 255, kRptTime),
                                           e(1, 0x82, S | R, 2, 255, kActivationStatus),
                                           e(2, 0x98, S | O | L | R, 2, 255, kRptReturn)};

// A condition report inside an MS unit: the sense and the name it concerns
// are read (with the report handlers); the rest is checked and skipped.
constexpr NG_PRS_ENTRY kUnitReport[] = {
    e(0, 0x7D, S, 6, 6, nullptr, en_1212_1532_7D),
    e(1, 0x01, S | O, 2, 255, nullptr, nullptr, 1, 10),
    e(2, 0x08, S | O, 2, 2),
    e(3, 0x09, S | O, 2, 22, nullptr, nullptr, 1, 256),
    e(4, 0x0B, S | O, 2, 2),
    e(5, 0x04, S | O, 3, 10),
    e(6, 0x02, S | O | R, 5, 77, kRptNameTokens, en_1212_1532_02),
    e(7, 0x03, S | O, 3, 255, nullptr, nullptr, 1, 5),
    e(8, 0, S | O | A | L, 2, 15826, nullptr, nullptr, 1, 65535)};

// Position 2 of kMsUnit is X'8068'.
constexpr uint16_t kWithInitiate[] = {2, NG_END_POSITIONS};
// Position 6 of kMsUnit is X'0068'.
constexpr uint16_t kWithInitReport[] = {6, NG_END_POSITIONS};
// The three requests and the condition report that stands alone. A condition report at position 10
// can thus accompany the reports at 3 to 6 but not a request or another lone X'1532'.
constexpr uint16_t kNotWithRequest[] = {0, 1, 2, 7, NG_END_POSITIONS};
// X'1532' appears twice: at 7 as the unit's sole subject, at 10 as a companion of a report.
// en_1212 relies on this split and on positions 3 to 7. X'1730', X'1731' and the second X'1532'
// follow the choice because their handlers use the type it has set.
constexpr NG_PRS_ENTRY kMsUnit[] = {
    e(0, 0x8050, G | C1, 4, 32768, kCmRequest, en_8050),
    e(1, 0x8066, G | CM, 4, 32768, kActivate, en_8066),
    e(2, 0x8068, G | CM, 4, 32768, kInitiate, en_8068),
    e(3, 0x0050, G | CM | R, 4, 32768, kCmReport, en_0050),
    e(4, 0x0066, G | CM | R, 4, 32768, kAcceptanceRpt, en_0066),
    e(5, 0x0067, G | CM | R, 4, 32768, kActivationRpt, en_0066),
    e(6, 0x0068, G | CM | R, 4, 32768, kInitiateRpt, en_0068),
    e(7, 0x1532, G | CL | R, 10, 32749, kUnitReport),
    e(8, 0x1730, G, 4, 32768, kInitParams, en_1730, 0, 1, nullptr, kWithInitiate),
    e(9, 0x1731, G | R, 4, 32768, kCompletion, nullptr, 0, 1, nullptr, kWithInitReport),
    e(10, 0x1532, G | O | R, 10, 32749, kUnitReport, nullptr, 1, 1, kNotWithRequest),
    e(11, 0x1548, G | O | L | R, 5, 32768)};

constexpr NG_PRS_ENTRY kReportToDsu[] = {e(0, 0x08, S, 3, 10, nullptr, en_1530_1547_names),
                                         e(1, 0x09, S | L, 3, 10, nullptr, en_1530_1547_names)};
constexpr NG_PRS_ENTRY kReportToUser[] = {e(0, 0x0B, S, 3, 10, nullptr, en_1530_1547_names),
                                          e(1, 0x0C, S | L, 3, 10, nullptr, en_1530_1547_names)};
// en_1530 takes X'02' and X'03' as members 0 and 1, so they have to stay in front. The agents have
// at most 8 data bytes, which fit behind the 4-byte prefix of their 12-byte fields.
constexpr NG_PRS_ENTRY kFsParams[] = {
    e(0, 0x02, S | O, 3, 3, nullptr, en_1530_1547_02), e(1, 0x03, S | O, 3, 10, nullptr, en_1530_1547_03),
    e(2, 0x04, S, 3, 3, nullptr, en_1530_1547_04),     e(3, 0x05, S | O, 3, 10, nullptr, en_1530_1547_05),
    e(4, 0x07, S | O, 8, 22, kReportToDsu),            e(5, 0x0A, S | O, 8, 22, kReportToUser),
    e(6, 0, S | O | A | L, 2, 255, nullptr, nullptr, 1, 9)};
// With X'1547' absent a request is 4 + 5 = 9 bytes; at its largest it is 4 + 5 + 13312 = 13321.
// These are the limits of X'1530' in kAgentObject.
constexpr NG_PRS_ENTRY kFsRequest[] = {
    e(0, 0x1546, G, 5, 5, nullptr, en_1530_1546),
    e(1, 0x1547, G | NG_MAY_BE_ABSENT | L, 7, 13312, kFsParams)};

// A file-services report: its code, an optional condition report (only
// its sense is read) and its flags byte.
constexpr NG_PRS_ENTRY kFsCondition[] = {
    e(0, 0x7D, S, 6, 6, nullptr, en_154A_1532_7D),
    e(1, 0, S | O | A | L, 2, 15826, nullptr, nullptr, 1, 65535)};
// The limits of X'154A' follow from this table: 4 + 5 + 5 = 14 without the condition report and 14
// + 32749 = 32763 with the largest one.
constexpr NG_PRS_ENTRY kFsReport[] = {
    e(0, 0x1546, G, 5, 5, nullptr, en_154A_1546),
    e(1, 0x1532, G | O, 10, 32749, kFsCondition, en_1532),
    e(2, 0x1548, G | L, 5, 5, nullptr, en_154A_1548)};

constexpr NG_PRS_ENTRY kAgentObject[] = {
    e(0, 0x1212, G | C1, 4, 32768, kMsUnit, en_1212),
    e(1, 0x1530, G | CM, 9, 13321, kFsRequest, en_1530),
    e(2, 0x154A, G | CL | L | R, 14, 32763, kFsReport)};

constexpr NG_PRS_ENTRY kCorrServer[] = {e(0, 0x01, S, 3, 10, nullptr, en_1549_01_names),
                                        e(1, 0x02, S | L, 3, 10, nullptr, en_1549_01_names)};
// Same ids as kCorrServer but another handler, since the user's names are trimmed before
// translation.
constexpr NG_PRS_ENTRY kCorrUser[] = {e(0, 0x01, S, 3, 10, nullptr, en_1549_03_names),
                                      e(1, 0x02, S | L, 3, 10, nullptr, en_1549_03_names)};
// X'02' allows 13 to 15 data bytes: the last two are the hours and minutes of a zone offset and
// may be missing when there is none. The final entry has position 6 although it is the fifth, so a
// position cannot serve as an array index here.
constexpr NG_PRS_ENTRY kCorrelator[] = {
    e(0, 0x01, S, 8, 22, kCorrServer),
    e(1, 0x03, S | O, 8, 22, kCorrUser),
    e(2, 0x04, S | O, 3, 10, nullptr, en_1549_04),
    e(3, 0x02, S, 15, 17, nullptr, en_1549_02),
    e(6, 0, S | O | A | L, 2, 53, nullptr, nullptr, 1, 4)};

// The condition report of a distribution report: its sense and the servers
// it reports on; the rest is checked and skipped.
constexpr NG_PRS_ENTRY kReportedOn[] = {e(0, 0x01, S | O, 3, 10, nullptr, en_1532_0901),
                                        e(1, 0x02, S | O | L, 3, 10, nullptr, en_1532_0902)};
// X'09' may repeat, and each one with both names adds a server to the address list. X'0A' has the
// same limits but no members, so its content is not read.
constexpr NG_PRS_ENTRY kDistribReport[] = {
    e(0, 0x7D, S, 6, 6, nullptr, en_1532_7D),
    e(1, 0x01, S | O, 2, 255, nullptr, nullptr, 1, 10),
    e(2, 0x08, S | O, 2, 2),
    e(3, 0x09, S | O, 2, 22, kReportedOn, nullptr, 1, 256),
    e(4, 0x0A, S | O, 2, 22, nullptr, nullptr, 1, 256),
    e(5, 0x0B, S | O, 2, 2),
    e(6, 0x03, S | O, 3, 255, nullptr, nullptr, 1, 5),
    e(7, 0, S | O | A | L, 2, 15826, nullptr, nullptr, 1, 65535)};

}  // namespace

const NG_PRS_ENTRY en_ao_root = e(0, 0x1573, G | L, 4, 32768, kAgentObject);
// The least is X'01' and X'02' alone, 8 + 15 = 23 bytes. The most is 22 + 22 + 10 + 17 + 53 = 124,
// which leaves 53 bytes for unknown sub-vectors.
const NG_PRS_ENTRY en_corr_root = e(0, 0x1549, G | L, 23, 124, kCorrelator);
// Handed its data only, as the correlator: 6 to 32745 bytes (an X'1532' of 10 to 32749).
const NG_PRS_ENTRY en_drpt_root = e(0, 0x1532, G | L, 6, 32745, kDistribReport);
