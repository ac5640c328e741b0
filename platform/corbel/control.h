// The controls: buttons, static text, entries, list box, the three combo
// styles, the two spins, the vertical scroll bar and the bitmap.
//
// What each raises (event.h): a push button a command (273, notify 0), or
// with the system-command style a system command (274), that climbs to its
// frame; a radio or check button a select (273, notify 0); a
// list box or combo a select on a changed selection (notify 1) and an enter
// on a double click or Enter (notify 2); an entry, a combo's text and a spin
// an edit (notify 0x300); a scroll bar a scroll (277) with its scroll code.
// Only what the user does raises these, never a change the program makes.
//
// Indexes of list, combo and text-spin items count from 0, -1 for none.
//
// Every control is the program's to own and destroy. Its widget may go
// first, with the parent it stands in (the toolkit deletes children with
// their parent): the control then answers as one without a widget (no
// items, no text, nothing selected) and its setters do nothing.
//
// Styles: a control takes its style (two flag words) when it is made; what
// a style names can also be switched later where a setter below says so.
// No text operation traces or logs a text, and the dump shows a masked
// entry's text as one '*' per character, never the text itself.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/window.h"

namespace corbel {

struct Style {
  uint32_t bits = 0;
  uint32_t more = 0;
  constexpr Style operator|(Style o) const { return Style{bits | o.bits, more | o.more}; }
  constexpr Style without(Style o) const { return Style{bits & ~o.bits, more & ~o.more}; }
  constexpr bool has(Style o) const { return (bits & o.bits) == o.bits && (more & o.more) == o.more; }
  constexpr bool operator==(const Style&) const = default;
};

namespace style {
inline constexpr Style visible{0x1, 0};
inline constexpr Style vertical{0x2, 0};
inline constexpr Style group{0x4, 0};     // starts a group of controls
inline constexpr Style tabStop{0x8, 0};
// A button that a mouse click leaves the keyboard focus where it was.
inline constexpr Style noFocusOnClick{0x10, 0};
// A push button whose click raises a system command (274, its id as the
// command) instead of a command.
inline constexpr Style systemCommand{0x20, 0};
// Entries.
inline constexpr Style framed{0, 0x1};
inline constexpr Style unreadable{0, 0x2};  // each character echoed as a mask
inline constexpr Style readOnly{0, 0x4};
inline constexpr Style upperCase{0, 0x8};   // typed letters become capitals
// Static texts: centred across their width; standing at the bottom of
// their height (else in its middle).
inline constexpr Style centred{0, 0x1000};
inline constexpr Style bottomAligned{0, 0x2000};
// List boxes.
inline constexpr Style multipleSel{0, 0x10};
inline constexpr Style extendedSel{0, 0x20};
// The kind of a combo box, one of three.
inline constexpr Style simpleCombo{0, 0x100};
inline constexpr Style dropDownCombo{0, 0x200};
inline constexpr Style dropDownListCombo{0, 0x400};
}  // namespace style

// The style a control of `kind` gets when the program names none: the
// layer's own, or the one the program set for the whole process.
Style default_style(WindowKind kind);
void set_default_style(WindowKind kind, Style style);

class PushButton : public Window {
 public:
  PushButton(uint16_t id, Window* parent, std::string_view text, Style style = default_style(WindowKind::pushButton));
  // The button that Enter presses in its frame.
  PushButton& setDefault(bool on = true);
  bool isDefault() const;
  // A click as the user makes one, hidden or not; false when disabled.
  bool press();
  PushButton& setGroupAndTab(bool group, bool tabStop);
  // Off: a click leaves the keyboard focus where it was (the style's
  // noFocusOnClick, switched later).
  PushButton& setFocusOnClick(bool on);
  // A picture of the bitmap resources shown in place of the text, the
  // button sized to it; a resource the program lacks leaves the button
  // without a picture (logged on standard error), picture() still naming
  // it. 0 (the start): no picture.
  PushButton& setPicture(uint16_t resource);
  uint16_t picture() const { return picture_; }
  bool hasPicture() const;

 private:
  uint16_t picture_ = 0;
};

class RadioButton : public Window {
 public:
  RadioButton(uint16_t id, Window* parent, std::string_view text, Style style = default_style(WindowKind::radioButton));
  RadioButton& select(bool on = true);
  bool isSelected() const;
  // Off: the button leaves the one group that the radio buttons of a canvas
  // form, and the program alone keeps its choices apart (a dialog with two
  // sets of choices on one canvas).
  RadioButton& setExclusive(bool on);
};

class CheckBox : public Window {
 public:
  CheckBox(uint16_t id, Window* parent, std::string_view text, Style style = default_style(WindowKind::checkBox));
  CheckBox& select(bool on = true);
  bool isSelected() const;
};

class StaticText : public Window {
 public:
  StaticText(uint16_t id, Window* parent, std::string_view text, Style style = default_style(WindowKind::staticText));
  enum class Across : uint8_t { left, centre, right };
  enum class Down : uint8_t { top, middle, bottom };
  // Where the text sits in its box, past what its style said.
  StaticText& setAlignment(Across across, Down down);
  // "left", "centre" or "right" across, then "top", "middle" or "bottom".
  std::string alignment() const;
};

class EntryField : public Window {
 public:
  EntryField(uint16_t id, Window* parent, bool multiLine = false, Style style = {});
  // A text longer than the limit is refused as the user types; the
  // program's own setText is cut to it.
  EntryField& setLimit(int characters);
  int limit() const;
  EntryField& setReadOnly(bool on = true);
  bool isReadOnly() const;
  // Single-line entries only: the mask echo and the capitals.
  EntryField& setMasked(bool on = true);
  bool isMasked() const;
  EntryField& setUpperCase(bool on = true);
  bool isUpperCase() const;
  // The selected range in characters, start and end; the cursor's place
  // twice when nothing is selected.
  std::pair<int, int> selection() const;
  EntryField& select(int start, int end);
  Window& setText(std::string_view text) override;
  std::string text() const override;
};

class ListBox : public Window {
 public:
  ListBox(uint16_t id, Window* parent, bool multipleSelect = false);
  ListBox(uint16_t id, Window* parent, Style style);
  enum class Selecting : uint8_t { single, multiple, extended };
  Selecting selecting() const;
  // Index of the new item.
  int addItem(std::string_view text);
  int insertItem(int index, std::string_view text);
  // Inserts before the first item that sorts after it (ascending) or
  // before it (descending) by the locale's collation (LC_COLLATE).
  int insertSorted(std::string_view text, bool ascending);
  // The first item from `from` on whose text begins with `text`, letter
  // case ignored; -1 when none.
  int findPrefix(std::string_view text, int from) const;
  void scrollToTop(int index);
  int topIndex() const;
  // The list as high as `rows` of its rows and its frame; rowsShown()
  // counts the whole rows its view shows.
  ListBox& setVisibleRows(int rows);
  int rowsShown() const;
  bool removeItem(int index);
  void removeAll();
  int count() const;
  std::string itemText(int index) const;
  ListBox& select(int index, bool on = true);
  // The first selected index, -1 for none; every one for a multiple list.
  int selection() const;
  std::vector<int> selections() const;
  // While suspended the list is not redrawn, so a refill is shown whole
  // once drawing resumes, never half done.
  ListBox& suspendDrawing();
  ListBox& resumeDrawing();
  bool isDrawingSuspended() const;
};

// Runs over the selected items of a list box in index order.
class SelectionCursor {
 public:
  explicit SelectionCursor(const ListBox& list) : list_(&list) {}
  // The first selected index, -1 when none.
  int first();
  // The next selected index after the last one given, -1 past the last.
  int next();

 private:
  const ListBox* list_;
  int at_ = -1;
};

enum class ComboStyle : uint8_t { simple, dropDown, dropDownList };

class ComboBox : public Window {
 public:
  ComboBox(uint16_t id, Window* parent, ComboStyle style);
  // The kind from the style's combo bits (simple when none is set).
  ComboBox(uint16_t id, Window* parent, Style style);
  ComboStyle style() const { return style_; }
  int addItem(std::string_view text);
  int insertItem(int index, std::string_view text);
  int insertSorted(std::string_view text, bool ascending);
  bool removeItem(int index);
  int findPrefix(std::string_view text, int from) const;
  // The list's view: the item at its top, as for a list box.
  void scrollToTop(int index);
  int topIndex() const;
  void removeAll();
  int count() const;
  std::string itemText(int index) const;
  ComboBox& select(int index);
  int selection() const;
  // The entry's text (the selected item's for a drop-down list).
  Window& setText(std::string_view text) override;
  std::string text() const override;
  // The entry's character limit (0: none); a drop-down list has no entry,
  // and its limit bounds the text setText is given.
  ComboBox& setLimit(int characters);
  int limit() const;
  // Read-only: the entry takes no typing and the list does not open.
  ComboBox& setReadOnly(bool on = true);
  // A read-only combo whose list still opens: an item picked is shown and
  // raises its selection, but nothing can be typed.
  ComboBox& setPickableWhenReadOnly(bool on = true);
  // An editable combo whose items, as they are added, choose none of them:
  // its text stays what it was until an item is picked or chosen. (Without
  // it the first item added is shown, as the closed lists of the dialogs
  // expect.)
  ComboBox& setFilledWithoutChoice(bool on = true);
  bool isReadOnly() const;
  // The rows the drop-down list is made high enough for when it opens
  // (at least 1; 10 until set). A simple combo's open list has the height
  // it was given instead.
  ComboBox& setDropDownRows(int rows);
  int dropDownRows() const;

 private:
  ComboStyle style_;
};

// A colour of the screen.
struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  constexpr bool operator==(const Rgb&) const = default;
};
// The colour of dialogs and buttons in the pinned style.
Rgb dialog_colour();

// A static text's colours: its letters, and the background it fills behind
// them; the style's until set.
struct TextColours {
  Rgb foreground;
  Rgb background;
  constexpr bool operator==(const TextColours&) const = default;
};
void text_set_colours(StaticText& text, const TextColours& colours);
TextColours text_colours(const StaticText& text);

// A progress bar whose arm the program moves pixel by pixel: the arm
// range is the bar's width.
//
// With ticks, the arm stands on one of `count` evenly spaced positions
// (0 at the left edge, count - 1 at the right) and follows its tick when
// the bar changes width; a tick may have a mark of its own below the
// shaft, a line `length` pixels long with a text centred under it. The
// shaft is the band the arm fills, `breadth` pixels high at the bar's top
// (0: the whole bar). Ticks, marks, a breadth or colours draw the bar as
// shaft, arm and marks in those colours; without them it is the style's
// own bar.
class ProgressBar : public Window {
 public:
  ProgressBar(uint16_t id, Window* parent, Style style = default_style(WindowKind::progress));
  int armRange() const;
  // The arm at `pixel` (0 to the arm range); it leaves its tick.
  ProgressBar& setArm(int pixel);
  int arm() const;

  // 0: none (the arm moves by pixels alone); a new count takes the arm to
  // tick 0 and forgets the marks.
  ProgressBar& setTicks(int count);
  int ticks() const { return ticks_; }
  // The arm at tick `tick` (cut to 0 .. ticks - 1); -1 when it stands on
  // none.
  ProgressBar& moveArmToTick(int tick);
  int armTick() const { return armTick_; }
  struct TickMark {
    int tick = 0;
    int length = 0;
    std::string text;
  };
  // False for a tick the bar does not have.
  bool setTickLength(int tick, int length);
  bool setTickText(int tick, std::string_view text);
  // The ticks that have a length or a text, by tick.
  std::vector<TickMark> tickMarks() const;
  ProgressBar& setShaftBreadth(int pixels);
  int shaftBreadth() const { return shaftBreadth_; }
  struct Colours {
    Rgb foreground;  // the arm and the marks' texts
    Rgb background;  // the shaft behind the arm
    Rgb border;      // the shaft's outline and the marks' lines
    constexpr bool operator==(const Colours&) const = default;
  };
  ProgressBar& setColours(const Colours& colours);
  // The colours drawn: those set, else the style's.
  Colours colours() const;
  // Whether the bar draws itself (ticks, a breadth or colours were set).
  bool drawsOwnShaft() const { return ticks_ > 0 || shaftBreadth_ > 0 || colours_set_; }

 private:
  TickMark* markOf(int tick);
  void repaint();
  int ticks_ = 0;
  int armTick_ = -1;
  int shaftBreadth_ = 0;
  bool colours_set_ = false;
  Colours colours_;
  std::vector<TickMark> marks_;
};

// A picture from the program's bitmap resources, shown at its own size
// (or scaled to the size the program gives it). It raises nothing.
class Bitmap : public Window {
 public:
  // A resource the program lacks leaves it empty (logged on standard
  // error); resource() still names it.
  Bitmap(uint16_t id, Window* parent, uint16_t resource);
  uint16_t resource() const { return resource_; }
  // False when no picture could be loaded.
  bool hasPicture() const;

 private:
  uint16_t resource_;
};

class NumericSpin : public Window {
 public:
  // A read-only style makes the field read-only (setFieldReadOnly).
  NumericSpin(uint16_t id, Window* parent, Style style = default_style(WindowKind::numericSpin));
  // A read-only field refuses typing; the arrows and the Up and Down keys
  // still step it.
  NumericSpin& setFieldReadOnly(bool on = true);
  bool isFieldReadOnly() const;
  NumericSpin& setFieldLimit(int characters);
  int fieldLimit() const;
  NumericSpin& setRange(int minimum, int maximum);
  NumericSpin& setValue(int value);
  int value() const;
  int minimum() const;
  int maximum() const;
};

class TextSpin : public Window {
 public:
  TextSpin(uint16_t id, Window* parent, Style style = default_style(WindowKind::textSpin));
  TextSpin& setFieldReadOnly(bool on = true);
  bool isFieldReadOnly() const;
  int addItem(std::string_view text);
  // Inserts at `index`, or appends when it lies at or past the end.
  int insertItem(int index, std::string_view text);
  // The text shown: an item's text or one the program showed.
  Window& setText(std::string_view text) override;
  std::string text() const override;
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
  int pageSize() const;
  VertScrollBar& setLineStep(int rows);
  int lineStep() const;
  VertScrollBar& setPosition(int position);
  int position() const;
  int minimum() const;
  int maximum() const;
};

}  // namespace corbel
