// The file-open dialog of the layer (filedlg.h).
#include "platform/corbel/filedlg.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/corbel/frame_ops.h"

namespace corbel {

namespace fs = std::filesystem;

namespace {

// These ids come back as event.source()->id() in dispatchHandlerEvent. The Help button's id is the
// third one handled there.
constexpr uint16_t kOkId = 1, kCancelId = 2;

// The folder the dialog opens: the settings' name's folder when it has one.
std::string first_folder(const FileDialogSettings& settings) {
  const fs::path name(settings.fileName);
  // Only the save-as form looks at the name here: "/tmp/a.txt" opens "/tmp", while a bare "a.txt"
  // has no parent path and falls back to settings.directory.
  if (settings.saveAs && name.has_parent_path()) return name.parent_path().string();
  return settings.directory;
}

// Brings a folder into the form directory_ is kept in: absolute, without "." or ".." steps, and
// with no trailing '/' except for the root. "/tmp/x/../" normalises to "/tmp/" and ends as "/tmp".
// openChosenFolder needs that form to find the folder above.
std::string folder_of(const std::string& directory) {
  std::error_code ec;
  const fs::path p = directory.empty() ? fs::current_path(ec) : fs::path(directory);
  std::string text = fs::absolute(p, ec).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

FileDialog::FileDialog(Frame* owner, FileDialogSettings settings, FileDialogHandler* handler)
    : handler_(handler), saveAs_(settings.saveAs), directory_(folder_of(first_folder(settings))) {
  frame_ = std::make_unique<Frame>(kFileDialogFrame, settings.title, Rect{100, 100, 420, 320});
  auto canvas = std::make_unique<MultiCellCanvas>(0, frame_.get());
  canvas_ = canvas.get();
  frame_->setClient(canvas_);
  auto entry = std::make_unique<EntryField>(kFileNameEntry, canvas_);
  auto name = std::make_unique<StaticText>(kFolderName, canvas_, "");
  auto list = std::make_unique<ListBox>(kFileList, canvas_, settings.multiple);
  auto folders = std::make_unique<ListBox>(kFolderList, canvas_);
  auto ok = std::make_unique<PushButton>(kOkId, canvas_, settings.okText);
  auto cancel = std::make_unique<PushButton>(kCancelId, canvas_, settings.cancelText);
  // The raw pointers are for use only; ownership moves to owned_ below, so they hold until the
  // destructor empties it.
  entry_ = entry.get();
  folderName_ = name.get();
  list_ = list.get();
  folders_ = folders.get();
  okButton_ = ok.get();
  cancel_ = cancel.get();
  ok->setDefault();
  canvas_->addToCell(entry_, 1, 1, 3).addToCell(folderName_, 1, 2, 3).addToCell(list_, 1, 3, 2);
  canvas_->addToCell(folders_, 3, 3).addToCell(okButton_, 1, 4).addToCell(cancel_, 2, 4);
  owned_.push_back(std::move(entry));
  owned_.push_back(std::move(name));
  owned_.push_back(std::move(list));
  owned_.push_back(std::move(folders));
  owned_.push_back(std::move(ok));
  owned_.push_back(std::move(cancel));
  if (settings.help) {
    auto help = std::make_unique<PushButton>(kFileDialogHelp, canvas_, "Help");
    canvas_->addToCell(help.get(), 3, 4);
    owned_.push_back(std::move(help));
  }
  owned_.push_back(std::move(canvas));
  if (owner != nullptr) frame_set_owner(*frame_, *owner);
  fill();
  // The folder part of the name already went into directory_, so the entry gets just the last
  // part: "/tmp/a.txt" shows as "a.txt".
  if (saveAs_) entry_->setText(fs::path(settings.fileName).filename().string());
  // Must come before the modal show, which does not return until the dialog has ended; no click
  // would reach this object otherwise.
  handleEventsFor(frame_.get());
  if (handler_ != nullptr) handler_->initialised(*this);
  frame_->showModally();
}

FileDialog::~FileDialog() {
  stopHandlingEventsFor(frame_.get());
  // The controls go before their canvas and frame.
  while (!owned_.empty()) owned_.pop_back();
}

void FileDialog::fill() {
  list_->removeAll();
  folders_->removeAll();
  folderName_->setText(directory_);
  std::vector<std::string> files, folders;
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, so the lists stay empty apart
  // from "..".
  for (const auto& e : fs::directory_iterator(directory_, ec)) {
    std::error_code kind;
    // What is neither a folder nor a regular file, such as a socket or a dangling link, goes into
    // no list.
    if (e.is_directory(kind))
      folders.push_back(e.path().filename().string());
    else if (e.is_regular_file(kind))
      files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  if (directory_ != "/") folders_->addItem("..");
  for (const std::string& f : folders) folders_->addItem(f);
  for (const std::string& f : files) list_->addItem(f);
}

void FileDialog::open(const std::string& folder) {
  directory_ = folder_of(folder);
  // The typed text has been used up. Left in place, a typed "docs" would be looked up again inside
  // the new folder at the next OK.
  entry_->setText("");
  fill();
}

void FileDialog::openChosenFolder() {
  const int chosen = folders_->selection();
  if (chosen < 0) return;
  // A copy of the text, because open refills the list it came from.
  const std::string name = folders_->itemText(chosen);
  open(name == ".." ? fs::path(directory_).parent_path().string() : (fs::path(directory_) / name).string());
}

std::string FileDialog::saveAsName() const {
  const std::string typed = entry_->text();
  // A pattern gives no name even when a file is selected in the list.
  if (typed.find_first_of("*?") != std::string::npos) return {};
  if (!typed.empty()) return typed;
  const int chosen = list_->selection();
  return chosen < 0 ? std::string() : list_->itemText(chosen);
}

void FileDialog::accept() {
  std::vector<std::string> names;
  if (saveAs_ && saveAsName().empty()) return;
  const std::string typed = saveAs_ ? saveAsName() : entry_->text();
  if (!typed.empty()) {
    // In "/home/a", "../b.txt" becomes "/home/a/../b.txt" and is reported as "/home/b.txt"; a name
    // starting with '/' ignores the folder shown.
    const fs::path p = typed.front() == '/' ? fs::path(typed) : fs::path(directory_) / typed;
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      open(p.string());
      return;
    }
    names.push_back(p.lexically_normal().string());
  } else {
    for (int i : list_->selections()) names.push_back(directory() + list_->itemText(i));
  }
  // With nothing typed or selected, the folder itself, ending in '/', is the one name. This also
  // keeps names.front() valid below.
  if (names.empty()) names.push_back(directory());
  // A refusal returns before names_ changes, and leaves the entry and the selection as they were.
  if (handler_ != nullptr && !handler_->validateName(names.front(), *this)) return;
  names_ = std::move(names);
  end(true);
}

void FileDialog::end(bool ok) {
  // The result is stored before dismiss, since the caller reads it once the modal show is over.
  ok_ = ok;
  if (!ok) names_.clear();
  frame_->dismiss(ok ? 1 : 0);
}

bool FileDialog::dispatchHandlerEvent(Event& event) {
  if (event.kind() == EventKind::command && event.source() != nullptr) {
    const uint16_t id = event.source()->id();
    if (id == kOkId) accept();
    if (id == kCancelId) end(false);
    if (id == kFileDialogHelp && handler_ != nullptr) handler_->help(*this);
    // Help counts as handled even without a handler; other commands are passed on.
    return id == kOkId || id == kCancelId || id == kFileDialogHelp;
  }
  if (event.kind() == EventKind::enter && event.source() == folders_) {
    openChosenFolder();
    return true;
  }
  if (event.kind() == EventKind::raw && event.msg() == kMsgClose) {
    end(false);
    return true;
  }
  return false;
}

}  // namespace corbel
