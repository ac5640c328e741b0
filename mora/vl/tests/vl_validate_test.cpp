// The validation entry points and their work records: the order of the
// checks and the first refusal, one read of each record per validation,
// nothing held after any path, the flag rewrite for local and remote destinations, and the generic form.
#include <gtest/gtest.h>

#include <filesystem>

#include <iomanip>
#include <sstream>

#include "mora/cc/tests/cf_samples.h"
#include "mora/co/file.h"
#include "mora/vl/tests/vl_testenv.h"
#include "tests/support/open_watch.h"

namespace {

using vl_test::put_text;

constexpr const char* kCf = "ACME.TOOL.REF.V1";
constexpr const char* kGone = "ACME.GONE.REF.V1";  // never catalogued

size_t open_files(CO_CTX ctx) {
  size_t n = 0;
  for (CO_FILE_REC* f = co_tcb(ctx)->task_file; f; f = f->next) ++n;
  return n;
}

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

class Validate : public vl_test::VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    scene(kCf);
  }
  // What the task holds: memory blocks and open files.
  std::pair<size_t, size_t> held() const { return {sf_test::task_blocks(ctx()), open_files(ctx())}; }
  static bool read_nothing() {
    const VL_READ_COUNTS& c = vl_read_counts();
    return c.tgtcfg == 0 && c.cat == 0 && c.cms == 0 && c.cf == 0;
  }
};

TEST_F(Validate, ChecksRunInTheTablesOrderAndStopAtTheFirstRefusal) {
  Trg ui;
  ui.type = DB_TARGET_UI | DB_TARGET_LOCAL;
  ui.tak = 4;
  target("ui4", ui);
  catalog("ACME.KEYED", 2);
  struct Case {
    const char* dest;
    uint32_t flags;
    uint32_t result, sense;
    const char* failing;
    const char* not_logged;  // the message of a later check that must not run
  };
  const Case cases[] = {
      {"ui4", VL_CHK_TRGT_TYPES | VL_CHK_TRGT_AK, VL_CHK_TRGT_AK, VL_SENSE_ACCESS_KEY, "", "KVXVL018E"},
      {"ui4", VL_CHK_TRGT_TYPES | VL_CHK_DATA_AK, VL_CHK_DATA_AK, VL_SENSE_ACCESS_KEY, "ACME.KEYED", "KVXVL018E"},
      {"ui4", VL_CHK_TRGT_AUTH | VL_CHK_TRGT_TYPES, VL_CHK_TRGT_TYPES, VL_SENSE_TARGET_KIND, "", "KVXVL026E"},
      {"ui4", VL_CHK_PREREQS | VL_CHK_FOCAL_PNT | VL_CHK_TRGT_TYPES, VL_CHK_TRGT_TYPES, VL_SENSE_TARGET_KIND, "",
       "KVXVL004E"},
      {"nope", VL_CHK_DATA_AK | VL_CHK_TRGT_AK | VL_CHK_TARGETS, VL_CHK_TARGETS, VL_SENSE_NO_TARGET, "",
       "KVXVL054E"},
      {"ag1", VL_CHK_CF_AUTH | VL_CHK_TRGT_AUTH, VL_CHK_TRGT_AUTH, VL_SENSE_NOT_AUTH, "ACME.KEYED", "KVXVL004E"},
  };
  for (const Case& c : cases) {
    auto q = request(Q_INSTALL_REQ, c.dest, "ACME.KEYED");
    const size_t from = log_size();
    const Outcome o = validate(*q, c.flags, 0, 0);
    EXPECT_EQ(o.result, c.result) << c.dest << " " << hex(c.flags);
    EXPECT_EQ(o.sense, c.sense) << c.dest << " " << hex(c.flags);
    EXPECT_EQ(o.failing, c.failing) << c.dest << " " << hex(c.flags);
    EXPECT_FALSE(logged(c.not_logged, from)) << c.dest << " " << hex(c.flags) << "\n" << log();
  }
}

TEST_F(Validate, AFlagWordThatSelectsNoCheckReadsNothingAndPasses) {
  for (uint32_t flags : {0u, 0x200u | 0x400u | 0x200000u | 0x08000000u | 0x70000000u}) {
    auto q = request(Q_INSTALL_REQ, "nope", kGone);
    reset_counts();
    const size_t from = log_size();
    const Outcome o = validate(*q, flags);
    EXPECT_EQ(o.result, 0u) << hex(flags);
    EXPECT_EQ(o.sense, 0u);
    EXPECT_EQ(o.failing, "");
    EXPECT_TRUE(read_nothing()) << hex(flags);
    EXPECT_FALSE(logged("KVXVL", from));
  }
}

TEST_F(Validate, EachRecordIsReadOnceAndEverythingIsReleasedOnEveryPath) {
  // Change files on disk; the main one's condition does not parse, so the
  // dynamic-section check ends in a system error with every record held.
  auto change_file = [&](const std::string& name, const std::vector<std::string>& condition) {
    cf::Envelope e;
    e.global_name = name;
    for (const std::string& l : condition) e.cond_length = static_cast<uint16_t>(e.cond_length + l.size());
    e.cond_lines_num = static_cast<uint16_t>(condition.size());
    const std::string path = (dir() / (name + ".cf")).string();
    cf::write(path, cf::cat({e.image(), cf::condition(condition)}));
    return path;
  };
  catalog(kCf, 0, CLASS_SOFTWARE, change_file(kCf, {"((THW.A = 1"}));
  const std::string co1 = change_file("ACME.CO1", {}), co2 = change_file("ACME.CO2", {});
  catalog("ACME.CO1", 0, CLASS_SOFTWARE, co1);
  catalog("ACME.CO2", 0, CLASS_SOFTWARE, co2);
  put_cms("ag1", kCf, CMS_AUTHORISED | CM_DISTRIBUTED);
  const uint32_t all = VL_CHK_TARGETS | VL_CHK_TRGT_AK | VL_CHK_SRC_TRGT_AK | VL_CHK_DATA_AK |
                       VL_CHK_TRGT_TYPES | VL_CHK_FOCAL_PNT | VL_CHK_TRGT_AUTH | VL_CHK_CF_AUTH;
  struct Case {
    const char* what;
    const char* dest;
    const char* coreq;
    uint32_t flags, dak, result;
    VL_READ_COUNTS reads;
  };
  const Case cases[] = {
      {"passes", "ag1", "ACME.CO2", all, 0, 0, {1, 3, 3, 0}},
      {"refused at the first check", "nope", "ACME.CO2", all, 0, VL_CHK_TARGETS, {1, 0, 0, 0}},
      {"refused with the catalog list held", "ag1", "ACME.CO2", all, 0, VL_CHK_DATA_AK, {1, 3, 0, 0}},
      {"a catalog list that fails to fill", "ag1", kGone, all, 0, VL_CHK_DATA_AK, {1, 3, 0, 0}},
      {"system error with every record held", "ag1", "ACME.CO2", all | VL_CHK_DYN_SECTION, 0, VL_SYSTEM_ERROR,
       {1, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    catalog("ACME.CO1", c.result == VL_CHK_DATA_AK && std::string(c.coreq) != kGone ? 1 : 0, CLASS_SOFTWARE, co1);
    auto q = request(Q_INSTALL_REQ, c.dest, kCf);
    set_coreqs(*q, {"ACME.CO1", c.coreq});
    const auto before = held();
    reset_counts();
    const Outcome o = validate(*q, c.flags, 0, c.dak);
    EXPECT_EQ(o.result, c.result) << c.what;
    const VL_READ_COUNTS& r = vl_read_counts();
    EXPECT_EQ(r.tgtcfg, c.reads.tgtcfg) << c.what;
    EXPECT_EQ(r.cat, c.reads.cat) << c.what;
    EXPECT_EQ(r.cms, c.reads.cms) << c.what;
    EXPECT_EQ(r.cf, c.reads.cf) << c.what;
    EXPECT_EQ(held(), before) << c.what;
  }
}

TEST_F(Validate, CheckFunctionFitsTheChecksToALocalOrARemoteDestination) {
  put_cms("ag1", kCf, CM_DISTRIBUTED);
  put_cms("rem1", kCf, CM_DISTRIBUTED);
  constexpr uint32_t kDropped = VL_CHK_PREREQS | VL_CHK_HSTRY_RST | VL_CHK_CF_AUTH | VL_CHK_CF_FLAGS |
                                VL_CHK_DYN_SECTION;
  struct Case {
    const char* dest;
    int16_t remote;
    uint32_t flags;
    uint16_t valid;
    const char* logged_text;  // null: nothing of this library
  };
  const Case cases[] = {
      // Local: target authorization goes, the local file's checks come (the
      // signature check opens the change file, which this scene lacks).
      {"ag1", 0, VL_CHK_TRGT_AUTH, 0, "KVXVL006E"},
      {"ag1", 0, VL_CHK_TARGETS, 0, "KVXVL006E"},
      // Remote: the checks on the change file's contents go.
      {"rem1", 0, kDropped | VL_CHK_TARGETS, 1, nullptr},
      {"rem1", 0, VL_CHK_TRGT_AUTH, 0, "KVXVL026E"},
      {"ag1", 1, kDropped | VL_CHK_TARGETS, 1, nullptr},
      {"ag1", 1, VL_CHK_TRGT_AUTH, 0, "KVXVL026E"},
      // No server recorded for the destination.
      {"nope", 0, VL_CHK_TARGETS, 0, nullptr},
  };
  for (const Case& c : cases) {
    auto q = request(Q_INSTALL_REQ, c.dest, kCf);
    const size_t from = log_size();
    EXPECT_EQ(vl_check_function(ctx(), q.get(), c.remote, c.flags, 0, 0, nullptr), c.valid)
        << c.dest << " " << c.remote << " " << hex(c.flags);
    if (c.logged_text)
      EXPECT_TRUE(logged(c.logged_text, from)) << c.dest << " " << hex(c.flags) << "\n" << log();
    else
      EXPECT_FALSE(logged("KVXVL", from)) << c.dest << " " << hex(c.flags) << "\n" << log();
  }
}

class GenericValidate : public Validate {
 protected:
  // A generic record of `type` for the file `cf`; no corequisites.
  std::unique_ptr<VL_GEN_REC> gen(uint16_t type, const std::string& cf, const std::string& source) {
    auto g = std::make_unique<VL_GEN_REC>();
    std::memset(g.get(), 0, sizeof *g);
    g->type = type;
    co_init_glob(ctx(), &g->names.fetch_name);
    co_init_glob(ctx(), &g->names.stored_name.glob);
    co_init_glob(ctx(), &g->names.delete_name);
    dc_glob* name = type == QE_TYPE_FETCH ? &g->names.fetch_name : &g->names.stored_name.glob;
    EXPECT_EQ(co_dot_to_glob(ctx(), name, cf.c_str()), 0);
    std::memset(g->type_data, 0xFF, sizeof g->type_data);
    put_text(g->source, source);
    return g;
  }
  Outcome run(const VL_GEN_REC& g, uint32_t flags, uint32_t tak = 0, uint32_t dak = 0) {
    Outcome o{};
    dc_glob failing;
    o.result = vl_validate_gen(ctx(), &g, &o.sense, &failing, flags, tak, dak, nullptr);
    o.failing = dotted(ctx(), failing);
    return o;
  }
};

TEST_F(GenericValidate, ChecksTheGenericFormCannotServeAreRefusedBeforeAnythingIsRead) {
  for (uint32_t flags : {VL_CHK_TARGETS, VL_CHK_TRGT_AUTH | VL_CHK_DATA_AK, VL_CHK_TRGT_AK, 0x80000000u}) {
    auto g = gen(QE_TYPE_FETCH, kCf, "ag1");
    reset_counts();
    const size_t from = log_size();
    EXPECT_EQ(run(*g, flags).result, flags | VL_SYSTEM_ERROR) << hex(flags);
    EXPECT_TRUE(read_nothing());
    EXPECT_TRUE(logged("at point 26 (value " + hex(flags) + ")", from)) << log();
  }
}

TEST_F(GenericValidate, AFetchComesFromItsSourceAndOtherTypesHaveNoDestination) {
  catalog("ACME.KEYED", 4);
  Trg keyed;
  keyed.tak = 8;
  target("src8", keyed);
  struct Case {
    uint16_t type;
    const char* source;
    uint32_t flags, result;
    const char* failing;
  };
  const Case cases[] = {
      {QE_TYPE_FETCH, "src8", VL_CHK_DATA_AK, VL_CHK_DATA_AK, "ACME.KEYED"},
      {QE_TYPE_FETCH, "src8", VL_CHK_SRC_TRGT_AK, VL_CHK_SRC_TRGT_AK, ""},
      {QE_TYPE_FETCH, "nope", VL_CHK_SRC_TRGT_AK, VL_CHK_SRC_TRGT_AK, ""},
      {Q_REMOVE_REQ, "src8", VL_CHK_DATA_AK, VL_CHK_DATA_AK, "ACME.KEYED"},
      {Q_REMOVE_REQ, "src8", VL_CHK_SRC_TRGT_AK, 0, ""},
  };
  for (const Case& c : cases) {
    auto g = gen(c.type, "ACME.KEYED", c.source);
    const Outcome o = run(*g, c.flags);
    EXPECT_EQ(o.result, c.result) << c.type << " " << c.source << " " << hex(c.flags);
    EXPECT_EQ(o.failing, c.failing) << c.type << " " << c.source;
  }
  EXPECT_TRUE(logged("names nope, which is not a defined target")) << log();
}

TEST_F(GenericValidate, NamesWithoutTheirEndAreCutInsteadOfRunOn) {
  auto g = gen(QE_TYPE_FETCH, kCf, "");
  std::memset(g->source, 'S', sizeof g->source);
  EXPECT_EQ(run(*g, VL_CHK_SRC_TRGT_AK).result, VL_CHK_SRC_TRGT_AK);
  EXPECT_TRUE(logged("names " + std::string(63, 'S') + ", which is not a defined target")) << log();
}

// ---- the work records, through their getters ------------------------------------

class WorkRecords : public Validate {
 protected:
  // A change file on disk, catalogued under `name`.
  void change_file(const std::string& name, const cf::Bytes& bytes) {
    const std::string path = (dir() / (name + ".cf")).string();
    cf::write(path, bytes);
    catalog(name, 0, CLASS_SOFTWARE, path);
  }
  uint32_t cfdata(const QUEUE_ENTRY& q, VL_WORK& work, uint32_t* sense, dc_glob* failing) {
    return vl_get_cfdata(ctx(), &q, sense, failing, &work.cat, &work.cf, 0x77);
  }
};

TEST_F(WorkRecords, TheTargetConfigurationIsReadOnceAndAgainAfterAFailedRead) {
  auto q = request(Q_INSTALL_REQ, "ag1", kCf);
  VL_WORK work;
  uint32_t sense = 0;
  reset_counts();
  EXPECT_EQ(vl_get_tgtcfg(ctx(), q.get(), &sense, &work.tgtcfg, 0x77), 0u);
  DB_TARGET_CONFIG* first = work.tgtcfg;
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->fixed.target_name, "ag1");
  EXPECT_EQ(vl_get_tgtcfg(ctx(), q.get(), &sense, &work.tgtcfg, 0x77), 0u);
  EXPECT_EQ(work.tgtcfg, first);
  EXPECT_EQ(vl_read_counts().tgtcfg, 1u);
  vl_free_work(ctx(), q.get(), &work);
  EXPECT_EQ(work.tgtcfg, nullptr);

  auto missing = request(Q_INSTALL_REQ, "nope", kCf);
  const auto before = held();
  for (unsigned i = 2; i <= 3; ++i) {
    EXPECT_EQ(vl_get_tgtcfg(ctx(), missing.get(), &sense, &work.tgtcfg, 0x77), 0x77u);
    EXPECT_EQ(work.tgtcfg, nullptr);
    EXPECT_EQ(sense, VL_SENSE_NO_TARGET);
    EXPECT_EQ(vl_read_counts().tgtcfg, i);
  }
  EXPECT_EQ(held(), before);
}

// A send-and-install reads the work file the request names instead of the
// catalogued one: only inside the server's file area.
TEST_F(WorkRecords, ASendAndInstallReadsItsWorkFileOnlyInsideTheFileArea) {
  namespace fs = std::filesystem;
  change_file("ACME.MAIN", cf::general_file());
  const fs::path work = dir() / "work.cf";
  fs::copy_file(dir() / "ACME.MAIN.cf", work);
  const fs::path outside = fs::path(dir().string() + "-outside");
  fs::create_directories(outside);
  fs::copy_file(work, outside / "work.cf");
  fs::create_directory_symlink(outside, dir() / "leak");
  struct Case {
    std::string path;
    bool read;
  } cases[] = {
      {work.string(), true},
      {(outside / "work.cf").string(), false},
      {(dir() / ".." / outside.filename() / "work.cf").string(), false},
      {(dir() / "leak" / "work.cf").string(), false},
  };
  test_support::OpenWatch watch(outside.string());
  ASSERT_TRUE(watch.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto q = request(Q_SINSTALL_REQ, "ag1", "ACME.MAIN");
    sf_test::put_text(q->dc_names.data_file.name, c.path);
    VL_WORK work_recs;
    uint32_t sense = 0;
    dc_glob failing;
    const size_t from = log_size();
    reset_counts();
    EXPECT_EQ(cfdata(*q, work_recs, &sense, &failing), c.read ? 0u : 0x77u);
    EXPECT_EQ(vl_read_counts().cf, c.read ? 1u : 0u) << "opened";
    EXPECT_EQ(logged("KVXFS034E", from), !c.read) << log();
    if (!c.read) { EXPECT_EQ(sense, VL_SENSE_NOT_FOUND); }
    EXPECT_FALSE(watch.opened()) << "nothing outside is opened";
    vl_free_work(ctx(), q.get(), &work_recs);
  }
  std::error_code ec;
  fs::remove_all(outside, ec);
}

TEST_F(WorkRecords, TheCatalogListLooksUpEveryFileAndKeepsNoneWhenOneIsMissing) {
  catalog("ACME.CO1");
  auto q = request(Q_INSTALL_REQ, "ag1", kGone);
  set_coreqs(*q, {"ACME.CO1", "ACME.GONE2"});
  VL_WORK work;
  uint32_t sense = 0;
  dc_glob failing;
  const auto before = held();
  reset_counts();
  const size_t from = log_size();
  EXPECT_EQ(vl_get_cat_or_cm(ctx(), q.get(), &sense, &failing, reinterpret_cast<void**>(&work.cat), vl_get_cat,
                             sizeof(cat_entry), 1, 0x77),
            0x77u);
  EXPECT_EQ(work.cat, nullptr);
  EXPECT_EQ(vl_read_counts().cat, 3u);
  EXPECT_EQ(sense, VL_SENSE_NOT_FOUND);
  EXPECT_EQ(dotted(ctx(), failing), "ACME.GONE2");
  EXPECT_TRUE(logged("the file ACME.GONE.REF.V1 of the install request", from));
  EXPECT_TRUE(logged("the file ACME.GONE2 of the install request", from));
  EXPECT_EQ(held(), before);

  // A type that has no files to look up.
  auto inv = request(Q_RET_INV_REQ, "ag1", kCf);
  EXPECT_EQ(vl_get_cat_or_cm(ctx(), inv.get(), &sense, &failing, reinterpret_cast<void**>(&work.cat), vl_get_cat,
                             sizeof(cat_entry), 1, 0x77),
            VL_SYSTEM_ERROR);
  EXPECT_TRUE(logged("at point 0 (value e)")) << log();
}

TEST_F(WorkRecords, AMissingCmStatusIsADefaultRecordOfTheFilesKind) {
  auto q = request(Q_INSTALL_REQ, "ag1", kCf);
  set_coreqs(*q, {"ACME.BASE.FIX.V2"});
  catalog("ACME.BASE.FIX.V2");
  put_cms("ag1", "ACME.BASE.FIX.V2", CMS_AUTHORISED | CM_I_R_ACTIVE);
  VL_WORK work;
  uint32_t sense = 0;
  dc_glob failing;
  ASSERT_EQ(vl_get_cat_or_cm(ctx(), q.get(), &sense, &failing, reinterpret_cast<void**>(&work.cms), vl_get_cm,
                             sizeof(CM_STATUS), 1, 0x77),
            0u);
  const CM_STATUS& none = work.cms[0];
  EXPECT_STREQ(none.target, "ag1");
  EXPECT_EQ(dotted(ctx(), none.glob), kCf);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)], DB_CF_REFRESH);
  EXPECT_EQ(work.cms[1].status, CMS_AUTHORISED | CM_I_R_ACTIVE);
  vl_free_work(ctx(), q.get(), &work);
}

TEST_F(WorkRecords, ChangeFilesAreOpenedOnceAndClosedAtOnceWhenOneFails) {
  for (const char* name : {"ACME.M", "ACME.C1", "ACME.C2", "ACME.C3"}) change_file(name, cf::general_file());
  change_file("ACME.OLD", cf::qlon2_file(64, 16));
  change_file("ACME.JUNK", cf::str("not a change file"));
  catalog("ACME.LOST", 0, CLASS_SOFTWARE, (dir() / "lost.cf").string());
  catalog("ACME.TOKEN", 0, CLASS_SOFTWARE, "$(NO_SUCH_TOKEN)/x.cf");
  struct Case {
    std::vector<std::string> coreqs;
    uint32_t result, sense;
    const char* failing;
    unsigned opened;  // files the opener tried
  };
  const Case cases[] = {
      {{"ACME.C1", "ACME.C2", "ACME.C3"}, 0, 0, "", 4},
      {{"ACME.C1", "ACME.OLD"}, 0, 0, "", 3},
      {{"ACME.C1", "ACME.C2", "ACME.LOST"}, 0x77, VL_SENSE_NOT_FOUND, "ACME.LOST", 4},
      {{"ACME.C1", "ACME.JUNK", "ACME.C3"}, 0x77, VL_SENSE_CF_INVALID, "ACME.JUNK", 3},
      {{"ACME.TOKEN"}, 0x77, VL_SENSE_NOT_FOUND, "ACME.TOKEN", 1},
  };
  for (const Case& c : cases) {
    auto q = request(Q_INSTALL_REQ, "ag1", "ACME.M");
    set_coreqs(*q, c.coreqs);
    VL_WORK work;
    uint32_t sense = 0;
    dc_glob failing;
    co_init_glob(ctx(), &failing);
    const auto before = held();
    reset_counts();
    const size_t from = log_size();
    const std::string what = c.coreqs.back();
    EXPECT_EQ(cfdata(*q, work, &sense, &failing), c.result) << what;
    EXPECT_EQ(sense, c.sense) << what;
    EXPECT_EQ(dotted(ctx(), failing), c.failing) << what;
    EXPECT_EQ(vl_read_counts().cf, c.opened) << what;
    if (c.result == 0) {
      EXPECT_EQ(open_files(ctx()), before.second + c.coreqs.size() + 1) << what;
      // A second call opens nothing more.
      EXPECT_EQ(cfdata(*q, work, &sense, &failing), 0u);
      EXPECT_EQ(vl_read_counts().cf, c.opened);
    } else {
      EXPECT_EQ(work.cf, nullptr) << what;
      EXPECT_EQ(open_files(ctx()), before.second) << what << ": the files opened before are closed at once";
      EXPECT_TRUE(logged("KVXVL006E: " + std::string(kCor) + " Change file " + c.failing, from)) << log();
    }
    vl_free_work(ctx(), q.get(), &work);
    EXPECT_EQ(held(), before) << what;
  }
}

TEST_F(WorkRecords, ChangeFilesAreAskedForOnlyOfInstallRequests) {
  auto q = request(Q_REMOVE_REQ, "ag1", kCf);
  VL_WORK work;
  uint32_t sense = 0;
  dc_glob failing;
  EXPECT_EQ(cfdata(*q, work, &sense, &failing), VL_SYSTEM_ERROR);
  EXPECT_TRUE(logged("at point 7 (value 0)")) << log();
  vl_free_work(ctx(), q.get(), &work);
}

TEST_F(WorkRecords, CorequisitesAreCountedWhereTheirTypeKeepsThem) {
  struct Case {
    uint16_t type;
    std::vector<std::string> coreqs;
    uint16_t count;
  };
  const std::vector<std::string> six = {"A.B1", "A.B2", "A.B3", "A.B4", "A.B5", "A.B6"};
  const Case cases[] = {
      {Q_INSTALL_REQ, {}, 0}, {Q_INSTALL_REQ, {"A.B1", "A.B2"}, 2}, {Q_INSTALL_REQ, six, 6},
      {Q_SINSTALL_REQ, {"A.B1"}, 1}, {Q_SINSTALL_REQ, six, 6}, {Q_REMOVE_REQ, {"A.B1"}, 0},
  };
  for (const Case& c : cases) {
    auto q = request(c.type, "ag1", kCf);
    set_coreqs(*q, c.coreqs);
    EXPECT_EQ(vl_count_coreqs(ctx(), q.get()), c.count) << c.type << " " << c.coreqs.size();
  }
  // Each type reads only its own place.
  auto q = request(Q_INSTALL_REQ, "ag1", kCf);
  set_coreqs(*q, {"A.B1"});
  q->type = Q_SINSTALL_REQ;
  EXPECT_EQ(vl_count_coreqs(ctx(), q.get()), 0);
}

}  // namespace
