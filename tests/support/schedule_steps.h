// The schedule dialogs driven as a user sets a time a year on: in the
// schedule dialog `frame` (1035, the one a "Schedule..." button opens),
// a specific time with its date, the year's spin up once, OK. The dialog
// opens on today, so the time set is today a year on; date_a_year_on is
// that date as the command line shows it (mm/dd/yy).
#pragma once
#include <ctime>
#include <string>
#include <vector>

namespace kvxtest {

inline std::vector<std::string> a_year_on(int frame) {
  const std::string f = std::to_string(frame) + " ";
  return {"click " + f + "4290", "click " + f + "4262", "key " + f + "4011 Up", "click " + f + "4001"};
}

inline std::string date_a_year_on() {
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  local.tm_year += 1;
  char date[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  return date;
}

}  // namespace kvxtest
