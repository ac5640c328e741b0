// The list dialog of kvxuitest's list scenes (frame 7200, list 650) as the
// port tests address it: its dump and the input requests aimed at it.
#pragma once
#include <string>

#include "ui/tests/uitest_session.h"

namespace kvxtest {

class ListPort : public Framework {
 protected:
  static constexpr int kDialog = 7200;
  static constexpr int kList = 650;
  const Json& list(const Json& dump) { return dump["windows"].withId(kDialog)["controls"].withId(kList); }
  // "<verb> 7200 650 <rest>": an input request to the list.
  std::string on(const std::string& verb, const std::string& rest) {
    return verb + " " + std::to_string(kDialog) + " " + std::to_string(kList) + " " + rest;
  }
};

}  // namespace kvxtest
