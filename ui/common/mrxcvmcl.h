// The multi-column list box: a window whose one control is a Container,
// showing a window of the rows of a rows source (BaseContentsList).
//
// Ranges, as absolute row indexes ((1000, 999) is the empty range a list
// starts with):
//   total    all rows of the list, as the rows source last gave them;
//   known    the rows the rows source holds in memory;
//   display  the rows in the control, set to known at each Populate.
// A record of the control carries its row minus display.min (a record
// index); TopItem, ScrollToRecord, GetRecordfromIndex, LBSelect and LBClick
// take record indexes, everything else absolute rows.
//
// The control is refilled (Populate, all rows or none) only when the row
// the rows source requires cannot be shown from the rows already in it
// while the source holds other rows (UpdateContents); otherwise it only
// scrolls. The scroll bar describes the whole list: rows times the record
// height, set by UpdateVertScroll.
//
// The rows source owns the selection: every change of emphasis in the
// control reaches its SelectItem (LBSelect), and while busy is set neither
// selections nor opens reach it.
//
// Life: positional list boxes (list windows) have their control and
// handler from the constructor on; dialog ones from _migrate, which also
// carries out an update or a first Show that came before it.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/mrxcvcnr.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/common/mrxcvrows.h"

class DialogWindow;

class BaseColumnListBox : public ControlWindow, public ContentsOwner {
 public:
  BaseColumnListBox(Window* parent, mrxcv::Container* container, int multiple);
  ~BaseColumnListBox() override;

  void SetContents(BaseContentsList* list) override;
  void Show(ShowState state) override;
  void RePosition(Point position, Dimension size);
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID id, PlatformStyle style);
  void _migrate(corbel::Canvas* target, Point shift);
  void MoveTo(int row) override;
  void ToTop();
  void ToBottom();
  int CurrentTop() override;
  mrxcv::Range VisibleRange() override;
  void UpdateSelected(int row, int select) override;
  void UpdateSelected(mrxcv::Range rows, int select);
  void DisableSelected() {}
  void DisableDoubleClick() {}

  mrxcv::Range TotalRange() const { return total_; }
  int Displayable() const override { return displayable_; }
  int MultipleSelection() const override { return multiple_; }
  int Busy() const { return busy_; }
  void SetBusy(int busy) override { busy_ = busy; }
  void ResetDisplayRange() override { display_ = mrxcv::Range(1000, 999); }
  mrxcv::Container* GetContainer() const { return container_; }
  // The rows source SetContents gave, or null.
  BaseContentsList* Contents() const { return contents_; }
  // The rows source's first selected item, for the windows.
  int FirstSelected() const { return firstSelected_; }
  void SetFirstSelected(int index) override { firstSelected_ = index; }
  mrxcv::Range KnownRange() const { return known_; }
  mrxcv::Range DisplayRange() const { return display_; }

  void UpdateContents(mrxcv::Range total, mrxcv::Range known, int force) override;
  void UpdateVertScroll() override;
  void CalculateDisplayable(int value);
  int TopItem();
  int Populate();
  void ScrollToRecord(int index);
  ContainerRecord* GetRecordfromIndex(int index);
  void LBSelect(int index, int select);
  void LBClick(int index);

 protected:
  // Makes the handler and attaches it to the layer control.
  // The two subclasses' forms: a list window's, whose container and
  // handler exist at once, and a dialog's.
  BaseColumnListBox(Window* owner, unsigned int id, Point position, Dimension size, int multiple, const char* name);
  BaseColumnListBox(DialogWindow* dialog, ResID id, int multiple);
  void startHandler();
  void setPlace(Point position, Dimension size);
  Window* ownerWindow_ = nullptr;
  DialogWindow* ownerDialog_ = nullptr;

 private:

  int32_t displayable_ = 1;
  int32_t shown_ = 0;
  BaseContentsList* contents_ = nullptr;
  mrxcv::Range total_{1000, 999};
  mrxcv::Range known_{1000, 999};
  mrxcv::Range display_{1000, 999};
  mrxcv::Range visible_{0, 0};
  int32_t lastSelected_ = -1;
  int32_t multiple_;
  int32_t busy_ = 0;
  int32_t updateDeferred_ = 0;
  int32_t handlerStarted_ = 0;
  std::unique_ptr<ContainerHandler> handler_;
  Point position_{0, 0};
  Dimension size_{0, 0};
  mrxcv::Container* container_;
  Window* parent_;
  int32_t firstSelected_ = 0;
};

// Multiple selection, shown with the container's extended selection. The
// positional form takes its list window (any Window that has a client
// canvas).
class MultiColumnListBox : public BaseColumnListBox {
 public:
  MultiColumnListBox(Window* owner, unsigned int id, Point position, Dimension size);
  MultiColumnListBox(DialogWindow* dialog, ResID id);
  ~MultiColumnListBox() override;
};

class SingleSelMultiColumnListBox : public BaseColumnListBox {
 public:
  SingleSelMultiColumnListBox(Window* owner, unsigned int id, Point position, Dimension size);
  SingleSelMultiColumnListBox(DialogWindow* dialog, ResID id);
  ~SingleSelMultiColumnListBox() override;
};
