// LSTG on a live installation, in a task of the test process: golden output
// of targets of every kind in the long and the short form, the filters and
// their refusals, names and patterns, the chunked list's close, and the
// rights gate.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/qlon_list.h"
#include "cli/tests/qlon_list_testenv.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_lists.h"
#include "mora/uc/kvxuc.h"
#include "tests/support/rb_peer.h"

namespace {

using namespace qlon_test;
namespace bytes = rh_test::bytes;

// One target to be stored; a test gives the members it cares about and the rest keep their
// defaults. For the two counts that default to -1, 0 is something else: it stores a record without
// entries, while -1 stores no record at all.
struct Fixture {
  std::string name;
  uint8_t type;
  uint8_t mode;
  uint8_t period_flags = 0;
  std::string address{};
  uint16_t protocol = 0;
  std::string host{};
  uint16_t n_hw = 0;     // hardware parameters in the record
  int n_parms = -1;      // installation parameters (-1: no record)
  int n_inventory = -1;  // hardware found by inventory (-1: no record)
  bool open_distribution = false;
};

class QlonLstgTest : public QlonListTest {
 protected:
  // Writes the target record first, then the parameter and inventory records if their counts are
  // not negative. A failing ASSERT leaves this helper only, and the calling test goes on with what
  // was stored until then.
  void put(const Fixture& f) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    TRG_CNTL& t = rec->fixed;
    bytes::field_put(t.target_name, f.name);
    // The percent signs and the %s check that a description is printed as data: used as a format
    // string, "100% %s sure" would come out changed.
    bytes::field_put(t.description, "Desk of " + f.name + ", 100% %s sure");
    std::memcpy(t.rr.rgn, "NETA", 4);
    // Eight characters leave no room for a terminating zero, so a listing has to stop at the width
    // of the field and not look for a zero.
    std::memcpy(t.rr.ren, "SHORTID8", 8);  // fills its field
    t.type = f.type;
    t.mode = f.mode;
    t.os_code = 11;
    t.mob_status = f.period_flags;
    // PUSHC alone holds a key, the value 0x4 that put_fixtures names SILVER; the other targets
    // stored here get 0.
    t.trg_acc_keys = f.name == "PUSHC" ? 0x4 : 0;
    t.windows[0] = {{8, 0, 0, 0}, {17, 30, 0, 0}};
    // The second window runs past midnight, from 20:00 to 6:00, so its end is smaller than its
    // start.
    t.windows[1] = {{20, 0, 0, 0}, {6, 0, 0, 0}};
    // An end filled with 0xFF bytes takes the place of 6:00 and leaves the window open. MOB and
    // MOBO are stored this way.
    if (f.open_distribution) std::memset(&t.windows[1].end, 0xFF, sizeof t.windows[1].end);
    t.log[0] = 1;
    t.log[1] = 2;
    // Stored so that the golden test has a value to search for; it must not appear in either form
    // of the listing.
    bytes::field_put(t.password, "secret99");
    // Targets stored here belong to ws1. That is why "-J ws1 -B CLIENT" finds DISC and PUSHC but
    // not T3, a client of the environment that "-B CLIENT -M PULL" does list.
    bytes::field_put(rec->server_name, "ws1");
    bytes::field_put(rec->lan_address, "02-00-5e-10-00-07");
    bytes::field_put(rec->customer, "Acme");
    bytes::field_put(rec->contact_name, "Kim");
    bytes::field_put(rec->contact_phone, "555-0100");
    bytes::field_put(rec->manager_name, "Lee");
    bytes::field_put(rec->manager_address, f.address);
    rec->network_config.protocol = f.protocol;
    bytes::field_put(rec->network_config.address, 256, f.host);
    rec->num_hw = f.n_hw;
    for (uint16_t i = 0; i < f.n_hw; ++i) {
      bytes::field_put(rec->hw[i].name, "HW" + std::to_string(i));
      bytes::field_put(rec->hw[i].value, "value " + std::to_string(i));
    }
    const char* key = t.target_name;
    uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    // Both results are accepted, since the name may be new or may already have a record in the
    // database.
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << f.name;
    if (f.n_parms >= 0) put_parms(DB_PRM, f.name, f.n_parms, "P");
    if (f.n_inventory >= 0) {
      auto hw = std::make_unique<DB_TARGET_HW>();
      std::memset(hw.get(), 0, sizeof *hw);
      bytes::field_put(hw->target_name, f.name);
      hw->num_hw = static_cast<uint16_t>(f.n_inventory);
      for (int i = 0; i < f.n_inventory; ++i) {
        bytes::field_put(hw->hw[i].name, "CPU" + std::to_string(i));
        bytes::field_put(hw->hw[i].value, "486");
      }
      key = hw->target_name;
      rc = db_put(ctx(), DB_THW, 1, &key, hw.get(), sizeof *hw);
      ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << f.name;
    }
  }
  // Serves two lists of the same layout: DB_PRM under a target's name for its own parameters, and
  // DB_SHT under the server's name for the shared ones. With n = 2 and prefix P the entries are
  // P0=V0 and P1=V1.
  void put_parms(int32_t db_id, const std::string& name, int n, const std::string& prefix) {
    auto p = std::make_unique<DB_TARGET_PARMS>();
    std::memset(p.get(), 0, sizeof *p);
    bytes::field_put(p->target_name, name);
    p->num_parms = static_cast<uint16_t>(n);
    for (int i = 0; i < n; ++i) {
      bytes::field_put(p->parm[i].name, prefix + std::to_string(i));
      bytes::field_put(p->parm[i].value, "V" + std::to_string(i));
    }
    const char* key = p->target_name;
    const uint16_t rc = db_put(ctx(), db_id, 1, &key, p.get(), sizeof *p);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  // The targets differ in what the long form has to tell apart: REMSRV has a parameter record
  // without entries where MOB has no record, and MOB and MOBO share the open window but differ in
  // their period flags.
  void put_fixtures() {
    put({"PUSHC", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, "Line 1\nLine 2\nLine 3", CO_PROT_TCP, "pushc.lan", 2,
         2, 1});
    put({"REMSRV", DB_SERVER | DB_TARGET_REMOTE, 0, 0, "", CO_PROT_SNA, "", 0, 0, -1});
    put({"MOB", DB_MOBILE | DB_TARGET_LOCAL, DB_TARGET_PULL, 0x03, "One line", CO_PROT_ASY, "5551234", 0, -1, -1,
         true});
    put({"MOBO", DB_MOBILE | DB_TARGET_LOCAL, DB_TARGET_PULL, 0x00, "", CO_PROT_TCP, "mobo", 0, -1, -1, true});
    put({"UI1", DB_TARGET_UI | DB_TARGET_LOCAL, 0x10, 0, "", 0, "", 0, -1, -1});
    put({"DISC", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH | DB_TARGET_DISCONNECTED, 0, "", CO_PROT_TCP, "disc", 0,
         -1, -1});
    put_parms(DB_SHT, "ws1", 1, "TOKEN");
    // The server's target access keys; PUSHC holds the second.
    ak_table keys{};
    bytes::field_put(keys.entry[0].short_name, "GOLD");
    keys.entry[0].acc_key = 0x1;
    bytes::field_put(keys.entry[1].short_name, "SILVER");
    // SILVER is the second entry but its value 0x4 is the third bit, so the name has to be found
    // by comparing acc_key and not by using the bit's position as an index.
    keys.entry[1].acc_key = 0x4;
    // The key count is 0 and the key null because the table is one record for the whole server.
    const uint16_t rc = db_put(ctx(), DB_TAK, 0, nullptr, &keys, sizeof keys);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  std::string lstg(const std::string& user, std::vector<std::string> words, uint16_t* rc) {
    words.insert(words.begin(), "LSTG");
    return lines_of(cfp_lstg, user, std::move(words), rc);
  }
  static std::string golden(const std::string& file) {
    std::ifstream in(std::string(QLON_GOLDEN) + "/" + file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The search goes on one character after the last hit, so overlapping matches count as well:
  // "aa" is found twice in "aaa".
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(QlonLstgTest, LongAndShortFormsOfEveryKindOfTarget) {
  put_fixtures();
  for (const auto& [form, file] :
       {std::pair<std::string, std::string>{"-L", "lstg_long.txt"}, {"", "lstg_short.txt"}}) {
    // Built anew in each round, or the -L of the first round would still be there when the short
    // form is listed.
    std::vector<std::string> words = {"PUSHC", "REMSRV", "MOB", "MOBO", "UI1", "DISC"};
    if (!form.empty()) words.push_back(form);
    // Starts at a value the command is not expected to return, so an rc that was never written
    // cannot pass as 0.
    uint16_t rc = 99;
    const std::string out = lstg("ADM", words, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, golden(file)) << out;
    // Checked apart from the golden files, so a golden text that was renewed with the password in
    // it would still fail here.
    EXPECT_EQ(out.find("secret99"), std::string::npos) << "the target password is never shown";
  }
}

TEST_F(QlonLstgTest, AListingReadsTheAccessKeyTableOnceAndShowsEachTargetsKey) {
  put_fixtures();
  // The peer records what is exchanged with the server and so lets the test count requests that
  // leave no trace in the listing.
  rb_peer::ScriptedPeer peer(cl_task());
  // Goes through all recorded exchanges and counts the entry queries for record type 24, the
  // access key table. The total grows from case to case, which is why the loop compares the
  // numbers before and after a command.
  auto table_reads = [&] {
    size_t n = 0;
    for (const rb_peer::Exchange& e : peer.exchanges())
      if (e.code == RB_QUERY_ENTRY && bytes::load16le(e.sent.data() + RB_QE_REC_TYPE) == 24) ++n;
    return n;
  };
  struct Case {
    std::vector<std::string> words;
    size_t reads;
  } const cases[] = {
      {{"*", "-L"}, 1},
      {{"PUSHC", "REMSRV", "MOB", "-L"}, 1},
      {{"*"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    const size_t before = table_reads();
    uint16_t rc = 99;
    const std::string out = lstg("ADM", c.words, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(table_reads() - before, c.reads);
    // The short form must not read the table at all, so there are no key lines to check in it.
    if (c.reads == 0) continue;
    // Every target of the long form names its key; PUSHC holds SILVER.
    EXPECT_EQ(count(out, "Target access key"), count(out, "Target . ")) << out;
    EXPECT_EQ(count(out, "SILVER"), 1u) << out;
  }
}

TEST_F(QlonLstgTest, FiveHundredParametersComeInTwoPieces) {
  // 500 parameters are more than one reply brings, so the command has to ask again and join the
  // pieces. The final 0 stores an inventory record without entries.
  put({"P500", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, "", CO_PROT_TCP, "p500", 0, 500, 0});
  uint16_t rc = 99;
  const std::string out = lstg("ADM", {"P500", "-L"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count(out, "Installation parameters  . . . . : P0=V0\n"), 1u);
  // The first parameter stands on the line with the heading and the others on indented lines below
  // it: 1 + 499 makes 500, so none was lost or doubled where the pieces meet.
  EXPECT_EQ(count(out, "\n                                   P"), 499u);
  EXPECT_NE(out.find("P477=V477\n"), std::string::npos);
  EXPECT_NE(out.find("P478=V478\n"), std::string::npos);
  // The server keeps the entries sorted by name: P99 comes last.
  EXPECT_NE(out.find("P499=V499\n"), std::string::npos);
  EXPECT_NE(out.find("P99=V99\nShared tokens"), std::string::npos) << out.substr(out.size() - 300);
  // The reads of the parameter record ended on the server: a second listing
  // reads them afresh.
  EXPECT_EQ(lstg("ADM", {"P500", "-L"}, &rc), out);
}

// The codes also show how a list of names is worked through: an unknown first name gives 138 and a
// star after T1 gives 157, yet in both cases T1 is still listed.
TEST_F(QlonLstgTest, FiltersNamesAndRefusals) {
  put_fixtures();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint16_t rc;
    std::vector<std::string> listed;   // targets shown, in order
    std::vector<std::string> present;  // further texts shown
  } const cases[] = {
      {"no name: the session's server", {}, 0, {"ws1"}, {}},
      {"one class twice", {"*", "-B", "MOBILE", "-B", "MOBILE"}, 0, {"MOB", "MOBO"}, {}},
      {"class and mode", {"*", "-B", "CLIENT", "-M", "PULL"}, 0, {"T3"}, {}},
      {"pattern and os", {"P*", "-Y", "WINDOWS_NT"}, 0, {"PUSHC"}, {}},
      {"pattern matches nothing", {"NOMATCH*"}, 0, {}, {"Nothing was found to list."}},
      {"a class no target has", {"*", "-B", "UI", "-M", "PULL"}, 0, {}, {"Nothing was found to list."}},
      {"single name with a filter", {"T1", "-Y", "WINDOWS_NT"}, 317, {}, {}},
      {"server filter with a server class", {"*", "-J", "ws1", "-B", "SERVER"}, 316, {}, {}},
      {"server filter naming nothing", {"*", "-J", "NOPE"}, 309, {}, {}},
      {"server filter naming a client", {"*", "-J", "T1"}, 310, {}, {}},
      {"server filter", {"*", "-J", "ws1", "-B", "CLIENT"}, 0, {"DISC", "PUSHC"}, {}},
      {"first name unknown: the rest listed, the command failed", {"NOSUCH", "T1"}, 138, {"T1"}, {}},
      {"the only name unknown", {"NOSUCH"}, 138, {}, {"is not a target"}},
      {"a star after the first name", {"T1", "*"}, 157, {"T1"}, {}},
      {"two names", {"T3", "T1"}, 0, {"T3", "T1"}, {}},
  };
  for (const Case& c : cases) {
    uint16_t rc = 99;
    const std::string out = lstg("ADM", c.words, &rc);
    EXPECT_EQ(rc, c.rc) << c.name << "\n" << out;
    std::string names;
    // Collects the name from each "Target . " line, from behind ": " up to the line feed.
    // Comparing the joined names checks that the list is complete, has nothing extra and keeps its
    // order.
    for (size_t at = out.find("Target . "); at != std::string::npos; at = out.find("Target . ", at + 1)) {
      const size_t colon = out.find(": ", at) + 2;
      names += out.substr(colon, out.find('\n', colon) - colon) + " ";
    }
    std::string want;
    for (const std::string& n : c.listed) want += n + " ";
    EXPECT_EQ(names, want) << c.name << "\n" << out;
    for (const std::string& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << c.name << "\n" << out;
  }
  // The repeated class was warned of once; the unknown name reported.
  const std::string all = shown();
  EXPECT_EQ(count(all, "A target type was given more than once."), 1u);
  EXPECT_NE(all.find("NOSUCH is not a target"), std::string::npos);
}

// NOR lacks the right to list targets: the command ends with 132 before it shows any target, and
// the log gets the message together with the name of the command.
TEST_F(QlonLstgTest, RightsGate) {
  uint16_t rc = 99;
  const std::string out = lstg("NOR", {"*"}, &rc);
  EXPECT_EQ(rc, 132);
  EXPECT_EQ(out.find("Target . "), std::string::npos);
  const std::string log = log_text();
  EXPECT_NE(log.find("KVXCL246E"), std::string::npos);
  EXPECT_NE(log.find("LSTG"), std::string::npos);
}

TEST_F(QlonLstgTest, AStopInsideAChunkClosesTheList) {
  // Chunks of two: the step stops at the third target, while the server
  // still holds more; the list is closed and nothing further is stepped.
  ASSERT_EQ(open_session("ADM"), 0);
  CO_CTX c = cl_task();
  uint8_t* le = clim_block(c, Rblk::le_tc);
  ASSERT_NE(le, nullptr);
  clim_fill_header(c, le, RB_LIST_ENTRIES, clim_block_len(Rblk::le_tc));
  std::vector<std::string> stepped;
  const uint16_t rc = clim_list_walk(c, le, 4, 2, 148, [&](const uint8_t* entry) -> uint16_t {
    stepped.emplace_back(reinterpret_cast<const char*>(entry));
    // With chunks of two the third entry is the first of the second chunk, so the stop comes in
    // the middle of the list. The walk still returns 0: UC_ERR_STOP ends it without being an
    // error.
    return stepped.size() == 3 ? UC_ERR_STOP : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(stepped.size(), 3u);
  EXPECT_EQ(bytes::load16le(le + RB_OFF_LIST_FLAGS) & 4, 4);
  EXPECT_EQ(bytes::load32le(le + RB_OFF_ANCHOR), 0u) << "the server released the list";
  // A stop in the last chunk sends no close.
  stepped.clear();
  // The header is filled again so that the second walk begins as a new request and not with the
  // state the closed list left in the block.
  clim_fill_header(c, le, RB_LIST_ENTRIES, clim_block_len(Rblk::le_tc));
  // 171 entries are enough to bring every target in one chunk, so the server holds nothing more
  // when the step stops at the first entry.
  EXPECT_EQ(clim_list_walk(c, le, 4, 171, 148,
                           [&](const uint8_t* entry) -> uint16_t {
                             stepped.emplace_back(reinterpret_cast<const char*>(entry));
                             return UC_ERR_STOP;
                           }),
            0);
  EXPECT_EQ(stepped.size(), 1u);
  // The whole field is compared, not one bit as above: a value of 1 leaves out bit 4, the one that
  // was set when the list was closed.
  EXPECT_EQ(bytes::load16le(le + RB_OFF_LIST_FLAGS), 1);
  EXPECT_EQ(mrx_disc_svr(c), 0);
}

}  // namespace
