// The layer's tests read the pixels of the PNGs they grab through this
// helper, so that no test program compiles against the toolkit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace corbel_test {

// The rows of the PNG `file` in which at least `min_count` pixels have the
// colour `argb` (0xAARRGGBB); empty when the file cannot be read.
std::vector<int> rows_of_colour(const std::string& file, uint32_t argb, int min_count);

}  // namespace corbel_test
