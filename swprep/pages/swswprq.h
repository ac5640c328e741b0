// The configuration notebook's Software prerequisites page (7101, tab
// 8124, status 8125): the profile's prerequisites (B+140, the notebook's
// own item array list of 96-byte items) beside the server's catalogued
// software (B+142, read once through the connection's 'LC'; no connection
// or an empty catalog leaves it empty). Add (B+137) moves the chosen
// software into the prerequisites (it leaves the software list and does
// not come back), Delete (B+138) takes prerequisites out; each button is
// on while its list has a selection. New software (B+139) opens the
// add-software dialog (swaddsw.h), whose name joins the prerequisites.
//
// Two prerequisites are one when their global names (the first 76 bytes)
// are equal: the fill keeps the last of each, an add of an item equal in
// all 96 bytes adds nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"

class PageButtonBar;
class SwServerConnection;

class SwpSoftwarePage {
 public:
  static constexpr uint16_t kCanvas = 7101;
  // A catalogued change file: its line in the software list (-1 once it
  // moved to the prerequisites) and its dotted global name.
  struct CatalogEntry {
    int position;
    std::string name;
  };
  SwpSoftwarePage(corbel::INotebook& notebook, uint16_t base);
  ~SwpSoftwarePage();
  corbel::Window* canvas() const { return canvas_.get(); }
  corbel::ListBox& prerequisites() { return *prerequisites_; }
  corbel::ListBox& software() { return *software_; }
  std::vector<CatalogEntry>& catalog() { return catalog_; }
  // The catalog's software into the software list (nothing on a failure).
  void listExistingSW(SwServerConnection& connection);
  // The buttons by the two lists' selections.
  void selectionChanged();
  bool isAdd(uint16_t id) const { return id == add_->id(); }
  bool isDelete(uint16_t id) const { return id == delete_->id(); }
  bool isNewSoftware(uint16_t id) const { return id == newSoftware_->id(); }
  // The entry's name leaves the software list, the later entries moving up.
  void takeFromSoftwareList(const std::string& name);

 private:
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<corbel::IStaticText> prerequisitesLabel_, softwareLabel_;
  std::unique_ptr<corbel::IPushButton> add_, delete_, newSoftware_;
  std::unique_ptr<corbel::ListBox> prerequisites_, software_;
  std::unique_ptr<PageButtonBar> bar_;
  std::unique_ptr<corbel::SelectHandler> selectHandler_;
  std::vector<CatalogEntry> catalog_;
};
