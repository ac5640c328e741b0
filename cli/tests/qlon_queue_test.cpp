// The transmission-queue commands against the scripted peer: the queue
// selection of each command as one table, the blocks they send, LSQ's
// pages and server lists, PRGQ's questions and its disconnect request,
// HLDQ, RELQ, PRTYQ and STAT.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/tests/qlon_queue_env.h"

namespace {

using namespace qlon_test;
using rb_blocks::text;
using rb_blocks::u16;
using rb_blocks::u32;

// Scripts the peer's lists and return codes, runs one command line in this process and compares
// its return code, the text it showed and the blocks the peer recorded. run_cmd marks the end of
// the text shown so far, so output() gives the text of the latest command alone. The recorded
// blocks are not reset between commands of one test, so table tests note a count before a run and
// look at what was added, or take the last block. The scripted fields, such as dists_, mq_rc_ and
// mq_acted_, stay as set until the test changes them.
size_t count_of(const std::string& out, const std::string& what) {
  size_t n = 0;
  for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
  return n;
}

class QlonQueueCmdTest : public QlonQueueTest {
 protected:
  // Clears show_help first, so that a flag found afterwards was raised by this command and not by
  // an earlier row of a table. The mark must be taken before the command runs, or output() would
  // miss its text.
  uint16_t run_cmd(std::vector<std::string> words, const std::string& input = "") {
    tws_of(cl_task())->show_help = 0;
    out_mark_ = shown().size();
    return run_bob(std::move(words), input);
  }
  std::string output() { return shown().substr(out_mark_); }
  size_t out_mark_ = 0;
};

// Each row gives a command line, its return code and the first queue block expected from it. Queue
// types appear as numbers: 1 is SNADS, 8 is LOCAL and 7 is what goes out for a remote selection
// without -T. The rows also fix where the commands differ: LSQ and STAT send a wildcard target
// without a target check, while PRGQ checks T* like a plain name and ends with 138.
TEST_F(QlonQueueCmdTest, EachCommandSelectsItsQueuesByItsOwnRules) {
  // One distribution is enough for LSQ to finish with its first block, as the peer then answers
  // that there are no more.
  dists_ = {dist_entry({})};
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint16_t rc;
    bool help;
    uint16_t sent;           // the queue block sent (0: none)
    uint16_t type;           // its queue type
    // STAT's block has one name field for targets and connections alike, so the row STAT -C CO*
    // expects CO* here and leaves the connection empty. HLDQ -C CO* has a separate field and
    // expects it there.
    std::string target;      // its target field
    std::string connection;  // its connection field
    bool queried;            // a target check was asked
  } const cases[] = {
      {"LSQ both names", {"LSQ", "T1", "-C", "CONN1"}, 439, true, 0, 0, "", "", false},
      {"PRGQ both names", {"PRGQ", "T1", "-C", "CONN1"}, 439, false, 0, 0, "", "", false},
      {"STAT both names", {"STAT", "T1", "-C", "CONN1"}, 439, false, 0, 0, "", "", false},
      {"LSQ neither", {"LSQ"}, 440, true, 0, 0, "", "", false},
      {"PRGQ neither", {"PRGQ"}, 440, false, 0, 0, "", "", false},
      {"PRTYQ neither", {"PRTYQ", "-D", "5"}, 440, false, 0, 0, "", "", false},
      {"HLDQ neither: every queue", {"HLDQ"}, 0, false, kMQ, 7, "*", "", false},
      {"RELQ neither: every queue", {"RELQ"}, 0, false, kMQ, 7, "*", "", false},
      {"queue type word", {"LSQ", "T1", "-T", "FAST"}, 437, false, 0, 0, "", "", false},
      {"connection with LOCAL", {"LSQ", "-C", "CONN1", "-T", "local"}, 443, true, 0, 0, "", "", false},
      {"HLDQ connection with LOCAL", {"HLDQ", "-C", "CONN1", "-T", "LOCAL"}, 443, true, 0, 0, "", "", false},
      {"not a target", {"LSQ", "NOSUCH"}, 138, false, 0, 0, "", "", true},
      {"local target: LOCAL by default", {"LSQ", "LOC"}, 0, false, kDQ, 8, "LOC", "", true},
      {"local target with XFER", {"LSQ", "LOC", "-T", "XFER"}, 465, false, 0, 0, "", "", true},
      {"local target with LOCAL", {"STAT", "LOC", "-T", "LOCAL"}, 0, false, kLQ, 8, "LOC", "", true},
      {"fully disconnected client", {"HLDQ", "GONE"}, 578, false, 0, 0, "", "", true},
      {"LSQ remote target, every remote type", {"LSQ", "T1"}, 0, false, kDQ, 7, "T1", "", true},
      {"LSQ wildcard target goes unchecked", {"LSQ", "T*"}, 0, false, kDQ, 7, "T*", "", false},
      {"STAT wildcard target goes unchecked", {"STAT", "T?"}, 0, false, kLQ, 7, "T?", "", false},
      {"LSQ wildcard connection", {"LSQ", "-C", "CO*"}, 472, false, 0, 0, "", "", false},
      {"STAT takes a wildcard connection", {"STAT", "-C", "CO*"}, 0, false, kLQ, 7, "CO*", "", false},
      {"HLDQ takes a wildcard connection", {"HLDQ", "-C", "CO*"}, 0, false, kMQ, 7, "", "CO*", false},
      {"PRGQ wildcard connection", {"PRGQ", "-C", "CO*", "-F"}, 473, false, 0, 0, "", "", false},
      {"PRTYQ wildcard connection", {"PRTYQ", "-C", "C?", "-D", "5"}, 473, false, 0, 0, "", "", false},
      {"PRGQ wildcard target is checked first", {"PRGQ", "T*", "-F"}, 138, false, 0, 0, "", "", true},
      {"LSQ by connection", {"LSQ", "-C", "CONN1", "-T", "snads"}, 0, false, kDQ, 1, "", "CONN1", false},
      {"PRGQ sends the name as typed", {"PRGQ", "$", "-F"}, 0, false, kMQ, 7, "$", "", true},
  };
  for (const Case& c : cases) {
    // Exchanges pile up over the whole table; this row's own start at this index.
    const size_t before = peer_->exchanges().size();
    EXPECT_EQ(run_cmd(c.words), c.rc) << c.name << ": " << output();
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, c.help) << c.name;
    std::vector<rb_peer::Exchange> sent;
    bool queried = false;
    const auto all = peer_->exchanges();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].code == kDQ || all[i].code == kMQ || all[i].code == kLQ) sent.push_back(all[i]);
      // The target check is recorded apart from the queue blocks, because a row can be refused
      // after the check without sending any queue block, as LSQ NOSUCH is with 138.
      queried = queried || all[i].code == RB_QUERY_ENTRY;
    }
    EXPECT_EQ(queried, c.queried) << c.name;
    // A refused command must not have reached the queues at all, so there is no block to compare.
    if (c.sent == 0) {
      EXPECT_TRUE(sent.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(sent.empty()) << c.name;
    // Only the first block is compared: the selection under test is already complete in it.
    const Bytes& b = sent.front().sent;
    EXPECT_EQ(sent.front().code, c.sent) << c.name;
    if (c.sent == kDQ) {
      EXPECT_EQ(u16(b, RB_DQ_TYPE), c.type) << c.name;
      EXPECT_EQ(text(b, RB_DQ_ALIAS, 64), c.target) << c.name;
      EXPECT_EQ(text(b, RB_DQ_CONN, 16), c.connection) << c.name;
    } else if (c.sent == kMQ) {
      EXPECT_EQ(u16(b, RB_MQ_TYPE), c.type) << c.name;
      EXPECT_EQ(text(b, RB_MQ_ALIAS, 64), c.target) << c.name;
      EXPECT_EQ(text(b, RB_MQ_CONN, 16), c.connection) << c.name;
    } else {
      // STAT's filter travels in the 'LQ' block at 36.
      EXPECT_EQ(u16(b, RB_LQ_NAME + 66), c.type) << c.name;
      EXPECT_EQ(text(b, RB_LQ_NAME, 64), c.target) << c.name;
    }
  }
}

// The refusal, 81, must come before any target check or queue block. The loop over the exchanges
// therefore accepts nothing but the start and the stop of the session. HLDC and RELC are held to
// the same rule.
TEST_F(QlonQueueCmdTest, AServerOfConfigurationCodeOneHasNoQueues) {
  answer_session(0x10000);
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"LSQ", "T1"}, {"PRGQ", "T1", "-F"}, {"HLDQ"}, {"RELQ"}, {"PRTYQ", "T1", "-D", "1"}, {"STAT"},
           {"HLDC"}, {"RELC"}}) {
    const size_t before = peer_->exchanges().size();
    EXPECT_EQ(run_cmd(words), 81) << words[0];
    EXPECT_NE(output().find("KVXCL120E"), std::string::npos) << output();
    for (size_t i = before; i < peer_->exchanges().size(); ++i)
      EXPECT_TRUE(peer_->exchanges()[i].code == RB_START_API || peer_->exchanges()[i].code == RB_STOP_API);
  }
}

TEST_F(QlonQueueCmdTest, TheLocalServerOfAMobileClientBarsNamesAndTypes) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"LSQ", "T1"}, {"LSQ", "-C", "C1"}, {"LSQ", "-T", "LOCAL"}, {"PRGQ", "T1"}, {"PRGQ", "-T", "LOCAL"}}) {
    // Set inside the loop so that every command starts with this server type, whatever the one
    // before left in the task's workspace.
    tws_of(cl_task())->server_type = 7;
    // A target, a connection and a queue type are each refused with 558. PRGQ gets no input and no
    // -F here, so the refusal has to come without an answer to its question.
    EXPECT_EQ(run_cmd(words), 558) << words[0] << " " << words[1];
  }
}

// The block is 29696 bytes long with entries from byte 128, so (29696 - 128) / 620 gives room for
// 47 whole entries. 104 distributions thus need three blocks of 47, 47 and 10.
TEST_F(QlonQueueCmdTest, LsqShowsEveryDistributionOfThreeBlocksEachFramed) {
  for (uint32_t i = 1; i <= 104; ++i) dists_.push_back(dist_entry({.number = i}));
  ASSERT_EQ(run_cmd({"LSQ", "T1"}), 0) << output();
  const std::string out = output();
  EXPECT_EQ(count_of(out, "Distribution:  "), 104u);
  // Two framing lines per entry: the empty message line.
  EXPECT_EQ(count_of(out, "Request:       "), 104u);
  // As many distributions were shown as the server announced, so the line about the rest must be
  // absent.
  EXPECT_EQ(out.find("more distributions"), std::string::npos);
  std::vector<uint16_t> steps, counts;
  for (const auto& e : of_code(kDQ)) {
    steps.push_back(u16(e.sent, RB_OFF_LIST_FLAGS));
    counts.push_back(u16(e.answer, RB_DQ_COUNT));
    // The request asks for a full block every time, also for the last one, which brings back 10.
    EXPECT_EQ(u16(e.sent, RB_DQ_COUNT), 47);
    EXPECT_EQ(u16(e.sent, RB_DQ_ENTRY_LEN), 620);
    EXPECT_EQ(u16(e.sent, 2), 29696);
  }
  // Step 1 makes the peer start its list over and 2 goes on from where it stopped; a second 1
  // would bring the first 47 entries again.
  EXPECT_EQ(steps, (std::vector<uint16_t>{1, 2, 2}));
  EXPECT_EQ(counts, (std::vector<uint16_t>{47, 47, 10}));
  EXPECT_NE(out.find("Distribution:  104\n"), std::string::npos) << out;
}

TEST_F(QlonQueueCmdTest, LsqEntryLinesInTheirOrder) {
  // The first entry has all three names and the second lacks the first and third, so one run
  // covers the full set of lines and the shortened one.
  dists_ = {dist_entry({.number = 7, .status = 1, .type = 9, .name1 = "AGENT", .name2 = "CF.SENT",
                        .name3 = "/tmp/x.txt"}),
            dist_entry({.number = 8, .name1 = ""})};
  ASSERT_EQ(run_cmd({"LSQ", "T1"}), 0) << output();
  const std::string out = output();
  const std::vector<std::string> order = {"Distribution:  7", "Entry type:", "File:          /tmp/x.txt",
                                          "Target:        AGENT", "Bytes:", "Object:        CF.SENT",
                                          "Date:", "Report file:   \n", "Status:", "Request:",
                                          "Distribution:  8"};
  size_t at = 0;
  for (const std::string& line : order) {
    // The search goes on from the line found before, so a line that exists but stands too early is
    // not found and the order is proved.
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    at = found;
  }
  // The second entry has no first name: no target line between its number and its size.
  const std::string second = out.substr(out.find("Distribution:  8"));
  EXPECT_EQ(second.find("Target:"), std::string::npos) << second;
}

// Covers both ends of the count: nothing queued, and a total larger than what was handed out. In
// the second case the peer announces 5, hands out 1 and says there is no more, which leaves 4 to
// report.
TEST_F(QlonQueueCmdTest, LsqSaysWhatItDidNotShowOrThatTheQueueIsEmpty) {
  ASSERT_EQ(run_cmd({"LSQ", "T1"}), 0);
  EXPECT_NE(output().find("The queue holds no distributions."), std::string::npos) << output();
  // A server that announces more than it hands out.
  peer_->answer(kDQ, [](std::span<uint8_t> b) {
    std::memcpy(b.data() + RB_DQ_ENTRIES, dist_entry({}).data(), kDistLen);
    bytes::store16le(b.data() + RB_DQ_COUNT, 1);
    bytes::store32le(b.data() + RB_DQ_DISTS, 5);
    return RB_NO_MORE;
  });
  ASSERT_EQ(run_cmd({"LSQ", "T1"}), 0);
  EXPECT_NE(output().find("4 more distributions were not shown."), std::string::npos) << output();
}

// An STS entry's server list as the request-block server writes it, its
// count running past the block: only the servers inside the block show.
TEST_F(QlonQueueCmdTest, LsqReadsAServerListOnlyAsFarAsTheBlock) {
  peer_->answer(kDQ, [](std::span<uint8_t> b) {
    Bytes e = dist_entry({.number = 3, .name1 = "", .vector = 15});
    std::memcpy(b.data() + RB_DQ_ENTRIES, e.data(), kDistLen);
    // The list starts at byte 616 of the entry: its count is at 4, and the servers follow from 8,
    // at 624 in the entry, in items of 68 bytes. An item has its number of targets at 0 and a name
    // of 64 bytes at 4.
    uint8_t* list = b.data() + RB_DQ_ENTRIES + 616;
    bytes::store16le(list + 4, 1000);
    // Fills the block to its end with whole items, so that the last server inside it is a real
    // name the output can be checked for.
    for (size_t k = 0; RB_DQ_ENTRIES + 624 + (k + 1) * 68 <= b.size(); ++k) {
      uint8_t* item = list + 8 + k * 68;
      bytes::store16le(item, static_cast<uint16_t>(k + 1));
      bytes::field_put(reinterpret_cast<char*>(item + 4), 64, "SRV" + std::to_string(k));
    }
    bytes::store16le(b.data() + RB_DQ_COUNT, 1);
    // The entry length runs past the block as well, so neither this nor the count of 1000 can
    // serve as the limit for reading.
    bytes::store16le(b.data() + RB_DQ_ENTRY_LEN, 60000);
    bytes::store32le(b.data() + RB_DQ_DISTS, 1);
    return RB_NO_MORE;
  });
  ASSERT_EQ(run_cmd({"LSQ", "T1"}), 0);
  const std::string out = output();
  // (29696 - 128 - 624) / 68 is 425 whole items, so SRV424 must show and SRV425 must not. The
  // blank after the number in the searches keeps a longer number from matching.
  const size_t fit = (29696 - 128 - 624) / 68;
  EXPECT_NE(out.find("Servers:"), std::string::npos) << out;
  EXPECT_NE(out.find("SRV" + std::to_string(fit - 1) + " "), std::string::npos);
  EXPECT_EQ(out.find("SRV" + std::to_string(fit) + " "), std::string::npos);
  // The name is padded to its full 64 characters: SRV0 and 60 blanks. Its item was filled with k +
  // 1, hence 1 target.
  EXPECT_NE(out.find(std::string("SRV0") + std::string(60, ' ') + " 1 targets"), std::string::npos) << out;
}

// For a local queue the command first reads the listing, and if the distribution is in progress it
// asks a question that -F does not suppress. Number 17 has status 1 and is asked about; 16 has
// status 0 and goes straight through. On the remote queue of T1 the same 17 is purged without that
// question, as nothing is listed. An answer of no ends with code 0 and sends no 'MQ' block.
TEST_F(QlonQueueCmdTest, PrgqOfOneDistributionAsksAgainWhileItIsInProgress) {
  dists_ = {dist_entry({.number = 16}), dist_entry({.number = 17, .status = 1})};
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    bool sent;
    bool asked_again;
  } const cases[] = {
      {"forced, then no", {"PRGQ", "LOC", "-D", "17", "-F"}, "n\n", false, true},
      {"forced, then yes", {"PRGQ", "LOC", "-D", "17", "-F"}, "y\n", true, true},
      {"first question no", {"PRGQ", "LOC", "-D", "17"}, "n\n", false, false},
      {"not in progress", {"PRGQ", "LOC", "-D", "16", "-F"}, "", true, false},
      {"remote queue: no listing", {"PRGQ", "T1", "-D", "17", "-F"}, "", true, false},
  };
  for (const Case& c : cases) {
    const size_t mqs = of_code(kMQ).size();
    EXPECT_EQ(run_cmd(c.words, c.input), 0) << c.name << output();
    EXPECT_EQ(output().find("is being transmitted") != std::string::npos, c.asked_again) << c.name << output();
    ASSERT_EQ(of_code(kMQ).size(), mqs + (c.sent ? 1 : 0)) << c.name;
    // Without a new block, back() would be the block of an earlier row.
    if (!c.sent) continue;
    const Bytes b = of_code(kMQ).back().sent;
    EXPECT_EQ(u16(b, RB_MQ_ACTION), MQ_DELETE) << c.name;
    EXPECT_EQ(u32(b, RB_MQ_DIST), std::stoul(c.words[3])) << c.name;
    EXPECT_EQ(u16(b, 2), 132);
  }
}

// The same refusal by the server weighs differently: for one distribution it gives 124 and is not
// fatal, for the whole queue it gives 184 and is fatal. A bad number is fatal too, with 69. The
// value -3 shows that the word after -D is taken as its value even when it looks like an option.
TEST_F(QlonQueueCmdTest, PrgqRefusalsOfTheServerAndTheNumber) {
  struct Case {
    std::vector<std::string> words;
    uint16_t server_rc;
    uint16_t rc;
    bool fatal;
    const char* message;
  } const cases[] = {
      {{"PRGQ", "T1", "-D", "17", "-F"}, 0x1007, 124, false, "Distribution 17 could not be purged."},
      {{"PRGQ", "T1", "-F"}, 0x1007, 184, true, "The queue could not be purged."},
      {{"PRGQ", "T1", "-D", "x7", "-F"}, 0, 69, true, "The distribution number x7 is not valid."},
      {{"PRTYQ", "T1", "-D", "-3"}, 0, 69, true, "The distribution number -3 is not valid."},
      // The queue of the connection is an SNA/DS queue: the server refuses
      // and the user hears why, as when -T SNADS is given.
      {{"PRTYQ", "-C", "CONN1", "-D", "5"}, RB_RC_BAD_ACTION, 445, true,
       "A distribution of an SNA/DS queue cannot be given priority."},
  };
  for (const Case& c : cases) {
    // Set for each row, so a refusal scripted for one command does not reach the next.
    mq_rc_ = c.server_rc;
    EXPECT_EQ(run_cmd(c.words), c.rc) << output();
    EXPECT_EQ(tws_of(cl_task())->fatal_error != 0, c.fatal) << c.rc;
    EXPECT_NE(output().find(c.message), std::string::npos) << output();
  }
  mq_rc_ = 0;
}

// After purging the whole queue of such a client the command also submits a request for that one
// destination. The test counts submitted requests and 'MQ' blocks separately, because the later
// commands change one without the other or neither.
TEST_F(QlonQueueCmdTest, PrgqOfAMobileClientsWholeQueueThenClosesItsWindow) {
  const size_t srs = submitted().size();
  ASSERT_EQ(run_cmd({"PRGQ", "MOB"}, "y\n"), 0) << output();
  ASSERT_EQ(of_code(kMQ).size(), 1u);
  EXPECT_EQ(u16(of_code(kMQ).back().sent, RB_MQ_ACTION), MQ_PURGE);
  ASSERT_EQ(submitted().size(), srs + 1);
  const Bytes sr = last_sr();
  EXPECT_EQ(u16(sr, 446), 75) << "a disconnect request";
  EXPECT_EQ(destinations(sr), std::vector<std::string>{"MOB"});
  // A single distribution of it, or a "no", closes nothing.
  EXPECT_EQ(run_cmd({"PRGQ", "MOB", "-D", "3", "-F"}), 0);
  EXPECT_EQ(run_cmd({"PRGQ", "MOB"}, "n\n"), 0);
  EXPECT_EQ(submitted().size(), srs + 1);
  // The whole purge and the single distribution sent one block each; the purge answered with "n"
  // sent none.
  EXPECT_EQ(of_code(kMQ).size(), 2u);
}

TEST_F(QlonQueueCmdTest, HoldAndReleaseOfQueuesActOnSomethingOrSaySo) {
  ASSERT_EQ(run_cmd({"HLDQ", "T1", "-T", "XFER"}), 0) << output();
  Bytes b = of_code(kMQ).back().sent;
  EXPECT_EQ(u16(b, RB_MQ_ACTION), MQ_HOLD);
  // XFER travels as type 4.
  EXPECT_EQ(u16(b, RB_MQ_TYPE), 4);
  ASSERT_EQ(run_cmd({"RELQ", "-C", "CONN1"}), 0);
  b = of_code(kMQ).back().sent;
  EXPECT_EQ(u16(b, RB_MQ_ACTION), MQ_RELEASE);
  EXPECT_EQ(text(b, RB_MQ_CONN, 16), "CONN1");
  // The server still answers with code 0 but reports that it acted on no queue. The command has to
  // read that count and turn it into 442 itself.
  mq_acted_ = 0;
  EXPECT_EQ(run_cmd({"HLDQ"}), 442);
  // Without a name the commands select every queue with *, and the message shows that same *.
  EXPECT_NE(output().find("No queue * was held or released."), std::string::npos) << output();
  EXPECT_EQ(run_cmd({"RELQ", "-C", "CONN1"}), 442);
  // The message inserts the target name, which is empty when the queue was chosen by connection;
  // this is why two blanks stand between the words.
  EXPECT_NE(output().find("No queue  was held"), std::string::npos) << output();
  mq_acted_ = 1;
}

// Fixes the order of the checks. SNADS is refused with 445 before the target is looked up, while a
// missing number is found after the lookup and gives 446. Only the row that passes both sends a
// block.
TEST_F(QlonQueueCmdTest, PrtyqChecksTypeAndNumberBeforeSending) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    bool help;
    bool queried;
  } const cases[] = {
      {{"PRTYQ", "T1", "-T", "SNADS", "-D", "5"}, 445, true, false},
      {{"PRTYQ", "-C", "CONN1", "-T", "snads", "-D", "5"}, 445, true, false},
      {{"PRTYQ", "T1"}, 446, true, true},
      {{"PRTYQ", "T1", "-D", "5"}, 0, false, true},
  };
  for (const Case& c : cases) {
    const size_t qes = of_code(RB_QUERY_ENTRY).size(), mqs = of_code(kMQ).size();
    EXPECT_EQ(run_cmd(c.words), c.rc) << output();
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, c.help) << c.rc;
    EXPECT_EQ(of_code(RB_QUERY_ENTRY).size() > qes, c.queried) << c.rc;
    EXPECT_EQ(of_code(kMQ).size(), mqs + (c.rc == 0 ? 1 : 0));
  }
  // The accepted row is the last one in the table, so the latest block is the one it sent.
  const Bytes b = of_code(kMQ).back().sent;
  EXPECT_EQ(u16(b, RB_MQ_ACTION), MQ_PRIORITY);
  EXPECT_EQ(u32(b, RB_MQ_DIST), 5u);
}

TEST_F(QlonQueueCmdTest, StatShowsTheComponentsAndEachQueue) {
  // One remote and one local queue, because their lines end differently.
  queues_ = {queue_entry("CONN1", "SRV2", 1, 1, 3), queue_entry("", "LOC", 8, 0x08, 2)};
  ASSERT_EQ(run_cmd({"STAT", "-H", "-B"}), 0) << output();
  const Bytes lq = of_code(kLQ).front().sent;
  // Both options are combined into one value at 68 of the filter, behind the name, the kind of
  // name at 64 and the type at 66.
  EXPECT_EQ(u16(lq, RB_LQ_NAME + 68), 3) << "held or busy";
  // No name was given, so the kind of name stays 0; with -C it becomes 1, as the end of this test
  // checks.
  EXPECT_EQ(u16(lq, RB_LQ_NAME + 64), 0);
  const std::string out = output();
  EXPECT_NE(out.find("Transmission control: "), std::string::npos) << out;
  EXPECT_NE(out.find("File transfer:        "), std::string::npos);
  EXPECT_NE(out.find("STS:                  "), std::string::npos);
  EXPECT_NE(out.find("Queue            Target"), std::string::npos);
  // A remote queue's line ends with an empty insert; a local one with the target's hold.
  const size_t remote = out.find("CONN1");
  ASSERT_NE(remote, std::string::npos);
  const std::string remote_line = out.substr(remote, out.find('\n', remote) - remote);
  EXPECT_EQ(remote_line.back(), ' ') << remote_line;
  // A local queue has no connection, so its line starts with the blanks of that column. Searching
  // from the line break ties the match to the start of a line.
  const size_t local = out.find("\n                 LOC");
  ASSERT_NE(local, std::string::npos) << out;
  // The + 1 steps over the line break that the search included, and the length leaves out the one
  // at the end, so back() is the last character of the line itself.
  const std::string local_line = out.substr(local + 1, out.find('\n', local + 1) - local - 1);
  EXPECT_NE(local_line.back(), ' ') << local_line;
  // With the list emptied, the peer returns no entries and STAT must say so, still with code 0.
  queues_.clear();
  ASSERT_EQ(run_cmd({"STAT", "-C", "CONN1"}), 0);
  EXPECT_NE(output().find("No queue matches."), std::string::npos) << output();
  EXPECT_EQ(u16(of_code(kLQ).back().sent, RB_LQ_NAME + 64), 1) << "a connection name";
}

// 1001 queues are one more than STAT shows. It lists the first thousand, adds a warning and ends
// with 516, which must not count as a fatal error.
TEST_F(QlonQueueCmdTest, StatOfMoreThanAThousandQueuesShowsAThousandAndWarns) {
  for (int i = 0; i < 1001; ++i) queues_.push_back(queue_entry("C" + std::to_string(i), "S", 4, 0, 1));
  EXPECT_EQ(run_cmd({"STAT"}), 516);
  const std::string out = output();
  // The queues are named C0, C1 and so on, so a line that starts with C is a queue's line. The
  // test relies on no heading or component line starting with that letter.
  EXPECT_EQ(count_of(out, "\nC"), 1000u);
  EXPECT_NE(out.find("KVXCLD44W"), std::string::npos) << out.substr(out.size() - 300);
  EXPECT_EQ(tws_of(cl_task())->fatal_error, 0);
}

}  // namespace
