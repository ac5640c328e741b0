// CID change files from profile to agent: the program section as a user
// writes it (each refusal with its message), the driver part with its
// response files, and one profile with every section built into a change
// file whose every byte kvxcc's readers and the dump take back, read into a
// record again, and whose response files an agent writes out.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/cc/cc_handle.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/db/db_rc.h"
#include "mora/uc/tests/uc_agtest.h"
#include "mora/uc/tests/uc_cfdump.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_cid.h"
#include "mora/uc/uc_local.h"

namespace {

namespace fs = std::filesystem;
using uc_test::Record;

const std::string kCidHead = "CHANGE FILE TYPE: WINCID\nGLOBAL NAME: SW.OFFICE.REF.1\n";

class CidTest : public uc_test::AgTest {
 protected:
  std::string profile_of(Record& cf, const char* name = "out.prof") {
    EXPECT_EQ(uc_write_prof(ctx(), path(name).c_str(), cf.get(), nullptr, 0, 0, 0, nullptr), 0) << logged();
    return co_test::read_file(path(name));
  }
  std::string dump(const std::string& file) { return uc_test::dump_cf(ctx(), file); }
  static const CID_PROFILE& programs(const Record& cf) { return *static_cast<CID_SUMMARY*>(cf->drv_summary)->profile; }
};

TEST_F(CidTest, TheProgramSectionIsReadAsWritten) {
  Record cf(ctx());
  ASSERT_EQ(read(kCidHead +
                     "PRE-INSTALL: prep.cmd\n"
                     "INSTALL PROGRAM:\n    PROGRAM NAME: setup.exe\n    PARAMETERS: /s   /v\n"
                     "    WORKING DIRECTORY: c:\\inst\n    RESPONSE FILE: setup.rsp\n"
                     "BACKUP PROGRAM:\n    PROGRAM NAME: backup.exe\n"
                     "REMOVE PROGRAM:\n    PROGRAM NAME: remove.exe\n"
                     "ACCEPT PROGRAM:\n    PROGRAM NAME: accept.exe\n"
                     "MAINTENANCE SYSTEM:\n    INSTALL PROGRAM:\n        PROGRAM NAME: fix1.exe\n"
                     "    INSTALL PROGRAM:\n        PROGRAM NAME: fix2.exe\n        RESPONSE FILE: fix2.rsp\n",
                 cf),
            0)
      << logged();
  const CID_PROFILE& p = programs(cf);
  EXPECT_STREQ(p.install.program, "setup.exe");
  EXPECT_STREQ(p.install.parameters, "/s /v");
  EXPECT_STREQ(p.install.rspfile, "setup.rsp");
  EXPECT_STREQ(p.remove.program, "remove.exe");
  EXPECT_EQ(p.maint_count, 2);
  EXPECT_STREQ(p.maint[1].rspfile, "fix2.rsp");
  EXPECT_STREQ(static_cast<CID_SUMMARY*>(cf->drv_summary)->header.scripts.preinstall, "prep.cmd");
  const std::string text = profile_of(cf);
  Record back(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), path("out.prof").c_str(), back.get(), nullptr, nullptr, 0, 0), 0) << logged();
  EXPECT_EQ(profile_of(back, "again.prof"), text);
}

TEST_F(CidTest, AMistakeInTheProgramSectionIsSaidWithItsMessage) {
  const std::string install = "INSTALL PROGRAM:\n    PROGRAM NAME: setup.exe\n";
  std::string nine = "MAINTENANCE SYSTEM:\n";
  for (int i = 1; i <= 9; ++i) nine += "INSTALL PROGRAM:\nPROGRAM NAME: fix" + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string section;
    uint16_t rc;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"backup and remove without accept",
       install + "BACKUP PROGRAM:\nPROGRAM NAME: b\nREMOVE PROGRAM:\nPROGRAM NAME: r\n", UC_ERR_PROFILE,
       {"KVXUC122E", "BACKUP PROGRAM", "ACCEPT PROGRAM", "REMOVE PROGRAM"}},
      // The section ends at the ninth; the main reader does not know its lines.
      {"nine maintenance programs", install + nine, UC_ERR_PROFILES,
       {"KVXUC011E", "MAINTENANCE SYSTEM", "8", "KVXUC005E", "PROGRAM NAME"}},
      {"a response file of the backup program",
       install + "BACKUP PROGRAM:\nPROGRAM NAME: b\nRESPONSE FILE: b.rsp\nREMOVE PROGRAM:\nPROGRAM NAME: r\n"
                 "ACCEPT PROGRAM:\nPROGRAM NAME: a\n",
       UC_ERR_PROFILE, {"KVXUC120E", "RESPONSE FILE: b.rsp"}},
      {"a value of 255", "INSTALL PROGRAM:\nPROGRAM NAME: " + std::string(255, 'p') + "\n", 0, {}},
      {"a value of 256", "INSTALL PROGRAM:\nPROGRAM NAME: " + std::string(256, 'p') + "\n", UC_ERR_PROFILE,
       {"KVXUC012E", "(256 characters)", "longer than 255"}},
      {"a second install program", install + install, UC_ERR_PROFILE, {"KVXUC121E", "INSTALL PROGRAM"}},
      {"a second program name", install + "PROGRAM NAME: again\n", UC_ERR_PROFILE, {"KVXUC121E", "PROGRAM NAME"}},
      {"parameters twice", install + "PARAMETERS: a\nPARAMETERS: b\n", UC_ERR_PROFILE, {"KVXUC123E", "PARAMETERS"}},
      {"an uninstall program twice", install + "UNINSTALL PROGRAM:\nPROGRAM NAME: u\nUNINSTALL PROGRAM:\n", UC_ERR_PROFILES,
       {"KVXUC123E", "UNINSTALL PROGRAM"}},
      {"a program after the maintenance part",
       install + "MAINTENANCE SYSTEM:\nINSTALL PROGRAM:\nPROGRAM NAME: f\nBACKUP PROGRAM:\n", UC_ERR_PROFILES,
       {"KVXUC120E", "BACKUP PROGRAM"}},
      {"a block without program name", install + "UNINSTALL PROGRAM:\nPARAMETERS: x\n", UC_ERR_PROFILE,
       {"KVXUC013E", "PROGRAM NAME"}},
      {"an empty value", install + "PARAMETERS:\n", UC_ERR_PROFILE, {"KVXUC006E", "PARAMETERS"}},
      {"a line without colon", install + "just text\n", UC_ERR_PROFILE, {"KVXUC004E", "just text"}},
      {"a keyword of no CID table", install + "DESCRIPTION: late\n", UC_ERR_PROFILE, {"KVXUC005E", "DESCRIPTION"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = logged().size();
    Record cf(ctx());
    EXPECT_EQ(read(kCidHead + c.section, cf), c.rc);
    const std::string log = logged().substr(before);
    size_t at = 0;
    for (const std::string& m : c.logged) {
      at = log.find(m, at);
      EXPECT_NE(at, std::string::npos) << m << " in " << log;
    }
  }
}

TEST_F(CidTest, ARecordWithoutInstallProgramWritesNothing) {
  Record cf(ctx());
  ASSERT_EQ(read(kCidHead, cf), 0) << logged();
  EXPECT_EQ(profile_of(cf).find("INSTALL PROGRAM"), std::string::npos);
  EXPECT_EQ(build(cf, "empty.cf"), UC_ERR_CID_EMPTY);
  EXPECT_FALSE(fs::exists(path("empty.cf")));
}

// The whole road: one profile with every section, built, dumped, read back
// and written out by the agent's reader.
TEST_F(CidTest, AProfileWithEverySectionIsBuiltReadBackAndInstalledAsWorkedOutByHand) {
  co_test::write_file(path("install.rsp"), "host=$(HOST)\n");
  co_test::write_file(path("m2.rsp"), "fix two on $(HOST) ok\n");
  const std::string profile =
      kCidHead +
      "SOFTWARE PREREQUISITE: SW.BASE.REF.1\nSOFTWARE PREREQUISITE: SW.LIB.REF.2\n"
      "HARDWARE PREREQUISITE: MEMORY >= 64\n"
      "DEFAULT TOKEN: DIR = /opt/office\nDEFAULT TOKEN: NT(WINDOWS_NT) = c:\\office\n"
      "REMOTE DIRECTORY:\nSERVER NAME: fs1\nEXPORTED DIRECTORY: /export\nMOUNTED FILE SYSTEM: /mnt\n"
      "CONDITION: THW.MEMORY >= 64\n"
      // Before the sections: a section would take it as its own command.
      "PRE-INSTALL: prep.cmd\n"
      "PRODUCT:\n    TAG: editor\n    COST: 5\n    DESCRIPTION: \"Fast \\\"vi\\\" editor\"\n"
      "    FILESET:\n        TAG: core\n    FILESET:\n        TAG: help\n"
      "PRODUCT:\n    TAG: viewer\n    DESCRIPTION:\n\"View\nonly\"\n    FILESET:\n        TAG: all\n"
      "DYNAMIC SECTION: LAN\n    CONDITION: THW.LAN = 1\n    PRE-INSTALL: lan.cmd\n"
      "DYNAMIC SECTION: WAN\n    CONDITION: OPS.NAME = WINDOWS_NT\n"
      "    SOFTWARE PREREQUISITE: SW.WAN.REF.1\n    POST-REMOVE: wan.cmd\n"
      "INSTALL PROGRAM:\n    PROGRAM NAME: setup.exe\n    RESPONSE FILE: " + path("install.rsp") + "\n"
      "MAINTENANCE SYSTEM:\n    INSTALL PROGRAM:\n        PROGRAM NAME: fix1.exe\n"
      "    INSTALL PROGRAM:\n        PROGRAM NAME: fix2.exe\n        RESPONSE FILE: " + path("m2.rsp") + "\n";
  Record cf(ctx());
  ASSERT_EQ(read(profile, cf), 0) << logged();
  ASSERT_EQ(build(cf, "office.cf"), 0) << logged();

  // By hand: envelope 2752; 2 x 96 software and 188 hardware prerequisites,
  // 2 x 66 tokens, 720 remote directory: products at 3984. Products:
  // 672 + 19 ("Fast "vi" editor" + 1 + 2 quotes) + 2 x 531 = 1753, and
  // 672 + 10 + 531 = 1213: 2966; the condition's one line length at 6950,
  // its 16 bytes at 6952; sections at 6968: LAN 2848 + 2 + 11 = 2861, WAN
  // 2848 + 2 + 21 + 96 = 2967; the CID part at 12796, its response files
  // at 12796 + 15228 = 28024.
  const std::string d = dump(path("office.cf"));
  for (const std::string& line : std::vector<std::string>{"swp_offset 2752", "hwp_offset 2944", "tok_offset 3132", "rdir_offset 3264", "prd_offset 3984",
        "cond_lines 6950", "cond_offset 6952", "dys_offset 6968", "drv_offset 12796", "productslen 2966",
        "descr_len 19", "descr_len 10", "total_length 2861", "total_length 2967", "dys_length 5828",
        "numdynsects 2", "part1_len 28024", "install_drv \"KVXCIDI\"", "maint_count 2", "preinstall \"prep.cmd\"",
        "maint.2.rspfile \"" + path("m2.rsp") + "\"", "entry 0 offset 28024 length 13",
        "entry 1 offset 28037 length 0", "entry 2 offset 28037 length 22", "entry 3 offset 28059 length 0",
        "compression.kind 0"})
    EXPECT_NE(d.find(line + "\n"), std::string::npos) << line << " in\n" << d;
  EXPECT_EQ(fs::file_size(path("office.cf")), 28024u + 13 + 22);

  // Read back into a record and written as a profile: the normal form.
  Record back(ctx());
  ASSERT_EQ(uc_read_local(ctx(), path("office.cf").c_str(), back.get(), 0, nullptr, nullptr, 0, 0), 0) << logged();
  const std::string normal = profile_of(cf, "normal.prof");
  EXPECT_EQ(profile_of(back), normal);
  // And the normal form reads as the profile did.
  Record again(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), path("out.prof").c_str(), again.get(), nullptr, nullptr, 0, 0), 0) << logged();
  EXPECT_EQ(profile_of(again, "again.prof"), normal);

  // The agent's way: the response files with a target's tokens.
  std::vector<char> list(co_token_list_size(1));
  auto* tokens = reinterpret_cast<CO_TOKEN_LIST*>(list.data());
  tokens->count = 1;
  std::strcpy(co_token_defs(tokens)[0].name, "HOST");
  std::strcpy(co_token_defs(tokens)[0].value, "pc42");
  cfhandle h{};
  CF_ENVELOPE env{};
  ASSERT_EQ(cc_open(ctx(), path("office.cf").c_str(), CO_O_RDONLY, CC_OPEN_READ, nullptr, &h, &env), 0);
  CID_RSP_HEADER rsp{};
  ASSERT_EQ(cc_read_cid_rsphdr(ctx(), &h, &rsp), 0);
  fs::create_directories(path("tmp"));
  const std::string work = static_cast<const BN_CFG*>(co_croca(ctx(), 1))->work_area;
  fs::create_directories(work);
  EXPECT_EQ(cc_read_cid_respfiles(ctx(), &rsp, &h, path("tmp").c_str(), tokens), 0);
  cc_close(ctx(), &h);
  EXPECT_EQ(co_test::read_file(work + "/RSPFILE1"), "host=pc42\n");
  EXPECT_EQ(co_test::read_file(work + "/RSPFILE2"), "fix two on pc42 ok\n");
}

// A fetch in two parts takes part1_len bytes: the CID part must be whole in
// it whatever sections lie before the driver part.
TEST_F(CidTest, TheFirstPartOfACidChangeFileHoldsItsWholeCidPart) {
  Record cf(ctx());
  ASSERT_EQ(read(kCidHead + "CONDITION: THW.A = 1\nPRODUCT:\nTAG: p\nFILESET:\nTAG: f\n"
                            "INSTALL PROGRAM:\nPROGRAM NAME: setup.exe\n",
                 cf),
            0)
      << logged();
  ASSERT_EQ(build(cf, "p.cf"), 0) << logged();
  cfhandle h{};
  CF_ENVELOPE env{};
  ASSERT_EQ(cc_open(ctx(), path("p.cf").c_str(), CO_O_RDONLY, CC_OPEN_READ, nullptr, &h, &env), 0);
  cc_close(ctx(), &h);
  EXPECT_EQ(env.part1_len, h.drv_offset + CID_RSP_DATA_AT);
  EXPECT_EQ(fs::file_size(path("p.cf")), env.part1_len);
}

}  // namespace
