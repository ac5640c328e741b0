// Catalog functions: the view of a CM status, cataloguing ('AC'), the
// uncatalog check and uncatalog ('QU', 'DC'), and the catalog questions
// ('CC', 'QC', 'GL').
#include <arpa/inet.h>

#include "mora/co/recxlat.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rbh_server.h"
#include "mora/rh/tests/rh_catalog_env.h"

namespace {

using namespace rh_test;

// Two roads are used here: the status functions are called directly on tasks of their own, while
// the catalog functions get request blocks through `call`. Fixtures go straight into the catalog,
// the CM status records and the repository, and the tests read the same three places back, so an
// answer code is checked together with what was really stored. Names differ from case to case
// because a name already catalogued would answer FS_RC_EXISTS.
class CatalogTest : public CatTest {
 protected:
  // The list entry of one catalogued name.
  CAT_LIST_ENTRY list_entry(const std::string& name) {
    // The buffer has room for one entry, so the name must be exact. The expectations do not stop
    // the test: if the listing fails, the caller goes on with the zeroed entry.
    CAT_LIST_ENTRY e{};
    uint16_t count = 0, position = 0;
    const dc_glob g = glob(name);
    EXPECT_EQ(fs_list_catalog(ctx(), &g, &e, sizeof e, &count, &position), 0) << name;
    EXPECT_EQ(count, 1) << name;
    return e;
  }
};

// Status bytes combine a state in the low four bits with flag bits above: 0x80 authorised on the
// server, 0x40 back level, 0x20 in error, 0x10 authorised on the target. An expected 1 means the
// view shows the file, 2 that it does not. For VIEW_UNCAT, 0x82 (installed) gives 2, but 0x22
// gives 1, because the error bit lifts the block.
TEST_F(CatalogTest, StatusAgainstAViewByStateByteAndRights) {
  struct Case {
    uint16_t view;
    uint8_t status;
    bool send_right;
    uint16_t expected;
  } cases[] = {
      {VIEW_INSTALLED, 0x80 | 2, false, 1},
      {VIEW_INSTALLED, 0x80 | 6, false, 2},
      {VIEW_INSTALLED, 0x10 | 3, true, 1},   // authorised on the target: send right needed
      {VIEW_INSTALLED, 0x10 | 3, false, 2},
      {VIEW_INSTALLED, 0xC0 | 2, true, 2},   // back level
      {0x01, 0x80 | 0, false, 1},            // never installed
      {0x01, 0x80 | 12, false, 1},
      {0x01, 0x80 | 6, false, 1},
      {0x01, 0x80 | 2, false, 2},
      {0x08, 0x80 | 5, false, 1},
      {0x08, 0x80 | 7, false, 2},
      {VIEW_CHANGE_FILES, 0x80 | 9, false, 1},
      {VIEW_CHANGE_FILES, 15, true, 2},      // no record: authorised nowhere
      {VIEW_UNCAT, 15, false, 1},
      {VIEW_UNCAT, 0x20 | 2, false, 1},      // installed, in error
      {VIEW_UNCAT, 0x80 | 2, false, 2},
      {VIEW_UNCAT, 0x80 | 6, false, 1},
      {VIEW_UNCAT, 0x40 | 3, false, 1},
      {VIEW_UNCAT, 11, false, 1},
      {0x100, 0x80 | 2, true, 2},            // bits above 7 never match
  };
  // The rights come from the task's session, so a case needs its own task: CADM has the send
  // right, CPL lacks it. That alone turns 0x13 in the installed view from 1 to 2.
  for (const Case& c : cases) {
    CO_CTX t = new_task(c.send_right ? "sendtask" : "plaintask");
    session(c.send_right ? "CADM" : "CPL", t);
    // The status sits in slot 1 and the call asks for index 1. Slot 0 holds a zero, so reading the
    // wrong slot would give the state of another byte.
    const uint8_t list[2] = {0, c.status};
    EXPECT_EQ(test_status(t, list, c.view, 1), c.expected) << "view " << c.view << " status " << int(c.status);
    coi_term_task(t, kTermNormal);
  }
}

// Checks the decision one level up: the entry's kind, the user's rights, the override flag and the
// stored status records together. The same two names serve the whole table, so the records written
// for one case must be gone before the next.
TEST_F(CatalogTest, EntryOverTheTargetsOfAGroup) {
  catalog("APP.PKG.UPD.1");
  catalog("DATA.FILE.X");
  // The cases keep pointers to these two entries, so both must outlive the loop.
  const CAT_LIST_ENTRY cf = list_entry("APP.PKG.UPD.1"), df = list_entry("DATA.FILE.X");
  struct Case {
    const char* what;
    std::string user, group;
    const CAT_LIST_ENTRY* entry;
    uint16_t view, override_flag;
    uint8_t t1_status;  // 0: no record
    uint16_t expected;
  } cases[] = {
      {"super user with override", "CSU", "", &cf, VIEW_CHANGE_FILES, 1, 0, 1},
      {"installed view: no override from the list", "CSU", "", &cf, VIEW_INSTALLED, 0, 0, 2},
      {"data view never shows a change file", "CSU", "", &cf, VIEW_DATA, 1, 0x82, 2},
      {"change-file view never shows a data file", "CSU", "", &df, VIEW_CHANGE_FILES, 1, 0x82, 2},
      {"data file authorised on the server", "CADM", "T1", &df, VIEW_ALL, 0, 0x80, 1},
      {"authorised on the target, send right", "CADM", "", &cf, VIEW_CHANGE_FILES, 0, 0x10, 1},
      {"authorised on the target, no send right", "CPL", "", &cf, VIEW_CHANGE_FILES, 0, 0x10, 2},
      {"no record anywhere", "CADM", "", &cf, VIEW_CHANGE_FILES, 0, 0, 2},
  };
  for (const Case& c : cases) {
    CO_CTX t = new_task("viewtask");
    session(c.user, t);
    // Zero stands for no record, not for a record with status 0. Both names get the same status,
    // so the outcome depends on the entry the case points to and not on which record was written.
    if (c.t1_status) {
      set_cms("T1", "APP.PKG.UPD.1", c.t1_status);
      set_cms("T1", "DATA.FILE.X", c.t1_status);
    }
    {
      // The inner scope ends the group's life before its task is terminated below, since the group
      // is built on that task.
      ViewGroup g(t);
      ASSERT_EQ(g.load(c.group), 0) << c.what;
      EXPECT_EQ(get_status(t, g, c.entry, c.view, c.override_flag), c.expected) << c.what;
    }
    // Runs after every case, also when no record was written; the result of the deletion is
    // therefore not looked at.
    for (const char* name : {"APP.PKG.UPD.1", "DATA.FILE.X"}) {
      const dc_glob gl = glob(name);
      CMS_KEY key{"T1", &gl};
      db_del(ctx(), DB_CMS, 0, &key);
    }
    coi_term_task(t, kTermNormal);
  }
}

// CADM holds data access keys 0x3. An entry may carry no key or one key out of these: 0x2 passes,
// 0x3 is refused for having two bits, and 0x8 is a single bit but not one of the user's.
TEST_F(CatalogTest, CatalogAddChecksKeysAndMarksTheTarget) {
  const uint32_t h = session("CADM");
  struct Case {
    const char* name;
    uint32_t dak;
    uint16_t rc;
  } keys[] = {{"K.ZERO.FIX.1", 0, 0}, {"K.ONE.FIX.1", 0x2, 0}, {"K.TWO.FIX.1", 0x3, RB_RC_DAK_BITS},
              {"K.FOREIGN.FIX.1", 0x8, RB_RC_NO_DAK}};
  // A refusal must leave nothing behind: neither a catalog entry nor a status record (-1). An
  // accepted entry leaves 16, which is 0x10, authorised on the target only.
  for (const Case& c : keys) {
    Bytes b = ac(h, entry(c.name, c.dak));
    EXPECT_EQ(call(b), c.rc) << c.name;
    EXPECT_EQ(catalogued(c.name), c.rc == 0) << c.name;
    EXPECT_EQ(cms("T1", c.name), c.rc == 0 ? 16 : -1) << c.name;
  }
  // The answer carries the entry as the catalog completed it.
  Bytes b = ac(h, entry("K.LOCAL.FIX.1"));
  // The entry was sent with an empty local name, so a name in the answer can only come from the
  // server's side.
  ASSERT_EQ(call(b), 0);
  EXPECT_NE(text(b, 32 + offsetof(cat_entry, local_names), 256), "");

  // An update changes the key and writes no CM status.
  cat_entry upd = entry("K.ZERO.FIX.1", 0x1);
  // The record is set to 0x85 first because a normal add would write 0x10; finding 0x85 afterwards
  // shows that neither the update (mode 2) nor the refused second add touched it.
  set_cms("T1", "K.ZERO.FIX.1", 0x85);
  Bytes u = ac(h, upd, 2);
  EXPECT_EQ(call(u), 0);
  EXPECT_EQ(cms("T1", "K.ZERO.FIX.1"), 0x85);

  // A known name from a client that is not mobile: refused, nothing changed.
  Bytes again = ac(h, entry("K.ZERO.FIX.1"));
  EXPECT_EQ(call(again), FS_RC_EXISTS);
  EXPECT_EQ(cms("T1", "K.ZERO.FIX.1"), 0x85);
}

// Mode bit 4 marks a mobile client, for which a known name is no plain refusal: the sent entry is
// compared with the catalogued one. The status 27 is 0x1B, the target's authorisation bit 0x10
// with state 11.
TEST_F(CatalogTest, MobileRecatalogComparesTheEntries) {
  const uint32_t h = session("CADM");
  cat_entry first = entry("MOB.APP.FIX.1", 0, 7);
  first.compress[0] = 2;  // user compression: algorithm name and parameters count
  std::strcpy(reinterpret_cast<char*>(first.compress) + 4, "lzw");
  std::strcpy(reinterpret_cast<char*>(first.compress) + 17, "level=9");
  Bytes b = ac(h, first, 4);
  ASSERT_EQ(call(b), 0);
  EXPECT_EQ(cms("T1", "MOB.APP.FIX.1"), 27);
  // A mobile client sends the entry as its own catalog completed it.
  std::memcpy(&first, b.data() + 32, sizeof first);

  // Identical: catalogued as before; whatever the earlier state, 27.
  set_cms("T1", "MOB.APP.FIX.1", 0x83);
  // The log position is taken again before the next call, so a message found after it belongs to
  // that call and not to an earlier one.
  size_t from = log_size();
  Bytes same = ac(h, first, 6);  // the update value with the mobile bit is no update
  EXPECT_EQ(call(same), 0);
  EXPECT_TRUE(logged("KVXRB177W", from));
  EXPECT_EQ(cms("T1", "MOB.APP.FIX.1"), 27);

  // Different parameters: the target's status is marked in error.
  cat_entry other = first;
  // Only the parameters text changes; the algorithm name stays "lzw". The comparison must
  // therefore reach past the name to tell the entries apart.
  std::strcpy(reinterpret_cast<char*>(other.compress) + 17, "level=1");
  from = log_size();
  // The entry is refused, yet the status is still written: 0x1B gains the error bit 0x20 and
  // becomes 0x3B, with authorisation and state kept.
  Bytes diff = ac(h, other, 4);
  EXPECT_EQ(call(diff), FS_RC_EXISTS);
  EXPECT_TRUE(logged("KVXRB178E", from));
  EXPECT_EQ(cms("T1", "MOB.APP.FIX.1"), 27 | 0x20);

  // A target without a record gets the default one, in error.
  CO_CTX t3 = new_task("t3task");
  // Opened directly because `session` is fixed to target T1. The block must then be sent on the
  // same task, t3.
  const uint32_t h3 = open({"T3", "CADM", RB_CLIENT_CLI}, t3);
  Bytes d3 = ac(h3, other, 4);
  EXPECT_EQ(call(d3, t3), FS_RC_EXISTS);
  EXPECT_EQ(cms("T3", "MOB.APP.FIX.1"), 0x20);
  coi_term_task(t3, kTermNormal);
}

// The outcome depends on four inputs: the user's rights, the kind of client, the check flag and
// whether the entry is marked not committed. Every case points at the same stored file, but has
// its own global name, so FS_RC_EXISTS cannot hide the result.
TEST_F(CatalogTest, AStoredFileIsReplacedOnlyByAPersonWithTheOverwriteRightOrAnAgent) {
  // The second 'AC' of an overwrite clears the check flag for an entry that
  // waits for its file; the server, not the client, decides whether the
  // session may replace the file stored under its name.
  write(repos() / "stored.cf", "the file the server holds");
  struct Case {
    const char* what;
    std::string user;
    uint16_t client, check, not_committed, rc;
  } cases[] = {
      {"command line without the right", "CADM", RB_CLIENT_CLI, 0, 1, FS_RC_FILE_CHECK},
      {"user interface without the right", "CADM", RB_CLIENT_UI, 0, 1, FS_RC_FILE_CHECK},
      {"command line with the right", "CSU", RB_CLIENT_CLI, 0, 1, 0},
      {"user interface with the right", "CSU", RB_CLIENT_UI, 0, 1, 0},
      {"an agent's catalogue keeps its road", "CADM", RB_CLIENT_AGENT, 0, 1, 0},
      {"the check flag set refuses everyone", "CSU", RB_CLIENT_CLI, 1, 1, FS_RC_FILE_CHECK},
      {"a committed entry names the file that is there", "CADM", RB_CLIENT_UI, 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "OVER.APP" + std::to_string(++n) + ".FIX.1";
    const std::string task = "over" + std::to_string(n);
    CO_CTX t = new_task(task.c_str());
    // An agent's session is proven by its target's address.
    if (c.client == RB_CLIENT_AGENT) rbh_set_peer_addr(t, htonl(0x7F000001));
    const uint32_t h = open({"T1", c.user, c.client}, t);
    ASSERT_NE(h, 0u) << c.what;
    cat_entry e = entry(name, 0, 0, "$(REPOSITORY)/stored.cf");
    e.not_committed = c.not_committed;
    Bytes b = ac(h, e);
    // Offset 28 of the 'AC' block is the check flag; the mode that `ac` fills in lies behind it at
    // 30.
    bytes::store16le(b.data() + 28, c.check);
    EXPECT_EQ(call(b, t), c.rc) << c.what;
    EXPECT_EQ(catalogued(name), c.rc == 0) << c.what;
    coi_term_task(t, kTermNormal);
  }
  // A built repository name is made unique, never replaced: no right needed.
  write(repos() / "OVER.NEW.FIX.1", "another stored file");
  // No local name is sent, so the server builds one from the global name. That file exists
  // already, and the new entry gets the suffix ".a" instead. CADM, who lacks the overwrite right,
  // is accepted for this reason.
  Bytes fresh = ac(session("CADM"), entry("OVER.NEW.FIX.1"));
  EXPECT_EQ(call(fresh), 0);
  EXPECT_TRUE(text(fresh, 32 + offsetof(cat_entry, local_names), 256).ends_with("OVER.NEW.FIX.1.a"))
      << text(fresh, 32 + offsetof(cat_entry, local_names), 256);
}

// The same user gets opposite answers by classification alone: 0x1 is refused as not authorised,
// 0x1000 is accepted with nothing but right 0x10.
TEST_F(CatalogTest, SpecialClassesNeedTheWiderRights) {
  const uint32_t h = session("CQ");  // right 0x10 only
  Bytes plain = ac(h, entry("CL.PLAIN.FIX.1", 0, 0x1));
  EXPECT_EQ(call(plain), RB_RC_NOT_AUTH);
  Bytes special = ac(h, entry("CL.SPECIAL.FIX.1", 0, 0x1000));
  EXPECT_EQ(call(special), 0);
}

// The session is on T1 while most status records are on T3, so the check has to look at other
// targets than the session's own. A pattern is allowed as long as it matches exactly one entry,
// and the block then carries that entry's full name back at offset 28.
TEST_F(CatalogTest, UncatalogCheck) {
  catalog("U.TWO.FIX.1");
  catalog("U.TWO.FIX.2");
  catalog("U.INST.FIX.1");
  set_cms("T3", "U.INST.FIX.1", 0x80 | 2);
  catalog("U.ERR.FIX.1");
  set_cms("T3", "U.ERR.FIX.1", 0x20 | 1);  // install in progress, in error
  catalog("U.DATA.X");
  write(repos() / "U.DATA.X", "stored");
  catalog("U.KEY.FIX.1", 0x8);
  catalog("U.FREE.FIX.1");
  set_cms("T3", "U.FREE.FIX.1", 6);

  struct Case {
    const char* what;
    std::string user, name;
    uint16_t rc;
    std::string message, answer;
  } cases[] = {
      {"two matches", "CADM", "U.TWO.*", FS_RC_SEVERAL, "", ""},
      {"a target has it installed", "CADM", "U.INST.FIX.1", RB_RC_UNCAT_NO, "KVXRB055E", ""},
      {"installed, in error", "CADM", "U.ERR.FIX.1", 0, "", "U.ERR.FIX.1"},
      {"stored data file", "CADM", "U.DATA.X", RB_RC_NOT_ALLOWED, "KVXRB048E", ""},
      {"stored data file, super user", "CSU", "U.DATA.X", 0, "", ""},
      {"foreign data access key", "CADM", "U.KEY.FIX.1", RB_RC_NO_DAK, "", ""},
      {"removed everywhere; the pattern answers the exact name", "CADM", "U.FREE.*", 0, "", "U.FREE.FIX.1"},
  };
  for (const Case& c : cases) {
    const uint32_t h = session(c.user);
    // Taken before the call, since several cases run against one log and an earlier case's message
    // must not count.
    const size_t from = log_size();
    Bytes b = uncat(RB_QUERY_UNCAT, h, c.name);
    EXPECT_EQ(call(b), c.rc) << c.what;
    if (!c.message.empty()) {
      EXPECT_TRUE(logged(c.message, from)) << c.what;
    }
    if (!c.answer.empty()) {
      EXPECT_EQ(dotted(glob_of(b, 28)), c.answer) << c.what;
    }
  }
  // The check changed nothing.
  for (const char* n : {"U.TWO.FIX.1", "U.INST.FIX.1", "U.ERR.FIX.1", "U.DATA.X", "U.FREE.FIX.1"})
    EXPECT_TRUE(catalogued(n)) << n;
  EXPECT_TRUE(fs::exists(repos() / "U.DATA.X"));
  // The stored file is not in the way once the session's target holds it
  // authorised on the server.
  set_cms("T1", "U.DATA.X", 0x80);
  // The same user, CADM, was refused for this very file in the table above. Only T1's 0x80 record
  // has changed since.
  const uint32_t h = session("CADM");
  Bytes b = uncat(RB_QUERY_UNCAT, h, "U.DATA.X");
  EXPECT_EQ(call(b), 0);
}

// T3 has the file installed (0x83), which would forbid the uncatalog. If the failed read were
// taken as "no target holds it", 'DC' would remove an entry still in use. The exact code is left
// open; what counts is a refusal with entry and status intact.
TEST_F(CatalogTest, UncatalogCheckFailsWhenTheTargetsCannotBeRead) {
  catalog("G.FAIL.FIX.1");
  set_cms("T3", "G.FAIL.FIX.1", 0x80 | 3);
  // More push targets than the configuration's room for all targets: the
  // group of all targets cannot be read whole.
  for (int i = 0; i < 12; ++i) add_target({"P" + std::to_string(i), DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
  config().max_targets = 1;
  const uint32_t h = session("CADM");
  Bytes q = uncat(RB_QUERY_UNCAT, h, "G.FAIL.FIX.1");
  EXPECT_NE(call(q), 0);
  Bytes d = uncat(RB_UNCAT, h, "G.FAIL.FIX.1");
  EXPECT_NE(call(d), 0);
  EXPECT_TRUE(catalogued("G.FAIL.FIX.1"));
  EXPECT_EQ(cms("T3", "G.FAIL.FIX.1"), 0x83);
}

// The mode decides what else happens: 0 removes the entry alone, 1 also the stored file, 2 logs
// KVXRB065I. With mode 1 a missing file is reported, but does not keep the entry and its status
// from being removed.
TEST_F(CatalogTest, UncatalogRemovesTheEntryItsStatusAndOnRequestTheStoredFile) {
  const uint32_t h = session("CSU");
  catalog("D.GONE.FIX.1");
  set_cms("T3", "D.GONE.FIX.1", 6);
  Bytes gone = uncat(RB_UNCAT, h, "D.GONE.FIX.1", 1);
  EXPECT_EQ(call(gone), RB_RC_NO_STORED);
  EXPECT_FALSE(catalogued("D.GONE.FIX.1"));
  EXPECT_EQ(cms("T3", "D.GONE.FIX.1"), -1);

  catalog("D.KEEP.FIX.1");
  write(repos() / "D.KEEP.FIX.1", "x");
  Bytes entry_only = uncat(RB_UNCAT, h, "D.KEEP.FIX.1", 0);
  EXPECT_EQ(call(entry_only), 0);
  EXPECT_FALSE(catalogued("D.KEEP.FIX.1"));
  EXPECT_TRUE(fs::exists(repos() / "D.KEEP.FIX.1"));

  catalog("D.FILE.FIX.1");
  write(repos() / "D.FILE.FIX.1", "x");
  Bytes with_file = uncat(RB_UNCAT, h, "D.FILE.FIX.1", 1);
  EXPECT_EQ(call(with_file), 0);
  EXPECT_FALSE(fs::exists(repos() / "D.FILE.FIX.1"));

  // In progress with the error bit passes the check, but the stored file's
  // deletion refuses it: nothing is uncatalogued.
  catalog("D.IP.FIX.1");
  write(repos() / "D.IP.FIX.1", "x");
  // The value is 0x21: state 1 with the error bit, the same status that passes the check in the
  // uncatalog check test. The refusal thus comes from the later deletion step, which has to run
  // before the entry is removed.
  set_cms("T3", "D.IP.FIX.1", 0x20 | 1);
  Bytes ip = uncat(RB_UNCAT, h, "D.IP.FIX.1", 1);
  EXPECT_EQ(call(ip), RB_RC_INSTALL_IP);
  EXPECT_TRUE(catalogued("D.IP.FIX.1"));
  EXPECT_TRUE(fs::exists(repos() / "D.IP.FIX.1"));

  catalog("D.SNA.FIX.1");
  const size_t from = log_size();
  // No stored file was written here either, but mode 2 answers 0 where mode 1 answered
  // RB_RC_NO_STORED.
  Bytes sna = uncat(RB_UNCAT, h, "D.SNA.FIX.1", 2);
  EXPECT_EQ(call(sna), 0);
  EXPECT_TRUE(logged("KVXRB065I", from));
}

TEST_F(CatalogTest, CatalogQuestions) {
  const uint32_t h = session("CADM");
  catalog("Q.APP.FIX.1");
  catalog("Q.KEY.FIX.1", 0x8);
  // Written with `put_entry` because `catalog` would store a finished path; the tokens have to
  // reach the catalog unexpanded for 'GL' to resolve them.
  cat_entry tok = entry("Q.TOK.FIX.1");
  bytes::field_put(tok.local_names[0], "$(REPOSITORY)/tok/$(SERVER).f");
  put_entry(tok);

  Bytes good = glob_block(RB_CHECK_CAT, RB_CHECK_CAT_LEN, h, "Q.APP.FIX.1");
  const Bytes before = good;
  EXPECT_EQ(call(good), 0);
  // The comparison starts at byte 28, where the name begins; the bytes before it are the common
  // block head, which is not part of this check.
  EXPECT_TRUE(std::equal(before.begin() + 28, before.end(), good.begin() + 28));
  Bytes bad = block(RB_CHECK_CAT, RB_CHECK_CAT_LEN, h);
  std::memset(bad.data() + 28, 0xFF, 11);  // no token at all
  EXPECT_NE(call(bad), 0);

  Bytes qc = glob_block(RB_MATCH_CAT, RB_MATCH_CAT_LEN, h, "Q.APP.*");
  EXPECT_EQ(call(qc), 0);
  // The question stays at offset 28 and the matching entry is returned from 104 on, so a pattern
  // can be asked and its exact name read from the same block.
  EXPECT_EQ(dotted(glob_of(qc, 104)), "Q.APP.FIX.1");
  Bytes qk = glob_block(RB_MATCH_CAT, RB_MATCH_CAT_LEN, h, "Q.KEY.FIX.1");
  EXPECT_EQ(call(qk), RB_RC_NO_DAK);

  Bytes gl = glob_block(RB_GET_CAT_LOC, RB_MATCH_CAT_LEN, h, "Q.TOK.FIX.1");
  EXPECT_EQ(call(gl), 0);
  EXPECT_EQ(u16(gl, 2568), 0);
  EXPECT_EQ(text(gl, 104 + offsetof(cat_entry, local_names), 256), (repos() / "tok/ws1.f").string());
  Bytes none = glob_block(RB_GET_CAT_LOC, RB_MATCH_CAT_LEN, h, "Q.NONE.FIX.1");
  EXPECT_NE(call(none), 0);
  // The answer area must stay empty on failure, so a client that reads the location anyway finds
  // no path.
  EXPECT_EQ(text(none, 104 + offsetof(cat_entry, local_names), 256), "");
  Bytes gk = glob_block(RB_GET_CAT_LOC, RB_MATCH_CAT_LEN, h, "Q.KEY.FIX.1");
  EXPECT_EQ(call(gk), RB_RC_NO_DAK);
}

// Picks one two-byte field near the end of the fixed part for most blocks. A layout missing from
// the translation, or one with a shifted offset, would leave that field unswapped.
TEST_F(CatalogTest, BlockLayoutsAreRegisteredForTheTranslation) {
  struct Case {
    uint16_t code, length;
    size_t field;
  } cases[] = {
      {RB_CAT, RB_CAT_LEN, 2496},           {RB_UNCAT, RB_UNCAT_LEN, 104},      {RB_QUERY_UNCAT, RB_UNCAT_LEN, 104},
      {RB_DEL_FROM_SRV, RB_DEL_LEN, 104},   {RB_MATCH_CAT, RB_MATCH_CAT_LEN, 2568}, {RB_VIEW_CAT, RB_VIEW_CAT_HEAD, 28},
      {RB_LIST_CAT, RB_LIST_CAT_HEAD, 192}, {RB_PUT_TO_SRV, RB_PUT_HEAD, 380},  {RB_GET_FROM_SRV, RB_GET_HEAD, 376},
  };
  for (const Case& c : cases) {
    Bytes b = block(c.code, c.length);
    // The two bytes differ so that a swap can be seen: 0x0102 is stored as 02 01, and the network
    // form starts with 01.
    bytes::store16le(b.data() + c.field, 0x0102);
    const Bytes before = b;
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(b[c.field], 0x01) << rh::stored_code(c.code) << " " << c.field;
    co_xlate_rb(ctx(), b.data(), XLAT_FROM_NETWORK);
    // The way back is compared over the whole block, so any other field that is swapped in only
    // one direction shows up too.
    EXPECT_EQ(b, before) << rh::stored_code(c.code);
  }
}

}  // namespace
