// The control-MU parser over records the receiving side might send: tables
// of accepted and refused records with what each leaves in the work area,
// the condition-report parse, and a fuzz harness over its corpus
// (tests/corpus/cmu: every record must end in one of the parser's inputs,
// with the sender still running and no memory error).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>

#include "ng/kvxts/tests/ts_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using ts_test::unhex;

// What a parse left: "input state term struct byte mu_id inst row action".
std::string parsed(ts_test::Sender& s, const std::string& record) {
  // The record must be received before the parse, which works on what the sender last took in.
  // Each parse starts its fields afresh: after a row that left "7 2", a refused one prints MU_ID 0
  // and instance 0 again.
  s.receive(unhex(record));
  const uint16_t in = ts_parse_cmu(s.ctx());
  const TS_TWS* w = s.w();
  const TU_TASK* t = s.tu();
  std::ostringstream o;
  // The structure id is printed in hex and the rest in decimal, so 04041573 with 000003E8 gives
  // "1573 1000". The last byte goes through int32_t so that FFFFFFFF prints as -1, the same as a
  // record that names no last byte. The int() keeps the retry action from being printed as a
  // character.
  o << in << " " << w->rcvr_state << " " << w->term_indicator << " " << std::hex << t->crmu_last_struct << std::dec
    << " " << static_cast<int32_t>(t->crmu_last_byte) << " " << t->mu_id << " " << t->instance << " " << t->muid_row
    << " " << int(t->rmu_retry_action);
  return o.str();
}

class TsParse : public ts_test::WithRouter {};

TEST_F(TsParse, ControlMusAcceptedAndRefused) {
  // A record's length counts itself and its id: 0011157A is 4 bytes, 030103 3, the MU_ID field 6
  // and the instance field 4, together 17 or X'11'. A new row needs its length worked out this
  // way, or it tests the framing check instead.
  struct Row {
    const char* record;
    const char* want;     // parsed()
    const char* message;  // logged, or nullptr
  } rows[] = {
      // CRMUs
      {"0007157A 030100", "201 1 0 0 -1 0 0 -1 0", nullptr},
      {"0007157A 030110", "201 1 1 0 -1 0 0 -1 0", nullptr},
      {"0011157A 030103 0603 00000007 0406 0002", "201 9 0 0 -1 7 2 -1 0", nullptr},
      {"001F157A 030112 0603 00000007 0406 0002 04041573 0A05 00000000 000003E8", "201 3 1 1573 1000 7 2 -1 0", nullptr},
      {"001F157A 030102 0603 00000007 0406 0002 04041574 0A05 FFFFFFFF FFFFFFFF", "201 3 0 1574 -1 7 2 -1 0", nullptr},
      {"0011157A 030185 0603 00000007 0406 0002", "201 4 0 0 -1 7 2 -1 0", nullptr},
      {"0015157A 030101 0603 00000007 0406 0002 0401AAAA", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},  // key 1 twice
      {"0016157A 030105 0603 00000007 0406 0002 05F1AAAAAA", "201 10 0 0 -1 7 2 -1 0", nullptr},  // other key skipped
      {"000D157A 030103 0603 00000007", "56 9 0 0 -1 7 0 -1 0", "KVXTC013E"},
      {"000B157A 030103 0406 0002", "56 9 0 0 -1 0 2 -1 0", "KVXTC013E"},
      {"001B157A 030112 0603 00000007 0406 0002 0A05 00000000 000003E8", "56 3 1 0 1000 7 2 -1 0", "KVXTC013E"},
      {"0007157A 030104", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      {"001F157A 030102 0603 00000007 0406 0002 04041573 0A05 00000001 00000000", "56 3 0 1573 -1 7 2 -1 0",
       "KVXTC068E"},
      {"0015157A 030102 0603 00000007 0406 0002 04041571", "56 3 0 0 -1 7 2 -1 0", "KVXTC069E"},
      {"0015157A 030102 0603 00000007 0406 0002 0404157F", "56 3 0 0 -1 7 2 -1 0", "KVXTC070E"},
      {"0011157A 030103 0603 80000007 0406 0002", "56 9 0 0 -1 0 2 -1 0", "KVXTC009E"},
      {"0011157A 030103 0603 00000007 0406 8002", "56 9 0 0 -1 7 0 -1 0", "KVXTC010E"},
      {"0011157A 030103 0603 00000000 0406 0002", "56 9 0 0 -1 0 2 -1 0", "KVXTC009E"},
      // wrong lengths and framing: the whole record is checked before any
      // handler runs, so a refused record leaves nothing of its fields behind
      {"0008157A 030100", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      {"0006157A 0301", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      {"0007157A 030100 00", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      {"0007157A 030100 0007157A 030100", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      {"0012 1570 040100 04 0603 00000007 0406 0002", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      {"0007157A 0401AA", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      // REMUs
      {"001D1577 030102 0603 00000007 0406 0002 0C16 0601D5C5E3F1 0402E2D9", "202 0 0 0 -1 7 2 -1 2", nullptr},
      {"00131577 030100 0C16 0601D5C5E3F1 0402E2D9", "56 0 0 0 -1 0 0 -1 0", "KVXTC067E"},
      {"00131577 030104 0C16 0601D5C5E3F1 0402E2D9", "56 0 0 0 -1 0 0 -1 0", "KVXTC067E"},
      {"00091577 030103 0406 0001", "56 0 0 0 -1 0 0 -1 0", "KVXTC014E"},
      {"00191577 030103 0603 00000007 0C16 0601D5C5E3F1 0402E2D9", "56 0 0 0 -1 7 0 -1 3", "KVXTC013E"},
      // RAMUs
      {"00151586 0603 00000009 0B09 07CC021D0C000000E9", "203 0 0 0 -1 9 0 -1 0", nullptr},
      {"00151586 0603 00000009 0B09 07CD021D0C000000E9", "56 0 0 0 -1 9 0 -1 0", "KVXTC012E"},
      {"00151586 0603 00000009 0B09 076C021D0C000000E9", "203 0 0 0 -1 9 0 -1 0", nullptr},
  };
  // The sender only collects text, one line for each row in table order; the comparisons wait
  // until it is back in the test, where the log is read too.
  const std::string out = as_sender([&](ts_test::Sender& s) {
    std::string text;
    for (const Row& r : rows) text += parsed(s, r.record) + "\n";
    // The REMU's receiver DSU, converted back.
    parsed(s, rows[24].record);
    // Index 24 is the accepted REMU, counted from 0, so a row inserted above it must move this
    // index. Both names are taken at their full 8 bytes, padding included.
    text += std::string(s.w()->rcvr_rgn, 8) + "|" + std::string(s.w()->rcvr_ren, 8) + "\n";
    return text;
  });
  std::istringstream in(out);
  std::string line;
  size_t from = 0;
  for (const Row& r : rows) {
    std::getline(in, line);
    EXPECT_EQ(line, r.want) << r.record;
    // The search goes on behind the last match, so messages must come in row order and several
    // rows with KVXTC014E each need one of their own. A missing message leaves the position alone,
    // and later rows are still judged. Rows without a message don't check that the log stayed
    // silent.
    if (r.message) {
      const std::string log = inst_.log();
      const size_t at = log.find(r.message, from);
      EXPECT_NE(at, std::string::npos) << r.record << ": " << r.message;
      if (at != std::string::npos) from = at + 1;
    }
  }
  std::getline(in, line);
  // The explicit length 17 (8 + 1 + 8) is needed because the text holds zero bytes, at which a
  // plain literal would end.
  EXPECT_EQ(line, std::string("NET1\0\0\0\0|SR\0\0\0\0\0\0", 17));
}

TEST_F(TsParse, AnMuIdWithARowNamesItsTransmissionEntry) {
  // The router's side: a transmission entry sent under a new MU_ID (the
  // registry's first reset gives the next MU_ID its start).
  tu_muid_reset(ctx(), 0, TU_SEND, snd(), 0, nullptr);
  tu_tx_add(ctx(), 0, snd(), 240, 7);
  // The entry just added is the last one of its priority's chain; its index is what the MU_ID is
  // assigned to.
  const int32_t tx = t()->tx->conn[0].chain[tu_prty_idx(ctx(), 240)].last;
  int32_t mu_id = 0, row = -1;
  const togen tg{};
  tu_muid_assign(ctx(), 0, TU_SEND, snd(), tx, 7, &tg, &mu_id, &row);
  const std::string out = as_sender([&](ts_test::Sender& s) {
    char record[64];
    std::snprintf(record, sizeof record, "0011157A 030103 0603 %08X 0406 0001", static_cast<unsigned>(mu_id));
    s.receive(unhex(record));
    std::ostringstream o;
    // The parse has to run before the two fields are read; the left-to-right order of << (since
    // C++17) ensures it within this one statement.
    o << ts_parse_cmu(s.ctx()) << " " << s.tu()->muid_row << " " << s.tu()->tx_index;
    return o.str();
  });
  EXPECT_EQ(out, "201 " + std::to_string(row) + " " + std::to_string(tx));
}

TEST_F(TsParse, ConditionReportsAfterARemu) {
  const std::string out = as_sender([](ts_test::Sender& s) {
    std::ostringstream o;
    auto parse = [&](const std::string& record) {
      s.receive(unhex(record));
      // Here too the parse runs first and the fields after it show its result. The sense loses its
      // leading zero in hex: 08790002 prints as 8790002.
      o << ts_parse_snacr(s.ctx()) << " " << s.w()->rcvd_snacr_length << " " << s.w()->supp_report_count << " "
        << std::hex << s.tu()->sense << std::dec << "\n";
    };
    parse("00081234 AABBCCDD");                                                  // no SNACR
    // The length left is 10, the condition report alone, without the 8 bytes of the structure
    // before it.
    parse("00081234 AABBCCDD 000A1532 067D 08790002");                            // one after another structure
    // X'1A' is 26: 4 for the header, 6 for the sense, then 3 + 3 + 3 + 4 + 3 for the reports.
    parse("001A1532 067D 085C0000 0303AA 0303BB 0303CC 0403DDDD 0303EE");          // five supplemental reports
    parse("000A1532 067D 08790002 000A1532 067D 08790002");                       // two
    // The inner structure claims 6 bytes where only 4 are left.
    parse("00081532 067D0879");                                                   // too short
    // The refused parses set the count to 0 but leave the stored reports, so the third one of the
    // five-report record, CC, can still be read here. Its length excludes the two bytes of length
    // and key.
    o << ts_test::hex(s.w()->supp_reports[2], s.w()->supp_report_lengths[2]) << "\n";
    return o.str();
  });
  EXPECT_EQ(out,
            "207 0 0 0\n"
            "206 10 0 8790002\n"
            "206 26 5 85c0000\n"
            "56 0 0 10010003\n"
            "56 0 0 10010004\n"
            "CC\n");
}

TEST(TsDatetime, ValuesByTheCalendarAndTheZone) {
  tu_test::ServerInstall inst;
  ts_test::Sender s;
  const struct {
    const char* value;
    // Any value but 0 means refused, and the zone of such a row is not compared. X'07CC021D' is 29
    // February 1996 and passes; X'07CD021D', the same day in 1997, does not. A signed zone needs
    // both hours and minutes: 4E0500 gives 5, while 4E05 is refused.
    uint16_t valid;  // 0 valid
    int16_t zone_hours;
  } rows[] = {
      {"07CC021D0C000000E9", 0, 0},    {"07CD021D0C000000E9", 1, 0},   {"076C021D0C000000E9", 0, 0},
      {"07CC021D0C0000004E0500", 0, 5}, {"07CC021D0C000000600530", 0, -5}, {"07CC021D0C0000004E05", 1, 5},
      {"07CC021D0C000000E90000", 0, 0}, {"07CC0D010C000000E9", 1, 0},   {"07CC01200C000000E9", 1, 0},
      {"07CC01011800000000E9", 1, 0},   {"07CC0101000000 64E9", 1, 0},  {"07CC021D0C000000AA", 1, 0},
      {"07CC021D0C0000004E1800", 1, 24}, {"07CC021D0C00", 1, 0},
  };
  for (const auto& r : rows) {
    const auto v = unhex(r.value);
    TU_DATE_TIME dt{};
    EXPECT_EQ(ts_get_datetime(s.ctx(), v.data(), static_cast<uint16_t>(v.size()), &dt) != 0, r.valid != 0) << r.value;
    if (r.valid == 0) {
      EXPECT_EQ(dt.offset[0], r.zone_hours) << r.value;
    }
  }
}

TEST_F(TsParse, MutatedRecordsEndInAnInputOfTheParser) {
  const auto corpus = kvx_fuzz::read_corpus<std::vector<uint8_t>>(TS_CMU_CORPUS);
  // Stops the test before the modulo below could divide by an empty corpus's size.
  ASSERT_GE(corpus.size(), 5u);
  const std::string out = as_sender([&](ts_test::Sender& s) {
    // The seed is fixed so that a reported mutation number can be reached again by replaying the
    // draws before it. The time limit ends the loop early without failing the test.
    constexpr uint32_t kSeed = 20261220;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::mt19937 rng(kSeed);
    const kvx_fuzz::Hot hot[] = {{0, 4}, {4, 4}, {8, 8}};
    std::ostringstream bad;
    auto run = [&](const std::vector<uint8_t>& record, int i) {
      if (record.size() > MU_SEGMENT_MAX) return;
      s.receive(record);
      const uint16_t cmu = ts_parse_cmu(s.ctx());
      // The second parse runs on the same record even when the first refused it, so both parsers
      // meet every mutation that fits a segment.
      const uint16_t rep = ts_parse_snacr(s.ctx());
      if ((cmu != 56 && (cmu < 201 || cmu > 203)) || (rep != 56 && rep != 206 && rep != 207))
        bad << "seed " << kSeed << " mutation " << i << ": " << cmu << " " << rep << " " << ts_test::hex(record.data(), record.size()) << "\n";
    };
    // The corpus goes through unchanged first, reported as mutation -1.
    for (const auto& record : corpus) run(record, -1);
    for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < end; ++i)
      run(kvx_fuzz::mutate(corpus[rng() % corpus.size()], rng, hot), i);
    return bad.str();
  });
  EXPECT_EQ(out, "");
}

}  // namespace
