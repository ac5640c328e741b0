// The get/store service: server objects built by hand in their stream form,
// stored in chunks of any size and read back byte for byte; restart
// positions on reading and writing; bad partner input refused with a code
// and a message while the receiver lives on; and a sender and a receiver
// process streaming over a loopback socket, the receiver killed at random
// bytes and resumed at the last byte stored + 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/gs_streams.h"
#include "platform/fault.h"

namespace {

namespace fs = std::filesystem;
using msg_test::in_child;
using msg_test::Install;
using msg_test::Task;

// ---- server objects in their stream form (gs_streams.h) -----------------

using namespace gs_test;

// A report whose condition report arrives in three segments, and the form
// it is stored in (one joined condition report).
struct Report {
  Bytes stream, joined;
};
Report report_in_three() {
  const Bytes a = {0x06, 0x7D, 0x08, 0x79, 0x00, 0x02}, b = pattern(40, 1), c = pattern(7, 2);
  Report r;
  Bytes head = gds(0x154B, {0x04, 0x01, 0x21, 0x10});
  r.stream = head;
  r.stream += be16(static_cast<uint16_t>(0x8000 | (4 + a.size())));
  r.stream += be16(0x1532);
  r.stream += a;
  r.stream += be16(static_cast<uint16_t>(0x8000 | (2 + b.size())));
  r.stream += b;
  r.stream += be16(static_cast<uint16_t>(2 + c.size()));
  r.stream += c;
  r.stream += gds(0x154C);
  Bytes all = a;
  all += b;
  all += c;
  r.joined = head;
  r.joined += gds(0x1532, all);
  r.joined += gds(0x154C);
  return r;
}

// ---- the service in a task ------------------------------------------------

// The stored object's stream read back from `position`; the last code in
// `rc_out`.
Bytes read_all(CO_CTX ctx, GSI_TWS* tws, const FS_UFID& srv, uint32_t position = 1, uint16_t* rc_out = nullptr) {
  Bytes out;
  uint16_t rc = gs_init_read(ctx, tws, &srv, position);
  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  while (rc == GS_RC_OK) {
    uint16_t got = 0;
    rc = gs_read(ctx, tws, buf.data(), uint16_t(buf.size()), &got);
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  gs_term_read(ctx, tws);
  if (rc_out) *rc_out = rc;
  return out;
}

class GsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(gs_initiate_svr(ctx(), &tws_), GS_RC_OK);
    srv_ = entry("SO");
    data_ = entry("DO");
  }
  CO_CTX ctx() const { return task_.ctx(); }
  FS_UFID entry(const char* suffix) {
    FS_UFID h{};
    EXPECT_EQ(db_ufid_get(ctx(), &h, nullptr, nullptr, suffix, nullptr, nullptr, nullptr), FM_RC_OK);
    return h;
  }
  // Stores the stream from `position` in chunks of 1 to `max_chunk` bytes.
  uint16_t store(const Bytes& stream, uint32_t position = 1, size_t max_chunk = 70000, uint32_t seed = 1) {
    const uint8_t ref[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t rc = gs_init_write(ctx(), tws_, position, &srv_, &data_, ref);
    if (rc) return rc;
    std::mt19937 rnd(seed);
    for (size_t at = position - 1; at < stream.size();) {
      size_t n = std::min<size_t>({stream.size() - at, 1 + rnd() % max_chunk, 65535});
      if ((rc = gs_write(ctx(), tws_, stream.data() + at, uint16_t(n), &srv_, &data_))) {
        gs_term_write(ctx(), tws_, 0, &srv_, &data_);
        return rc;
      }
      at += n;
    }
    return gs_term_write(ctx(), tws_, 1, &srv_, &data_);
  }
  // The stream read back from `position`; the last code in `rc`.
  Bytes read_back(uint32_t position, uint16_t* rc_out = nullptr) {
    return read_all(ctx(), tws_, srv_, position, rc_out);
  }
  std::string data_file() {
    char name[256];
    EXPECT_EQ(db_ufid_getname(ctx(), &data_, nullptr, nullptr, name), FM_RC_OK);
    return name;
  }
  std::string logged() const { return inst_.log(); }

  Install inst_;
  Task task_{"gstest"};
  GSI_TWS* tws_ = nullptr;
  FS_UFID srv_{}, data_{};
};

Bytes from(const Bytes& s, size_t position) { return Bytes(s.begin() + long(position - 1), s.end()); }

TEST_F(GsTest, ObjectsStoredInAnyChunksReadBackByteForByte) {
  const struct {
    const char* what;
    size_t data_len;
    bool with_data;
  } cases[] = {{"no data object", 0, false}, {"1 byte", 1, true}, {"16383 bytes", 16383, true},
               {"16384 bytes", 16384, true}, {"32766 bytes", 32766, true}, {"200000 bytes", 200000, true}};
  for (const auto& c : cases) {
    const Object o = request(c.data_len, c.with_data);
    for (size_t chunk : {size_t(1) << 16, size_t(3), size_t(5000)}) {
      ASSERT_EQ(store(o.stream, 1, chunk, uint32_t(chunk)), GS_RC_OK) << c.what << " chunks " << chunk;
      uint16_t rc = 0;
      EXPECT_EQ(read_back(1, &rc), o.stream) << c.what << " chunks " << chunk;
      EXPECT_EQ(rc, GS_RC_EOF);
      if (c.with_data) {
        EXPECT_EQ(msg_test::read_file(data_file()), std::string(o.data.begin(), o.data.end())) << c.what;
      }
    }
  }
  // The segment lengths as they travel.
  const Object o = request(16384);
  const size_t h = o.header.size();
  EXPECT_EQ(Bytes(o.stream.begin() + long(h), o.stream.begin() + long(h + 4)), (Bytes{0xC0, 0x03, 0x15, 0x41}));
  EXPECT_EQ(Bytes(o.stream.begin() + long(h + 16387), o.stream.begin() + long(h + 16389)), (Bytes{0x00, 0x03}));
  const Object one = request(16383);
  EXPECT_EQ(Bytes(one.stream.begin() + long(one.header.size()), one.stream.begin() + long(one.header.size() + 2)),
            (Bytes{0x40, 0x03}));
}

// A data object of 0 bytes: the buffer boundary falls in the content's
// prefix or in the tail, and what follows stays tail, never header.
TEST_F(GsTest, EmptyDataObjectKeepsTheNextBufferInTheTail) {
  const size_t base = request(0, true).header.size() + 4;  // up to the content's end
  for (size_t end_at = 65535 - 14; end_at <= 65535; ++end_at) {
    const Object o = request(0, true, end_at - base - 4);  // the filler variable has its own 4
    ASSERT_EQ(o.header.size() + 4, end_at);
    ASSERT_EQ(store_whole(ctx(), tws_, srv_, data_, o.stream), GS_RC_OK) << end_at;
    EXPECT_EQ(read_back(1), o.stream) << "content ends at stream byte " << end_at;
  }
}

TEST_F(GsTest, SmallObjectReadsAsOneChunk) {
  const Object o = request(0, false);
  ASSERT_EQ(store(o.stream), GS_RC_OK);
  ASSERT_EQ(gs_init_read(ctx(), tws_, &srv_, 1), GS_RC_OK);
  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  uint16_t got = 0;
  EXPECT_EQ(gs_read(ctx(), tws_, buf.data(), uint16_t(buf.size()), &got), GS_RC_EOF);
  EXPECT_EQ(got, o.stream.size());
  gs_term_read(ctx(), tws_);
  ASSERT_EQ(gs_init_read(ctx(), tws_, &srv_, 1), GS_RC_OK);
  EXPECT_EQ(gs_read(ctx(), tws_, buf.data(), GS_MIN_READ_BUF - 1, &got), GS_RC_SMALL_BUF);
  gs_term_read(ctx(), tws_);
}

TEST_F(GsTest, ReportConditionReportInThreeSegmentsIsJoined) {
  const Report r = report_in_three();
  ASSERT_EQ(store(r.stream, 1, 3), GS_RC_OK);
  EXPECT_EQ(read_back(1), r.joined);
}

// Every restart position of an object with two full segments and a tail
// delivers exactly the rest of the stream.
TEST_F(GsTest, RestartAtAnyPositionDeliversTheRestOfTheStream) {
  for (size_t data_len : {size_t(32766), size_t(16384), size_t(1)}) {
    const Object o = request(data_len);
    ASSERT_EQ(store(o.stream), GS_RC_OK);
    const size_t h = o.header.size();
    std::vector<size_t> positions = {1, 2, h, h + 1, h + 2, h + 3, h + 4, h + 5, o.stream.size() - 1,
                                     o.stream.size(), o.stream.size() - 9};
    for (size_t p = 1; p <= o.stream.size(); p += 613) positions.push_back(p);
    for (size_t seg = h + 4 + 16383; seg < h + 4 + data_len; seg += 16385)
      for (size_t d : {0, 1, 2, 3}) positions.push_back(seg + d);
    for (size_t p : positions) {
      uint16_t rc = 0;
      EXPECT_EQ(read_back(uint32_t(p), &rc), from(o.stream, p)) << "data " << data_len << " position " << p;
      EXPECT_EQ(rc, GS_RC_EOF) << p;
    }
    for (size_t past : {size_t(1), size_t(2)}) {
      uint16_t rc = 0;
      read_back(uint32_t(o.stream.size() + past), &rc);
      EXPECT_EQ(rc, GS_RC_BEYOND) << "data " << data_len << ", " << past << " past the last byte";
    }
  }
  // A restart in the middle of a segment delivers only that segment's rest.
  const Object o = request(32766);
  ASSERT_EQ(store(o.stream), GS_RC_OK);
  ASSERT_EQ(gs_init_read(ctx(), tws_, &srv_, uint32_t(o.header.size() + 4 + 100 + 1)), GS_RC_OK);
  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  uint16_t got = 0;
  ASSERT_EQ(gs_read(ctx(), tws_, buf.data(), uint16_t(buf.size()), &got), GS_RC_OK);
  EXPECT_EQ(got, 16383 - 100);
  ASSERT_EQ(gs_read(ctx(), tws_, buf.data(), uint16_t(buf.size()), &got), GS_RC_OK);
  EXPECT_EQ(got, 16385);
  gs_term_read(ctx(), tws_);
}

TEST_F(GsTest, StoringResumesOnlyAtTheLastByteStoredPlusOne) {
  // The record on disk is written once a span of the stream has been stored
  // since it was last written: a transfer that breaks a million bytes past
  // the first span resumes behind the buffer that crossed it.
  const Object o = request(GS_DURABLE_SPAN + 3000000);
  const uint8_t ref[8] = {};
  ASSERT_EQ(gs_init_write(ctx(), tws_, 1, &srv_, &data_, ref), GS_RC_OK);
  for (size_t at = 0; at < GS_DURABLE_SPAN + 1000000; at += 65535)
    ASSERT_EQ(gs_write(ctx(), tws_, o.stream.data() + at, 65535, &srv_, &data_), GS_RC_OK);
  gs_term_read(ctx(), tws_);  // the process "ends" without storing the rest
  uint32_t last = 0;
  ASSERT_EQ(gs_query_last_b(ctx(), tws_, &srv_, &last), GS_RC_OK);
  EXPECT_GE(last, GS_DURABLE_SPAN);
  EXPECT_LT(last, GS_DURABLE_SPAN + 65535u);
  EXPECT_EQ(gs_init_write(ctx(), tws_, last + 2, &srv_, &data_, ref), GS_RC_RESTART);
  EXPECT_NE(logged().find("KVXFS008E"), std::string::npos);
  ASSERT_EQ(store(o.stream, last + 1, 777), GS_RC_OK);
  EXPECT_EQ(read_back(1), o.stream);
  ASSERT_EQ(gs_query_last_b(ctx(), tws_, &srv_, &last), GS_RC_OK);
  EXPECT_EQ(last, o.stream.size()) << "the last buffer writes the record";
  // Position 1 starts an existing object over, here as one without data.
  const Object small = request(0, false);
  ASSERT_EQ(store(small.stream), GS_RC_OK);
  EXPECT_EQ(read_back(1), small.stream);
  ASSERT_EQ(gs_query_last_b(ctx(), tws_, &srv_, &last), GS_RC_OK);
  EXPECT_EQ(last, 0u);
  FS_UFID missing = entry("XX");
  EXPECT_EQ(gs_init_write(ctx(), tws_, 5, &missing, &data_, ref), GS_RC_NOT_FOUND);
}

// Bad partner input: a code and a message, nothing stored past the last
// completed step, and this process still here to say so.
TEST_F(GsTest, BadPartnerInputIsRefused) {
  const Object good = request(20000);
  Bytes ll_zero = gds(0x1531, {0x04, 0x01, 0x21, 0x10});
  ll_zero += Bytes{0x00, 0x00, 0x15, 0x33};
  ll_zero.resize(70000);
  Bytes cont_short = good.stream;
  cont_short[good.header.size() + 4 + 16383] = 0x00;  // the second segment's length: 1
  cont_short[good.header.size() + 4 + 16383 + 1] = 0x01;
  Report r = report_in_three();
  const size_t second = 8 + 4 + 6;  // the report prefix, the first segment
  Bytes snacr_long = r.stream;
  snacr_long[second] = 0x8F;  // the second segment claims more than the object holds
  Bytes snacr_short = r.stream;
  snacr_short[second] = 0x80, snacr_short[second + 1] = 0x01;
  // The allocation variable starts 6 bytes before the end of the first buffer.
  Bytes cut_stream = gds(0x1531, {0x04, 0x01, 0x21, 0x10});
  cut_stream += gds(0x1535, pattern(32000, 1));
  cut_stream += gds(0x1535, pattern(65535 - 6 - cut_stream.size() - 4, 2));
  cut_stream += Bytes{0x00, 0x0E, 0x15, 0x3F, 0x0A, 0x08, 0, 0, 0, 0, 0, 0, 0, 10};
  cut_stream += Bytes(200, 0);
  Bytes bad_id = good.stream;
  bad_id[3] = 0x99;
  const struct {
    const char* what;
    const Bytes* stream;
    uint16_t rc;
    const char* msg;
  } cases[] = {
      {"LL of 0", &ll_zero, GS_RC_MALFORMED, "KVXFS084E"},
      {"continuation length below 2", &cont_short, GS_RC_MALFORMED, "KVXFS084E"},
      {"condition report continuation beyond the bytes", &snacr_long, GS_RC_MALFORMED, "KVXFS084E"},
      {"condition report continuation below 2", &snacr_short, GS_RC_MALFORMED, "KVXFS084E"},
      {"allocation variable cut off", &cut_stream, GS_RC_MALFORMED, "KVXFS084E"},
      {"first id", &bad_id, GS_RC_BAD_ID, "KVXFS039E"},
  };
  for (const auto& c : cases) {
    const size_t from_log = logged().size();
    EXPECT_EQ(store(*c.stream, 1, 65535), c.rc) << c.what;
    EXPECT_NE(logged().find(c.msg, from_log), std::string::npos) << c.what;
    // The service still works for the next object.
    ASSERT_EQ(store(good.stream), GS_RC_OK) << c.what;
    EXPECT_EQ(read_back(1), good.stream) << c.what;
  }
}

// ---- two processes over a loopback socket ----------------------------------

int listen_socket(uint16_t* port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

bool send_all(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    ssize_t k = ::send(fd, b, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    b += k, n -= size_t(k);
  }
  return true;
}

// The sender: for each connection, reads the restart position and streams
// the stored object from there; it runs until the test ends it.
int sender(int listener, const FS_UFID& srv) {
  Task t("gssender");
  GSI_TWS* tws = nullptr;
  if (gs_initiate_svr(t.ctx(), &tws)) return 1;
  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  for (;;) {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return 2;
    uint32_t position = 0;
    if (::recv(c, &position, 4, MSG_WAITALL) != 4) return 3;
    uint16_t rc = gs_init_read(t.ctx(), tws, &srv, position);
    while (rc == GS_RC_OK) {
      uint16_t got = 0;
      rc = gs_read(t.ctx(), tws, buf.data(), uint16_t(buf.size()), &got);
      if ((rc == GS_RC_OK || rc == GS_RC_EOF) && !send_all(c, buf.data(), got)) break;
    }
    gs_term_read(t.ctx(), tws);
    ::close(c);
  }
}

// The receiver: asks for the rest from the last byte stored + 1 and stores
// what comes in random chunks; with a seed for it, kills itself at a random
// byte of what is left of the stream.
int receiver(uint16_t port, const FS_UFID& srv, const FS_UFID& data, size_t stream_size, uint32_t seed,
             bool die) {
  Task t("gsreceiver");
  GSI_TWS* tws = nullptr;
  if (gs_initiate_svr(t.ctx(), &tws)) return 1;
  uint32_t last = 0;  // the first receiver finds no stored object yet
  if (uint16_t rc = gs_query_last_b(t.ctx(), tws, &srv, &last); rc && rc != GS_RC_NOT_FOUND) return 2;
  const uint32_t position = last + 1;
  std::mt19937 rnd(seed);
  const size_t die_after = die ? 1 + rnd() % (stream_size - last) : 0;
  const uint8_t ref[8] = {};
  if (gs_init_write(t.ctx(), tws, position, &srv, &data, ref)) return 3;
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 4;
  send_all(s, &position, 4);
  std::vector<uint8_t> buf(65535);
  size_t got_total = 0;
  for (;;) {
    const size_t want = 1 + rnd() % buf.size();
    ssize_t k = ::recv(s, buf.data(), want, 0);
    if (k <= 0) break;
    if (die_after && got_total + size_t(k) >= die_after) ::raise(SIGKILL);
    got_total += size_t(k);
    if (gs_write(t.ctx(), tws, buf.data(), uint16_t(k), &srv, &data)) return 5;
  }
  return gs_term_write(t.ctx(), tws, 1, &srv, &data) ? 6 : 0;
}

TEST(GsStream, ReceiverKilledAtRandomBytesResumesByteIdentical) {
  Install inst;
  Task task("gsstream");
  const struct {
    const char* what;
    size_t data_len;
    bool with_data;
  } cases[] = {{"no data object", 0, false}, {"1 byte", 1, true}, {"16383", 16383, true},
               {"16384", 16384, true}, {"32766", 32766, true}, {"300000", 300000, true}};
  std::mt19937 rnd(42);
  for (const auto& c : cases) {
    const Object o = request(c.data_len, c.with_data);
    FS_UFID orig{}, srv{}, data{};
    GSI_TWS* tws = nullptr;
    ASSERT_EQ(gs_initiate_svr(task.ctx(), &tws), GS_RC_OK);
    for (FS_UFID* h : {&orig, &srv, &data})
      ASSERT_EQ(db_ufid_get(task.ctx(), h, nullptr, nullptr, "T", nullptr, nullptr, nullptr), FM_RC_OK);
    FS_UFID orig_data{};
    ASSERT_EQ(db_ufid_get(task.ctx(), &orig_data, nullptr, nullptr, "T", nullptr, nullptr, nullptr), FM_RC_OK);
    ASSERT_EQ(store_whole(task.ctx(), tws, orig, orig_data, o.stream), GS_RC_OK);

    const int kills = c.data_len > 100000 ? 5 : 2;
    uint16_t port = 0;
    int listener = listen_socket(&port);
    ASSERT_GE(listener, 0);
    pid_t send_pid = ::fork();
    if (send_pid == 0) ::_exit(sender(listener, orig));
    for (int k = 0; k < kills; ++k) {
      const uint32_t seed = rnd();
      EXPECT_EQ(in_child([&] { return receiver(port, srv, data, o.stream.size(), seed, true); }), 128 + SIGKILL)
          << c.what;
    }
    EXPECT_EQ(in_child([&] { return receiver(port, srv, data, o.stream.size(), rnd(), false); }), 0) << c.what;
    ::kill(send_pid, SIGKILL);
    int st = 0;
    ::waitpid(send_pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st)) << c.what << ": the sender ended on its own";
    ::close(listener);

    EXPECT_EQ(read_all(task.ctx(), tws, srv), o.stream) << c.what;
  }
}

// The receiver killed, or its power cut, at every file write of a store of
// three buffers; the next receiver resumes at the last byte stored + 1 and
// the object comes out byte for byte.
TEST(GsCrash, StoreBrokenAtEveryFileWriteResumes) {
  const Object o = request(150000);
  Install inst;
  Task task("gscrash");
  for (plat::FaultMode mode : {plat::FaultMode::kill, plat::FaultMode::powercut}) {
    for (long k = 1;; ++k) {
      ASSERT_LT(k, 200) << "the store never finished";
      FS_UFID srv{}, data{};  // a new object each time
      for (FS_UFID* h : {&srv, &data})
        ASSERT_EQ(db_ufid_get(task.ctx(), h, nullptr, nullptr, "C", nullptr, nullptr, nullptr), FM_RC_OK);
      // Stores from the last byte stored + 1 to the end, broken at point k (0: not).
      auto store_rest = [&](long at) {
        Task t("gsstore");
        GSI_TWS* tws = nullptr;
        uint32_t last = 0;
        if (gs_initiate_svr(t.ctx(), &tws)) return 1;
        if (uint16_t rc = gs_query_last_b(t.ctx(), tws, &srv, &last); rc && rc != GS_RC_NOT_FOUND) return 2;
        const uint8_t ref[8] = {};
        if (gs_init_write(t.ctx(), tws, last + 1, &srv, &data, ref)) return 3;
        if (at) plat::fault_arm({.mode = mode, .at = at, .layers = plat::kFaultFiles, .seed = uint32_t(at)});
        for (size_t pos = last; pos < o.stream.size(); pos += 65535)
          if (gs_write(t.ctx(), tws, o.stream.data() + pos, uint16_t(std::min<size_t>(65535, o.stream.size() - pos)),
                       &srv, &data))
            return 4;
        const uint16_t rc = gs_term_write(t.ctx(), tws, 1, &srv, &data);
        plat::fault_disarm();
        return rc ? 5 : 0;
      };
      const int code = in_child([&] { return store_rest(k); });
      ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << "point " << k << " exit " << code;
      ASSERT_EQ(in_child([&] { return store_rest(0); }), 0) << "point " << k;
      GSI_TWS* tws = nullptr;
      ASSERT_EQ(gs_initiate_svr(task.ctx(), &tws), GS_RC_OK);
      EXPECT_EQ(read_all(task.ctx(), tws, srv), o.stream) << "broken at point " << k;
      if (code == 0) {
        EXPECT_GT(k, 3) << "the store was never broken";
        break;
      }
    }
  }
}

}  // namespace
