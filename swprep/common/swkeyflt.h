// The entry-field character filter: the one keyboard handler of the
// program's filtered entry fields. A window makes one per field, with the
// field's kind, and attaches it; a typed character the kind does not admit
// is swallowed with the error beep (corbel::Application::beep, counted by
// the layer), an admitted one reaches the field.
//
//   kind  admits
//   0     every character (so does any kind above 13)
//   1     all but white space
//   2     digits
//   3     letters and digits
//   4     letters, digits and the name characters "$#@_&()."
//   5     all but TAB and "="
//   6     all but "$", "(", ")", blank, TAB and "="
//   7     all but TAB, "=", "!", "<" and ">"
//   8     digits and the characters of the date-and-time sample: today's
//         date in the locale's format (nl_langinfo(D_FMT)), a blank, the
//         time in its format (T_FMT), made once when the filter is made
//   9     letters, digits and "$@#"
//   10    letters, digits, the name characters and "*?"
//   11    "RAHSXB-"      12  "drwxsSltT-"      13  "TRWPNDC-"
//
// Letters, digits and white space are the locale's classification of
// wide characters; a set is matched exactly, case and all. Only character
// keys are judged: editing and movement keys pass, and text that reaches
// the field otherwise (set by the program, pasted) is not judged.
#pragma once
#include <cstdint>
#include <string>

#include "platform/corbel/iclass.h"

class EntryKeyFilter : public corbel::IKeyboardHandler {
 public:
  explicit EntryKeyFilter(uint8_t kind);
  uint8_t kind() const { return kind_; }
  // Whether the kind admits the character.
  bool admits(wchar_t ch) const;
  const std::wstring& dateTimeSample() const { return sample_; }

 protected:
  bool characterKey(corbel::IEvent& event) override;

 private:
  uint8_t kind_;
  std::wstring sample_;
};
