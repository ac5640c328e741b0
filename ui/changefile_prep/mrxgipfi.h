// The object list of a general change file (MicroObjectWnd, "Files in
// Change File", 1008 editable, 1050 display-only) on its reusable pieces:
// BaseMicroObjectWnd, the list dialog with a name field, Add, Find, Remove
// and the Enter key; BaseMicroObjectContents, the rows that copy records
// between an array and the list; GenMicroObjectContents, the cells of an
// object header.
//
// Invariants:
//   1. In an editable mode the rows are private copies of the summary's
//      headers (task memory, freed with the rows): adds, removes and
//      option changes touch only them. The summary changes on OK alone,
//      which replaces moh_array as a whole (an empty list stores a null
//      array and 0) and sets the two package flags.
//   2. In display mode the rows are the summary's own headers and nothing
//      is stored.
//   3. The list holds at most 16,000 rows. A summary of more objects opens
//      for display only, with a warning: an editable list would store the
//      first 16,000 and lose the rest.
//   4. OK with "Secure package" checks the objects it is about to store.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "mora/uc/uc_ag.h"
#include "ui/changefile_prep/mrxgipfd.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morafdlg.h"
#include "ui/common/morafile.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr int GI_MOH_MAX_ROWS = 16000;

class BaseMicroObjectWnd;

class BaseMicroObjectContents : public TitledContentsList {
 public:
  BaseMicroObjectContents(BaseMicroObjectWnd* owner, int max_items, int horizontal_scroll, int columns,
                          int variable_column, char* widths);
  ~BaseMicroObjectContents();
  void ColListBoxSel(void* item, int select) override;
  // A private copy of each record appended: 0, or 28673 (the copies made
  // so far stay).
  uint16_t array_to_list(void* array, unsigned short count, unsigned short item_size, const char* name);
  // A new array of copies of the rows in list order (null when there are
  // none) and its count: 0 or 28673.
  uint16_t list_to_array(void** array, unsigned short* count, unsigned short item_size, const char* name);
  // The rows become copies owned here, freed with them.
  void own_items(const char* name);
  const char* item_name() const { return name_; }

 private:
  BaseMicroObjectWnd* owner_;
  bool ownsItems_ = false;
  const char* name_ = "moh_array";
};

class GenMicroObjectContents : public BaseMicroObjectContents {
 public:
  GenMicroObjectContents(BaseMicroObjectWnd* owner, int max_items, int horizontal_scroll, int columns,
                         int variable_column, char* widths);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void SetFormat(moh_fmt_flags* flags);

 private:
  char actions_[GI_ACTION_COUNT][18];
  moh_fmt_flags none_{};
  const moh_fmt_flags* flags_ = &none_;
};

class BaseMicroObjectWnd : public MoraDlg, public LocalFilename, public FindAdder {
 public:
  BaseMicroObjectWnd(Window* parent, unsigned dialog_id, unsigned title_id, DialogMode mode, unsigned item_size,
                     const GiModeDialog& kind);
  ~BaseMicroObjectWnd() override;
  virtual void default_sel(int index, void* item);
  virtual void list_selection(int selected);

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  // Add: the typed name checked and handed to add_item, or refused in a box.
  void add_typed();
  void remove_selected();
  void find();
  // OK follows whether the list holds a row.
  void grey_ok();
  std::string typed_name();

  DialogMode mode_;
  unsigned itemSize_;
  bool objectList_;
  std::unique_ptr<BaseColumnListBox> list_;
  FixedText titleText_;
  CheckBox pack_;
  // The editable dialog's own controls.
  struct Editing;
  std::unique_ptr<Editing> edit_;
  BaseMicroObjectContents* contents_ = nullptr;
  // Filled in by the derived dialog.
  ChoiceListBox* actionChoice_ = nullptr;
  CheckBox* secure_ = nullptr;
};

class MicroObjectWnd : public BaseMicroObjectWnd {
 public:
  MicroObjectWnd(Window* parent, ag_summary* summary, unsigned short cftype, DialogMode mode);
  ~MicroObjectWnd() override;
  void _build() override;
  void _builddisp();
  void Fill_ReadOnly(ag_moh_info* objects, unsigned short count, int show_expansion);
  // 2 (add at *position, -1: the end) or 0 (refused).
  int query_list_action(void* item, int* position);
  void add_item(void* name) override;
  unsigned GetTitle() override;
  void default_sel(int index, void* item) override;
  void list_selection(int selected) override;
  uint32_t CheckFileName(char* name) override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void store();
  // A new array of the rows' headers, or false with the box shown.
  bool copy_rows(void** array, unsigned short* count);
  // The buttons at their rows of `column`, the two package boxes from
  // `pack_row` down.
  void place_side(corbel::MultiCellCanvas* g, int column, std::span<const std::pair<PushButton*, int>> buttons,
                  int pack_row);
  // The list's least size and the dialog sized to its canvas.
  corbel::Canvas* size_list(corbel::MultiCellCanvas* g);
  void migrate_list_and_buttons(corbel::Canvas* canvas, Point at,
                                std::span<const std::pair<PushButton*, int>> buttons);
  void format();
  void disk_space();
  unsigned long chosen_action();

  ag_summary* summary_;
  unsigned short cftype_;
  moh_fmt_flags flags_{};
  MohDefault defaults_;
  FixedText actionLabel_, filesLabel_;
  PushButton options_, diskSpace_, format_;
  CheckBox secureBox_;
  std::unique_ptr<MoraCombo> action_;
  std::unique_ptr<ChoiceListBox> actions_;
  GenMicroObjectContents rows_;
};
