// The catalog include filter: the modal dialog "Catalog Include" (1037) in
// which the user chooses what a catalog list shows, a global-name mask, an
// object type and, for software, a change-file type. It edits its opener's
// GI_CATALOG_INFO and writes it back only on OK with a mask the server
// accepts ('QC'); Cancel leaves the record as it was.
//
// Cells (column, row): mask label 4022 (2, 2), mask field 4222 (3, 2,
// three wide), object label 4023 (2, 4), change-file label 4025 (4, 4),
// object-type combo 5452 (2, 5), change-file-type combo 5453 (4, 5).
//
// Class codes carry the object type in their high half and the change-file
// type in the low half; a change-file type belongs to "Software" only.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moraent.h"
#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/catalog/mrxgicat.h"

inline constexpr uint32_t GI_CF_TYPE_NONE = 1;  // the empty change-file choice

// A stored class code as the two choices: an object-type code with no
// change-file type, or a change-file-type code under "Software"; any other
// value leaves both as they were.
void include_find_types(uint32_t type, uint32_t* object, uint32_t* cf_type);
// The class code the two choices store.
uint32_t include_type(uint32_t object, uint32_t cf_type);

class IncludeCat;

// The object-type combo: a change of the object type resets the
// change-file type, which only "Software" offers.
class ObjTypeCombo : public MoraCombo {
 public:
  ObjTypeCombo(IncludeCat* owner, unsigned int id, ComboStyle style, DialogMode mode);
  void ComboBoxSel();

 private:
  IncludeCat* owner_;
};

class IncludeCat : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1037;
  // `fixed` with a `fixed_type` other than 192 leaves only the mask to
  // change; `purpose` 0, 1, 5, 6, 10 or 16 fixes "Software", 11
  // "Procedure".
  IncludeCat(Window* parent, GI_CATALOG_INFO* filter, int fixed, unsigned short fixed_type, unsigned long purpose);
  ~IncludeCat() override;

  void _build() override;
  void ClearCFType();
  void EnableCFType();
  void DisableCFType();
  uint32_t objectChoice() { return static_cast<uint32_t>(objects_->GetChoice()); }

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  MoraEntryField mask_;
  ObjTypeCombo objectType_;
  MoraCombo cfType_;
  FixedText cfLabel_, maskLabel_, objectLabel_;
  std::unique_ptr<ChoiceListBox> objects_, cfTypes_;
  Window* parent_;
  GI_CATALOG_INFO* filter_;
};
