// The validated single-line entry field of the GUI's dialogs. A field type
// decides per character whether a key is accepted, refused with a beep or
// accepted in upper case; StringValid checks a whole text on OK; the two
// global-name types move the cursor between their dot-separated segments
// with Tab (forward) and Shift+Tab (backward).
//
// Passwords (types 14 and 13) go to the program-wide buffers real_passwd
// and real_verify_passwd (16 characters and a terminator each); the
// caller's copy is masked with one '*' per byte. StringValid replaces what
// a buffer held, so a second OK after a refusal does not double it, and a
// password longer than the buffer is refused rather than cut without a
// word. The windows that collect a password clear both buffers once they
// have used them. No trace line carries a password or a character of it.
//
// Life: made in a dialog's constructor, placed by _setPositionAndStyle,
// filtering keys from _migrate on, destroyed with the dialog.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/common/moractl.h"
#include "ui/framework/mrxcvctl.h"

using FieldType = uint8_t;

// The types used by name in the code; the others are known by number.
inline constexpr FieldType kFieldName = 0;         // letters, digits, $ @ #, upper-cased
inline constexpr FieldType kFieldDigits = 1;
inline constexpr FieldType kFieldGlobalName = 2;   // dotted global names
inline constexpr FieldType kFieldGlobalPattern = 3;
inline constexpr FieldType kFieldAnyText = 4;
inline constexpr FieldType kFieldNoBlank = 5;      // anything but blanks and tabs
inline constexpr FieldType kFieldCharSet = 11;
inline constexpr FieldType kFieldCharSetUpper = 12;
inline constexpr FieldType kFieldVerifyPassword = 13;
inline constexpr FieldType kFieldPassword = 14;
inline constexpr FieldType kFieldTime = 15;

// Verdicts of KeyValid.
inline constexpr uint8_t Valid = 0;
inline constexpr uint8_t CapitalValid = 1;
inline constexpr uint8_t Invalid = 2;

inline constexpr size_t PASSWORD_BUFFER_LEN = 17;
extern char real_passwd[PASSWORD_BUFFER_LEN];
extern char real_verify_passwd[PASSWORD_BUFFER_LEN];

// The key code that KeyValid refuses for every type but 4, and the one of a
// segment-navigation key.
inline constexpr int kRefusedKeycode = 16;
inline constexpr int kSegmentKeycode = 6;

// Where the segment keys put the cursor in `text` from `position`: the
// start of the next segment (or the end), or with `backward` the start of
// the current segment, or of the one before when the cursor is at a start.
// -1 when the key must take its default effect (leave the field).
int segment_target(std::string_view text, int position, bool backward);

class MoraEntryField : public ControlWindow {
 public:
  MoraEntryField(DialogWindow* dialog, ResID id, FieldType type, char* characterSet, DialogMode mode);
  MoraEntryField(FieldType type, SingleLineEdit* edit);
  ~MoraEntryField() override;

  void OSInit() {}
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID textId, PlatformStyle style);
  void _migrate(corbel::Canvas* canvas, Point offset);

  uint8_t KeyValid(char* c, int keycode);
  bool StringValid(char* text);
  int change_global_field(KeyEvt* event);
  // The entry control the field wraps (its text, limit and Enter button).
  SingleLineEdit* edit() { return static_cast<SingleLineEdit*>(GetControl()); }
  // The field takes the keys of another type from now on.
  void set_type(FieldType type) { type_ = type; }

 protected:
  void KeyDown(KeyEvt event) override;

 private:
  uint8_t judge(const char* c) const;
  bool turnsUpper() const;

  FieldType type_;
  DialogMode mode_;
  const char* characterSet_;
  int32_t owned_;
};

// A control's text, at most `most` bytes (cut as the control's GetText
// cuts it); an entry field's, through its control; a control known by
// its base, which must hold a text.
std::string gi_text_of(TextControl& control, size_t most);
std::string gi_text_of(MoraEntryField& field, size_t most);
std::string gi_text_of(Control* control, size_t most);
