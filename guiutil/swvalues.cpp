// The library's value classes (swvalues.h).
#include "guiutil/swvalues.h"

#include "guiutil/swsrvcon.h"
#include "mora/co/mbs.h"
#include "mora/co/trace.h"
#include "platform/corbel/app.h"

// The operations' own lines: component 3, as the framework's windows.
#define SW_TRC(level, function, ...) co_trc2(sw_task_context, (level), TRC_GI, (function), __VA_ARGS__)

namespace vuut {

namespace {

// An accessor's field, its value traced on the way out.
int32_t& traced(co_trc_scope& scope, int32_t& field) {
  // The traced value is the one held at the time of the call. What a caller then writes through
  // the returned reference is not traced.
  scope.ret_int(field);
  return field;
}

}  // namespace

// The stringized names join into one literal, so SW_ACCESSOR(Point, X, x_) traces as "Point::X".
// The reference is to the member itself and is valid only as long as the object lives.
#define SW_ACCESSOR(cls, name, field)                     \
  int32_t& cls::name() {                                  \
    co_trc_scope scope(sw_task_context, #cls "::" #name); \
    return traced(scope, field);                          \
  }

// Where long has 64 bits the cast keeps the low 32, so 4294967297 becomes 1. The trace shows the
// stored values, not the arguments.
Point::Point(long x, long y) : x_(static_cast<int32_t>(x)), y_(static_cast<int32_t>(y)) {
  co_trc_scope scope(sw_task_context, "Point constructor");
  SW_TRC(3, "Point constructor", "X = %d, Y = %d", x_, y_);
}
SW_ACCESSOR(Point, X, x_)
SW_ACCESSOR(Point, Y, y_)

Dimension::Dimension(long width, long height)
    : width_(static_cast<int32_t>(width)), height_(static_cast<int32_t>(height)) {
  co_trc_scope scope(sw_task_context, "Dimension constructor");
  SW_TRC(3, "Dimension constructor", "Width: %d  Height: %d", width_, height_);
}
SW_ACCESSOR(Dimension, Width, width_)
SW_ACCESSOR(Dimension, Height, height_)

Range::Range(long min, long max) : min_(static_cast<int32_t>(min)), max_(static_cast<int32_t>(max)) {
  // The bounds are neither compared nor swapped, which is what lets an empty range such as
  // Range(1000, 999) be stored.
  co_trc_scope scope(sw_task_context, "Range constructor");
  SW_TRC(2, "Range constructor", "Min: %d  Max: %d", min_, max_);
}
SW_ACCESSOR(Range, Min, min_)
SW_ACCESSOR(Range, Max, max_)

Selection::Selection(long start, long end) : start_(static_cast<int32_t>(start)), end_(static_cast<int32_t>(end)) {
  co_trc_scope scope(sw_task_context, "Selection constructor");
  SW_TRC(3, "Selection constructor", "Start: %d  End: %d", start_, end_);
}
SW_ACCESSOR(Selection, Start, start_)
SW_ACCESSOR(Selection, End, end_)

Oblong::Oblong(long left, long bottom, long right, long top)
    : left_(static_cast<int32_t>(left)),
      bottom_(static_cast<int32_t>(bottom)),
      right_(static_cast<int32_t>(right)),
      top_(static_cast<int32_t>(top)) {
  // The trace names bottom before left, unlike the parameters, so the format and its arguments
  // must be changed together.
  co_trc_scope scope(sw_task_context, "Oblong constructor");
  SW_TRC(3, "Oblong constructor", "Bottom=%d Left=%d Right=%d Top=%d", bottom_, left_, right_, top_);
}
SW_ACCESSOR(Oblong, Left, left_)
SW_ACCESSOR(Oblong, Bottom, bottom_)
SW_ACCESSOR(Oblong, Right, right_)
SW_ACCESSOR(Oblong, Top, top_)

#undef SW_ACCESSOR

ResID::ResID(unsigned id) : id_(id) {
  // Traced as signed: an identifier of 0xFFFFFFFF shows as -1, while id_ keeps it unsigned.
  co_trc_scope scope(sw_task_context, "ResID constructor");
  SW_TRC(3, "ResID constructor", "ID = %d", static_cast<int>(id_));
}

// Loads the text, then cuts it. Without the range check the 16-bit cast would turn 0x10001 into 1
// and fetch another string's text; with it, string_ just stays empty.
ResString::ResString(ResID id, unsigned maxlen) {
  static constexpr const char* fn = "ResString constructor";
  co_trc_scope scope(sw_task_context, fn);
  // The resources number their strings in 16 bits: a larger identifier is
  // one they do not hold, and they answer that with an empty text.
  if (id.Id() <= 0xFFFF) string_ = corbel::Application::current().resources().string(static_cast<uint16_t>(id.Id()));
  SW_TRC(3, fn, "ID = %d   len = %d", static_cast<int>(id.Id()), static_cast<int>(maxlen));
  SW_TRC(3, fn, "_string before truncation = '%s'", string_.c_str());
  if (maxlen != 0) {
    SW_TRC(3, fn, "Truncating _string");
    // Only a trace: maxlen goes on unchanged. A text of 5 characters with maxlen 8 gets this line,
    // with maxlen 5 it does not.
    if (co_char_count(sw_task_context, string_.c_str()) < maxlen) SW_TRC(3, fn, "Reducing len to avoid padding");
    // maxlen counts characters, not bytes, so a plain resize could split a multibyte character.
    string_ = co_first_chars(sw_task_context, string_, maxlen);
  }
  SW_TRC(3, fn, "_string after truncation = '%s'", string_.c_str());
}

// The pointer leads into string_, so it must not be kept after this object is gone, as with a
// temporary ResString.
const char* ResString::Addr() const {
  co_trc_scope scope(sw_task_context, "ResString::Addr");
  SW_TRC(3, "ResString::Addr", "Calling IString::operator const char *");
  return scope.ret_ptr(string_.c_str());
}

ResString::operator const char*() const {
  co_trc_scope scope(sw_task_context, "ResString::operator const char *");
  return scope.ret_ptr(string_.c_str());
}

// Counted anew on each call, after any cut; with multibyte text it is smaller than string_.size().
unsigned ResString::Len() const {
  co_trc_scope scope(sw_task_context, "ResString::Len");
  SW_TRC(3, "ResString::Len", "Calling IString::length");
  return static_cast<unsigned>(scope.ret_int(static_cast<int32_t>(co_char_count(sw_task_context, string_.c_str()))));
}

Icon::Icon(ResID id) : id_(id.Id()) {
  co_trc_scope scope(sw_task_context, "Icon constructor");
  SW_TRC(3, "Icon constructor", "ID = %d", static_cast<int>(id_));
}

}  // namespace vuut
