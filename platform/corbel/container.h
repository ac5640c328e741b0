// The container control in its details view: one row per record, up to 10
// text columns under headings that can be shown or hidden, an icon column
// (each record's icon from the program's resources, not counted in the 10), an optional
// split bar (two views side by side over the same rows), selection and
// cursor emphasis, and a vertical scroll bar beside the rows.
//
// Records are the program's objects (a class derived from ContainerRecord)
// handed over in one bulk add from a RecordAllocator; the container owns
// them from then on and destroys them when all are removed. A record's
// position is its place in the container's order, from 0.
//
// The scroll bar: as long as nobody owns it, the container sets its range
// to the rows it holds whenever they change, as the toolkit's own views do.
// Once its owner keeps the range (keepOwnerRange), those range-only
// settings are dropped and only setScroll changes range, page and
// position: the owner then counts the whole list there, rows the container
// does not hold included. Its line, page, thumb, top and bottom actions
// raise 277 with the scroll code and the whole position; what no handler
// takes, the container does itself by scrolling the rows it holds.
//
// Notifications (only what the user does raises them), to the container's
// own handlers only:
//   kMsgContainerOpen      wparam id            lparam the record's position
//                          a double click or Enter on a record
//   kMsgContainerEmphasis  wparam id | emphasis << 16   lparam position
//                          a record's selection emphasis changed
// Keys reach the container's handlers as 256 and 258 from either view;
// what they leave is the views' own (Home and End move the cursor).
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/control.h"

namespace corbel {

inline constexpr int kContainerColumns = 10;
inline constexpr uint32_t kMsgContainerOpen = 0xFFC0;
inline constexpr uint32_t kMsgContainerEmphasis = 0xFFC1;
inline constexpr uint16_t kEmphasisSelected = 1;

class ContainerRecord {
 public:
  virtual ~ContainerRecord();
  // The text of a record's field; a column shows the field it was made over.
  virtual std::string field(int index) const = 0;
  // The icon resource an icon column shows for the record; 0: none.
  virtual uint16_t icon() const { return 0; }
};

// The field of an icon column.
inline constexpr int kIconField = -1;

// Records made for one bulk add, at most the count it was made for.
class RecordAllocator {
 public:
  explicit RecordAllocator(int count);
  ~RecordAllocator();
  RecordAllocator(const RecordAllocator&) = delete;
  RecordAllocator& operator=(const RecordAllocator&) = delete;
  // Takes the record; false (the record destroyed) once the count is reached.
  bool add(std::unique_ptr<ContainerRecord> record);
  int count() const { return static_cast<int>(records_.size()); }

 private:
  friend class Container;
  size_t capacity_;
  std::vector<std::unique_ptr<ContainerRecord>> records_;
};

// The handler of a container's own notifications: an open and a change of
// selection emphasis, each with its record's position in lparam.
class ContainerHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool enter(Event&) { return false; }
  virtual bool selectedChanged(Event&) { return false; }
};

class Container : public Window {
 public:
  Container(uint16_t id, Window* parent);
  ~Container() override;

  // A column behind the existing ones over record field `field`; false
  // when 10 are there.
  bool addColumn(int field);
  // A column behind the existing ones that shows each record's icon; false
  // when there is one.
  bool addIconColumn();
  int columnCount() const;
  // The record field a column shows (kIconField for the icon column).
  int columnField(int column) const;
  // A title above the columns, left-aligned over a separator line; an
  // empty text takes it away. It is also the window's text.
  Container& setTitle(std::string_view text);
  std::string title() const;
  Container& setHeading(int column, std::string_view text);
  std::string heading(int column) const;
  Container& showHeadings(bool on);
  bool headingsShown() const;
  // Pixels; 0 sizes the column to its content.
  Container& setColumnWidth(int column, int pixels);
  int columnWidth(int column) const;
  Container& showColumn(int column, bool on);
  bool isColumnShown(int column) const;
  // The pixels of the column its view shows now from its left edge, where
  // its texts begin: 0 when that edge is scrolled or squeezed out of sight,
  // whatever texts its records hold.
  int columnDrawnWidth(int column) const;
  // The columns up to `column` on the left of a bar `pixels` from the left
  // edge, the rest on the right; -1 removes the bar.
  Container& setSplitBar(int column, int pixels);
  int splitBarColumn() const;
  int splitBarPosition() const;
  // The icon view: each record's icon with its text (field 0) beside it,
  // small icons placed in rows across the container, in record order;
  // off again, the details view of the columns (the default). Selection,
  // the cursor, opening (double click, Enter) and the pop-up request work
  // alike in both.
  Container& setIconView(bool on);
  bool isIconView() const;
  // Icons of 16 by 16 pixels (the default) in both views; off, of 32 by 32.
  Container& setSmallIcons(bool on);
  bool smallIcons() const;
  Container& setExtendedSelection(bool on);
  bool isExtendedSelection() const;
  // Each click (or space) toggles its record's selection, the others kept;
  // off again, one record at a time.
  Container& setMultipleSelection(bool on);
  bool isMultipleSelection() const;

  Container& suspendDrawing();
  Container& resumeDrawing();
  bool isDrawingSuspended() const;
  // Adds every record of `records` at the end in one call; `records` is
  // empty after.
  Container& addRecords(RecordAllocator& records);
  Container& removeAllRecords();
  // The record at `position` destroyed and gone from the order.
  Container& removeRecord(int position);
  // The record's fields and icon shown again after the program changed them.
  Container& refreshRecord(int position);
  // The open mark (in-use emphasis): the record stands for what is in
  // effect now; it is drawn hatched. Only the program sets it.
  Container& setOpen(int position, bool on);
  bool isOpen(int position) const;
  int recordCount() const;
  ContainerRecord* record(int position) const;
  int positionOf(const ContainerRecord* record) const;
  Container& setSelected(int position, bool on);
  bool isSelected(int position) const;
  Container& setCursorRecord(int position);
  // No record has the cursor after.
  Container& clearCursor();
  int cursorRecord() const;
  // Scrolls so that the record is the first row shown.
  Container& scrollToTop(int position);
  int topRecord() const;

  int averageCharWidth() const;
  // A row is the font's character height plus this.
  int lineSpacing() const;
  // Heights of the heading line and of the horizontal scroll bar, 0 when
  // not shown.
  int headingHeight() const;
  int horizontalBarHeight() const;

  Container& keepOwnerRange(bool on = true);
  bool keepsOwnerRange() const;
  Container& setScroll(int minimum, int maximum, int page, int position);
  Container& setScrollPosition(int position);
  // Drawing of the scroll bar alone.
  Container& suspendScrollDrawing(bool on);
  int scrollMinimum() const;
  int scrollMaximum() const;
  int scrollPage() const;
  int scrollPosition() const;

 private:
  void addColumnOver(int field);
  friend struct ContainerAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corbel
