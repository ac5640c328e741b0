// Unbundling: the copy condition over driver condition, driver mode, area
// and where the compared object lies; staging in the service area with the
// activation control file; wildcard deletes; a remote object whose source
// is its target.
#include <sys/stat.h>

#include "agent/cmi/tests/cmi_testenv.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

constexpr uint32_t kOlder = 1600000000, kNewer = 1800000000;  // the change file's object: 1700000000

enum Place { kActive, kStagedElsewhere };

struct ConditionCase {
  uint16_t condition, mode, area;
  Place place;
  const char* message;  // logged; "" none
  uint16_t status;
  const char* senses;
  bool copied;
};

class UnbundleTest : public CmiTest {
 protected:
  fs::path other_subdir() const { return service_root() / "sv000000"; }
  std::string target() const { return on_c("/opt/app/a.txt"); }

  void scene(const ConditionCase& c) {
    for (const fs::path& p : {c_root(), service_root()}) fs::remove_all(p);
    fs::create_directories(service_dir());
    write_file(ucf(), kUcfHead);
    write_file(service_root() / "service.ctl", other_subdir().string() + "\n" + service_dir().string() + "\n");
    const fs::path existing = c.place == kActive ? fs::path(target()) : fs::path(other_subdir().string() + target());
    write_file(existing, "existing");
    if (c.place == kStagedElsewhere) write_file(other_subdir() / "activate.ctl", "other.cf\nCM Driver Section:\n");
    const time_t t = c.condition == 16 ? kOlder : kNewer;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, existing.c_str(), times, 0);
  }
  // Where the change file's object went.
  bool copied(uint16_t area) const {
    const std::string at = area == CMI_ACTIVE ? target() : service_dir().string() + target();
    return fs::exists(at) && read_file(at) == "new";
  }
};

TEST_F(UnbundleTest, TheCopyConditionOverModeAreaAndPlace) {
  const uint16_t A = CMI_ACTIVE, S = CMI_SERVICE;
  const ConditionCase cases[] = {
      {0, 32, A, kActive, "", 0, "0000/0000", true},
      {0, 32, S, kStagedElsewhere, "", 0, "0000/0000", true},
      {16, 32, A, kActive, "KVXCM633E", 1, "0838/0065", false},
      {16, 48, A, kActive, "KVXCM634W", 2, "0838/0066", false},
      {16, 0, A, kActive, "", 0, "0000/0000", false},
      {16, 32, S, kActive, "KVXCM633E", 1, "0838/0065", false},
      {16, 48, S, kActive, "KVXCM634W", 2, "0838/0066", false},
      {16, 0, S, kActive, "", 0, "0000/0000", false},
      {16, 32, S, kStagedElsewhere, "KVXCM641E", 1, "0838/0065", false},
      {16, 48, S, kStagedElsewhere, "KVXCM638W", 2, "0838/0066", false},
      {16, 0, S, kStagedElsewhere, "", 0, "0000/0000", false},
      {32, 32, A, kActive, "KVXCM631E", 1, "0838/0065", false},
      {32, 48, A, kActive, "KVXCM632W", 2, "0838/0066", false},
      {32, 0, A, kActive, "", 0, "0000/0000", false},
      {32, 32, S, kActive, "KVXCM631E", 1, "0838/0065", false},
      {32, 48, S, kActive, "KVXCM632W", 2, "0838/0066", false},
      {32, 32, S, kStagedElsewhere, "KVXCM640E", 1, "0838/0065", false},
      {32, 48, S, kStagedElsewhere, "KVXCM637W", 2, "0838/0066", false},
      {48, 32, A, kActive, "KVXCM629E", 1, "0838/0065", false},
      {48, 48, A, kActive, "KVXCM630W", 2, "0838/0066", false},
      {48, 0, A, kActive, "", 0, "0000/0000", false},
      {48, 32, S, kActive, "KVXCM629E", 1, "0838/0065", false},
      {48, 48, S, kActive, "KVXCM630W", 2, "0838/0066", false},
      {48, 0, S, kActive, "", 0, "0000/0000", false},
      {48, 32, S, kStagedElsewhere, "KVXCM639E", 1, "0838/0065", false},
      {48, 48, S, kStagedElsewhere, "KVXCM636W", 2, "0838/0066", false},
      {48, 0, S, kStagedElsewhere, "", 0, "0000/0000", false},
  };
  ChangeFile cf;
  cf.objects = {cm_cf::file("/opt/app/a.txt", "new")};
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "condition " << c.condition << ", mode " << c.mode << ", area " << c.area
                                    << (c.place == kActive ? ", active object" : ", staged elsewhere"));
    scene(c);
    const size_t log_before = log().size();
    Request req;
    req.removability = 48;
    req.alter_active = c.area;
    req.driver_condition = c.condition;
    req.driver_mode = c.mode;
    const Outcome o = install(cf, req);
    const std::string new_log = log().substr(log_before);
    EXPECT_EQ(o.result().status, c.status) << new_log;
    EXPECT_EQ(o.senses(), c.senses);
    EXPECT_EQ(copied(c.area), c.copied);
    EXPECT_EQ(o.rrs.slot[0].dsst, c.status == 1 ? DST_COMPLETE_ERR : DST_COMPLETE_OK);
    if (*c.message) {
      EXPECT_NE(new_log.find(c.message), std::string::npos) << new_log;
    }
    if (c.place == kStagedElsewhere && *c.message) {
      EXPECT_NE(new_log.find("other.cf"), std::string::npos) << "the change file that staged it is named";
    }
    if (c.area == CMI_ACTIVE) {
      EXPECT_EQ(read_file(target()), c.copied ? "new" : "existing") << "the active area";
    }
  }
}

TEST_F(UnbundleTest, StagingLeavesTheActiveAreaAndExtendsTheActivationControlFile) {
  write_file(on_c("/opt/app/gone.txt"), "stays until activation");
  ChangeFile cf;
  cf.scripts[cm_cf::kPreActivate] = "prep.sh";
  cf.objects = {cm_cf::file("/opt/app/a.txt", "new"), cm_cf::removal("/opt/app/gone.txt"),
                cm_cf::directory("/opt/app/data")};
  Request req;
  req.alter_active = CMI_SERVICE;
  const Outcome o = install(cf, req);
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_EQ(tree(c_root()), (std::map<std::string, std::string>{
                                {"opt", "<dir>"}, {"opt/app", "<dir>"}, {"opt/app/gone.txt", "stays until activation"}}));
  EXPECT_EQ(read_file(service_dir().string() + target()), "new");
  EXPECT_TRUE(fs::is_directory(service_dir().string() + on_c("/opt/app/data")));
  EXPECT_EQ(read_file(service_dir() / "activate.ctl"),
            std::string(kAcfHead) + "prep.sh\nINSTALL\nFile List:\n*a=cf *o=" + target() + "\n*a=df *o=" +
                on_c("/opt/app/gone.txt") + "\n*a=cd *o=" + on_c("/opt/app/data") + "\n");
  EXPECT_FALSE(fs::exists(service_dir() / "activate.tmp"));
}

TEST_F(UnbundleTest, WildcardDeletesAndARemoteObjectThatIsItsOwnSource) {
  write_file(on_c("/opt/logs/a.log"), "a");
  write_file(on_c("/opt/logs/b.log"), "b");
  write_file(on_c("/opt/logs/keep.txt"), "keep");
  fs::create_directories(on_c("/opt/logs/dir.log"));
  write_file(on_c("/src/r.bin"), "remote bytes");
  ChangeFile cf;
  cf.objects = {cm_cf::removal("/opt/logs/*.log", cm_cf::kFile, 2), cm_cf::removal("/opt/none/*.tmp", cm_cf::kFile, 2),
                cm_cf::remote("/opt/self.bin", "/opt/self.bin", "whatever"),
                cm_cf::remote("/opt/r.bin", "/src/r.bin", "remote bytes"), cm_cf::file("/opt/after.txt", "after")};
  Request req;
  req.removability = 48;
  const Outcome o = install(cf, req);
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_FALSE(fs::exists(on_c("/opt/logs/a.log")));
  EXPECT_FALSE(fs::exists(on_c("/opt/logs/b.log")));
  EXPECT_TRUE(fs::exists(on_c("/opt/logs/keep.txt")));
  EXPECT_TRUE(fs::is_directory(on_c("/opt/logs/dir.log"))) << "a directory matched is skipped";
  EXPECT_TRUE(logged("KVXCM405W")) << log();
  EXPECT_TRUE(logged("KVXCM404E")) << log();
  EXPECT_FALSE(fs::exists(on_c("/opt/self.bin")));
  EXPECT_EQ(read_file(on_c("/opt/r.bin")), "remote bytes");
  EXPECT_EQ(read_file(on_c("/opt/after.txt")), "after") << "the unbundling goes on";
}

TEST_F(UnbundleTest, ATargetOnAnUnmappedDriveOrNotQualifiedFails) {
  struct Row {
    const char* target;
    const char* senses;
  } rows[] = {{"Q:\\opt\\x.txt", "089A/0001"}, {"relative/x.txt", "087A/0000"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.target);
    write_file(ucf(), kUcfHead);
    ChangeFile cf;
    cf.objects = {cm_cf::file(r.target, "x")};
    const Outcome o = install(cf);
    EXPECT_EQ(o.result().status, CM_STATUS_FAILED);
    EXPECT_EQ(o.senses(), r.senses);
    EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_ERR);
  }
  EXPECT_TRUE(logged("KVXCM184E"));
}

TEST_F(UnbundleTest, AFileOverAnExistingDirectoryFailsWithAResult) {
  fs::create_directories(on_c("/opt/app/a.txt/inside"));
  ChangeFile cf;
  cf.objects = {cm_cf::file("/opt/app/a.txt", "new")};
  Request req;
  req.removability = 48;
  const Outcome o = install(cf, req);
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_ERR);
  EXPECT_EQ(o.result().status, CM_STATUS_FAILED) << "a failed driver never reports success";
  EXPECT_TRUE(fs::is_directory(on_c("/opt/app/a.txt/inside")));
}

TEST_F(UnbundleTest, DriveLettersAndBackslashesGoThroughTheDriveTable) {
  ChangeFile cf;
  cf.objects = {cm_cf::file("D:\\data\\d.txt", "on d"), cm_cf::file("C:\\tools\\..\\..\\c.txt", "on c"),
                cm_cf::file("$(APP)/tok.txt", "token")};
  const Outcome o = install(cf);
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_EQ(read_file(dir() / "d" / "data" / "d.txt"), "on d");
  EXPECT_EQ(read_file(on_c("/c.txt")), "on c") << "no name leaves its drive";
  EXPECT_EQ(read_file(on_c("/opt/app/tok.txt")), "token");
}

}  // namespace
