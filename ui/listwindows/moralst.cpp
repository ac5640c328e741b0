// The list-window base (moralst.h).
#include "ui/listwindows/moralst.h"

#include <cstring>
#include <string>

#include "platform/corbel/app.h"
#include "ui/framework/gi_os.h"
#include "ui/common/morabox.h"
#include "ui/common/morahelp.h"
#include "ui/common/moralogo.h"

using mrxcv::Container;
using mrxcv::ResString;

namespace {

constexpr unsigned kTitleChars = 70;
constexpr unsigned kAtText = 7084, kAtChars = 4;
constexpr unsigned kQuitTitle = 3144, kQuitQuestion = 3145;
constexpr uint8_t kReplyYes = 6;
constexpr int kCaptionBytes = 400;

// Window menu items and the kinds they raise.
struct FrontItem {
  unsigned item;
  LISTWND_TYPE kind;
};
constexpr FrontItem kFrontItems[] = {{6401, 4}, {6402, 2}, {6407, 5}, {6404, 3}, {6409, 0},
                                     {6411, 0}, {6410, 1}, {6412, 1}, {6406, 7}};
constexpr unsigned kCloseAll = 6405, kSelectAll = 6301, kDeselectAll = 6302;
constexpr unsigned kHelpIndex = 6501, kGeneralHelp = 6502, kKeysHelp = 6503, kUsingHelp = 6504,
                   kProductInfo = 6505;

ListWndController* g_controller = nullptr;
bool g_filters_empty = false;

char g_empty_text[] = "";

// A NUL-terminated field of the shared area, read no further than its width.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

int client_width(Window& w) {
  const Oblong r = w.CanvasRect();
  return r.Right() - r.Left();
}

int client_height(Window& w) {
  const Oblong r = w.CanvasRect();
  return r.Top() - r.Bottom();
}

}  // namespace

void list_window_controller_set(ListWndController* controller) { g_controller = controller; }
ListWndController* list_window_controller() { return g_controller; }

void list_filters_start_empty() { g_filters_empty = true; }
const char* list_default_filter() { return g_filters_empty ? "NONE" : "*"; }
const char* list_default_dotted_filter() { return g_filters_empty ? "NONE.NONE" : "*"; }

void ListRefreshTimer::restart() { last_ = std::chrono::steady_clock::now(); }

bool ListRefreshTimer::due() const {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::seconds(period_seconds_) * corbel::Application::current().timeScale());
  return std::chrono::steady_clock::now() - last_ >= period;
}

ListWnd::ListWnd(unsigned int title_id, unsigned int icon_id, int columns, unsigned short help_count,
                 HELP_TABLE_ENTRY* help_table, unsigned int settings_length, common_cfg* defaults,
                 unsigned int multiple, int band)
    : StretchTopAppWnd(title_id, icon_id, help_count, help_table, settings_length, defaults),
      titleId_(title_id),
      band_(band),
      titleText_(this, ResID(kTitleTextId), Point(0, CanvasRect().Top() - kTitleHeight),
                 Dimension(client_width(*this), kTitleHeight), g_empty_text) {
  UI_TRACE("ListWnd constructor");
  EnableSysMenu(1);
  EnableBorder(1);
  EnableMinBox(1);
  EnableMaxBox(1);
  ChangeTitle(ResID(title_id));
  const int b = bandHeight();
  const Point at(0, b);
  const Dimension size(client_width(*this), client_height(*this) - b);
  if (multiple != 0) {
    multipleList_ = std::make_unique<MultiColumnListBox>(this, kListId, at, size);
    list_ = multipleList_.get();
  } else {
    singleList_ = std::make_unique<SingleSelMultiColumnListBox>(this, kListId, at, size);
    list_ = singleList_.get();
  }
  OS_ADD_SWITCH_ENTRY(this);
  columnTitleBar_ = std::make_unique<ColumnTitleBar>(this, &titleText_, list_->GetContainer(), columns);
  if (_settingsReadResult() != 0 && defaults == nullptr) {
    UI_TRC(3, "ListWnd constructor", "Failed config read and no defaults..setting size to 400 x 300");
    ChangeSize(Dimension(400, 300));
  }
}

ListWnd::~ListWnd() {
  UI_TRACE("ListWnd destructor");
  columnTitleBar_.reset();
}

int ListWnd::bandHeight() const { return band_ != 0 ? static_cast<int>(kBandHeight * scale_) : 0; }

void ListWnd::Select() {
  UI_TRACE("ListWnd::Select");
  if (isIconic() != 0)
    Show(0);
  else
    ToTop();
}

void ListWnd::ChangeTitle(ResID id) {
  UI_TRACE("ListWnd::ChangeTitle");
  std::string caption = ResString(id, kTitleChars).Addr();
  const gi_shared_area* area = tws->shared_area;
  if (area != nullptr && area->server[0] != '\0') {
    // The resources keep no blanks at a text's ends: the blanks around
    // " at " are the caption's own.
    caption += " (" + field_text(area->logon_user) + " " + ResString(ResID(kAtText), kAtChars).Addr() + " " +
               field_text(area->server) + ")";
  }
  if (caption.size() >= kCaptionBytes) caption.resize(kCaptionBytes - 1);
  SetCaption(caption.c_str());
}

void ListWnd::ChangeMenuStatus(Menu* menu, unsigned int item, int enable) {
  UI_TRACE("ListWnd::ChangeMenuStatus");
  if (menu == nullptr) return;
  if (enable != 0)
    menu->EnableItem(item);
  else
    menu->DisableItem(item);
}

void ListWnd::ReSize(ReSizeEvt event) {
  UI_TRACE("ListWnd::ReSize");
  constexpr const char* kFn = "ListWnd::ReSize";
  StretchTopAppWnd::ReSize(event);
  const Dimension size = event.GetNewSize();
  UI_TRC(3, kFn, "New size = (%d, %d)", size.Width(), size.Height());
  const Oblong client = CanvasRect();
  if (size.Height() != 0) scale_ = static_cast<float>(client.Top() - client.Bottom()) / static_cast<float>(size.Height());
  const int b = bandHeight();
  UI_TRC(3, kFn, "Moving list to (%d, %d), size (%d, %d)", 0, b, size.Width(), size.Height() - b);
  list_->RePosition(Point(0, b), Dimension(size.Width(), size.Height() - b));
}

void ListWnd::Show(ShowState state) {
  UI_TRACE("ListWnd::Show");
  StretchTopAppWnd::Show(state);
  if (state != 2) {
    list_->Show(0);
    if (Container* c = list_->GetContainer()) c->SetFocus();
  }
  if (pendingTitleId_ != 0 && pendingMessageId_ != 0) {
    const unsigned title = pendingTitleId_, message = pendingMessageId_;
    pendingTitleId_ = pendingMessageId_ = 0;
    MoraInfoBox(this, title, message);
  }
}

void ListWnd::MenuCommand(MenuCommandEvt event) {
  UI_TRACE("ListWnd::MenuCommand");
  const unsigned item = event.GetItemID();
  UI_TRC(3, "ListWnd::MenuCommand", "handling menu item id %d", item);
  for (const FrontItem& f : kFrontItems) {
    if (f.item != item) continue;
    if (g_controller != nullptr) g_controller->set_front_window(f.kind);
    return;
  }
  switch (item) {
    case kCloseAll: askQuit(); break;
    case kSelectAll: selectAll(); break;
    case kDeselectAll: deselectAll(); break;
    case kHelpIndex: _help()->Show(this, "HelpIndex"); break;
    case kGeneralHelp: _help()->Show(this, titleId_, 0); break;
    case kKeysHelp: _help()->Show(this, "HelpOnKeys"); break;
    case kUsingHelp: _help()->Show(this, "HelpOnHelp"); break;
    case kProductInfo: productInformation(); break;
    default: break;
  }
}

void ListWnd::askQuit() {
  gi_shared_area* area = tws->shared_area;
  if (area == nullptr || gi_load(area->closing) != 0) return;
  gi_store(area->closing, 1u);
  const uint8_t reply = MoraQuestionBox(this, kQuitTitle, kQuitQuestion).Reply();
  gi_store(area->closing, 0u);
  if (reply == kReplyYes && g_controller != nullptr) g_controller->quit();
}

void ListWnd::selectAll() {
  if (list_->Contents() == nullptr) return;
  ChangePointer(tws->busy_pointer);
  list_->UpdateSelected(list_->TotalRange(), 1);
  ChangePointer(tws->normal_pointer);
}

void ListWnd::deselectAll() {
  BaseContentsList* rows = list_->Contents();
  if (rows == nullptr) return;
  ChangePointer(tws->busy_pointer);
  for (void* item = rows->GetFirstSelected(); item != nullptr; item = rows->GetNextSelected(item))
    rows->DeSelectItem(item);
  ChangePointer(tws->normal_pointer);
}

void ListWnd::productInformation() {
  ProductInfoDlg dialog(this);
  dialog.Show(0);
}

int ListWnd::Dispatch(Event event) {
  UI_TRACE("ListWnd::Dispatch");
  if (progress_ != 0 && isInputEvent(event)) {
    UI_TRC(2, "ListWnd::Dispatch", "Ignoring event, msg = %d", static_cast<int>(event.need().msg()));
    return ui_trc_.ret_int(0);
  }
  const int answer = CVHandler::Dispatch(event);
  UI_TRC(2, "ListWnd::Dispatch", "return data = %ld", static_cast<long>(answer));
  return ui_trc_.ret_int(answer);
}

int ListWnd::QueryClose(Event) {
  UI_TRACE("ListWnd::QueryClose");
  return ui_trc_.ret_int(g_controller != nullptr ? g_controller->query_close(this) : 1);
}

void ListWnd::BackgroundTimer() { UI_TRACE("ListWnd::BackgroundTimer"); }

void* ListWnd::GetWindowData() {
  UI_TRACE("ListWnd::GetWindowData");
  return ui_trc_.ret_ptr<void>(nullptr);
}
