// The message-unit parser over streams of segments, in the task of the test:
// well-formed DTMUs, DCMUs and DRMUs event by event, and malformed ones as a
// table, each with the condition report it must end in.
#include <gtest/gtest.h>

#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/tests/msg_testenv.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tests/tr_streams.h"
#include "ng/kvxtcpr/tr.h"

namespace {

using namespace tr_streams;
using tu_test::hex;

// Builds streams of segments, sends them through run() or preparse() and compares the events that
// come back with the expected ones. What the parser leaves behind is then read from the task: the
// secure-list entry, the parser's counters, and the sense with its condition report. Each test has
// a task and buffers of its own, but the rows of a table share them, so the loops clear or count
// whatever an earlier row could have left. The malformed table and the table of limits belong
// together: a changed length limit has to be changed in both.
class TrParser : public ::testing::Test {
 protected:
  // The body runs once all members are built, so the task and the buffers already exist when they
  // are joined.
  TrParser() { attach(ctx(), buffers_); }
  CO_CTX ctx() const { return task_.ctx(); }
  TU_TASK* t() const { return &tr_tws(ctx())->tu; }
  // Takes the length as it stands, so it must not be negative; the malformed table asserts at
  // least 10 before it calls this.
  std::string report() const { return hex(t()->rpt_info, static_cast<size_t>(t()->rpt_info_len)); }

  // Members are built in this order and destroyed in reverse: the installation is there before the
  // task starts and outlives it.
  tu_test::ServerInstall inst_;
  msg_test::Task task_{"kvxtcpr", 1, TR_TWS_SIZE};
  Buffers buffers_;
};

// Nine segments give ten events, because the prefix yields two: TR_EV_DMU from the pre-parse, then
// TR_EV_TAKEN from the parser. The destination list completes the header, and the three agent
// segments show as first, middle and last, while the server object in one segment is whole.
TEST_F(TrParser, AWellFormedDtmuGivesOneEventPerSegmentAndFillsTheEntry) {
  const Stream s = {prefix(), command(), dest_list(), object(TR_ID_AGENT_OBJ, 2000, 3),
                    object(TR_ID_SERVER_OBJ, 10, 1), segment(TR_ID_SUPPLEMENT, {1, 2}), suffix()};
  const std::vector<uint16_t> events = run(ctx(), s);
  EXPECT_EQ(events, (std::vector<uint16_t>{TR_EV_DMU, TR_EV_TAKEN, TR_EV_TAKEN, TR_EV_HEADER_DONE,
                                           TR_EV_AGENT_FIRST, TR_EV_AGENT_MIDDLE, TR_EV_AGENT_LAST,
                                           TR_EV_SERVER_WHOLE, TR_EV_TAKEN, TR_EV_SUFFIX}));
  const uint8_t* e = t()->entry_buf;
  // Entry fields are read little-endian, whereas the lengths and IDs in the segments are
  // big-endian.
  EXPECT_EQ(co::bytes::load16le(e + SL_KIND), SL_KIND_DIST);
  EXPECT_EQ(hex(e + SL_PRIORITY, 4), "F0100001");
  EXPECT_EQ(hex(e + SL_RPT_SERVICE, 3), "F01001");
  EXPECT_EQ(co::bytes::load16le(e + SL_LAST_STRUCT), TR_ID_SUFFIX);
  EXPECT_EQ(co::bytes::load32le(e + SL_LAST_BYTE), 0xFFFFFFFFu);
  // The agent object went by, yet its field is still all ones: parsing alone records no object
  // file in the entry.
  EXPECT_EQ(co::bytes::load32le(e + SL_AGENT_OBJ), 0xFFFFFFFFu);
  // The variable part of the entry starts behind the fixed header, and the one destination takes
  // 32 bytes of it.
  EXPECT_EQ(tr_tws(ctx())->prs.sl_offset, SL_HDR_LEN + 32) << "behind its one destination";
  // Only the three header segments are kept in the MU buffer; objects, supplement and suffix add
  // nothing to the count.
  EXPECT_EQ(tr_tws(ctx())->prs.mu_used, s[0].size() + s[1].size() + s[2].size());
}

// The report comes in two segments, so the first gives TR_EV_TAKEN and only the second
// TR_EV_HEADER_DONE. With the pre-parse's event that makes nine events for eight segments.
TEST_F(TrParser, ADrmusReportGoesStraightIntoTheEntryBehindItsHeader) {
  const Bytes snacr = tu_test::unhex("000E 1532 067D 08790002 0603 24F0");
  const Stream s = {report_prefix(), report_command(), report_to(), report_info(), split(snacr, 6),
                    segment(TR_ID_REPORTED_ON, {9}), suffix()};
  EXPECT_EQ(run(ctx(), s), (std::vector<uint16_t>{TR_EV_DMU, TR_EV_TAKEN, TR_EV_TAKEN, TR_EV_TAKEN, TR_EV_TAKEN,
                                                  TR_EV_TAKEN, TR_EV_HEADER_DONE, TR_EV_TAKEN, TR_EV_SUFFIX}));
  // The comparison is with the report before it was split: the entry must hold one joined
  // structure with the LL of the whole, 000E for 14 bytes, and no trace of the second segment's
  // framing.
  EXPECT_EQ(hex(t()->entry_buf + SL_HDR_LEN, snacr.size()), hex(snacr.data(), snacr.size()));
  EXPECT_EQ(co::bytes::load16le(t()->entry_buf + SL_REPORT_LEN), snacr.size());
  EXPECT_EQ(co::bytes::load16le(t()->entry_buf + SL_KIND), SL_KIND_REPORT);
}

// No TR_EV_HEADER_DONE appears here, as the objects follow the prefix directly.
TEST_F(TrParser, ADcmuTakesItsPrefixAloneAndLeavesTheEntryAsItWas) {
  // A marker in a field that a parsed DTMU or DRMU header could fill; if the parser cleared or
  // rebuilt the entry for a DCMU, it would be gone.
  t()->entry_buf[SL_HOPS] = 0x5A;
  const Stream s = {cont_prefix(), object(TR_ID_SERVER_OBJ, 100, 2), suffix()};
  EXPECT_EQ(run(ctx(), s), (std::vector<uint16_t>{TR_EV_DMU, TR_EV_TAKEN, TR_EV_SERVER_FIRST, TR_EV_SERVER_LAST,
                                                  TR_EV_SUFFIX}));
  EXPECT_EQ(t()->entry_buf[SL_HOPS], 0x5A);
  EXPECT_EQ(tr_tws(ctx())->prs.restart_pos, 1u);
}

// Each row breaks one rule, and the sense tells which: absent, repeated, out of range, segmented
// or out of order. Where two rules are near each other the row keeps to one: the four transport
// commands have 4096 bytes each, within the length limit, so only the repetition can be refused.
TEST_F(TrParser, MalformedStreamsEndInTheirConditionReport) {
  const Stream header = {prefix(), command(), dest_list()};
  const Stream dr_header = {report_prefix(), report_command(), report_to(), report_info()};
  // An object made in one part is a stream of one segment, so its first element is the whole
  // object.
  const Segment ao = object(TR_ID_AGENT_OBJ, 10, 1)[0];
  const Segment so = object(TR_ID_SERVER_OBJ, 10, 1)[0];
  // A sense of 0 marks a stream that the pre-parse refuses, so there is no report to compare. For
  // a structure that is too long the tail ends in the limit, not the length found: 4097 bytes give
  // 1000, which is 4096, and 49 bytes give 0030, which is 48. A condition report that is too
  // short, 9 bytes, names the upper limit 7FFF as well.
  const struct Row {
    const char* what;
    Stream stream;
    uint32_t sense;
    const char* tail;  // the report behind its sense, hex
  } rows[] = {
      {"an object before the destination list", {prefix(), ao}, TR_SENSE_ABSENT, ""},
      {"an unknown structure before the destination list", {prefix(), segment(0x15AA, {1})}, TR_SENSE_ABSENT, ""},
      {"a supplement right after the prefix", {prefix(), segment(TR_ID_SUPPLEMENT, {1})}, TR_SENSE_ABSENT, ""},
      {"a suffix before the destination list", {prefix(), suffix()}, TR_SENSE_ABSENT, ""},
      {"a DRMU suffix before its report", cat(dr_header, {suffix()}), TR_SENSE_ABSENT, ""},
      {"reported-on information before the report", cat(dr_header, {segment(TR_ID_REPORTED_ON, {1})}),
       TR_SENSE_ABSENT, ""},
      {"a second agent object", cat(header, {ao, ao}), TR_SENSE_REPEATED, ""},
      {"a second server object", cat(header, {so, so}), TR_SENSE_REPEATED, ""},
      {"a prefix after the header", cat(header, {prefix()}), TR_SENSE_REPEATED, ""},
      {"a second condition report", cat(dr_header, {snacr(), snacr()}), TR_SENSE_REPEATED, ""},
      {"a second prefix before the header", {prefix(), prefix()}, TR_SENSE_REPEATED, ""},
      {"four transport commands", {prefix(), filled(TR_ID_TRANSPORT_CMD, 4096), filled(TR_ID_TRANSPORT_CMD, 4096),
                                   filled(TR_ID_TRANSPORT_CMD, 4096), filled(TR_ID_TRANSPORT_CMD, 4096)},
       TR_SENSE_REPEATED, ""},
      {"a second report-to", {report_prefix(), report_to(), report_to()}, TR_SENSE_REPEATED, ""},
      {"a prefix of 19 bytes", {filled(TR_ID_TRANSPORT_PREFIX, 19)}, 0, ""},  // refused at the pre-parse
      {"a transport command of 4097 bytes", {prefix(), filled(TR_ID_TRANSPORT_CMD, 4097)}, TR_SENSE_RANGE, "04031000"},
      {"a command of 4097 over two segments", {prefix(), split(filled(TR_ID_TRANSPORT_CMD, 4097), 3000)},
       TR_SENSE_RANGE, "04031000"},
      {"a destination list of 11269 bytes", {prefix(), command(), split(filled(TR_ID_DEST_LIST, 11269), 8000)},
       TR_SENSE_RANGE, "04032C04"},
      {"a report command of 4097 bytes", {report_prefix(), filled(TR_ID_REPORT_CMD, 4097)}, TR_SENSE_RANGE,
       "04031000"},
      {"report information of 4097 bytes", {report_prefix(), filled(TR_ID_REPORT_INFO, 4097)}, TR_SENSE_RANGE,
       "04031000"},
      {"a report-to of 49 bytes", {report_prefix(), filled(TR_ID_REPORT_TO, 49)}, TR_SENSE_RANGE, "04030030"},
      {"a continuation prefix of 25 bytes", {cont_prefix_of(25)}, 0, ""},  // refused at the pre-parse
      {"a suffix of 5 bytes", cat(header, {filled(TR_ID_SUFFIX, 5)}), TR_SENSE_RANGE, "04030004"},
      {"a condition report of 9 bytes", cat(dr_header, {tu_test::unhex("0009 1532 067D 0879 00")}), TR_SENSE_RANGE,
       "04037FFF"},
      {"a condition report of 32768 bytes", cat(dr_header, split(filled(TR_ID_SNACR, 32768), 20000)),
       TR_SENSE_RANGE, "04037FFF"},
      {"an agent object of 32768 bytes", cat(header, split(filled(TR_ID_AGENT_OBJ, 32768), 30000)), TR_SENSE_RANGE,
       "04037FFF"},
      {"an agent object of 4 bytes", cat(header, {filled(TR_ID_AGENT_OBJ, 4)}), TR_SENSE_RANGE, ""},
      {"a server object of 4 bytes", cat(header, {filled(TR_ID_SERVER_OBJ, 4)}), TR_SENSE_RANGE, ""},
      {"a first segment of 3 bytes", {prefix(), tu_test::unhex("0003 15")}, TR_SENSE_LENGTH, ""},
      {"a transport prefix segmented behind its hop count", split(prefix(), 8), TR_SENSE_SEGMENTED, ""},
      {"a segmented report-to", {report_prefix(), split(report_to(), 8)[0]}, TR_SENSE_SEGMENTED, ""},
      {"a segmented suffix", cat(header, {split(filled(TR_ID_SUFFIX, 6), 4)[0]}), TR_SENSE_SEGMENTED, ""},
      {"an agent object after a supplement", cat(header, {segment(TR_ID_SUPPLEMENT, {1}), ao}), TR_SENSE_BAD_ORDER,
       ""},
      {"a server object after a supplement", cat(header, {segment(TR_ID_SUPPLEMENT, {1}), so}), TR_SENSE_BAD_ORDER,
       ""},
      {"reported-on information not after the report",
       cat(dr_header, {snacr(), segment(0x15AA, {1}), segment(TR_ID_REPORTED_ON, {1})}), TR_SENSE_BAD_ORDER, ""},
      {"a service parameter of type 6", {prefix(), command_with(lt(2, {6, 0xC0, 1})), dest_list()},
       TR_SENSE_SVC_TYPE, "050306C001"},
      {"a capacity the receiver does not take", {prefix(), command_with(lt(2, {3, 0xC0, 0x20})), dest_list()},
       TR_SENSE_SVC_VALUE, "050303C020"},
      {"a header without the origin agent", {prefix(), command_without(0x04), dest_list()}, NG_SENSE_SA,
       "087E0004FFFFFFFF"},
      {"a destination list whose group begins with a user name", {prefix(), command(), dest_list_user_first()},
       NG_SENSE_SA, "087E0001FFFFFFFF"},
      {"a report-to with two user names", {report_prefix(), report_command(), report_to_two_users(), report_info(),
                                           snacr()},
       NG_SENSE_SP, "087E000200000051"},
  };
  for (const Row& r : rows) {
    // Cleared for each row, so that a sense or report which passes below was made by this row's
    // stream.
    t()->sense = 0, t()->rpt_info_len = 0;
    const std::vector<uint16_t> events = run(ctx(), r.stream);
    // The pre-parse's event is the first of the stream, hence front() here and back() for errors
    // the parser finds later.
    if (r.sense == 0) {
      EXPECT_EQ(events.front(), TR_EV_REJECTED) << r.what;
      continue;
    }
    ASSERT_EQ(events.back(), TR_EV_PROTOCOL_ERROR) << r.what;
    EXPECT_EQ(t()->sense, r.sense) << r.what;
    // Ten bytes are the LL, the ID, the two bytes 067D and the four of the sense. This has to stop
    // the test, since substr() below throws when it starts past the end.
    ASSERT_GE(t()->rpt_info_len, 10) << r.what;
    // The report's own LL must agree with the length kept in the task.
    EXPECT_EQ(co::bytes::load16be(t()->rpt_info), t()->rpt_info_len) << r.what;
    EXPECT_EQ(report().substr(4, 8), "1532067D") << r.what;
    // Digit 20 is behind those ten bytes, so an empty tail also proves that nothing follows the
    // sense.
    EXPECT_EQ(report().substr(20), r.tail) << r.what;
  }
}

// The other side of the length rows above: 4096 against 4097, 48 against 49, 32767 against 32768,
// and at the low end 10 against 9 for a report and 5 against 4 for an object.
TEST_F(TrParser, StructuresAtTheirLimitsAreTaken) {
  const Stream header = {prefix(), command(), dest_list()};
  const struct Row {
    const char* what;
    Stream stream;
    // Most streams stop before a suffix, so the last event shows only that the structure under
    // test was accepted, not that the unit was complete.
    uint16_t last_event;
  } rows[] = {
      {"a transport command of 4096 bytes", {prefix(), filled(TR_ID_TRANSPORT_CMD, 4096)}, TR_EV_TAKEN},
      {"a destination list of 11268 bytes, its first segment", {prefix(), command(),
                                                               split(filled(TR_ID_DEST_LIST, 11268), 8000)[0],
                                                               split(filled(TR_ID_DEST_LIST, 11268), 8000)[1]},
       TR_EV_PROTOCOL_ERROR},  // taken whole, then refused by the grammar, not by its length
      {"a report-to of 48 bytes", {report_prefix(), filled(TR_ID_REPORT_TO, 48)}, TR_EV_TAKEN},
      {"a condition report of 10 bytes", {report_prefix(), report_command(), report_to(), report_info(), snacr()},
       TR_EV_HEADER_DONE},
      {"an agent object of 32767 bytes", cat(header, split(filled(TR_ID_AGENT_OBJ, 32767), 30000)),
       TR_EV_AGENT_LAST},
      {"an agent object of 5 bytes", cat(header, {filled(TR_ID_AGENT_OBJ, 5)}), TR_EV_AGENT_WHOLE},
      {"a condition report of 32767 bytes", cat({report_prefix(), report_command(), report_to(), report_info()},
                                                split(filled(TR_ID_SNACR, 32767), 20000)),
       TR_EV_HEADER_DONE},
      {"an unknown structure after the header", cat(header, split(filled(0x15AA, 100), 50)), TR_EV_TAKEN},
      {"a supplement after the agent object", cat(header, {filled(TR_ID_AGENT_OBJ, 5), segment(TR_ID_SUPPLEMENT, {})}),
       TR_EV_TAKEN},
  };
  for (const Row& r : rows) {
    const std::vector<uint16_t> events = run(ctx(), r.stream);
    EXPECT_EQ(events.back(), r.last_event) << r.what;
    // The filled destination list has the right length but no valid content. An error is expected,
    // and any sense except the range one shows that 11268 bytes passed the length check.
    if (r.last_event == TR_EV_PROTOCOL_ERROR) {
      EXPECT_NE(t()->sense, TR_SENSE_RANGE) << r.what;
    }
  }
}

// Only a first segment is given, so nothing here depends on the parser's later states. The LL
// counts itself: in the CQMU, 000E is 4 bytes of LL and ID, 6 of MU_ID and 4 of instance.
TEST_F(TrParser, ThePreparseClassifiesTheFirstSegment) {
  const struct Row {
    const char* what;
    Bytes first;
    uint16_t event;
    uint32_t sense;
    // Null where no message is expected; the log is then not looked at.
    const char* message;
  } rows[] = {
      {"3 bytes", tu_test::unhex("0003 15"), TR_EV_REJECTED, 0, "KVXTC170E"},
      {"an unknown first structure", tu_test::unhex("0004 1577"), TR_EV_UNRECOGNISED, TR_SENSE_UNRECOGNISED,
       "KVXTC001E"},
      {"a CQMU", tu_test::unhex("000E 1579 0603 00000007 0406 0001"), TR_EV_CQMU, 0, nullptr},
      {"a CQMU without its instance", tu_test::unhex("000A 1579 0603 00000007"), TR_EV_REJECTED, NG_SENSE_LR,
       "KVXTC164E"},
      {"a PRMU", tu_test::unhex("000A 157E 0603 00000007"), TR_EV_PRMU, 0, nullptr},
      {"a SEMU, its sense code kept", tu_test::unhex("000A 1578 067D 08790002"), TR_EV_SEMU, 0x08790002, nullptr},
      {"an RRMU", tu_test::unhex("0015 1585 0603 00000007 0B09 07CC021D0C000000E9"), TR_EV_RRMU, 0, nullptr},
      {"a first segment of 257 bytes", filled(TR_ID_SEMU, 257), TR_EV_REJECTED, NG_SENSE_LR, "KVXTC164E"},
      {"a transport prefix", prefix(), TR_EV_DMU, 0, nullptr},
      {"a SEMU with an MU_ID but no instance", tu_test::unhex("0010 1578 067D 08790002 0603 00000007"),
       TR_EV_REJECTED, 0x08790002, "KVXTC008E"},  // the partner's sense, as the SEMU carries it
      {"a transport prefix with an instance but no MU_ID", tu_test::unhex("000C 1570 0401 0004 0406 0001"),
       TR_EV_REJECTED, 0, "KVXTC008E"},
  };
  for (const Row& r : rows) {
    // Several rows expect a sense of 0, which the SEMU's kept code from an earlier row would
    // spoil.
    t()->sense = 0;
    // KVXTC164E and KVXTC008E are each expected by two rows, so the count is taken before the call
    // and compared with one more.
    const size_t seen = r.message ? tu_test::count_in(inst_.log(), r.message) : 0;
    EXPECT_EQ(preparse(ctx(), r.first), r.event) << r.what;
    EXPECT_EQ(t()->sense, r.sense) << r.what;
    if (r.message) {
      EXPECT_EQ(tu_test::count_in(inst_.log(), r.message), seen + 1) << r.what;
    }
    // A rejected unit may still carry a sense, as the SEMU without an instance does, but must have
    // no report. The loop does not clear the length itself, so the pre-parse has to leave it at
    // zero.
    if (r.event == TR_EV_REJECTED) {
      EXPECT_EQ(t()->rpt_info_len, 0) << r.what << ": no report remains";
    }
  }
}

}  // namespace
