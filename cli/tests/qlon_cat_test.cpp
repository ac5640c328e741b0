// CAT, UNCAT and UPD against the installation's own server (what the
// catalog holds afterwards, the refusals, the question and its answers,
// the stored file), and their blocks against a server played by the
// scripted block peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "cli/qlon_catalog.h"
#include "cli/tests/qlon_catalog_env.h"
#include "cli/tests/qlon_peer_env.h"
#include "mora/co/codepage.h"

namespace {

using namespace qlon_test;

constexpr uint32_t kFlatData = 0x20100000, kSoftware = 0x10300000;

const uint8_t* raw(const cat_entry& e) { return reinterpret_cast<const uint8_t*>(&e); }
std::string text_at(const cat_entry& e, size_t at, size_t len) {
  return std::string(rh_test::bytes::field_get(reinterpret_cast<const char*>(raw(e)) + at, len));
}

class QlonCatTest : public QlonCatalogTest {
 protected:
  void SetUp() override {
    QlonCatalogTest::SetUp();
    if (IsSkipped()) return;
    // Inside the installation's file area (FILE PATH), where stored files may lie.
    fs::create_directories(files());
  }
  fs::path files() const { return dir() / "files"; }
  std::string file(const std::string& name) {
    const fs::path p = files() / name;
    std::ofstream(p) << "data of " << name << "\n";
    return p.string();
  }
  // Runs a command as CADM: its rc; *out gets what it showed.
  uint16_t cmd(CLIM_HANDLER handler, std::vector<std::string> words, std::string* out = nullptr,
               const std::string& input = "", const std::string& user = "CADM") {
    uint16_t rc = 0;
    const std::string lines = lines_of(handler, user, std::move(words), &rc, input);
    if (out != nullptr) *out = lines;
    return rc;
  }
};

TEST_F(QlonCatTest, CatRecordsTheEntryAsTheCommandLineGivesIt) {
  uint16_t cp850 = 0;
  co_cpage_to_ccs(ctx(), "850", &cp850);
  ASSERT_NE(cp850, 0);
  struct Case {
    std::string what;
    std::vector<std::string> options;
    uint16_t code_page_ccsid;
    uint32_t type;
  };
  const std::vector<Case> cases = {
      {"binary: no code page", {}, 0, kFlatData},
      {"text without code page", {"-T"}, 0xFFFF, kFlatData},
      {"text with its code page", {"-T", "-C", "850"}, cp850, kFlatData},
      {"an object type", {"-O", "config"}, 0, 0x40200000},
      {"accepted and ignored", {"-NR"}, 0, kFlatData},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "CAT.CASE.N" + std::to_string(++n);
    std::vector<std::string> words = {"CAT", name, file("f" + std::to_string(n))};
    words.insert(words.end(), c.options.begin(), c.options.end());
    std::string out;
    ASSERT_EQ(cmd(cfp_cat, words, &out), 0) << out << shown();
    cat_entry e;
    ASSERT_TRUE(stored(name, &e));
    EXPECT_EQ(u16_at(e, catent::kCodePageCcsid), c.code_page_ccsid);
    EXPECT_EQ(e.obj_type, c.type);
    EXPECT_EQ(u16_at(e, catent::kDescCcsid), co_get_ccsid(ctx()));
    EXPECT_EQ(raw(e)[catent::kRecordFormat], 2);
    EXPECT_EQ(u16_at(e, catent::kImported), 0);
  }
}

TEST_F(QlonCatTest, CatFillsNamesDescriptionKeyAndCompression) {
  const std::string f = file("full.dat");
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "CAT.FULL", f, "-D", "A 100% file", "-Y3", "/elsewhere/full.dat", "-KD", "hr",
                          "-S", "C", "-A", "SNA"}),
            0);
  cat_entry e;
  ASSERT_TRUE(stored("CAT.FULL", &e));
  EXPECT_EQ(text_at(e, catent::kDescription, 244), "A 100% file");
  EXPECT_EQ(text_at(e, catent::local_name(0), 256), f);
  for (size_t n = 1; n < catent::kFileSystems; ++n)
    EXPECT_EQ(text_at(e, catent::local_name(n), 256), n == 3 ? "/elsewhere/full.dat" : "") << n;
  EXPECT_EQ(e.dak_mask, 0x2u);
  EXPECT_EQ(raw(e)[catent::kCompressState], 1);
  EXPECT_EQ(raw(e)[catent::kCompress], 1) << "SNA";

  // A relative file name is made fully qualified on the client.
  const fs::path before = fs::current_path();
  fs::current_path(files());
  const uint16_t rc = cmd(cfp_cat, {"CAT", "CAT.RELATIVE", "rel.dat"});
  fs::current_path(before);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(stored("CAT.RELATIVE", &e));
  EXPECT_EQ(text_at(e, catent::local_name(0), 256), (files() / "rel.dat").string());
}

TEST_F(QlonCatTest, CatRefusals) {
  const std::string f = file("r.dat");
  struct Case {
    std::string what;
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"code page without -T", {"CAT", "R.ONE", f, "-C", "850"}, 79, "can only be given together with -T"},
      {"code page without CCSID", {"CAT", "R.ONE", f, "-T", "-C", "4711"}, 74, "4711 has no CCSID"},
      {"eleven tokens", {"CAT", "A.B.C.D.E.F.G.H.I.J.K", f}, 22, "more than 10 tokens"},
      {"no level behind REF", {"CAT", "APP.PKG.REF", f, "-O", "SOFTWARE"}, 168, "no level token"},
      {"update level not above its base", {"CAT", "APP.PKG.UPD.2.1", f, "-O", "SOFTWARE"}, 178,
       "not above its base level"},
      {"base level not a number", {"CAT", "APP.PKG.REF.X", f, "-O", "SOFTWARE"}, 158, "cannot name a catalog entry"},
      {"unknown object type", {"CAT", "R.ONE", f, "-O", "NOTATYPE"}, 20, ""},
      {"bad compression state", {"CAT", "R.ONE", f, "-S", "X"}, 35, "use U or C"},
      {"unknown key", {"CAT", "R.ONE", f, "-KD", "NOSUCH"}, 343, ""},
      {"description too long", {"CAT", "R.ONE", f, "-D", std::string(244, 'd')}, 34, "longer than 243"},
      {"key name too long", {"CAT", "R.ONE", f, "-KD", "NINECHARS"}, 338, "longer than 8"},
      {"file name too long", {"CAT", "R.ONE", "/" + std::string(255, 'f')}, 90, "longer than 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(cmd(cfp_cat, c.words, &out), c.rc) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_FALSE(stored(c.words[1]));
  }
  // A name already catalogued: the server refuses, the entry stays as it was.
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "R.KEPT", f, "-D", "first"}), 0);
  std::string again;
  EXPECT_NE(cmd(cfp_cat, {"CAT", "R.KEPT", file("other.dat"), "-D", "second"}, &again), 0);
  cat_entry kept;
  ASSERT_TRUE(stored("R.KEPT", &kept));
  EXPECT_EQ(text_at(kept, catent::kDescription, 244), "first") << again;
  EXPECT_EQ(text_at(kept, catent::kLocalName0, 256), f);

  // A key the user does not hold: the server refuses, nothing is stored.
  std::string out;
  EXPECT_NE(cmd(cfp_cat, {"CAT", "R.FOREIGN", f, "-KD", "OPS"}, &out), 0);
  EXPECT_FALSE(stored("R.FOREIGN"));
}

TEST_F(QlonCatTest, UncatAsksAndRemovesOnlyOnYes) {
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "UN.ONE", file("u1")}), 0);
  std::string out;
  // The server keeps an entry whose stored file exists from a user who is
  // not its super user.
  EXPECT_EQ(cmd(cfp_uncat, {"UNCAT", "UN.ONE", "-F"}, &out), 7) << out;
  EXPECT_TRUE(stored("UN.ONE"));

  EXPECT_EQ(cmd(cfp_uncat, {"UNCAT", "UN.ONE"}, &out, "no\n", "CSU"), 0);
  EXPECT_NE(out.find("Uncatalogue UN.ONE? (Yes/No)"), std::string::npos) << out;
  EXPECT_TRUE(stored("UN.ONE")) << "a no leaves the catalog untouched";
  EXPECT_EQ(cmd(cfp_uncat, {"UNCAT", "un.one"}, &out, "yes\n", "CSU"), 0) << out;
  EXPECT_FALSE(stored("UN.ONE"));
  EXPECT_TRUE(fs::exists(files() / "u1")) << "without -D the stored file stays";

  // -F answers for the user; -D takes the stored file with the entry.
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "UN.TWO", file("u2")}), 0);
  EXPECT_EQ(cmd(cfp_uncat, {"UNCAT", "UN.TWO", "-D", "-F"}, &out, "", "CSU"), 0) << out;
  EXPECT_EQ(out.find("(Yes/No)"), std::string::npos) << out;
  EXPECT_FALSE(stored("UN.TWO"));
  EXPECT_FALSE(fs::exists(files() / "u2"));

  // The name is matched first.
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "UN.A", file("ua")}), 0);
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "UN.B", file("ub")}), 0);
  EXPECT_EQ(cmd(cfp_uncat, {"UNCAT", "UN.*", "-F"}, &out, "", "CSU"), 58) << out;
  EXPECT_EQ(cmd(cfp_uncat, {"UNCAT", "UN.NONE", "-F"}, &out, "", "CSU"), 114) << out;
  EXPECT_TRUE(stored("UN.A") && stored("UN.B"));
}

TEST_F(QlonCatTest, UpdChangesOnlyTheKey) {
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "UPD.ONE", file("p1"), "-D", "kept", "-KD", "PAY"}), 0);
  cat_entry before;
  ASSERT_TRUE(stored("UPD.ONE", &before));
  struct Case {
    std::string what;
    std::vector<std::string> words;
    uint16_t rc;
    uint32_t mask;
  };
  const std::vector<Case> cases = {
      {"unchanged with -NR", {"UPD", "UPD.ONE", "-NR"}, 0, 0x1},
      {"another key", {"UPD", "UPD.ONE", "-KD", "hr"}, 0, 0x2},
      {"a lower-case none is a key name", {"UPD", "UPD.ONE", "-KD", "none"}, 343, 0x2},
      {"NONE clears it", {"UPD", "UPD.ONE", "-KD", "NONE"}, 0, 0},
      {"nothing to update", {"UPD", "UPD.ONE"}, 452, 0},
      {"no match", {"UPD", "UPD.NONE", "-NR"}, 114, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(cmd(cfp_upd, c.words, &out), c.rc) << out;
    cat_entry e;
    ASSERT_TRUE(stored("UPD.ONE", &e));
    EXPECT_EQ(e.dak_mask, c.mask);
    EXPECT_EQ(text_at(e, catent::kDescription, 244), "kept");
    EXPECT_EQ(std::memcmp(raw(e) + catent::kDescription, raw(before) + catent::kDescription,
                          catent::kLen - catent::kDescription),
              0)
        << "only the key changes";
  }
  std::string out;
  EXPECT_EQ(cmd(cfp_upd, {"UPD", "UPD.ONE"}, &out), 452);
  EXPECT_NE(out.find("Nothing to update was given for UPD.ONE."), std::string::npos) << out;
  ASSERT_EQ(cmd(cfp_cat, {"CAT", "UPD.TWO", file("p2")}), 0);
  EXPECT_EQ(cmd(cfp_upd, {"UPD", "UPD.*", "-NR"}, &out), 58) << out;
}

TEST_F(QlonCatTest, CatalogueListAndRemoveAsTheProgramRunsThem) {
  const std::map<std::string, std::string> csu = {{"KVXUSER", "CSU"}, {"KVXPASSWORD", ""}};
  const std::string f = file("notes.txt");
  RunResult r = run({{"CAT", "DEMO.NOTES.TXT", f, "-D", "Release notes", "-T"}, csu, "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  r = run({{"LS", "DEMO.*", "-L"}, csu, "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  EXPECT_NE(r.output.find("Global name  . . . . . . . . . . : DEMO.NOTES.TXT"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Description  . . . . . . . . . . : Release notes"), std::string::npos) << r.output;
  r = run({{"UNCAT", "DEMO.NOTES.TXT", "-D", "-F"}, csu, "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  EXPECT_FALSE(stored("DEMO.NOTES.TXT"));
  EXPECT_FALSE(fs::exists(f));
  r = run({{"LS", "DEMO.*"}, csu, "", ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("No catalogued file matches DEMO.*."), std::string::npos) << r.output;
}

TEST_F(QlonCatTest, TheSyntaxFollowsARefusalThatAsksForItAndAnswersHelp) {
  const std::map<std::string, std::string> csu = {{"KVXUSER", "CSU"}, {"KVXPASSWORD", ""}};
  RunResult r = run({{"CAT", "R.ONE", file("r1"), "-C", "850"}, csu, "", ""});
  EXPECT_EQ(r.exit_code, 79);
  const size_t refusal = r.output.find("can only be given together with -T");
  const size_t syntax = r.output.find("CAT name file [-D text]");
  EXPECT_NE(refusal, std::string::npos) << r.output;
  EXPECT_NE(syntax, std::string::npos) << r.output;
  EXPECT_LT(refusal, syntax) << r.output;
  struct Case {
    std::string word, syntax;
  };
  for (const Case& c : std::vector<Case>{{"CAT", "CAT name file"},
                                         {"UNCAT", "UNCAT name [-D] [-F]"},
                                         {"UPD", "UPD name [-NR] [-KD key|NONE]"},
                                         {"LS", "LS pattern [-O type] [-L] [-X]"}}) {
    r = run({{"HELP", c.word}, csu, "", ""});
    EXPECT_EQ(r.exit_code, 0) << c.word;
    EXPECT_NE(r.output.find(c.syntax), std::string::npos) << r.output;
  }
}

// ---- the blocks, against a server played by the peer ---------------------------------------

class QlonCatPeerTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    QlonPeerTest::SetUp();
    if (IsSkipped()) return;
    peer_->answer(RB_CAT, [](std::span<uint8_t>) { return uint16_t(0); });
    peer_->answer(RB_UNCAT, [](std::span<uint8_t>) { return uint16_t(0); });
  }
  void query_answer(uint16_t rc) {
    peer_->answer(RB_QUERY_UNCAT, [rc](std::span<uint8_t>) { return rc; });
  }
};

TEST_F(QlonCatPeerTest, TheCatalogBlockCarriesTheEntry) {
  ASSERT_EQ(run_bob({"CAT", "DATA.SET.ONE", "/srv/data/one", "-Y7", "/seven", "-T"}), 0) << shown();
  const auto ac = of_code(RB_CAT);
  ASSERT_EQ(ac.size(), 1u);
  const auto& b = ac[0].sent;
  EXPECT_EQ(rb_blocks::u16(b, 2), 2500);
  EXPECT_EQ(b[27], 0);
  EXPECT_EQ(rb_blocks::u16(b, 28), 0);
  EXPECT_EQ(rb_blocks::u16(b, 30), 0);
  EXPECT_EQ(rb_blocks::u16(b, 2496), 1);
  EXPECT_EQ(dotted(b, 32), "DATA.SET.ONE");
  EXPECT_EQ(rb_blocks::u32(b, 32 + 76), kFlatData);
  EXPECT_EQ(b[32 + 90], 255) << "a data file has no subtree token";
  EXPECT_EQ(rb_blocks::u16(b, 32 + 84), 0);
  EXPECT_EQ(rb_blocks::u16(b, 32 + 352), 0xFFFF);
  // The remote road hands local names over as the user gave them.
  EXPECT_EQ(rb_blocks::text(b, 32 + 364, 256), "/srv/data/one");
  EXPECT_EQ(rb_blocks::text(b, 32 + 620 + 256 * 6, 256), "/seven");
  for (int n : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(rb_blocks::text(b, 32 + 620 + 256 * (n - 1), 256), "") << n;
  EXPECT_EQ(b[32 + 2460], 2);
  EXPECT_EQ(b[32 + 2461], 0);
  EXPECT_EQ(b[32 + 2462], 0);

  // -C without -T is refused before any session.
  const size_t blocks = peer_->exchanges().size();
  EXPECT_EQ(run_bob({"CAT", "DATA.SET.ONE", "/srv/data/one", "-C", "850"}), 79);
  EXPECT_EQ(peer_->exchanges().size(), blocks) << "nothing sent, not even the session's start";
}

TEST_F(QlonCatPeerTest, UncatAsksByTheServersAnswer) {
  catalog_answer("CF.*", "CF.ONE.REF.1", kSoftware);
  struct Case {
    std::string what;
    uint16_t query_rc;
    std::vector<std::string> options;
    std::string input;
    uint16_t rc;
    std::string question;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"removable, yes", 0, {}, "y\n", 0, "Uncatalogue CF.ONE.REF.1?", true},
      {"removable, no", 0, {"-D"}, "n\n", 0, "Uncatalogue CF.ONE.REF.1?", false},
      {"may still be in use, yes", 0x3051, {"-D"}, "yes\n", 0, "may still be in use", true},
      {"may still be in use, end of input", 0x3051, {}, "", 0, "may still be in use", false},
      {"forced", 0x3051, {"-F"}, "", 0, "", true},
      {"refused", 0x3054, {"-F"}, "", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    query_answer(c.query_rc);
    const size_t n_qu = of_code(RB_QUERY_UNCAT).size(), n_dc = of_code(RB_UNCAT).size();
    const size_t from = shown().size();
    std::vector<std::string> words = {"UNCAT", "CF.*"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const uint16_t rc = run_bob(words, c.input);
    if (c.query_rc == 0x3054) {
      EXPECT_NE(rc, 0);
    } else {
      EXPECT_EQ(rc, c.rc);
    }
    const std::string out = shown().substr(from);
    if (c.question.empty()) {
      EXPECT_EQ(out.find("(Yes/No)"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.question), std::string::npos) << out;
    }
    const auto qu = of_code(RB_QUERY_UNCAT);
    ASSERT_EQ(qu.size(), n_qu + 1);
    const bool deleting = std::find(c.options.begin(), c.options.end(), "-D") != c.options.end();
    EXPECT_EQ(rb_blocks::u16(qu.back().sent, 2), 108);
    EXPECT_EQ(dotted(qu.back().sent, 28), "CF.ONE.REF.1") << "the matched name";
    EXPECT_EQ(rb_blocks::u16(qu.back().sent, 104), deleting ? 1 : 0);
    EXPECT_EQ(rb_blocks::u16(qu.back().sent, 106), 0);
    const auto dc = of_code(RB_UNCAT);
    ASSERT_EQ(dc.size(), n_dc + (c.removed ? 1 : 0));
    if (c.removed) {
      EXPECT_EQ(dotted(dc.back().sent, 28), "CF.ONE.REF.1");
      EXPECT_EQ(rb_blocks::u16(dc.back().sent, 104), deleting ? 1 : 0);
      EXPECT_EQ(rb_blocks::u16(dc.back().sent, 106), 1);
    }
  }
}

TEST_F(QlonCatPeerTest, UpdSendsBackTheMatchedEntryWithItsNewKey) {
  catalog_answer("CF.*", "CF.ONE.REF.1", kSoftware);
  ASSERT_EQ(run_bob({"UPD", "CF.*", "-NR"}), 0) << shown();
  const auto qc = of_code(kQC);
  ASSERT_EQ(qc.size(), 1u);
  EXPECT_EQ(rb_blocks::u16(qc[0].sent, 2568), 1) << "the match keeps the entry's date";
  const auto ac = of_code(RB_CAT);
  ASSERT_EQ(ac.size(), 1u);
  EXPECT_EQ(rb_blocks::u16(ac[0].sent, 30), 2) << "update the existing entry";
  EXPECT_EQ(rb_blocks::u16(ac[0].sent, 2496), 1);
  EXPECT_TRUE(std::equal(qc[0].answer.begin() + 104, qc[0].answer.begin() + 104 + 2464, ac[0].sent.begin() + 32))
      << "the matched entry, unchanged";

  // Nothing to update: refused after the session opened, nothing matched.
  EXPECT_EQ(run_bob({"UPD", "CF.*"}), 452);
  EXPECT_EQ(of_code(kQC).size(), 1u);
}

}  // namespace
