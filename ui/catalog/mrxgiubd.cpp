// Unbuild of catalogued change files (mrxgiubd.h).
#include "ui/catalog/mrxgiubd.h"

#include <cstddef>
#include <cstring>

#include "mora/cc/cc_format.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/userpwd.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_record.h"
#include "mora/uc/uc_unbuild.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kUbdTitle = 7641, kIdsFiles = 6178, kIdsUnbuild = 6387;
constexpr unsigned kIdsNotFound = 7645, kIdsDiskFull = 7646, kIdsBadFormat = 7647, kIdsReadFailed = 7648,
                   kIdsNotImplemented = 7649, kIdsUnbuildFailed = 7650;
constexpr unsigned kForce = 6033, kExtended = 6034, kClose = 4382;
constexpr uint16_t kNormalFs = 0x30, kExtendedFs = 0x10;
constexpr uint16_t kNotFound = 0x6123, kNotCatalogued = 0x5005, kDiskFull = 0x6121, kBadFormat1 = 0x6003, kBadFormat2 = 0x6004;
static_assert(offsetof(CF_ENVELOPE, split_flag) == 2484);

// A change file uncatalogued since the list was read is not found either:
// the fetch hands on the server's own "no entry" for it.
unsigned fetch_message(uint16_t rc) {
  switch (rc) {
    case kNotFound: case kNotCatalogued: return kIdsNotFound;
    case kDiskFull: return kIdsDiskFull;
    case kBadFormat1: case kBadFormat2: return kIdsBadFormat;
    default: return kIdsReadFailed;
  }
}

unsigned read_message(uint16_t rc) {
  return rc == kNotFound || rc == kBadFormat1 || rc == kBadFormat2 ? fetch_message(rc) : kIdsReadFailed;
}

// The two work files of one fetch, removed whatever became of the unbuild.
struct WorkFiles {
  char first[UC_WORK_NAME_LEN] = "";
  char second[UC_WORK_NAME_LEN] = "";
  ~WorkFiles() {
    for (const char* name : {first, second})
      if (name[0] != '\0' && co_remove(tws, name, 1) != 0) UI_TRC(3, "UnbuildWnd", "%s not removed", name);
  }
};

// A change file read into memory, cleared when it goes.
struct Summary {
  cf_summary* cf = static_cast<cf_summary*>(co_malloc(tws, sizeof(cf_summary), CO_TSKMEM, "unbuild_cf"));
  bool read = false;
  ~Summary() {
    if (cf == nullptr) return;
    if (read) uc_clear_cf(tws, cf);
    co_free_int(tws, cf, "unbuild_cf");
  }
};

}  // namespace

UnbuildWnd::UnbuildWnd(Window* parent)
    : FilesDlg(parent, 1401, kUbdTitle, 0, nullptr),
      label_(this, ResID(4022)),
      force_(this, ResID(kForce)),
      extended_(this, ResID(kExtended)) {
  UI_TRACE("UnbuildWnd constructor");
  static HELP_TABLE_ENTRY help[6] = {{4249, 5595}, {6033, 5596}, {6034, 5599}, {4380, 5598}, {4382, 5599},
                                     {4008, 7641}};
  ChangeHelpTable(6, help);
  ActionButton()->SetText(ResString(ResID(kIdsUnbuild), 40));
  force_.SetText("Force to override");
  extended_.SetText("Extended File System");
  _build();
  char user[17] = {};
  co_get_user(tws, user);
  if (std::strcmp(user, "Administrator") != 0) extended_.Hide();
}

UnbuildWnd::~UnbuildWnd() { UI_TRACE("UnbuildWnd destructor"); }

void UnbuildWnd::_build() {
  UI_TRACE("UnbuildWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  label_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(kIdsFiles), none);
  fileList_._setPositionAndStyle(g, 2, 3, 2, 10, ResID(0), none);
  fileList_._platform()->setMinimumSize(corbel::Size{360, 160});
  force_._setPositionAndStyle(g, 2, 14, 1, 1, ResID(0), none);
  extended_._setPositionAndStyle(g, 3, 14, 1, 1, ResID(0), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  label_._migrate(canvas, at);
  fileList_._migrate(canvas, at);
  force_._migrate(canvas, at, 1);
  extended_._migrate(canvas, at, 1);
  _tidyUp();
}

unsigned UnbuildWnd::unbuild(const GI_CATALOG_ENTRY& entry, uint16_t force, uint16_t fileSystem) {
  UI_TRACE("UnbuildWnd::unbuild");
  dc_glob glob{};
  char name[65] = {};
  co::bytes::field_put(name, co::bytes::field_get(entry.name));
  if (co_dot_to_glob(tws, &glob, name) != 0) return kIdsNotFound;
  WorkFiles work;
  uint16_t result = 0;
  if (uint16_t rc = uc_get_all_cf(tws, &glob, tws->session_handle, work.first, work.second, fileSystem, &result))
    return fetch_message(rc);
  Summary summary;
  if (summary.cf == nullptr) return kIdsReadFailed;
  if (uint16_t rc = uc_read_local(tws, work.first, summary.cf, 1, nullptr, nullptr, 0, 0)) return read_message(rc);
  summary.read = true;
  if (summary.cf->envelope.split_flag != 0) return kIdsNotImplemented;
  co::bytes::field_put(summary.cf->envelope.local_name, co::bytes::field_get(work.first));
  summary.cf->verbose = 1;
  if (uc_unbld(tws, summary.cf, force, fileSystem, &result, 0, 0, 0) != 0) return kIdsUnbuildFailed;
  return 0;
}

void UnbuildWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("UnbuildWnd::ButtonClick");
  if (event.GetControlID() != kActionButton) {
    FilesDlg::ButtonClick(event);
    return;
  }
  const uint16_t force = force_.isChecked() ? 1 : 0;
  const uint16_t fileSystem = extended_.isChecked() ? kExtendedFs : kNormalFs;
  for (int i = FileList().GetFirstSelected(); i >= 0 && i < FileCount(); i = FileList().GetNextSelected()) {
    if (const unsigned failure = unbuild(Files()[i], force, fileSystem); failure != 0) {
      MoraErrorBox(this, kUbdTitle, failure);
      break;
    }
  }
  MoraDlg::ButtonClick(ControlEvt(ResID(kClose)));
}

void catalog_unbuild(CatalogWnd& window, unsigned int) {
  UI_TRACE("catalog_unbuild");
  UnbuildWnd dialog(&window);
  dialog.SetCatFiles(&window);
  dialog.Show(0);
}
