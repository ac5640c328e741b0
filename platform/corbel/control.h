// The controls: buttons, static text, entries, list box, the three combo
// styles, the two spins and the vertical scroll bar.
//
// What each raises (event.h): a push button a command (273, notify 0) that
// climbs to its frame; a radio or check button a select (273, notify 0); a
// list box or combo a select on a changed selection (notify 1) and an enter
// on a double click or Enter (notify 2); an entry, a combo's text and a spin
// an edit (notify 0x300); a scroll bar a scroll (277) with its scroll code.
// Only what the user does raises these, never a change the program makes.
//
// Indexes of list, combo and text-spin items count from 0, -1 for none.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/window.h"

namespace corbel {

class PushButton : public Window {
 public:
  PushButton(uint16_t id, Window* parent, std::string_view text);
  // The button that Enter presses in its frame.
  PushButton& setDefault(bool on = true);
};

class RadioButton : public Window {
 public:
  RadioButton(uint16_t id, Window* parent, std::string_view text);
  RadioButton& select(bool on = true);
  bool isSelected() const;
};

class CheckBox : public Window {
 public:
  CheckBox(uint16_t id, Window* parent, std::string_view text);
  CheckBox& select(bool on = true);
  bool isSelected() const;
};

class StaticText : public Window {
 public:
  StaticText(uint16_t id, Window* parent, std::string_view text);
};

class EntryField : public Window {
 public:
  EntryField(uint16_t id, Window* parent, bool multiLine = false);
  EntryField& setLimit(int characters);
  EntryField& setReadOnly(bool on = true);
  Window& setText(std::string_view text) override;
  std::string text() const override;
};

class ListBox : public Window {
 public:
  ListBox(uint16_t id, Window* parent, bool multipleSelect = false);
  // Index of the new item.
  int addItem(std::string_view text);
  int insertItem(int index, std::string_view text);
  bool removeItem(int index);
  void removeAll();
  int count() const;
  std::string itemText(int index) const;
  ListBox& select(int index, bool on = true);
  // The first selected index, -1 for none; every one for a multiple list.
  int selection() const;
  std::vector<int> selections() const;
};

enum class ComboStyle : uint8_t { simple, dropDown, dropDownList };

class ComboBox : public Window {
 public:
  ComboBox(uint16_t id, Window* parent, ComboStyle style);
  ComboStyle style() const { return style_; }
  int addItem(std::string_view text);
  void removeAll();
  int count() const;
  std::string itemText(int index) const;
  ComboBox& select(int index);
  int selection() const;
  // The entry's text (the selected item's for a drop-down list).
  Window& setText(std::string_view text) override;
  std::string text() const override;

 private:
  ComboStyle style_;
};

class NumericSpin : public Window {
 public:
  NumericSpin(uint16_t id, Window* parent);
  NumericSpin& setRange(int minimum, int maximum);
  NumericSpin& setValue(int value);
  int value() const;
  int minimum() const;
  int maximum() const;
};

class TextSpin : public Window {
 public:
  TextSpin(uint16_t id, Window* parent);
  int addItem(std::string_view text);
  int count() const;
  std::string itemText(int index) const;
  TextSpin& setPosition(int index);
  int position() const;
};

class VertScrollBar : public Window {
 public:
  VertScrollBar(uint16_t id, Window* parent);
  VertScrollBar& setRange(int minimum, int maximum);
  VertScrollBar& setPageSize(int rows);
  VertScrollBar& setPosition(int position);
  int position() const;
  int minimum() const;
  int maximum() const;
};

}  // namespace corbel
