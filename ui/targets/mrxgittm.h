// The target periods of activity dialog (307, "Target Periods of
// Activity") and `Period`, the group of controls that shows one period.
//
// A period is two times of day in the record (`DB_TIME_OF_DAY`: hour,
// minute, second, spare):
//   Unavailable  00:00:00 - 00:00:00
//   All day      00:00:00 - 23:59:59
//   Range        hh:mm:00 - hh:mm:00
// Reading looks at hours and minutes only. A connection window (kind 1,
// the distribution period of a mobile target) shows no choice, only its
// two times; its end FF FF marks a window without a stop, which the dialog
// turns into 00:00 - 00:00 as it opens.
//
// The Periods show copies of the record's four times, so that opening the
// dialog changes nothing: the dialog writes the caller's record on OK
// outside display-only mode alone, and sends nothing (the target
// definition dialog stores the record).
#pragma once

#include <cstdint>

#include "mora/db/db_trgtab.h"
#include "ui/common/moradlg.h"
#include "ui/common/moractl.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/targets/mrxgitlt.h"

class Period {
 public:
  // The control ids, in the order the dialog hands them over.
  struct Ids {
    unsigned all_day, range, unavailable;
    unsigned start_text, start_hour, start_minute, start_am, start_pm;
    unsigned end_text, end_hour, end_minute, end_am, end_pm;
    unsigned start_hour_bar, start_minute_bar, end_hour_bar, end_minute_bar;
  };
  // Where the dialog puts the controls: the choices' rows and those of the
  // start and end times.
  struct Rows {
    int all_day, range, unavailable, start, end;
  };

  Period(DialogWindow* dialog, const Ids& ids, DB_TIME_OF_DAY* start, DB_TIME_OF_DAY* end, unsigned short kind);
  Period(const Period&) = delete;
  Period& operator=(const Period&) = delete;

  void place(corbel::MultiCellCanvas* canvas, const Rows& rows);
  void migrate(corbel::Canvas* canvas, Point at);
  // Shows the stored times and selects the choice they make; run once the
  // controls stand on the dialog canvas.
  void show_stored();
  // 1 when the click was an AM or PM button of its times; a choice of its
  // own is taken too (and answers 0, as the dialog does nothing more).
  int ButtonClick(ControlEvt event);
  int vert_scroll(ScrollEvt event);
  void get_time(DB_TIME_OF_DAY* start, DB_TIME_OF_DAY* end);
  void enable_range(int on);
  void Disable();
  bool owns(unsigned id);

 private:
  void choose(unsigned id);

  RadioButton allDay_, range_, unavailable_;
  FixedText startText_, endText_;
  SingleLineEdit startHour_, startMinute_, endHour_, endMinute_;
  VertScrollBar startHourBar_, startMinuteBar_, endHourBar_, endMinuteBar_;
  AM_button startAm_, endAm_;
  PM_button startPm_, endPm_;
  TimeControl start_, end_;
  DB_TIME_OF_DAY* storedStart_;
  DB_TIME_OF_DAY* storedEnd_;
  unsigned short kind_;
};

class TargetsPoAWnd : public MoraDlg {
 public:
  TargetsPoAWnd(Window* parent, target_config* config, int cm_editable, DialogMode mode);
  ~TargetsPoAWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;
  void VertScroll(ScrollEvt event) override;

 private:
  bool mobile() const;

  FixedText cmHeading_, distHeading_;
  // The periods as the record held them when the dialog opened.
  DB_TIME_OF_DAY cmStart_, cmEnd_, distStart_, distEnd_;
  Period cm_, dist_;
  CheckBox recursive_, outstanding_;
  target_config* config_;
  int cmEditable_;
  DialogMode mode_;
};
