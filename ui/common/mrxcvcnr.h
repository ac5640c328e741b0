// The container control of the multi-column list box (Container), one row
// of it (ContainerRecord), the handler that turns the control's scroll,
// key, open and selection events into list-box operations
// (ContainerHandler), and the adapter through which windows set column
// titles, widths and the split bar (ColumnTitleBar).
//
// A Container always belongs to one BaseColumnListBox, which makes and
// deletes it. Its columns are made once (SetColumns) and kept for its life;
// headings stay hidden until the first SetColumnTitle. The record height is
// computed once, the character width whenever a layer control is made.
//
// Two forms:
//   positional  the layer control exists from the constructor on, and its
//               scroll bar keeps the range the list box sets: the
//               control's own range-only settings are dropped, so the bar
//               counts the whole list, not the rows the control holds;
//   dialog      no layer control until _setPositionAndStyle; _migrate
//               makes the one that shows rows on the dialog canvas (and
//               takes neither columns nor records with it). The range
//               settings of this form are not filtered.
//
// Widths are in characters: (width + 2) x the font's average character
// width in pixels; width 0 hides a column, except the split-bar column,
// which then sizes itself.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/corbel/container.h"
#include "ui/framework/mrxcvctl.h"

class BaseColumnListBox;
class DialogWindow;

class ContainerRecord : public corbel::ContainerRecord {
 public:
  static constexpr int kFields = 8;
  ContainerRecord(int index, char** strings, int count);
  std::string field(int index) const override;
  // The row's absolute index minus the list box's display minimum when the
  // record was made.
  int32_t Index() const { return index_; }

 private:
  std::array<std::string, kFields> text_;
  int32_t index_;
};

// In namespace mrxcv: the GUI utility library of the secondary programs
// has a class of the same name, and those programs link the framework too.
namespace mrxcv {

class Container : public Control {
 public:
  Container(DialogWindow* dialog, ResID id);
  Container(Window* parent, ResID id, Point position, Dimension size);
  ~Container() override;

  void _setBlcb(BaseColumnListBox* list);
  void _setExtended(int extended);
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID id, PlatformStyle style);
  using Control::_setPositionAndStyle;
  void _migrate(corbel::Canvas* target, Point shift);

  int SetColumns(int count);
  int ColumnsInitialized();
  int SetColumnWidth(int column, unsigned int width);
  int SetColumnTitle(int column, unsigned int stringId);
  int SetSplitbarColumn(int column);
  // All in rows; the control counts them in pixels of its record height.
  void SetVertScrollBar(int min, int max, int thumb, int position);
  int _recordHeight();
  int16_t _viewPortHeight();
  int GetCount();
  ContainerRecord* GetRecord(ContainerRecord* previous);
  int ChangeSelected(ContainerRecord* record, int select);
  void ScrollToRecord(ContainerRecord* record);
  void _addRecords(corbel::RecordAllocator& records);
  ContainerRecord* _firstVisible();

  // What a refill needs besides: every record gone, the cursor emphasis,
  // drawing stopped and resumed.
  void _removeAll();
  void _setCursor(ContainerRecord* record);
  void _suspendDrawing(bool on);
  // The layer control, null before placement.
  corbel::Container* _layer() const { return static_cast<corbel::Container*>(control_.get()); }
  BaseColumnListBox* _listBox() const { return list_; }
  int16_t _columnCount() const { return columnCount_; }
  int16_t _splitbarColumn() const { return splitColumn_; }
  int32_t _charWidth() const { return charWidth_; }

 private:
  std::unique_ptr<corbel::Container> make(corbel::Window* parent) const;
  corbel::Container& layer() const;
  // The record height, character width and scroll filter of a new control.
  void takeControl(bool filterRange);

  PlatformStyle style_{};
  int16_t columnCount_ = 0;
  int16_t splitColumn_ = -1;
  int32_t charWidth_ = 0;
  int32_t recordHeight_ = -1;
  BaseColumnListBox* list_ = nullptr;
};

}  // namespace mrxcv

class ContainerHandler : public corbel::ContainerHandler {
 public:
  explicit ContainerHandler(BaseColumnListBox* list);
  bool dispatchHandlerEvent(corbel::Event& event) override;

 protected:
  bool enter(corbel::Event& event) override;
  bool selectedChanged(corbel::Event& event) override;

 private:
  BaseColumnListBox* list_;
  mrxcv::Container* container_;
};

class ColumnTitleBar {
 public:
  ColumnTitleBar(Window* parent, FixedText* title, mrxcv::Container* container, int columns);
  void SetVariableCol(int column);
  void SetColumnTitle(int column, unsigned int stringId);
  void SetColumnWidth(int column, unsigned int width);

 private:
  mrxcv::Container* container_;
  int32_t columns_;
};
