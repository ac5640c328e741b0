// Message boxes of programs without a window: "caption: text" as one line on
// standard error, written at once so that lines of several threads or
// processes do not interleave.
#include "platform/msgbox.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace plat {

void message_box(std::string_view caption, std::string_view text) {
  std::string line;
  line.reserve(caption.size() + text.size() + 3);
  line.append(caption).append(": ").append(text).append("\n");
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace plat
