// The change-file build of the profile list: one profile file read into a
// change-file record, built, sent to the server and catalogued, on the
// cataloguing thread of the profile list window while its GUI thread runs
// the modal progress window.
//
// The road is the change-file library's (uc_write_cf): the entry added
// first ('AC', add-only 1), on 0x5024 or 0x5050 the existence callback
// asked and the entry replaced, the products catalogued, the change file
// built in a work file of the WORK AREA (removed on every path), sent,
// committed; a failure takes back only what the call added, a replaced
// entry put back. Around it this operation starts with a fresh session
// (disconnect, connect with the stored logon: a failed reconnect ends it
// with its message), reads the profile (progress 0 to 20; one reconnect
// and retry on 0x3001), asks box 5072 when the profile would overwrite
// the file of the catalog entry it was made from, runs the build (20 to
// 100; one reconnect and retry on 0x3001), and reports: KVXCL787I logged
// and KVXSG028I shown on success, KVXSG037W for 0x5050 (Yes: the
// catalogued file uncatalogued and the whole operation run once more; a
// second 0x5050 is only reported), the code's message otherwise.
//
// Every box is shown on the GUI thread (corbel::call_on_gui), owned by the
// window; the connection is used by this thread alone while it runs.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "swprep/common/swpprogr.h"

class SwServerConnection;
struct cf_summary;

class SwChangeFileBuild {
 public:
  // The result when the user declined box 5072: nothing was sent.
  static constexpr uint16_t kDeclined = 100;

  // What the existence callback decides by.
  struct ExistsContext {
    corbel::Window* owner;
    int ask;  // 1: ask before replacing; 0: replace
    uint32_t rights;  // the session's authorisation flags
  };
  // The session's right to replace a catalogued change file.
  static constexpr uint32_t kReplaceRight = 0x40;

  SwChangeFileBuild(SwServerConnection& connection, corbel::Window& owner, SwpProgressReport progress);

  // Catalogues the profile in `profileFile`; `sourceFileName` is the file
  // of the catalog entry the profile was made from (empty: none). 0 on
  // success, kDeclined, or the code that was reported.
  uint16_t catalogChangeFile(const std::string& profileFile, const std::string& sourceFileName);

  // The build of a record read: 0, or the library's code.
  uint16_t write_cf(cf_summary* record, ExistsContext& context);
  // 1 when the existing entry may be replaced (a box tells the user why
  // not when the session lacks the right), else 0.
  static int exists_cb(CO_CTX ctx, void* context);

 private:
  // Disconnect and connect again with the stored logon: 0, or the code
  // of the connect, whose message has been shown.
  uint16_t reconnect();
  uint16_t readProfile(const std::string& profileFile, cf_summary* record);
  uint16_t build(cf_summary* record, const std::string& sourceFileName);
  // The catalogued file out (entry and stored file), then everything once
  // more.
  uint16_t recatalogue(const std::string& profileFile, const std::string& sourceFileName);
  void showCode(uint16_t rc);
  uint32_t rights() const;

  SwServerConnection& connection_;
  corbel::Window& owner_;
  SwpProgressReport progress_;
  dc_glob global_{};
  bool recatalogued_ = false;
};
