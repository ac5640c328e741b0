// The file selection dialogs (morafdlg.h).
#include "ui/common/morafdlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mora/co/trace.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kIdsAdd = 6450, kIdsClose = 4382;

corbel::Frame* frame_of(Window* parent) { return parent != nullptr ? parent->_frame() : nullptr; }

// The Filename's verdict on a full name; a buffer of the name's own size
// when it is longer than a file name may be, for the Filename to refuse.
uint32_t change_to(Filename& file, const std::string& full) {
  std::vector<char> name(std::max<size_t>(full.size() + 1, FILENAME_CHARS), '\0');
  full.copy(name.data(), full.size());
  return file.ChangeFileName(name.data());
}

}  // namespace

void FindAdder::add_item(void*) { UI_TRC(4, "FindAdder::add_item", "unexpected call to base version"); }

FindFileWnd::FindFileWnd(Window* parent, unsigned, unsigned titleId, unsigned errorTitle, char*, Filename* fileName)
    : fileName_(fileName), errorTitle_(errorTitle), parent_(parent) {
  UI_TRACE("FindFileWnd constructor");
  corbel::FileDialogSettings settings;
  if (titleId != 0) settings.title = ResString(ResID(titleId), 0).Addr();
  settings.help = true;
  dialog_ = std::make_unique<corbel::FileDialog>(frame_of(parent), settings);
}

FindFileWnd::~FindFileWnd() { UI_TRACE("FindFileWnd destructor"); }

void FindFileWnd::Show(ShowState) {
  UI_TRACE("FindFileWnd::Show");
  if (dialog_ != nullptr && dialog_->pressedOK() && !dialog_->fileNames().empty()) {
    UI_TRC(3, "FindFileWnd::Show", "OK was pressed");
    change_to(*fileName_, dialog_->fileNames().front());
    result_ = 4001;
  } else {
    UI_TRC(3, "FindFileWnd::Show", "Cancel was pressed");
    result_ = 2;
  }
}

void FFWAHandler::initialised(corbel::FileDialog& dialog) {
  dialog.cancelButton().setText(ResString(ResID(kIdsClose), 0).Addr());
}

bool FFWAHandler::validateName(std::string_view, corbel::FileDialog& dialog) {
  UI_TRACE("FFWAHandler::validateName");
  corbel::ListBox& files = dialog.fileList();
  for (int index : files.selections()) {
    std::string full = dialog.directory() + files.itemText(index);
    if (const uint32_t status = change_to(*owner_->fileName_, full); status != 0) {
      MoraErrorBox box(owner_->parent_, owner_->errorTitle_, status);
      continue;
    }
    owner_->adder_->add_item(full.data());
  }
  UI_TRC(3, "FFWAHandler::validateName", "return data = %d", 0);
  return false;
}

FindFileWithAdd::FindFileWithAdd(Window* parent, unsigned errorTitle, char*, Filename* fileName, FindAdder* adder,
                                 unsigned short bufferSize)
    : adder_(adder), bufferSize_(bufferSize < 257 ? 256 : bufferSize) {
  UI_TRACE("FindFileWithAdd constructor");
  fileName_ = fileName;
  errorTitle_ = errorTitle;
  parent_ = parent;
  corbel::FileDialogSettings settings;
  settings.okText = ResString(ResID(kIdsAdd), 0).Addr();
  settings.multiple = true;
  settings.help = true;
  FFWAHandler handler(this);
  dialog_ = std::make_unique<corbel::FileDialog>(frame_of(parent), settings, &handler);
}

FindFileWithAdd::~FindFileWithAdd() { UI_TRACE("FindFileWithAdd destructor"); }
