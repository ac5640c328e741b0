// The include filter dialog (16000 new, 16002 change; titles 22000 and
// 22001): the user names a catalog filter, picks its object type and an
// optional change-file type, and types its global-name mask. It edits the
// caller's CatalogFilter and stores the named filter in "CATFLTR.INI".
//
//   id     window                                 text
//   32776  client grid: name label (2, 2), name (2, 3), group (2, 6),
//          buttons (2, 8)
//   16007  label of the filter name               22004
//   16008  the filter name
//   16013  group titled 22008, two columns row by row:
//   16014  object type label 22009      16015  mask label 22010
//   16016  object type (software 22020) 16017  mask, 64 characters
//   16018  change-file type label 22011 16019  change-file type
//   16009  button row: 16010 OK (default) 22005, 16011 Cancel 22006,
//          16012 Help 22007
//
// The change-file types are the rows of the change-file profile library's
// type table, GEN first, then the others in the table's order, each
// standing for its classification (APPLSHARE's is an object type's: a
// filter of it opens with nothing selected). The view: no object type, 0xC0
// (whatever the change-file list shows); software with a change-file
// type, that type's classification; software alone, 0x10300000. A view
// that is neither an object type nor a table's change-file type selects
// nothing in either list.
//
// OK stays disabled while the name is empty or is the All entry's text
// (24000). A mask is checked with the server ('QC'): one match, none or
// several accept it; any other answer is shown as the server's message
// with the focus on the mask, and nothing is stored. An empty mask is "*"
// without asking. Saving under the name of another stored filter asks
// message 5001 first (yes: the replaced flag, the other overwritten and a
// renamed filter's old key gone; no: nothing stored, the dialog stays).
// Cancel and the system close leave the filter as it was when the dialog
// opened.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/iclass.h"
#include "swprep/catalog/swcatflt.h"

class SwServerConnection;

class SwIncludeCat : public corbel::IFrameWindow,
                     public corbel::ICommandHandler,
                     public corbel::ISelectHandler,
                     public corbel::EditHandler {
 public:
  enum Mode { newFilter, changeFilter };
  static constexpr uint16_t kNewFrame = 16000, kChangeFrame = 16002;
  static constexpr uint16_t kNameField = 16008, kObjectList = 16016, kMaskField = 16017, kTypeList = 16019;
  static constexpr uint16_t kOk = 16010, kCancel = 16011;
  static constexpr uint16_t kReplaceQuestion = 5001;
  static constexpr uint16_t kRefused = 0xFFFF;

  // One row of the change-file type list.
  struct TypeRow {
    std::string name;
    uint32_t classification;
  };
  // The change-file type rows, GEN first.
  static const std::vector<TypeRow>& typeRows();
  // The All entry's text (24000), which no named filter may take.
  static const std::string& defaultName();

  SwIncludeCat(Mode mode, CatalogFilter& filter, corbel::Window* owner, SwServerConnection& connection);
  ~SwIncludeCat() override;

  // 0 stored; kRefused when the user would not overwrite another filter;
  // else the server's return code for the mask.
  uint16_t saveFilter();
  // Whether the save overwrote or rewrote a stored filter of that name.
  bool replaced() const { return replaced_; }

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;
  bool selected(corbel::Event& event) override;
  bool edit(corbel::Event& event) override;

 private:
  void showFilter();
  void objectTypeSelected();
  void nameEdited();
  uint32_t chosenView() const;
  void cancel();
  struct Widgets;
  Mode mode_;
  CatalogFilter& filter_;
  const CatalogFilter original_;
  SwServerConnection& connection_;
  bool replaced_ = false;
  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<corbel::IKeyboardHandler> maskKeys_;
  std::unique_ptr<corbel::IHelpWindow> help_;
};
