// ADDUSR, UPDUSR, DELUSR, LSUSR and UPDPWD on a live installation through
// kvxqlonrun: each change read back from the server's database or by
// logging on, and no password of the tests in any output, trace or log.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/qlon_users.h"
#include "cli/tests/qlon_users_env.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "tests/support/rb_blocks.h"

namespace {

using namespace qlon_test;

constexpr const char* kNewPwd = "nEwpw123";

class QlonUsrTest : public QlonUsersTest {
 protected:
  // Every file of the installation (logs, traces, run outputs): none may
  // hold a password the test used. The TLS identity is the test kit's,
  // made before the test: its text holds no password, but may hold a short
  // one's letters ("IFI" in "CERTIFICATE").
  void expect_no_secret(const std::vector<std::string>& secrets) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir())) {
      if (!entry.is_regular_file() || entry.path().filename().string().find(".in") != std::string::npos) continue;
      if (entry.path().parent_path().filename() == "tls") continue;
      const std::string text = msg_test::read_file(entry.path());
      for (const std::string& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << entry.path() << " " << s;
    }
  }
  bool logs_on(const std::string& name, const std::string& pwd) {
    return as_user(name, pwd, {"LSPRF"}).exit_code == 0;
  }
};

TEST_F(QlonUsrTest, AddRefusalsWriteNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    uint16_t rc;
  };
  std::vector<std::string> seventeen = {"ADDUSR", "NEWU", "UADM"};
  for (int i = 0; i < 17; ++i) seventeen.insert(seventeen.end(), {"-T", "T1"});
  const Case cases[] = {
      {"an underscore", {"ADDUSR", "NEW_U", "UADM"}, 339},
      {"an existing user", {"ADDUSR", "BOB", "UADM"}, 335},
      {"no such profile", {"ADDUSR", "NEWU", "NOPROF"}, 340},
      {"ALL then a key", {"ADDUSR", "NEWU", "UADM", "-KT", "ALL", "-KT", "K1"}, 390},
      {"a key then NONE", {"ADDUSR", "NEWU", "UADM", "-KD", "D1", "-KD", "none"}, 390},
      {"ALL twice", {"ADDUSR", "NEWU", "UADM", "-KT", "ALL", "-KT", "ALL"}, 390},
      {"an unknown key", {"ADDUSR", "NEWU", "UADM", "-KT", "NOKEY"}, 343},
      {"-T with -A", {"ADDUSR", "NEWU", "UADM", "-A", "-T", "T1"}, 60},  // KVXCL105E
      {"-X without -A", {"ADDUSR", "NEWU", "UADM", "-X", "T1"}, 60},
      {"a target twice", {"ADDUSR", "NEWU", "UADM", "-T", "T1", "-T", "T3", "-T", "T1"}, 487},
      {"no such target", {"ADDUSR", "NEWU", "UADM", "-T", "NOTG"}, 486},
      {"a remote target", {"ADDUSR", "NEWU", "UADM", "-T", "R1"}, 488},
      {"a target without mode", {"ADDUSR", "NEWU", "UADM", "-T", "T2"}, 488},
      {"a disconnected client", {"ADDUSR", "NEWU", "UADM", "-A", "-X", "DISC"}, 578},
      {"a five-character password", {"ADDUSR", "NEWU", "UADM", "-I", "pw5ch"}, 453},
      {"a nine-character password", {"ADDUSR", "NEWU", "UADM", "-I", "pw9charss"}, 453},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const RunResult r = as_ua(k.words);
    EXPECT_EQ(r.exit_code, exit_of(k.rc)) << r.output;
    EXPECT_FALSE(user("NEWU"));
    EXPECT_FALSE(user("NEW_U"));
  }
  // A seventeenth -T is refused by the parser.
  EXPECT_NE(as_ua(seventeen).exit_code, 0);
  EXPECT_FALSE(user("NEWU"));
  expect_no_secret({"pw5ch", "pw9charss"});
}

TEST_F(QlonUsrTest, AddBuildsTheRecord) {
  struct Case {
    std::vector<std::string> options;
    uint32_t tak, dak;
    uint16_t all, excl;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {{}, 0, 0, 0, 0, {}},
      {{"-KT", "all", "-KD", "NONE"}, 0xFFFFFFFFu, 0, 0, 0, {}},
      {{"-KT", "K1", "-KT", "gold", "-KD", "d2"}, 0x5, 0x2, 0, 0, {}},
      {{"-A"}, 0, 0, 1, 0, {}},
      {{"-A", "-X", "T3"}, 0, 0, 1, 1, {"T3"}},
      {{"-T", "T1", "-T", "T3"}, 0, 0, 0, 0, {"T1", "T3"}},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string name = "U" + std::to_string(n++);
    SCOPED_TRACE(name);
    std::vector<std::string> words = {"ADDUSR", name, "UADM", "-D", "desc 100%s"};
    words.insert(words.end(), k.options.begin(), k.options.end());
    const RunResult r = as_ua(words);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.err << r.out;
    const auto u = user(name);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->tak, k.tak);
    EXPECT_EQ(u->dak, k.dak);
    EXPECT_EQ(u->all_trg, k.all);
    EXPECT_EQ(u->excl_trg, k.excl);
    EXPECT_EQ(targets_of(*u), k.targets);
    EXPECT_EQ(std::string(u->profile), "UADM");
    EXPECT_EQ(std::string(u->descr), "desc 100%s");
    EXPECT_EQ(u->password[0], '\0');
  }
}

TEST_F(QlonUsrTest, PasswordsLogOnAndAreNeverShown) {
  // Everything traced: the option tags of the attached forms ("-Ifirst12",
  // "-Psixth12") would bring characters of the passwords into the trace.
  uint16_t masks[CO_TRC_MASKS] = {};
  co_put_trclvl(ctx(), masks, 0);
  ASSERT_EQ(as_ua({"ADDUSR", "PWU", "UADM", "-A", "-Ifirst12"}).exit_code, 0);
  EXPECT_TRUE(logs_on("PWU", "first12"));
  EXPECT_NE(msg_test::read_file(dir() / "kvxtrc1").find("ADDUSR"), std::string::npos) << "traced";
  EXPECT_FALSE(logs_on("PWU", "wrong12"));
  // Revoked: a user with a password can no longer log on.
  ASSERT_EQ(as_ua({"UPDUSR", "PWU", "-R"}).exit_code, 0);
  EXPECT_EQ(user("PWU")->attempts_left, 0);
  EXPECT_FALSE(logs_on("PWU", "first12"));
  // A new password ends the revocation; the confirmation after a slash.
  ASSERT_EQ(as_ua({"UPDPWD", "PWU", "-N", std::string(kNewPwd) + "/" + kNewPwd}).exit_code, 0);
  EXPECT_TRUE(logs_on("PWU", kNewPwd));
  // Different after the slash: 381, the old password stays.
  RunResult r = as_ua({"UPDPWD", "PWU", "-N", "second1/second2"});
  EXPECT_EQ(r.exit_code, exit_of(381));
  EXPECT_TRUE(logs_on("PWU", kNewPwd));
  // Without a slash the confirmation is asked once; at the end of input the
  // empty answer differs.
  r = as_ua({"UPDPWD", "PWU", "-N", "third12"}, "third12\n");
  EXPECT_EQ(r.exit_code, 0) << r.output << r.out;
  EXPECT_EQ(count(r.out, "again"), 1u) << r.out;
  EXPECT_TRUE(logs_on("PWU", "third12"));
  // Without -N: both asked; a refused length is asked again at the prompt.
  r = as_ua({"UPDPWD", "PWU"}, "short\nfourth1\nfourth1\n");
  EXPECT_EQ(r.exit_code, 0) << r.output << r.out;
  EXPECT_TRUE(logs_on("PWU", "fourth1"));
  // The session's own user, by default.
  r = as_user("PWU", "fourth1", {"UPDPWD", "-N", "fifth12/fifth12"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(logs_on("PWU", "fifth12"));
  // The password of the session as an attached -P.
  r = run({{"UPDPWD", "-Pfifth12", "-N", "sixth12/sixth12"}, {{"KVXUSER", "PWU"}, {"KVXPASSWORD", ""}}, "", ""});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(logs_on("PWU", "sixth12"));
  // A length refused from -N shows no password.
  r = as_ua({"UPDPWD", "PWU", "-N", "sixp5/sixp5"});
  EXPECT_EQ(r.exit_code, exit_of(453));
  // -R: no password needed after, even with -N.
  ASSERT_EQ(as_ua({"UPDPWD", "PWU", "-R", "-N", "seven12/seven12"}).exit_code, 0);
  EXPECT_EQ(user("PWU")->password[0], '\0');
  EXPECT_TRUE(logs_on("PWU", ""));
  EXPECT_EQ(as_ua({"UPDPWD", "NOSUCH", "-R"}).exit_code, exit_of(334));
  expect_no_secret({"first12", "IFI", kNewPwd, "second1", "second2", "third12", "fourth1", "fifth12", "PFI", "sixth12",
                    "sixp5", "seven12"});
}

TEST_F(QlonUsrTest, InteractivePromptsReadTheSessionsInput) {
  ASSERT_EQ(as_ua({"ADDUSR", "IAU", "UADM", "-A", "-I", "inter12"}).exit_code, 0);
  // The session reads its commands and the questions from one reader: the
  // prompts get the lines after their command, the next command follows.
  const RunResult r = as_ua({}, "UPDPWD IAU\ninter99\ninter99\nLSUSR IAU\nQUIT\n");
  EXPECT_NE(r.output.find("User . . . . . . . . . . . . . . : IAU"), std::string::npos) << r.output << r.out;
  EXPECT_TRUE(logs_on("IAU", "inter99"));
  expect_no_secret({"inter12", "inter99"});
}

TEST_F(QlonUsrTest, UpdateTargetsByTheTable) {
  struct Case {
    const char* what;
    uint16_t all, excl;
    std::vector<std::string> start;
    std::vector<std::string> options;
    uint16_t new_all, new_excl;
    std::vector<std::string> targets;
  };
  const std::vector<std::string> two = {"T1", "T3"};
  const Case cases[] = {
      {"listed, -A", 0, 0, two, {"-A"}, 1, 0, {}},
      {"listed, -T", 0, 0, two, {"-T", "T4"}, 0, 0, {"T1", "T3", "T4"}},
      {"listed, -X", 0, 0, two, {"-X", "T1"}, 0, 0, {"T3"}},
      {"listed, -A -X", 0, 0, two, {"-A", "-X", "T4"}, 1, 1, {"T4"}},
      {"listed, -T -X", 0, 0, two, {"-T", "T4", "-X", "T1"}, 0, 0, {"T3", "T4"}},
      {"every, -A", 1, 0, {}, {"-A"}, 1, 0, {}},
      {"every, -T", 1, 0, {}, {"-T", "T1"}, 0, 0, {"T1"}},
      {"every, -X", 1, 0, {}, {"-X", "T1"}, 1, 1, {"T1"}},
      {"every, -A -X", 1, 0, {}, {"-A", "-X", "T1"}, 1, 1, {"T1"}},
      {"every, -T -X", 1, 0, {}, {"-T", "T1", "-X", "T3"}, 0, 0, {"T1"}},
      {"except, -A", 1, 1, two, {"-A"}, 1, 0, {}},
      {"except, -T", 1, 1, two, {"-T", "T1"}, 1, 1, {"T3"}},
      {"except, -T of both", 1, 1, two, {"-T", "T1", "-T", "T3"}, 1, 0, {}},
      {"except, -X", 1, 1, two, {"-X", "T4"}, 1, 1, {"T1", "T3", "T4"}},
      {"except, -A -X", 1, 1, two, {"-A", "-X", "T4"}, 1, 1, {"T1", "T3", "T4"}},
      {"except, -T -X", 1, 1, two, {"-T", "T1", "-X", "T4"}, 1, 1, {"T3", "T4"}},
      {"no option sends the record back", 1, 1, two, {}, 1, 1, two},
      {"a target to remove that is not listed", 0, 0, two, {"-X", "T4"}, 0, 0, two},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    USER_DEFINITION u{};
    rh_test::bytes::field_put(u.name, "TU");
    rh_test::bytes::field_put(u.profile, "UADM");
    rh_test::bytes::field_put(u.descr, "kept");
    u.tak = 0x3;
    u.dak = 0x1;
    u.attempts_left = 2;
    u.all_trg = k.all;
    u.excl_trg = k.excl;
    for (const std::string& t : k.start) rh_test::bytes::field_put(u.trgs[u.num_trgs++], t);
    put_user(u);
    std::vector<std::string> words = {"UPDUSR", "TU"};
    words.insert(words.end(), k.options.begin(), k.options.end());
    const RunResult r = as_ua(words);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto after = user("TU");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->all_trg, k.new_all);
    EXPECT_EQ(after->excl_trg, k.new_excl);
    EXPECT_EQ(targets_of(*after), k.targets);
    EXPECT_EQ(after->tak, 0x3u);
    EXPECT_EQ(std::string(after->descr), "kept");
    EXPECT_EQ(after->attempts_left, 2);
    if (std::string(k.what).find("not listed") != std::string::npos) {
      EXPECT_NE(r.output.find("T4"), std::string::npos) << r.output;
    }
  }
}

TEST_F(QlonUsrTest, UpdateFieldsAndRefusals) {
  USER_DEFINITION u{};
  rh_test::bytes::field_put(u.name, "TU");
  rh_test::bytes::field_put(u.profile, "UADM");
  u.tak = 0xFFFFFFFFu;
  u.dak = 0x3;
  u.attempts_left = 2;
  for (int i = 0; i < 15; ++i) {
    add_target({"X" + std::to_string(i)});
    rh_test::bytes::field_put(u.trgs[u.num_trgs++], "X" + std::to_string(i));
  }
  put_user(u);
  ASSERT_EQ(rb_blocks::put_profile(ctx(), "OTHER", {0, 0, 1}), 0);
  // -KT replaces the mask; an empty profile is ignored; -D changes.
  ASSERT_EQ(as_ua({"UPDUSR", "TU", "", "-KT", "K2", "-D", "new one"}).exit_code, 0);
  auto after = user("TU");
  EXPECT_EQ(after->tak, 0x2u);
  EXPECT_EQ(after->dak, 0x3u);
  EXPECT_EQ(std::string(after->profile), "UADM");
  EXPECT_EQ(std::string(after->descr), "new one");
  ASSERT_EQ(as_ua({"UPDUSR", "TU", "OTHER"}).exit_code, 0);
  EXPECT_EQ(std::string(user("TU")->profile), "OTHER");
  struct Case {
    const char* what;
    std::vector<std::string> words;
    uint16_t rc;
  };
  const Case cases[] = {
      {"seventeen targets", {"UPDUSR", "TU", "-T", "T1", "-T", "T3"}, 372},
      {"-T with -A after every target checked", {"UPDUSR", "TU", "-A", "-T", "T1", "-T", "NOTG"}, 486},
      {"-T with -A", {"UPDUSR", "TU", "-A", "-T", "T1"}, 63},
      {"no such user", {"UPDUSR", "NOSUCH", "-A"}, 334},
      {"no such profile", {"UPDUSR", "TU", "NOPROF"}, 340},
      {"a key with ALL", {"UPDUSR", "TU", "-KD", "D1", "-KD", "ALL"}, 390},
      {"a built-in user", {"UPDUSR", "remuser", "-D", "x"}, 431},
  };
  const auto before = user("TU");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const RunResult r = as_ua(k.words);
    EXPECT_EQ(r.exit_code, exit_of(k.rc)) << r.output;
    const auto now = user("TU");
    EXPECT_EQ(std::memcmp(&*now, &*before, sizeof(USER_DEFINITION)), 0);
  }
}

TEST_F(QlonUsrTest, DeleteAsksUnlessForced) {
  ASSERT_EQ(as_ua({"ADDUSR", "DU", "UADM"}).exit_code, 0);
  EXPECT_EQ(as_ua({"DELUSR", "DU"}, "n\n").exit_code, 0);
  EXPECT_TRUE(user("DU"));
  EXPECT_EQ(as_ua({"DELUSR", "DU"}, "").exit_code, 0);
  EXPECT_TRUE(user("DU"));
  RunResult r = as_ua({"DELUSR", "DU"}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(user("DU"));
  ASSERT_EQ(as_ua({"ADDUSR", "DU", "UADM"}).exit_code, 0);
  EXPECT_EQ(as_ua({"DELUSR", "DU", "-F"}).exit_code, 0);
  EXPECT_FALSE(user("DU"));
  r = as_ua({"DELUSR", "DU"}, "y\n");
  EXPECT_EQ(r.exit_code, exit_of(334));
  EXPECT_EQ(r.out.find("?"), std::string::npos) << "no question: " << r.out;
  EXPECT_EQ(as_ua({"DELUSR", "BAD_NAME", "-F"}).exit_code, exit_of(339));
  // A built-in user: the server refuses, the user stays.
  r = as_ua({"DELUSR", "remuser", "-F"});
  EXPECT_EQ(r.exit_code, exit_of(522)) << r.output;
  EXPECT_NE(r.output.find("remuser"), std::string::npos) << r.output;
  EXPECT_TRUE(user("remuser"));
}

TEST_F(QlonUsrTest, ListShowsEveryUserOfEveryAnswer) {
  for (int i = 0; i < 45; ++i) {
    USER_DEFINITION u{};
    rh_test::bytes::field_put(u.name, "L" + std::to_string(100 + i));
    rh_test::bytes::field_put(u.profile, i % 2 ? "UADM" : "USERP");
    u.all_trg = 1;
    put_user(u);
  }
  RunResult r = as_ua({"LSUSR", "L*"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "User . . . . . . . . . . . . . . : L1"), 45u);
  EXPECT_EQ(count(r.output, "Authorization profile  . . . . . : "), 45u);
  EXPECT_LT(r.output.find(": L100"), r.output.find(": L144"));
  r = as_ua({"LSUSR", "L*", "-AP", "USERP"});
  EXPECT_EQ(count(r.output, "User . . . . . . . . . . . . . . : L1"), 23u);
  // Own user by default.
  r = as_ua({"LSUSR"});
  EXPECT_EQ(count(r.output, "User . . . . . . . . . . . . . . : "), 1u) << r.output;
  EXPECT_NE(r.output.find(": UA\n"), std::string::npos);
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    const char* insert;
  };
  const Case cases[] = {
      {{"LSUSR", "NOONE*"}, 388, "NOONE*"},
      {{"LSUSR", "NOONE*", "-AP", "UADM"}, 489, "NOONE*"},
      {{"LSUSR", "L*", "-AP", "NOPROF"}, 387, "NOPROF"},
      {{"LSUSR", "L*", "-AP", "U*"}, 340, "U*"},
      {{"LSUSR", "L*", "-T", "R1"}, 488, "R1"},
      {{"LSUSR", "L*", "-T", "NOTG"}, 259, "NOTG"},
      {{"LSUSR", "L*", "-T", "T*"}, 284, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.words.back());
    r = as_ua(k.words);
    EXPECT_EQ(r.exit_code, exit_of(k.rc)) << r.output;
    EXPECT_NE(r.output.find(k.insert), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("User . . ."), std::string::npos) << "no list before the refusal";
  }
}

TEST_F(QlonUsrTest, LongFormLines) {
  auto put = [&](const std::string& name, uint32_t tak, uint32_t dak, uint16_t all, uint16_t excl,
                 std::vector<std::string> targets) {
    USER_DEFINITION u{};
    rh_test::bytes::field_put(u.name, name);
    rh_test::bytes::field_put(u.profile, "UADM");
    rh_test::bytes::field_put(u.descr, "50% off");
    u.tak = tak;
    u.dak = dak;
    u.all_trg = all;
    u.excl_trg = excl;
    for (const std::string& t : targets) rh_test::bytes::field_put(u.trgs[u.num_trgs++], t);
    put_user(u);
  };
  put("LA", 0xFFFFFFFFu, 0, 1, 0, {});
  put("LB", 0x2, 0x3, 1, 1, {"T1", "T3"});
  put("LC", 0, 0x2, 0, 0, {"T1"});
  const RunResult r = as_ua({"LSUSR", "L*", "-L"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string head = "Authorization profile  . . . . . : UADM\nDescription  . . . . . . . . . . : 50% off\n";
  EXPECT_EQ(r.output,
            "User . . . . . . . . . . . . . . : LA\n" + head +
                "Target access key  . . . . . . . : K1\nTarget access key  . . . . . . . : K2\n"
                "Target access key  . . . . . . . : GOLD\nData access key  . . . . . . . . : NONE\n"
                "Log on from every target . . . . : YES\n"
                "User . . . . . . . . . . . . . . : LB\n" + head +
                "Target access key  . . . . . . . : K2\nData access key  . . . . . . . . : D1\n"
                "Data access key  . . . . . . . . : D2\nLog on from every target . . . . : YES\n"
                "Except from target . . . . . . . : T1\nExcept from target . . . . . . . : T3\n"
                "User . . . . . . . . . . . . . . : LC\n" + head +
                "Target access key  . . . . . . . : NONE\nData access key  . . . . . . . . : D2\n"
                "Log on from every target . . . . : NO\nLog on from target . . . . . . . : T1\n");
}

}  // namespace

namespace {

using namespace qlon_test;

// The blocks the task keeps hold no password once a command has returned:
// neither the one a command sent nor the stored one a query brought back.
TEST_F(QlonUsrTest, TheKeptUserBlocksHoldNoPassword) {
  auto password_bytes = [&](Rblk kind, size_t record) {
    const uint8_t* block = tws_of(cl_task())->rblks->kind[static_cast<int>(kind)];
    if (block == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(block) + record + offsetof(USER_DEFINITION, password), 16);
  };
  const std::string zero(16, '\0');
  ASSERT_EQ(run_handler(cfp_addusr, "UA", {"ADDUSR", "KEPT", "UADM", "-A", "-I", "kept1234"}), 0);
  EXPECT_EQ(password_bytes(Rblk::ae_udef, 42), zero);
  ASSERT_TRUE(user("KEPT"));
  EXPECT_NE(user("KEPT")->password[0], '\0');
  ASSERT_EQ(run_handler(cfp_updusr, "UA", {"UPDUSR", "KEPT", "-D", "read back"}), 0);
  EXPECT_EQ(password_bytes(Rblk::qe_udef, RB_QE_DATA), zero);
  EXPECT_EQ(password_bytes(Rblk::ae_udef, 42), zero);
  // LSPRF reads the caller's own record for its default filter.
  rh_test::bytes::field_put(tcb_user_pwd(cl_task()), kIdLen, "kept1234");
  const uint16_t rc = run_handler(cfp_lsprf, "KEPT", {"LSPRF"});
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(password_bytes(Rblk::qe_udef, RB_QE_DATA), zero);
  expect_no_secret({"kept1234"});
}

}  // namespace
