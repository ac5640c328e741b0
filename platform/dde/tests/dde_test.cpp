// Conversations with a service of the installation: the transactions, the
// posted-message form met frame by frame, refusals, a service that is not
// there or never answers, and a peer whose frames break the layout.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "platform/dde/dde.h"
#include "platform/test_install.h"

namespace {

using namespace plat::dde;

// Scripted service whose answers depend only on the text it is given, so a test can choose success
// or refusal. Its methods run on the fixture's server thread.
class Recorder : public Handler {
 public:
  bool execute(std::string_view command) override {
    commands.emplace_back(command);
    // Recorded first, so a refused command appears in the list as well.
    return command.find("fail") == std::string_view::npos;
  }
  std::optional<std::string> request(std::string_view item, uint16_t format) override {
    if (item == "missing") return std::nullopt;
    return std::string(item) + " in format " + std::to_string(format);
  }
  std::vector<std::string> commands;
};

class DdeService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listening starts before the thread does, so a test can connect at once; the kernel queues it
    // until the thread accepts.
    ASSERT_EQ(server_.listen("PROGMAN", "PROGMAN"), 0);
    thread_ = std::thread([this] {
      while (!stop_) server_.serve_once(handler_, 50);
    });
  }
  void TearDown() override {
    // The flag is looked at only between calls to serve_once, so the join takes up to 50 ms when
    // idle. An open conversation would hold it longer, but each test's clients are destroyed, and
    // so closed, before this runs.
    stop_ = true;
    thread_.join();
  }
  // Declared before server_, so it is destroyed after the server has removed its socket file.
  plat::TestInstall install_;
  Server server_;
  Recorder handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(DdeService, TransactionsCarryExecutesAndRequestsUntilTheDisconnect) {
  Client c;
  ASSERT_EQ(c.connect("PROGMAN", "progman", 1000), 0) << "topic compared ignoring case";
  EXPECT_EQ(c.execute("[CreateGroup(\"Acme\")]", 1000), 0);
  EXPECT_EQ(c.execute("[fail]", 1000), kDdeNotProcessed);
  std::string text;
  EXPECT_EQ(c.request("Acme", kFormatText, 1000, text), 0);
  EXPECT_EQ(text, "Acme in format 1");
  EXPECT_EQ(c.request("missing", kFormatText, 1000, text), kDdeNotProcessed);
  // The text of the previous request must not survive the refusal.
  EXPECT_EQ(text, "");
  c.disconnect();
  // Both executes have been answered by now, so the server thread has finished adding to the list.
  EXPECT_EQ(handler_.commands, (std::vector<std::string>{"[CreateGroup(\"Acme\")]", "[fail]"}));
  EXPECT_EQ(c.execute("[x]", 100), kDdeServerDied) << "no conversation after the disconnect";
}

TEST_F(DdeService, ThePostedFormMeetsEachAnswerInTurn) {
  Client c;
  ASSERT_EQ(c.open("PROGMAN"), 0);
  Frame f;
  ASSERT_EQ(c.post(initiate_frame("PROGMAN", "PROGMAN")), 0);
  ASSERT_EQ(c.next(f, 1000), 0);
  EXPECT_EQ(f.type, kFrameAck);
  EXPECT_TRUE(ack_status(f) & kAckPositive);
  ASSERT_EQ(c.post(request_frame("Acme", kFormatText)), 0);
  ASSERT_EQ(c.next(f, 1000), 0);
  ASSERT_EQ(f.type, kFrameData);
  ASSERT_GE(f.data.size(), 4u);
  // Bytes 0 and 1 are the status, 2 and 3 the format with its low byte first, so byte 2 is 1 here.
  EXPECT_EQ(f.data[2], kFormatText) << "the data header names the format";
  EXPECT_EQ(data_text(f), "Acme in format 1");
  ASSERT_EQ(c.post(Frame{kFrameTerminate, {}}), 0);
  ASSERT_EQ(c.next(f, 1000), 0);
  EXPECT_EQ(f.type, kFrameTerminate);
}

TEST_F(DdeService, AnotherTopicIsRefusedAndTheConversationEnds) {
  Client c;
  EXPECT_EQ(c.connect("PROGMAN", "OTHER", 1000), kDdeNoConvEstablished);
  // The refused connect closed the socket, so this fails in post without waiting.
  EXPECT_EQ(c.execute("[x]", 100), kDdeServerDied);
}

TEST_F(DdeService, ASecondServerOfTheServiceDoesNotStart) {
  Server second;
  // The probe inside listen reaches the fixture's server, which drops it and returns to its loop.
  EXPECT_EQ(second.listen("PROGMAN", "PROGMAN"), EADDRINUSE);
  Client c;
  EXPECT_EQ(c.connect("PROGMAN", "PROGMAN", 1000), 0) << "the first still answers";
}

TEST_F(DdeService, AFrameThatBreaksTheLayoutIsRefusedAndTheServerGoesOn) {
  Client raw;
  ASSERT_EQ(raw.open("PROGMAN"), 0);
  ASSERT_EQ(raw.post(initiate_frame("PROGMAN", "PROGMAN")), 0);
  Frame f;
  ASSERT_EQ(raw.next(f, 1000), 0);
  // Eight bytes with no NUL: the frame itself is well formed, only its payload is not, so the
  // server answers instead of hanging up.
  ASSERT_EQ(raw.post(Frame{kFrameExecute, std::vector<uint8_t>(8, 'x')}), 0);
  ASSERT_EQ(raw.next(f, 1000), 0) << "an execute without its NUL is refused, not read past";
  EXPECT_EQ(ack_status(f), 0);
  // Ends the first conversation, as the server holds one at a time and the next client would wait
  // behind it.
  raw.close();
  Client c;
  EXPECT_EQ(c.connect("PROGMAN", "PROGMAN", 1000), 0);
}

TEST(DdeNoService, WithoutAServerEveryConversationFailsAtOnce) {
  plat::TestInstall install;
  Client c;
  EXPECT_EQ(c.open("PROGMAN"), kDdeNoConvEstablished);
  // The minute is never spent, because open fails before any wait begins.
  EXPECT_EQ(c.connect("PROGMAN", "PROGMAN", 60000), kDdeNoConvEstablished);
  Frame f;
  EXPECT_EQ(c.next(f, 60000), kDdeServerDied);
  EXPECT_EQ(service_path("a/b"), "") << "a service name never leaves the run directory";
}

TEST(DdeSilentService, AServerThatNeverAnswersRunsOutTheTimeOut) {
  plat::TestInstall install;
  Server server;
  // The kernel completes connections to a listening socket by itself, so open succeeds below
  // although nobody accepts.
  ASSERT_EQ(server.listen("PROGMAN", "PROGMAN"), 0);  // listening, never serving
  Client c;
  ASSERT_EQ(c.open("PROGMAN"), 0);
  ASSERT_EQ(c.post(initiate_frame("PROGMAN", "PROGMAN")), 0);
  Frame f;
  EXPECT_EQ(c.next(f, 100), ETIMEDOUT);
  // The earlier time-out left the connection open, so the frame is sent and only the answer is
  // lacking.
  EXPECT_EQ(c.execute("[x]", 100), kDdeExecAckTimeout);
  std::string text;
  EXPECT_EQ(c.request("x", kFormatText, 100, text), kDdeDataAckTimeout);
}

}  // namespace
