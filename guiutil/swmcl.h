// The library's multi-column list box (BaseColumnListBox and its two
// forms) and the handler of its container's events (ContainerHandler), in
// namespace `vuut` beside the framework's namesakes (ui/common/mrxcvmcl.h).
//
// The list box shows, in a vuut::Container, the rows of a rows source of
// the rows library (ui/common/mrxcvrows.h, moravirt.h), the same sources
// the administration GUI's list box shows; it is their ContentsOwner. Item
// indexes are the source's (absolute); a record carries its position, the
// index minus display.min. Ranges:
//   total    all items of the list, as the source last gave them;
//   known    the items the source holds in memory;
//   display  the items whose rows the container holds (known at the last
//            row build); only these ever become rows.
// The empty range is (1000, 999).
//
// The container's vertical scroll bar counts items, 0 standing for
// total.min; the handler turns the bar's and the keys' moves into moves of
// the source's required item instead of letting the container scroll its
// few rows.
//
// The source owns the selection: every selection of the user reaches its
// SelectItem by index; while a refresh is pending (SetBusy(1)) clicks and
// selections are dropped. No index outside the known range is ever used
// to read the source's held items.
#pragma once
#include <cstdint>
#include <memory>

#include "guiutil/swcnr.h"
#include "ui/common/mrxcvrows.h"

namespace vuut {

class BaseColumnListBox;

class ContainerHandler : public corbel::ContainerHandler {
 public:
  explicit ContainerHandler(BaseColumnListBox* listBox);
  bool dispatchHandlerEvent(corbel::Event& event) override;

 protected:
  bool enter(corbel::Event& event) override;
  bool selectedChanged(corbel::Event& event) override;

 private:
  // An arrow key's step of the container's selection: to the next record
  // (down) or the previous one.
  void stepSelection(bool down);
  BaseColumnListBox* listBox_;
};

class BaseColumnListBox : public ContentsOwner {
 public:
  BaseColumnListBox(Window* parent, Container* container, int multiSelect);
  ~BaseColumnListBox();
  BaseColumnListBox(const BaseColumnListBox&) = delete;
  BaseColumnListBox& operator=(const BaseColumnListBox&) = delete;

  // Attaches the rows source once; a second one is refused with a trace.
  // Null detaches the attached source (its destructor's call).
  void SetContents(BaseContentsList* contents) override;
  // 0 shows the container; the first such call builds the rows.
  void Show(int state);
  void RePosition(Point position, Dimension size);
  void MoveTo(int item) override;
  void ToTop();
  void ToBottom();
  int CurrentTop() override;
  mrxcv::Range VisibleRange() override;
  void ChangeRanges(mrxcv::Range total, int shift);
  void UpdateSelected(int item, int selected) override;
  void UpdateSelected(mrxcv::Range items, int selected);
  void DisableSelected() {}
  void DisableDoubleClick() {}
  Container* GetControl() const { return container_; }
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID id, bool extended);
  void _migrate(corbel::Canvas* target, Point shift);

  // The list box's own operations and its handler's.
  int Populate();
  void UpdateVertScroll() override;
  void CalculateDisplayable();
  int TopItem();
  ContainerRecord* GetRecordfromIndex(int position);
  void ScrollToRecord(int position);
  void LBSelect(int position, int selected);
  void LBClick(int position);

  // What the rows source calls back.
  void UpdateContents(mrxcv::Range total, mrxcv::Range known, int force) override;
  int MultipleSelection() const override { return multiSelect_; }
  int Displayable() const override { return displayable_; }
  void ResetDisplayRange() override;
  void SetBusy(int pending) override { refreshPending_ = pending; }
  void SetFirstSelected(int) override {}
  int RefreshPending() const { return refreshPending_; }

  mrxcv::Range TotalRange() const { return total_; }
  mrxcv::Range KnownRange() const { return known_; }
  mrxcv::Range DisplayRange() const { return display_; }
  BaseContentsList* Contents() const { return contents_; }

 protected:
  Window* parentWindow_ = nullptr;
  DialogWindow* parentDialog_ = nullptr;
  Point position_{0, 0};
  Dimension size_{0, 0};

 private:
  int32_t displayable_ = 1;
  int32_t shown_ = 0;
  BaseContentsList* contents_ = nullptr;
  mrxcv::Range total_{1000, 999};
  mrxcv::Range known_{1000, 999};
  mrxcv::Range display_{1000, 999};
  mrxcv::Range visible_{0, 0};
  int32_t lastSelected_ = -1;
  int32_t multiSelect_;
  int32_t refreshPending_ = 0;
  std::unique_ptr<ContainerHandler> handler_;
  Container* container_;
  Window* parent_;
};

// Multiple (extended) selection.
class MultiColumnListBox : public BaseColumnListBox {
 public:
  MultiColumnListBox(Window* parent, unsigned id, Point cell, Dimension span);
  MultiColumnListBox(DialogWindow* dialog, ResID id);
};

class SingleSelMultiColumnListBox : public BaseColumnListBox {
 public:
  SingleSelMultiColumnListBox(Window* parent, unsigned id, Point cell, Dimension span);
  SingleSelMultiColumnListBox(DialogWindow* dialog, ResID id);
};

}  // namespace vuut
