// The product-information dialog, the start-up logo and the bitmap
// control (moralogo.h).
#include "ui/common/moralogo.h"

#include <chrono>

#include "platform/corbel/app.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/moravirt.h"
#include "ui/framework/mrxcvapp.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kTitle = 3384, kReserved = 4468, kLogoId = 4432, kLogoBitmap = 60;
constexpr unsigned kOkText = 3801, kCaption = 3809;
constexpr unsigned kCaptionChars = 50;
constexpr uint16_t kBorderId = 0xFFFF;  // -1: the border is no control of the dialog
constexpr int kLogoWidth = 550, kLogoHeight = 200;
constexpr int kLogoColumnWidth = 549, kLogoRowsHeight = 199;
constexpr unsigned kOkButton = 2, kTimerEnd = 4001;

// One text line of the dialog: its control id, string and length limit.
struct Line {
  unsigned id;
  unsigned string;
  unsigned chars;
};
constexpr Line kProduct{4500, 3805, 80}, kVersion{4501, 3806, 20}, kProgramNumber{4502, 3807, 30},
    kRights{4503, 3808, 50}, kTrademark1{4506, 3802, 80}, kTrademark2{4507, 3803, 80}, kRegistered{4508, 3804, 20};

FixedText* make_line(DialogWindow* dialog, const Line& line) {
  auto* text = new FixedText(dialog, ResID(line.id));
  text->SetText(ResString(ResID(line.string), line.chars));
  return text;
}

corbel::Style static_style() { return corbel::default_style(corbel::WindowKind::staticText); }

}  // namespace

// ---- BitmapControl ---------------------------------------------------------

BitmapControl::BitmapControl(Window* parent, ResID control_id, ResID bitmap)
    : Control(control_id, parent), bitmap_(bitmap) {
  UI_TRACE("BitmapControl constructor");
}

BitmapControl::~BitmapControl() {
  UI_TRACE("BitmapControl destructor");
  dropPlatform();
  border_.reset();
}

void BitmapControl::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                         int rowSpan) {
  UI_TRACE("BitmapControl::_setPositionAndStyle");
  constexpr const char* kFn = "BitmapControl::_setPositionAndStyle";
  if (canvas == nullptr) ui_fatal();
  control_ = std::make_unique<corbel::Bitmap>(static_cast<uint16_t>(static_cast<unsigned>(id_)), canvas,
                                              static_cast<uint16_t>(static_cast<unsigned>(bitmap_)));
  UI_TRC(3, kFn, "canvas = %p", static_cast<void*>(canvas));
  Control::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan);
  const corbel::Rect r = control_->rect();
  UI_TRC(3, kFn, "Position: (%d,%d)", r.x, r.y);
  UI_TRC(3, kFn, "Dimensions: %d x %d", r.width, r.height);
}

void BitmapControl::_migrate(corbel::Canvas* target, Point shift) {
  UI_TRACE("BitmapControl::_migrate");
  constexpr const char* kFn = "BitmapControl::_migrate";
  UI_TRC(3, kFn, "target=%p", static_cast<void*>(target));
  UI_TRC(3, kFn, "shift=(%d, %d)", shift.X(), shift.Y());
  need();
  border_ = std::make_unique<corbel::StaticText>(kBorderId, target, "", static_style());
  UI_TRC(3, kFn, "Creating new control on target canvas");
  std::unique_ptr<corbel::Window> old = std::move(control_);
  control_ = std::make_unique<corbel::Bitmap>(static_cast<uint16_t>(static_cast<unsigned>(id_)), border_.get(),
                                              static_cast<uint16_t>(static_cast<unsigned>(bitmap_)));
  _thisApp->_register(this, control_.get(), kType);
  UI_TRC(3, kFn, "Transferring attributes");
  const corbel::Rect r = old->rect();
  border_->moveSizeTo(corbel::Rect{r.x - 1 + shift.X(), r.y - 1 + shift.Y(), r.width + 2, r.height + 2});
  control_->moveSizeTo(corbel::Rect{1, 1, r.width, r.height});
  applyStates();
  UI_TRC(3, kFn, "Removing old control from multicell canvas");
  UI_TRC(3, kFn, "Deleting old control");
  endMigration(std::move(old), true);
}

// ---- ProductInfoDlg --------------------------------------------------------

ProductInfoDlg::ProductInfoDlg(Window* parent)
    : MoraDlg(parent, kDialogId, kTitle, 5001, 0, nullptr, kButtonCancel, 0), reserved_(this, ResID(kReserved)) {
  UI_TRACE("ProductInfoDlg constructor");
  reserved_.Hide();
  OS_INIT();
}

ProductInfoDlg::~ProductInfoDlg() {
  UI_TRACE("ProductInfoDlg destructor");
  OS_DESTROY();
}

void ProductInfoDlg::OS_INIT() {
  UI_TRACE("ProductInfoDlg::OS_INIT");
  logo_ = new BitmapControl(this, ResID(kLogoId), ResID(kLogoBitmap));
  product_ = make_line(this, kProduct);
  version_ = make_line(this, kVersion);
  programNumber_ = make_line(this, kProgramNumber);
  rights_ = make_line(this, kRights);
  trademark1_ = make_line(this, kTrademark1);
  trademark2_ = make_line(this, kTrademark2);
  registered_ = make_line(this, kRegistered);
  _build();
}

void ProductInfoDlg::OS_DESTROY() {
  UI_TRACE("ProductInfoDlg::OS_DESTROY");
  delete logo_;
  logo_ = nullptr;
  for (FixedText** text : {&product_, &version_, &programNumber_, &rights_, &trademark1_, &trademark2_, &registered_}) {
    delete *text;
    *text = nullptr;
  }
}

void ProductInfoDlg::_build() {
  UI_TRACE("ProductInfoDlg::_build");
  corbel::MultiCellCanvas* grid = _clientCanvas;
  logo_->_setPositionAndStyle(grid, 2, 2, 1, 2);
  const corbel::Style centred = static_style() | corbel::style::centred;
  int row = 5;
  for (const auto& [text, line] : {std::pair{product_, kProduct}, std::pair{version_, kVersion},
                                   std::pair{programNumber_, kProgramNumber}, std::pair{rights_, kRights},
                                   std::pair{trademark1_, kTrademark1}, std::pair{trademark2_, kTrademark2}})
    text->_setPositionAndStyle(grid, 2, row++, 2, 1, ResID(line.string), centred);
  registered_->_setPositionAndStyle(grid, 3, 2, 1, 1, ResID(kRegistered.string),
                                    static_style() | corbel::style::bottomAligned);
  PushButton* ok = _cancelButton();
  ok->SetText(ResString(ResID(kOkText), 0));
  _setDefaultButton(ok);
  // A default cell right of the texts and below them; the logo's column
  // and its upper row keep their sizes, so the mark stands by the logo.
  const corbel::Size cell = grid->defaultCellSize();
  grid->setColumnWidth(4, cell.width).setRowHeight(11, cell.height);
  grid->setColumnWidth(2, kLogoColumnWidth).setRowHeight(2, kLogoRowsHeight - grid->rowHeight(3));
  logo_->ChangeSize(Dimension(kLogoWidth, kLogoHeight));
  corbel::Canvas* canvas = _sizeClient();
  const Point offset = _getOffset();
  logo_->_migrate(canvas, offset);
  for (FixedText* text : {product_, version_, programNumber_, rights_, trademark1_, trademark2_, registered_})
    text->_migrate(canvas, offset);
  _tidyUp();
  const int canvas_width = canvas->size().width;
  ok->ChangePosition(Point((canvas_width - ok->GetSize().Width()) / 2, ok->GetPosition().Y()));
}

// ---- Logo ------------------------------------------------------------------

Logo::Logo(void*, char**, unsigned) : ProductInfoDlg(nullptr) {
  UI_TRACE("Logo constructor");
  finished_ = 0;
  if (_frame() == nullptr) ui_fatal();
  timeout_ = kTimeoutMs;
  SetCaption(ResString(ResID(kCaption), kCaptionChars));
  timer_ = std::make_unique<Timer>(static_cast<unsigned long>(timeout_), this, kTimerId);
  timer_->Start();
  MoraDlg::Show(0);
  // Whatever ended the modal show (OK, the timer, the dialog monitor's
  // shut-down) ended the logo: EndStartUp must not wait for it.
  finished_ = 1;
}

Logo::~Logo() {
  UI_TRACE("Logo destructor");
  timer_.reset();
}

void Logo::EndDlg(unsigned int) {
  UI_TRACE("Logo::EndDlg");
  if (finished_ != 0) return;
  finished_ = 1;
  DialogWindow::EndDlg(0);
}

void Logo::ButtonClick(ControlEvt event) {
  UI_TRACE("Logo::ButtonClick");
  if (event.GetControlID() == kOkButton) EndDlg(kOkButton);
}

void Logo::TimerTick(TimerEvent event) {
  UI_TRACE("Logo::TimerTick");
  if (timer_ == nullptr || !timer_->ownsEvent(event)) return;
  UI_TRC(3, "Logo::TimerTick", "Expiry of logo timer");
  EndDlg(kTimerEnd);
}

void Logo::EndStartUp() {
  UI_TRACE("Logo::EndStartUp");
  // The virtual lists go on reading in the background every 500 ms while
  // the logo is up.
  constexpr std::chrono::milliseconds kStepEvery{500};
  auto stepped = std::chrono::steady_clock::now();
  while (finished_ == 0) {
    corbel::Application::current().waitForEvents();
    if (std::chrono::steady_clock::now() - stepped < kStepEvery) continue;
    if (tws != nullptr && tws->virtual_controller != nullptr) tws->virtual_controller->ProcessNow();
    stepped = std::chrono::steady_clock::now();
  }
}

void Logo::ProcessLoop() {
  UI_TRACE("Logo::ProcessLoop");
  OS_PROCESS_LOOP();
}
