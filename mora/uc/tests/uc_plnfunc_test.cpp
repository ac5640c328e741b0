// The plan functions: each FUNCTION text read into its entry's request
// record, written back as the writer gives it, and the refusals of each
// function's options.
#include <functional>
#include <string>

#include "mora/co/bytes.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_testenv.h"

namespace {

using pln_test::one_entry;
using pln_test::Plan;

class PlanFunctionTest : public UcTest {
 protected:
  pln_test::Profiles profiles() { return {ctx(), dir()}; }
};

using Check = std::function<void(const pln_entry_info&, const pln_summary&)>;

struct Accepted {
  std::string function;
  std::string written;  // the FUNCTION value the writer gives back
  Check check;
};

// Each text reads, holds what `check` says, and is written as `written`,
// which reads back to the same entry.
TEST_F(PlanFunctionTest, EachFunctionReadsAndWritesBack) {
  const Accepted cases[] = {
      {"INST APP.ED.REF.1 -N", "INST APP.ED.REF.1 -Z O -V A -N",
       [](const pln_entry_info& e, const pln_summary&) {
         const pln_block& b = e.block;
         EXPECT_EQ(b.request_type, Q_INSTALL_REQ);
         EXPECT_EQ(b.cf_kind, UC_GLOB_KIND_SET);
         EXPECT_EQ(b.file_kind, UC_GLOB_KIND_NONE);
         EXPECT_EQ(b.req_words[0], -1);
         EXPECT_EQ(b.req_words[3], -1);
         EXPECT_EQ(b.opt.inst.removable, 48);
         EXPECT_EQ(b.opt.inst.auto_accept, 255);
         EXPECT_EQ(b.opt.inst.setting[2], 16);
         EXPECT_EQ(b.opt.inst.force, 48);
         EXPECT_EQ(b.opt.inst.extend_jfs, 255);
         EXPECT_EQ(b.opt.inst.coreq[0].offset[0], 0xFF);
         EXPECT_EQ(b.time_zone, 1);
         EXPECT_EQ(e.vector, nullptr);
       }},
      {"INST APP.ED.REF.1 C1.X.REF.1 C2.X.REF.1 C3.X.REF.1 C4.X.REF.1 C5.X.REF.1 C6.X.REF.1 -A -F -I -E -V s -DC "
       "-HD -DM W -C b -Z d",
       "INST APP.ED.REF.1 C1.X.REF.1 C2.X.REF.1 C3.X.REF.1 C4.X.REF.1 C5.X.REF.1 C6.X.REF.1 -Z D -V S -A -F -I -E "
       "-DC -HD -DM W -C B",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.opt.inst.auto_accept, 16);
         EXPECT_EQ(e.block.opt.inst.area, 48);
         EXPECT_EQ(e.block.disc_mode, 3);
         EXPECT_EQ(e.block.time_zone, 0);
         ASSERT_NE(e.vector, nullptr);
         EXPECT_EQ(e.block.vector_length, 12u);
         const auto* v = static_cast<const uint8_t*>(e.vector);
         EXPECT_EQ(co::bytes::load16le(v), 19);
         EXPECT_EQ(co::bytes::load16le(v + 4), 48);
         EXPECT_EQ(co::bytes::load16le(v + 6), 32);
         EXPECT_EQ(co::bytes::load16le(v + 8), 0xFFFF);
       }},
      {"INST APP.ED.REF.1 -C B", "INST APP.ED.REF.1 -Z O -V A -C B",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(co::bytes::load16le(static_cast<const uint8_t*>(e.vector) + 4), 16);
       }},
      {"UPDCM -N activated", "UPDCM  -N ACTIVATED -Z O",
       [](const pln_entry_info& e, const pln_summary& p) {
         EXPECT_EQ(e.block.opt.updcm.action, 1);
         EXPECT_EQ(e.block.opt.updcm.force, 48);
         EXPECT_EQ(p.major_version, 2u);
       }},
      {"UPDCM APP.ED.REF.1 -N inerror -F -I", "UPDCM APP.ED.REF.1 -N INERROR -Z O -I -F",
       [](const pln_entry_info& e, const pln_summary&) { EXPECT_EQ(e.block.opt.updcm.cm_status, 32); }},
      {"REM APP.ED.REF.1", "REM APP.ED.REF.1 -Z O -V A",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.opt.words.first, 32);
         EXPECT_EQ(e.block.opt.words.second, 32);
       }},
      {"REM APP.ED.REF.1 -V S -I -DC", "REM APP.ED.REF.1 -Z O -V S -I -DC", nullptr},
      {"ACC APP.ED.REF.1 -I -DC -HD", "ACC APP.ED.REF.1 -Z O -I -DC -HD", nullptr},
      {"UNINST APP.ED -V s -I", "UNINST APP.ED -Z O -V S -I",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.request_type, Q_UNINSTALL_REQ);
         EXPECT_EQ(e.block.opt.words.first, 48);
         EXPECT_EQ(e.block.opt.words.second, 16);
       }},
      {"ACT -F", "ACT -Z O -F", [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.opt.words.first, 32);
         EXPECT_EQ(e.block.opt.words.second, 255);
       }},
      {"ACT", "ACT -Z O", nullptr},
      {"AUTH APP.ED.REF.1", "AUTH APP.ED.REF.1 -Z O", nullptr},
      {"UNAUTH APP.ED.REF.1", "UNAUTH APP.ED.REF.1 -Z O",
       [](const pln_entry_info& e, const pln_summary&) { EXPECT_EQ(e.block.request_type, Q_UNAUTHORIZE_REQ); }},
      {"EXEC APP.RUN.REF.1 -A \"a b\"", "EXEC APP.RUN.REF.1 -Z O -A \"a b\"",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.opt.exec.setting, 1);
         EXPECT_EQ(e.block.request_flags, 0u);
       }},
      {"EXEC APP.RUN.REF.1", "EXEC APP.RUN.REF.1 -Z O", nullptr},
      {"EXECF /opt/Run.sh", "EXECF /opt/Run.sh -Z O",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.request_flags, UC_RF_EXECF);
         EXPECT_STREQ(e.block.local_name, "/opt/Run.sh");
         EXPECT_EQ(e.block.local_name_len, 11);
       }},
      {"DEL DATA.FILE.ONE", "DEL DATA.FILE.ONE -Z O",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.delete_kind, UC_GLOB_KIND_SET);
         EXPECT_EQ(e.block.delete_mark, 1);
         EXPECT_EQ(e.block.cf_kind, UC_GLOB_KIND_NONE);
         EXPECT_EQ(e.block.cf_glob.text[0], '\0');
         EXPECT_EQ(e.block.opt.words.first, 1);
       }},
      {"DELF /tmp/Old.log", "DELF /tmp/Old.log -Z O", nullptr},
      {"INV -DA 05/02/26", "INV -DA 05/02/26 -Z O",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.request_flags & UC_RF_WINDOW, 0u);
         EXPECT_EQ(e.block.exec_time_wnd.notaft.date.year, 2026);
       }},
      {"VERCM APP.ED.*", "VERCM APP.ED.*.*.*.*.*.*.*.* -Z O",
       nullptr},
      {"SEND DATA.FILE.ONE -W ws2 -O -S p", "SEND DATA.FILE.ONE -W ws2 -Z O -O -S P",
       [](const pln_entry_info& e, const pln_summary&) {
         const fetch_store_req& f = e.block.opt.fetch;
         EXPECT_EQ(e.block.request_type, FETCH_REQ);
         EXPECT_EQ(e.block.request_flags, UC_RF_SEND);
         EXPECT_EQ(e.block.file_kind, UC_GLOB_KIND_FILE);
         EXPECT_EQ(f.replace, 3);
         EXPECT_EQ(f.src_compress, 1);
         EXPECT_EQ(f.tgt_compress, 0);
         EXPECT_EQ(f.compress.kind, 0);
         EXPECT_STREQ(f.transfer_target, "ws2");
       }},
      {"SENDF /d/File.txt -TX -Y0 /t/a -Y3 /t/b", "SENDF /d/File.txt -Z O -Y0 /t/a -Y3 /t/b -A LZW -TX",
       [](const pln_entry_info& e, const pln_summary&) {
         const fetch_store_req& f = e.block.opt.fetch;
         EXPECT_EQ(f.code_page, 0xFFFF);
         EXPECT_EQ(f.compress.kind, 2);
         EXPECT_STREQ(f.compress.name, "QLONLZW");
         EXPECT_EQ(std::memcmp(&f.compress, &f.compress2, sizeof f.compress), 0);
       }},
      {"SENDF /d/f -Y0 /d/f -A SNA -R U", "SENDF /d/f -Z O -R U -A SNA", nullptr},
      {"SENDF /d/f -A lzw", "SENDF /d/f -Z O -A lzw",
       [](const pln_entry_info& e, const pln_summary&) { EXPECT_STREQ(e.block.opt.fetch.compress.name, "lzw"); }},
      {"SENDF /d/f -A \"MYZIP   -9 -q\" -S U", "SENDF /d/f -Z O -S U -A \"MYZIP -9 -q\"",
       [](const pln_entry_info& e, const pln_summary&) {
         const fetch_store_req& f = e.block.opt.fetch;
         EXPECT_STREQ(f.compress.parms, "-9 -q");
         EXPECT_EQ(f.src_compressed, 1);
       }},
      {"RTRV DATA.FILE.ONE ws3 -R p", "RTRV DATA.FILE.ONE ws3 -Z O -R P",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_EQ(e.block.request_flags, UC_RF_RTRV);
         EXPECT_STREQ(e.block.opt.fetch.transfer_target, "ws3");
       }},
      {"RTRVF /d/f ws3 -Y /here/f", "RTRVF /d/f ws3 -Z O -Y /here/f -A LZW",
       [](const pln_entry_info& e, const pln_summary&) {
         EXPECT_STREQ(e.block.opt.fetch.local_names[0], "/d/f");
         EXPECT_STREQ(e.block.opt.fetch.local_names[1], "/here/f");
       }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.function);
    Plan plan(ctx());
    ASSERT_EQ(profiles().read(one_entry(c.function), plan), 0) << logged();
    if (c.check) c.check(plan.entry(0), *plan.get());
    const std::string written = profiles().function_of(plan);
    EXPECT_EQ(written, c.written);
    Plan again(ctx());
    ASSERT_EQ(profiles().read(one_entry(written), again), 0) << logged();
    EXPECT_EQ(std::memcmp(&plan.entry(0).block, &again.entry(0).block, sizeof(pln_block)), 0);
  }
}

TEST_F(PlanFunctionTest, OptionsAreRefusedWithTheirMessages) {
  struct Case {
    std::string function;
    const char* message;  // "" when the refusal has none of its own
  };
  const Case cases[] = {
      {"INST APP.ED.REF.1 -N -A", "KVXUC286E"},
      {"INST APP.ED.REF.1 -V X", "KVXUC277E"},
      {"INST APP.ED.REF.1 -DM W", "KVXUC571E"},
      {"INST APP.ED.REF.1 -DM X -C B", "KVXUC569E"},
      {"INST APP.ED.REF.1 -C X", "KVXUC570E"},
      {"INST APP.ED.REF.1 C1.X.REF.1 C2.X.REF.1 C3.X.REF.1 C4.X.REF.1 C5.X.REF.1 C6.X.REF.1 C7.X.REF.1",
       "KVXUC293E"},
      {"INST APP.ED.REF.1 C1.*", ""},
      {"INST APP.ED.REF.* ", "KVXUC278E"},
      {"INST APP.ED.REF.1 -HD", ""},
      {"UPDCM -N IRA", "KVXUC557E"},
      {"UPDCM APP.ED.REF.1 -N REBOOTED", "KVXUC557E"},
      {"UPDCM APP.ED.REF.1", "KVXUC298E"},
      {"REM APP.ED.*", "KVXUC278E"},
      {"UNINST APP.PRD.REF.1", "KVXUC303E"},
      {"UNINST APP.PRD(H)", "KVXUC302E"},
      {"UNINST APP.P?D", "KVXUC302E"},
      {"UNINST " + std::string(59, 'A'), "KVXUC292E"},
      {"EXEC APP.RUN.REF.1 -A " + std::string(254, 'a'), "KVXUC291E"},
      {"ACT -Z X", "KVXUC281E"},
      {"ACT -Z OO", "KVXUC281E"},
      {"RTRV DATA.FILE.ONE -O", "KVXUC301E"},
      {"SEND DATA.FILE.* ", "KVXUC278E"},
      {"SEND DATA.FILE.ONE -W " + std::string(64, 'w'), "KVXUC306E"},
      {"SEND DATA.FILE.ONE -S X", "KVXUC307E"},
      {"SENDF /d/f -C 850", "KVXUC347E"},
      {"SENDF /d/f -TX -C 99999", "KVXUC308E"},
      {"SENDF /d/f -A ABCDEFGHIJKLM", "KVXUC345E"},
      {"SENDF /d/f -A \"Z " + std::string(28, 'p') + "\"", "KVXUC346E"},
      {"SENDF /d/f -Y8 x", "KVXUC301E"},
      {"SENDF " + std::string(256, 'f'), "KVXUC304E"},
      {"RTRVF /d/f -W x", "KVXUC301E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const size_t from = logged().size();
    Plan plan(ctx());
    EXPECT_EQ(profiles().read(one_entry(c.function), plan), UC_PLN_ERROR);
    EXPECT_NE(logged().find(c.message, from), std::string::npos) << logged().substr(from);
  }
  // Limits that are reached but not passed.
  for (const std::string& ok : {"SENDF /d/f -A \"Z " + std::string(27, 'p') + "\"", std::string("SENDF /d/f -A ABCDEFGHIJKL"),
                                "UNINST " + std::string(58, 'A')}) {
    Plan plan(ctx());
    EXPECT_EQ(profiles().read(one_entry(ok), plan), 0) << ok;
  }
}

// The window: dates and times in order, a one-day window needs both times
// in increasing order, and a recurring plan limits which may be given.
TEST_F(PlanFunctionTest, TheExecutionWindowIsCheckedAsAWhole) {
  struct Case {
    std::string head;
    std::string options;
    uint16_t rc;
    const char* message;
  };
  const std::string daily = "RECURSION TYPE: RECURSION_BY_DAY\n";
  const std::string interval = "RECURSION TYPE: RECURSION_BY_INTERVAL\n";
  const Case cases[] = {
      {"", "-DB 05/01/26 -DA 05/01/26", UC_PLN_ERROR, "KVXUC280E"},
      {"", "-DB 05/01/26 -DA 05/01/26 -TB 08:00 -TA 17:00", 0, ""},
      {"", "-DB 05/01/26 -DA 05/01/26 -TB 17:00 -TA 08:00", UC_PLN_ERROR, "KVXUC280E"},
      {"", "-DB 05/01/26 -DA 05/01/26 -TB 08:00 -TA 08:00", UC_PLN_ERROR, "KVXUC280E"},
      {"", "-DB 05/01/26 -DA 05/02/26 -TB 17:00 -TA 08:00", 0, ""},
      {"", "-DB 05/03/26 -DA 05/02/26", UC_PLN_ERROR, "KVXUC280E"},
      {"", "-DB 13/01/26", UC_PLN_ERROR, "KVXUC279E"},
      {"", "-TB 25:00", UC_PLN_ERROR, "KVXCL288E"},
      {daily, "-TB 08:00", 0, ""},
      {daily, "-DB 05/01/26", UC_PLN_ERROR, "KVXUC319E"},
      {interval, "-TA 08:00", UC_PLN_ERROR, "KVXUC320E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + c.options);
    const size_t from = logged().size();
    Plan plan(ctx());
    EXPECT_EQ(profiles().read(pln_test::kHead + c.head + "ENTRY:\nFUNCTION: INV " + c.options + "\n", plan), c.rc);
    EXPECT_NE(logged().find(c.message, from), std::string::npos) << logged().substr(from);
  }
  Plan plan(ctx());
  ASSERT_EQ(profiles().read(one_entry("INV -TB 08:00"), plan), 0);
  const pln_block& b = plan.entry(0).block;
  EXPECT_EQ(b.request_flags & UC_RF_WINDOW, UC_RF_WINDOW);
  EXPECT_EQ(b.exec_time_wnd.notbef.time.hour, 8);
  EXPECT_EQ(b.exec_time_wnd.notaft.time.hour, 0xFF);
  EXPECT_EQ(b.exec_time_wnd.notaft.time.second, 0xFF);
  EXPECT_EQ(b.exec_time_wnd.notbef.date.year, 0);
}

}  // namespace
