// The snapshot launcher (swsnplnc.h): its list files, drives and runs.
#include "swprep/snapshot/swsnplnc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "guiutil/swtext.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/drive_path.h"
#include "platform/sysinfo.h"

namespace {

// Drives a two-snapshot packaging run as a chain of child programs, and keeps the lists of files
// to monitor and to exclude that steer it. List files are read into ordered sets, edited there and
// written back as the working file, which the snapshot tools are given by name. Nothing here
// blocks: a start method launches one tool and returns, and processEnded later picks the next step
// from the tag and waiter number in the correlator. The waiter table ties these together, so an
// entry must stay in it until the last run that reports to that window has ended.
constexpr const char* kSnapPre = "SNAPPRE.EXE";
constexpr const char* kSnapPost = "SNAPPOST.EXE";
constexpr const char* kSnapUpd = "SNAPUPD.EXE";
constexpr const char* kTagPreparation = "CORRADDSU";
constexpr const char* kTagFirst = "CORRFP";
constexpr const char* kTagSecond = "GENSOP";
constexpr const char* kTagCleanUp = "CORRREMSU";

// Used just to recognise headers, so list entries keep their case and blanks. The lambda takes an
// unsigned char because toupper is undefined for negative values.
std::string upper_trimmed(const std::string& line) {
  std::string out(sw_trim(line, " \t"));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// The line as the lists hold it: a header in its canonical form, anything
// else unchanged.
std::string canonical_line(const std::string& line) {
  const std::string u = upper_trimmed(line);
  // The size test must come first, since front() and back() are undefined on an empty string.
  const bool bracketed = u.size() >= 2 && u.front() == '[' && u.back() == ']';
  const auto has = [&u](const char* word) { return u.find(word) != std::string::npos; };
  // Testing for words lets a header match with its platform word inside:
  // "[filestoexcludeinWindowsNT]" becomes "[filestoexclude]". A header holding both EXCLUDE and
  // MONITOR counts as the exclude header.
  if (bracketed && has("FILES") && has("TO") && has("EXCLUDE")) return SwSnapshotLauncher::kExcludeHeader;
  if (bracketed && has("FILES") && has("TO") && has("MONITOR")) return SwSnapshotLauncher::kMonitorHeader;
  return line;
}

// The file's lines that carry something, canonical, each once at its first
// place; false when it cannot be opened.
bool read_lines(const std::string& file, std::vector<std::string>& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // A line written with the other platforms' line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The "#" test looks at the first column, which is how the drive line of the working file
    // stays out of the lists.
    if (line.empty() || line.front() == '#') continue;
    std::string item = canonical_line(line);
    // The search covers the whole file, not one section: an entry listed under both headers stays
    // under the first of them, and a repeated header is dropped.
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
  }
  return true;
}

// Copies the lines after `header` up to `other` or the end, so the two sections may come in either
// order. Lines before the first header belong to neither. The comparison is exact, which is why
// the lines must be canonical already.
void add_section(const std::vector<std::string>& lines, const char* header, const char* other,
                 SwSnapshotStringSet& into) {
  auto it = std::find(lines.begin(), lines.end(), header);
  if (it == lines.end()) return;
  for (++it; it != lines.end() && *it != other; ++it) into.add(*it);
}

// The headers' platform words inserted before the closing bracket.
struct HeaderWords {
  const char* exclude;
  const char* monitor;
};

HeaderWords header_words(int platform) {
  if (platform == 3) return {"inWindowsNT", "inWindowsNT"};
  if (platform == 2) return {"inWindows95", "iesinWindows95"};
  return {"inWindows", "iesinWindows"};
}

// The header must not be empty, as the word goes in before its last character: "[filestoexclude]"
// has 16 characters, so "inWindows" is inserted at 15 and gives "[filestoexcludeinWindows]".
std::string with_word(const char* header, const char* word) {
  std::string h = header;
  h.insert(h.size() - 1, word);
  return h;
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Reads the second word of a correlator or a status: "CORRFP 3" gives 3. A missing or non-numeric
// word gives 0, so callers cannot tell it from a written 0.
unsigned long number_of(const std::vector<std::string>& words) {
  return words.size() >= 2 ? std::strtoul(words[1].c_str(), nullptr, 10) : 0;
}

bool holds_blank(const std::string& value) { return value.find_first_of(" \t") != std::string::npos; }

// How a run ended, by its status word.
enum class Ending { ran, failed, exitCode, unknown };

Ending ending_of(const std::vector<std::string>& status) {
  // A status without words is the plain end of a run; the words tested below mark the other
  // endings.
  if (status.empty()) return Ending::ran;
  const std::string& word = status[0];
  if (word == "CPEC") return Ending::exitCode;
  if (word == "CPNS" || word == "WINWAIT" || word == "WINGXF") return Ending::failed;
  return Ending::unknown;
}

}  // namespace

// Keeping entries unique is what lets nextEntry find its place by value.
void SwSnapshotStringSet::add(const std::string& entry) {
  if (!contains(entry)) entries_.push_back(entry);
}

void SwSnapshotStringSet::remove(const std::string& entry) {
  entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
}

bool SwSnapshotStringSet::contains(const std::string& entry) const {
  return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

SwSnapshotLauncher::SwSnapshotLauncher(CO_CTX context)
    : context_(context), notifyWindow_(std::make_unique<corbel::Frame>(0, "", corbel::Rect{})) {
  if (workFileExists()) {
    std::ifstream in(kWorkFile, std::ios::binary);
    std::string first;
    // The first line is the one writeListFile heads with "#" and the drive, so "#D" puts the
    // letter at index 1. Unlike setDrive, this does not ask whether the drive is available.
    std::getline(in, first);
    // A first line too short to name a drive, or naming none, keeps C.
    if (first.size() >= 2 && std::isalpha(static_cast<unsigned char>(first[1])))
      drive_ = static_cast<char>(std::toupper(static_cast<unsigned char>(first[1])));
  }
  // A file that is missing or is no list file leaves its two sets empty, and construction goes on.
  readListFile(kDefaultListFile, defaultMonitor_, defaultExclude_);
  readListFile(profileName_, profileMonitor_, profileExclude_);
  handleEventsFor(notifyWindow_.get());
}

SwSnapshotLauncher::~SwSnapshotLauncher() { stopHandlingEventsFor(notifyWindow_.get()); }

void SwSnapshotLauncher::setDrive(char letter) {
  // The match is case-sensitive and the list holds capitals, so 'd' is ignored even when D is
  // mapped.
  if (availableDrives().find(letter) != std::string::npos) drive_ = letter;
}

std::string SwSnapshotLauncher::availableDrives() {
  std::string drives = "AB";
  for (char letter = 'C'; letter <= 'Z'; ++letter)
    if (plat::drive_type(letter) != plat::DriveType::none) drives += letter;
  return drives;
}

void SwSnapshotLauncher::openProfile(const std::string& name) {
  // Opening the current profile again therefore keeps edits made to its lists. For a new name that
  // is no list file, the previous profile's lists stay too.
  if (name == profileName_) return;
  profileName_ = name;
  readListFile(name, profileMonitor_, profileExclude_);
}

SwSnapshotStringSet& SwSnapshotLauncher::set(int source, int list) {
  // Casting const away is sound because this overload is called on a non-const launcher, whose
  // sets are not const either.
  return const_cast<SwSnapshotStringSet&>(static_cast<const SwSnapshotLauncher*>(this)->set(source, list));
}

const SwSnapshotStringSet& SwSnapshotLauncher::set(int source, int list) const {
  if (source == defaults) return list == monitor ? defaultMonitor_ : defaultExclude_;
  return list == monitor ? profileMonitor_ : profileExclude_;
}

std::string SwSnapshotLauncher::firstEntry(int source, int list) const {
  const std::vector<std::string>& e = set(source, list).entries();
  return e.empty() ? std::string() : e.front();
}

// Finds `current` by value and returns its successor. An empty string means the end, and also that
// `current` is no longer in the set, so removing the current entry during a walk stops it early.
std::string SwSnapshotLauncher::nextEntry(int source, int list, const std::string& current) const {
  const std::vector<std::string>& e = set(source, list).entries();
  auto it = std::find(e.begin(), e.end(), current);
  return it == e.end() || it + 1 == e.end() ? std::string() : *(it + 1);
}

void SwSnapshotLauncher::resetProfileLists() {
  // These are copies, so later edits to the profile's lists leave the defaults as they were read.
  profileExclude_ = defaultExclude_;
  profileMonitor_ = defaultMonitor_;
}

void SwSnapshotLauncher::excludeEntry(const std::string& entry) {
  // An entry that the profile monitors but the defaults do not stays in the monitor list and joins
  // the exclude list as well.
  if (defaultMonitor_.contains(entry)) profileMonitor_.remove(entry);
  profileExclude_.add(entry);
}

int SwSnapshotLauncher::isListFile(const std::string& file) {
  std::vector<std::string> lines;
  if (!read_lines(file, lines)) return 0;
  const auto has = [&lines](const char* h) { return std::find(lines.begin(), lines.end(), h) != lines.end(); };
  // Both headers are required, though either section may be empty.
  return has(kExcludeHeader) && has(kMonitorHeader) ? 1 : 0;
}

int SwSnapshotLauncher::readListFile(const std::string& file, SwSnapshotStringSet& monitorSet,
                                     SwSnapshotStringSet& excludeSet) {
  // Checking before clearing means a file that fails the check leaves the caller's sets untouched.
  if (isListFile(file) == 0) return 0;
  monitorSet.clear();
  excludeSet.clear();
  std::vector<std::string> lines;
  read_lines(file, lines);
  add_section(lines, kExcludeHeader, kMonitorHeader, excludeSet);
  add_section(lines, kMonitorHeader, kExcludeHeader, monitorSet);
  return 1;
}

int SwSnapshotLauncher::writeListFile(const std::string& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return 0;
  const HeaderWords words = header_words(SwCheckWinVersion::getWinPlatform());
  // The drive line serves two readers: the constructor takes the letter from it, and read_lines
  // skips it as a comment. For drive D on platform 3 the file opens with "#D" and
  // "[filestoexcludeinWindowsNT]".
  out << '#' << drive_ << '\n' << with_word(kExcludeHeader, words.exclude) << '\n';
  for (std::string e = firstEntry(profile, exclude); !e.empty(); e = nextEntry(profile, exclude, e)) out << e << '\n';
  out << with_word(kMonitorHeader, words.monitor) << '\n';
  for (std::string e = firstEntry(profile, monitor); !e.empty(); e = nextEntry(profile, monitor, e)) {
    out << e << '\n';
    if (!out) return 0;
  }
  // Closing flushes the buffer, so a write error that shows up only then is still caught by the
  // test below.
  out.close();
  return out ? 1 : 0;
}

int SwSnapshotLauncher::workFileExists() { return std::ifstream(kWorkFile).good() ? 1 : 0; }

void SwSnapshotLauncher::removeWorkFile() { std::remove(kWorkFile); }

std::vector<std::string> SwSnapshotLauncher::preparationArguments() { return {"/MOD:SBSFADD.MOD"}; }

std::vector<std::string> SwSnapshotLauncher::firstSnapshotArguments() const {
  return {std::string("/INI:") + kWorkFile, std::string("/DRIVE:") + drive_};
}

std::vector<std::string> SwSnapshotLauncher::cleanUpArguments() { return {"/MOD:SBSFREM.MOD"}; }

uint32_t SwSnapshotLauncher::enter(SwSnapshotWaiter* waiter) {
  // After 4294967295 the counter wraps to 0 and is stepped on to 1.
  if (++lastWaiter_ == 0) ++lastWaiter_;  // 0 names no window
  waiters_[lastWaiter_] = waiter;
  return lastWaiter_;
}

void SwSnapshotLauncher::forgetWaiter(SwSnapshotWaiter* waiter) {
  // One window may hold several numbers, so the whole table is walked; erase returns the next
  // valid iterator, as the erased one cannot be advanced.
  for (auto it = waiters_.begin(); it != waiters_.end();) it = it->second == waiter ? waiters_.erase(it) : ++it;
}

void SwSnapshotLauncher::start(const char* program, const std::vector<std::string>& arguments, const char* tag,
                               uint32_t waiter) {
  // The last argument is the correlator, such as "CORRADDSU 3", which processEnded splits again at
  // the blank. A tag must therefore hold no blank itself.
  SwChildProcessSet::instance().addProgram(program, arguments, "", 1, 1, corbel::Rect{}, notifyWindow_.get(),
                                           std::string(tag) + " " + std::to_string(waiter));
}

int SwSnapshotLauncher::startFirstSnapshot(SwSnapshotWaiter* waitingDialog) {
  // The file has to be complete before the chain starts, because run 2 is started from
  // processEnded with just its name.
  if (writeListFile(kWorkFile) == 0) return 0;
  start(kSnapUpd, preparationArguments(), kTagPreparation, enter(waitingDialog));
  return 1;
}

int SwSnapshotLauncher::startSecondSnapshot(SwSnapshotWaiter* waitingWindow, bool shared, const std::string& name,
                                            const std::string& level, const std::string& version) {
  // Refusing here, before a temporary name is made, leaves generatedProfile_ as it was.
  if (holds_blank(name) || holds_blank(level) || holds_blank(version)) return 0;
  char path[COGUI_PATH_LEN + 1] = {};
  generatedProfile_ = cogui_temp_file_name(context_, COGUI_TEMP_PROFILE, path) == 0 ? path : "";
  // The tools name files in drive form: a profile that no mapped drive
  // holds, or whose name would split at a blank, they cannot write.
  const std::optional<std::string> profileName =
      generatedProfile_.empty() ? std::nullopt : plat::host_to_drive(generatedProfile_);
  if (!profileName || holds_blank(*profileName)) {
    // The file is removed by its host path before the name is cleared, so after -1
    // generatedProfile() is empty.
    if (!generatedProfile_.empty()) std::remove(generatedProfile_.c_str());
    generatedProfile_.clear();
    return -1;
  }
  // `waitingWindow` is dereferenced here, so it must not be null.
  const uint64_t handle = corbel::Application::current().handleOf(waitingWindow->waitingWindow());
  const std::vector<std::string> arguments = {
      std::string("/INI:") + kWorkFile,
      "/LEVEL:" + level,
      "/VERSION:" + version,
      "/NAME:" + name,
      "/PROFILE:" + *profileName,
      std::string("/DRIVE:") + drive_,
      shared ? "/SHARE:YES" : "/SHARE:NO",
      "/HWND:" + std::to_string(handle),
  };
  start(kSnapPost, arguments, kTagSecond, enter(waitingWindow));
  return 1;
}

void SwSnapshotLauncher::endFirst(uint32_t waiter, int isUpdateTool, int isExitCode, unsigned long number) {
  // at() throws for an unknown number; processEnded has looked the number up before it gets here.
  SwSnapshotWaiter* w = waiters_.at(waiter);
  // The entry goes before the callback, so the window may forget itself or start another run from
  // inside it without disturbing this one.
  waiters_.erase(waiter);
  w->firstSnapshotEnded(isUpdateTool, isExitCode, number);
}

void SwSnapshotLauncher::endPackaging(uint32_t waiter, int isUpdateTool, int isExitCode, unsigned long number) {
  SwSnapshotWaiter* w = waiters_.at(waiter);
  waiters_.erase(waiter);
  w->packagingEnded(isUpdateTool, isExitCode, number);
}

void SwSnapshotLauncher::processEnded(const std::string& correlator, const std::string& status) {
  const std::vector<std::string> tag = words_of(correlator);
  if (tag.size() < 2) return;
  const uint32_t waiter = static_cast<uint32_t>(number_of(tag));
  auto found = waiters_.find(waiter);
  // This is where the end of a run lands after its window called forgetWaiter; the chain stops
  // there, with no further tool started.
  if (found == waiters_.end()) return;
  const std::vector<std::string> words = words_of(status);
  const Ending ending = ending_of(words);
  const unsigned long number = number_of(words);
  // A status of no known word ends runs 1 and 3 as a failed start: the
  // waiting window must not stay disabled, and 0 would read as success.
  const unsigned long failed = number == 0 ? 1 : number;
  const std::string& t = tag[0];
  if (t == kTagPreparation) {
    if (ending == Ending::ran)
      start(kSnapPre, firstSnapshotArguments(), kTagFirst, waiter);
    else
      endFirst(waiter, 1, ending == Ending::exitCode, ending == Ending::unknown ? failed : number);
  } else if (t == kTagFirst) {
    // For run 2 an unknown status word is passed on as 0, unlike in runs 1 and 3.
    const bool reported = ending == Ending::failed || ending == Ending::exitCode;
    endFirst(waiter, 0, ending == Ending::exitCode, reported ? number : 0);
  } else if (t == kTagSecond) {
    if (ending == Ending::ran) {
      SwSnapshotWaiter* w = found->second;
      // Success is reported before clean-up, and the entry is kept, so the window gets a second
      // packagingEnded call with isUpdateTool 1 when run 4 ends. If the window forgets itself in
      // this call, run 4 still starts and its end is dropped.
      w->packagingEnded(0, 0, 0);
      start(kSnapUpd, cleanUpArguments(), kTagCleanUp, waiter);
      // With the file gone, workFileExists no longer reports a first snapshot. The failure branch
      // keeps it, so the second snapshot can be started again.
      removeWorkFile();
    } else {
      endPackaging(waiter, 0, ending == Ending::exitCode, ending == Ending::unknown ? failed : number);
    }
  } else if (t == kTagCleanUp) {
    const bool reported = ending == Ending::failed || ending == Ending::exitCode;
    endPackaging(waiter, 1, ending == Ending::exitCode, reported ? number : 0);
  }
}
