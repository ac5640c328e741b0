// The free space a dialog's laid-out controls leave inside its client, read
// from the port's dump of the dialog: left and right of the outermost
// controls, above the topmost and between the lowest and the button row.
// The canvases, the push buttons of the row and a picture's border (id -1,
// a pixel outside its picture) are not counted.
#pragma once
#include <algorithm>
#include <climits>
#include <string>

#include "tests/support/ui_json.h"

namespace kvxtest {

struct DialogMargins {
  int left = INT_MAX, right = 0, top = 0, bottom = INT_MAX;
  int charHeight = 0;  // a line of the dialog's font
};

inline DialogMargins dialog_margins(const Json& dialog) {
  constexpr int kButtonRow = 4099, kDialogCanvas = 4098;
  const std::string skipped[] = {"multicell", "canvas", "setcanvas", "pushbutton"};
  const int width = static_cast<int>(dialog["client"][0].asInt()), height = static_cast<int>(dialog["client"][1].asInt());
  const int row = static_cast<int>(dialog["controls"].withId(kButtonRow)["geometry"][3].asInt());
  DialogMargins m;
  int right_edge = 0, top_edge = 0;
  for (const Json& c : dialog["controls"].items()) {
    if (!c["visible"].asBool() || c["parent"].asInt() != kDialogCanvas || c["id"].asInt() == 0xFFFF ||
        std::find(std::begin(skipped), std::end(skipped), c["kind"].asString()) != std::end(skipped))
      continue;
    const Json& g = c["geometry"];
    const int x = static_cast<int>(g[0].asInt()), y = static_cast<int>(g[1].asInt());
    m.left = std::min(m.left, x);
    m.bottom = std::min(m.bottom, y - row);
    right_edge = std::max(right_edge, x + static_cast<int>(g[2].asInt()));
    top_edge = std::max(top_edge, y + static_cast<int>(g[3].asInt()));
    m.charHeight = static_cast<int>(c["charHeight"].asInt());
  }
  m.right = width - right_edge;
  m.top = height - top_edge;
  return m;
}

}  // namespace kvxtest
