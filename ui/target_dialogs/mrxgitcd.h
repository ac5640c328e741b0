// The connection window of a mobile target, opened and closed from the
// GUI: `ConnectDlg` (1410, "Mobile Client Connect") submits an open
// request for a window of a start time and a duration and a close request
// at its end (recurring every 24 hours with "Recursive connection");
// `DisconnectDlg` (1411, "Mobile Client Disconnect") closes the window at
// once and, with "Recursive connection", stops the daily recurrence. Both
// send 'SR' blocks of type 74 and 75 through rbapi_open_close_connect.
//
// The window's times, from the server's current time:
//   start  today at the chosen hour and minute, second 0; tomorrow when
//          the start plus 30 minutes is earlier than now
//   stop   start plus the duration (0 h 0 min counts as 1 h), minutes
//          carried into hours and every 24 hours into the next day
//
// The only record the connect dialog writes is the telephone number of a
// target on an asynchronous line (protocol 7): the rest of the target
// record is the server's (it keeps mob_status and the window times as it
// handles the requests), so each save reads the record again and changes
// the number alone. A request that fails after a changed number puts the
// old number back the same way.
#pragma once

#include <cstdint>
#include <memory>

#include "mora/db/db_trgcfg.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

// The window a connect opens, `now` being the server's date and time.
struct ConnectWindowTimes {
  sched_time start, stop;
};
ConnectWindowTimes connect_window_times(const sched_time& now, int start_hour, int start_minute, int hours,
                                        int minutes);

class ConnectDlg : public MoraDlg {
 public:
  ConnectDlg(Window* parent, char* target_name);
  ~ConnectDlg() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;
  void VertScroll(ScrollEvt event) override;

 private:
  // OK's work; false keeps the dialog open.
  bool submit();
  // The record read again with `number` as its telephone number, saved: 0
  // or the failing code.
  short save_number(const char* number);
  bool onAsyncLine() const;

  std::unique_ptr<DB_TARGET_CONFIG> record_;
  FixedText nameLabel_, phoneLabel_, windowHeading_, startLabel_, durationLabel_;
  ModeSingleLineEdit name_;
  MoraEntryField phone_;
  SingleLineEdit startHour_, startMinute_, hoursField_, minutesField_;
  VertScrollBar startHourBar_, startMinuteBar_, hoursBar_, minutesBar_;
  AM_button startAm_;
  PM_button startPm_;
  TimeControl start_;
  RangeControl hours_, minutes_;
  CheckBox recursive_, outstanding_;
};

class DisconnectDlg : public MoraDlg {
 public:
  DisconnectDlg(Window* parent, char* target_name);
  ~DisconnectDlg() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void submit();

  FixedText nameLabel_;
  ModeSingleLineEdit name_;
  CheckBox recursive_;
};
