// The profile editor over a large profile, as a packager opens and saves
// it: a profile of 5,000 file objects (each a file of its own, which the
// Objects page measures) read and edited through SwpProfileEditor in this
// process, offscreen (no server: the read is the profile library's without
// a session), until the notebook is shown with every object listed, then
// the Close's checks, the pages saved into the record and the profile
// written. Beside them the profile library alone: uc_read_prof and
// uc_write_prof of the same profile. Printed: each time and the ratios.
//
//   bench/gui_swp_profile_bench [objects]      (5,000 by default)

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "guiutil/swsrvcon.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/app.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "platform/corbel/window.h"
#include "platform/process.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/notebook/swpedit.h"
#include "swprep/profiles/swpnewpi.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr uint16_t kNotebook = 15200;
constexpr uint16_t kTick = 1;

// The profile of `n` objects, one file each under `src`.
void write_profile(const fs::path& file, const fs::path& src, int n) {
  fs::create_directories(src);
  std::ofstream out(file);
  out << "CHANGE FILE TYPE: GEN\nGLOBAL NAME: BENCH.OBJECTS.REF.1\nPACK FILES: YES\n";
  for (int i = 0; i < n; ++i) {
    const std::string name = "f" + std::to_string(100000 + i) + ".txt";
    std::ofstream(src / name) << "object " << i << "\n";
    out << "OBJECT:\n  SOURCE NAME: " << (src / name).string() << "\n  TARGET NAME: /opt/bench/" << name
        << "\n  TYPE: FILE\n  ACTION: COPY\n  OWNER: bin\n  UNIX ATTR: -rw-r--r--\n";
  }
  check(out.good(), "the profile");
}

// Watches for the notebook: once it is shown with its objects, the time
// is taken, the Close's checks run and the notebook ends with its save.
class Closer : public corbel::Handler {
 public:
  Closer(corbel::Frame& owner, Clock::time_point start, int objects)
      : timer_(&owner, kTick), start_(start), objects_(objects) {
    handleEventsFor(&owner);
    timer_.start(1);
  }
  ~Closer() override { stopHandlingEventsFor(timer_.owner()); }
  bool dispatchHandlerEvent(corbel::Event& event) override {
    if (event.msg() != corbel::kMsgTimer || shown_ > 0) return false;
    for (corbel::Window* w : corbel::Application::current().windows()) {
      auto* book = dynamic_cast<SWPConfigurationNotebook*>(w);
      if (book == nullptr || w->id() != kNotebook || !w->isVisible() || book->objects().recordCount() != objects_)
        continue;
      shown_ = seconds_since(start_);
      const Clock::time_point closing = Clock::now();
      check(book->validateScriptPages() == 0 && book->validateObjectsPage() == 0, "the Close's checks");
      checks_ = seconds_since(closing);
      closed_ = Clock::now();
      book->dismiss(SWPConfigurationNotebook::kSaved);
      timer_.stop();
      return true;
    }
    return false;
  }
  double shown() const { return shown_; }
  double checks() const { return checks_; }
  Clock::time_point closed() const { return closed_; }

 private:
  corbel::Timer timer_;
  Clock::time_point start_, closed_;
  int objects_;
  double shown_ = 0, checks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = static_cast<int>(args.number(0, 5000));
  const fs::path dir = make_installation(memory_base(0, argv, 1), "swpprof", true);
  const fs::path profile = dir / "big.prf";
  write_profile(profile, dir / "src", n);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string resources = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  corbel::Application app(argc, argv, "kvxvunls", resources);
  SwServerConnection connection;
  CO_CTX ctx = connection.taskWS();

  // The library alone.
  auto straight = std::make_unique<cf_summary>();
  std::memset(straight.get(), 0, sizeof(cf_summary));
  Clock::time_point t = Clock::now();
  check(uc_read_prof(ctx, profile.c_str(), straight.get(), nullptr, nullptr, 0, 0) == 0, "uc_read_prof");
  const double read = seconds_since(t);
  t = Clock::now();
  check(uc_write_prof(ctx, (dir / "straight.prf").c_str(), straight.get(), nullptr, 0, 0, 0, nullptr) == 0,
        "uc_write_prof");
  const double write = seconds_since(t);
  uc_clear_cf(ctx, straight.get());

  // Through the editor: read, notebook filled and shown; checks, pages
  // saved, profile written.
  auto record = std::make_unique<cf_summary>();
  std::memset(record.get(), 0, sizeof(cf_summary));
  SwpNewProfileInfo info;
  info.setName("bench");
  info.setFileName(profile.string());
  info.setPackageKind(0);
  info.setChangeFileRecord(record.get());
  corbel::IFrameWindow owner(15000);
  SwpProfileEditor editor(info, 0, SwpProfileEditor::kWindowId, nullptr, &owner, connection);
  // The editor's read asks the session, which this process has not:
  // the same read without it, then the editor over the record.
  t = Clock::now();
  Closer closer(owner, t, n);
  check(uc_read_prof(ctx, profile.c_str(), record.get(), nullptr, nullptr, 0, 0) == 0, "the editor's read");
  editor.editExisting();
  check(closer.shown() > 0 && editor.wasSaved() != 0, "the notebook shown and saved");
  info.setFileName((dir / "edited.prf").string());
  check(editor.writeProfile(false) == 0, "the editor's write");
  const double saved = seconds_since(closer.closed());
  uc_clear_cf(ctx, record.get());
  connection.disconnect();

  std::printf("profile of %d objects\n", n);
  std::printf("open:  uc_read_prof %.3f s, editor to the notebook shown %.3f s, ratio %.1f\n", read, closer.shown(),
              closer.shown() / read);
  std::printf("save:  uc_write_prof %.3f s, editor's checks, pages and write %.3f s (checks %.3f s), ratio %.1f\n",
              write, saved + closer.checks(), closer.checks(), (saved + closer.checks()) / write);
  fs::remove_all(dir);
  return 0;
}
