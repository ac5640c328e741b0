// The target details dialog (mrxgitop.h).
#include "ui/targets/mrxgitop.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "mora/co/bytes.h"
#include "platform/corbel/control.h"
#include "ui/framework/mrxcvbas.h"

namespace bytes = co::bytes;

namespace {

constexpr unsigned short kDialogDetails = 303;
constexpr unsigned kTopTitleDetails = 3100, kTopOk = 4001;
constexpr int kTopFieldWidth = 300, kAddressHeight = 80;

HELP_TABLE_ENTRY g_details_help[] = {{4138, 440}, {4140, 441}, {4141, 442}, {4142, 443},
                                     {4143, 444}, {4001, 75},  {2, 76},     {4008, 3100}};
HELP_TABLE_ENTRY g_details_view_help[] = {{4138, 440}, {4140, 441}, {4141, 442}, {4142, 443},
                                          {4143, 444}, {4001, 75},  {2, 76},     {4008, 445}};

unsigned short details_buttons(DialogMode mode) {
  return mode == kDisplayMode ? MoraDlg::kButtonOk | MoraDlg::kButtonHelp | MoraDlg::kNoCancel
                              : MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
}

// A record field read whole from its control: the text, zero-padded.
template <size_t N>
void take(Edit& edit, char (&field)[N]) {
  char text[N] = {};
  edit.GetText(text, N);
  bytes::field_put(field, text);
}

}  // namespace

TargetsDetailsWnd::TargetsDetailsWnd(Window* parent, target_config* record, DialogMode mode)
    : MoraDlg(parent, kDialogDetails, kTopTitleDetails, 5001, static_cast<unsigned short>(std::size(g_details_help)),
              g_details_help, details_buttons(mode), 0),
      customerLabel_(this, 4022),
      contactLabel_(this, 4023),
      phoneLabel_(this, 4024),
      managerLabel_(this, 4025),
      addressLabel_(this, 4026),
      customer_(this, 4138, mode),
      contact_(this, 4140, mode),
      phone_(this, 4141, mode),
      manager_(this, 4142, mode),
      address_(this, 4143),
      record_(record),
      mode_(mode) {
  UI_TRACE("TargetsDetailsWnd constructor");
  _build();
  if (mode_ == kDisplayMode) ChangeHelpTable(static_cast<unsigned short>(std::size(g_details_view_help)), g_details_view_help);
  const struct {
    Edit* edit;
    const char* text;
    size_t size;
  } fields[] = {{&customer_, record_->customer, sizeof record_->customer},
                {&contact_, record_->contact_name, sizeof record_->contact_name},
                {&phone_, record_->contact_phone, sizeof record_->contact_phone},
                {&manager_, record_->manager_name, sizeof record_->manager_name},
                {&address_, record_->manager_address, sizeof record_->manager_address}};
  for (const auto& f : fields) f.edit->SetText(std::string(bytes::field_get(f.text, f.size)).c_str());
  customer_.SetTextLimit(59);
  contact_.SetTextLimit(59);
  phone_.SetTextLimit(31);
  manager_.SetTextLimit(59);
  address_.SetTextLimit(199);
  if (mode_ == kDisplayMode) {
    address_.SetStdStyle(Edit::EditReadOnly);
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(&customer_);
  }
}

TargetsDetailsWnd::~TargetsDetailsWnd() { UI_TRACE("TargetsDetailsWnd destructor"); }

void TargetsDetailsWnd::_build() {
  UI_TRACE("TargetsDetailsWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const struct {
    FixedText* label;
    unsigned text;
    Edit* field;
  } rows[] = {{&customerLabel_, 6190, &customer_},
              {&contactLabel_, 6191, &contact_},
              {&phoneLabel_, 6192, &phone_},
              {&managerLabel_, 6193, &manager_},
              {&addressLabel_, 6194, &address_}};
  int row = 2;
  for (const auto& r : rows) {
    r.label->_setPositionAndStyle(g, 2, row, 1, 1, r.text, none);
    if (r.field == &address_)
      address_._setPositionAndStyle(g, 3, row, 1, 1, 4143, none);
    else
      static_cast<SingleLineEdit*>(r.field)->_setPositionAndStyle(g, 3, row, 1, 1, r.field->GetID(), none);
    r.field->_platform()->setMinimumSize(corbel::Size{kTopFieldWidth, r.field == &address_ ? kAddressHeight : 0});
    row += 2;
  }
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const auto& r : rows) r.label->_migrate(canvas, at);
  for (ModeSingleLineEdit* e : {&customer_, &contact_, &phone_, &manager_}) e->_migrate(canvas, at);
  address_._migrate(canvas, at);
  _tidyUp();
}

void TargetsDetailsWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetsDetailsWnd::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) == kTopOk && mode_ != kDisplayMode) {
    take(customer_, record_->customer);
    take(contact_, record_->contact_name);
    take(phone_, record_->contact_phone);
    take(manager_, record_->manager_name);
    take(address_, record_->manager_address);
  }
  MoraDlg::ButtonClick(event);
}
