// What a new administrator reads from the set-up programs and the command
// line when a thing is made or refused: each answer says what was made, or
// why not, with the names it is about. The installation is the road's
// fixture (made with kvxtgtpw and kvxdbini), the commands its own programs.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/road.h"
#include "tests/support/road_server.h"

namespace {

namespace fs = std::filesystem;
using road::has;
using road::Ran;

class FirstUseTexts : public road_server::RoadServer {
 protected:
  FirstUseTexts()
      : RoadServer({"TXTSRV", "TXTNET", "TXTALL", "TXTCLI", "txt-pw1", "TXTNONE", "TXTLOW", "txt-low1"}) {}
  // A shell command in the installation: its exit code and what it wrote.
  Ran tool(const std::string& command) const {
    Ran r;
    r.rc = run_tool(command);
    r.out = msg_test::read_file(dir() / "tool.out");
    return r;
  }
};

TEST_F(FirstUseTexts, EachAnswerSaysWhatWasMadeOrWhyNotWithItsNames) {
  const std::string db = (data() / "db").string();
  const fs::path empty = dir() / "no-installation", fresh = dir() / "fresh";
  const std::string fresh_db = (fresh / "data" / "db").string();
  fs::create_directories(empty);
  struct Case {
    std::string what;
    std::function<Ran()> run;
    bool succeeds;
    std::vector<std::string> shown;  // each must appear
    std::vector<std::string> never = {};
  };
  const std::vector<Case> cases = {
      {"the target password",
       [&] { return tool("printf 'new-pw\\n' | " + bin() + "/kvxtgtpw"); },
       true,
       {"kvxtgtpw: the installation's target password was written to ", ", readable by its owner alone."},
       {"new-pw"}},
      {"kvxtgtpw with kvxcfg set but empty",
       [&] { return tool("cd " + empty.string() + " && printf 'pw\\n' | kvxcfg= " + bin() + "/kvxtgtpw"); },
       false,
       {"KVXCO035E: Environment variable kvxcfg not set."}},
      {"a set-up run again makes only what is missing",
       [&] {
         fs::remove_all(repos());
         return tool(bin() + "/kvxdbini");
       },
       true,
       {"kvxdbini made " + repos().string() + "."},
       {"kvxdbini made " + db}},
      {"a compaction of every table of a new installation",
       [&] {
         // An installation of its own: this one's tables are open in the
         // test's task.
         fs::create_directories(fresh / "data");
         msg_test::write_file(fresh / "qlon.cfg", msg_test::config("WORKSTATION NAME: NEWSRV\nFILE PATH: " +
                                                                  (fresh / "data").string() + "\n"));
         const std::string in_fresh = "kvxcfg=" + fresh.string() + " " + bin();
         return tool(in_fresh + "/kvxdbini >/dev/null && " + in_fresh + "/kvxdbcmp all");
       },
       true,
       {"File " + fresh_db + "/trgcfg compressed successfully.",
        "File " + fresh_db + "/snacorr does not exist yet: there is nothing to compress."},
       {"returned -1"}},
      {"a program without its installation's base configuration",
       [&] { return tool("kvxcfg=" + empty.string() + " " + bin() + "/kvxdbcmp all"); },
       false,
       {"KVXCO036E: Failed to open base configuration file: " + (empty / "qlon.cfg").string() +
        ". The environment variable kvxcfg names the installation directory that holds qlon.cfg."}},
      {"the command line's options", [&] { return tool(bin() + "/qlon --help"); }, true,
       {"usage: qlon [-U user] [-P password]", "-U user", "-P password", "KVXUSER", "KVXPASSWORD"}},
      {"an uninstall of a change file's name", [&] { return qlon({"UNINST", "APP.EDITOR.REF.1"}); }, false,
       {"KVXCL242E: The product name cannot hold a REF, UPD or FIX token: a product is named by the part of its "
        "change files' global name before that token"}},
      {"a user id that is no user id", [&] { return qlon({"ADDUSR", "A-B", names_.profile}); }, false,
       {"KVXCLA60E: The user ID \"A-B\" may hold letters and digits only."}},
      // A value too long for its field names the field and its limit.
      {"a short id too long", [&] { return qlon({"ADDTG", "LONGTG", "-S", "THISSHORTIDISTOOLONG"}); }, false,
       {"KVXCLH27E: The short ID THISSHORTIDISTOOLONG is longer than 8 characters."},
       {"return code"}},
      {"a network id too long", [&] { return qlon({"ADDTG", "LONGTG", "-S", "LONGTG", "-N", "NETWORKIDX"}); },
       false,
       // -N is a password in other commands: the parser shows no -N value.
       {"KVXCLH28E: The network ID ", " is longer than 8 characters."},
       {"return code"}},
      {"a phone number too long",
       [&] { return qlon({"ADDTG", "LONGTG", "-S", "LONGTG", "-T", std::string(32, '5')}); },
       false,
       {"KVXCLG68E: The phone number " + std::string(32, '5') + " is longer than 31 characters."},
       {"return code"}},
      // What HELP says of a command is what the command does.
      {"LSTG's help: one target without a name, the filters with * or a pattern",
       [&] { return qlon({"HELP", "LSTG"}); },
       true,
       {"the session's server without a name, * all of them", "-J, -B, -M, -Y (with * or a pattern) filter"},
       {"all without a name"}},
      {"INST's help: -W once for each target", [&] { return qlon({"HELP", "INST"}); }, true,
       {"[-W target]...", "-W names a target or group, once for each (up to 16"},
       {"[-W target...]"}},
      {"the passwords' limits in the help of the commands that set them",
       [&] {
         Ran r = qlon({"HELP", "ADDUSR"});
         const Ran tg = qlon({"HELP", "ADDTG"});
         r.rc |= tg.rc;
         r.out += tg.out;
         return r;
       },
       true,
       {"-I gives the new user's password (6 to 8 characters).", "-X its target password (up to 15 characters)",
        "-S is its short ID (up to 8 characters), the TARGET ADDRESS of its qlon.cfg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = c.run();
    EXPECT_EQ(r.rc == 0, c.succeeds) << r.rc << "\n" << r.out;
    for (const std::string& text : c.shown) EXPECT_TRUE(has(r.out, text)) << text << "\n" << r.out;
    for (const std::string& text : c.never) EXPECT_FALSE(has(r.out, text)) << text << "\n" << r.out;
  }
}

}  // namespace
