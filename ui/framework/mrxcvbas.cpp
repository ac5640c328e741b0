// The framework's value types and resource texts (mrxcvbas.h).
#include "ui/framework/mrxcvbas.h"

#include <cstring>

#include "mora/co/mbs.h"
#include "ui/framework/gi_area.h"
#include "platform/corbel/app.h"

using mrxcv::ResString;

// Holds the process-wide work area pointer and implements the small value types and resource texts
// that framework operations pass around. Each operation opens a trace scope on tws, and the
// accessors report their result through it before returning. The geometry types just store what
// they are given, while ResString looks its text up once, when constructed, and then serves its
// own copy.
TWS* tws = nullptr;

namespace {

// The rows sources trace and allocate through the GUI's task context and
// hold back their reading over an asynchronous line; the framework names
// both once, when its library is loaded, before any program sets `tws`.
const bool rows_context_named = (rows_set_context([]() -> CO_CTX { return tws; },
                                                  [] { return tws != nullptr && tws->shared_area != nullptr &&
                                                              tws->shared_area->async_line != 0; }),
                                 true);

}  // namespace

namespace {

// A stored field read by an accessor: traced as its value.
const int32_t& traced(co_trc_scope& scope, const int32_t& field) {
  // Only the trace takes the value; the caller gets a reference to the field itself, valid as long
  // as the object lives.
  scope.ret_int(field);
  return field;
}

}  // namespace

// Coordinates must fit in 32 bits: where long has 64, 4294967301 would be stored as 5. The other
// geometry types narrow in the same way.
Point::Point(long x, long y) : x_(static_cast<int32_t>(x)), y_(static_cast<int32_t>(y)) { UI_TRACE("Point constructor"); }
const int32_t& Point::X() const {
  UI_TRACE("Point::X");
  return traced(ui_trc_, x_);
}
const int32_t& Point::Y() const {
  UI_TRACE("Point::Y");
  return traced(ui_trc_, y_);
}

Dimension::Dimension(long width, long height)
    : width_(static_cast<int32_t>(width)), height_(static_cast<int32_t>(height)) {
  UI_TRACE("Dimension constructor");
}
const int32_t& Dimension::Width() const {
  UI_TRACE("Dimension::Width");
  return traced(ui_trc_, width_);
}
const int32_t& Dimension::Height() const {
  UI_TRACE("Dimension::Height");
  return traced(ui_trc_, height_);
}

Selection::Selection(long start, long end) : start_(static_cast<int32_t>(start)), end_(static_cast<int32_t>(end)) {
  UI_TRACE("Selection constructor");
}
const int32_t& Selection::Start() const {
  UI_TRACE("Selection::Start");
  return traced(ui_trc_, start_);
}
const int32_t& Selection::End() const {
  UI_TRACE("Selection::End");
  return traced(ui_trc_, end_);
}

// The order is left, bottom, right, top, and the compiler cannot catch a swap. Oblong(10, 20, 110,
// 70) is 100 wide and 50 high.
Oblong::Oblong(long left, long bottom, long right, long top)
    : left_(static_cast<int32_t>(left)),
      bottom_(static_cast<int32_t>(bottom)),
      right_(static_cast<int32_t>(right)),
      top_(static_cast<int32_t>(top)) {
  UI_TRACE("Oblong constructor");
}
const int32_t& Oblong::Left() const {
  UI_TRACE("Oblong::Left");
  return traced(ui_trc_, left_);
}
const int32_t& Oblong::Bottom() const {
  UI_TRACE("Oblong::Bottom");
  return traced(ui_trc_, bottom_);
}
const int32_t& Oblong::Right() const {
  UI_TRACE("Oblong::Right");
  return traced(ui_trc_, right_);
}
const int32_t& Oblong::Top() const {
  UI_TRACE("Oblong::Top");
  return traced(ui_trc_, top_);
}

ResID::ResID(unsigned int id) : id_(id) { UI_TRACE("ResID constructor"); }
ResID::operator unsigned int() const {
  UI_TRACE("ResID::operator unsigned int");
  // The trip through a signed number keeps the bits: 0xFFFFFFFF is traced as -1 and still returned
  // as 0xFFFFFFFF.
  return static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(id_)));
}

namespace {

constexpr const char* kEmptyMark = "--EMPTY--";

}  // namespace

ResString::ResString(ResID id, unsigned int max_chars) {
  UI_TRACE("ResString constructor");
  const unsigned int number = id;
  const corbel::Resources& res = corbel::Application::current().resources();
  // The range test must come first, since the lookup takes 16 bits: 65537 would become 1 and fetch
  // another text.
  if (number > 0xFFFF || !res.hasString(static_cast<uint16_t>(number))) {
    co_trc2(tws, 3, TRC_GI, "ResString constructor", "no string %u in the resources", number);
    return;
  }
  const std::string text = res.string(static_cast<uint16_t>(number));
  // The mark is compared before the text is cut, so a limit of 5 still gives the empty text and
  // not "--EMP".
  if (text != kEmptyMark) text_ = co_first_chars(tws, text, max_chars);
}

const char* ResString::Addr() const {
  UI_TRACE("ResString::Addr");
  // The pointer is borrowed from text_, so it must not outlive this object; the conversion
  // operator below returns the same one.
  return ui_trc_.ret_ptr(text_.c_str());
}

unsigned int ResString::Len() const {
  UI_TRACE("ResString::Len");
  // Counted anew at each call, in characters and not bytes, so it must not be used to size a
  // buffer.
  return static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(co_char_count(tws, text_.c_str()))));
}

ResString::operator const char*() const {
  UI_TRACE("ResString::operator const char *");
  return ui_trc_.ret_ptr(text_.c_str());
}

Icon::Icon(ResID id) : id_(id) { UI_TRACE("Icon constructor"); }
ResID Icon::Id() const {
  UI_TRACE("Icon::Id");
  // Converting id_ opens ResID's own trace scope inside this one.
  ui_trc_.ret_int(static_cast<int32_t>(static_cast<unsigned int>(id_)));
  return id_;
}

Pointer::Pointer(uint8_t kind) : kind_(kind) { UI_TRACE("Pointer constructor"); }
uint8_t Pointer::Kind() const {
  UI_TRACE("Pointer::Kind");
  return static_cast<uint8_t>(ui_trc_.ret_int(kind_));
}
