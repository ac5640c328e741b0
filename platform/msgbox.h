// Message boxes of programs without a window: the caption and text go to
// standard error, one line. Once the message log exists, the caller logs the
// text as well.
#pragma once
#include <string_view>

namespace plat {

void message_box(std::string_view caption, std::string_view text);

}  // namespace plat
