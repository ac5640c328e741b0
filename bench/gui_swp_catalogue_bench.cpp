// A profile of 1,000 files catalogued from qlongipr's profile list, as a
// packager does it: the program runs offscreen with its UI test port on a
// server installation of its own, the profile listed and selected; timed
// from Catalog (15011) to the box saying the change file is catalogued.
// Beside it, in the same run, `qlon BLD` of the same profile file (through
// kvxqlonrun, as scripts run it; the GUI's entry uncatalogued first, not
// timed) and `tar` of the same files. Each step's change file must then be
// listed by `qlon LS` and hold every file (`qlon LSCF`), or the benchmark
// stops with an error. Printed: the three times and the ratios.
//
//   bench/gui_swp_catalogue_bench [files]      (1,000 by default)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "platform/corbel/iprofile.h"
#include "swprep/profiles/swprflst.h"
#include "tests/support/gui_logon.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

const gui_bench::Server kServer{"SWPGBNCH", "SWPGUSER", "bench-pw", "SWPGNET"};
constexpr const char* kGlobal = "BENCH.SWP.REF.1";
constexpr int kList = 15000, kProgress = 3000;
constexpr int kLimitSeconds = 900;
constexpr size_t kFileBytes = 4096;

// The files under `src`, and a profile of them, one file object each.
void write_profile(const fs::path& file, const fs::path& src, int n) {
  fs::create_directories(src);
  std::ofstream out(file);
  out << "CHANGE FILE TYPE: GEN\nGLOBAL NAME: " << kGlobal << "\nDESCRIPTION: A package of " << n
      << " files\nLOCAL NAME: $(REPOSITORY)/bench.cf\n";
  for (int i = 0; i < n; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    std::ofstream(src / name) << std::string(kFileBytes, static_cast<char>('a' + i % 26));
    out << "OBJECT:\n  SOURCE NAME: " << (src / name).string() << "\n  TARGET NAME: /opt/bench/" << name
        << "\n  TYPE: FILE\n  ACTION: COPY\n";
  }
  check(out.good(), "the profile written");
}

// The profile the only one of the list; no quick-start panel at the start.
void list_profile(const fs::path& file) {
  corbel::IProfile(kSwProfileIndex, kSwProfileApplication)
      .addOrReplaceElementWithKey("BENCH", file.string() + " 0 Full package");
  corbel::IProfile("SWOBJPRF.INI", "SWOBJPRF").addOrReplaceElementWithKey("QUICKSTART", 0);
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A qlon command through kvxqlonrun: its exit code, and its messages and
// standard output in `printed`.
int qlon(const fs::path& dir, const std::string& words, std::string& printed) {
  const fs::path out = dir / "qlon.out", tool = dir / "tool.out";
  fs::remove(out);
  fs::remove(tool);
  const int rc = gui_bench::run(dir, gui_bench::bin() + "/kvxqlonrun " + out.string() + " " + words);
  printed = contents(out) + contents(tool);
  return rc;
}

size_t count_of(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// The change file catalogued, with every one of the `n` files: `qlon LS`
// lists it and `qlon LSCF` gives a profile of `n` objects.
void catalogued(const fs::path& dir, int n, const char* after) {
  std::string printed;
  if (qlon(dir, "LS BENCH.SWP.*", printed) != 0 || printed.find(kGlobal) == std::string::npos)
    die(std::string("qlon LS does not list ") + kGlobal + " after " + after + ":\n" + printed);
  if (qlon(dir, std::string("LSCF ") + kGlobal, printed) != 0 || count_of(printed, "OBJECT:") != size_t(n))
    die(std::string("the change file of ") + after + " does not hold the " + std::to_string(n) +
        " files:\n" + printed.substr(0, 2000));
}

void await(kvxtest::GuiProcess& gui, const std::string& words) {
  kvxtest::GuiWant want;
  std::string error;
  if (!kvxtest::GuiWant::parse(words, want, error) || !gui.await(want, 60, error)) die(words + ": " + error);
}

// The first box's text shown over the list, or empty.
std::string box_text(kvxtest::GuiProcess& gui) {
  const kvxtest::Json dump = gui.dump();
  return dump["boxes"].size() == 0 ? std::string() : dump["boxes"][0]["text"].asString();
}

// Catalog on the selected profile until the program's box: seconds.
double gui_catalogue(const fs::path& dir) {
  kvxtest::gui_environment();
  kvxtest::GuiProcess gui;
  std::string error;
  if (!gui.start(gui_bench::bin() + "/qlongipr", {"NOLOGO"}, error, (dir / "qlongipr.out").string())) die(error);
  // A failed step below stops the benchmark; the program ends with it.
  end_with_benchmark(gui.pid());
  await(gui, "window 21000");
  if (!kvxtest::gui_secondary_logon(gui, kServer.user, kServer.password, "", error)) die("the logon: " + error);
  await(gui, "window " + std::to_string(kList));
  const auto start = Clock::now();
  check(gui.act("menu 15000 15011"), "Catalog");
  std::string text;
  const double seconds = gui_bench::until([&] { return box_text(gui); }, start, kLimitSeconds,
                                          [&](const std::string& t) { return !(text = t).empty(); });
  const std::string catalogued = std::string("The change file ") + kGlobal + " is catalogued.";
  if (seconds < 0 || text.find(catalogued) == std::string::npos)
    die("the catalogued box did not come, " + (text.empty() ? std::string("no box") : "the box says: " + text));
  const kvxtest::Json box = gui.dump()["boxes"][0];
  check(gui.act("press " + std::to_string(box["id"].asInt()) + " ok"), "OK on the box");
  check(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), kProgress) == nullptr; }, 60),
        "the progress window's close");
  gui.end();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = std::max(1, static_cast<int>(args.number(0, 1000)));
  const fs::path dir = gui_bench::make_server("gui_swp_catalogue_bench", kServer);
  const fs::path repos = dir / "data" / "repos", work = dir / "work", src = dir / "src", prof = dir / "bench.prf";
  fs::create_directories(repos);
  fs::create_directories(work);
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "REPOSITORY: " << repos.string()
                                                 << "\nWORK AREA: " << work.string() << "\n";
  write_profile(prof, src, n);
  list_profile(prof);
  ::setenv("KVXUSER", kServer.user, 1);
  ::setenv("KVXPASSWORD", kServer.password, 1);

  const double gui = gui_catalogue(dir);
  catalogued(dir, n, "the profile list's Catalog");
  check(fs::is_empty(work), "the work area emptied after the GUI's cataloguing");

  std::string printed;
  if (qlon(dir, std::string("UNCAT ") + kGlobal + " -D -F", printed) != 0) die("qlon UNCAT:\n" + printed);
  const auto bld = Clock::now();
  const int bld_rc = qlon(dir, "BLD " + prof.string(), printed);
  const double cli = seconds_since(bld);
  if (bld_rc != 0) die("qlon BLD:\n" + printed);
  catalogued(dir, n, "qlon BLD");

  const fs::path tarball = dir / "files.tar";
  const auto tar = Clock::now();
  const int tar_rc = gui_bench::run(dir, "tar -cf " + tarball.string() + " -C " + src.string() + " .");
  const double tar_seconds = seconds_since(tar);
  check(tar_rc == 0 && fs::file_size(tarball) > n * kFileBytes, "tar of the files");

  std::printf("profile of %d files catalogued: the list's Catalog to the catalogued box %.3f s, qlon BLD %.3f s, "
              "tar %.3f s; ratios GUI/BLD %.2f, GUI/tar %.2f, BLD/tar %.2f\n",
              n, gui, cli, tar_seconds, gui / cli, gui / tar_seconds, cli / tar_seconds);
  fs::remove_all(dir);
  return 0;
}
