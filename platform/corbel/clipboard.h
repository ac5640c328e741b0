// The process's clipboard: the text that a paste into a field puts there.
#pragma once
#include <string_view>

namespace corbel {

void clipboard_set_text(std::string_view text);

}  // namespace corbel
