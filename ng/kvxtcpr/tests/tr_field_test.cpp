// The field handlers over values as a partner writes them: service
// parameters with their defaults and the settings a priority brings, dates
// by the leap rule without centuries, restart positions and counts of 8
// bytes, names that must come back unchanged from the local code page,
// agent names and the destination list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/tests/msg_testenv.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tr.h"

namespace {

namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

// The task's pointers lead into vectors this fixture owns: a handler run through `run` writes to
// the entry by way of `entry_buf`, and the tests read the result back at fixed offsets of
// `entry_`. The vectors must therefore keep their storage after `SetUp`, so they are refilled in
// place and never resized.
class TrField : public ::testing::Test {
 protected:
  void SetUp() override {
    t()->entry_buf = entry_.data();
    t()->rpt_info = report_.data();
    defaults();
    w()->mu_kind = TR_MU_DTMU;
  }
  // The service parameters the buffer parse starts the entry with.
  void defaults() {
    // In order priority, protection, capacity and security, at offsets 144 to 147.
    const uint8_t d[] = {240, 16, 0, 1};
    std::memcpy(&entry_[144], d, sizeof d);
  }
  CO_CTX ctx() const { return task_.ctx(); }
  TU_TASK* t() const { return tu_task(ctx()); }
  TR_TWS* w() const { return tr_tws(ctx()); }
  // Runs `pfn` over `value`, as the parser hands it (the value at offset 6
  // of the buffer): its result; the sense of the report it had built in
  // `sense`.
  int16_t run(NG_CALLBACK pfn, const Bytes& value) {
    // The six zero bytes make the offset count: a handler that read from the start of the buffer
    // would find zeros instead of the value.
    buffer_.assign(6, 0);
    buffer_.insert(buffer_.end(), value.begin(), value.end());
    // The report length, its bytes and the task's sense are cleared before each call, so a sense
    // read afterwards comes from this run and not from an earlier refusal.
    snacr_len_ = 0;
    std::memset(snacr_, 0, sizeof snacr_);
    // Built after the insert, which may move the buffer's storage and leave an earlier pointer
    // dangling.
    env_ = NG_PRS_ENV{uint32_t(buffer_.size()), buffer_.data(), snacr_, &snacr_len_};
    t()->sense = 0;
    return pfn(ctx(), nullptr, &env_, &leaf_, 6, nullptr, uint32_t(value.size()));
  }
  // The sense is the four big-endian bytes at offsets 6 to 9, so a report under 10 bytes holds
  // none and gives 0, the value the rows expect on success.
  uint32_t lib_sense() const { return snacr_len_ >= 10 ? bytes::load32be(snacr_ + 6) : 0; }
  uint8_t at(size_t off) const { return entry_[off]; }

  tu_test::ServerInstall inst_;
  msg_test::Task task_{"kvxtcpr", 1, TR_TWS_SIZE};
  // Parentheses give a zeroed vector of that length; braces would mean a list holding one element.
  Bytes entry_ = Bytes(SL_MAX_LEN), report_ = Bytes(TR_SNACR_BUFFER), buffer_;
  uint8_t snacr_[NG_SNACR_LEN] = {};
  uint16_t snacr_len_ = 0;
  NG_PRS_ENV env_{};
  NG_PRS_ENTRY leaf_{1, 0x01, nullptr, NG_SUBFIELD | NG_LAST, 0, NG_NO_LIMIT, 0, 1, nullptr, nullptr, nullptr};
};

// A value is a run of three-byte triplets: type, qualifier, setting. In a DTMU {1, 0xC0, 8} sets
// priority 8 and brings protection 48, capacity 24 and report settings 208 and 48; in a DRMU it
// brings only the protection. A refusal does not undo earlier triplets: with types 2 then 1,
// protection 48 stays although the result is NG_CONDITION.
TEST_F(TrField, ServiceParametersKeepTheirDefaultsAndFollowThePriority) {
  const struct Row {
    const char* what;
    uint16_t kind;
    Bytes value;
    bool report_command;
    int16_t result;
    uint32_t sense;                // the library's or the receiver's
    uint8_t prio, prot, cap, sec;  // 144..147
    uint8_t rprio, rprot;          // 783, 784
  } rows[] = {
      {"priority 240 alone", TR_MU_DTMU, {1, 0xC0, 240}, false, 0, 0, 240, 16, 0, 1, 0, 0},
      {"priority 8 in a DTMU", TR_MU_DTMU, {1, 0xC0, 8}, false, 0, 0, 8, 48, 24, 1, 208, 48},
      {"priority 8 in a DRMU", TR_MU_DRMU, {1, 0xC0, 8}, false, 0, 0, 8, 48, 0, 1, 0, 0},
      {"priority 208", TR_MU_DTMU, {1, 0xC0, 208}, false, 0, 0, 208, 48, 24, 1, 208, 48},
      {"all five in order", TR_MU_DTMU, {1, 0xC0, 240, 2, 0xC0, 48, 3, 0xC0, 22, 4, 0xC0, 32, 5, 0xA0, 0xFF}, false,
       0, 0, 240, 48, 22, 32, 0, 0},
      {"required capacity", TR_MU_DTMU, {3, 0xE0, 0xFF}, false, 0, 0, 240, 16, 24, 1, 0, 0},
      {"a stray byte", TR_MU_DTMU, {1, 0xC0, 240, 7}, false, NG_CONDITION, NG_SENSE_UD, 240, 16, 0, 1, 0, 0},
      {"types 2 then 1", TR_MU_DTMU, {2, 0xC0, 48, 1, 0xC0, 240}, false, NG_CONDITION, NG_SENSE_UD, 240, 48, 0, 1, 0,
       0},
      {"a wrong qualifier", TR_MU_DTMU, {2, 0xA0, 48}, false, NG_CONDITION, NG_SENSE_UD, 240, 16, 0, 1, 0, 0},
      {"a priority outside the list", TR_MU_DTMU, {1, 0xC0, 7}, false, NG_REJECTED, 0x10030017, 240, 16, 0, 1, 0, 0},
      {"a type above 5", TR_MU_DTMU, {9, 0xC0, 1}, false, NG_REJECTED, 0x10030016, 240, 16, 0, 1, 0, 0},
      {"a required capacity not X'FF'", TR_MU_DTMU, {3, 0xE0, 0x01}, false, NG_CONDITION, NG_SENSE_UD, 240, 16, 0, 1,
       0, 0},
      {"capacity in a DRMU", TR_MU_DRMU, {3, 0xC0, 24}, false, NG_CONDITION, NG_SENSE_UD, 240, 16, 0, 1, 0, 0},
      {"report priority", TR_MU_DRMU, {1, 0xC0, 16, 2, 0xC0, 48}, true, 0, 0, 240, 16, 0, 1, 16, 48},
      {"a report priority outside the list", TR_MU_DTMU, {1, 0xC0, 7}, true, NG_CONDITION, NG_SENSE_UD, 240, 16, 0, 1,
       0, 0},
      {"capacity in the report command", TR_MU_DTMU, {3, 0xC0, 24}, true, NG_CONDITION, NG_SENSE_UD, 240, 16, 0, 1,
       0, 0},
  };
  for (const Row& r : rows) {
    // Filled in place, since the task still points at this storage; the defaults must follow,
    // because the fill wipes them too.
    std::fill(entry_.begin(), entry_.end(), 0);
    defaults();
    w()->mu_kind = r.kind;
    EXPECT_EQ(run(r.report_command ? tr_pfn_rptsvcpms : tr_pfn_svcparms, r.value), r.result) << r.what;
    // A rejection leaves its sense in the task, while a condition leaves it in the library's
    // report, so the result decides which of the two is read.
    EXPECT_EQ(r.result == NG_REJECTED ? t()->sense : lib_sense(), r.sense) << r.what;
    // The extra parentheses keep the commas of the braced lists from splitting the macro's
    // arguments.
    EXPECT_EQ((Bytes{at(144), at(145), at(146), at(147), at(783), at(784)}),
              (Bytes{r.prio, r.prot, r.cap, r.sec, r.rprio, r.rprot}))
        << r.what;
  }
  // The refused triplet travels in the receiver's report.
  run(tr_pfn_svcparms, {1, 0xC0, 7});
  // Ten bytes come before the refused field's five. The first of those, 0x05, equals their number,
  // and the last three are the triplet as it was sent.
  ASSERT_EQ(t()->rpt_info_len, 15);
  EXPECT_EQ(Bytes(report_.begin() + 10, report_.begin() + 15), (Bytes{0x05, 0x03, 0x01, 0xC0, 0x07}));
}

// The year is two big-endian bytes, so 0x076C is 1900, which divides by 4 and is accepted with 29
// February. A value has 8 bytes without a zone, 9 with X'E9', and 11 with X'4E' or X'60' followed
// by hours and minutes.
TEST_F(TrField, DatesFollowTheLeapRuleWithoutCenturiesAndTheirZone) {
  const struct {
    const char* what;
    Bytes value;
    int16_t result;
    int16_t zone_h, zone_m;
  } rows[] = {
      {"29 February 1900", {0x07, 0x6C, 2, 29, 10, 0, 0, 0}, 0, 0, 0},
      {"29 February 1999", {0x07, 0xCF, 2, 29, 10, 0, 0, 0}, NG_CONDITION, 0, 0},
      {"29 February 2024, zone Z", {0x07, 0xE8, 2, 29, 10, 0, 0, 0, 0xE9}, 0, 0, 0},
      {"a plus zone", {0x07, 0xE8, 12, 31, 23, 59, 59, 99, 0x4E, 1, 30}, 0, 1, 30},
      {"a minus zone", {0x07, 0xE8, 1, 1, 0, 0, 0, 0, 0x60, 5, 0}, 0, -5, 0},
      {"X'4E' in 9 bytes", {0x07, 0xE8, 1, 1, 0, 0, 0, 0, 0x4E}, NG_CONDITION, 0, 0},
      {"another zone indicator", {0x07, 0xE8, 1, 1, 0, 0, 0, 0, 0x41}, NG_CONDITION, 0, 0},
      {"month 13", {0x07, 0xE8, 13, 1, 0, 0, 0, 0}, NG_CONDITION, 0, 0},
      {"31 April", {0x07, 0xE8, 4, 31, 0, 0, 0, 0}, NG_CONDITION, 0, 0},
      {"hour 24", {0x07, 0xE8, 4, 30, 24, 0, 0, 0}, NG_CONDITION, 0, 0},
      {"hundredths 100", {0x07, 0xE8, 4, 30, 0, 0, 0, 100}, NG_CONDITION, 0, 0},
      {"zone minutes 60", {0x07, 0xE8, 4, 30, 0, 0, 0, 0, 0x4E, 1, 60}, NG_CONDITION, 1, 60},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(run(tr_pfn_time, r.value), r.result) << r.what;
    // Nothing here resets the offset between rows, so the zeros expected right after the -5 row
    // also require the handler to clear the previous zone. The last row shows the offset stored
    // before its range is judged: 1 and 60 remain although the value is refused.
    EXPECT_EQ(w()->datetime.offset[0], r.zone_h) << r.what;
    EXPECT_EQ(w()->datetime.offset[1], r.zone_m) << r.what;
    EXPECT_EQ(w()->raw_time_len, r.value.size()) << "kept whatever the check gave: " << r.what;
    if (r.result) {
      EXPECT_EQ(lib_sense(), NG_SENSE_UD) << r.what;
    }
  }
  // A sequence number with its date-time: the number must be positive.
  EXPECT_EQ(run(tr_pfn_sqnodtm, {0, 0, 0, 7, 0x07, 0xE8, 2, 29, 10, 0, 0, 0, 0xE9}), 0);
  // The number arrives big-endian and is stored little-endian, with the year directly behind it at
  // 196.
  EXPECT_EQ(bytes::load32le(&entry_[192]), 7u);
  EXPECT_EQ(bytes::load16le(&entry_[196]), 2024);
  EXPECT_EQ(run(tr_pfn_sqnodtm, {0, 0, 0, 0, 0x07, 0xE8, 2, 29, 10, 0, 0, 0, 0xE9}), NG_CONDITION);
  // A zero number gives a different sense from a bad date, which tells which half was refused.
  EXPECT_EQ(lib_sense(), NG_SENSE_BD);
}

// A restart position needs its upper four bytes zero and its lower four not zero. Hop count 0xFFFF
// is refused as -1, being read as signed. In the distribution flags the third byte is free: 0x33
// passes.
TEST_F(TrField, NumbersOutsideTheirRangeAreBadDataAlsoAShortRestartPosition) {
  const struct {
    const char* what;
    NG_CALLBACK pfn;
    Bytes value;
    int16_t result;
  } rows[] = {
      {"restart position 1", tr_pfn_rbpos, {0, 0, 0, 0, 0, 0, 0, 1}, 0},
      {"restart position 0", tr_pfn_rbpos, {0, 0, 0, 0, 0, 0, 0, 0}, NG_CONDITION},
      {"restart position with a high half", tr_pfn_rbpos, {0, 0, 0, 1, 0, 0, 0, 1}, NG_CONDITION},
      {"restart position of 4 bytes", tr_pfn_rbpos, {0, 0, 0, 1}, NG_CONDITION},
      {"restart position of no bytes", tr_pfn_rbpos, {}, NG_CONDITION},
      {"server object byte count", tr_pfn_svrbcnt, {0, 0, 0, 0, 0, 0x10, 0, 0}, 0},
      {"server object byte count with a high half", tr_pfn_svrbcnt, {0, 0, 0, 2, 0, 0x10, 0, 0}, NG_CONDITION},
      {"hop count 1", tr_pfn_hopcnt, {0, 1}, 0},
      {"hop count 0", tr_pfn_hopcnt, {0, 0}, NG_CONDITION},
      {"hop count negative", tr_pfn_hopcnt, {0xFF, 0xFF}, NG_CONDITION},
      {"MU_ID 0", tr_pfn_muid_f, {0, 0, 0, 0}, NG_CONDITION},
      {"distribution flags X'80'", tr_pfn_distflags, {0x80, 0, 0x33}, 0},
      {"distribution flags X'40'", tr_pfn_distflags, {0x40, 0, 0}, NG_CONDITION},
      {"distribution flags, second byte", tr_pfn_distflags, {0, 1, 0}, NG_CONDITION},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(run(r.pfn, r.value), r.result) << r.what;
    if (r.result) {
      // The rows share no single sense, so here it is enough that a report was built.
      EXPECT_NE(lib_sense(), 0u) << r.what;
    }
  }
  // 0x03E9 is 1001, a value the refused four-byte position below, which would read as 1, cannot be
  // mistaken for.
  run(tr_pfn_rbpos, {0, 0, 0, 0, 0, 0, 0x03, 0xE9});
  EXPECT_EQ(w()->prs.restart_pos, 1001u);
  run(tr_pfn_rbpos, {0, 0, 0, 1});
  EXPECT_EQ(lib_sense(), NG_SENSE_BD);
  EXPECT_EQ(w()->prs.restart_pos, 1001u) << "a refused position changes nothing";
}

TEST_F(TrField, NamesAreKeptOnlyWhenTheyComeBackUnchanged) {
  // "SRV1" in CCSID 61712 goes to the origin RGN as the local text.
  ASSERT_EQ(run(tr_pfn_orgnrgn, {0xE2, 0xD9, 0xE5, 0xF1}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&entry_[148]), 4), "SRV1");
  EXPECT_EQ(entry_[152], 0);
  // Agent names are kept as received; a leading blank is refused.
  ASSERT_EQ(run(tr_pfn_server, {0x24, 0xF0, 0xF0, 0xF0}), 0);
  // An agent name is stored as a two-byte length at 788 and the name from 792, padded with zeros;
  // bit X'02' of the halfword at 138 is set along with it.
  EXPECT_EQ(bytes::load16le(&entry_[788]), 4);
  EXPECT_EQ(Bytes(entry_.begin() + 792, entry_.begin() + 800), (Bytes{0x24, 0xF0, 0xF0, 0xF0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes::load16le(&entry_[138]) & 2, 2);
  // X'40' is the blank in EBCDIC.
  EXPECT_EQ(run(tr_pfn_dstagt, {0x40, 0xC1}), NG_CONDITION);
  // A DRMU's report agent is its origin agent too.
  w()->mu_kind = TR_MU_DRMU;
  // The kind is set before the call; the twelve bytes at 180 and at 392 must then agree.
  ASSERT_EQ(run(tr_pfn_rptagt, {0xC1, 0xC2}), 0);
  EXPECT_EQ(Bytes(entry_.begin() + 180, entry_.begin() + 192), Bytes(entry_.begin() + 392, entry_.begin() + 404));
}

// The RGN and REN handlers hold for the whole group, each user handler closes one DGN and DEN
// pair, and the group's end adds an entry itself only when no user came. Groups of 3 and 0 users
// thus give 3 + 1 = 4 entries.
TEST_F(TrField, DestinationGroupsGiveOneEntryPerUserOrOneForTheDsu) {
  const Bytes rgn = {0xD5, 0xC5, 0xE3, 0xC1}, ren = {0xE2, 0xD9, 0xE5, 0xF1};  // NETA, SRV1
  const auto group = [&](int users) {
    ASSERT_EQ(run(tr_pfn_dstrgn, rgn), 0);
    ASSERT_EQ(run(tr_pfn_dstren, ren), 0);
    for (int u = 0; u < users; ++u) {
      ASSERT_EQ(run(tr_pfn_dstdgn, {0xC7, uint8_t(0xF0 + u)}), 0);
      ASSERT_EQ(run(tr_pfn_dstden, {0xC4}), 0);
      ASSERT_EQ(run(tr_pfn_dstuser, {}), 0);
    }
    ASSERT_EQ(run(tr_pfn_dest, {}), 0);
  };
  group(3);
  group(0);
  ASSERT_EQ(bytes::load16le(&entry_[880]), 4);
  // An entry is four names of 8 bytes, zero-padded: RGN, REN, DGN, DEN. Entry 2 starts at 940 + 64
  // = 1004, with its DGN 16 bytes further on.
  const auto dest = [&](int n) { return std::string(reinterpret_cast<const char*>(&entry_[940 + 32 * n]), 32); };
  // The explicit length 32 is needed because the text contains zero bytes, at the first of which
  // the string would otherwise end.
  EXPECT_EQ(dest(0), std::string("NETA\0\0\0\0SRV1\0\0\0\0G0\0\0\0\0\0\0D\0\0\0\0\0\0\0", 32));
  EXPECT_EQ(dest(2).substr(16, 2), "G2");
  EXPECT_EQ(dest(3), std::string("NETA\0\0\0\0SRV1\0\0\0\0", 16) + std::string(16, '\0'));
  // The offset moves on with each entry to the first byte behind the list, here 1068.
  EXPECT_EQ(w()->prs.sl_offset, 940 + 32 * 4);
  // The 1001st destination is one too many.
  bytes::store16le(&entry_[880], 999);
  group(0);
  ASSERT_EQ(run(tr_pfn_dstrgn, rgn), 0);
  // The limit is applied when the group ends, not when its RGN arrives, and the count stays at
  // 1000.
  EXPECT_EQ(run(tr_pfn_dest, {}), NG_CONDITION);
  EXPECT_EQ(lib_sense(), NG_SENSE_ER);
  EXPECT_EQ(bytes::load16le(&entry_[880]), 1000);
}

}  // namespace
