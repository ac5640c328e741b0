// The least main list windows in their least form (morawins.h).
#include "ui/program/listwindows/morawins.h"

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kDefaultWidth = 600, kDefaultX = 20, kDefaultY = 20;

const LeastListWnd::Kind kRequests{7150, 56, 6, 552, 1, 6006, 5, 400};

// A whole default record of a window: its size and place, the rest zero.
// Made as a temporary of the constructor's call, which copies it.
class DefaultRecord {
 public:
  explicit DefaultRecord(const LeastListWnd::Kind& kind) : bytes_(kind.settings_length, 0) {
    const common_cfg common{kDefaultWidth, kind.default_height, kDefaultX, kDefaultY};
    std::memcpy(bytes_.data(), &common, sizeof common);
  }
  common_cfg* get() { return reinterpret_cast<common_cfg*>(bytes_.data()); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

LeastListWnd::LeastListWnd(const Kind& kind, int band)
    : ListWnd(kind.title_id, kind.icon_id, kind.columns, 0, nullptr, kind.settings_length,
              DefaultRecord(kind).get(), kind.multiple, band),
      kind_(kind.kind),
      ownMenu_(std::make_unique<MoraMenu>(kind.menu_id, kind.kind)) {
  UI_TRACE("LeastListWnd constructor");
  ChangeMenu(ownMenu_.get());
}

LeastListWnd::~LeastListWnd() { UI_TRACE("LeastListWnd destructor"); }

void LeastListWnd::Close(Event) {
  UI_TRACE("LeastListWnd::Close");
  if (ListWndController* controller = list_window_controller()) controller->close_window(kind_);
}

RequestWnd::RequestWnd() : LeastListWnd(kRequests, 0) { UI_TRACE("RequestWnd constructor"); }
