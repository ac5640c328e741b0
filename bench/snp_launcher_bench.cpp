// The snapshot road's four tool runs as the packager's windows start them:
// `SwSnapshotLauncher` in this process, offscreen, over a machine whose
// drive C: holds a tree of files; `snapupd` with SBSFADD.MOD and `snappre`
// (the first snapshot), one file in a hundred of the tree changed (the
// install, not timed), `snappost` writing the package's profile and
// `snapupd` with SBSFREM.MOD (the packaging). Each end is followed as the
// waiting windows follow it: through the child programs' events in the
// window loop. Beside them, in the same run, the same four command lines
// started directly (fork and exec, then wait). Each round runs both, the
// two sides taking turns at going first. Then the launcher's own share:
// the same road with programs that end at once in the tools' place,
// beside them started directly, by fork and exec and by posix_spawn (the
// launcher's way). Printed: each side's time over all rounds, the ratio,
// and the time a run through the launcher takes more.
//
//   snp_launcher_bench [files] [rounds] [directory]
// files: 100,000 by default, in directories of 1,000; rounds: 3 by
// default (100 with the quick programs); directory: where the
// installation goes (memory by default).
#include <spawn.h>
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
#include "swprep/snapshot/swsnplnc.h"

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
  Side& operator+=(const Side& o) {
    first += o.first;
    packaging += o.packaging;
    return *this;
  }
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

enum class Start { fork, spawn };

// `tool` of `tools` started with `arguments` as its vector and waited for;
// dies unless it exits with 0.
void run_directly(Start how, const fs::path& tools, const std::string& tool,
                  const std::vector<std::string>& arguments) {
  const std::string path = (tools / tool).string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (how == Start::spawn) {
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) bench::die("posix_spawn");
  } else if ((pid = ::fork()) == 0) {
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid < 0) bench::die("fork");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) bench::die("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::die(tool + " ended with status " + std::to_string(status));
}

// The four command lines started directly, the working file written and
// removed where the launcher does; `install` runs between the snapshots,
// untimed. The profile goes to `profile`.
Side started_directly(Start how, const fs::path& tools, Launcher& lists, const fs::path& profile,
                      const std::function<void()>& install) {
  Side side;
  side.first = timed([&] {
    bench::check(lists.writeListFile(Launcher::kWorkFile) == 1, "the working file");
    run_directly(how, tools, "snapupd", Launcher::preparationArguments());
    run_directly(how, tools, "snappre", lists.firstSnapshotArguments());
  });
  install();
  const std::string drive_form = plat::host_to_drive(profile.string()).value_or("");
  bench::check(!drive_form.empty(), "the profile's drive name");
  side.packaging = timed([&] {
    run_directly(how, tools, "snappost",
                 {std::string("/INI:") + Launcher::kWorkFile, std::string("/LEVEL:") + kLevel,
                  std::string("/VERSION:") + kVersion, std::string("/NAME:") + kName, "/PROFILE:" + drive_form,
                  std::string("/DRIVE:") + lists.drive(), "/SHARE:NO", "/HWND:0"});
    Launcher::removeWorkFile();
    run_directly(how, tools, "snapupd", Launcher::cleanUpArguments());
  });
  return side;
}

// The four runs through the launcher, each waiting window's nested loop
// handling events until its last end; `install` as above. The generated
// profile stays for the caller.
Side through_launcher(corbel::Application& app, Launcher& launcher, const std::function<void()>& install) {
  Side side;
  Waiter drive;
  side.first = timed([&] {
    bench::check(launcher.startFirstSnapshot(&drive) == 1, "the first snapshot's start");
    app.waitUntil([&] { return drive.done; });
  });
  bench::check(drive.ends == std::vector<Waiter::End>{{0, 0, 0}}, "the first snapshot's runs succeed");
  install();
  Waiter snapshot;
  side.packaging = timed([&] {
    bench::check(launcher.startSecondSnapshot(&snapshot, false, kName, kLevel, kVersion) == 1,
                 "the second snapshot's start");
    app.waitUntil([&] { return snapshot.done; });
  });
  bench::check(snapshot.ends == std::vector<Waiter::End>{{0, 0, 0}, {1, 0, 0}}, "the packaging's runs succeed");
  bench::check(Launcher::workFileExists() == 0, "the working file removed");
  return side;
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

void print_side(const char* what, const Side& s) {
  std::printf("  %-20s first snapshot %.3f s, packaging %.3f s, all %.3f s\n", what, s.first, s.packaging,
              s.total());
}

void print_extra(const Side& launcher, const Side& direct, const char* how, unsigned long rounds) {
  std::printf("  ratio %.3f (launcher / %s), %.2f ms more a run\n", launcher.total() / direct.total(), how,
              (launcher.total() - direct.total()) * 1000 / (4.0 * rounds));
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::parse_args(argc, argv);
  const size_t files = args.number(0, 100000);
  const unsigned long rounds = args.number(1, 3), quickRounds = 100;
  const fs::path dir = bench::make_installation(args.path(2, bench::memory_base(0, argv, 2)), "snp_launcher", true);
  const fs::path c = dir / "c", tree = c / "TREE";
  // Drive Q holds the installation, where the launcher has its profiles' names.
  const fs::path product =
      snp_bench::make_machine(dir, c, {"snapupd", "snappre", "snappost"}, "Q=" + dir.string() + "\n");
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

  // The road over the tree. The sides take turns at going first, so that
  // neither has the other's warm start in every round.
  const auto install = [&] { snp_bench::change_tree(tree, files); };
  const fs::path directProfile = dir / "DIRECT.PRO";
  Side direct, through;
  for (unsigned long r = 0; r < rounds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      if (turn == static_cast<int>(r % 2)) {
        // The last round's profile must not pass for this one's.
        fs::remove(directProfile);
        direct += started_directly(Start::fork, product, launcher, directProfile, install);
        check_profile(directProfile, tree, files);
      } else {
        through += through_launcher(app, launcher, install);
        check_profile(launcher.generatedProfile(), tree, files);
        fs::remove(launcher.generatedProfile());
      }
    }
  }

  // The launcher's own share: programs that end at once in the tools'
  // place, found first on PATH.
  const fs::path quick = dir / "quick";
  fs::create_directories(quick);
  for (const char* tool : {"snapupd", "snappre", "snappost"}) fs::create_symlink("/bin/true", quick / tool);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (quick.string() + ":" + path).c_str(), 1);
  Side quickFork, quickSpawn, quickLauncher;
  for (unsigned long r = 0; r < quickRounds; ++r) {
    quickFork += started_directly(Start::fork, quick, launcher, directProfile, [] {});
    quickSpawn += started_directly(Start::spawn, quick, launcher, directProfile, [] {});
    quickLauncher += through_launcher(app, launcher, [] {});
    fs::remove(launcher.generatedProfile());
  }
  ::setenv("PATH", path.c_str(), 1);
  connection.disconnect();

  std::printf("snapshot road's four tool runs over %zu files, one in %zu changed, %lu rounds\n", files,
              snp_bench::kChangeEvery, rounds);
  print_side("fork and exec", direct);
  print_side("launcher", through);
  print_extra(through, direct, "fork and exec", rounds);
  std::printf("the same road with programs that end at once, %lu rounds\n", quickRounds);
  print_side("fork and exec", quickFork);
  print_side("posix_spawn", quickSpawn);
  print_side("launcher", quickLauncher);
  print_extra(quickLauncher, quickFork, "fork and exec", quickRounds);
  print_extra(quickLauncher, quickSpawn, "posix_spawn", quickRounds);
  fs::current_path(dir.parent_path());
  fs::remove_all(dir);
  return 0;
}
