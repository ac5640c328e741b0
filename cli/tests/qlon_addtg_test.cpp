// ADDTG on a live installation through kvxqlonrun (a process of its own,
// as a user would run it): the decisions as a table (the server's
// CONFIGURATION set per case), and the stored records read back through
// 'QE' from a task of the test process.
#include <gtest/gtest.h>

#include <set>

#include "cli/qlon_resolve.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"

namespace {

using namespace qlon_test;
namespace bytes = rh_test::bytes;

// Starts ADDTG once for each case in a process of its own and judges it by exit code, by the text
// it wrote and by the target record the server then holds. addtg() sets the configuration code
// first and then runs the command as ADM; stored() opens a session from the test process and
// copies the record out. One table lists refusals, which must leave no NEWA behind, a second lists
// successes with their field values, and the last test follows options into the stored fields.
// Cases share one server within a test, so every added target needs a fresh name.
constexpr uint8_t kServer = 3, kStandalone = 1, kNoComms = 2;

class QlonAddtgTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be tested here
    // before the server is used.
    if (IsSkipped()) return;
    add_config_admin();
    // Another server, whose clients take its network id.
    add_target({"SRV2", DB_SERVER | DB_TARGET_REMOTE, 0, 0, 1, "", "", ""});
    // The server's target access keys: SALES is key 1.
    auto keys = std::make_unique<ak_table>();
    // Entries not filled below keep an empty name and a zero mask.
    std::memset(keys.get(), 0, sizeof *keys);
    bytes::field_put(keys->entry[0].short_name, "SALES");
    // acc_key is a bit mask; a target added with -KT sales must end up with this bit in
    // trg_acc_keys.
    keys->entry[0].acc_key = 0x1;
    const char* key = "";
    const uint16_t rc = db_put(ctx(), DB_TAK, 1, &key, keys.get(), sizeof *keys);
    // Both codes mean that the table is stored; DBE_REPLACED says that a record was there before.
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  // The command's rc (its low 8 bits, as the exit code carries it) and
  // what it wrote.
  RunResult addtg(uint8_t configuration, std::vector<std::string> words) {
    // Stays in force after the call, so each command names its own code and none relies on a
    // default.
    config().configuration = configuration;
    words.insert(words.begin(), "ADDTG");
    return run({words, {{"KVXUSER", "ADM"}, {"KVXPASSWORD", ""}}, "", ""});
  }
  // The stored record through 'QE' (empty when there is none).
  std::vector<uint8_t> stored(const std::string& name) {
    // An empty result also stands for a session or query that failed, so a caller that needs the
    // record must assert that it is not empty.
    if (open_session("ADM") != 0) return {};
    CO_CTX c = cl_task();
    const uint16_t rc = clim_query_entry(c, Rblk::qe_tc, kRecTarget, sizeof(DB_TARGET_CONFIG), name.c_str());
    std::vector<uint8_t> rec;
    if (rc == 0) {
      // The answer lies in the task's block for this query, with the record RB_QE_DATA bytes after
      // its start.
      const uint8_t* at = tws_of(c)->rblks->kind[static_cast<int>(Rblk::qe_tc)] + RB_QE_DATA;
      rec.assign(at, at + sizeof(DB_TARGET_CONFIG));
    }
    // Reached after a failed query too, so each session opened here is closed again; the record
    // has been copied out of the task's block by then.
    mrx_disc_svr(c);
    return rec;
  }
  // Views the bytes in place: rec must hold a whole record and must outlive the reference, so the
  // callers keep the vector in a local and assert that it is not empty first.
  static const DB_TARGET_CONFIG& as_target(const std::vector<uint8_t>& rec) {
    return *reinterpret_cast<const DB_TARGET_CONFIG*>(rec.data());
  }
};

constexpr const char* kSyntaxFollows = "The syntax of the command follows.";

TEST_F(QlonAddtgTest, EveryRefusalLeavesTheServerUnchanged) {
  struct Case {
    const char* name;
    uint8_t configuration;
    std::vector<std::string> words;
    uint16_t rc;
    const char* msg;   // shown, or null
    bool help = false;  // the command's syntax follows
  };
  // Several rows also fix the order of the checks: A?B comes without -S and still gets 284, not
  // the 27 of a missing -S, so the name is looked at first.
  const Case cases[] = {
      {"MYSELF in any case", kServer, {"MySelf", "-S", "A"}, 564, "KVXCLE38E"},
      {"a wildcard before -S is looked at", kServer, {"A?B"}, 284, "KVXCL314E"},
      {"a backslash", kServer, {"A\\B", "-S", "A"}, 284, "KVXCL314E"},
      {"a slash", kServer, {"TGT.WITH/SLASH", "-S", "A"}, 284, "KVXCL314E"},
      {"a dotted address that is none", kServer, {"NEWA", "-S", "A", "-TP", "TCP:999.1.2.3"}, 484,
       "KVXCLC84E: The protocol address TCP:999.1.2.3 is not valid."},
      {"a host with a slash", kServer, {"NEWA", "-S", "A", "-TP", "TCP:host/x"}, 484, "KVXCLC84E"},
      {"a host with a blank", kServer, {"NEWA", "-S", "A", "-TP", "TCP:my host"}, 484, "KVXCLC84E"},
      {"an empty label", kServer, {"NEWA", "-S", "A", "-TP", "TCP:host..example"}, 484, "KVXCLC84E"},
      {"no -S", kServer, {"NEWA"}, 27, "KVXCL048E"},
      {"a bad mode", kServer, {"NEWA", "-S", "A", "-M", "SOMETIMES"}, 25, "KVXCL053E"},
      {"a bad class", kServer, {"NEWA", "-S", "A", "-B", "LAPTOP"}, 306, "KVXCL918E"},
      {"UI with a mode", kServer, {"NEWA", "-S", "A", "-B", "UI", "-M", "PUSH"}, 308, "KVXCL926E"},
      {"-J to an unknown server", kServer, {"NEWA", "-S", "A", "-J", "NOPE"}, 309, "KVXCL927E"},
      {"-J to a client", kServer, {"NEWA", "-S", "A", "-J", "T1"}, 310, "KVXCL928E"},
      {"a manager client", kServer, {"NEWA", "-S", "A", "-M", "MANAGER", "-B", "CLIENT"}, 311, "KVXCL929E"},
      {"a manager mobile", kServer, {"NEWA", "-S", "A", "-M", "FOCAL", "-B", "MOBILE"}, 562, "KVXCLE29E"},
      {"standalone: a client of its own", kStandalone, {"NEWA", "-S", "A"}, 312, "KVXCL930E"},
      {"standalone: a server of another", kStandalone, {"NEWA", "-S", "A", "-B", "SERVER", "-J", "SRV2"}, 313,
       "KVXCL931E"},
      {"no communications: -J", kNoComms, {"NEWA", "-S", "A", "-J", "SRV2"}, 386, "KVXCLB56E", true},
      {"no communications: a server", kNoComms, {"NEWA", "-S", "A", "-B", "SERVER"}, 314, "KVXCL932E"},
      {"a manager under another server", kServer, {"NEWA", "-S", "A", "-M", "MANAGER", "-J", "SRV2"}, 313,
       "KVXCL931E"},
      {"disconnected server", kServer, {"NEWA", "-S", "A", "-M", "DISCONNECTED", "-B", "SERVER"}, 576, "KVXCLE73E"},
      {"disconnected with -V", kServer, {"NEWA", "-S", "A", "-M", "DISCONNECTED", "-V", "02-00"}, 577, "KVXCLE74E"},
      {"another server's client with -C", kServer, {"NEWA", "-S", "A", "-J", "SRV2", "-C", "10:00"}, 76,
       "KVXCL145E"},
      {"another server's client with -L", kServer, {"NEWA", "-S", "A", "-J", "SRV2", "-L", "D"}, 76, "KVXCL145E"},
      {"another server's client with -V", kServer, {"NEWA", "-S", "A", "-J", "SRV2", "-V", "02-00"}, 528,
       "KVXCLD87E"},
      {"another server's client with -TP", kServer, {"NEWA", "-S", "A", "-J", "SRV2", "-TP", "TCP:h"}, 506,
       "KVXCLD31E"},
      {"a local target with -N", kServer, {"NEWA", "-S", "A", "-N", "NET"}, 28, "KVXCL049E", true},
      {"UI with -I", kServer, {"NEWA", "-S", "A", "-B", "UI", "-I", "P=1"}, 67, "KVXCL132E"},
      {"UI with -C", kServer, {"NEWA", "-S", "A", "-B", "UI", "-C", "10:00"}, 67, "KVXCL132E"},
      {"mobile with -F", kServer, {"NEWA", "-S", "A", "-B", "MOBILE", "-F", "10:00"}, 560, "ADDTG"},
      {"password of 17", kServer, {"NEWA", "-S", "A", "-X", "abcdefghijklmnopq"}, 384, "KVXCLB53E"},
      {"a bad short id", kServer, {"NEWA", "-S", "A-1"}, 189, "KVXCL178E"},
      {"a bad protocol", kServer, {"NEWA", "-S", "A", "-TP", "NBI:"}, 524, "KVXCLD71E"},
      {"two -H of one name", kServer, {"NEWA", "-S", "A", "-H", "RAM=1", "-H", "RAM=2"}, 280, "KVXCL253W"},
      {"an unknown access key", kServer, {"NEWA", "-S", "A", "-KT", "NOKEY"}, 343, "NOKEY"},
      {"the name is used", kServer, {"T1", "-S", "T1X"}, 171, "KVXCL151E"},
      {"eleven -H", kServer, {"NEWA", "-S", "A", "-H", "A=1", "-H", "B=1", "-H", "C=1", "-H", "D=1", "-H", "E=1",
                             "-H", "F=1", "-H", "G=1", "-H", "H=1", "-H", "I=1", "-H", "J=1", "-H", "K=1"},
       106, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const RunResult r = addtg(k.configuration, k.words);
    // The exit code keeps the low byte only: 564 is 0x234 and arrives as 0x34, which is 52. Codes
    // can meet that way, 284 and 28 both arriving as 28, so the message text below is needed to
    // tell them apart.
    EXPECT_EQ(r.exit_code, k.rc & 0xFF) << r.output << r.err;
    const std::string text = r.output + r.out + r.err;
    if (k.msg) {
      EXPECT_NE(text.find(k.msg), std::string::npos) << text;
    }
    if (k.help) {
      EXPECT_NE(text.find(kSyntaxFollows), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("abcdefghijklmnopq"), std::string::npos) << "the password is never shown";
    // Rows run one after another on the same server: a row that did add NEWA would make this fail
    // for the rows after it too, so the first failure is the one to follow.
    EXPECT_TRUE(stored("NEWA").empty()) << "nothing was added";
  }
  EXPECT_EQ(log().find("abcdefghijklmnopq"), std::string::npos);
}

TEST_F(QlonAddtgTest, TheStoredRecordCarriesTheDecisions) {
  struct Case {
    const char* name;
    uint8_t configuration;
    std::vector<std::string> words;
    uint8_t type, mode;
    const char* server;
    const char* netid;
    const char* windows;  // the two periods, hexadecimal
  };
  // The periods are four times of four bytes, hour first. -C 10:00 alone changes the first to
  // 0A000000 and leaves the end at 173B3B00; with -C 11:00 as well the end becomes 0B000000, and
  // -F 1:00 and 2:00 fill the second period with 01000000 and 02000000.
  const Case cases[] = {
      {"a push client of this server", kServer, {"PC1", "-S", "pc1"}, 0x22, DB_TARGET_PUSH, "ws1", "",
       "00000000173B3B0000000000173B3B00"},
      {"a manager", kServer, {"MGR1", "-S", "mgr1", "-M", "MANAGER"}, 0x84, DB_TARGET_FOCAL, "", "MGR1",
       "00000000173B3B0000000000173B3B00"},
      {"a focal server", kServer, {"FOC1", "-S", "F1", "-M", "FOCAL", "-B", "SERVER", "-N", "NETX"}, 0x88, 0x0C, "",
       "NETX", "00000000173B3B0000000000173B3B00"},
      {"a mobile client", kServer, {"MOB1", "-S", "MOB1", "-B", "MOBILE"}, 0x32, DB_TARGET_PUSH, "ws1", "",
       "00000000173B3B0000000000FFFFFFFF"},
      {"one -C", kServer, {"CC1", "-S", "CC1", "-C", "10:00"}, 0x22, DB_TARGET_PUSH, "ws1", "",
       "0A000000173B3B0000000000173B3B00"},
      {"two -C and two -F", kServer, {"CC2", "-S", "CC2", "-C", "10:00", "-C", "11:00", "-F", "1:00", "-F", "2:00"},
       0x22, DB_TARGET_PUSH, "ws1", "", "0A0000000B0000000100000002000000"},
      {"disconnected mobile", kServer, {"DIS1", "-S", "DIS1", "-M", "DISCONNECTED", "-B", "MOBILE"}, 0x22, 0x20,
       "ws1", "", "00000000173B3B0000000000173B3B00"},
      {"a UI target", kServer, {"UI1", "-S", "UI1", "-B", "UI"}, 0x21, 0x10, "ws1", "",
       "00000000000000000000000000000000"},
      {"another server's client", kServer, {"RC1", "-S", "RC1", "-J", "SRV2"}, 0x82, DB_TARGET_PUSH, "SRV2", "NET",
       nullptr},
      {"standalone: another server's client", kStandalone, {"RC2", "-S", "RC2", "-J", "SRV2", "-M", "PULL"}, 0x82,
       DB_TARGET_PULL, "SRV2", "NET", nullptr},
      {"no communications: a pull client", kNoComms, {"PL1", "-S", "PL1", "-M", "pull"}, 0x22, DB_TARGET_PULL, "ws1",
       "", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const RunResult r = addtg(k.configuration, k.words);
    // Fatal, because the record checks below mean nothing without a target; the remaining rows are
    // then not run.
    ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
    EXPECT_EQ(r.output.find("KVXCL"), std::string::npos) << "nothing is shown on success: " << r.output;
    // words[0] is still the target name, as addtg() puts ADDTG in front of its own copy of the
    // words.
    const std::vector<uint8_t> rec = stored(k.words[0]);
    ASSERT_FALSE(rec.empty());
    const DB_TARGET_CONFIG& t = as_target(rec);
    EXPECT_EQ(t.fixed.type, k.type);
    EXPECT_EQ(t.fixed.mode, k.mode);
    EXPECT_STREQ(t.server_name, k.server);
    EXPECT_EQ(bytes::field_get(t.fixed.rr.rgn, 8), k.netid);
    if (k.windows) {
      std::string hex;
      char b[3];
      for (size_t i = 0; i < sizeof t.fixed.windows; ++i) {
        std::snprintf(b, sizeof b, "%02X", reinterpret_cast<const uint8_t*>(t.fixed.windows)[i]);
        hex += b;
      }
      EXPECT_EQ(hex, k.windows);
    }
    // What a target gets without -Y and -L; the last test sees 18 and 2 here with -Y win95 and -L
    // D.
    EXPECT_EQ(t.fixed.os_code, 11);
    EXPECT_EQ(t.fixed.log[1], 1);
  }
}

TEST_F(QlonAddtgTest, FieldsParametersAndTheParameterRule) {
  // Some values are typed in a form the record does not keep: full1 becomes FULL1, the LAN address
  // goes to upper case, the star in L1*L2 becomes a line break and sales is looked up as the key
  // SALES.
  ASSERT_EQ(addtg(kServer, {"FULL", "-S", "full1", "-D", "The full one", "-R", "ACME", "-Q", "Ann", "-T", "555",
                            "-O", "Bob", "-A", "L1*L2", "-V", "02-00-5e-10-00-99", "-Y", "win95", "-L", "D", "-TP",
                            "TCP:host.example", "-H", "RAM=16", "-H", "CPU=x86", "-I", "P1=a", "-I", "P2=b=c", "-X",
                            "tpw12345", "-KT", "sales"})
                .exit_code,
            0);
  const std::vector<uint8_t> rec = stored("FULL");
  ASSERT_FALSE(rec.empty());
  const DB_TARGET_CONFIG& t = as_target(rec);
  EXPECT_STREQ(t.fixed.description, "The full one");
  EXPECT_EQ(t.fixed.trg_acc_keys, 0x1u);
  EXPECT_EQ(bytes::field_get(t.fixed.rr.ren, 8), "FULL1");
  EXPECT_STREQ(t.customer, "ACME");
  EXPECT_STREQ(t.contact_name, "Ann");
  EXPECT_STREQ(t.contact_phone, "555");
  EXPECT_STREQ(t.manager_name, "Bob");
  EXPECT_STREQ(t.manager_address, "L1\nL2");
  EXPECT_STREQ(t.lan_address, "02-00-5E-10-00-99");
  EXPECT_EQ(t.fixed.os_code, 18);
  EXPECT_EQ(t.fixed.log[1], 2);
  EXPECT_EQ(t.network_config.protocol, CO_PROT_TCP);
  EXPECT_STREQ(t.network_config.address, "host.example");
  ASSERT_EQ(t.num_hw, 2);
  // A set, so that the order in which the two entries are stored does not matter.
  std::set<std::string> hw;
  for (int i = 0; i < t.num_hw; ++i) hw.insert(std::string(t.hw[i].name) + "=" + t.hw[i].value);
  EXPECT_EQ(hw, (std::set<std::string>{"RAM=16", "CPU=x86"}));
  auto parms = std::make_unique<DB_TARGET_PARMS>();
  const char* key = "FULL";
  // The -I parameters live in a table of their own under the target's name.
  ASSERT_EQ(db_get(ctx(), DB_PRM, 1, &key, parms.get(), sizeof *parms), 0);
  ASSERT_EQ(parms->num_parms, 2);
  EXPECT_STREQ(parms->parm[1].name, "P2");
  // The word P2=b=c is split at its first equals sign, so the value may contain another.
  EXPECT_STREQ(parms->parm[1].value, "b=c");
  // The password reached the server, never the output, log or trace.
  std::string all = log();
  for (const auto& entry : fs::directory_iterator(dir()))
    if (entry.is_regular_file()) all += msg_test::read_file(entry.path());
  EXPECT_EQ(all.find("tpw12345"), std::string::npos);

  // Two -I of one name: the target is added, its parameters are not.
  const RunResult twice = addtg(kServer, {"TWOI", "-S", "TWOI", "-I", "P=1", "-I", "P=2"});
  // 279 is 0x117, so the process ends with 23: not zero, although the target itself was stored.
  EXPECT_EQ(twice.exit_code, 279 & 0xFF);
  EXPECT_NE(twice.output.find("KVXCL252W"), std::string::npos) << twice.output;
  EXPECT_FALSE(stored("TWOI").empty());
  key = "TWOI";
  EXPECT_NE(db_get(ctx(), DB_PRM, 1, &key, parms.get(), sizeof *parms), 0);
  // A bad -I value comes after the target too.
  EXPECT_EQ(addtg(kServer, {"BADI", "-S", "BADI", "-I", "NOEQUALS"}).exit_code, 18);
  EXPECT_FALSE(stored("BADI").empty());
}

}  // namespace
