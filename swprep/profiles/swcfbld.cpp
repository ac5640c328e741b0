// The change-file build of the profile list (swcfbld.h).
#include "swprep/profiles/swcfbld.h"

#include <cstring>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/msg/sg.h"
#include "mora/co/trace.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/thread.h"

namespace {

// Turns a profile into a catalogued change file on the server: it reconnects, reads the profile
// into a record, writes the record out and reports the result. The read and the write each get one
// more try on a new connection when they return RB_RC_HANDLE. If the write ends with FS_RC_EXISTS,
// the user may have the old entry removed, and the whole run is then repeated once. Message boxes
// go through call_on_gui, and their answers come back in locals captured by reference, so that
// call has to finish before it returns.
constexpr uint16_t kOverwriteQuestion = 5072;
constexpr uint16_t kErrorTitle = 6010, kNoReplaceRight = 6009;
// Both phases share one scale, the read taking 0 to 20 and the write 20 to 100, so the second
// carries on where the first ends.
constexpr uint16_t kReadFrom = 0, kReadTo = 20, kBuildTo = 100;
constexpr size_t kLogBufferSize = 2048;
constexpr size_t kLocalNameSize = 256;
// 'DC' of the catalogued file: the entry and its stored change file.
constexpr uint16_t kUncatalogueWithFile = 1;

// The progress window of the operation this thread runs; the libraries'
// callback carries no data of its own.
thread_local const SwpProgressReport* cfbld_progress = nullptr;

// Each thread has its own pointer, so a report arriving on a thread that runs no build finds null
// and is dropped.
void cfbld_progress_to_window(void*, uint32_t, uint16_t percent) {
  if (cfbld_progress != nullptr) cfbld_progress->setProgress(percent);
}

// The format must hold exactly one conversion, for a 16-bit value, as rc is the only argument
// passed.
void cfbld_trace(CO_CTX ctx, const char* function, const char* format, uint16_t rc) {
  if (co_trc_test(ctx, 3, SW_TRC_COMPONENT) != 0) co_trc2(ctx, 3, SW_TRC_COMPONENT, function, format, rc);
}

// The task's external log buffer while it lives: the libraries' messages
// are logged whatever the level, the last one's text left in it.
class LogBuffer {
 public:
  explicit LogBuffer(CO_CTX ctx) : tcb_(co_tcb(ctx)) { tcb_->ext_log_buffer = text_; }
  // Sets null rather than an earlier buffer, so two of these must not overlap on one task: the
  // inner one's end would leave the outer without its buffer. The one in readProfile is gone
  // before build makes its own.
  ~LogBuffer() { tcb_->ext_log_buffer = nullptr; }
  // The task block points into this very object, so a copy's end would cut off the original.
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

 private:
  TCB* tcb_;
  char text_[kLogBufferSize] = {};
};

// The record cleared however the operation ends.
struct ClearedRecord {
  explicit ClearedRecord(CO_CTX c) : ctx(c) {}
  ~ClearedRecord() { uc_clear_cf(ctx, &record); }
  ClearedRecord(const ClearedRecord&) = delete;
  ClearedRecord& operator=(const ClearedRecord&) = delete;
  CO_CTX ctx;
  cf_summary record{};
};

}  // namespace

SwChangeFileBuild::SwChangeFileBuild(SwServerConnection& connection, corbel::Window& owner,
                                     SwpProgressReport progress)
    : connection_(connection), owner_(owner), progress_(progress) {}

// The rights come from the current connection's start answer and must be read again after a
// reconnect. Loading them byte by byte makes alignment and host order irrelevant.
uint32_t SwChangeFileBuild::rights() const {
  const auto* tws = static_cast<const SW_TWS*>(connection_.taskWS());
  return co::bytes::load32le(tws->start_answer + RB_ON_AUTH);
}

void SwChangeFileBuild::showCode(uint16_t rc) {
  corbel::call_on_gui([&] { connection_.handle_uc_rc(0, rc); });
}

// The credentials are copied before the disconnect, so the new connect does not depend on what the
// connection still holds afterwards.
uint16_t SwChangeFileBuild::reconnect() {
  const std::string user = connection_.userName(), password = connection_.password(),
                    server = connection_.serverName();
  connection_.disconnect();
  const uint16_t rc = connection_.connect(user, password, server, &owner_);
  if (rc != 0) {
    cfbld_trace(connection_.taskWS(), "SwChangeFileBuild::reconnect", "reconnect failed; rc = %hx", rc);
    showCode(rc);
  }
  return rc;
}

uint16_t SwChangeFileBuild::readProfile(const std::string& profileFile, cf_summary* record) {
  const LogBuffer log(connection_.taskWS());
  uint16_t rc = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Fetched inside the loop because a reconnect replaces the session. A second RB_RC_HANDLE is
    // returned as it is, without another reconnect.
    const SwServerConnection::Handle session = connection_.connectionHandle();
    rc = uc_read_prof(connection_.taskWS(), profileFile.c_str(), record, session.bytes, cfbld_progress_to_window,
                      kReadFrom, kReadTo);
    if (rc != RB_RC_HANDLE || attempt == 1) break;
    if (uint16_t again = reconnect()) return again;
  }
  return rc;
}

// Decides whether an existing file is replaced, 1 for yes and 0 for no. The right is tested before
// any question, and ask is 0 when build already has the user's consent, so the question is not put
// twice.
int SwChangeFileBuild::exists_cb(CO_CTX, void* data) {
  auto& context = *static_cast<ExistsContext*>(data);
  if ((context.rights & kReplaceRight) == 0) {
    corbel::call_on_gui([&] {
      SwCatastrophicBox(context.owner, kErrorTitle, corbel::Application::current().string(kNoReplaceRight),
                        kNoReplaceRight)
          .show();
    });
    return 0;
  }
  if (context.ask == 0) return 1;
  int answer = 0;
  corbel::call_on_gui([&] { answer = SwInsertMessageBox(context.owner, kOverwriteQuestion).showMsg(" "); });
  return answer == 1 ? 1 : 0;
}

// The context is used by exists_cb during the write, so it must live until uc_write_cf returns;
// build keeps it as a local.
uint16_t SwChangeFileBuild::write_cf(cf_summary* record, ExistsContext& context) {
  const SwServerConnection::Handle session = connection_.connectionHandle();
  return uc_write_cf(connection_.taskWS(), UC_ADD_ENTRY, session.bytes, record, cfbld_progress_to_window, kReadTo,
                     kBuildTo, exists_cb, &context);
}

uint16_t SwChangeFileBuild::build(cf_summary* record, const std::string& sourceFileName) {
  ExistsContext context{&owner_, 1, rights()};
  const char* local = record->envelope.local_name;
  // strnlen stops at 256 bytes in case the field holds no terminating zero. The source name is cut
  // to the same length, so a 300-character name is compared by its first 256.
  if (!sourceFileName.empty() && sourceFileName.compare(0, kLocalNameSize, local, strnlen(local, kLocalNameSize)) == 0) {
    context.ask = 0;
    int answer = 0;
    corbel::call_on_gui([&] { answer = SwInsertMessageBox(&owner_, kOverwriteQuestion).showMsg(sourceFileName); });
    if (answer != 1) return kDeclined;
  }
  const LogBuffer log(connection_.taskWS());
  uint16_t rc = write_cf(record, context);
  if (rc == RB_RC_HANDLE) {
    if (uint16_t again = reconnect()) return again;
    // The new connection may carry other rights, and exists_cb decides by the ones in the context.
    context.rights = rights();
    rc = write_cf(record, context);
  }
  return rc;
}

uint16_t SwChangeFileBuild::catalogChangeFile(const std::string& profileFile, const std::string& sourceFileName) {
  CO_CTX ctx = connection_.taskWS();
  const SwpProgressReport* previous = cfbld_progress;
  cfbld_progress = &progress_;
  // Puts the former pointer back on every way out, including the return from the nested run that
  // recatalogue starts.
  struct Restore {
    const SwpProgressReport* previous;
    ~Restore() { cfbld_progress = previous; }
  } restore{previous};
  if (uint16_t rc = reconnect()) return rc;
  ClearedRecord cf(ctx);
  if (uint16_t rc = readProfile(profileFile, &cf.record)) {
    if (co_trc_test(ctx, 3, SW_TRC_COMPONENT) != 0)
      co_trc2(ctx, 3, SW_TRC_COMPONENT, "SwChangeFileBuild::catalogChangeFile", "failed to read profile, name = %s",
              profileFile.c_str());
    showCode(rc);
    return rc;
  }
  char dotted[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(ctx, dotted, &cf.record.envelope.global_name);
  // Kept in a member because recatalogue needs it and the record is local to this method.
  global_ = cf.record.envelope.global_name;
  const uint16_t rc = build(&cf.record, sourceFileName);
  // Declining is the user's own choice, so no code is shown for it.
  if (rc == kDeclined) return rc;
  if (rc != 0) {
    cfbld_trace(ctx, "SwChangeFileBuild::catalogChangeFile", "Fail write_cf with rc = %0#hx", rc);
    // recatalogue sets the flag before it repeats the run, so a second FS_RC_EXISTS is shown as an
    // error instead of asked about, and the recursion ends one level down.
    if (rc != FS_RC_EXISTS || recatalogued_) {
      showCode(rc);
      return rc;
    }
    int replace = 0;
    corbel::call_on_gui([&] { replace = connection_.DisplayMessage(KVXSG037W, nullptr); });
    return replace == 1 ? recatalogue(profileFile, sourceFileName) : rc;
  }
  // The send's last report may fall short of its end for a small file.
  progress_.setProgress(kBuildTo);
  co_log2(ctx, KVXCL787I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  // The change file is already written here, so an exception from the message is turned into a box
  // of its own and the result stays 0.
  corbel::call_on_gui([&] {
    try {
      connection_.DisplayMessage(KVXSG028I, nullptr, std::string(dotted));
    } catch (const corbel::IException& e) {
      corbel::IMessageBox(connection_.owner()).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
    }
  });
  return 0;
}

uint16_t SwChangeFileBuild::recatalogue(const std::string& profileFile, const std::string& sourceFileName) {
  recatalogued_ = true;
  uint16_t rc = 0;
  corbel::call_on_gui([&] { rc = connection_.rbapi_uncat(&global_, kUncatalogueWithFile, &owner_, 0); });
  // FS_RC_NO_MATCH means there is no entry left to remove, so the new build can go ahead.
  if (rc != 0 && rc != FS_RC_NO_MATCH) {
    showCode(rc);
    return rc;
  }
  return catalogChangeFile(profileFile, sourceFileName);
}
