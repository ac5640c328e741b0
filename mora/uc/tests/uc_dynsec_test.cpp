// DYNAMIC SECTION blocks as a user writes them: what a section holds and
// how long it is, where a block ends, each refusal with its message and
// code, and sections written back as indented blocks that read the same.
#include <string>
#include <vector>

#include "mora/co/textread.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_dynsec.h"

namespace {

using uc_test::kMinimal;
using uc_test::Record;

const std::string kLan =
    "DYNAMIC SECTION: LAN\n"
    "    CONDITION: THW.LAN = 1 &\n"
    "    THW.MEMORY >= 8\n"
    "    SOFTWARE PREREQUISITE: SW.NET.REF.1\n"
    "    SOFTWARE PREREQUISITE: SW.TCP.REF.1\n"
    "    REMOTE DIRECTORY:\n"
    "      SERVER NAME: fs1\n"
    "      EXPORTED DIRECTORY: /export\n"
    "      MOUNTED FILE SYSTEM: /mnt\n"
    "    PRE-INSTALL: lan_setup   --quiet\n";
const std::string kWan =
    "DYNAMIC SECTION: WAN\n"
    "    CONDITION: OPS.NAME = WINDOWS_NT\n"
    "    POST-REMOVE: wan_cleanup\n";

std::vector<const dys_summary*> sections_of(const Record& cf) {
  std::vector<const dys_summary*> v;
  for (const DC_LIST_ELEMENT* e = cf->dys.first; e != nullptr; e = e->next)
    v.push_back(static_cast<const dys_summary*>(e->data));
  return v;
}

class DynSecTest : public UcTest {
 protected:
  std::string path(const char* name) const { return dir() + "/" + name; }
  uint16_t read(const std::string& text, Record& cf) {
    co_test::write_file(path("d.prof"), text);
    return uc_read_prof(ctx(), path("d.prof").c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
};

TEST_F(DynSecTest, ABlockBecomesASectionAndEndsAtTheFirstForeignKeyword) {
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + kLan + kWan + "DESCRIPTION: after the sections\n", cf), 0) << logged();
  const auto s = sections_of(cf);
  ASSERT_EQ(s.size(), 2u);
  const dys_summary& lan = *s[0];
  EXPECT_STREQ(lan.name, "LAN");
  EXPECT_EQ(std::string(lan.cond), "THW.LAN = 1 &THW.MEMORY >= 8");
  EXPECT_EQ(lan.cond_lines_num, 2);
  ASSERT_EQ(lan.numswprereqs, 2);
  EXPECT_EQ(co_glob_token(lan.swp[1].global_name, 1), "TCP");
  ASSERT_EQ(lan.numremotedirs, 1);  // the sub-keyword lines did not end the block
  EXPECT_STREQ(lan.rdir[0].mounted_fs, "/mnt");
  EXPECT_STREQ(lan.pre_install, "lan_setup --quiet");
  EXPECT_EQ(lan.nummohs, 0);
  EXPECT_EQ(lan.total_length, 2848u + 2 * 2 + 28 + 2 * 96 + 720);
  EXPECT_EQ(s[1]->total_length, 2848u + 2 + 21);
  EXPECT_EQ(cf.env().dys_length, lan.total_length + s[1]->total_length);
  EXPECT_EQ(cf.env().numdynsects, 2);
  // The section's parts are not the change file's own.
  EXPECT_EQ(cf.env().numswprereqs, 0);
  EXPECT_EQ(cf.env().cond_length, 0);
  EXPECT_STREQ(cf.env().description, "after the sections");
  // No command of the change file's own runs unconditioned.
  EXPECT_EQ(cf.env().to_be_cut, 2);
}

TEST_F(DynSecTest, ARefusedSectionIsSaidWithItsMessageAndCode) {
  const std::string cond = "    CONDITION: THW.A = 1\n";
  std::string swps;
  for (int i = 0; i < 660; ++i) swps += "    SOFTWARE PREREQUISITE: SW.P" + std::to_string(i) + ".REF.1\n";
  struct Case {
    const char* what;
    std::string text;
    uint16_t rc;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"an empty name", "DYNAMIC SECTION:\n" + cond + "    PRE-INSTALL: x\n", UC_INVAL_DYS, {"KVXUC006E"}},
      {"a name of 15", "DYNAMIC SECTION: ABCDEFGHIJKLMNO\n" + cond + "    PRE-INSTALL: x\n", 0, {}},
      {"a name of 16", "DYNAMIC SECTION: ABCDEFGHIJKLMNOP\n" + cond + "    PRE-INSTALL: x\n", UC_INVAL_DYS,
       {"KVXUC012E", "ABCDEFGHIJKLMNOP", "longer than 15"}},
      {"two sections of one name", kWan + kWan, UC_INVAL_DYS, {"KVXUC563E", "WAN"}},
      {"a section without condition", "DYNAMIC SECTION: X\n    PRE-INSTALL: x\n", UC_INVAL_DYS,
       {"KVXUC561E", "CONDITION"}},
      {"prerequisites alone condition nothing",
       "DYNAMIC SECTION: X\n" + cond + "    SOFTWARE PREREQUISITE: SW.A.REF.1\n", UC_INVAL_DYS, {"KVXUC562E"}},
      {"a command twice", "DYNAMIC SECTION: X\n" + cond + "    PRE-INSTALL: x\n    PRE-INSTALL: y\n", UC_INVAL_DYS,
       {"KVXUC032E", "PRE-INSTALL"}},
      {"a command without value", "DYNAMIC SECTION: X\n" + cond + "    PRE-INSTALL:\n", UC_INVAL_DYS,
       {"KVXUC006E", "PRE-INSTALL"}},
      {"a command of 256", "DYNAMIC SECTION: X\n" + cond + "    PRE-INSTALL: " + std::string(256, 'c') + "\n",
       UC_INVAL_DYS, {"KVXUC012E", "longer than 255"}},
      {"a command of 255", "DYNAMIC SECTION: X\n" + cond + "    PRE-INSTALL: " + std::string(255, 'c') + "\n", 0, {}},
      {"a condition that does not verify", "DYNAMIC SECTION: X\n    CONDITION: TAK.K = 1\n    PRE-INSTALL: x\n",
       UC_INVAL_DYS, {"KVXSF034E", "KVXUC568E"}},
      {"sections of 64 KB or more", "DYNAMIC SECTION: X\n" + cond + "    PRE-INSTALL: x\n" + swps, UC_INVAL_DYS,
       {"KVXUC575E", "65535"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = logged().size();
    Record cf(ctx());
    EXPECT_EQ(read(kMinimal + c.text, cf), c.rc);
    const std::string log = logged().substr(before);
    for (const std::string& m : c.logged) EXPECT_NE(log.find(m), std::string::npos) << m << " in " << log;
    if (c.rc != 0) {
      EXPECT_EQ(cf->dys.first, nullptr);
      EXPECT_EQ(cf.env().numdynsects, 0);
    }
  }
}

// A VantixINSTP package cannot run a command before activation; its
// records come from change files, so the handler is called as the reader
// would call it.
TEST_F(DynSecTest, PreActivateIsRefusedInAVantixInstpRecord) {
  for (uint16_t type : {uint16_t{1}, uint16_t{11}}) {
    SCOPED_TRACE(type);
    co_test::write_file(path("rest"), "    CONDITION: THW.A = 1\n    PRE-ACTIVATE: go\n");
    S_READ_INFO text{};
    char buf[350];
    ASSERT_EQ(co_open_text(ctx(), path("rest").c_str(), &text, buf, sizeof buf, "#", CO_TEXT_TRIM), 0);
    Record cf(ctx());
    uc_new_cf(ctx(), cf.get(), 0, type);
    char name[] = "S";
    EXPECT_EQ(dys_parse(ctx(), "p", &text, name, cf.get(), nullptr, nullptr, 0), type == 1 ? UC_INVAL_DYS : 0);
    if (type == 1) { EXPECT_LOGGED("KVXUC005E"); }
    co_close_text(ctx(), &text);
    if (DC_LIST* objects = uc_dyn_obj_list(ctx())) co_free_list(ctx(), objects);
  }
}

TEST_F(DynSecTest, SectionsAreWrittenAsIndentedBlocksThatReadTheSame) {
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + kLan + kWan, cf), 0) << logged();
  ASSERT_EQ(uc_write_prof(ctx(), path("out.prof").c_str(), cf.get(), nullptr, 0, 0, 0, nullptr), 0) << logged();
  const std::string text = co_test::read_file(path("out.prof"));
  // A profile line: the keyword behind its indentation, blanks to column 30.
  auto line = [](const std::string& kw, const std::string& v) {
    return "\n" + kw + ":" + std::string(30 - kw.size(), ' ') + v + "\n";
  };
  for (const std::string& expected : std::vector<std::string>{
           line("DYNAMIC SECTION", "LAN") + "    CONDITION:", "\nTHW.LAN = 1 &\nTHW.MEMORY >= 8\n",
                                   line("    SOFTWARE PREREQUISITE", "SW.NET.REF.1"), line("      SERVER NAME", "fs1"),
                                   line("    PRE-INSTALL", "lan_setup --quiet"), line("DYNAMIC SECTION", "WAN")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  Record back(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), path("out.prof").c_str(), back.get(), nullptr, nullptr, 0, 0), 0) << logged();
  ASSERT_EQ(uc_write_prof(ctx(), path("again.prof").c_str(), back.get(), nullptr, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(co_test::read_file(path("again.prof")), text);
}

}  // namespace
