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

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS};
constexpr size_t kMostSequence = 16;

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

// The key of a complete escape sequence (after its ESC), or None.
Key key_of(const std::string& seq) {
  static const struct {
    const char* seq;
    Key key;
  } keys[] = {
      {"[A", Key::Up},    {"[B", Key::Down},  {"[C", Key::Right}, {"[D", Key::Left},  {"OA", Key::Up},
      {"OB", Key::Down},  {"OC", Key::Right}, {"OD", Key::Left},  {"[H", Key::Home},  {"OH", Key::Home},
      {"[1~", Key::Home}, {"[7~", Key::Home}, {"[F", Key::End},   {"OF", Key::End},   {"[4~", Key::End},
      {"[8~", Key::End},  {"[3~", Key::Delete},
  };
  for (const auto& k : keys)
    if (seq == k.seq) return k.key;
  return Key::None;
}

// The key of a control byte, or None.
Key control_key(unsigned char c) {
  switch (c) {
    case '\r': case '\n': return Key::Enter;
    case 0x7F: case 0x08: return Key::Backspace;
    case 0x01: return Key::Home;
    case 0x05: return Key::End;
    case 0x02: return Key::Left;
    case 0x06: return Key::Right;
    case 0x10: return Key::Up;
    case 0x0E: return Key::Down;
    case 0x04: return Key::EndOfInput;
    case 0x03: return Key::Cancel;
    case 0x15: return Key::KillLine;
    default: return Key::None;
  }
}

}  // namespace

// ---- typed bytes -----------------------------------------------------------------

void KeyDecoder::feed(const char* bytes, size_t count, std::deque<KeyEvent>& out) {
  pending_.append(bytes, count);
  size_t i = 0;
  while (i < pending_.size()) {
    const unsigned char c = static_cast<unsigned char>(pending_[i]);
    if (c != 0x1B) {
      if (c >= 0x20 && c != 0x7F)
        out.push_back({Key::Char, static_cast<char>(c)});
      else if (const Key k = control_key(c); k != Key::None)
        out.push_back({k, 0});
      // CR LF from a terminal that sends both is one Enter.
      if (c == '\r' && i + 1 < pending_.size() && pending_[i + 1] == '\n') ++i;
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
    while (j < pending_.size() && kind == '[' && pending_[j] >= 0x20 && pending_[j] <= 0x3F) ++j;
    if (j >= pending_.size()) {
      if (j - i > kMostSequence) i = j;  // never a key: dropped
      break;
    }
    if (const Key k = key_of(pending_.substr(i + 1, j - i)); k != Key::None) out.push_back({k, 0});
    i = j + 1;
  }
  pending_.erase(0, i);
}

// ---- the terminal ---------------------------------------------------------------------

int Terminal::open() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return ENOTTY;
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return errno;
  termios keys = g_saved;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return errno;
  g_taken = true;
  static bool registered = (std::atexit(restore), true);
  (void)registered;
  struct sigaction sa {};
  sa.sa_handler = restore_on_fatal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &sa, &g_before[i]);
  if (int err = signals_.open({SIGTERM, SIGHUP, SIGINT, SIGWINCH}); err != 0) {
    restore();
    return err;
  }
  plat::set_console_title(kTitle);
  return 0;
}

void Terminal::restore() {
  if (!g_taken.exchange(false)) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

int Terminal::width() const {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

void Terminal::put(const std::string& bytes) { write_all(bytes.data(), bytes.size()); }

bool Terminal::write(std::string_view text) {
  put(wrap_.feed(text, width()));
  if (!stopped_) collect(0);
  return !stopped_;
}

void Terminal::end_row() {
  put(wrap_.flush(width()));
  if (wrap_.column() != 0) put(wrap_.feed("\n", width()));
}

bool Terminal::collect(int timeout_ms) {
  pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  // Keys wait while a command runs: only its stops are taken then.
  const nfds_t n = timeout_ms == 0 ? 1 : 2;
  if (::poll(fds, n, timeout_ms) <= 0) return !stopped_;
  if (fds[0].revents & POLLIN)
    for (int sig = signals_.take(); sig != 0; sig = signals_.take())
      if (sig != SIGWINCH) stopped_ = true;
  if (n == 2 && fds[1].revents != 0) {
    char bytes[256];
    const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (got > 0)
      keys_.feed(bytes, static_cast<size_t>(got), pending_);
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
      stopped_ = true;  // the terminal has gone: the session has ended
  }
  return !stopped_;
}

bool Terminal::read_line(std::string& line, History* history) {
  const int w = width();
  put(wrap_.flush(w));
  const int start = wrap_.column() >= w ? 0 : wrap_.column();
  LineEditor editor(history);
  LineEditor::State state = LineEditor::State::Editing;
  while (state == LineEditor::State::Editing) {
    while (pending_.empty())
      if (!collect(-1)) return false;
    const KeyEvent k = pending_.front();
    pending_.pop_front();
    state = editor.key(k);
    if (state == LineEditor::State::Editing) put(editor.render(start, width()));
  }
  put(editor.finish(start, width()));
  if (history != nullptr) wrap_ = WordWrap{};  // the cursor stands at a row's start
  if (state == LineEditor::State::Ended) return false;
  line = editor.text();
  if (history != nullptr) history->add(line);
  return true;
}

}  // namespace qlon_console
