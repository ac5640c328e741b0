// The snapshot road's four tool runs as the packager's windows start them:
// `SwSnapshotLauncher` in this process, offscreen, over a machine whose
// drive C: holds a tree of files; `snapupd` with SBSFADD.MOD and `snappre`
// (the first snapshot), one file in a hundred of the tree changed (the
// install, not timed), `snappost` writing the package's profile and
// `snapupd` with SBSFREM.MOD (the packaging). Each end is followed as the
// waiting windows follow it: through the child programs' events in the
// window loop. Beside them, in the same run, the same four command lines
// started directly (fork and exec, then wait). Each round runs both, the
// two sides taking turns at going first; printed: each side's time over all rounds, the ratio, and the extra time
// a run through the launcher takes.
//
//   snp_launcher_bench [files] [rounds] [directory]
// files: 100,000 by default, in directories of 1,000; rounds: 3 by
// default; directory: where the installation goes (memory by default).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench/snp_bench_tree.h"
#include "guiutil/swsrvcon.h"
#include "platform/corbel/app.h"
#include "platform/corbel/window.h"
#include "platform/drive_path.h"
#include "swprep/swsnplnc.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using Launcher = SwSnapshotLauncher;

constexpr const char* kName = "BENCH.TREE";
constexpr const char* kLevel = "1";
constexpr const char* kVersion = "1";

// The times of one side, summed over the rounds.
struct Side {
  double first = 0;      // runs 1 and 2: first start to second end
  double packaging = 0;  // runs 3 and 4
  double total() const { return first + packaging; }
};

// A waiting window of the road: the drive dialog for the first snapshot,
// the snapshot window for the packaging. It keeps what each end told.
class Waiter : public SwSnapshotWaiter {
 public:
  corbel::Window* waitingWindow() override { return &frame_; }
  void firstSnapshotEnded(int isUpdateTool, int isExitCode, unsigned long number) override {
    ends.push_back({isUpdateTool, isExitCode, number});
    done = true;
  }
  void packagingEnded(int isUpdateTool, int isExitCode, unsigned long number) override {
    ends.push_back({isUpdateTool, isExitCode, number});
    // A successful snappost is followed by the clean-up, whose end is the last.
    done = isUpdateTool == 1 || number != 0;
  }
  struct End {
    int isUpdateTool, isExitCode;
    unsigned long number;
    bool operator==(const End&) const = default;
  };
  std::vector<End> ends;
  bool done = false;

 private:
  corbel::Frame frame_{30, "waiting", corbel::Rect{0, 0, 10, 10}};
};

double timed(const std::function<void()>& step) {
  const Clock::time_point t = Clock::now();
  step();
  return bench::seconds_since(t);
}

// `tool` of the product directory (the current one) started with `arguments`
// as its vector and waited for; dies unless it exits with 0.
void run_directly(const std::string& tool, const std::vector<std::string>& arguments) {
  const std::string path = (fs::current_path() / tool).string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) bench::die("fork");
  if (pid == 0) {
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) bench::die("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::die(tool + " ended with status " + std::to_string(status));
}

// The profile packages the changed files, each in an object of its own,
// and nothing else.
void check_profile(const fs::path& profile, const fs::path& tree, size_t files) {
  std::set<std::string> changed;
  for (size_t i = 0; i < files; i += snp_bench::kChangeEvery) changed.insert(snp_bench::file_of(tree, i).string());
  std::set<std::string> sources;
  std::ifstream in(profile);
  const std::string key = "SOURCE NAME:";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) sources.insert(line.substr(line.find_first_not_of(' ', key.size())));
  bench::check(sources == changed && snp_bench::objects_of(profile) == changed.size(),
               "the profile packages every changed file once and nothing else");
}

// The four command lines started directly; the profile goes to `profile`.
void direct_round(Launcher& lists, const fs::path& tree, size_t files, const fs::path& profile, Side& side) {
  side.first += timed([&] {
    bench::check(lists.writeListFile(Launcher::kWorkFile) == 1, "the working file");
    run_directly("snapupd", Launcher::preparationArguments());
    run_directly("snappre", lists.firstSnapshotArguments());
  });
  snp_bench::change_tree(tree, files);
  const std::string drive_form = plat::host_to_drive(profile.string()).value_or("");
  bench::check(!drive_form.empty(), "the profile's drive name");
  side.packaging += timed([&] {
    run_directly("snappost", {std::string("/INI:") + Launcher::kWorkFile, std::string("/LEVEL:") + kLevel,
                              std::string("/VERSION:") + kVersion, std::string("/NAME:") + kName,
                              "/PROFILE:" + drive_form, std::string("/DRIVE:") + lists.drive(), "/SHARE:NO",
                              "/HWND:0"});
    Launcher::removeWorkFile();
    run_directly("snapupd", Launcher::cleanUpArguments());
  });
  check_profile(profile, tree, files);
}

// The four runs through the launcher, each waiting window's nested loop
// handling events until its last end.
void launcher_round(corbel::Application& app, Launcher& launcher, const fs::path& tree, size_t files, Side& side) {
  Waiter drive;
  side.first += timed([&] {
    bench::check(launcher.startFirstSnapshot(&drive) == 1, "the first snapshot's start");
    app.waitUntil([&] { return drive.done; });
  });
  bench::check(drive.ends == std::vector<Waiter::End>{{0, 0, 0}}, "the first snapshot's runs succeed");
  snp_bench::change_tree(tree, files);
  Waiter snapshot;
  side.packaging += timed([&] {
    bench::check(launcher.startSecondSnapshot(&snapshot, false, kName, kLevel, kVersion) == 1,
                 "the second snapshot's start");
    app.waitUntil([&] { return snapshot.done; });
  });
  bench::check(snapshot.ends == std::vector<Waiter::End>{{0, 0, 0}, {1, 0, 0}}, "the packaging's runs succeed");
  bench::check(Launcher::workFileExists() == 0, "the working file removed");
  check_profile(launcher.generatedProfile(), tree, files);
  fs::remove(launcher.generatedProfile());
}

void print_side(const char* what, const Side& s) {
  std::printf("  %-9s first snapshot %.3f s, packaging %.3f s, all %.3f s\n", what, s.first, s.packaging, s.total());
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::parse_args(argc, argv);
  const size_t files = args.number(0, 100000);
  const unsigned long rounds = args.number(1, 3);
  const fs::path dir = bench::make_installation(args.path(2, bench::memory_base(0, argv, 2)), "snp_launcher", true);
  const fs::path c = dir / "c", tree = c / "TREE";
  // Drive Q holds the installation, where the launcher has its profiles' names.
  const fs::path product = snp_bench::make_machine(dir, c, {"snapupd", "snappre", "snappost"}, "Q=" + dir.string() + "\n");
  snp_bench::put(product / Launcher::kDefaultProfile,
                 "[filestoexclude]\nC:\\TOOLS\\QLON\nC:\\WORK\n"
                 "[filestomonitor]\nC:\\WINDOWS\\*.INI\nC:\\CONFIG.SYS\nC:\\AUTOEXEC.BAT\n");
  snp_bench::make_tree(tree, files);
  fs::current_path(product);

  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string resources = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  corbel::Application app(argc, argv, "kvxvunls", resources);
  SwServerConnection connection;
  Launcher launcher(connection.taskWS());

  Side direct, through;
  // The sides take turns at going first, so that neither has the other's
  // warm start in every round.
  for (unsigned long r = 0; r < rounds; ++r) {
    if (r % 2 == 1) launcher_round(app, launcher, tree, files, through);
    direct_round(launcher, tree, files, dir / "DIRECT.PRO", direct);
    if (r % 2 == 0) launcher_round(app, launcher, tree, files, through);
  }
  connection.disconnect();

  std::printf("snapshot road's four tool runs over %zu files, one in %zu changed, %lu rounds\n", files,
              snp_bench::kChangeEvery, rounds);
  print_side("directly", direct);
  print_side("launcher", through);
  std::printf("  ratio %.3f (launcher / direct), %.1f ms more a run\n", through.total() / direct.total(),
              (through.total() - direct.total()) * 1000 / (4.0 * rounds));
  fs::current_path(dir.parent_path());
  fs::remove_all(dir);
  return 0;
}
