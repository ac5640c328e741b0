// The snapshot launcher: packaging by photographing a drive before and
// after an install, in four tool runs, each followed to its end through
// the child programs of the GUI utility library:
//   1 "SNAPUPD.EXE" /MOD:SBSFADD.MOD                      (CORRADDSU)
//   2 "SNAPPRE.EXE" /INI:shtbx.tmp /DRIVE:d               (CORRFP, after 1)
//   3 "SNAPPOST.EXE" /INI: /LEVEL: /VERSION: /NAME: /PROFILE: /DRIVE:
//                    /SHARE: /HWND:                        (GENSOP)
//   4 "SNAPUPD.EXE" /MOD:SBSFREM.MOD                      (CORRREMSU, after 3)
// Each option is one argument of the program's vector, never a shell's
// line. The tools join their arguments and split them again at blanks, so
// a value holding a blank is refused before anything starts.
//
// The working file "shtbx.tmp" (the current profile's lists, headed by
// "#" and the drive) is the launcher's state across runs of the program:
// while it exists the first snapshot has been taken. All names are
// relative to the current directory, the product directory.
//
// A correlator is the run's tag and the number of its waiting window in
// the launcher's table; an end whose number the table lacks is dropped.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/kvxvuut1/child_process.h"
#include "swprep/common/swpcogui.h"

// File names or name patterns without duplicates (equal byte for byte), in
// the order they were added.
class SwSnapshotStringSet {
 public:
  SwSnapshotStringSet() { entries_.reserve(100); }
  void add(const std::string& entry);
  void remove(const std::string& entry);
  bool contains(const std::string& entry) const;
  void clear() { entries_.clear(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// A window that waits for a run: modal and disabled meanwhile. A number of
// 0 means success.
class SwSnapshotWaiter {
 public:
  virtual ~SwSnapshotWaiter() = default;
  // The window whose handle the second snapshot is given.
  virtual corbel::Window* waitingWindow() = 0;
  // The end of runs 1 and 2 (the drive dialog).
  virtual void firstSnapshotEnded(int /*isUpdateTool*/, int /*isExitCode*/, unsigned long /*number*/) {}
  // The end of runs 3 and 4 (the snapshot window).
  virtual void packagingEnded(int /*isUpdateTool*/, int /*isExitCode*/, unsigned long /*number*/) {}
};

class SwSnapshotLauncher : public SwChildProcTerminateHdr {
 public:
  static constexpr const char* kWorkFile = "shtbx.tmp";
  static constexpr const char* kDefaultProfile = "defshtbx.sbp";
  static constexpr const char* kDefaultListFile = "SHTBXIN.DFL";
  static constexpr const char* kExcludeHeader = "[filestoexclude]";
  static constexpr const char* kMonitorHeader = "[filestomonitor]";
  static constexpr const char* kDefaultName = "ORVAK.SWPREP";
  static constexpr const char* kDefaultLevel = "100";
  static constexpr const char* kDefaultVersion = "1";
  // The sets of firstEntry and nextEntry.
  enum Source { defaults = 1, profile = 2 };
  enum List { monitor = 1, exclude = 2 };

  // `context`: the task workspace the generated profile's name is had in.
  explicit SwSnapshotLauncher(CO_CTX context);
  ~SwSnapshotLauncher() override;

  char drive() const { return drive_; }
  // Taken only when availableDrives holds it.
  void setDrive(char letter);
  // "AB" and every letter from C to Z that the drive table maps.
  static std::string availableDrives();

  const std::string& profileName() const { return profileName_; }
  static std::string defaultProfileName() { return kDefaultProfile; }
  const std::string& generatedProfile() const { return generatedProfile_; }
  // Reads `name` into the profile lists when it is not the current one; the
  // name is taken even when the file is no list file.
  void openProfile(const std::string& name);

  std::string firstEntry(int source, int list) const;
  std::string nextEntry(int source, int list, const std::string& current) const;
  void resetProfileLists();
  // Out of the profile's monitor list when a default monitor entry, into
  // its exclude list.
  void excludeEntry(const std::string& entry);

  static int isListFile(const std::string& file);
  static int readListFile(const std::string& file, SwSnapshotStringSet& monitorSet, SwSnapshotStringSet& excludeSet);
  // 1 written, 0 failed.
  int writeListFile(const std::string& file) const;
  static int workFileExists();
  static void removeWorkFile();

  // 0 when the working file cannot be written (nothing started).
  int startFirstSnapshot(SwSnapshotWaiter* waitingDialog);
  // 1 started; nothing started: 0 when a value holds a blank, which the
  // tools would split, -1 when no profile name was free in drive form (the
  // tools name files so) without a blank. generatedProfile is the host
  // path of the profile the tool writes.
  int startSecondSnapshot(SwSnapshotWaiter* waitingWindow, bool shared, const std::string& name,
                          const std::string& level, const std::string& version);
  // A waiting window that goes hears no more of its runs.
  void forgetWaiter(SwSnapshotWaiter* waiter);

  // The end of a run: its next step by the correlator's tag and the status.
  void processEnded(const std::string& correlator, const std::string& status) override;

  // The arguments of each run, as started (for the run's trace and tests).
  static std::vector<std::string> preparationArguments();
  std::vector<std::string> firstSnapshotArguments() const;
  static std::vector<std::string> cleanUpArguments();

 private:
  SwSnapshotStringSet& set(int source, int list);
  const SwSnapshotStringSet& set(int source, int list) const;
  uint32_t enter(SwSnapshotWaiter* waiter);
  void start(const char* program, const std::vector<std::string>& arguments, const char* tag, uint32_t waiter);
  void endFirst(uint32_t waiter, int isUpdateTool, int isExitCode, unsigned long number);
  void endPackaging(uint32_t waiter, int isUpdateTool, int isExitCode, unsigned long number);

  CO_CTX context_;
  char drive_ = 'C';
  std::string profileName_ = kDefaultProfile;
  SwSnapshotStringSet defaultMonitor_;
  SwSnapshotStringSet defaultExclude_;
  SwSnapshotStringSet profileMonitor_;
  SwSnapshotStringSet profileExclude_;
  std::unique_ptr<corbel::Frame> notifyWindow_;
  std::string generatedProfile_;
  std::map<uint32_t, SwSnapshotWaiter*> waiters_;
  uint32_t lastWaiter_ = 0;
};
