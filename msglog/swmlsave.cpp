// Saving the message log to a file (swmlsave.h) and the window's two save
// operations, doSave and save_log_to_file.
#include "msglog/swmlsave.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_answer.h"
#include "mora/rb/rb_log.h"
#include "msglog/swmlwnd.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/thread.h"
#include "platform/file_replace.h"

#define ML_TRC(level, function, ...) co_trc2(sw_task_context, (level), TRC_GI, (function), __VA_ARGS__)

namespace {

constexpr const char* kQuitting = "<><><><><> QUITTING";

// The lines of one answer in the save's block of RB_QM_BLOCK_LEN bytes as
// the save file holds them: the parts that the four column flags choose,
// the text as the Correlator flag says. The block is read to its own end,
// whatever the answer's length field says.
std::string save_lines(const uint8_t* block, const MLColumns& c) {
  const RB_QM_SAVE_COLUMNS columns{c.date == 1, c.time == 1, c.computer == 1, c.messagenum == 1, c.correlator == 1};
  std::string out;
  std::vector<std::string_view> lines;
  if (!rb_qm_answer_lines({block, RB_QM_BLOCK_LEN}, lines)) return out;
  for (std::string_view line : lines) out += rb_qm_saved_line(line, columns);
  return out;
}

// An existing file keeps its permissions; a new one gets the usual ones.
unsigned save_mode(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

}  // namespace

bool MsgLogFileDialogHandler::validateName(std::string_view name, corbel::FileDialog&) {
  co_trc_scope scope(sw_task_context, "validateName");
  const std::string path(name);
  ML_TRC(4, "validateName", "Validating file %s", path.c_str());
  int32_t handle = -1;
  const uint16_t rc = co_open(sw_task_context, path.c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_EXCL, &handle);
  if (rc == 0) co_close(sw_task_context, handle);
  if (rc == 0 || rc == CO_RC_FILE_EXISTS) return true;
  vuut::MoraErrorBox(&window_, kMsgLogTitle, kMsgLogBadName);
  return false;
}

void MsgLogSaveWorker::run() { window_.save_log_to_file(path_); }

void SwMsgLogWindow::doSave() {
  co_trc_scope scope(sw_task_context, "MsgLog::doSave");
  if (savePath_.empty()) savePath_ = "*.*";
  // A save still running keeps its item disabled; one that ended is
  // joined before the next starts.
  if (saveThread_ && !saveThread_->finished()) return;
  saveThread_.reset();
  try {
    const corbel::IFileDialog::Settings settings{corbel::Application::current().string(kTitle), savePath_};
    MsgLogFileDialogHandler handler(*this);
    corbel::IFileDialog dialog(this, settings, &handler,
                               corbel::IFileDialog::defaultStyle | corbel::IFileDialog::saveAsDialog);
    if (!dialog.pressedOK()) return;
    savePath_ = dialog.fileName();
    ML_TRC(3, "MsgLog::doSave", "Saving to file '%s'", savePath_.c_str());
    if (useThreads_ != 0) {
      saver_ = std::make_unique<MsgLogSaveWorker>(*this, savePath_);
      saveThread_ = std::make_unique<corbel::Thread>([saver = saver_.get()] { saver->run(); });
    } else {
      save_log_to_file(savePath_);
    }
  } catch (const corbel::IException& e) {
    corbel::IMessageBox(nullptr).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
  }
}

MLSaveResult ml_save_log(const std::string& name, const uint8_t* filter, const MLColumns& columns,
                         SwServerConnection& connection, corbel::Window* owner, const std::atomic<int>& stop) {
  constexpr const char* kFn = "SwMsgLogWindow::save_log_to_file";
  MLSaveResult out;
  // A fixed name beside the file: a save killed midway leaves it, and the
  // next save of that name removes it.
  plat::FileReplace file(name, name + kMsgLogSaveTemp);
  if (file.create(save_mode(name)) != 0) {
    ML_TRC(4, kFn, "Could not open file");
    ML_TRC(4, kFn, kQuitting);
    return out;
  }
  // From the process's heap, not the task's memory chain: the chain takes
  // no lock, and the window's thread allocates from it meanwhile.
  const std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[RB_QM_BLOCK_LEN]);
  uint8_t* block = memory.get();
  if (block == nullptr) {
    ML_TRC(4, kFn, "Malloc for save as... query log block failed");
    ML_TRC(4, kFn, kQuitting);
    return out;
  }
  out.started = true;
  ml_prepare_query(block, filter, connection);
  while (out.rc == 0 && stop.load() == 0) {
    out.rc = connection.submitRequest(block, owner, kMsgLogTitle);
    // Lines found before the server's time limit are written too, as the
    // list shows them.
    const bool lines = out.rc == 0 || out.rc == RB_NO_MORE || out.rc == RB_QM_MORE;
    if (lines && out.file_error == 0) out.file_error = file.write(save_lines(block, columns));
    if (out.rc == RB_QM_MORE) out.rc = 0;
    co::bytes::store32le(block + RB_QM_OFFSET, co::bytes::load32le(block + RB_QM_NEXT));
  }
  // What was written takes the name's place, also after a failure.
  if (const int err = file.commit(); err != 0 && out.file_error == 0) out.file_error = err;
  return out;
}

void SwMsgLogWindow::save_log_to_file(const std::string& name) {
  co_trc_scope scope(sw_task_context, "SwMsgLogWindow::save_log_to_file");
  // The filter and the columns as they are now: the window may change
  // them while the save runs.
  uint8_t filter[RB_QM_FILTER_LEN];
  MLColumns columns;
  corbel::call_on_gui([&] {
    menuBar()->enableItem(kCmdSave, false);
    std::memcpy(filter, filter_, sizeof filter);
    columns = columns_;
  });
  const MLSaveResult saved = ml_save_log(name, filter, columns, connection_, this, saveStop_);
  corbel::call_on_gui([&] {
    // A window that goes shows no box.
    if (saved.started && saveStop_.load() == 0) {
      if (saved.complete())
        vuut::MoraInfoBox(this, kTitle, kMsgLogSaved);
      else
        vuut::MoraErrorBox(this, kTitle, kMsgLogSaveFailed);
    }
    menuBar()->enableItem(kCmdSave, true);
  });
}
