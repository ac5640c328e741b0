// The profile editor: one user action of the shell on one change-file
// profile. It reads the profile file into the caller's record, runs the
// configuration notebook over it, remembers whether the notebook was ended
// with its save command, and writes the record back.
//
// Reading and writing are tried three times: a transport failure of the
// request-block API (0x3001, 0x3005, 0x3014) restarts the session (after
// the third as well, so that the program goes on with a fresh one); what the last attempt answers other than 0 goes to the
// connection's message (handle_uc_rc), and a failed read opens no notebook.
//
// The caller owns the info and its record; the editor stamps the record
// with layout version 4 when it is made.
#pragma once
#include <cstdint>

#include "platform/corbel/iclass.h"

class SwServerConnection;
class SwpNewProfileInfo;
struct cf_summary;

class SwpProfileEditor {
 public:
  static constexpr uint16_t kWindowId = 15200;

  SwpProfileEditor(SwpNewProfileInfo& info, int infoAreaFlag, uint16_t windowId, corbel::Window* parent,
                   corbel::Frame* owner, SwServerConnection& connection);
  virtual ~SwpProfileEditor();

  // A new profile's defaults in the notebook; nothing read.
  void editNew();
  // The profile file read, then the notebook filled from it.
  void openExisting();
  // As openExisting, a class-library exception passed on to the caller.
  void readProfile();
  // The notebook filled from the record the caller has read.
  void editExisting();
  // The full notebook over a record taken from a catalog entry.
  void editFromCatalog();
  // The record into the profile file (isNew: a new temporary file name
  // first; none free: a box, 1); the write's code, 0 when written.
  uint16_t writeProfile(bool isNew);
  int wasSaved() const { return saved_; }
  void setInfo(SwpNewProfileInfo& info);

  // The last read's or write's code (0, or what the message was shown for).
  uint16_t lastCode() const { return lastCode_; }

 private:
  enum class Fill : uint8_t { fromRecord, asNew };
  enum class Variant : uint8_t { byKind, full };
  void runNotebook(Fill fill, Variant variant);
  // The notebook run, a class-library exception shown in a box.
  void runCatching(Fill fill);
  // One read or write with its retries; its code after handle_uc_rc.
  template <class Op>
  uint16_t withRetries(Op op);
  uint16_t read();

  SwpNewProfileInfo* info_;
  cf_summary* record_;
  int infoAreaFlag_;
  int saved_ = 0;
  uint16_t windowId_;
  corbel::Frame* owner_;
  SwServerConnection& connection_;
  uint16_t lastCode_ = 0;
};
