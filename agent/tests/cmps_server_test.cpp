// Store and fetch against the real server of the test's installation: the
// scripted peer plays the agent's session and hands the catalog question
// ('QC') and the file transfers ('GF', 'PF') to the request-block server
// under a session of a catalog user, so the server's own catalog match,
// path checks and piecewise file functions answer the agent.
#include "agent/cmps_install.h"
#include "agent/tests/cmps_server_env.h"
#include "mora/db/db_cmstat.h"

namespace cmps_test {
namespace {

constexpr uint16_t kGet = rb_code('G', 'F'), kPut = rb_code('P', 'F'), kMatch = rb_code('Q', 'C');

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class CmpsServerTest : public WithRealServer<CmpsFileTest> {
 protected:
  FileReq store(uint16_t token, const std::string& dotted) {
    FileReq req(STORE_REQ, token);
    req.store(ctx(), dotted).word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, (repos() / dotted).string());
    return req;
  }
};

TEST_F(CmpsServerTest, AStoreTakesItsEntryAndItsBytesFromTheServer) {
  const std::string content = pattern(100000);
  catalogue_on_server("APP.SRV.FIX.1", content);
  const Outcome o = run(store(1, "APP.SRV.FIX.1"));
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.store_status, 2);
  EXPECT_EQ(peer().count(kMatch), 1u);
  EXPECT_GE(peer().count(kGet), 4u) << "100,000 bytes come in pieces";
  EXPECT_EQ(peer().transfer_starts(), std::vector<uint32_t>{0});
  EXPECT_TRUE(msg_test::read_file(placed("APP.SRV.FIX.1")) == content);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(CmpsServerTest, AStoreOfANameTheServerDoesNotHoldFailsAsUncatalogued) {
  const Outcome o = run(store(1, "APP.NONE.FIX.1"));
  EXPECT_EQ(o.cm, "2 089A/0001");
  EXPECT_EQ(peer().count(kGet), 0u);
  EXPECT_GE(count_in_log("KVXCM123E"), 1u);
}

TEST_F(CmpsServerTest, AnInterruptedStoreResumesAtItsCheckpointOnTheServer) {
  const std::string content = pattern(150000);
  catalogue_on_server("APP.RES.FIX.1", content);
  const FileReq req = store(1, "APP.RES.FIX.1");
  // A run stopped in the transfer with 40,000 bytes on disk and saved.
  fs::create_directories(placed("APP.RES.FIX.1").parent_path());
  msg_test::write_file(placed("APP.RES.FIX.1"), content.substr(0, 40000));
  leave_in_state(req, MS_TRANSFER, 40000);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(peer().transfer_starts(), std::vector<uint32_t>{40000});
  EXPECT_TRUE(msg_test::read_file(placed("APP.RES.FIX.1")) == content);
}

TEST_F(CmpsServerTest, AFetchPutsTheFileIntoTheServersRepository) {
  const std::string content = pattern(70000);
  put(c("apps/out.dat"), content);
  FileReq req(FETCH_REQ, 1);
  req.fetch(ctx(), "APP.OUT").entry(Entry(ctx(), "APP.OUT", "C:\\apps\\out.dat"));
  req.text(DN_DATA_FILE, (repos() / "out.dat").string());
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.fetch_status, 2);
  EXPECT_EQ(peer().count(kMatch), 0u) << "a catalogued fetch asks nothing before its transfer";
  EXPECT_GE(peer().count(kPut), 3u);
  EXPECT_TRUE(msg_test::read_file(repos() / "out.dat") == content);
}

TEST_F(CmpsServerTest, TheServerRefusesAFetchIntoANameOutsideItsFileArea) {
  put(c("apps/out.dat"), "data");
  FileReq req(FETCH_REQ, 1);
  req.fetch(ctx(), "APP.OUT").entry(Entry(ctx(), "APP.OUT", "C:\\apps\\out.dat"));
  const fs::path outside = dir().parent_path() / "escaped.dat";
  req.text(DN_DATA_FILE, (repos() / ".." / ".." / outside.filename()).string());
  const Outcome o = run(req);
  // The server's refusal is an error of the transfer set (no row of its own).
  EXPECT_EQ(o.cm, "2 085C/0000");
  EXPECT_EQ(o.fetch_status, 3);
  EXPECT_FALSE(fs::exists(outside));
}

// The uninstall's CM state from the server's own CM status records: 'QE' of
// database 10 under the lent session, keyed by this target and the change
// file; no record answers as installed active, not removable.
TEST_F(CmpsServerTest, TheCmStateOfAnUninstallComesFromTheServersRecord) {
  peer().relay(RB_QUERY_ENTRY, server_.bytes);
  catalogue_on_server("APP.SRV.REF", "a change file");
  CM_STATUS record{};
  std::strcpy(record.target, "ws1");
  ASSERT_EQ(co_dot_to_glob(ctx(), &record.glob, "APP.SRV.REF"), 0);
  record.status = 0x80 | 6;
  CMS_KEY key{"ws1", &record.glob};
  ASSERT_EQ(db_put(ctx(), DB_CMS, 2, &key, &record, sizeof record), 0);
  ASSERT_EQ(init(), 0);
  std::memcpy(w()->startapi + RB_ON_TARGET, "ws1", 4);
  const struct {
    const char* name;
    uint8_t state;
  } rows[] = {{"APP.SRV.REF", 6}, {"APP.NONE.REF", 3}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CM_RESULT result{};
    uint8_t state = 0xFF;
    EXPECT_EQ(get_cm_status(cm(), r.name, &state, &result), 0) << log();
    EXPECT_EQ(state, r.state);
  }
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY), 2u);
}

}  // namespace
}  // namespace cmps_test
