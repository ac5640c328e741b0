// The message-log query over real logs that several processes write
// through the base library: paging forwards and backwards in both orders,
// records across the 64000-byte windows, every filter, a short answer area,
// the time limit, the log switch between and during calls, and the detail
// data of a request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/catalog.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/qentry.h"
#include "mora/co/sema4.h"
#include "mora/sf/tests/sf_group_env.h"
#include "tests/support/test_clock.h"

namespace {

using sf_test::Names;
using sf_test::TargetSpec;

constexpr uint16_t kQM = 0x514D;

// A 'QM' block that lets every record through, forwards, oldest first.
struct QueryBlock {
  std::vector<uint8_t> b;
  explicit QueryBlock(uint16_t len = 16000) : b(len, 0) {
    set16(0, kQM);
    set16(2, len);
    set32(92, 0xFFFFFFFF);
    set_dates({0, 0, 0}, {0, 0, 0, 0}, {9999, 12, 31}, {23, 59, 59, 0});
    set32(224, 0xFFFFFFFF);
    set16(230, 0xFFFF);
    set16(330, 30);
    set16(332, 1);
    set16(334, 1);
    set16(338, 1);
  }
  void set16(size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
  void set32(size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
  uint16_t get16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, &b[at], 2);
    return v;
  }
  uint32_t get32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
  }
  void text(size_t at, const std::string& s) { std::strncpy(reinterpret_cast<char*>(&b[at]), s.c_str(), 63); }
  void set_dates(mrx_date start, mrx_time start_t, mrx_date stop, mrx_time stop_t) {
    std::memcpy(&b[196], &start, 4);
    std::memcpy(&b[200], &start_t, 4);
    std::memcpy(&b[204], &stop, 4);
    std::memcpy(&b[208], &stop_t, 4);
  }
  void direction(uint16_t dir, uint16_t order) {
    set16(332, dir);
    set16(334, order);
  }
  // The records of the answer area.
  Names answer() const {
    Names out;
    size_t at = 348, end = get16(4);
    while (at < end) {
      std::string r(reinterpret_cast<const char*>(&b[at]));
      at += r.size() + 1;
      out.push_back(r);
    }
    EXPECT_EQ(out.size(), get16(340));
    return out;
  }
};

// The record texts of log text, without their newline.
Names texts(const std::string& log) {
  Names out;
  for (std::string r : msg_test::records(log)) {
    if (!r.empty() && r.back() == '\n') r.pop_back();
    out.push_back(r);
  }
  return out;
}

// The marker of a test record ("R17"), empty for the others.
std::string marker(const std::string& record) {
  for (size_t at = record.find(" R"); at != std::string::npos; at = record.find(" R", at + 1)) {
    size_t end = record.find_first_not_of("0123456789", at + 2);
    if (end != at + 2) return record.substr(at + 1, (end == std::string::npos ? record.size() : end) - at - 1);
  }
  return "";
}

Names markers(const Names& records) {
  Names out;
  for (const auto& r : records)
    if (!marker(r).empty()) out.push_back(marker(r));
  return out;
}

// How a test record is logged.
enum class Kind { kInfo, kWarning, kError, kCorrelated };

struct Correl {
  const char* user = "USR1";
  const char* server = "SRVA";
  uint32_t seq = 5;
  uint16_t recursion = 0;
  const char* subreq = "SUB1";
  const char* dest = "T1";
};

Correl correl(const std::function<void(Correl&)>& set) {
  Correl c;
  set(c);
  return c;
}

void log_record(CO_CTX ctx, Kind kind, const std::string& mark, const Correl& c = {}) {
  switch (kind) {
    case Kind::kInfo: co_log2(ctx, KVXSF003I, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str()); break;
    case Kind::kWarning: co_log2(ctx, KVXSF015W, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str()); break;
    case Kind::kError: co_log2(ctx, KVXSF013E, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str()); break;
    case Kind::kCorrelated: {
      req_id rid{};
      co::bytes::field_put_padded(rid.user, c.user, '\0');
      std::strncpy(rid.server, c.server, sizeof rid.server - 1);
      rid.seq_no = c.seq;
      rid.recursion_no = c.recursion;
      co_reg_correl(ctx, &rid, c.subreq, c.dest, 2, nullptr);
      co_log2(ctx, KVXSF014W, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s", mark.c_str());
      co_tcb(ctx)->cor[0] = '\0';
      break;
    }
  }
}

class LogQuery : public sf_test::GroupTest {
 protected:
  std::string cfg_lines() const override { return "MAX TARGETS: 400\nLOG FILE SIZE: " + log_size() + "\n"; }
  virtual std::string log_size() const { return "4000000"; }

  // Logs records in a child process of its own, as `target`.
  void write_in_child(const std::string& target, const std::function<void(CO_CTX)>& body) {
    ASSERT_EQ(in_child([&](CO_CTX c) {
                std::strncpy(co_tcb(c)->client_target, target.c_str(), 63);
                body(c);
                return 0;
              }),
              0);
  }

  // Reads the log call after call from `offset` with an answer area of
  // `len` bytes; the last code in *rc.
  Names read_all(uint16_t dir, uint16_t order, uint16_t len, uint32_t offset, uint16_t* rc, const QueryBlock& base = QueryBlock()) {
    QueryBlock q(len);
    std::copy(base.b.begin() + 4, base.b.begin() + 348, q.b.begin() + 4);
    q.set16(2, len);
    q.direction(dir, order);
    q.set32(184, offset);
    uint32_t backup = 0;
    Names out;
    for (int calls = 0; calls < 10000; ++calls) {
      *rc = sf_query_log(ctx(), q.b.data(), &backup, mask_);
      Names page = q.answer();
      out.insert(out.end(), page.begin(), page.end());
      if (*rc != 0 && *rc != SF_RC_TIME_LIMIT) break;
      q.set32(184, q.get32(192));
    }
    return out;
  }

  const uint32_t* mask_ = nullptr;
};

TEST_F(LogQuery, PagesForwardsAndBackwardsInBothOrders) {
  for (const char* target : {"T001", "T002", "T003"})
    write_in_child(target, [&](CO_CTX c) {
      for (int i = 0; i < 40; ++i) log_record(c, Kind::kInfo, "R" + std::string(target) + "_" + std::to_string(i));
    });
  const Names log_order = texts(log());
  Names newest_first(log_order.rbegin(), log_order.rend());

  struct Case {
    uint16_t dir, order;
    uint32_t offset;
  } cases[] = {{1, 1, 0}, {1, 2, 0}, {2, 2, 0xFFFFFFFF}, {2, 1, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    uint16_t rc = 0;
    const Names got = read_all(c.dir, c.order, 348 + 700, c.offset, &rc);
    EXPECT_EQ(rc, SF_RC_LOG_END);
    if (c.dir == c.order) {
      EXPECT_EQ(got, c.dir == 1 ? log_order : newest_first) << c.dir << c.order;
      continue;
    }
    // Pages come in the reading direction, each page in the other order:
    // the same records, each page reversed.
    ASSERT_EQ(sf_test::sorted(got), sf_test::sorted(log_order)) << c.dir << c.order;
    QueryBlock q(348 + 700);
    q.direction(c.dir, c.order);
    q.set32(184, c.offset);
    uint32_t backup = 0;
    sf_query_log(ctx(), q.b.data(), &backup, nullptr);
    Names page = q.answer();
    ASSERT_GT(page.size(), 1u);
    const Names& reading = c.dir == 1 ? log_order : newest_first;
    EXPECT_EQ(Names(page.rbegin(), page.rend()), Names(reading.begin(), reading.begin() + page.size()));
  }
}

TEST_F(LogQuery, RecordsAcrossWindowsAreReadWhole) {
  write_in_child("T001", [](CO_CTX c) {
    for (int i = 0; i < 900; ++i) log_record(c, i % 2 ? Kind::kInfo : Kind::kError, "R" + std::to_string(i));
  });
  ASSERT_GT(log().size(), 2u * 64000u);
  const Names log_order = texts(log());
  uint16_t rc = 0;
  EXPECT_EQ(read_all(1, 1, 60000, 0, &rc), log_order);
  EXPECT_EQ(rc, SF_RC_LOG_END);
  const Names back = read_all(2, 2, 60000, 0xFFFFFFFF, &rc);
  EXPECT_EQ(back, Names(log_order.rbegin(), log_order.rend()));
  EXPECT_EQ(rc, SF_RC_LOG_END);
}

TEST_F(LogQuery, Filters) {
  put_group("G2", {"T002"}, 0, DB_CLIENT | DB_TARGET_LOCAL);
  write_in_child("T001", [](CO_CTX c) {
    log_record(c, Kind::kInfo, "R1");
    log_record(c, Kind::kWarning, "R2");
    log_record(c, Kind::kError, "R3");
    log_record(c, Kind::kCorrelated, "R4");
    log_record(c, Kind::kCorrelated, "R5", correl([](Correl& c) { c.seq = 9; }));
    log_record(c, Kind::kCorrelated, "R6", correl([](Correl& c) { c.user = "USR2"; }));
    log_record(c, Kind::kCorrelated, "R7", correl([](Correl& c) { c.server = "SRVB", c.recursion = 3; }));
    log_record(c, Kind::kCorrelated, "R8", correl([](Correl& c) { c.subreq = "SUB2", c.dest = "T002"; }));
  });
  write_in_child("T002", [](CO_CTX c) { log_record(c, Kind::kError, "R9"); });  // TAK 0x4

  struct Case {
    const char* what;
    std::function<void(QueryBlock&)> set;
    Names expected;
    const uint32_t* mask;
  };
  static const uint32_t kMask2 = 0x2, kMask4 = 0x4;
  Case cases[] = {
      {"everything", [](QueryBlock&) {}, {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9"}, nullptr},
      {"warnings and errors", [](QueryBlock& q) { q.set16(338, 2); }, {"R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9"}, nullptr},
      {"errors", [](QueryBlock& q) { q.set16(338, 3); }, {"R3", "R9"}, nullptr},
      {"with a correlator", [](QueryBlock& q) { q.set16(328, 1); }, {"R4", "R5", "R6", "R7", "R8"}, nullptr},
      {"sequence range", [](QueryBlock& q) { q.set32(220, 6), q.set32(224, 10); },
       {"R1", "R2", "R3", "R5", "R9"}, nullptr},
      {"recursion range", [](QueryBlock& q) { q.set16(228, 1); }, {"R1", "R2", "R3", "R7", "R9"}, nullptr},
      {"user", [](QueryBlock& q) { q.text(232, "USR2"); }, {"R1", "R2", "R3", "R6", "R9"}, nullptr},
      {"origin server", [](QueryBlock& q) { q.text(248, "SRVB"); }, {"R1", "R2", "R3", "R7", "R9"}, nullptr},
      {"any origin server", [](QueryBlock& q) { q.text(248, "*"), q.set16(328, 1); },
       {"R4", "R5", "R6", "R7", "R8"}, nullptr},
      {"subrequest", [](QueryBlock& q) { q.text(312, "SUB2"); }, {"R1", "R2", "R3", "R8", "R9"}, nullptr},
      {"target", [](QueryBlock& q) { q.text(28, "T002"); }, {"R8", "R9"}, nullptr},  // R8 goes to T002
      {"group", [](QueryBlock& q) { q.text(28, "G2"); }, {"R8", "R9"}, nullptr},
      {"user's keys", [](QueryBlock&) {}, {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"}, &kMask2},
      {"user's keys and a target", [](QueryBlock& q) { q.text(28, "T002"); }, {"R8"}, &kMask2},
      {"other keys", [](QueryBlock&) {}, {"R9"}, &kMask4},
  };
  for (const Case& c : cases) {
    QueryBlock q;
    c.set(q);
    mask_ = c.mask;
    uint16_t rc = 0;
    EXPECT_EQ(markers(read_all(1, 1, 16000, 0, &rc, q)), c.expected) << c.what;
    EXPECT_EQ(rc, SF_RC_LOG_END) << c.what;
  }
}

TEST_F(LogQuery, TimeRange) {
  write_in_child("T001", [](CO_CTX c) {
    for (int i = 0; i < 5; ++i) log_record(c, Kind::kInfo, "R" + std::to_string(i));
  });
  mrx_date today;
  mrx_time now;
  co_date_time(ctx(), &today, &now);
  const mrx_date yesterday{static_cast<uint16_t>(today.year - 1), today.month, today.day};
  const mrx_date tomorrow{static_cast<uint16_t>(today.year + 1), today.month, today.day};
  const mrx_time midnight{0, 0, 0, 0}, late{23, 59, 59, 0};
  const size_t n_records = texts(log()).size();
  struct Case {
    const char* what;
    uint16_t dir;
    mrx_date start, stop;
    size_t returned, not_matched;
  } cases[] = {
      {"forwards, all in range", 1, yesterday, tomorrow, n_records, 0},
      {"forwards, stop date passed at the first record", 1, {0, 0, 0}, yesterday, 0, 0},
      {"forwards, start date ahead: nothing matches", 1, tomorrow, tomorrow, 0, n_records},
      {"backwards, start date passed at the newest record", 2, tomorrow, tomorrow, 0, 0},
      {"backwards, stop date ahead of every record", 2, {0, 0, 0}, yesterday, 0, n_records},
  };
  for (const Case& c : cases) {
    QueryBlock q(65000);
    q.set_dates(c.start, midnight, c.stop, late);
    q.direction(c.dir, c.dir);
    q.set32(184, c.dir == 1 ? 0 : 0xFFFFFFFF);
    q.set32(192, 777);
    uint32_t backup = 0;
    EXPECT_EQ(sf_query_log(ctx(), q.b.data(), &backup, nullptr), SF_RC_LOG_END) << c.what;
    EXPECT_EQ(q.get16(340), c.returned) << c.what;
    EXPECT_EQ(q.get16(342), c.not_matched) << c.what;
    if (c.returned == 0 && c.not_matched == 0) {
      EXPECT_EQ(q.get32(192), 777u) << c.what;  // left as it was
    }
  }
}

TEST_F(LogQuery, AnswerAreaAndBlockBounds) {
  write_in_child("T001", [](CO_CTX c) { log_record(c, Kind::kInfo, "R1"); });
  const std::string l = log();
  const uint32_t r1_mark = static_cast<uint32_t>(l.rfind('\x01', l.find("R1")));

  // An answer area smaller than the first match: nothing, code 0, and the
  // next call starts at that record.
  QueryBlock q(348 + 20);
  q.text(28, "T001");
  uint32_t backup = 0;
  EXPECT_EQ(sf_query_log(ctx(), q.b.data(), &backup, nullptr), 0);
  EXPECT_EQ(q.get16(340), 0);
  EXPECT_EQ(q.get16(4), 348);
  EXPECT_EQ(q.get32(192), r1_mark);

  // The answer is bounded by the block length, whatever lies behind it.
  QueryBlock roomy(8000);
  roomy.set16(2, 348 + 300);
  std::fill(roomy.b.begin() + 348 + 300, roomy.b.end(), 0xA5);
  EXPECT_EQ(sf_query_log(ctx(), roomy.b.data(), &backup, nullptr), 0);
  EXPECT_LE(roomy.get16(4), 348 + 300);
  EXPECT_TRUE(std::all_of(roomy.b.begin() + 348 + 300, roomy.b.end(), [](uint8_t v) { return v == 0xA5; }));

  QueryBlock shorter(347);
  EXPECT_EQ(sf_query_log(ctx(), shorter.b.data(), &backup, nullptr), DBE_SMALL_BUFFER);

  // Without kvxlog.bak offset 0 is the first byte of kvxlog; backwards from
  // offset 0 is the start of the log.
  QueryBlock first(65000);
  EXPECT_EQ(sf_query_log(ctx(), first.b.data(), &backup, nullptr), SF_RC_LOG_END);
  EXPECT_EQ(first.get32(188), 0u);
  EXPECT_EQ(backup, 0u);
  EXPECT_EQ(first.get32(344), l.size());
  QueryBlock start;
  start.direction(2, 2);
  EXPECT_EQ(sf_query_log(ctx(), start.b.data(), &backup, nullptr), SF_RC_LOG_END);
  EXPECT_EQ(start.get16(340), 0);
  EXPECT_EQ(start.get32(192), 0u);
}

TEST_F(LogQuery, TimeLimitEndsTheCall) {
  write_in_child("T001", [](CO_CTX c) {
    for (int i = 0; i < 5; ++i) log_record(c, Kind::kInfo, "R" + std::to_string(i));
  });
  // A holder of the switch semaphore keeps the query waiting past its limit
  // (0 + 60 seconds); the query then examines one record and stops. The
  // installation's fixed clock runs a second each kTick from the moment
  // the semaphore is held, so that the limit's minute passes in about a
  // second; the holder lets go once the clock reads kHeld seconds on, which
  // leaves the query 140 ticks to start its timer.
  constexpr auto kTick = std::chrono::milliseconds(20);
  constexpr int64_t kHeld = 200;
  const int64_t start = co_time_now(ctx());
  const auto set_clock = [&](int64_t now) { EXPECT_EQ(kvx_test::set_clock(dir(), now), 0); };
  set_clock(start);
  const auto held = dir() / "held";
  pid_t holder = start_child([&](CO_CTX c) {
    CO_SEM_REC* h = nullptr;
    co_open_sema4(c, "log_switch_sema4", &h, 0, CO_SEM_MUTEX);
    co_req_sema4(c, h, CO_SEM_WAIT_FOREVER);
    msg_test::hand_over_file(held, "");
    while (co_time_now(c) < start + kHeld) std::this_thread::sleep_for(kTick / 4);
    co_clear_sema4(c, h);
    return 0;
  });
  ASSERT_TRUE(wait_file(held));
  std::atomic<bool> let_go{false};
  std::thread clock([&] {
    for (int64_t now = start + 1; !let_go; ++now) {
      std::this_thread::sleep_for(kTick);
      set_clock(now);
    }
  });
  QueryBlock q;
  q.set16(330, 0);
  uint32_t backup = 0;
  EXPECT_EQ(sf_query_log(ctx(), q.b.data(), &backup, nullptr), SF_RC_TIME_LIMIT);
  EXPECT_EQ(wait_child(holder), 0);  // the clock runs on until the holder has let go
  let_go = true;
  clock.join();
  EXPECT_EQ(q.get16(340) + q.get16(342), 1);
  const std::string l = log();
  EXPECT_EQ(q.get32(192), l.find('\x01', 1));  // the next call goes on with the second record
}

TEST_F(LogQuery, DetailDataIsTheFirstWarningOfTheRequest) {
  write_in_child("T001", [](CO_CTX c) {
    log_record(c, Kind::kCorrelated, "R1", correl([](Correl& c) { c.seq = 4; }));   // another request
    log_record(c, Kind::kCorrelated, "R2", correl([](Correl& c) { c.seq = 5; }));
    log_record(c, Kind::kCorrelated, "R3", correl([](Correl& c) { c.seq = 5; }));
  });
  auto entry = std::make_unique<QUEUE_ENTRY>();
  std::memset(entry.get(), 0, sizeof *entry);
  std::strcpy(entry->req_id.user, "USR1");
  std::strcpy(entry->req_id.server, "SRVA");
  entry->req_id.seq_no = 5;
  std::strcpy(entry->subreq_id, "SUB1");
  std::strcpy(entry->destination, "T001");
  mrx_date today;
  mrx_time now;
  co_date_time(ctx(), &today, &now);
  entry->sched_date_time = {{static_cast<uint16_t>(today.year - 1), today.month, today.day}, {0, 0, 0, 0}};
  // The records' destination is T1; the target filter takes the writer.
  SF_DET_DATA d;
  sf_extract_detdata(ctx(), entry.get(), &d);
  EXPECT_STREQ(d.msg_name, "KVXSF014W");
  EXPECT_EQ(d.msg_number, KVXSF014W);
  EXPECT_EQ(d.year, today.year);
  EXPECT_EQ(d.month, today.month);
  EXPECT_EQ(std::string(d.inserts).substr(std::string(d.inserts).find('|') + 1), "R2");

  entry->req_id.seq_no = 6;
  sf_extract_detdata(ctx(), entry.get(), &d);
  EXPECT_STREQ(d.msg_name, "KVXSF006E");
  EXPECT_EQ(d.msg_number, KVXSF006E);
  EXPECT_EQ(d.inserts[0], '\0');
}

class LogSwitch : public LogQuery {
 protected:
  std::string log_size() const override { return "20000"; }
  // Logs records "<prefix><n>" until the log was switched `n` more times.
  void write_until_switched(const std::string& prefix, uint32_t n) {
    const uint32_t target = croca->log_version + n;
    write_in_child("T001", [&](CO_CTX c) {
      for (int i = 0; croca->log_version < target; ++i) log_record(c, Kind::kInfo, prefix + std::to_string(i));
    });
  }
};

TEST_F(LogSwitch, OneSwitchBetweenCallsGoesOnTwoFail) {
  write_until_switched("A", 1);
  write_in_child("T001", [](CO_CTX c) {
    for (int i = 0; i < 20; ++i) log_record(c, Kind::kInfo, "X" + std::to_string(i));
  });
  const uint32_t old_backup = static_cast<uint32_t>(std::filesystem::file_size(dir() / "kvxlog.bak"));

  // The first page of kvxlog, behind the backup.
  QueryBlock q(348 + 1000);
  q.set32(184, old_backup);
  uint32_t backup = 0;
  ASSERT_EQ(sf_query_log(ctx(), q.b.data(), &backup, nullptr), 0);
  EXPECT_EQ(backup, old_backup);
  Names got = q.answer();
  ASSERT_FALSE(got.empty());
  q.set32(184, q.get32(192));

  write_until_switched("B", 1);  // kvxlog became the backup, the old backup is gone
  for (uint16_t rc = 0; rc != SF_RC_LOG_END;) {
    rc = sf_query_log(ctx(), q.b.data(), &backup, nullptr);
    ASSERT_TRUE(rc == 0 || rc == SF_RC_LOG_END) << rc;
    Names page = q.answer();
    got.insert(got.end(), page.begin(), page.end());
    q.set32(184, q.get32(192));
  }
  Names expected = texts(msg_test::read_file(dir() / "kvxlog.bak"));
  const Names primary = texts(log());
  expected.insert(expected.end(), primary.begin(), primary.end());
  EXPECT_EQ(got, expected);

  // Two switches since the last call: the offsets no longer mean anything.
  write_until_switched("C", 2);
  EXPECT_EQ(sf_query_log(ctx(), q.b.data(), &backup, nullptr), SF_RC_LOG_SWITCHED);
}

TEST_F(LogSwitch, QueriesWhileAWriterSwitches) {
  const auto stop = dir() / "stop";
  pid_t writer = start_child([&](CO_CTX c) {
    std::strncpy(co_tcb(c)->client_target, "T001", 63);
    for (int i = 0; !std::filesystem::exists(stop); ++i) log_record(c, Kind::kInfo, "R" + std::to_string(i));
    return 0;
  });
  const uint32_t first_version = croca->log_version;
  int reads = 0;
  while (croca->log_version < first_version + 4 && reads < 5000) {
    QueryBlock q(65000);
    uint32_t backup = 0;
    const uint16_t rc = sf_query_log(ctx(), q.b.data(), &backup, nullptr);
    ASSERT_TRUE(rc == 0 || rc == SF_RC_LOG_END) << rc;
    // One consistent picture: the writer's numbers follow each other, with
    // no record torn, lost or twice.
    std::vector<int> numbers;
    for (const auto& r : q.answer()) {
      ASSERT_GE(r.size(), 64u);
      const std::string m = marker(r);
      if (!m.empty()) numbers.push_back(std::stoi(m.substr(1)));
    }
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
    ++reads;
  }
  msg_test::hand_over_file(stop, "");
  EXPECT_EQ(wait_child(writer), 0);
  EXPECT_GE(croca->log_version, first_version + 4);
}

}  // namespace
