// The recurrence detail dialogs of "Submission Info": on which days of the
// week (1363), on which days of the month (1364) or at which interval
// (1365) a request recurs, and when the recurrence expires. One family on
// one base: the same expiration row, the same steps (build, show the
// record, disable what shows it) and the same rule that nothing can be
// changed whatever the mode; the members differ in their kind's controls.
// Each reads the caller's req_sub_info once, in its constructor, and keeps
// nothing of it.
#pragma once
#include <array>
#include <memory>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbreq.h"

class SubInfoDetailsDlg : public MoraDlg {
 public:
  ~SubInfoDetailsDlg() override;

 protected:
  // Where a member puts the expiration label (its control id) and display.
  struct ExpiryCells {
    unsigned label;
    int label_column, label_row, column, row, columns;
  };
  SubInfoDetailsDlg(Window* parent, unsigned short dialog_id, unsigned short title_id, unsigned short n_help,
                    HELP_TABLE_ENTRY* help, const ExpiryCells& cells);
  // The expiration row placed, and made on the dialog's canvas.
  void place_expiration(corbel::MultiCellCanvas* canvas);
  void migrate_expiration(corbel::Canvas* canvas, Point at);
  void show_expiration(const req_sub_info& info);

  Window* parent_;

 private:
  ExpiryCells cells_;
  FixedText expiryLabel_;
  ScheduleDisplay expiry_;
};

class SubInfoWeekDetailsDlg : public SubInfoDetailsDlg {
 public:
  static constexpr unsigned short kDialogId = 1363;
  static constexpr unsigned kMonday = 5430;
  SubInfoWeekDetailsDlg(Window* parent, req_sub_info* info, DialogMode mode);
  ~SubInfoWeekDetailsDlg() override;

 private:
  void _build() override;
  std::array<std::unique_ptr<CheckBox>, 7> days_;
};

class SubInfoMontDetailsDlg : public SubInfoDetailsDlg {
 public:
  static constexpr unsigned short kDialogId = 1364;
  static constexpr unsigned kDayList = 5429;
  SubInfoMontDetailsDlg(Window* parent, req_sub_info* info, DialogMode mode);
  ~SubInfoMontDetailsDlg() override;

 private:
  void _build() override;
  FixedText heading_;
  ListBox days_;
};

class SubInfoIntDetailsDlg : public SubInfoDetailsDlg {
 public:
  static constexpr unsigned short kDialogId = 1365;
  static constexpr unsigned kDate = 5438, kDateText = 5439, kTime = 5440, kTimeText = 5441;
  SubInfoIntDetailsDlg(Window* parent, req_sub_info* info, DialogMode mode);
  ~SubInfoIntDetailsDlg() override;

 private:
  void _build() override;
  RadioButton date_, time_;
  FixedText dateText_, timeText_;
};
