// Report entries: every request type turned into its report, compared byte
// for byte with an entry worked out by hand from the conversion table (the
// input's type data is a pattern, so a stray or missing move shows); the
// entries that get no report; the result part of a combined report; and the
// error report of every type with its sense code, its marks and its detail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "rq_testenv.h"

using namespace rq_test;

namespace {

class RqReport : public RqTest {};

// A request entry whose bytes 4..5215 (but category and type) hold a
// pattern.
Entry patterned(uint16_t category, uint16_t type) {
  Entry e;
  for (size_t i = 4; i < QE_FIXED_LEN; ++i) e.buf[i] = static_cast<uint8_t>(i * 7 % 251 + 1);
  e.q().category = category;
  e.q().type = type;
  return e;
}

uint32_t u32(const Entry& e, size_t off) {
  uint32_t v;
  std::memcpy(&v, &e.buf[off], 4);
  return v;
}
void put32(Entry& e, size_t off, uint32_t v) { std::memcpy(&e.buf[off], &v, 4); }

// The fields every converted report gets; the two "now" times are taken
// from the result (they are checked apart).
void common(Entry& want, const Entry& got, uint16_t report_type) {
  want.put16(0, 0);
  want.put16(2, 4);
  std::memset(&want.buf[4], 0, 52);
  put32(want, 8, 0xFFFFFFFF);
  want.put16(412, QE_REPORT);
  want.put16(414, report_type);
  want.put16(4952, 0);
  std::memcpy(&want.buf[396], &got.buf[396], 8);
  std::memcpy(&want.buf[168], &got.buf[168], 8);
  const uint8_t window[16] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(&want.buf[176], window, sizeof window);
  want.put16(192, 1);
}

// The install report at `d` from the install data `s` (a copy of the input).
void install_report(Entry& w, const std::vector<uint8_t>& s, size_t d) {
  auto sw = [&](size_t off) { return uint16_t(s[off] | s[off + 1] << 8); };
  std::memcpy(&w.buf[d + 8], s.data(), 456);
  for (size_t off : {464, 466, 468, 472, 476, 482, 486}) w.put16(d + off, 48);
  w.put16(d + 470, sw(460) == 255 ? 255 : 48);
  w.put16(d + 474, sw(464) == 255 ? 255 : 48);
  w.put16(d + 480, sw(470));
  w.put16(d + 484, sw(478) == 255 ? 255 : 48);
  uint32_t attr;
  std::memcpy(&attr, &s[472], 4);
  put32(w, d + 488, attr);
  put32(w, d + 492, 0);
}

void combined_head(Entry& w) {
  std::memset(&w.buf[1920], 0, 16);
  w.put16(1928, 2);
  w.put16(1930, 2);
  w.put16(1932, 1);
}

std::vector<uint8_t> slice(const Entry& e, size_t off, size_t len) {
  return {e.buf.begin() + off, e.buf.begin() + off + len};
}

struct Golden {
  const char* what;
  uint16_t category, type, report;
  std::function<void(Entry& in)> prepare;            // the input beyond the pattern
  std::function<void(Entry& want, const Entry& in)> changes;  // the table's changes
};

// The first byte where two entries differ, or -1.
long first_difference(const Entry& a, const Entry& b) {
  for (size_t i = 0; i < QE_EMPTY_LEN; ++i)
    if (a.buf[i] != b.buf[i]) return static_cast<long>(i);
  return -1;
}

TEST_F(RqReport, EveryRequestTypeBecomesItsReportAsTheTableSays) {
  auto none = [](Entry&) {};
  auto no_change = [](Entry&, const Entry&) {};
  auto transfer_words = [](Entry& w, const Entry&) {
    w.put16(1930, 2);
    w.put16(1932, 1);
  };
  const Golden cases[] = {
      {"install, words 255 where asked", QE_REQUEST, 1, 17,
       [](Entry& in) {
         in.put16(1920 + 460, 255);
         in.put16(1920 + 464, 3);
         in.put16(1920 + 478, 255);
       },
       [](Entry& w, const Entry& in) { install_report(w, slice(in, 1920, 484), 1920); }},
      {"install, words 48 otherwise", QE_REQUEST, 1, 17, none,
       [](Entry& w, const Entry& in) { install_report(w, slice(in, 1920, 484), 1920); }},
      {"send and install", QE_REQUEST, 11, 27, [](Entry& in) { in.put16(4452 + 464, 255); },
       [](Entry& w, const Entry& in) {
         install_report(w, slice(in, 4452, 484), 1936);
         combined_head(w);
       }},
      {"remove", QE_REQUEST, 2, 18, none,
       [](Entry& w, const Entry& in) {
         std::memset(&w.buf[1928], 0, 456);
         w.put16(1920 + 464, 48);
         put32(w, 1920 + 468, u32(in, 1924));
         put32(w, 1920 + 472, 0);
       }},
      {"accept", QE_REQUEST, 3, 19, none,
       [](Entry& w, const Entry& in) {
         std::memset(&w.buf[1928], 0, 456);
         put32(w, 1920 + 464, u32(in, 1920));
         put32(w, 1920 + 468, 0);
       }},
      {"activate", QE_REQUEST, 4, 20, none, [](Entry& w, const Entry&) { put32(w, 1928, 0); }},
      {"initiate", QE_REQUEST, 5, 21, none,
       [](Entry& w, const Entry& in) {
         w.put16(1930, in.u16(1920 + 254));
         put32(w, 1932, u32(in, 1920 + 260));
         put32(w, 1936, 0);
       }},
      {"send and initiate", QE_REQUEST, 12, 28, none,
       [](Entry& w, const Entry& in) {
         w.put16(1946, in.u16(4452 + 254));
         put32(w, 1948, u32(in, 4452 + 260));
         put32(w, 1952, 0);
         combined_head(w);
       }},
      {"delete", QE_REQUEST, 8, 24, none, transfer_words},
      {"store", QE_REQUEST, 9, 25, none, transfer_words},
      {"fetch: its data moves to 1936", QE_REQUEST, 10, 26, none,
       [&](Entry& w, const Entry& in) {
         std::memcpy(&w.buf[1936], &in.buf[1920], 2532);
         transfer_words(w, in);
       }},
      {"fetch report that did not fail", QE_REPORT, 26, 26, [](Entry& in) { in.put16(1920, 0); }, transfer_words},
      {"uninstall", QE_REQUEST, 13, 29, none,
       [](Entry& w, const Entry& in) {
         w.put16(1928, 48);
         put32(w, 1932, 0);
         put32(w, 2012, u32(in, 1924));
       }},
      {"retrieve inventory", QE_REQUEST, 14, 30, none, no_change},
      {"authorize", QE_REQUEST, 65, 33, none, no_change},
      {"unauthorize", QE_REQUEST, 66, 34, none, no_change},
      {"check CM", QE_REQUEST, 71, 35, none, no_change},
      {"update CM", QE_REQUEST, 73, 38, none, no_change},
      {"close connection window", QE_REQUEST, 75, 40, none, no_change},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.what);
    Entry in = patterned(c.category, c.type);
    c.prepare(in);
    Entry got = in;
    ASSERT_EQ(rq_report(ctx(), &got.q()), 1);
    Entry want = in;
    c.changes(want, in);
    common(want, got, c.report);
    if (c.report == 27 || c.report == 28) std::memset(&want.buf[1920], 0, 8);
    EXPECT_EQ(first_difference(want, got), -1);
    // "now" is today, local time.
    mrx_date today;
    mrx_time t;
    co_date_time(ctx(), &today, &t);
    EXPECT_EQ(got.q().status_date_time.date.day, today.day);
    EXPECT_EQ(got.q().sched_date_time.time.zone, 0);
  }
}

TEST_F(RqReport, EntriesWithoutAReportStayAsTheyAre) {
  struct Case {
    const char* what;
    uint16_t category, type, status1920;
  } cases[] = {
      {"a command", QE_COMMAND, Q_CANCEL_CMD, 0},
      {"a plan", QE_REQUEST, Q_EXECPLAN_REQ, 0},
      {"open a connection window", QE_REQUEST, Q_OPEN_CONN_WIN_REQ, 0},
      {"a failed fetch report", QE_REPORT, Q_FETCH_RPT, 2},
      {"another report", QE_REPORT, Q_INSTALL_RPT, 0},
      {"an unknown request type", QE_REQUEST, 6, 0},
  };
  for (const Case& c : cases) {
    Entry in = patterned(c.category, c.type);
    in.put16(1920, c.status1920);
    Entry got = in;
    EXPECT_EQ(rq_report(ctx(), &got.q()), 0) << c.what;
    EXPECT_EQ(first_difference(in, got), -1) << c.what;
  }
}

TEST_F(RqReport, TheResultOfACombinedReportIsItsStorePartOnlyWhenThatFailed) {
  struct Case {
    uint16_t type, store_status;
    size_t want;
  } cases[] = {{Q_SINSTALL_RPT, 0, 1936}, {Q_SINSTALL_RPT, 3, 1920}, {Q_SINITIATE_RPT, 0, 1936},
               {Q_SINITIATE_RPT, 2, 1920}, {Q_INSTALL_RPT, 0, 1920}, {Q_FETCH_RPT, 0, 1920}};
  for (const Case& c : cases) {
    Entry e(QE_REPORT, c.type);
    e.put16(1920, c.store_status);
    auto* part = reinterpret_cast<uint8_t*>(rq_res_part(ctx(), &e.q()));
    EXPECT_EQ(part - e.buf.data(), static_cast<long>(c.want)) << c.type << " " << c.store_status;
  }
  for (uint16_t type = 0; type < 256; ++type) {
    const bool cm = (type >= 17 && type <= 21) || (type >= 27 && type <= 29) || type == 31 || type == 36;
    EXPECT_EQ(rq_rep_is_cm(ctx(), type), cm ? 1 : 0) << type;
  }
}

// Where an error report keeps its status and its marks.
struct ErrorForm {
  uint16_t request, report;
  size_t status_at;
  std::vector<std::pair<size_t, uint16_t>> words;  // marks
  long detail_at;                                  // -1: no room for a detail
  bool no_detail_byte;                             // activate: 0xFF at 1932 always
};

TEST_F(RqReport, AnErrorReportCarriesTheSenseCodeAndTheMarksOfItsType) {
  const ErrorForm forms[] = {
      {1, 17, 1920, {{1920 + 478, 48}}, 1920 + 496, false},
      {11, 27, 1936, {{1936 + 478, 48}, {1928, 2}, {1930, 2}, {1932, 1}}, 1936 + 496, false},
      {2, 18, 1920, {}, 2396, false},
      {3, 19, 1920, {}, 2392, false},
      {4, 20, 1920, {}, -1, true},
      {5, 21, 1920, {{1928, 7}}, 1940, false},
      {12, 28, 1936, {{1944, 7}}, 1956, false},
      {8, 24, 1920, {{1928, 1}, {1676, 3}}, -1, false},
      {9, 25, 1920, {{1928, 1}, {1598, 3}}, -1, false},
      {10, 26, 1920, {{1928, 1}, {1510, 3}}, -1, false},
      {13, 29, 1920, {}, 1936, false},
      {14, 30, 1920, {}, -1, false},
      {65, 33, 1920, {}, -1, false},
      {66, 34, 1920, {}, -1, false},
      {71, 35, 1920, {}, -1, false},
      {73, 38, 1920, {}, -1, false},
      {75, 40, 1920, {}, -1, false},
  };
  for (const ErrorForm& f : forms) {
    for (bool with_detail : {false, true}) {
      SCOPED_TRACE(std::to_string(f.request) + (with_detail ? " with a detail" : " without a detail"));
      Entry e = patterned(QE_REQUEST, f.request);
      // The detail lies in the entry, in bytes that the report builder
      // rewrites: the report carries it as it was.
      auto* detail = reinterpret_cast<const dc_glob*>(&e.buf[1928]);
      std::vector<uint8_t> detail_bytes(e.buf.begin() + 1928, e.buf.begin() + 1928 + 76);
      ASSERT_EQ(rq_err_report(ctx(), &e.q(), with_detail ? detail : nullptr, 0x80190002), 1);
      EXPECT_EQ(e.q().type, f.report);
      EXPECT_EQ(e.q().category, QE_REPORT);
      const DC_STATUS want{3, 0, 0x8019, 0x0002};
      EXPECT_EQ(std::memcmp(&e.buf[f.status_at], &want, sizeof want), 0);
      EXPECT_EQ(u32(e, 8), 0xFFFFFFFFu);
      for (auto [off, value] : f.words) EXPECT_EQ(e.u16(off), value) << "word at " << off;
      if (f.detail_at >= 0 && with_detail) {
        EXPECT_EQ(std::memcmp(&e.buf[f.detail_at], detail_bytes.data(), 76), 0);
      }
      if (f.detail_at >= 0 && !with_detail) { EXPECT_EQ(e.buf[f.detail_at], 0xFF); }
      if (f.no_detail_byte) { EXPECT_EQ(e.buf[1932], 0xFF); }
    }
  }
}

TEST_F(RqReport, ASendAndInstallErrorKeepsTheStorePartTheBuilderSet) {
  Entry e = patterned(QE_REQUEST, Q_SINSTALL_REQ);
  ASSERT_EQ(rq_err_report(ctx(), &e.q(), nullptr, 0x08790001), 1);
  const uint8_t store[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&e.buf[1920], store, sizeof store), 0);
  const DC_STATUS want{3, 0, 0x0879, 0x0001};
  EXPECT_EQ(std::memcmp(&e.buf[1936], &want, sizeof want), 0);
}

TEST_F(RqReport, ACommandGetsNoErrorReportAndIsLogged) {
  Entry cancel = patterned(QE_COMMAND, Q_CANCEL_CMD);
  Entry before = cancel;
  EXPECT_EQ(rq_err_report(ctx(), &cancel.q(), nullptr, 0x80190002), 0);
  EXPECT_EQ(first_difference(before, cancel), -1);
  EXPECT_EQ(count_in_log("KVXRQ123W"), 1u) << log();
  EXPECT_NE(log().find("sense code 80190002"), std::string::npos) << log();
}

TEST_F(RqReport, CompletionLinesFollowTheFinalStatus) {
  struct Case {
    uint16_t status, level;
    const char* line;  // none: nothing logged
  } cases[] = {{RQ_COMPLETED_OK, 0, "KVXRQ147I"},
               {RQ_COMPLETED_NOK, 8, "KVXRQ148I"},
               {RQ_DELETED, 0, "KVXRQ149I"},
               {DELETED_BY_SYSTEM, 0, nullptr},
               {RQ_SCHEDULED, 0, nullptr}};
  size_t lines = 0;
  for (const Case& c : cases) {
    rq_log_req_compl(ctx(), Q_INSTALL_REQ, c.status, c.level);
    if (c.line) {
      ++lines;
      EXPECT_EQ(count_in_log(c.line), 1u) << c.status;
    }
  }
  EXPECT_EQ(count_in_log("KVXRQ14"), lines) << log();
  EXPECT_NE(log().find("highest error level 8"), std::string::npos) << log();
}

}  // namespace
