// The port and the line reader on a bare pseudo-terminal whose other end
// the test plays: how ports find their devices and hold them, that bytes
// cross untouched, and what the reader makes of what arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mora/rbas/tests/rbas_line_env.h"
#include "platform/serial.h"

namespace {

using line_env::Bytes;
using line_env::bytes_of;
using line_env::OpenLine;
using line_env::Pty;

using LineReader = LineTest;

// One reading of the line, as the dialogue and the packet waits make it.
struct Read {
  uint16_t type;
  std::string message;
};
Read wait_message(CO_CTX ctx, ASYNC_DATA* ad, uint32_t wait_ms, ASY_CLASSIFIER classify = MG_Is_Modem) {
  uint16_t limit = ASY_WAIT_LIMIT;
  const uint16_t type = MG_Wait_Message(ctx, ad->port, ad->message, &limit, wait_ms, classify, ad->read_buffer,
                                        &ad->overflow_at, &ad->overflow_len);
  return {type, type == ASY_NOTHING || type == ASY_READ_ERROR ? "" : std::string(ad->message, ad->message + limit)};
}

TEST_F(LineReader, PortsFindTheirDevicesAndAreHeldByOneOpenerAtATime) {
  Pty pty;
  line_env::map_ports({{"MODEM1", pty.device()}});
  EXPECT_EQ(plat::serial_device("COM3"), "/dev/ttyS2") << "a COM port the settings do not name";
  EXPECT_EQ(plat::serial_device("LPT1"), std::nullopt);
  EXPECT_EQ(plat::serial_device("MODEM1"), pty.device());

  OpenLine first(ctx(), "MODEM1");
  ASSERT_EQ(first.rc, 0);
  ASSERT_NE(first.ad->port, nullptr);
  OpenLine second(ctx(), "MODEM1");
  EXPECT_EQ(second.rc, EBUSY);
  EXPECT_EQ(second.ad->port, nullptr);
  OpenLine missing(ctx(), "NOPORT");
  EXPECT_EQ(missing.rc, ENOENT);
  ail_close(ctx(), first.ad->port);
  first.ad->port = nullptr;
  OpenLine again(ctx(), "MODEM1");
  EXPECT_EQ(again.rc, 0) << "given back at its close";
}

TEST_F(LineReader, EveryByteCrossesUntouchedBothWaysAndNothingEchoes) {
  Pty pty;
  line_env::map_ports({{"P", pty.device()}});
  OpenLine line(ctx(), "P");
  ASSERT_EQ(line.rc, 0);
  Bytes all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  int32_t written = 0;
  ail_write(ctx(), line.ad->port, all.data(), 256, &written);
  EXPECT_EQ(written, 256);
  EXPECT_EQ(pty.read(), all);
  pty.write(all);
  Bytes got(512);
  int32_t n = 0;
  for (int tries = 0; tries < 50 && n < 256; ++tries) {
    int32_t more = 0;
    ail_read(ctx(), line.ad->port, got.data() + n, 512 - n, &more);
    n += more;
    if (more == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  got.resize(n);
  EXPECT_EQ(got, all);
  EXPECT_TRUE(pty.read(100).empty()) << "echoed";
  int32_t none = -2;
  ail_read(ctx(), line.ad->port, got.data(), 10, &none);
  EXPECT_EQ(none, 0) << "a read returns at once with nothing";
}

TEST_F(LineReader, ModemResponsesAreFoundAndWhatFollowsWaitsForTheNextCall) {
  Pty pty;
  line_env::map_ports({{"P", pty.device()}});
  OpenLine line(ctx(), "P");
  ASSERT_EQ(line.rc, 0);
  struct Step {
    const char* name;
    std::string arrives;  // written before the call
    uint16_t type;
    std::string message;
  };
  const Step steps[] = {
      {"CONNECT with its speed", "\r\nCONNECT 9600\r\n", ASY_CONNECT, "\r\nCONNECT 9600\r\n"},
      {"RING and OK in one read: RING first", "\r\nRING\r\n\r\nOK\r\n", ASY_RING, "\r\nRING\r\n"},
      {"the OK left over, found before any read", "", ASY_OK, "\r\nOK\r\n"},
      {"an echoed command is passed over", "ATH0\r\n\r\nOK\r\n", ASY_OK, "\r\nOK\r\n"},
      {"an unknown framed line, then NO CARRIER", "\r\nHELLO\r\n\r\nNO CARRIER\r\n", ASY_NO_CARRIER,
       "\r\nNO CARRIER\r\n"},
      {"the other responses", "\r\nNO DIALTONE\r\n", ASY_NO_DIALTONE, "\r\nNO DIALTONE\r\n"},
      {"BUSY", "\r\nBUSY\r\n", ASY_BUSY, "\r\nBUSY\r\n"},
      {"NO ANSWER", "\r\nNO ANSWER\r\n", ASY_NO_ANSWER, "\r\nNO ANSWER\r\n"},
      {"ERROR", "\r\nERROR\r\n", ASY_ERROR, "\r\nERROR\r\n"},
      {"a response without its closing pair is no response", "\r\nOK", ASY_NOTHING, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (!s.arrives.empty()) pty.write(s.arrives);
    // Everything written is there for the first read: a wait of 0 is one read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Read r = wait_message(ctx(), line.ad, 0);
    EXPECT_EQ(r.type, s.type);
    EXPECT_EQ(r.message, s.message);
    EXPECT_EQ(r.message.size(), s.message.size());
  }
}

TEST_F(LineReader, AFailingReadGivesElevenAndAnOverlongSpanIsDroppedUncopied) {
  Pty pty;
  line_env::map_ports({{"P", pty.device()}});
  OpenLine line(ctx(), "P");
  ASSERT_EQ(line.rc, 0);
  // Corrupt data: a span from SOH to CR of 1102 bytes, then a real packet.
  Bytes junk(1100, 'x');
  junk.insert(junk.begin(), 1);
  junk.push_back(13);
  const Bytes good = {1, 32, 'Y', 32, 32, 32, 83, 40, 13};
  Bytes arrives = junk;
  arrives.insert(arrives.end(), good.begin(), good.end());
  pty.write(arrives);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Read r = wait_message(ctx(), line.ad, 1000, MG_Is_Packet);
  EXPECT_EQ(r.type, ASY_PACKET);
  EXPECT_EQ(Bytes(r.message.begin(), r.message.end()), good);

  // Half a response already read, then the port fails.
  pty.write("\r\nCON");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(wait_message(ctx(), line.ad, 0).type, ASY_NOTHING);
  const std::string half = "\r\nCON";
  std::copy(half.begin(), half.end(), line.ad->read_buffer);
  line.ad->overflow_at = 0;
  line.ad->overflow_len = static_cast<uint16_t>(half.size());
  AIL_HANDLE broken{-1};
  uint16_t limit = ASY_WAIT_LIMIT;
  EXPECT_EQ(MG_Wait_Message(ctx(), &broken, line.ad->message, &limit, 1000, MG_Is_Modem, line.ad->read_buffer,
                            &line.ad->overflow_at, &line.ad->overflow_len),
            ASY_READ_ERROR);
  EXPECT_EQ(line.ad->overflow_len, 0) << "nothing of that call is kept";
}

TEST_F(LineReader, AnAnswerIsTakenAsItArrivesAndTricklingBytesDoNotShortenTheWait) {
  Pty pty;
  line_env::map_ports({{"P", pty.device()}});
  OpenLine line(ctx(), "P");
  ASSERT_EQ(line.rc, 0);
  using clock = std::chrono::steady_clock;
  const auto ms_since = [](clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t).count();
  };
  // Twenty questions, each answered by the far end once it has read it: the
  // first read of each wait finds nothing, so a reader that slept its 100 ms
  // steps would take two seconds at least.
  constexpr int kRounds = 20;
  std::thread far([&] {
    char ask[16];
    for (int i = 0; i < kRounds; ++i) {
      pollfd p{pty.master(), POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1 || ::read(pty.master(), ask, sizeof ask) <= 0) return;
      pty.write("\r\nOK\r\n");
    }
  });
  const auto start = clock::now();
  int answered = 0;
  for (int i = 0; i < kRounds; ++i) {
    int32_t written = 0;
    ail_write(ctx(), line.ad->port, "AT\r", 3, &written);
    answered += wait_message(ctx(), line.ad, 3000).type == ASY_OK;
  }
  far.join();
  EXPECT_EQ(answered, kRounds);
  EXPECT_LT(ms_since(start), 1000) << "the answers waited for the steps' ends";

  // Bytes that make no message, one every 10 ms: the wait still lasts its
  // steps (300 ms), neither cut short by the reads nor made longer.
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    while (!stop) {
      pty.write("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto waited = clock::now();
  EXPECT_EQ(wait_message(ctx(), line.ad, 300).type, ASY_NOTHING);
  const auto waited_ms = ms_since(waited);
  stop = true;
  trickle.join();
  EXPECT_GE(waited_ms, 295);
  EXPECT_LT(waited_ms, 1500);
}

TEST_F(LineReader, MemfindFindsTheFirstMatchEvenWhereThePatternRepeatsItself) {
  struct Case {
    std::string data, pattern;
    long at;  // -1: none
  };
  const Case cases[] = {
      {"aaab", "aab", 1}, {"\r\r\n", "\r\n", 1}, {"OK\r\n", "\r\n", 2}, {"abc", "abcd", -1}, {"abc", "", -1},
      {"xyz", "q", -1},
  };
  for (const Case& c : cases) {
    const auto* d = reinterpret_cast<const uint8_t*>(c.data.data());
    const uint8_t* found = memfind(ctx(), d, reinterpret_cast<const uint8_t*>(c.pattern.data()),
                                   static_cast<uint32_t>(c.data.size()), static_cast<uint32_t>(c.pattern.size()));
    EXPECT_EQ(found == nullptr ? -1 : found - d, c.at) << "'" << c.pattern << "' in '" << c.data << "'";
  }
}

}  // namespace
