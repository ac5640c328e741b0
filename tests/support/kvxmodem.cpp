// kvxmodem: Hayes-command modems on pseudo-terminals, for the tests of the
// serial line. Each line is a pseudo-terminal whose master this program
// plays as the modem; the system under test opens the terminal's other
// end as its serial port (platform.ini [serial]). A dial reaches the line
// whose number it names, and once both answer the bytes are bridged.
//
//   kvxmodem [-g GUARD_MS] DIR LINE...
//   LINE = NAME:NUMBER[:OPTION[,OPTION...]]
//
// Options of a line:
//   online=OTHER   connected to line OTHER from the start (no dialogue)
//   busy, noanswer, nodialtone
//                  a dial of this line's number (nodialtone: a dial from
//                  this line) is answered BUSY, NO ANSWER, NO DIALTONE
//   drop           a call to this line rings once, then both get NO CARRIER
//   flip=N, drop=N the N-th byte (from 1) this line's terminal sends while
//                  connected reaches the far end with its low bit flipped,
//                  or not at all
//   late=N/MS      from the N-th byte on, the bytes reach the far end MS ms
//                  later
//   mute=N         from the N-th byte on nothing reaches the far end
//   carrier=N      after the N-th byte the carrier is lost: both ends get
//                  NO CARRIER
//
// The modem: commands begin with AT (anything before it on the line is
// passed over) and end with CR; it echoes what it is sent in command state
// until E0; answers OK, or ERROR to a command it does not know; Z resets
// (echo on, S0=0); S0=1 answers a call after one RING with "CONNECT 9600"
// to both ends; D dials; H0 hangs up (the far end gets NO CARRIER). While
// connected, "+++" with GUARD_MS (default 1000) of silence before and
// after returns it to command state with OK, the call still up.
//
// The terminal's side closing its device is the line's DTR going off: a
// call that is up ends (the far end gets NO CARRIER) and the modem resets.
//
// DIR/lines gets "NAME NUMBER DEVICE" per line once all are made;
// DIR/modem.log gets every command ("NAME > text") and answer
// ("NAME < text"). SIGTERM ends the program.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr int kCloseSettleMs = 50;

volatile sig_atomic_t g_stop = 0;
int g_guard_ms = 1000;
std::ofstream g_log;

struct Held {
  Clock::time_point due;
  unsigned char byte;
};

struct Line {
  std::string name, number, device;
  int master = -1, slave = -1, watch = -1;
  // script
  std::string online, refuse;  // refuse: the answer to a dial of this line
  bool drop_call = false, no_dialtone = false;
  unsigned long flip_at = 0, drop_at = 0, late_at = 0, mute_at = 0, carrier_at = 0;
  int late_ms = 0;
  // state
  bool echo = true, connected = false;
  int s0 = 0;
  int peer = -1;
  std::string command;
  unsigned long sent = 0;  // bytes sent while connected
  std::deque<Held> held;   // bytes on their way to the peer
  // escape detection while connected
  Clock::time_point last_byte = Clock::now();
  int pluses = 0;  // pluses held back as a possible escape
  std::optional<Clock::time_point> closed_at;  // the terminal closed its device
  bool online_command = false;  // escaped: command state with the call up
};

std::vector<Line> g_lines;

void put(Line& l, const std::string& text) {
  if (::write(l.master, text.data(), text.size()) < 0) return;
}

void answer(Line& l, const std::string& response) {
  g_log << l.name << " < " << response << std::endl;
  put(l, "\r\n" + response + "\r\n");
}

int find_by_number(const std::string& number) {
  for (size_t i = 0; i < g_lines.size(); ++i)
    if (g_lines[i].number == number) return static_cast<int>(i);
  return -1;
}

int find_by_name(const std::string& name) {
  for (size_t i = 0; i < g_lines.size(); ++i)
    if (g_lines[i].name == name) return static_cast<int>(i);
  return -1;
}

void connect(int a, int b) {
  for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
    Line& l = g_lines[x];
    l.connected = true;
    l.peer = y;
    l.sent = 0;
    l.online_command = false;
    l.pluses = 0;
    l.last_byte = Clock::now();
  }
}

// The call of `l` ends; both ends that were connected get NO CARRIER
// (`l` itself only when it did not hang up by command).
void end_call(Line& l, bool tell_self) {
  if (!l.connected) return;
  Line& p = g_lines[l.peer];
  for (Line* x : {&l, &p}) {
    // An escape under way when the call ends was still the modem's command.
    if (x->pluses == 3) g_log << x->name << " > +++" << std::endl;
    x->pluses = 0;
    x->connected = false;
    x->online_command = false;
    x->held.clear();
    x->peer = -1;
  }
  answer(p, "NO CARRIER");
  if (tell_self) answer(l, "NO CARRIER");
}

void dial(Line& l, const std::string& number) {
  if (l.no_dialtone) return answer(l, "NO DIALTONE");
  const int callee = find_by_number(number);
  if (callee < 0 || g_lines[callee].connected || &g_lines[callee] == &l) return answer(l, "BUSY");
  Line& c = g_lines[callee];
  if (!c.refuse.empty()) return answer(l, c.refuse);
  if (c.s0 == 0) return answer(l, "NO ANSWER");
  answer(c, "RING");
  if (c.drop_call) {
    answer(c, "NO CARRIER");
    return answer(l, "NO CARRIER");
  }
  connect(static_cast<int>(&l - g_lines.data()), callee);
  answer(c, "CONNECT 9600");
  answer(l, "CONNECT 9600");
}

// One command line (from "AT" on, without its CR).
void run_command(Line& l, std::string text) {
  const size_t at = [&] {
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (std::toupper(text[i]) == 'A' && std::toupper(text[i + 1]) == 'T') return i;
    return std::string::npos;
  }();
  // An escape sent while no call is up is only text before the command.
  if (text.substr(0, at).find("+++") != std::string::npos) g_log << l.name << " > +++" << std::endl;
  if (at == std::string::npos) return;
  g_log << l.name << " > " << text.substr(at) << std::endl;
  size_t i = at + 2;
  auto number = [&] {
    int n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + (text[i++] - '0');
    return n;
  };
  while (i < text.size()) {
    const char c = static_cast<char>(std::toupper(text[i++]));
    switch (c) {
      case ' ': break;
      case 'Z':
        number();
        l.echo = true;
        l.s0 = 0;
        break;
      case 'E': l.echo = number() != 0; break;
      case 'V': case 'X': case 'Q': case 'M': case 'L': number(); break;
      case '&':
        if (i < text.size()) ++i;
        number();
        break;
      case 'S': {
        const int reg = number();
        if (i >= text.size() || text[i] != '=') return answer(l, "ERROR");
        ++i;
        const int value = number();
        if (reg == 0) l.s0 = value;
        break;
      }
      case 'H':
        number();
        if (l.connected) end_call(l, false);
        break;
      case 'O':
        number();
        if (!l.connected) return answer(l, "ERROR");
        l.online_command = false;
        return answer(l, "CONNECT 9600");
      case 'D': {
        std::string to = text.substr(i);
        if (!to.empty() && (std::toupper(to[0]) == 'T' || std::toupper(to[0]) == 'P')) to.erase(0, 1);
        if (l.connected) return answer(l, "ERROR");
        return dial(l, to);
      }
      default: return answer(l, "ERROR");
    }
  }
  answer(l, "OK");
}

void command_byte(Line& l, unsigned char b) {
  if (l.echo) put(l, std::string(1, static_cast<char>(b)));
  if (b == '\r') {
    std::string text;
    text.swap(l.command);
    run_command(l, text);
  } else if (b != '\n') {
    l.command += static_cast<char>(b);
  }
}

// A byte on its way to the far end, through the scripted faults.
void forward(Line& l, unsigned char b) {
  const unsigned long n = ++l.sent;
  if (l.mute_at != 0 && n >= l.mute_at) return;
  if (l.drop_at == n) return;
  if (l.flip_at == n) b ^= 1;
  const auto now = Clock::now();
  l.held.push_back({l.late_at != 0 && n >= l.late_at ? now + Ms(l.late_ms) : now, b});
  if (l.carrier_at != 0 && n >= l.carrier_at) end_call(l, true);
}

// A byte the terminal sent while connected. Pluses after a guard time of
// silence are held back as a possible escape; any other byte before the
// trailing guard sends them on as data.
void data_byte(Line& l, unsigned char b) {
  const auto now = Clock::now();
  const bool quiet_before = now - l.last_byte >= Ms(g_guard_ms);
  l.last_byte = now;
  if (b == '+' && l.pluses < 3 && (l.pluses > 0 || quiet_before)) {
    ++l.pluses;
    return;
  }
  for (; l.pluses > 0 && l.connected; --l.pluses) forward(l, '+');
  l.pluses = 0;
  if (l.connected) forward(l, b);
}

// Timers: bytes due at the far end, and an escape whose trailing guard
// passed.
void tick(Line& l) {
  const auto now = Clock::now();
  while (l.connected && !l.held.empty() && l.held.front().due <= now) {
    put(g_lines[l.peer], std::string(1, static_cast<char>(l.held.front().byte)));
    l.held.pop_front();
  }
  if (l.connected && !l.online_command && l.pluses == 3 && now - l.last_byte >= Ms(g_guard_ms)) {
    l.pluses = 0;
    l.online_command = true;
    g_log << l.name << " > +++" << std::endl;
    answer(l, "OK");
  }
}

void from_terminal(Line& l) {
  unsigned char buf[4096];
  const ssize_t got = ::read(l.master, buf, sizeof buf);
  for (ssize_t i = 0; i < got; ++i) {
    if (l.connected && !l.online_command)
      data_byte(l, buf[i]);
    else
      command_byte(l, buf[i]);
  }
}

// The device of a line was closed by its terminal side.
void dtr_off(Line& l) {
  g_log << l.name << " > closed" << std::endl;
  if (l.connected) end_call(l, false);
  l.echo = true;
  l.s0 = 0;
  l.command.clear();
}

// A close is acted on a little later: what the terminal wrote just before
// it is still on its way through the terminal's buffers.
void closes(int inotify) {
  alignas(inotify_event) char buf[4096];
  const ssize_t n = ::read(inotify, buf, sizeof buf);
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
    for (Line& l : g_lines)
      if (l.watch == e->wd) l.closed_at = Clock::now();
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
}

void settle_closes() {
  for (Line& l : g_lines)
    if (l.closed_at && Clock::now() - *l.closed_at >= Ms(kCloseSettleMs)) {
      l.closed_at.reset();
      dtr_off(l);
    }
}

bool make_pty(Line& l) {
  l.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (l.master < 0 || ::grantpt(l.master) != 0 || ::unlockpt(l.master) != 0) return false;
  const char* name = ::ptsname(l.master);
  if (name == nullptr) return false;
  l.device = name;
  // Held open for the program's life, so the master never sees a hang-up
  // when the port under test is closed; raw, so that nothing echoes or
  // translates before that port sets its own mode.
  l.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (l.slave < 0 || ::tcgetattr(l.slave, &t) != 0) return false;
  ::cfmakeraw(&t);
  return ::tcsetattr(l.slave, TCSANOW, &t) == 0;
}

bool parse_line(const std::string& text, Line& l) {
  const size_t c1 = text.find(':');
  if (c1 == std::string::npos) return false;
  const size_t c2 = text.find(':', c1 + 1);
  l.name = text.substr(0, c1);
  l.number = text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
  if (c2 == std::string::npos) return true;
  std::string options = text.substr(c2 + 1);
  size_t from = 0;
  while (from <= options.size()) {
    const size_t comma = options.find(',', from);
    const std::string o = options.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    from = comma == std::string::npos ? options.size() + 1 : comma + 1;
    const size_t eq = o.find('=');
    const std::string key = o.substr(0, eq), value = eq == std::string::npos ? "" : o.substr(eq + 1);
    const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
    if (key == "online") l.online = value;
    else if (key == "busy") l.refuse = "BUSY";
    else if (key == "noanswer") l.refuse = "NO ANSWER";
    else if (key == "nodialtone") l.no_dialtone = true;
    else if (key == "drop" && value.empty()) l.drop_call = true;
    else if (key == "flip") l.flip_at = n;
    else if (key == "drop") l.drop_at = n;
    else if (key == "mute") l.mute_at = n;
    else if (key == "carrier") l.carrier_at = n;
    else if (key == "late") {
      l.late_at = n;
      const size_t slash = value.find('/');
      l.late_ms = slash == std::string::npos ? 0 : std::atoi(value.c_str() + slash + 1);
    } else if (!key.empty()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "-g") == 0) {
    g_guard_ms = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: kvxmodem [-g GUARD_MS] DIR NAME:NUMBER[:OPTIONS]...\n");
    return 2;
  }
  const std::string dir = argv[arg++];
  ::signal(SIGTERM, [](int) { g_stop = 1; });
  ::signal(SIGPIPE, SIG_IGN);
  for (; arg < argc; ++arg) {
    Line l;
    if (!parse_line(argv[arg], l) || !make_pty(l)) {
      std::fprintf(stderr, "kvxmodem: line %s cannot be made\n", argv[arg]);
      return 1;
    }
    g_lines.push_back(std::move(l));
  }
  for (size_t i = 0; i < g_lines.size(); ++i)
    if (!g_lines[i].online.empty() && !g_lines[i].connected) {
      const int other = find_by_name(g_lines[i].online);
      if (other < 0) return 1;
      connect(static_cast<int>(i), other);
    }
  g_log.open(dir + "/modem.log", std::ios::app);
  {
    std::ofstream lines(dir + "/lines.tmp");
    for (const Line& l : g_lines) lines << l.name << ' ' << l.number << ' ' << l.device << '\n';
  }
  if (std::rename((dir + "/lines.tmp").c_str(), (dir + "/lines").c_str()) != 0) return 1;
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (Line& l : g_lines) l.watch = ::inotify_add_watch(inotify, l.device.c_str(), IN_CLOSE_WRITE);
  std::vector<pollfd> fds(g_lines.size() + 1);
  while (g_stop == 0) {
    for (size_t i = 0; i < g_lines.size(); ++i) fds[i] = {g_lines[i].master, POLLIN, 0};
    fds.back() = {inotify, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), 5) < 0 && errno != EINTR) return 1;
    for (size_t i = 0; i < g_lines.size(); ++i)
      if (fds[i].revents & POLLIN) from_terminal(g_lines[i]);
    for (Line& l : g_lines) tick(l);
    if (fds.back().revents & POLLIN) closes(inotify);
    settle_closes();
  }
  return 0;
}
