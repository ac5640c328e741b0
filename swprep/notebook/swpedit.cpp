// The profile editor (swpedit.h).
#include "swprep/notebook/swpedit.h"

#include <algorithm>
#include <cstring>

#include "guiutil/swsrvcon.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/common/swpcogui.h"
#include "swprep/profiles/swpnewpi.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kLayoutVersion = 4;
constexpr uint16_t kErrorTitle = 6010;
constexpr uint16_t kNoTempName = 6042;  // no free temporary profile name
constexpr uint16_t kNoFreeName = 1;     // cogui_temp_file_name's refusal
constexpr uint16_t kSharedType = 15;    // APPLSHARE

// A null record is passed over, so an editor can be made for an info that has no record yet.
void stamp(cf_summary* record) {
  if (record == nullptr) return;
  record->envelope.majorvers = kLayoutVersion;
  record->envelope.minorvers = 0;
}

}  // namespace

// The notebook's parent is always the desktop: the parent argument keeps the
// callers' form only.
SwpProfileEditor::SwpProfileEditor(SwpNewProfileInfo& info, int infoAreaFlag, uint16_t windowId,
                                   corbel::Window*, corbel::Frame* owner, SwServerConnection& connection)
    : info_(&info),
      record_(info.changeFileRecord()),
      infoAreaFlag_(infoAreaFlag),
      windowId_(windowId),
      owner_(owner),
      connection_(connection) {
  stamp(record_);
}

SwpProfileEditor::~SwpProfileEditor() = default;

// The record pointer is a cached copy of the info's, so both are replaced together; otherwise the
// file name and kind would come from one profile and the data from another.
void SwpProfileEditor::setInfo(SwpNewProfileInfo& info) {
  info_ = &info;
  record_ = info.changeFileRecord();
}

// With `byKind`, a package kind above 1 opens no notebook and leaves `saved_` as it was. `saved_`
// is raised here and cleared nowhere, so it tells whether any run of this editor ended with the
// save command.
void SwpProfileEditor::runNotebook(Fill fill, Variant variant) {
  const uint8_t kind = info_->packageKind();
  if (variant == Variant::byKind && kind > 1) return;
  // A record's own type says whether it is a shared package: the profile
  // list keeps no such choice, and a shared profile shown with the five
  // script pages would be saved as a general one.
  if (fill == Fill::fromRecord && record_ != nullptr)
    info_->setSimplePackage(record_->envelope.cftype == kSharedType ? 1 : 0);
  // Kind 1 gets the full notebook either way; kind 0 gets the reduced one through `byKind` and the
  // full one through `editFromCatalog`.
  const auto shape = variant == Variant::full || kind == 1 ? SWPConfigurationNotebook::Variant::full
                                                           : SWPConfigurationNotebook::Variant::reduced;
  SWPConfigurationNotebook book(*info_, windowId_, owner_, connection_, shape);
  book.initializePart(infoAreaFlag_);
  if (fill == Fill::fromRecord) book.fillAllPages(record_);
  else book.initNewProfile(record_);
  if (book.showModally() != SWPConfigurationNotebook::kSaved) return;
  saved_ = 1;
  // The pages are copied out after the modal loop has ended but while the notebook still exists;
  // it is destroyed when this function returns.
  book.saveAllPages();
}

void SwpProfileEditor::runCatching(Fill fill) {
  try {
    runNotebook(fill, Variant::byKind);
  } catch (const corbel::IException& e) {
    corbel::IMessageBox(owner_).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
  }
}

// Runs `op` until it answers something other than a transport failure. Two transport failures and
// then 0 make three calls, two restarts and no message. Any other error ends the loop at once, and
// the message is shown once for the whole operation, not once per attempt.
template <class Op>
uint16_t SwpProfileEditor::withRetries(Op op) {
  uint16_t rc = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Taken anew for each attempt, since the restart below may have replaced the session the
    // previous handle belonged to.
    const SwServerConnection::Handle session = connection_.connectionHandle();
    rc = op(session.bytes);
    if (!sw_transport_failure(rc)) break;
    connection_.restartRBAPI();
  }
  if (rc != 0) connection_.handle_uc_rc(0, rc);
  lastCode_ = rc;
  return rc;
}

uint16_t SwpProfileEditor::read() {
  const std::string file = info_->fileName();
  return withRetries([&](const uint8_t* session) {
    return uc_read_prof(connection_.taskWS(), file.c_str(), record_, session, nullptr, 0, 0);
  });
}

void SwpProfileEditor::editNew() { runCatching(Fill::asNew); }

// The read runs outside the catch, so only exceptions from the notebook itself end in a box.
void SwpProfileEditor::openExisting() {
  if (read() == 0) runCatching(Fill::fromRecord);
}

void SwpProfileEditor::readProfile() {
  if (read() == 0) runNotebook(Fill::fromRecord, Variant::byKind);
}

void SwpProfileEditor::editExisting() { runNotebook(Fill::fromRecord, Variant::byKind); }

void SwpProfileEditor::editFromCatalog() {
  runNotebook(Fill::fromRecord, Variant::full);
  if (saved_ != 0) info_->setChangeFileRecord(record_);
}

// Puts the info's name into the record's description, then writes the record. It needs a record to
// be present. When no temporary name is free it returns before the retries, so the box here is the
// only message.
uint16_t SwpProfileEditor::writeProfile(bool isNew) {
  if (isNew) {
    char path[COGUI_PATH_LEN + 1] = {};
    if (cogui_temp_file_name(connection_.taskWS(), COGUI_TEMP_PROFILE, path) != 0) {
      // No free name: nothing to write to.
      vuut::MoraErrorBox(owner_, kErrorTitle, kNoTempName);
      lastCode_ = kNoFreeName;
      return lastCode_;
    }
    // Set before the write because the file name is fetched from the info again below; the info
    // keeps the new name even if the write then fails.
    info_->setFileName(path);
  }
  const std::string name = info_->name();
  // One byte is kept for the terminator, so a longer name is cut to fit the field.
  const size_t n = std::min(name.size(), sizeof record_->envelope.description - 1);
  std::memcpy(record_->envelope.description, name.data(), n);
  record_->envelope.description[n] = '\0';
  const std::string file = info_->fileName();
  return withRetries([&](const uint8_t* session) {
    return uc_write_prof(connection_.taskWS(), file.c_str(), record_, nullptr, 0, 0, 0, session);
  });
}
