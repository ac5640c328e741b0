// Rows of a PNG by colour (png_rows.h).
#include "platform/corbel/tests/png_rows.h"

#include <QImage>

namespace corbel_test {

std::vector<int> rows_of_colour(const std::string& file, uint32_t argb, int min_count) {
  // An unreadable file gives a null image of height 0, so the loop never runs.
  const QImage image(QString::fromStdString(file));
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    int n = 0;
    // The match is exact, alpha included; each equal pixel adds 1.
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == argb;
    if (n >= min_count) rows.push_back(y);
  }
  return rows;
}

}  // namespace corbel_test
