// The terminal of qlon's console (see qlon_term.h).
#include "cli/qlon_term.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace qlon_console {
namespace {

constexpr char kTake[] = "\033[?1049h\033[37;40m\033[2J";
constexpr char kGiveBack[] = "\033[0m\033[?25h\033[?1049l";
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS};

termios g_saved;
std::atomic<bool> g_taken{false};
struct sigaction g_before[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void write_all(const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that has gone takes nothing more
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void write_all(const std::string& s) { write_all(s.data(), s.size()); }

void restore_on_fatal(int sig) {
  Terminal::restore();
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (kFatalSignals[i] != sig) continue;
    sigaction(sig, &g_before[i], nullptr);
    const auto before = g_before[i].sa_handler;
    if (before != SIG_DFL && before != SIG_IGN) {
      before(sig);
      return;
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string move_to(int16_t row, int16_t col) {
  return "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// The key of a complete escape sequence, or 0.
uint32_t key_of(const std::string& seq) {
  static const struct {
    const char* seq;
    uint32_t key;
  } keys[] = {
      {"[A", VK_UP},  {"[B", VK_DOWN}, {"[C", VK_RIGHT}, {"[D", VK_LEFT}, {"OA", VK_UP},    {"OB", VK_DOWN},
      {"OC", VK_RIGHT}, {"OD", VK_LEFT}, {"[H", VK_HOME}, {"OH", VK_HOME}, {"[1~", VK_HOME}, {"[7~", VK_HOME},
      {"[F", VK_END}, {"OF", VK_END},  {"[4~", VK_END},  {"[8~", VK_END},  {"[5~", VK_PRIOR}, {"[6~", VK_NEXT},
  };
  for (const auto& k : keys)
    if (seq == k.seq) return k.key;
  return 0;
}

}  // namespace

// ---- the screen -----------------------------------------------------------------

int Terminal::open() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return ENOTTY;
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return errno;
  termios raw = g_saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return errno;
  g_taken = true;
  static bool registered = (std::atexit(restore), true);
  (void)registered;
  struct sigaction sa {};
  sa.sa_handler = restore_on_fatal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &sa, &g_before[i]);
  write_all(kTake, sizeof kTake - 1);
  return 0;
}

void Terminal::restore() {
  if (!g_taken.exchange(false)) return;
  write_all(kGiveBack, sizeof kGiveBack - 1);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void Terminal::size(uint16_t& cols, uint16_t& rows) const {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    cols = 80;
    rows = 24;
    return;
  }
  cols = ws.ws_col;
  rows = ws.ws_row;
}

void Terminal::paint_cells(int16_t window_row, int16_t window_col, const char* cells, int16_t count) {
  std::string out = move_to(window_row, window_col);
  out.append(cells, static_cast<size_t>(count));
  write_all(out);
}

void Terminal::put_caret(int16_t window_row, int16_t window_col, bool shown) {
  write_all(shown ? move_to(window_row, window_col) + "\033[?25h" : std::string("\033[?25l"));
}

void Terminal::set_title(const char* title) {
  std::fflush(stdout);
  plat::set_console_title(title);
}

void Terminal::clear() { write_all("\033[37;40m\033[2J"); }

// ---- typed bytes -----------------------------------------------------------------

void KeyDecoder::feed(const char* bytes, size_t count, std::deque<Msg>& out) {
  pending_.append(bytes, count);
  size_t i = 0;
  while (i < pending_.size()) {
    const unsigned char c = static_cast<unsigned char>(pending_[i]);
    if (c != 0x1B) {
      if (c == '\r' || c == '\n')
        out.push_back({WM_CHAR, static_cast<uint8_t>(kEnter), 0});
      else if (c == 0x7F || c == 0x08)
        out.push_back({WM_CHAR, static_cast<uint8_t>(kBackspace), 0});
      else if (c >= 0x20)
        out.push_back({WM_CHAR, c, 0});
      ++i;
      continue;
    }
    // An escape sequence: ESC, '[' or 'O', parameters, a final byte.
    if (i + 1 >= pending_.size()) break;  // the rest comes with the next read
    const char kind = pending_[i + 1];
    if (kind != '[' && kind != 'O') {
      ++i;  // a lone ESC: dropped
      continue;
    }
    size_t j = i + 2;
    while (j < pending_.size() && (kind == '[' ? (pending_[j] >= 0x20 && pending_[j] <= 0x3F) : false)) ++j;
    if (j >= pending_.size()) {
      if (j - i > 16) i = j;  // never a key: dropped
      break;
    }
    if (const uint32_t key = key_of(pending_.substr(i + 1, j - i))) out.push_back({WM_KEYDOWN, key, 0});
    i = j + 1;
  }
  pending_.erase(0, i);
}

// ---- messages ---------------------------------------------------------------------

int TerminalHost::open() { return queue_.open({SIGTERM, SIGHUP, SIGWINCH, SIGUSR1}); }

void TerminalHost::take_signals() {
  for (int sig = queue_.take(); sig != 0; sig = queue_.take()) {
    switch (sig) {
      case SIGTERM: pending_.push_back({WM_CLOSE}); break;
      case SIGHUP: pending_.push_back({WM_ENDSESSION, 1, 0}); break;
      case SIGUSR1: pending_.push_back({WM_USER + 1}); break;
      case SIGWINCH: {
        uint16_t cols = 0, rows = 0;
        terminal_.size(cols, rows);
        pending_.push_back({WM_SIZE, 0, size_lparam(cols, rows)});
        break;
      }
    }
  }
}

void TerminalHost::collect(int timeout_ms) {
  pollfd fds[3] = {{queue_.fd(), POLLIN, 0}, {queue_.timer_fd(), POLLIN, 0},
                   {input_ended_ ? -1 : STDIN_FILENO, POLLIN, 0}};
  if (::poll(fds, 3, timeout_ms) <= 0) return;
  if (fds[0].revents & POLLIN) take_signals();
  if ((fds[1].revents & POLLIN) && queue_.take_timer()) pending_.push_back({WM_TIMER, 1, 0});
  if (fds[2].revents != 0) {
    char bytes[256];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) {
      keys_.feed(bytes, static_cast<size_t>(n), pending_);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_ended_ = true;  // the terminal has gone: the session has ended
      pending_.push_back({WM_ENDSESSION, 1, 0});
    }
  }
}

bool TerminalHost::get_message(Msg& m) {
  while (pending_.empty()) collect(-1);
  m = pending_.front();
  pending_.pop_front();
  return true;
}

bool TerminalHost::peek_message(Msg& m) {
  if (pending_.empty()) collect(0);
  if (pending_.empty()) return false;
  m = pending_.front();
  pending_.pop_front();
  return true;
}

}  // namespace qlon_console
