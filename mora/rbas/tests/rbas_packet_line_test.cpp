// Byte strings over a line in packets: the frames a sender puts on the
// wire (the test plays the receiver on a bare pseudo-terminal), and whole
// transfers between two tasks over connected modem lines with the line
// faults that the modem stand-in scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "mora/rbas/tests/rbas_line_env.h"
#include "tests/road.h"
#include "platform/test_install.h"

namespace {

using line_env::Bytes;
using line_env::OpenLine;
using line_env::Peer;
using line_env::Pty;

using PacketLine = LineTest;

// The receiving end played by the test: every frame that arrives is kept
// and acknowledged with its own sequence number.
class AckingPeer {
 public:
  explicit AckingPeer(const Pty& pty) : pty_(pty), thread_([this] { run(); }) {}
  ~AckingPeer() { stop(); }
  // The thread is joined before frames_ is read, as no lock guards the vector. From then on
  // nothing is acknowledged any more, so call this after the send has returned.
  std::vector<Bytes> frames() {
    stop();
    return frames_;
  }

 private:
  // Runs twice when frames() was called before the destructor; the joinable test makes the second
  // call do nothing.
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void run() {
    Bytes pending;
    while (!done_) {
      const Bytes got = pty_.read(10);
      pending.insert(pending.end(), got.begin(), got.end());
      // One read may bring several frames or part of one. Each complete frame is taken here, and
      // an unfinished one stays in pending for the next read.
      for (;;) {
        const auto soh = std::find(pending.begin(), pending.end(), 1);
        // Without an SOH both searches give end(), which also leaves the loop.
        const auto cr = std::find(soh, pending.end(), 13);
        if (cr == pending.end()) break;
        frames_.emplace_back(soh, cr + 1);
        uint8_t ack[ASY_MSG_LEN];
        uint16_t n = 0;
        // The sequence character carries 32 plus the number: 95 acknowledges packet 63.
        Build_Packet(nullptr, ack, &n, 'Y', nullptr, 0, static_cast<uint16_t>(*(soh + 1) - 32));
        pty_.write(Bytes(ack, ack + n));
        // Erasing invalidates soh and cr, so it comes after their last use. Bytes in front of the
        // SOH go as well.
        pending.erase(pending.begin(), cr + 1);
      }
    }
  }
  const Pty& pty_;
  std::atomic<bool> done_{false};
  std::vector<Bytes> frames_;
  // Declared last, because members are built in this order: run() starts at once and uses pty_,
  // done_ and frames_.
  std::thread thread_;
};

Bytes random_bytes(size_t n, unsigned seed) {
  // The seed is fixed, so every run sends the same bytes and a failure can be repeated.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST_F(PacketLine, ABlockGoesOutInFramesOfAtMost1024BytesNumberedFromZero) {
  struct Case {
    const char* name;
    Bytes block;
    std::vector<size_t> frame_sizes;  // empty: check only the count below
    size_t frames;
  };
  // A frame is its quoted data plus 9 bytes: 1015 + 9 = 1024, and 507 '#' give 1014 + 9 = 1023.
  // After two such frames one '#' is left, 2 + 9 = 11.
  const Case cases[] = {
      {"an empty string sends nothing", {}, {}, 0},
      {"1015 bytes fill a frame of exactly 1024", Bytes(1015, 'a'), {1024}, 1},
      {"the 1016th byte goes into a second frame", Bytes(1016, 'a'), {1024, 10}, 2},
      {"1015 '#' travel 507 to a frame", Bytes(1015, '#'), {1023, 1023, 11}, 3},
      {"65 frames: sequence 63, then 0 again", Bytes(64 * 1015 + 1, 'z'), {}, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    line_env::map_ports({{"P", pty.device()}});
    OpenLine line(ctx(), "P");
    ASSERT_EQ(line.rc, 0);
    // The peer has to be listening before the send starts, since a packet that gets no answer
    // makes af_send_data fail.
    AckingPeer peer(pty);
    EXPECT_EQ(af_send_data(ctx(), line.ad, c.block.data(), static_cast<uint32_t>(c.block.size())), 0);
    // Leaves time for a surplus frame to arrive before frames() stops the reader; otherwise one
    // frame too many could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<Bytes> frames = peer.frames();
    // Has to end the case on a mismatch, because the loop below indexes frame_sizes by frame
    // number.
    ASSERT_EQ(frames.size(), c.frames);
    Bytes carried;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Bytes& f = frames[i];
      if (!c.frame_sizes.empty()) {
        EXPECT_EQ(f.size(), c.frame_sizes[i]) << "frame " << i;
      }
      EXPECT_EQ(f[1], 32 + i % 64) << "frame " << i;
      EXPECT_EQ(f[2], 'D');
      EXPECT_EQ(f[f.size() - 4], ' ');
      uint8_t data[ASY_DECODED_LEN];
      uint16_t n = 0;
      // The data field starts behind five header bytes and ends before the three check characters
      // and CR, so its length is the frame's less 9.
      Decode_Data(ctx(), f.data() + 5, static_cast<uint16_t>(f.size() - 9), data, &n, sizeof data);
      carried.insert(carried.end(), data, data + n);
    }
    EXPECT_EQ(carried, c.block);
  }
}

TEST_F(PacketLine, ABlockCrossesWholeOrTheSenderIsToldTheLineFailed) {
  KVX_NEEDS_TEST_BUILD("serial line pace ([serial] pace)");
  struct Case {
    const char* name;
    const char* sender_faults;    // options of the sender's line in kvxmodem
    const char* receiver_faults;  // options of the receiver's line
    uint16_t sent_rc, received_rc;
    std::vector<const char*> logged;
    std::vector<const char*> not_logged;
  };
  const Case cases[] = {
      {"a clean line", "", "", 0, 0, {}, {"KVXRX139E", "KVXRX140E"}},
      {"a flipped byte: refused, 'N', sent again", "flip=300", "", 0, 0, {"KVXRX140E"}, {"KVXRX132E"}},
      {"a dropped byte: refused, 'N', sent again", "drop=2000", "", 0, 0, {"KVXRX140E"}, {"KVXRX132E"}},
      {"lost acknowledgements: three repeats, then the end", "", "mute=1", ASY_RC_LINE, ASY_RC_LINE,
       {"KVXRX139E: Packet 0", "KVXRX132E: Packet 0 was not acknowledged (answer 64)"}, {}},
      {"carrier lost: the wait ends at once", "carrier=700", "", ASY_RC_LINE, ASY_RC_LINE,
       {"KVXRX132E: Packet 0 was not acknowledged (answer 8)"}, {"KVXRX139E"}},
  };
  const Bytes block = random_bytes(5000, 90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = logged().size();
    // A already has an option, so its faults follow a comma, while B's first option needs a colon:
    // "A:1:online=B,flip=300" and "B:2:mute=1". Without faults no separator is added.
    line_env::Modems modems({std::string("A:1:online=B") + (*c.sender_faults ? "," : "") + c.sender_faults,
                             std::string("B:2") + (*c.receiver_faults ? ":" : "") + c.receiver_faults});
    line_env::map_ports(modems.devices());
    Bytes received(block.size());
    // Stays 0xFFFF when the receiver's line does not open, so that this cannot pass for a transfer
    // that returned 0.
    uint16_t received_rc = 0xFFFF;
    {
      std::atomic<bool> open{false}, sent{false};
      Peer receiver([&](CO_CTX peer) {
        OpenLine line(peer, "B");
        // Set even when the open failed, so the sender does not wait out its limit for a receiver
        // that will not come.
        open = true;
        if (line.rc == 0) received_rc = af_receive_data(peer, line.ad, received.data(), 5000, 2);
        // Its last acknowledgement reaches the sender before the line drops
        // (a drop read with it would be taken first): the line stays open
        // until the sender is done.
        road::wait_until([&] { return sent.load(); }, 60);
      });
      OpenLine line(ctx(), "A");
      const bool opened = line.rc == 0 && road::wait_until([&] { return open.load(); }, 60);
      if (opened) {
        EXPECT_EQ(af_send_data(ctx(), line.ad, block.data(), static_cast<uint32_t>(block.size())), c.sent_rc)
            << ::testing::PrintToString(modems.log_of("A")) << ::testing::PrintToString(modems.log_of("B"));
      }
      // Must come before the assertion, which leaves the test when it fails: the receiver would
      // then wait for sent until its own limit.
      sent = true;
      ASSERT_TRUE(opened) << "the sender's line " << line.rc << ", the receiver's port open " << open.load();
    }
    EXPECT_EQ(received_rc, c.received_rc);
    // After a line failure the buffer may hold any part of the block, so its content is compared
    // only when the whole block was reported received.
    if (c.received_rc == 0) {
      EXPECT_EQ(received, block);
    }
    const std::string now = logged().substr(before);
    for (const char* text : c.logged) EXPECT_NE(now.find(text), std::string::npos) << text << "\n" << now;
    for (const char* text : c.not_logged) EXPECT_EQ(now.find(text), std::string::npos) << text << "\n" << now;
  }
}

}  // namespace
