// The container of the library's multi-column list box (Container), one
// row of it (ContainerRecord) and the object through which a program
// defines the list box's columns (ColumnTitleBar), in namespace `vuut`
// beside the framework's namesakes (ui/common/mrxcvcnr.h).
//
// The container shows the layer's container control (platform/corbel/
// container.h) in details view: an icon column first, then up to
// kTextColumns text columns, rows that are ContainerRecords (each knows
// its position in the list box's display range), a split bar and the
// control's own vertical scroll bar, which the list box drives. It holds
// only the rows the list box displays.
//
// Invariants:
//   1. 0 <= columnCount <= kTextColumns; a SetColumns beyond that, or a
//      second one, is refused with a trace and changes nothing.
//   2. A column number outside 0 .. columnCount - 1 is refused with a
//      trace and changes nothing, in Container as in ColumnTitleBar.
//   3. Whatever the container set on its control (icon column, text
//      columns with their headings, widths and shown state, split bar,
//      selection mode) is set again on the control that _migrate makes.
//
// Widths are in characters: (width + 2) x the font's average character
// width; width 0 hides a column unless it is the split column; the last
// text column and every column under autoSize size themselves.
//
// Without a control, Handle, GetPosition, GetSize, ChangePosition and
// ChangeSize show an error box owned by the desktop and answer a null
// handle, Point(0, 0) or Dimension(0, 0).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "guiutil/swvalues.h"
#include "platform/corbel/container.h"

namespace vuut {

// Parents this library only declares: a DialogWindow parent is only kept.
class DialogWindow;
class FixedText;
// The multi-cell canvas that receives the control.
using Window = corbel::MultiCellCanvas;

inline constexpr int kTextColumns = 8;

class ContainerRecord : public corbel::ContainerRecord {
 public:
  ContainerRecord(int index, char** strings, int count, unsigned iconId);
  ~ContainerRecord() override;
  std::string field(int index) const override;
  uint16_t icon() const override { return static_cast<uint16_t>(iconId_); }
  int Index() const { return index_; }
  unsigned IconId() const { return iconId_; }
  // 1: the record gets the cursor emphasis; else it loses it. Nothing for
  // a record that no container holds.
  void _select(int flag);

 private:
  friend class Container;
  // The list box shifts the positions when its source renumbers its items.
  friend class BaseColumnListBox;
  // The control that holds the record, set when it is added.
  corbel::Container* holder_ = nullptr;
  std::array<std::string, kTextColumns> texts_;
  int index_;
  unsigned iconId_;
};

class Container {
 public:
  Container(Window* parent, unsigned id, Point cell, Dimension span);
  Container(DialogWindow* parent, ResID id);
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID resId, bool extended);
  void _migrate(corbel::Canvas* target, Point shift);
  void _setExtended(int flag);

  int SetColumns(int count);
  int ColumnsInitialized();
  ContainerRecord* GetRecord(ContainerRecord* previous);
  int ChangeSelected(void* record, int selected);
  void ScrollToRecord(void* record);
  int GetCount();
  int SetSplitbarColumn(int column);
  int SplitbarColumn();
  int SetColumnWidth(int column, unsigned width);
  int SetColumnTitle(int column, unsigned stringId);
  void SetVertScrollBar(int min, int max, int thumb, int position);
  void _addRecord(ContainerRecord* record);
  void _addRecords(corbel::RecordAllocator& records);
  ContainerRecord* _firstVisible();
  int16_t _viewPortHeight();
  void* Handle(unsigned short action);
  void Show();
  void setFocus();
  Point GetPosition();
  Dimension GetSize();
  Point ChangePosition(Point position);
  Dimension ChangeSize(Dimension size);
  Dimension GetFontSize();

  corbel::Container* Control() const { return control_.get(); }
  void SetAutoSize(int value) { autoSize_ = value; }
  int16_t ColumnCount() const { return columnCount_; }

 private:
  std::unique_ptr<corbel::Container> make(corbel::Window* parent) const;
  // The icon column, the text columns and what was set on them, on the
  // control just made.
  void buildColumns();
  void addTextColumns();
  bool columnInRange(const char* fn, int column) const;
  // The box of an operation that needs a control; true when there is one.
  bool haveControl(const char* operation) const;
  // The control moved to `position` and/or sized to `size`; its rectangle
  // before, or none (after the error box) without a control.
  std::optional<corbel::Rect> reshape(const char* operation, const char* call, Point* position, Dimension* size);

  uint8_t showSetting_ = 0;
  uint8_t enableSetting_ = 0;
  std::unique_ptr<corbel::Container> control_;
  void* parent_;
  unsigned id_;
  bool extended_ = false;
  int autoSize_ = 0;
  int16_t columnCount_ = 0;
  int16_t splitColumn_ = -1;
  int fontWidth_ = 0;
  // Per text column: its heading's string id (0: none), width in
  // characters (-1: never set), so that _migrate can set them again.
  std::array<unsigned, kTextColumns> titles_{};
  std::array<int, kTextColumns> widths_{};
};

class ColumnTitleBar {
 public:
  ColumnTitleBar(Window* window, FixedText* text, Container* container, int columns);
  virtual ~ColumnTitleBar() = default;
  void SetVariableCol(int column);
  void SetColumnTitle(int column, unsigned stringId);
  void SetColumnWidth(int column, unsigned width);
  // The class's one slot of its own; nothing calls it.
  virtual int Reserved() { return 0; }

 private:
  bool inRange(int column) const;
  Container* container_;
  int columns_;
};

}  // namespace vuut
