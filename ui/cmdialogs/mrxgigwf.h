// The global-name selection dialog: the administrator picks catalog global
// names (change files, procedures, other catalog objects) for another
// dialog. The names offered are read from the server's catalog in pages
// (rbapi_list_cat_n) under a catalog include filter that Filter... edits
// (the catalog window's include dialog, through the master control).
//
// Variants, by dialog id:
//   1307 "Select Global Names with Filter": the selected names (5584,
//        preloaded from the caller's array) and the filtered names (5585);
//        Add, Remove, Up, Down, Filter...; OK hands back the left list in
//        its order and needs two names at least.
//   1308 "Select Global Name with Filter": one single-selection list of
//        filtered names (5585), Filter... in the button row; OK hands back
//        the current row in the caller's first slot.
//   display mode (1309, "Corequisite Change Files"): the caller's names in
//        5584 and nothing else; OK hands nothing back.
//
// Which object types are listed follows the caller's function code: the
// software requests' codes (0, 1, 5, 6, 8, 9, 10, 16) software, 11
// procedures, any other (the rule editor's 100) every type.
//
// Markers (`in_group`): in the selected list 0 or 1 kept, 2 removed until
// compress_globnms_list drops it; in the filtered list 1 shown, 0 taken.
//
// The lists are vectors, not the GUI's sequences: a catalog of more names
// than a sequence holds (16,380) is offered whole.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "mora/co/glob.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moraseq.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbcat.h"

class SelGNsFilterDlg : public MoraDlg {
 public:
  static constexpr unsigned short kSeveral = 1307, kOne = 1308, kCoreqView = 1309;
  static constexpr unsigned kSelected = 5584, kFiltered = 5585, kAdd = 4104, kRemove = 4055, kUp = 4438,
                            kDown = 4439, kFilter = 5576;
  static constexpr DialogMode kDisplay = 3;

  SelGNsFilterDlg(Window* parent, unsigned dialogId, dc_glob* names, unsigned short* outCount,
                  unsigned short maxGlobnms, unsigned titleId, DialogMode mode, unsigned long functionCode,
                  int shareCatalogFilter);
  ~SelGNsFilterDlg() override;

  void _build() override;
  // Reads the catalog with `filter` and lists what it gives on the right.
  void SetView(GI_CATALOG_INFO* filter);
  // The index of the first of the first `count` entries named `name`, or -1.
  static int get_index(const std::vector<globnm_entry>& list, size_t count, const char* name);
  // The object types a list for `functionCode` shows.
  static uint32_t object_types_for(unsigned long functionCode);

  // What the dialog holds, for its callers' tests.
  const std::vector<globnm_entry>& selectedNames() const { return globnms_; }
  const std::vector<globnm_entry>& filteredNames() const { return others_; }
  const GI_CATALOG_INFO& filter() const { return *filter_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  bool several() const { return dialogId_ == kSeveral && mode_ != kDisplay; }
  bool display() const { return mode_ == kDisplay; }
  void _buildnames();
  void _buildnamedsp();
  void add_globnms();
  void remove_globnms();
  void move_globnm(int step);
  void update_globnms_list();
  void update_others_list();
  void update_lists();
  void compress_globnms_list();
  void grey_check();
  void accept();
  void edit_filter();
  // The list on the right: the multiple-selection list of 1307, else the
  // single one.
  BaseListBox* filtered() const;

  unsigned dialogId_;
  dc_glob* names_;
  unsigned short* outCount_;
  unsigned short maxGlobnms_;
  unsigned titleId_;
  DialogMode mode_;
  unsigned long functionCode_;
  int shareCatalogFilter_;
  GI_CATALOG_INFO ownFilter_{};
  GI_CATALOG_INFO* filter_ = &ownFilter_;
  std::vector<globnm_entry> globnms_, others_;
  std::unique_ptr<FixedText> selectedTitle_, filteredTitle_;
  std::unique_ptr<MultiSelListBox> selected_, filteredMany_;
  std::unique_ptr<ListBox> filteredOne_;
  std::unique_ptr<PushButton> add_, remove_, up_, down_, filterButton_;
};

// "Find..." of the request, activation and inventory dialogs: one
// procedure chosen from the catalog (1308, function code 11, boxes titled
// 3115 "Catalog"). True after OK, `dotted` then the chosen name or empty.
bool find_procedure(Window* parent, int shareCatalogFilter, char (&dotted)[DC_GLOB_DOT_MAX + 1]);
// find_procedure for a procedure field that takes no typing: after OK the
// chosen name (or nothing) goes into `field`, which is enabled for the
// change and disabled again.
void find_procedure_into(Window* dialog, MoraEntryField& field);
