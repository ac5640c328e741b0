// The catalog include filter (mrxgicic.h).
#include "ui/catalog/mrxgicic.h"

#include <cstring>
#include <string>

#include "mora/cc/cc_format.h"
#include "mora/co/glob.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"

using mrxcv::MoraErrorBox;

namespace {

// The control ids here are matched elsewhere in this file: kObjectCombo in ListBoxSel, kMaskField
// in the help table.
constexpr unsigned kCicTitle = 3105, kMaskField = 4222, kObjectCombo = 5452, kCfCombo = 5453, kCfLabel = 4025,
                   kMaskLabel = 4022, kCicObjectLabel = 4023, kBadMask = 3430;
constexpr short kChoiceChars = 20;
constexpr unsigned kMaskChars = 64;
// Two results of the server lookup in ButtonClick that still let the mask through.
constexpr uint16_t kCicNotFound = 0x5005, kNoMatch = 0x5040;
constexpr unsigned kOkButton = 4001;

// Each row pairs a message id with the type code stored in the filter. include_find_types searches
// this table before kCfTypes.
const choice_item kObjects[] = {
    {7178, GI_CAT_TYPE_ALL, nullptr}, {3264, 0x10100000, nullptr}, {3441, GI_CAT_SOFTWARE, nullptr},
    {3265, GI_CAT_PROCEDURE, nullptr}, {7116, GI_CAT_PLAN, nullptr},   {3266, 0x20100000, nullptr},
    {3267, 0x20200000, nullptr},      {3268, 0x40100000, nullptr},     {3269, 0x40200000, nullptr},
    {3270, 0x40300000, nullptr},      {3271, 0x40400000, nullptr},
};
// Change-file classes, offered as a refinement of the software object type. The GI_CF_TYPE_NONE
// row is what ClearCFType selects, so it has to stay in the table.
const choice_item kCfTypes[] = {
    {7101, CF_CLASS_UNIXGEN, nullptr},     {7102, CF_CLASS_VANTIXINSTP, nullptr}, {7103, CF_CLASS_ORLANEGEN, nullptr},
    {7104, CF_CLASS_ORLANECID, nullptr},   {7105, CF_CLASS_DOSGEN, nullptr},      {7106, CF_CLASS_WINGEN, nullptr},
    {7107, CF_CLASS_UXGEN, nullptr},       {7108, CF_CLASS_NWGEN, nullptr},       {7109, CF_CLASS_POSIX, nullptr},
    {7110, CF_CLASS_ORLANETARNEL2, nullptr}, {7111, CF_CLASS_DOSCID, nullptr},    {7112, CF_CLASS_GEN, nullptr},
    {3690, GI_CF_TYPE_NONE, nullptr},
};

HELP_TABLE_ENTRY kCicHelp[] = {{4222, 6091}, {5452, 6092}, {5453, 6093}, {4001, 75}, {2, 76}, {4008, 78}};

template <size_t N>
bool in_table(const choice_item (&table)[N], uint32_t value) {
  for (const choice_item& c : table)
    if (c.value == value) return true;
  return false;
}

// Purposes for which the constructor presets software and locks the object combo. Purpose 11 is
// tested separately there, because it presets procedures instead.
bool fixes_software(unsigned long purpose) {
  return purpose == 0 || purpose == 1 || purpose == 5 || purpose == 6 || purpose == 10 || purpose == 16;
}

}  // namespace

// Splits a stored filter type into the two combo choices. A change-file class such as CF_CLASS_GEN
// gives software plus that class, while 0x40100000 gives itself plus GI_CF_TYPE_NONE. A type in
// neither table leaves both outputs untouched, so the caller must initialize them.
void include_find_types(uint32_t type, uint32_t* object, uint32_t* cf_type) {
  if (in_table(kObjects, type)) {
    *object = type;
    *cf_type = GI_CF_TYPE_NONE;
  } else if (in_table(kCfTypes, type)) {
    *object = GI_CAT_SOFTWARE;
    *cf_type = type;
  }
}

// The inverse of include_find_types: one stored value carries both choices. Software with
// CF_CLASS_GEN gives CF_CLASS_GEN, and software with GI_CF_TYPE_NONE gives GI_CAT_SOFTWARE. For
// any other object the change-file type is ignored.
uint32_t include_type(uint32_t object, uint32_t cf_type) {
  if (object != GI_CAT_SOFTWARE) return object;
  return cf_type != GI_CF_TYPE_NONE ? cf_type : GI_CAT_SOFTWARE;
}

// ---- ObjTypeCombo --------------------------------------------------------------------

ObjTypeCombo::ObjTypeCombo(IncludeCat* owner, unsigned int id, ComboStyle style, DialogMode mode)
    : MoraCombo(owner, id, style, mode), owner_(owner) {}

// Keeps the change-file combo usable only while software is chosen. Both branches reset it to
// GI_CF_TYPE_NONE, so a class picked earlier does not survive a change of object type.
void ObjTypeCombo::ComboBoxSel() {
  UI_TRACE("ObjTypeCombo::ComboBoxSel");
  if (owner_->objectChoice() == GI_CAT_SOFTWARE) {
    owner_->EnableCFType();
    owner_->ClearCFType();
  } else {
    owner_->ClearCFType();
    owner_->DisableCFType();
  }
}

// ---- IncludeCat ----------------------------------------------------------------------

IncludeCat::IncludeCat(Window* parent, GI_CATALOG_INFO* filter, int fixed, unsigned short fixed_type,
                       unsigned long purpose)
    : MoraDlg(parent, kDialogId, kCicTitle, 0, static_cast<unsigned short>(std::size(kCicHelp)), kCicHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      mask_(this, ResID(kMaskField), kFieldGlobalPattern, nullptr, 1),
      objectType_(this, kObjectCombo, DropDownListCombo, 1),
      cfType_(this, kCfCombo, DropDownListCombo, 1),
      cfLabel_(this, ResID(kCfLabel)),
      maskLabel_(this, ResID(kMaskLabel)),
      objectLabel_(this, ResID(kCicObjectLabel)),
      parent_(parent),
      filter_(filter) {
  UI_TRACE("IncludeCat constructor");
  _build();
  // Both choice lists must exist before the presets below, since ClearCFType works through
  // cfTypes_.
  objects_ = std::make_unique<ChoiceListBox>(nullptr, &objectType_, kObjects, static_cast<short>(std::size(kObjects)),
                                             kChoiceChars);
  cfTypes_ = std::make_unique<ChoiceListBox>(nullptr, &cfType_, kCfTypes, static_cast<short>(std::size(kCfTypes)),
                                             kChoiceChars);
  if (fixes_software(purpose) || purpose == 11) {
    objects_->SetChoice(purpose == 11 ? GI_CAT_PROCEDURE : GI_CAT_SOFTWARE);
    objectType_.Disable();
  } else {
    // These starting values remain when the stored type is in neither table.
    uint32_t object = 0, cf_type = GI_CF_TYPE_NONE;
    include_find_types(filter_->type, &object, &cf_type);
    objects_->SetChoice(object);
    // Called directly to bring the change-file combo in line with the preset object. It also
    // clears that combo, so the stored class is set afterwards; in the other order a filter on
    // CF_CLASS_GEN would open showing no class.
    objectType_.ComboBoxSel();
    cfTypes_->SetChoice(cf_type);
  }
  // Runs after the presets because ComboBoxSel may just have enabled the change-file combo.
  if (fixed != 0 && fixed_type != GI_CAT_TYPE_ALL) {
    objectType_.Disable();
    DisableCFType();
  }
  auto* edit = static_cast<SingleLineEdit*>(mask_.GetControl());
  edit->SetTextLimit(kMaskChars);
  edit->SetText(filter_->mask);
  mask_.SetFocus();
}

IncludeCat::~IncludeCat() { UI_TRACE("IncludeCat destructor"); }

// Places the controls in grid cells first, then sizes the client area; the canvas and offset
// obtained from that are what the _migrate calls need.
void IncludeCat::_build() {
  UI_TRACE("IncludeCat::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  maskLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6383), none);
  mask_._setPositionAndStyle(g, 3, 2, 3, 1, ResID(6607), none);
  objectLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6163), none);
  cfLabel_._setPositionAndStyle(g, 4, 4, 1, 1, ResID(6384), none);
  objectType_._setPositionAndStyle(g, 2, 5, 1, 1, ResID(6607), ComboBox::_platformStyle(DropDownListCombo));
  cfType_._setPositionAndStyle(g, 4, 5, 1, 1, ResID(6607), ComboBox::_platformStyle(DropDownListCombo));
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&maskLabel_, &objectLabel_, &cfLabel_}) t->_migrate(canvas, at);
  mask_._migrate(canvas, at);
  objectType_._migrate(canvas, at);
  cfType_._migrate(canvas, at);
  _tidyUp();
}

void IncludeCat::ClearCFType() { cfTypes_->SetChoice(GI_CF_TYPE_NONE); }

void IncludeCat::EnableCFType() {
  cfType_.Enable();
  cfLabel_.Enable();
}

void IncludeCat::DisableCFType() {
  cfType_.Disable();
  cfLabel_.Disable();
}

// Only a new object type affects another control; a selection in the change-file combo is simply
// read when OK is pressed.
void IncludeCat::ListBoxSel(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) == kObjectCombo) objectType_.ComboBoxSel();
}

// Handles OK itself and passes other buttons straight to MoraDlg. The caller's filter is written
// only after the mask has passed the check, so a refused mask leaves it as it was.
void IncludeCat::ButtonClick(ControlEvt event) {
  UI_TRACE("IncludeCat::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) != kOkButton) {
    MoraDlg::ButtonClick(event);
    return;
  }
  // One byte more than the edit field's limit of 64 characters, for the terminating null.
  char text[kMaskChars + 1] = {};
  static_cast<SingleLineEdit*>(mask_.GetControl())->GetText(text, sizeof text);
  // An empty field means every name: it is stored as "*" and skips the server check below.
  std::string mask = text[0] != '\0' ? text : "*";
  if (text[0] != '\0') {
    dc_glob glob{};
    co_dot_to_glob(tws, &glob, text);
    cat_entry entry{};
    const uint16_t rc = static_cast<uint16_t>(rbapi_match_cat(glob, &entry, this, CatalogWnd::kTitle));
    // A mask that matches nothing at present is still a valid filter, so those two codes are
    // accepted. Other failures show a box and return the focus to the mask.
    if (rc != 0 && rc != kNoMatch && rc != kCicNotFound) {
      MoraErrorBox(this, CatalogWnd::kTitle, bad_rc_get_IDS(static_cast<int16_t>(rc), kBadMask));
      mask_.SetFocus();
      return;
    }
  }
  filter_->type = include_type(objectChoice(), static_cast<uint32_t>(cfTypes_->GetChoice()));
  // std::string::copy writes no terminator. Clearing the whole field and copying at most its size
  // less one keeps the mask null-terminated, cutting off a longer one.
  std::memset(filter_->mask, 0, sizeof filter_->mask);
  mask.copy(filter_->mask, sizeof filter_->mask - 1);
  // The base class gets the OK click last, once the filter holds the new type and mask.
  MoraDlg::ButtonClick(event);
}
