// The modem dialogue and the serial connection operations against the
// modem stand-in: a call answered on a listen port and made from a
// dial-out port, how dial-out ports are taken and given back, what each
// failing answer of the modem leads to, the fields' bounds, and the stop
// ending every wait. The port table is the installation's own (croca part
// 23), written here as the base configuration would.
#include <gtest/gtest.h>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_line_env.h"

namespace {

using line_env::Bytes;
using line_env::Modems;
using line_env::OpenLine;
using line_env::Peer;
namespace bytes = co::bytes;

// The port types that the tests plant in the table and expect back: a dial-out port goes from 1 to
// 5 while a call holds it and returns to 1 afterwards, while a listen port stays at 2.
constexpr uint16_t kListen = 2, kDialOut = 1, kInUse = 5;

// The dial text decides the kind of port: port("D", "ATQ0", "ATDT") is a dial-out entry with
// listen 0, and port("L", "ATQ0") a listen entry with listen 1. The entry starts zeroed and the
// copies are capped at the field size, so a shorter text is zero-padded while one that fills its
// field has no terminator.
CFG_PORT port(const std::string& name, const std::string& init, const std::string& dial = "") {
  CFG_PORT p{};
  std::memcpy(p.name, name.data(), std::min(name.size(), sizeof p.name));
  std::memcpy(p.init, init.data(), std::min(init.size(), sizeof p.init));
  std::memcpy(p.dial, dial.data(), std::min(dial.size(), sizeof p.dial));
  p.type = dial.empty() ? kListen : kDialOut;
  p.listen = dial.empty() ? 1 : 0;
  return p;
}

class ModemDialogue : public LineTest {
 protected:
  // Clears the whole table first, so that no port of an earlier case can be picked. The order of
  // the list gives the index that entry() takes.
  void ports(std::vector<CFG_PORT> entries) {
    auto* table = static_cast<CFG_PORT*>(co_croca(ctx(), 23));
    std::memset(table, 0, sizeof(CFG_PORT) * kCfgPorts);
    std::copy(entries.begin(), entries.end(), table);
  }
  // A reference into the live table, not a copy: the tests read through it what a call left
  // behind, and write through it to make a port look taken.
  CFG_PORT& entry(int i) { return static_cast<CFG_PORT*>(co_croca(ctx(), 23))[i]; }
  // A target record whose address is the number to dial.
  static DB_TARGET_CONFIG target(const std::string& number) {
    DB_TARGET_CONFIG rec{};
    rec.network_config.protocol = CO_PROT_ASY;
    std::memcpy(rec.network_config.address, number.data(), std::min(number.size(), size_t{256}));
    return rec;
  }
  // Dials in the test's own task and returns once the dialogue has succeeded or failed, which is
  // why a listener that must answer runs beside it as a Peer.
  uint16_t call(const std::string& number, RBAS_ASYNC** conn) {
    const DB_TARGET_CONFIG rec = target(number);
    return asy_make_connect(ctx(), conn, "T1", &rec, 10);
  }
  // Passes the port the way a program start would, as the third of three arguments with a null
  // after them.
  static uint16_t listen_on(CO_CTX peer, const char* name, RBAS_ASYNC** conn) {
    char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("A"), const_cast<char*>(name), nullptr};
    return asy_wait_connect(peer, conn, 3, argv);
  }
};

TEST_F(ModemDialogue, ACallIsAnsweredCarriesABlockAndBothEndsHangUp) {
  Modems modems({"L:100", "D:200"});
  line_env::map_ports(modems.devices());
  ports({port("L", "ATQ0"), port("D", "ATQ0", "ATDT")});
  // The line end and the control byte are there on purpose: a transfer that treated them as part
  // of the modem dialogue would not deliver an equal block.
  const Bytes block = line_env::bytes_of("a block that crosses the call\r\n#\x01");
  Bytes received(block.size());
  // Neither value is a result expected below, so a listener that never got as far as setting them
  // fails the checks for 0.
  uint16_t answered = 0xFFFF, received_rc = 0xFFFF;
  {
    Peer listener([&](CO_CTX peer) {
      RBAS_ASYNC* conn = nullptr;
      answered = listen_on(peer, "L", &conn);
      if (answered != 0) return;
      received_rc = asy_receive_data(peer, conn, received.data(), static_cast<uint32_t>(received.size()), "t", 10);
      asy_close_connect(peer, conn);
    });
    // The call must wait for this command, which turns on automatic answering; dialled earlier, it
    // could reach a modem that does not pick up yet.
    ASSERT_TRUE(modems.saw("L", "> ATS0=1"));
    RBAS_ASYNC* conn = nullptr;
    ASSERT_EQ(call("100", &conn), 0);
    EXPECT_EQ(entry(1).type, kInUse);
    EXPECT_EQ(asy_send_data(ctx(), conn, block.data(), static_cast<uint32_t>(block.size()), "t"), 0);
    // The listener has to finish before this end closes, or the hang-up could cut the line while
    // the block is still being received.
    listener.join();
    asy_close_connect(ctx(), conn);
  }
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(received_rc, 0);
  EXPECT_EQ(received, block);
  EXPECT_EQ(entry(1).type, kDialOut) << "the dial-out port is free again";
  EXPECT_EQ(entry(0).type, kListen);
  EXPECT_LOGGED("KVXRX138I: A connection was made on the serial port L.");
  EXPECT_LOGGED("KVXRX138I: A connection was made on the serial port D.");
  // Each end's last hang-up can reach its modem after the end let go of the
  // line: its answer is waited for a bounded time only.
  ASSERT_TRUE(modems.saw("L", "> ATH0", 2));
  // The count is 2 because the opening dialogue already sends one ATH0, as the expected list below
  // shows; the second is the hang-up at the end.
  ASSERT_TRUE(modems.saw("D", "> ATH0", 2));
  const std::vector<std::string> listen_log = modems.log_of("L"), dial_log = modems.log_of("D");
  const std::vector<std::string> answer = {"> +++", "> ATH0", "< OK", "> ATZX3E0QV1", "< OK", "> ATQ0", "< OK", "> ATS0=1",
                                           "< OK", "< RING", "< CONNECT 9600"};
  ASSERT_GE(listen_log.size(), answer.size());
  EXPECT_EQ(std::vector<std::string>(listen_log.begin(), listen_log.begin() + answer.size()), answer);
  // Each end escapes, stops answering and hangs up, in that order.
  for (const auto& log : {listen_log, dial_log}) {
    // The search starts one line in to pass over the +++ that opens the dialogue. The ATH0 is
    // looked for from the ATS0=0 onwards for the same reason: the opening ATH0 would otherwise
    // match.
    const auto escape = std::find(log.begin() + 1, log.end(), "> +++");
    const auto s0 = std::find(log.begin() + 1, log.end(), "> ATS0=0");
    const auto h0 = std::find(s0, log.end(), "> ATH0");
    EXPECT_TRUE(escape < s0 && s0 < h0 && h0 != log.end()) << ::testing::PrintToString(log);
  }
  EXPECT_NE(std::find(dial_log.begin(), dial_log.end(), "> ATDT100"), dial_log.end());
}

TEST_F(ModemDialogue, EveryFailingAnswerOfTheModemGivesTheDialOutPortBack) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* init;
    const char* logged;
  };
  const Case cases[] = {
      {"ERROR to the initialisation", {"D:200", "C:100"}, "ATBOGUS",
       "KVXRX129E: The modem answered 5 to its initialisation ATBOGUS"},
      {"BUSY", {"D:200", "C:100:busy"}, "ATQ0", "KVXRX130E: The modem answered 2 to the dialling ATDT100"},
      {"NO ANSWER", {"D:200", "C:100:noanswer"}, "ATQ0", "KVXRX130E: The modem answered 7"},
      {"NO DIALTONE", {"D:200:nodialtone", "C:100"}, "ATQ0", "KVXRX130E: The modem answered 9"},
      {"nobody at the number", {"D:200"}, "ATQ0", "KVXRX130E: The modem answered 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Modems, device map and table are set up anew for each case, so a port left taken by one
    // failure cannot decide the next.
    Modems modems(c.lines);
    line_env::map_ports(modems.devices());
    ports({port("D", c.init, "ATDT")});
    RBAS_ASYNC* conn = nullptr;
    EXPECT_EQ(call("100", &conn), RBAS_RC_FAILED);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(entry(0).type, kDialOut);
    EXPECT_LOGGED(c.logged);
    // The table saying the port is free is not enough: opening the line again shows that the
    // failed call let go of the device too.
    OpenLine again(ctx(), "D");
    EXPECT_EQ(again.rc, 0) << "the port was closed";
  }
}

TEST_F(ModemDialogue, ACallTakesAFreeDialOutPortAndNoneWhenAllAreInUse) {
  Modems modems({"D1:201", "D2:202", "C:100"});
  line_env::map_ports(modems.devices());
  ports({port("D1", "ATQ0", "ATDT"), port("D2", "ATQ0", "ATDT")});
  // With D1 marked as taken, the call has to pass over the first entry and dial from D2. D1's
  // empty log shows that it was not even opened.
  entry(0).type = kInUse;
  RBAS_ASYNC* conn = nullptr;
  EXPECT_EQ(call("100", &conn), RBAS_RC_FAILED) << "nobody answers at 100";
  EXPECT_TRUE(modems.log_of("D1").empty());
  EXPECT_TRUE(modems.saw("D2", "> ATDT100"));
  EXPECT_TRUE(modems.saw("D2", "> closed"));
  EXPECT_EQ(entry(1).type, kDialOut);

  // D2 was given back by the failed call above, so it is marked by hand. The second call must fail
  // and leave both marks alone, since neither was its own to release.
  entry(1).type = kInUse;
  EXPECT_EQ(call("100", &conn), RBAS_RC_FAILED);
  EXPECT_EQ(entry(0).type, kInUse);
  EXPECT_EQ(entry(1).type, kInUse);
  const size_t d2_before = modems.log_of("D2").size();
  // The modem's log can lag behind the call, so a line written late gets time to show before the
  // sizes are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(modems.log_of("D2").size(), d2_before) << "no port was touched";
}

TEST_F(ModemDialogue, AWaitForACallEndsOnlyWithAConnectionOrAnotherAnswer) {
  Modems modems({"L:100:drop", "D:200"});
  line_env::map_ports(modems.devices());
  ports({port("L", "ATQ0"), port("D", "ATQ0", "ATDT")});
  RBAS_ASYNC* conn = nullptr;
  // Both refusals come back in the test's own task with no caller involved, and D's empty log
  // shows that the dial-out port was refused before its modem was spoken to.
  EXPECT_EQ(listen_on(ctx(), "D", &conn), RBAS_RC_FAILED) << "a port with a DIAL line";
  EXPECT_EQ(listen_on(ctx(), "NOPORT", &conn), RBAS_RC_FAILED);
  EXPECT_TRUE(modems.log_of("D").empty());
  uint16_t answered = 0xFFFF;
  {
    Peer listener([&](CO_CTX peer) {
      RBAS_ASYNC* c = nullptr;
      answered = listen_on(peer, "L", &c);
    });
    ASSERT_TRUE(modems.saw("L", "> ATS0=1"));
    // The line rings, and drops the call: the wait ends on the NO CARRIER.
    EXPECT_EQ(call("100", &conn), RBAS_RC_FAILED);
  }
  // Read after the listener's scope has ended. The result is the same as for a refused port, so
  // the logged answer 8 is what shows that the dropped call ended the wait.
  EXPECT_EQ(answered, RBAS_RC_FAILED);
  EXPECT_LOGGED("KVXRX143E: The modem on the serial port L answered 8 while waiting for a call.");
  EXPECT_LOGGED("KVXRX130E: The modem answered 8");
}

TEST_F(ModemDialogue, TheFieldsOfTheDialogueAreBoundedWhateverTheTablesHold) {
  Modems modems({"D:200"});
  line_env::map_ports(modems.devices());
  // Init and dial fill their 20 bytes without a terminator; the number is
  // 60 digits long.
  ports({port("D", "ATQ0Q0Q0Q0Q0Q0Q0Q0Q0", "ATDT0000000000000000")});
  RBAS_ASYNC* conn = nullptr;
  EXPECT_EQ(call(std::string(60, '1'), &conn), RBAS_RC_FAILED);
  // A 20-byte field yields at most 19 characters: the last 0 of the init string is cut, and the
  // dial string keeps ATDT and 15 of its 16 zeros. Of the 60 digits of the number, 39 are sent.
  EXPECT_TRUE(modems.saw("D", "> ATQ0Q0Q0Q0Q0Q0Q0Q0Q"));
  EXPECT_TRUE(modems.saw("D", "> ATDT000000000000000" + std::string(39, '1')));
}

// Two waits are held open at once: L still watches for a call, while M has taken one and waits for
// data that D never sends.
TEST_F(ModemDialogue, TheStopEndsTheWatchForACallAndAWaitForPackets) {
  Modems modems({"L:100", "M:300", "D:200"});
  line_env::map_ports(modems.devices());
  ports({port("L", "ATQ0"), port("M", "ATQ0"), port("D", "ATQ0", "ATDT")});
  uint16_t watch = 0xFFFF, receive = 0xFFFF;
  {
    Peer watcher([&](CO_CTX peer) {
      RBAS_ASYNC* c = nullptr;
      watch = listen_on(peer, "L", &c);
    });
    Peer receiver([&](CO_CTX peer) {
      RBAS_ASYNC* c = nullptr;
      if (listen_on(peer, "M", &c) != 0) return;
      uint8_t buf[64];
      receive = asy_receive_data(peer, c, buf, sizeof buf, "t", -1);
      asy_close_connect(peer, c);
    });
    ASSERT_TRUE(modems.saw("L", "> ATS0=1"));
    ASSERT_TRUE(modems.saw("M", "> ATS0=1"));
    RBAS_ASYNC* conn = nullptr;
    ASSERT_EQ(call("300", &conn), 0);
    // M must be past its wait for a call before the stop is set, or the test would cover the same
    // wait twice and receive would never be assigned.
    ASSERT_TRUE(modems.saw("M", "< CONNECT 9600"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the receiver waits for its packet
    ASSERT_EQ(co_set_signal(ctx(), EV_SHUT, 4), 0);
    watcher.join();
    receiver.join();
    // Closed after both joins: an earlier hang-up by D could end M's receive by itself, and the
    // test would pass without the stop having worked. The signal is likewise cleared last, so that
    // both waits can see it.
    asy_close_connect(ctx(), conn);
    co_set_signal(ctx(), EV_SHUT, 0);
  }
  EXPECT_EQ(watch, RBAS_RC_FAILED);
  EXPECT_EQ(receive, ASY_RC_LINE);
  // A modem's answer and a stop both give RBAS_RC_FAILED to the watcher; the absence of this
  // message tells them apart.
  EXPECT_EQ(logged().find("KVXRX143E"), std::string::npos) << "a stop is no modem answer";
  EXPECT_EQ(entry(2).type, kDialOut);
  for (const char* name : {"L", "M", "D"}) {
    OpenLine again(ctx(), name);
    EXPECT_EQ(again.rc, 0) << name << " was closed";
  }
}

}  // namespace
