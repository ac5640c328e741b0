// The child programs of a secondary GUI program: each started as an
// argument vector (never through a shell) and followed to its end, which
// arrives as an event to the window the caller named, on the GUI thread.
//
// A program is named as the platform names it ("SNAPPRE.EXE"): the name in
// lower case, its ".exe" dropped, is looked up in the running program's
// directory, then along PATH.
//
// The end's status: "" for exit code 0, "CPEC <code>" for another exit
// code (128 + signal for a program ended by a signal), "CPNS <errno>" for a
// program that could not start, "WINWAIT <errno>" when its end could not be
// waited for.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/corbel/event.h"
#include "platform/corbel/window.h"

struct SwChildEnd {
  std::string correlator;
  std::string status;
};

class SwChildProcessSet {
 public:
  // The user message an end is posted as; its wparam names the end.
  static constexpr uint32_t kEndedMessage = 0x7C10;

  static SwChildProcessSet& instance();
  ~SwChildProcessSet();
  SwChildProcessSet(const SwChildProcessSet&) = delete;
  SwChildProcessSet& operator=(const SwChildProcessSet&) = delete;

  // On the GUI thread: starts `program` with `arguments` and reports its end
  // to `notifyWindow` with `correlator`, unchanged. `third`, the two flags
  // and the rectangle are kept for the callers' form. The run's number
  // (never 0).
  uint32_t addProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& third, int flag1, int flag2, const corbel::Rect& rectangle,
                      corbel::Window* notifyWindow, const std::string& correlator);
  // On the GUI thread: the end of run `run`, taken out of the set (empty
  // when there is none, or it was taken already).
  std::optional<SwChildEnd> takeEnded(uint32_t run);

 private:
  SwChildProcessSet();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The full path a program named as the platform names it starts from;
// empty when there is none.
std::string sw_child_program_path(const std::string& program);

// The handler of a window the set reports to: each end of a run becomes one
// call of processEnded. Attach it with handleEventsFor.
class SwChildProcTerminateHdr : public corbel::Handler {
 public:
  bool dispatchHandlerEvent(corbel::Event& event) override;

 protected:
  virtual void processEnded(const std::string& correlator, const std::string& status) = 0;
};
