// The validated entry field (moraent.h).
#include "ui/common/moraent.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "mora/co/date.h"
#include "mora/co/mbs.h"
#include "mora/co/trace.h"
#include "platform/corbel/control.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvdlg.h"

// Holds the text StringValid was last given for a password field, because that function overwrites
// the caller's text with asterisks. There is one buffer for the process, so validating another
// field of the same type replaces it.
char real_passwd[PASSWORD_BUFFER_LEN] = {};
// A separate buffer, so that validating the second entry leaves the first one intact.
char real_verify_passwd[PASSWORD_BUFFER_LEN] = {};

namespace {

// strchr also finds the terminator, so without the zero test a null character would count as a
// member of every set.
bool in(const char* set, unsigned char ch) { return ch != 0 && std::strchr(set, ch) != nullptr; }

bool blank(unsigned char ch) { return ch == ' ' || ch == '\t'; }

// The accepted characters of the table types (not 11, 12 and 15).
bool accepted(FieldType type, unsigned char ch) {
  // The character comes in unsigned because the ctype functions are undefined for negative values
  // other than EOF. Example: '*' is accepted for type 3 but refused for type 2, whose set lacks
  // it.
  const bool alnum = std::isalnum(ch) != 0;
  switch (type) {
    case 0: return alnum || in("$@#", ch);
    case 1: return std::isdigit(ch) != 0;
    case 2: return alnum || in(".&()$#@_", ch);
    case 3: return alnum || in(".&()$#@_*?", ch);
    case 5: return !blank(ch);
    case 6: return !blank(ch) && ch != '=';
    case 7: return !blank(ch) && !in("=!<>", ch);
    // Unlike types 5, 6, 7 and 10, this one lets blanks through.
    case 8: return !in("/*?", ch);
    case 9: return alnum || in("$#@_", ch);
    case 10: return !blank(ch) && !in("*?", ch);
    case 17: return alnum || ch == '$';
    case 18: return alnum;
    case 19: return alnum || ch == ':';
    default: return true;  // 4, 13, 14, 16 and every type above 19
  }
}

bool password_type(FieldType type) { return type == kFieldPassword || type == kFieldVerifyPassword; }

// Used for tracing only.
const char* verdict_word(uint8_t verdict) {
  switch (verdict) {
    case Valid: return "Valid";
    case CapitalValid: return "CapitalValid";
    case Invalid: return "Invalid";
    default: return "????????";
  }
}

// The current local time in the locale's time layout ("%X").
std::string current_time_text() {
  UI_TRC(3, "MoraEntryField::KeyValid", "Normalizing <date_time> before co_strftime");
  mrx_date d{};
  mrx_time t{};
  co_date_time(tws, &d, &t);
  std::tm tm{};
  // The tm fields count years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Leaves it to mktime to find out whether summer time applies.
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  // The conversion back fills in the fields not set above, such as the weekday, before the layout
  // is applied.
  localtime_r(&when, &tm);
  char text[40] = {};
  co_strftime(tws, text, sizeof text, "%X", &tm);
  return text;
}

// The character of a key event in the locale's multibyte form.
void character_bytes(uint32_t ch, char (&buffer)[MB_LEN_MAX + 1]) {
  std::mbstate_t state{};
  // The buffer has one byte more than the longest multibyte character, for the terminator. A
  // character the locale cannot express gives an empty string.
  const size_t n = std::wcrtomb(buffer, static_cast<wchar_t>(ch), &state);
  buffer[n == static_cast<size_t>(-1) ? 0 : n] = '\0';
}

}  // namespace

// Finds the start of the next or previous dot-separated segment, or -1 when there is none in that
// direction. Going backward, position must not exceed the text's length, since the walk ends only
// by passing it.
int segment_target(std::string_view text, int position, bool backward) {
  const int length = static_cast<int>(text.size());
  if ((position <= 0 && backward) || (position >= length && !backward)) return -1;
  auto run_from = [&](int start) {
    const size_t dot = text.find('.', static_cast<size_t>(start));
    return static_cast<int>(dot == std::string_view::npos ? text.size() : dot) - start;
  };
  // next runs over the segment starts until it is past position, and previous keeps the last start
  // strictly before it. In "ab.cd.ef" at 4, next goes 3, 6 and previous becomes 3, so forward
  // gives 6 and backward 3. At 3, itself a start, backward gives 0.
  int next = run_from(0) + 1;
  int previous = 0;
  while (next <= position) {
    if (next != position) previous = next;
    next += run_from(next) + 1;
  }
  // The last segment has no dot behind it, so its step overshoots by one. In "ab.cd.ef" at 7, next
  // reaches 9 and is cut to 8, the end of the text.
  if (next > length) next = length;
  return backward ? previous : next;
}

// The field makes its own edit control and deletes it at the end. The pointer to the character set
// is kept, not the characters, so the set has to outlive the field.
MoraEntryField::MoraEntryField(DialogWindow* dialog, ResID id, FieldType type, char* characterSet, DialogMode mode)
    : ControlWindow(new SingleLineEdit(dialog, id)),
      type_(type),
      mode_(mode),
      characterSet_(characterSet != nullptr ? characterSet : ""),
      owned_(1) {
  UI_TRACE("MoraEntryField constructor");
  edit()->_setDialogMode(mode);
  OSInit();
}

// Wraps an edit control that belongs to someone else: owned_ is 0, so the destructor leaves it
// alive.
MoraEntryField::MoraEntryField(FieldType type, SingleLineEdit* edit)
    : ControlWindow(edit), type_(type), mode_(0), characterSet_(""), owned_(0) {
  UI_TRACE("MoraEntryField constructor 2");
  OSInit();
}

MoraEntryField::~MoraEntryField() {
  UI_TRACE("MoraEntryField destructor");
  // The handler is detached while the control still exists, hence before the delete. There is no
  // platform control if the field was never migrated.
  if (corbel::Window* control = edit()->_platform()) static_cast<corbel::KeyboardHandler&>(*this).stopHandlingEventsFor(control);
  if (owned_ != 0) delete edit();
}

void MoraEntryField::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                          int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("MoraEntryField::_setPositionAndStyle");
  edit()->_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId, style);
}

void MoraEntryField::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("MoraEntryField::_migrate");
  edit()->_migrate(canvas, offset);
  // Display mode shows the text and takes no typing.
  if (mode_ == kDisplayMode) edit()->SetStdStyle(Edit::EditReadOnly);
  // Has to follow the edit's own _migrate, as the platform control the handler attaches to is
  // asked for only then.
  static_cast<corbel::KeyboardHandler&>(*this).handleEventsFor(edit()->_platform());
}

bool MoraEntryField::turnsUpper() const {
  // A lower-case letter of these types is not refused but answered CapitalValid, and the caller
  // does the replacing.
  return type_ == 0 || type_ == 2 || type_ == 3 || type_ == 9 || type_ == kFieldCharSetUpper || type_ == 16;
}

uint8_t MoraEntryField::judge(const char* c) const {
  // Only the first byte is judged, so a multibyte character stands or falls by its lead byte.
  const auto ch = static_cast<unsigned char>(*c);
  switch (type_) {
    case kFieldTime:
      // Beside digits, whatever the locale's current time text contains is allowed: with
      // "14:05:09" a colon passes and an 'x' does not.
      return std::isdigit(ch) != 0 || current_time_text().find(static_cast<char>(ch)) != std::string::npos ? Valid
                                                                                                         : Invalid;
    case kFieldCharSet: return in(characterSet_, ch) ? Valid : Invalid;
    case kFieldCharSetUpper:
      // An exact match comes first, so a lower-case letter that is itself in the set is kept. With
      // the set "ABC", 'b' is CapitalValid and 'd' is Invalid.
      if (in(characterSet_, ch)) return Valid;
      return std::islower(ch) != 0 && in(characterSet_, static_cast<unsigned char>(std::toupper(ch))) ? CapitalValid
                                                                                                      : Invalid;
    default:
      if (!accepted(type_, ch)) return Invalid;
      return turnsUpper() && std::islower(ch) != 0 ? CapitalValid : Valid;
  }
}

// Judges one character and, for the password types, also overwrites it in place, so callers must
// pass memory that may change. With a nonzero keycode the character is not judged: only
// kRefusedKeycode is refused, and not for kFieldAnyText. An empty string and a carriage return are
// valid.
uint8_t MoraEntryField::KeyValid(char* c, int keycode) {
  UI_TRACE("MoraEntryField::KeyValid");
  uint8_t verdict = Valid;
  if (keycode != 0) {
    verdict = keycode == kRefusedKeycode && type_ != kFieldAnyText ? Invalid : Valid;
  } else if (*c != '\0' && *c != '\r') {
    verdict = judge(c);
  }
  if (password_type(type_)) {
    // Masking comes after the verdict, which needs the real character. One asterisk is written per
    // byte, so the text keeps its length, and the password types skip the trace of the character
    // below.
    const int n = *c != '\0' ? co_mblen(tws, c) : 0;
    std::memset(c, '*', static_cast<size_t>(n));
  } else {
    UI_TRC(3, "MoraEntryField::KeyValid", "char '%c' (%d) = %s", *c, static_cast<unsigned char>(*c),
           verdict_word(verdict));
  }
  return static_cast<uint8_t>(ui_trc_.ret_int(verdict));
}

// Checks a whole text, changing it as it goes: letters are capitalised and passwords masked. A
// refusal stops at the first bad character and leaves the changes made before it.
bool MoraEntryField::StringValid(char* text) {
  UI_TRACE("MoraEntryField::StringValid");
  if (password_type(type_)) {
    char* buffer = type_ == kFieldPassword ? real_passwd : real_verify_passwd;
    // The buffer holds this text alone; one too long is refused, not cut.
    std::memset(buffer, 0, PASSWORD_BUFFER_LEN);
    // Equal length is refused too, as the terminator needs the last byte. The buffer is then left
    // zeroed and the text unmasked.
    if (std::strlen(text) >= PASSWORD_BUFFER_LEN) {
      UI_TRC(3, "MoraEntryField::StringValid", "Password longer than %d characters",
             static_cast<int>(PASSWORD_BUFFER_LEN - 1));
      return ui_trc_.ret_int(0) != 0;
    }
    std::strcpy(buffer, text);
  } else {
    UI_TRC(3, "MoraEntryField::StringValid", "string %p=%s", static_cast<void*>(text), text);
  }
  UI_TRC(3, "MoraEntryField::StringValid", "String Length :%d", static_cast<int>(std::strlen(text)));
  for (uint16_t index = 0; index < std::strlen(text);) {
    char* at = text + index;
    // Saved for the traces, because KeyValid may overwrite the byte.
    const char original = *at;
    const uint8_t verdict = KeyValid(at, 0);
    if (verdict == Invalid) {
      if (!password_type(type_))
        UI_TRC(3, "MoraEntryField::StringValid", "Invalid character '%c' (%d)", original,
               static_cast<unsigned char>(original));
      return ui_trc_.ret_int(0) != 0;
    }
    if (verdict == CapitalValid) {
      UI_TRC(3, "MoraEntryField::StringValid", "Capitalising '%c'", original);
      *at = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
    }
    // The length is measured after KeyValid, so in a masked text the step is one asterisk at a
    // time. The minimum of 1 keeps the loop moving if co_mblen returns 0.
    index = static_cast<uint16_t>(index + std::max<uint16_t>(1, co_mblen(tws, at)));
  }
  return ui_trc_.ret_int(1) != 0;
}

void MoraEntryField::KeyDown(KeyEvt event) {
  UI_TRACE("MoraEntryField::KeyDown");
  UI_TRC(3, "MoraEntryField::KeyDown", "key down processing");
  corbel::Event& e = event.need();
  const bool system = e.msg() != corbel::kMsgChar;
  UI_TRC(3, "MoraEntryField::KeyDown", "isSystem  = %s", system ? "Yes" : "No");
  if (!system) {
    char buffer[MB_LEN_MAX + 1];
    // KeyValid works on this copy, so masking does not touch the character in the event.
    character_bytes(event.Character(), buffer);
    const uint8_t verdict = KeyValid(buffer, 0);
    if (verdict == Invalid) {
      OS_BEEP(nullptr);
      // Result 1 ends the key's processing here, so the refused character is not entered.
      event._setResult(1);
      return;
    }
    if (verdict == CapitalValid) e.replaceCharacter(static_cast<uint32_t>(std::towupper(static_cast<wint_t>(event.Character()))));
  } else if (event.VirtualKey() == corbel::kVkTab && !e.controlDown() && mode_ != kDisplayMode &&
             (type_ == kFieldGlobalName || type_ == kFieldGlobalPattern)) {
    // Tab walks the dot-separated segments of a global name, and Shift+Tab walks back. When no
    // segment is left the call returns 0, and the key falls through to default processing.
    if (change_global_field(&event) != 0) {
      event._setResult(1);
      return;
    }
  }
  UI_TRC(3, "MoraEntryField::KeyDown", "Passing Keypress on to Default processing");
  event._setResult(0);
}

int MoraEntryField::change_global_field(KeyEvt* event) {
  UI_TRACE("MoraEntryField::change_global_field");
  const unsigned length = edit()->GetTextLen();
  std::string text(length + 1, '\0');
  edit()->GetText(text.data(), length + 1);
  text.resize(std::strlen(text.c_str()));
  const int position = edit()->GetSelection().Start();
  UI_TRC(3, "MoraEntryField::change_global_field", "current_pos = %d, text_len = %d", position,
         static_cast<int>(text.size()));
  const int target = segment_target(text, position, event->need().shiftDown());
  if (target < 0) return ui_trc_.ret_int(0);
  // Start and end are the same, which places the caret without selecting anything.
  edit()->ChangeSelection(Selection(target, target));
  return ui_trc_.ret_int(1);
}

// most leaves out the terminator, for which one byte is added. The result is cut at the first
// null, so it has no padding.
std::string gi_text_of(TextControl& control, size_t most) {
  std::string text(most + 1, '\0');
  control.GetText(text.data(), static_cast<unsigned>(text.size()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string gi_text_of(MoraEntryField& field, size_t most) { return gi_text_of(field.GetControl(), most); }

// The cast is unchecked: the control passed must really be a TextControl.
std::string gi_text_of(Control* control, size_t most) { return gi_text_of(*static_cast<TextControl*>(control), most); }
