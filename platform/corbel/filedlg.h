// The file-open dialog of the layer: a modal frame over one folder with the
// folder's full name (static text 1088), its files in a list (control 1120,
// several selectable when asked), its folders in another (1121: ".." first
// where there is a folder above, then the folders by name), an entry for a
// typed name (1152) and the buttons OK (1), Cancel (2) and, when asked,
// Help (9). Both buttons may be relabelled.
//
// A double click (or Enter) on a folder opens it in the dialog's place, ".."
// the folder above. OK takes the typed name, relative to the folder, when
// there is one: a folder is opened in the same way; otherwise the selected
// files are the answer. The handler's validateName sees the first full name and may
// refuse it, which keeps the dialog open (a dialog that adds the files it
// is shown to a list, one OK after the other). The names are reported as
// full names: the folder, '/', the file.
//
// The save-as form answers one name, which need not exist yet: the typed
// one (or the file selected when nothing is typed). It starts with the
// settings' file name in the entry, its folder opened when the name has
// one; a name with a wildcard ('*' or '?', as in the first offer "*.*")
// is a pattern, not an answer, and OK without a name does nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/control.h"
#include "platform/corbel/event.h"
#include "platform/corbel/window.h"

namespace corbel {

inline constexpr uint16_t kFileDialogFrame = 1100;
inline constexpr uint16_t kFileList = 1120;
inline constexpr uint16_t kFolderList = 1121;
inline constexpr uint16_t kFolderName = 1088;
inline constexpr uint16_t kFileNameEntry = 1152;
inline constexpr uint16_t kFileDialogHelp = 9;

struct FileDialogSettings {
  std::string title;
  std::string okText = "OK";
  std::string cancelText = "Cancel";
  std::string directory;  // the current directory when empty
  bool multiple = false;
  bool help = false;
  bool saveAs = false;
  std::string fileName;  // the entry's first text
};

class FileDialog;

class FileDialogHandler {
 public:
  virtual ~FileDialogHandler() = default;
  // Once the dialog's controls exist, before it is shown.
  virtual void initialised(FileDialog&) {}
  // False keeps the dialog open.
  virtual bool validateName(std::string_view /*name*/, FileDialog&) { return true; }
  // Help (9) was clicked; the dialog stays open.
  virtual void help(FileDialog&) {}
};

class FileDialog : private Handler {
 public:
  // Shows the dialog modally (owned by `owner` when given) and returns once
  // it has ended.
  FileDialog(Frame* owner, FileDialogSettings settings, FileDialogHandler* handler = nullptr);
  ~FileDialog() override;

  bool pressedOK() const { return ok_; }
  // The full names of the answer; empty after Cancel.
  const std::vector<std::string>& fileNames() const { return names_; }
  // The folder shown, ending in '/'.
  std::string directory() const { return directory_ + "/"; }
  ListBox& fileList() { return *list_; }
  PushButton& cancelButton() { return *cancel_; }
  PushButton& okButton() { return *okButton_; }

 private:
  bool dispatchHandlerEvent(Event& event) override;
  void fill();
  void open(const std::string& folder);
  void openChosenFolder();
  void accept();
  void end(bool ok);
  // The save-as form's answer; empty when OK gives none.
  std::string saveAsName() const;

  FileDialogHandler* handler_;
  bool saveAs_;
  std::string directory_;
  std::unique_ptr<Frame> frame_;
  MultiCellCanvas* canvas_ = nullptr;
  EntryField* entry_ = nullptr;
  ListBox* list_ = nullptr;
  ListBox* folders_ = nullptr;
  StaticText* folderName_ = nullptr;
  PushButton* okButton_ = nullptr;
  PushButton* cancel_ = nullptr;
  std::vector<std::unique_ptr<Window>> owned_;
  std::vector<std::string> names_;
  bool ok_ = false;
};

}  // namespace corbel
