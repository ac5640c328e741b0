// The progress indicator: a modeless dialog (1063) that a long operation
// builds at its start, starts and feeds with its progress. It stays
// invisible for a short operation and comes up once, when the operation
// has run for more than a second and its estimated total time is over 5
// seconds and over 2 seconds more than has passed. Close hides it: the
// operation goes on, its owner stays disabled until the indicator ends.
//
// Percent = (value - minimum) x 100 / (maximum - minimum), cut to 0..100;
// an indicator whose minimum equals its maximum has no range to divide and
// shows 100 %. The elapsed time is read from the task's clock (co_time_now,
// which the test build's installation clock can fix) in whole seconds.
//
// Life: built (hidden, owner busy with the wait pointer) -> Start ->
// SetValue calls -> shown once -> maybe hidden by Close (owner disabled)
// -> destroyed by its creator (owner enabled, idle, arrow pointer).
// Runs on the GUI thread; once shown, each SetValue lets the process handle
// its pending window messages, so that the dialog repaints and its buttons
// work during the operation.
#pragma once
#include <concepts>
#include <cstdint>
#include <optional>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/morahelp.h"

// A main list window under a progress indicator: busy while the indicator
// lives (its list takes no input). As the process's help holder
// (morahelp.h) it has the help that the indicator's Help shows.
class ProgressOwner {
 public:
  virtual void ProgressOn() = 0;
  virtual void ProgressOff() = 0;

 protected:
  ~ProgressOwner() = default;
};

class ProgressIndicator : public ModeLessDialog {
 public:
  static constexpr uint16_t kDialogId = 1063;

  ProgressIndicator(MoraDlg* owner, unsigned title_id, int minimum, int maximum, unsigned help_id);
  // Over a list window: the window and its list are busy meanwhile.
  template <class List>
    requires std::derived_from<List, Window> && std::derived_from<List, ProgressOwner>
  ProgressIndicator(List* owner, unsigned title_id, int minimum, int maximum, unsigned help_id)
      : ProgressIndicator(owner, nullptr, owner, title_id, minimum, maximum, help_id) {}
  // Over a window that is a list window when `list` is not null (for the
  // callers that know the window only by its parts).
  ProgressIndicator(Window* owner, ProgressOwner* list, unsigned title_id, int minimum, int maximum, unsigned help_id)
      : ProgressIndicator(owner, nullptr, list, title_id, minimum, maximum, help_id) {}
  ~ProgressIndicator() override;

  void Start();
  void SetValue(int value);
  void Hide();
  void Help();
  void EnsureModal();
  // The platform's hook at the end of the initialisation: nothing here.
  void OSProgressInit() {}

  int _percent() const { return percent_; }
  int _shown() const { return shown_; }
  int _ownerDisabled() const { return ownerDisabled_; }

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  // The one build behind both owners' constructors.
  ProgressIndicator(Window* owner, MoraDlg* dialog, ProgressOwner* list, unsigned title_id, int minimum, int maximum,
                    unsigned help_id);
  void _build();
  void CommonInit(unsigned title_id, int minimum, int maximum, unsigned help_id);
  bool worthShowing(int percent) const;

  FixedText label0_;
  FixedText label50_;
  FixedText label100_;
  PushButton close_;
  PushButton help_;
  Scale scale_;
  FixedText heading_;
  Window* owner_;
  MoraDlg* owningDialog_;
  ProgressOwner* owningList_ = nullptr;
  uint32_t helpId_ = 0;
  int minimum_ = 0;
  int maximum_ = 0;
  int value_ = 0;
  int64_t startTime_ = 0;
  int shown_ = 0;
  int ownerDisabled_ = 0;
  int percent_ = 0;
};

// A module's progress callback over the indicator of its call under way: a
// module keeps one and passes the library a function that hands each step
// on. A step moves the indicator only when there is one and the step
// differs from the one passed last; following another indicator forgets
// that step, so that its own first step always moves it.
class ProgressSteps {
 public:
  // Null: no call under way, the steps go nowhere.
  void follow(ProgressIndicator* indicator) {
    indicator_ = indicator;
    last_.reset();
  }
  void step(int value);

 private:
  ProgressIndicator* indicator_ = nullptr;
  std::optional<int> last_;
};

// An indicator over `owner`, titled `title`, that a module's steps move
// while it stands: it is started at once, and at its end the steps go
// nowhere again (one at a time for each module's steps).
class FollowedProgress {
 public:
  template <class Owner>
  FollowedProgress(Owner* owner, ProgressSteps& steps, unsigned title, unsigned help)
      : progress_(owner, title, 0, 100, help), steps_(steps) {
    progress_.Start();
    steps_.follow(&progress_);
  }
  ~FollowedProgress() { steps_.follow(nullptr); }
  FollowedProgress(const FollowedProgress&) = delete;
  FollowedProgress& operator=(const FollowedProgress&) = delete;

 private:
  ProgressIndicator progress_;
  ProgressSteps& steps_;
};
