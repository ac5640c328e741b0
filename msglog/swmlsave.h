// Saving the message log to a file (menu item 202): the save-as dialog
// with its name check, the save thread's function and the file's lines.
//
// The save runs a query of its own, with its own block, over the window's
// filter and column flags as they were when it started, on the save
// thread (on the window's thread under Windows 3.1), and writes each
// answer's lines as they arrive. They go to a temporary file beside the
// chosen name, which takes the name's place once the query has ended
// (also after a failed request or write: the lines written stay), so that
// a kill or a crash mid-save leaves the earlier file as it was.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "mora/rb/rb_api.h"
#include "msglog/swmlsets.h"

#include "platform/corbel/iclass.h"

class SwMsgLogWindow;
class SwServerConnection;

inline constexpr uint16_t kMsgLogSaved = 10037, kMsgLogSaveFailed = 10036, kMsgLogBadName = 10050;

// What a save ended with: whether it began (the file could be created and
// the block allocated: otherwise nothing but traces), the last request's
// code and the first file error.
struct MLSaveResult {
  bool started = false;
  uint16_t rc = 0;
  int file_error = 0;
  // Every line written and the end of the log reached.
  bool complete() const { return started && file_error == 0 && rc == RB_NO_MORE; }
};
// The name a save writes beside its file until it takes the file's place.
inline constexpr const char* kMsgLogSaveTemp = ".qlongilg-save";

// The save itself: a query of its own with `filter` (RB_QM_FILTER_LEN
// bytes), each answer's lines written as `columns` say, the requests going
// on to the query's end (after a failed write too); `stop` set ends it
// after the current request. The lines written take the name's place at
// the end in any case.
MLSaveResult ml_save_log(const std::string& name, const uint8_t* filter, const MLColumns& columns,
                         SwServerConnection& connection, corbel::Window* owner, const std::atomic<int>& stop);

// The dialog's name check: a name that can be created, or an existing
// file, may be used; any other gives box 10050 and the dialog stays.
class MsgLogFileDialogHandler : public corbel::IFileDialogHandler {
 public:
  explicit MsgLogFileDialogHandler(SwMsgLogWindow& window) : window_(window) {}
  bool validateName(std::string_view name, corbel::FileDialog& dialog) override;

 private:
  SwMsgLogWindow& window_;
};

// The save thread's function: the window's save_log_to_file with the name.
class MsgLogSaveWorker {
 public:
  MsgLogSaveWorker(SwMsgLogWindow& window, std::string path) : window_(window), path_(std::move(path)) {}
  void run();

 private:
  SwMsgLogWindow& window_;
  const std::string path_;
};
