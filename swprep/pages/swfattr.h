// The object attributes dialog (20201): one object of the Objects page,
// where it is installed, its section, owner and group and its general,
// UNIX and NetWare attribute texts. OK (1) checks the three texts in that
// order with the base library's converters (messages 5002, 5003, 5004, the
// field at fault in focus, the dialog left open) and ends with 1; Cancel
// and the frame's close end with 2.
//
//   20209 action (read-only)       20217 source at build (read-only)
//   20225 source at install (only for a remote copy, else empty and off)
//   20245 target    20252 type list (an empty row first)
//   20265 size (read-only; off when empty)   20285 owner   20300 group
//   20350 use the file's own general attributes (20410 shows them, off)
//   20410 general (filter "RAHSXB-", "------" when empty)
//   20425 UNIX (filter "drwxsSltT-", "----------" when empty)
//   20440 NetWare (filter "TRWPNDC-", "-------" when empty)
//   20400, 20450 the caller's two flags; 1 OK, 2 Cancel, 20600 Help
//   20700 the information area, when the notebook shows one: the line of
//   the field in focus (31501 to 31512)
// Not editable: only the target and box 20400 can be changed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/iclass.h"

struct FileAttributeValues {
  bool infoArea = false;
  std::string actionText, sourceName, targetName, sizeText, fileGeneralAttributes;
  std::vector<std::string> typeNames;  // at most 16 characters each
  int selectedType = 0;                // 0: the empty first row
  bool remote = false;
  std::string sourceAtInstall, owner, group, generalAttributes, unixAttributes, netwareAttributes;
  bool flag20400 = false, flag20450 = false, useFileAttributes = false;
  bool editable = true;
};

class FileAttributesDialog : public corbel::IFrameWindow, public corbel::ICommandHandler, public corbel::ISelectHandler {
 public:
  static constexpr uint16_t kFrameId = 20201;
  static constexpr int kOk = 1;
  static constexpr int kCancel = 2;

  FileAttributesDialog(const FileAttributeValues& in, corbel::Window* owner);
  ~FileAttributesDialog() override;

  // After result 1: what the dialog took (the type as its row's text).
  const FileAttributeValues& result() const { return out_; }
  std::string typeName() const { return typeName_; }

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;
  bool selected(corbel::Event& event) override;

 private:
  struct Widgets;
  void save();
  void actualAttributesToggled();

  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  FileAttributeValues out_;
  std::string typeName_;
};
