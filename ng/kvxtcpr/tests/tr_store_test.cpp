// The object store in a receiver's task: Agent Objects in one segment and
// in several, continued by DCMUs at their restart positions or refused
// with the restart report; Server Objects through the get/store service,
// refused for a missing or other server and for contents that are not a
// request or report; and what the held secure-list entry records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/gs_streams.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tr.h"

namespace {

namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;
using tu_test::bytes_of;
using tu_test::hex;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}
Bytes file_bytes(const char* name) {
  const std::string s = msg_test::read_file(name);
  return Bytes(s.begin(), s.end());
}

// A receiver's task in a child process, holding one secure-list entry of a
// distribution that names this server (or `server` when given).
class Receiver {
 public:
  explicit Receiver(CO_CTX ctx) : ctx_(ctx), t_(tu_task(ctx)), w_(tr_tws(ctx)) {
    EXPECT_EQ(tu_open_chain(ctx, TU_RECEIVE), 0);
    EXPECT_EQ(tu_get_free_q(ctx), 0);
    EXPECT_EQ(gs_initiate_svr(ctx, &t_->gs_session), 0);
    t_->conv_buf = seg_.data();
    t_->entry_buf = entry_.data();
    t_->rpt_info = report_.data();
    w_->prs.restart_pos = 1;
  }
  void new_entry(Bytes server = {0x24, 0xF0, 0xF0, 0xF0}) {
    std::fill(entry_.begin(), entry_.end(), 0);
    for (uint16_t off : {SL_AGENT_OBJ, SL_SERVER_OBJ, SL_DATA_OBJ}) std::memset(&entry_[off], 0xFF, 12);
    bytes::store16le(&entry_[SL_LAST_STRUCT], SL_LLID_DEST);
    bytes::store32le(&entry_[SL_LAST_BYTE], 0xFFFFFFFF);
    if (!server.empty()) {
      bytes::store16le(&entry_[SL_PRESENCE], 2);
      bytes::store16le(&entry_[788], static_cast<uint16_t>(server.size()));
      std::memcpy(&entry_[792], server.data(), server.size());
    }
    t_->loaded_len = SL_HDR_LEN;
    EXPECT_EQ(tu_sl_add(ctx_, t_->sl_q, entry_.data(), SL_HDR_LEN, &t_->loaded_elid, &t_->loaded_togen), 0);
    kind(TR_MU_DTMU, 1);
  }
  void kind(uint16_t k, uint32_t restart) {
    w_->mu_kind = k;
    w_->prs.restart_pos = restart;
  }
  // The current segment: LL, the ID when `id` is not 0, the data.
  void segment(uint16_t id, const Bytes& data, bool more = false) {
    const size_t n = data.size() + (id ? 4 : 2);
    bytes::store16be(seg_.data(), static_cast<uint16_t>(n | (more ? 0x8000 : 0)));
    if (id) bytes::store16be(seg_.data() + 2, id);
    if (!data.empty()) std::memcpy(seg_.data() + (id ? 4 : 2), data.data(), data.size());
    t_->conv_len = static_cast<uint16_t>(n);
  }
  // A middle or last Agent Object segment, written as the receive-DMU
  // machine writes it: behind its length, at the file's position.
  void agent_more(const Bytes& data) { EXPECT_EQ(co_write(ctx_, w_->agt_fd, data.data(), uint16_t(data.size())), 0); }
  // The entry as the secure list now holds it.
  Bytes stored_entry() {
    Bytes e(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    togen tg = t_->loaded_togen;
    EXPECT_EQ(tu_sl_getelt(ctx_, t_->sl_q, e.data(), &len, t_->loaded_elid, &tg), 0);
    e.resize(len);
    return e;
  }
  uint16_t last_struct() { return bytes::load16le(&stored_entry()[SL_LAST_STRUCT]); }
  int32_t last_byte() { return static_cast<int32_t>(bytes::load32le(&stored_entry()[SL_LAST_BYTE])); }
  FS_UFID ufid(uint16_t off) {
    return {bytes::load32le(&entry_[off]), bytes::load32le(&entry_[off + 4]), bytes::load32le(&entry_[off + 8])};
  }
  std::string report() const { return hex(report_.data(), size_t(std::max<int16_t>(t_->rpt_info_len, 0))); }
  TR_TWS* w() const { return w_; }

 private:
  CO_CTX ctx_;
  TU_TASK* t_;
  TR_TWS* w_;
  Bytes seg_ = Bytes(32767), entry_ = Bytes(SL_MAX_LEN), report_ = Bytes(TR_SNACR_BUFFER);
};

class TrStore : public tu_test::TuTest {
 protected:
  void SetUp() override {
    TuTest::SetUp();
    std::filesystem::create_directories(inst_.dir() / "work");  // the installation's WORK AREA
  }
  // Runs `body` in a receiver's task of its own: whether all it expected held.
  void in_receiver(const std::function<void(CO_CTX, Receiver&)>& body) {
    const int code = msg_test::in_task_child("kvxtcpr", TR_TWS_SIZE, [&](CO_CTX c) {
      Receiver r(c);
      body(c, r);
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << inst_.log();
  }
};

TEST_F(TrStore, AgentObjectsAreStoredAndContinuedAtTheirRestartPositions) {
  in_receiver([&](CO_CTX c, Receiver& r) {
    // Five bytes in one segment: one byte of data, complete.
    r.new_entry();
    r.segment(SL_LLID_AGENT, {0x5A});
    ASSERT_EQ(tr_agt_obj_start(c), TR_STORE_DONE);
    EXPECT_EQ(r.last_struct(), SL_LLID_AGENT);
    EXPECT_EQ(r.last_byte(), 0);
    ASSERT_EQ(tr_agt_obj_end(c), TR_STORE_DONE);
    EXPECT_EQ(r.last_byte(), -1);
    EXPECT_EQ(file_bytes(r.w()->agt_name), Bytes{0x5A});
    EXPECT_NE(std::string(r.w()->agt_name).find(".ago"), std::string::npos) << r.w()->agt_name;

    // The header alone first, the data in the segments that follow.
    r.new_entry();
    const Bytes a = pattern(600, 1), b = pattern(400, 2);
    r.segment(SL_LLID_AGENT, {}, true);
    ASSERT_EQ(tr_agt_obj_start(c), TR_STORE_DONE);
    r.agent_more(a);
    r.agent_more(b);
    ASSERT_EQ(tr_agt_obj_end(c), TR_STORE_DONE);
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    ASSERT_EQ(file_bytes(r.w()->agt_name), whole);
    const std::string name = r.w()->agt_name;

    // DCMUs for the same entry: position 1 writes from the first byte into
    // the same file, 1001 appends, 1002 lies beyond the end + 1.
    r.kind(TR_MU_DCMU, 1);
    r.segment(SL_LLID_AGENT, {1, 2, 3});
    ASSERT_EQ(tr_agt_obj_start(c), TR_STORE_DONE);
    ASSERT_EQ(tr_agt_obj_end(c), TR_STORE_DONE);
    EXPECT_EQ(std::string(r.w()->agt_name), name);
    Bytes expected = whole;
    std::copy_n(Bytes{1, 2, 3}.begin(), 3, expected.begin());
    EXPECT_EQ(file_bytes(name.c_str()), expected) << "not truncated";
    r.kind(TR_MU_DCMU, 1001);
    r.segment(SL_LLID_AGENT, {9, 9});
    ASSERT_EQ(tr_agt_obj_start(c), TR_STORE_DONE);
    ASSERT_EQ(tr_agt_obj_end(c), TR_STORE_DONE);
    expected.insert(expected.end(), {9, 9});
    EXPECT_EQ(file_bytes(name.c_str()), expected);
    r.kind(TR_MU_DCMU, 1004);
    EXPECT_EQ(tr_agt_obj_start(c), TR_STORE_FAILED);
    EXPECT_EQ(r.report(), bytes_of("0018 1532 067D 10190001 0A03 00000000 000003EC 0403 1573"))
        << "the entry's last byte is -1: no third piece";
    tr_agt_obj_end(c);

    // A suspended object (begun, its file closed without completing):
    // the restart report carries its last byte.
    r.new_entry();
    r.segment(SL_LLID_AGENT, pattern(1000, 3), true);
    ASSERT_EQ(tr_agt_obj_start(c), TR_STORE_DONE);
    co_close(c, r.w()->agt_fd);
    r.w()->agt_open = 0;
    r.kind(TR_MU_DCMU, 1002);
    r.segment(SL_LLID_AGENT, {7});
    EXPECT_EQ(tr_agt_obj_start(c), TR_STORE_FAILED);
    EXPECT_EQ(r.report(), bytes_of("0022 1532 067D 10190001 0A03 00000000 000003EA 0403 1573 0A03 00000000 00000000"));
    // The file stays open for the exception machines, which close it.
    ASSERT_TRUE(r.w()->agt_open);
    co_close(c, r.w()->agt_fd);
    r.w()->agt_open = 0;

    // An entry without a file refuses any position but 1, creating nothing.
    r.new_entry();
    r.kind(TR_MU_DCMU, 5);
    EXPECT_EQ(tr_agt_obj_start(c), TR_STORE_FAILED);
    EXPECT_EQ(r.report(), bytes_of("0018 1532 067D 10190001 0A03 00000000 00000005 0403 1572"));
    EXPECT_EQ(r.ufid(SL_AGENT_OBJ).element_id, 0xFFFFFFFFu) << "no file obtained";
  });
  EXPECT_EQ(logged("KVXTC096E"), 3u);
}

// The Server Object as its partner sends it: segments of at most 32,767
// bytes, the first with the ID behind its length.
std::vector<Bytes> server_segments(const Bytes& stream, size_t max_data = 32763) {
  std::vector<Bytes> out;
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min(max_data, stream.size() - at);
    out.emplace_back(stream.begin() + long(at), stream.begin() + long(at + n));
    at += n;
  }
  return out;
}

TEST_F(TrStore, ServerObjectsAreStoredThroughTheServiceAndRefusedWhenNotThisServers) {
  const gs_test::Object o = gs_test::request(100000);
  in_receiver([&](CO_CTX c, Receiver& r) {
    // A whole request in segments, read back byte for byte.
    r.new_entry();
    const auto segs = server_segments(o.stream);
    r.segment(SL_LLID_SERVER, segs[0], true);
    ASSERT_EQ(tr_svr_obj_start(c), TR_STORE_DONE);
    EXPECT_EQ(r.last_struct(), SL_LLID_SERVER);
    EXPECT_EQ(r.last_byte(), 0);
    for (size_t i = 1; i < segs.size(); ++i) {
      r.segment(0, segs[i], i + 1 < segs.size());
      ASSERT_EQ(tr_svr_obj_write(c, 2), TR_STORE_DONE) << i;
    }
    ASSERT_EQ(tr_svr_obj_end(c), TR_STORE_DONE);
    EXPECT_EQ(r.last_byte(), -1);
    EXPECT_NE(std::string(r.w()->svr_name).find(".svo"), std::string::npos) << r.w()->svr_name;
    const FS_UFID svr = r.ufid(SL_SERVER_OBJ), data = r.ufid(SL_DATA_OBJ);
    char data_name[256] = {};
    ASSERT_EQ(db_ufid_getname(c, &data, nullptr, nullptr, data_name), 0);
    EXPECT_NE(std::string(data_name).find(".sdf"), std::string::npos) << data_name;
    EXPECT_EQ(file_bytes(data_name), o.data);

    // A second Server Object file for the entry (its own lost its use)
    // releases the old data object before it obtains a new one.
    ASSERT_EQ(db_ufid_dec_use(c, &svr, nullptr, nullptr), 0);
    r.kind(TR_MU_DTMU, 1);
    r.segment(SL_LLID_SERVER, segs[0], true);
    ASSERT_EQ(tr_svr_obj_start(c), TR_STORE_DONE);
    const auto same = [](const FS_UFID& a, const FS_UFID& b) {
      return a.element_id == b.element_id && a.instance == b.instance;
    };
    EXPECT_FALSE(same(r.ufid(SL_SERVER_OBJ), svr));
    EXPECT_FALSE(same(r.ufid(SL_DATA_OBJ), data));
    EXPECT_NE(db_ufid_test_use(c, &data), 65018) << "the old data object's use is released";
    gs_term_write(c, tu_task(c)->gs_session, 0, nullptr, nullptr);
    r.w()->svr_writing = 0;

    // Refusals: no server named, another server, contents that are neither
    // a request nor a report.
    const struct {
      const char* what;
      Bytes server, first;
      uint16_t result;
      const char* report;
    } refusals[] = {
        {"no server", {}, segs[0], TR_STORE_FAILED, "0010 1532 067D 085B0001 0603 21F0F0F6"},
        {"another server", {0x24, 0xF0, 0xF0, 0xF1}, segs[0], TR_STORE_FAILED, "0010 1532 067D 085B0001 0603 24F0F0F1"},
        {"neither request nor report", {0x24, 0xF0, 0xF0, 0xF0}, {0x00, 0x08, 0x15, 0x99, 1, 2, 3, 4},
         TR_STORE_UNACCEPTABLE, "000A 1532 067D 085A0000"},
    };
    for (const auto& f : refusals) {
      r.new_entry(f.server);
      r.segment(SL_LLID_SERVER, f.first);
      uint16_t got = tr_svr_obj_start(c);
      if (got == TR_STORE_DONE) got = tr_svr_obj_end(c);
      EXPECT_EQ(got, f.result) << f.what;
      EXPECT_EQ(r.report(), bytes_of(f.report)) << f.what;
      if (r.w()->svr_writing) {
        gs_term_write(c, tu_task(c)->gs_session, 0, nullptr, nullptr);
        r.w()->svr_writing = 0;
      }
    }
  });
  EXPECT_EQ(logged("KVXTC163E"), 1u);
  EXPECT_EQ(logged("KVXTC191E"), 1u);
  EXPECT_EQ(logged("KVXTC103E"), 1u);
}

TEST_F(TrStore, AServerObjectContinuesOnlyAtTheBytesStoredPlusOne) {
  // The service makes its record durable once a span of the stream is
  // stored: the break comes past the first span.
  const gs_test::Object o = gs_test::request(GS_DURABLE_SPAN + 300000);
  in_receiver([&](CO_CTX c, Receiver& r) {
    r.new_entry();
    const auto segs = server_segments(o.stream);
    r.segment(SL_LLID_SERVER, segs[0], true);
    ASSERT_EQ(tr_svr_obj_start(c), TR_STORE_DONE);
    size_t sent = segs[0].size();
    for (size_t i = 1; sent < GS_DURABLE_SPAN + 100000; ++i) {
      r.segment(0, segs[i], true);
      ASSERT_EQ(tr_svr_obj_write(c, 2), TR_STORE_DONE);
      sent += segs[i].size();
    }
    // The conversation breaks: the write ends without completing.
    gs_term_write(c, tu_task(c)->gs_session, 0, nullptr, nullptr);
    r.w()->svr_writing = 0;
    uint16_t last_struct = 0;
    uint32_t last = 0;
    ASSERT_EQ(tu_last_stuff_rcvd(c, tu_task(c)->loaded_elid, &last_struct, &last), 0);
    EXPECT_EQ(last_struct, SL_LLID_SERVER);
    ASSERT_GE(last, GS_DURABLE_SPAN);
    ASSERT_LE(last, sent);

    // One byte past it is refused with the restart report; the bytes
    // stored plus one continue the same files.
    const FS_UFID svr = r.ufid(SL_SERVER_OBJ);
    r.kind(TR_MU_DCMU, last + 2);
    r.segment(SL_LLID_SERVER, Bytes(o.stream.begin() + long(last + 1), o.stream.begin() + long(last + 100)), true);
    EXPECT_EQ(tr_svr_obj_start(c), TR_STORE_FAILED);
    EXPECT_EQ(r.report().substr(0, 20), bytes_of("0022 1532 067D 10190001"));
    r.kind(TR_MU_DCMU, last + 1);
    const Bytes rest(o.stream.begin() + long(last), o.stream.end());
    const auto more = server_segments(rest);
    r.segment(SL_LLID_SERVER, more[0], more.size() > 1);
    ASSERT_EQ(tr_svr_obj_start(c), TR_STORE_DONE);
    for (size_t i = 1; i < more.size(); ++i) {
      r.segment(0, more[i], i + 1 < more.size());
      ASSERT_EQ(tr_svr_obj_write(c, 2), TR_STORE_DONE);
    }
    ASSERT_EQ(tr_svr_obj_end(c), TR_STORE_DONE);
    EXPECT_EQ(r.ufid(SL_SERVER_OBJ).element_id, svr.element_id);
    const FS_UFID data = r.ufid(SL_DATA_OBJ);
    char data_name[256] = {};
    ASSERT_EQ(db_ufid_getname(c, &data, nullptr, nullptr, data_name), 0);
    EXPECT_EQ(file_bytes(data_name), o.data);
  });
  EXPECT_EQ(logged("KVXTC104E"), 1u);
}

}  // namespace

namespace {

// The work area removed under a running server: each receiver that meets
// the distribution refuses its Agent Object with the store's report and
// goes on; once the directory is back, the same distribution is stored.
TEST_F(TrStore, AMissingWorkAreaRefusesTheAgentObjectAndTheReceiverGoesOn) {
  std::filesystem::remove_all(inst_.dir() / "work");
  for (int start = 0; start < 2; ++start) {
    in_receiver([&](CO_CTX c, Receiver& r) {
      r.new_entry();
      r.segment(SL_LLID_AGENT, {0x5A});
      EXPECT_EQ(tr_agt_obj_start(c), TR_STORE_FAILED);
      EXPECT_EQ(r.report(), bytes_of("000A 1532 067D 08790002"));
      EXPECT_FALSE(r.w()->agt_open);
    });
  }
  EXPECT_EQ(logged("KVXTC091E"), 2u);
  EXPECT_EQ(logged("KVXCO005E"), 0u);
  std::filesystem::create_directories(inst_.dir() / "work");
  in_receiver([&](CO_CTX c, Receiver& r) {
    r.new_entry();
    r.segment(SL_LLID_AGENT, {0x5A});
    ASSERT_EQ(tr_agt_obj_start(c), TR_STORE_DONE);
    ASSERT_EQ(tr_agt_obj_end(c), TR_STORE_DONE);
    EXPECT_EQ(file_bytes(r.w()->agt_name), Bytes{0x5A});
  });
}

}  // namespace
