// The child programs and their ends (child_process.h): one watching thread
// per run starts the program and waits for it; its end is kept in the set
// and announced to the window by a posted message, so that the handler
// reads it on the GUI thread.
#include "outside/kvxvuut1/child_process.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/corbel/app.h"
#include "platform/process.h"

namespace {

// How often a watching thread looks whether the set is closing.
constexpr int kWatchSliceMs = 100;

std::string platform_name_to_program(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

}  // namespace

struct SwChildProcessSet::Impl {
  struct Run {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  std::mutex mutex;
  std::map<uint32_t, SwChildEnd> ended;
  std::list<std::unique_ptr<Run>> runs;  // GUI thread only
  std::atomic<bool> closing{false};
  uint32_t lastRun = 0;

  // Runs on the watching thread.
  std::string follow(const std::string& program, const std::vector<std::string>& arguments) {
    plat::Process process;
    if (int err = process.spawn(platform_name_to_program(program), arguments); err != 0)
      return "CPNS " + std::to_string(err);
    int code = 0;
    int err = ETIMEDOUT;
    while (err == ETIMEDOUT && !closing) err = process.wait(kWatchSliceMs, code);
    if (err != 0) return "WINWAIT " + std::to_string(err);
    return code == 0 ? std::string() : "CPEC " + std::to_string(code);
  }

  void reapFinished() {
    for (auto it = runs.begin(); it != runs.end();) {
      if (!(*it)->finished) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      it = runs.erase(it);
    }
  }
};

SwChildProcessSet::SwChildProcessSet() : impl_(std::make_unique<Impl>()) {}

SwChildProcessSet::~SwChildProcessSet() {
  // A program still running is left to run on; only the watch ends.
  impl_->closing = true;
  for (auto& run : impl_->runs) run->thread.join();
}

SwChildProcessSet& SwChildProcessSet::instance() {
  static SwChildProcessSet set;
  return set;
}

uint32_t SwChildProcessSet::addProgram(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::string&, int, int, const corbel::Rect&,
                                       corbel::Window* notifyWindow, const std::string& correlator) {
  impl_->reapFinished();
  if (++impl_->lastRun == 0) ++impl_->lastRun;  // 0 names no run
  const uint32_t run = impl_->lastRun;
  const uint64_t handle = corbel::Application::current().handleOf(notifyWindow);
  auto watch = std::make_unique<Impl::Run>();
  Impl::Run* self = watch.get();
  watch->thread = std::thread([impl = impl_.get(), self, run, handle, program, arguments, correlator] {
    SwChildEnd end{correlator, impl->follow(program, arguments)};
    // The end joins the set only where the window still lives, so that an
    // end whose window has gone is dropped with the hand-over.
    if (!impl->closing)
      corbel::Application::postToWindow(handle, [impl, run, end = std::move(end)](corbel::Window& window) {
        {
          std::lock_guard<std::mutex> lock(impl->mutex);
          impl->ended[run] = end;
        }
        corbel::Application::current().post(&window, kEndedMessage, run, 0);
      });
    self->finished = true;
  });
  impl_->runs.push_back(std::move(watch));
  return run;
}

std::optional<SwChildEnd> SwChildProcessSet::takeEnded(uint32_t run) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->ended.find(run);
  if (it == impl_->ended.end()) return std::nullopt;
  SwChildEnd end = std::move(it->second);
  impl_->ended.erase(it);
  return end;
}

std::string sw_child_program_path(const std::string& program) {
  return plat::find_program(platform_name_to_program(program));
}

bool SwChildProcTerminateHdr::dispatchHandlerEvent(corbel::Event& event) {
  if (event.kind() != corbel::EventKind::raw || event.msg() != SwChildProcessSet::kEndedMessage) return false;
  if (std::optional<SwChildEnd> end = SwChildProcessSet::instance().takeEnded(event.wparam()))
    processEnded(end->correlator, end->status);
  return true;
}
