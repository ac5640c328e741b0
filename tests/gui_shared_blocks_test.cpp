// The blocks that the command line and the GUI send for the same request
// are the same bytes where the request is the same, and the server reads
// them alike: a table of requests, each made once through the GUI's own
// code in this process and once through the command line's program, both
// against the same real server. The server's API trace of the two sessions
// holds each block as the server received it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/vector.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_log.h"
#include "mora/rb/rb_request.h"
#include "mora/rb/rb_rights.h"
#include "tests/support/api_trace.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/rb_blocks.h"
#include "ui/framework/gi_area.h"
#include "ui/targets/mrxgitac.h"

namespace {

namespace bytes = co::bytes;
using rb_blocks::Bytes;

constexpr const char* kServer = "SHBSRV";

// The destinations an 'SR' carries, as the server's vector reader finds them.
std::vector<std::string> destinations(CO_CTX ctx, const Bytes& sr) {
  std::vector<std::string> names;
  if (sr.size() <= RB_SR_ENTRY) return names;
  Bytes entry(sr.begin() + RB_SR_ENTRY, sr.end());
  const auto* list = static_cast<const uint8_t*>(
      co_v_struc_ptr(ctx, entry.data(), static_cast<uint32_t>(entry.size()), V_TARGET_LIST));
  if (list == nullptr) return names;
  const uint16_t n = bytes::load16le(list);
  for (uint16_t i = 0; i < n; ++i)
    names.emplace_back(bytes::field_get(reinterpret_cast<const char*>(list + 4 + RB_SR_NAME_LEN * i), RB_SR_NAME_LEN));
  return names;
}

Bytes range(const Bytes& b, size_t from, size_t to) {
  if (to > b.size()) return {};
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to));
}

std::vector<std::string> target_names(const char* stem, size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

class SharedBlocks : public gui_session::GuiAppSession {
 protected:
  // The API trace file keeps every record, and each record the whole block
  // (the dump's length is read by every process that serves a session).
  SharedBlocks() : GuiAppSession({kServer, "SHBNET", "SHBALL", "SHBADM", "shb-pw", "SHBNONE", "SHBLOW", "low-pw"}) {
    more_config_ = api_trace::kConfig;
    ::setenv("kvxapi_len", api_trace::kWholeBlocks, 1);
  }
  ~SharedBlocks() override { ::unsetenv("kvxapi_len"); }

  void SetUp() override {
    GuiAppSession::SetUp();
    if (HasFatalFailure()) return;
    // The fixture's profile with the activation's right as well.
    const uint16_t rc = rb_blocks::put_profile(ctx_, "SHBALL", {3, 3, 15, 3, 3, 3, 0, 1, 1});
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  // Every session of a user interface (client kind 1) or of the command
  // line (kind 3) from the server's own machine is traced from its start
  // on, by the bit their kinds share: the GUI logs on again.
  void trace_sessions() {
    Bytes tr = api_trace::trace_block(session(), kServer, RB_CLIENT_UI);
    ASSERT_EQ(gui_rbapi(tr.data(), nullptr, 0), 0) << log();
    logon();
  }
  std::vector<api_trace::Dumped> api() const { return api_trace::dumped(msg_test::read_file(data() / "kvxapi")); }
  // The blocks of `function` (requests or answers) dumped since `from`.
  std::vector<Bytes> since(size_t from, const std::string& function, bool request) const {
    return api_trace::of(api(), from, function, request);
  }
};

TEST_F(SharedBlocks, TheCommandLineAndTheGuiSendTheSameBytesForTheSameRequestAndTheServerReadsThemAlike) {
  // Sixteen: the most names the command line's -W takes.
  for (const std::string& t : target_names("SHBT", 16)) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  trace_sessions();
  freq_req once{};
  once.kind = 1;
  // The bytes of an activation that say what is done and where: the
  // checks, the request type, the activation's options (function and
  // scope) and its second value, and the destination list up to its end
  // marker.
  static constexpr size_t kOptions = 1952, kSecond = 4990;
  const auto same_fields = [](size_t n) {
    return std::vector<std::pair<size_t, size_t>>{{RB_SR_ACTION, RB_SR_ACTION + 2},
                                                  {RB_SR_TYPE, RB_SR_TYPE + 2},
                                                  {kOptions, kOptions + 4},
                                                  {kSecond, kSecond + 2},
                                                  {RB_SR_LIST, RB_SR_NAMES + RB_SR_NAME_LEN * n + 2}};
  };
  for (const std::vector<std::string>& targets :
       {target_names("SHBT", 1), target_names("SHBT", 3), target_names("SHBT", 16)}) {
    SCOPED_TRACE(testing::Message() << "an activation of " << targets.size() << " targets");
    size_t from = api().size();
    std::vector<const char*> names;
    for (const std::string& t : targets) names.push_back(t.c_str());
    int warned = 0;
    activate_in_blocks(names, mrx_date{2026, 12, 31}, mrx_time{2, 0, 0, 0}, once, {}, 0x10, 0, &warned, nullptr);
    const std::vector<Bytes> gui = since(from, "RB_SCHED_REQUEST", true);
    from = api().size();
    std::vector<std::string> words{"ACT"};
    for (const std::string& t : targets) words.insert(words.end(), {"-W", t});
    const road::Ran ran = qlon(words);
    const std::vector<Bytes> cli = since(from, "RB_SCHED_REQUEST", true);
    ASSERT_EQ(gui.size(), 1u) << log();
    ASSERT_EQ(cli.size(), 1u) << ran.out << log();
    for (const auto& [at, to] : same_fields(targets.size())) {
      EXPECT_FALSE(range(gui[0], at, to).empty()) << "the GUI's block ends before " << to;
      EXPECT_EQ(range(gui[0], at, to), range(cli[0], at, to)) << "bytes " << at << " to " << to;
    }
    EXPECT_EQ(destinations(ctx_, gui[0]), targets);
    EXPECT_EQ(destinations(ctx_, cli[0]), targets);
  }
}

// The rights word the server computes for the user's profile, as the GUI
// keeps it: each right the profile gives, by its name, and none of the
// bits that the profile or this server's kind do not give.
TEST_F(SharedBlocks, TheRightsWordTheGuiKeepsHasEachRightOfTheProfileByItsName) {
  trace_sessions();
  const uint32_t word = gi_rights();
  for (uint32_t right : {RB_AUTH_CONFIG_VIEW, RB_AUTH_CONFIG_MODIFY, RB_AUTH_PREP_VIEW, RB_AUTH_PREP_BUILD,
                         RB_AUTH_INSTALL, RB_AUTH_EXECUTE, RB_AUTH_AUTHORIZE, RB_AUTH_ACTIVATE, RB_AUTH_SEND,
                         RB_AUTH_RETRIEVE, RB_AUTH_SYS_VIEW, RB_AUTH_SYS_MODIFY, RB_AUTH_QUEUE_VIEW,
                         RB_AUTH_QUEUE_MANAGE, RB_AUTH_ALL_REQUESTS})
    EXPECT_NE(word & right, 0u) << std::hex << right;
  for (uint32_t bit : {RB_AUTH_OWN_TARGET, RB_AUTH_BASE_SYSTEM, RB_AUTH_NO_COMMS, RB_AUTH_REMOTE_ADMIN})
    EXPECT_EQ(word & bit, 0u) << std::hex << bit;
}

// The message-log query the command line sends is read by the server as
// the filter its options give; written back through the shared layout, the
// head of the block is the same bytes, so nothing lies outside the filter.
TEST_F(SharedBlocks, TheServerReadsTheCommandLinesLogQueryAsTheFilterItsOptionsGive) {
  struct Case {
    std::vector<std::string> words;
    std::string target;
    uint16_t level;
    uint32_t seq_first, seq_last;
    uint16_t rec_first, rec_last, correlated;
    std::string user, server, subreq;
  };
  const std::vector<Case> cases{
      {{"LOG", kServer}, kServer, 2, 0, 0xFFFFFFFF, 0, 0xFFFF, 0, "SHBADM", kServer, ""},
      {{"LOG", kServer, "-L", "E", "-SS", "3", "-SE", "70000", "-RS", "1", "-RE", "9", "-CO"},
       kServer, 3, 3, 70000, 1, 9, 1, "SHBADM", kServer, ""},
      {{"LOG", kServer, "-L", "I", "-OU", "SOMEONE", "-OS", "OTHER", "-H", "SUBREQ"},
       kServer, 1, 0, 0xFFFFFFFF, 0, 0xFFFF, 0, "SOMEONE", "OTHER", "SUBREQ"},
  };
  trace_sessions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.size());
    const size_t from = api().size();
    qlon(c.words);
    const std::vector<Bytes> qm = since(from, "RB_QUERY_LOG", true);
    ASSERT_FALSE(qm.empty()) << log();
    const Bytes& sent = qm.front();
    ASSERT_GE(sent.size(), RB_QM_ANSWER);
    const RB_QM_FILTER f = rb_qm_get_filter(sent.data());
    EXPECT_EQ(f.target, c.target);
    EXPECT_EQ(f.level, c.level);
    EXPECT_EQ(f.seq_first, c.seq_first);
    EXPECT_EQ(f.seq_last, c.seq_last);
    EXPECT_EQ(f.rec_first, c.rec_first);
    EXPECT_EQ(f.rec_last, c.rec_last);
    EXPECT_EQ(f.correlated_only, c.correlated);
    EXPECT_EQ(f.user, c.user);
    EXPECT_EQ(f.server, c.server);
    EXPECT_EQ(f.subreq, c.subreq);
    EXPECT_EQ(f.direction, RB_QM_BACKWARDS);
    EXPECT_EQ(f.order, RB_QM_NEWEST_FIRST);
    Bytes again(sent.size(), 0);
    rb_qm_put_filter(again.data(), f);
    for (size_t at : {RB_QM_GENERATION, RB_QM_OFFSET}) std::memcpy(again.data() + at, sent.data() + at, 4);
    EXPECT_EQ(range(again, RB_QM_TARGET, RB_QM_COUNT), range(sent, RB_QM_TARGET, RB_QM_COUNT));
  }
}

}  // namespace
