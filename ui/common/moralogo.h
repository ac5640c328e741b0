// The product-information dialog (ProductInfoDlg), the start-up logo that
// the first GUI process shows while it starts (Logo, the same dialog with
// the product family's name as caption, ending itself after 10 seconds),
// and the framework control that shows a bitmap resource (BitmapControl).
//
// Dialog 1062, cells of its multi-cell canvas (column, row, spans):
//   4432 the logo, bitmap 60, 550 x 200     2, 2, 1 x 2
//   4508 "(R)" (3804), bottom-aligned      3, 2, 1 x 1
//   4500 product line (3805)               2, 5, 2 x 1, centred
//   4501 version (3806)                    2, 6
//   4502 program number (3807)             2, 7
//   4503 rights notice (3808)              2, 8
//   4506, 4507 trademark lines (3802/3)    2, 9 and 2, 10
//   4468 a reserved text, made hidden, never placed
// and the Cancel button (2) relabelled "OK" (3801), default, centred.
//
// Logo: built -> shown modally -> finished (OK, or its timer after 10,000
// ms; result 0 either way) -> kept in the work area's `logo` while the
// start-up goes on -> deleted by the first list window's first Show
// (StretchTopAppWnd::Show), or by the start-up code when no window comes.
// The timer runs until the logo is deleted; a tick after the end changes
// nothing, and so does a second EndDlg.
//
// BitmapControl's life is a control's (mrxcvctl.h): placed in a cell of the
// layout canvas, then migrated into a 1-pixel border (a static text) on the
// dialog canvas and registered as type 13.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"

class BitmapControl : public Control {
 public:
  static constexpr int16_t kType = 13;

  BitmapControl(Window* parent, ResID control_id, ResID bitmap);
  ~BitmapControl() override;
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                            int rowSpan) override;
  void _migrate(corbel::Canvas* target, Point shift);

  ResID _bitmap() const { return bitmap_; }
  corbel::Window* _border() const { return border_.get(); }

 private:
  ResID bitmap_;
  std::unique_ptr<corbel::Window> border_;
};

class ProductInfoDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1062;

  explicit ProductInfoDlg(Window* parent);
  ~ProductInfoDlg() override;

  void OS_INIT();
  void OS_DESTROY();
  void _build() override;

  BitmapControl* _logo() const { return logo_; }

 private:
  FixedText reserved_;
  BitmapControl* logo_ = nullptr;
  FixedText* product_ = nullptr;
  FixedText* version_ = nullptr;
  FixedText* programNumber_ = nullptr;
  FixedText* rights_ = nullptr;
  FixedText* trademark1_ = nullptr;
  FixedText* trademark2_ = nullptr;
  FixedText* registered_ = nullptr;
};

class Logo : public ProductInfoDlg {
 public:
  static constexpr int32_t kTimeoutMs = 10000;
  static constexpr unsigned kTimerId = 1;

  // The arguments are not used. Returns once the logo has ended.
  Logo(void* native_window, char** arguments, unsigned count);
  ~Logo() override;

  // Ends the dialog with result 0 whatever the argument, once.
  void EndDlg(unsigned int rc);
  // The first list window's first Show: the messages run until the logo
  // has finished (at once when it has).
  void EndStartUp();
  // Lets the pending window messages run once.
  void ProcessLoop();

  int _finished() const { return finished_; }
  int32_t _timeout() const { return timeout_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void TimerTick(TimerEvent event) override;

 private:
  std::unique_ptr<Timer> timer_;
  int32_t timeout_ = kTimeoutMs;
  int32_t finished_ = 0;
};
