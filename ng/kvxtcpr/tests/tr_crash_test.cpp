// The receiver program killed (SIGKILL, its test build's "[receiver] kill
// at") at the writes of a file or queue while it stores a partner's DTMU:
//   - with an Agent Object in several segments, at each write: the restart
//     position that tu_last_stuff_rcvd then gives is what the Agent Object
//     file really holds, its bytes are the ones the partner sent, and the
//     partner's DCMU from that position completes the same file;
//   - with a Server Object past the get/store service's first durable span,
//     at every 25th write and each of the last twelve: the restart position
//     is durable, and the DCMU from it completes the same data object.
// One test per kill point, each in an installation of its own; the last
// point is past every write, and the DTMU is stored whole.
#include <filesystem>
#include <fstream>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/gs_streams.h"
#include "ng/common/tu_int.h"
#include "ng/common/tu_tcp_wire.h"
#include "ng/kvxtcpr/tests/tr_streams.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;
using namespace tu_tcp;
using tcp_peer::Bytes;
using tcp_peer::control;
using tcp_peer::init;
using tr_test::eventually;
using tr_test::kOwn;
using tr_test::kPartner;
using tr_test::kTcp;

// 30,000 bytes (a structure holds at most 32,767) in four segments: 29,996
// bytes of data, no two neighbouring spans alike.
constexpr size_t kAgentLen = 30000, kAgentData = kAgentLen - 4;
std::string agent_data(size_t from = 0) {
  std::string d;
  for (size_t i = from; i < kAgentData; ++i) d.push_back(static_cast<char>(i % 251));
  return d;
}
tr_streams::Segment agent_structure(size_t from = 0) {
  const std::string d = agent_data(from);
  return tr_streams::segment(TR_ID_AGENT_OBJ, Bytes(d.begin(), d.end()));
}
// One more than the receiver's writes for the DTMU (21: the entry, the
// MU_ID records, the four segments, the hand-over to the router): the last
// point stores it whole.
constexpr long kPoints = 22;

class TrCrash : public tr_test::TrTest, public ::testing::WithParamInterface<long> {
 protected:
  void SetUp() override {
    KVX_NEEDS_TEST_BUILD("receiver's kill switch ([receiver] kill at)");
    TrTest::SetUp();
    ASSERT_EQ(receive_registry_anew(1, kTcp), 0);
    fs::create_directories(work());
    std::ofstream(inst_.dir() / ".platform" / "platform.ini", std::ios::app)
        << "[receiver]\nkill at = " << GetParam() << "\n";
  }
  fs::path work() const { return inst_.dir() / "work"; }
  // The Agent Object file's bytes; empty when there is none.
  std::string agent_file() const {
    for (const auto& f : fs::directory_iterator(work()))
      if (f.path().extension() == ".ago") return msg_test::read_file(f.path().c_str());
    return {};
  }
  // A partner's conversation that sends `mu` and ends; the receiver may be
  // killed anywhere in it.
  void send(const tr_streams::Stream& mu) {
    auto p = to_receiver();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
    ASSERT_EQ(p->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
    for (const Bytes& seg : mu) p->send(seg);
    p->send(control(MSG_DEALLOC));
    EXPECT_TRUE(p->closed());
    // The receiver marked itself once it accepted; its mark goes with its process.
    EXPECT_TRUE(eventually([] { return tu_counted_alive(kTcp, TU_RECEIVE) == 0; })) << inst_.log();
  }
  void send_dtmu() {
    using namespace tr_streams;
    Stream mu = {prefix(), command(), dest_list()};
    for (const Segment& seg : split(agent_structure(), kAgentLen / 4, kAgentLen / 4)) mu.push_back(seg);
    mu.push_back(suffix());
    send(mu);
  }
  // The prefix of the partner's DCMU for MU_ID 7 from restart position
  // `position` of the object it continues.
  static tr_streams::Segment dcmu_prefix(uint32_t position) {
    using namespace tr_streams;
    const Bytes at = {0, 0, 0, 0, uint8_t(position >> 24), uint8_t(position >> 16), uint8_t(position >> 8),
                      uint8_t(position)};
    return segment(TR_ID_CONT_PREFIX, cat({lt(3, kMuId), lt(6, {0, 2}), lt(2, at)}));
  }
  void send_dcmu(uint32_t position) {
    send({dcmu_prefix(position), agent_structure(position - 1), tr_streams::suffix()});
  }
  // What the chain's recovery leaves of a receiver killed in a DTMU: its
  // counts and token slot given back, its MU_ID unlocked and suspended.
  void recover() {
    const fs::path ini = inst_.dir() / ".platform" / "platform.ini";
    const std::string settings = msg_test::read_file(ini.c_str());
    std::ofstream(ini) << settings.substr(0, settings.find("[receiver]"));  // the next receiver lives
    ctl()->conns[kTcp].rcv_task_count = ctl()->conns[kTcp].rcv_conv_count = 0;
    ctl()->total_rcv_tasks = 0;
    for (TU_TOKEN_SLOT& slot : ctl()->slots) slot.in_use = 0;
    if (tu_muid_chk_lock(ctx(), kTcp, TU_RECEIVE, 7)) tu_muid_unlock(ctx(), kTcp, TU_RECEIVE, rcv(), 7);
    int32_t row = -1;
    ASSERT_EQ(tu_muid_find(ctx(), kTcp, TU_RECEIVE, rcv(), 7, &row), 0);
    TU_MUID_ROW image{};
    image.state = MU_SUSPENDED;
    tu_muid_update(ctx(), kTcp, TU_RECEIVE, rcv(), 7, row, MU_UPD_STATE, &image);
  }
  // MU_ID 7 received whole and handed over to the router.
  bool completed() {
    int32_t row = -1;
    if (tu_muid_find(ctx(), kTcp, TU_RECEIVE, rcv(), 7, &row) != 0 || row < 0) return false;
    TU_MUID_ROW image{};
    tu_muid_inspect(ctx(), kTcp, TU_RECEIVE, rcv(), 7, row, &image);
    return image.state == MU_COMPLETED;
  }
  // The entry that MU_ID 7's row names for a restart, or TU_NONE16 when
  // there is none (no row, or no entry held yet).
  uint16_t entry_id() {
    int32_t row = -1;
    if (tu_muid_find(ctx(), kTcp, TU_RECEIVE, rcv(), 7, &row) != 0 || row < 0) return TU_NONE16;
    TU_MUID_ROW image{};
    tu_muid_inspect(ctx(), kTcp, TU_RECEIVE, rcv(), 7, row, &image);
    return image.sl_elid;
  }
};

TEST_P(TrCrash, TheRestartPositionAfterAKillIsWhatTheAgentObjectFileHoldsAndADcmuGoesOnFromIt) {
  start_listener();
  send_dtmu();
  const bool stored_whole = completed();
  const std::string file = agent_file();
  EXPECT_EQ(file, agent_data().substr(0, file.size())) << "bytes the partner did not send";
  if (GetParam() == kPoints) {
    EXPECT_TRUE(stored_whole) << "a write past the last point: raise kPoints\n" << inst_.log();
    EXPECT_EQ(file, agent_data());
    return;
  }
  ASSERT_FALSE(stored_whole) << "killed at write " << GetParam();
  const uint16_t elid = entry_id();
  if (elid == TU_NONE16) {
    EXPECT_TRUE(file.empty()) << "an Agent Object that no restart finds";
    return;
  }
  uint16_t last_struct = 0;
  uint32_t last_byte = 0;
  ASSERT_EQ(tu_last_stuff_rcvd(ctx(), elid, &last_struct, &last_byte), 0);
  if (last_byte == 0xFFFFFFFF) {
    // Nothing of it stored, or all of it.
    ASSERT_TRUE(last_struct == SL_LLID_DEST || last_struct == SL_LLID_AGENT) << last_struct;
    ASSERT_EQ(file.size(), last_struct == SL_LLID_DEST ? 0 : kAgentData);
    if (last_struct == SL_LLID_AGENT) return;
  } else {
    ASSERT_EQ(last_struct, SL_LLID_AGENT);
    ASSERT_EQ(last_byte, file.size()) << "the restart goes on from the bytes stored";
    if (last_byte == kAgentData) return;  // all of it there: nothing of it to send again
  }
  recover();
  send_dcmu(last_byte == 0xFFFFFFFF ? 1 : last_byte + 1);
  EXPECT_TRUE(completed()) << "the DCMU completes the distribution\n" << inst_.log();
  EXPECT_EQ(agent_file(), agent_data()) << "the same file, completed";
}

INSTANTIATE_TEST_SUITE_P(AtEachWrite, TrCrash, ::testing::Range(1L, kPoints + 1));

// A Server Object past the service's first durable span, in segments: its
// restart position moves only when a span is durable.
class TrServerCrash : public TrCrash {
 protected:
  const gs_test::Object object_ = gs_test::request(GS_DURABLE_SPAN + 200000);
  const std::string data_ = std::string(object_.data.begin(), object_.data.end());

  // The Server Object's stream from byte `from` (0 the first) as segments,
  // the first behind its LL and ID.
  tr_streams::Stream server_segments(size_t from) const {
    const Bytes rest(object_.stream.begin() + long(from), object_.stream.end());
    return tr_streams::split(tr_streams::segment(TR_ID_SERVER_OBJ, rest), 32767, 32765);
  }
  void send_server_dtmu() {
    using namespace tr_streams;
    Stream mu = {prefix(), command_with(lt(5, {0x24, 0xF0, 0xF0, 0xF0})), dest_list()};
    for (const Segment& seg : server_segments(0)) mu.push_back(seg);
    mu.push_back(suffix());
    send(mu);
  }
  void send_server_dcmu(uint32_t position) {
    tr_streams::Stream mu = {dcmu_prefix(position)};
    for (const tr_streams::Segment& seg : server_segments(position - 1)) mu.push_back(seg);
    mu.push_back(tr_streams::suffix());
    send(mu);
  }
  // The data file that entry `elid` names.
  std::string data_file(uint16_t elid) {
    std::vector<uint8_t> e(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    togen tg{};
    if (tu_sl_getelt(ctx(), t()->sl_q, e.data(), &len, elid, &tg) != 0) return "no entry";
    FS_UFID data{};
    std::memcpy(&data, &e[SL_DATA_OBJ], sizeof data);
    char name[256] = {};
    if (db_ufid_getname(ctx(), &data, nullptr, nullptr, name) != 0) return "no data file";
    return msg_test::read_file(name);
  }
};

// The writes of the DTMU: 290, the last ones the service's durable record
// of its first span, the end of the object, the entry and the hand-over;
// the last point stores it whole.
constexpr long kServerPoints = 291;

TEST_P(TrServerCrash, TheServerObjectsRestartPositionAfterAKillIsDurableAndADcmuFromItCompletesTheData) {
  start_listener();
  send_server_dtmu();
  const bool stored_whole = completed();
  if (GetParam() == kServerPoints) {
    ASSERT_TRUE(stored_whole) << "a write past the last point: raise kServerPoints";
  } else {
    ASSERT_FALSE(stored_whole) << "killed at write " << GetParam() << ": lower kServerPoints";
  }
  const uint16_t elid = entry_id();
  if (elid == TU_NONE16) return;  // no entry, no data file: the partner sends it anew
  uint16_t last_struct = 0;
  uint32_t last_byte = 0;
  ASSERT_EQ(tu_last_stuff_rcvd(ctx(), elid, &last_struct, &last_byte), 0);
  if (last_byte == 0xFFFFFFFF) {
    if (last_struct == SL_LLID_SERVER) {
      EXPECT_TRUE(data_file(elid) == data_) << "a Server Object complete but not its data";
      return;
    }
    ASSERT_EQ(last_struct, SL_LLID_DEST) << "nothing durable yet";
  } else {
    ASSERT_EQ(last_struct, SL_LLID_SERVER);
    EXPECT_GE(last_byte, GS_DURABLE_SPAN) << "a restart position before the first durable span";
    ASSERT_LE(last_byte, object_.stream.size());
    if (last_byte == object_.stream.size()) {
      EXPECT_TRUE(data_file(elid) == data_) << "all of it there: nothing of it to send again";
      return;
    }
  }
  ASSERT_FALSE(stored_whole);
  recover();
  const uint32_t from = last_byte == 0xFFFFFFFF ? 1 : last_byte + 1;
  send_server_dcmu(from);
  EXPECT_TRUE(completed()) << "the DCMU completes the distribution\n" << inst_.log();
  EXPECT_TRUE(data_file(elid) == data_) << "the data object, continued from the restart position";
}

// Every 25th write, and each of the last twelve.
std::vector<long> server_points() {
  std::vector<long> out;
  for (long p = 1; p < kServerPoints - 12; p += 25) out.push_back(p);
  for (long p = kServerPoints - 12; p <= kServerPoints; ++p) out.push_back(p);
  return out;
}
INSTANTIATE_TEST_SUITE_P(AtWrites, TrServerCrash, ::testing::ValuesIn(server_points()));

}  // namespace
