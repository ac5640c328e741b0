// Users, rights and passwords (formats and rules in userpwd.h).
//
// The one-way hash is PBKDF2-HMAC-SHA-256 (pbkdf2.h) over the system's
// crypto library's SHA-256; the stored form leaves room for 78 bits of it behind a 12-bit salt drawn
// from the kernel's random source. Checks compare in constant time.
#include "mora/co/userpwd.h"

#include <grp.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/catalog.h"
#include "mora/co/co_rc.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/userpwd.h"
#include "mora/co/pbkdf2.h"
#include "mora/co/trace.h"

namespace {

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr uint32_t kIterations = 100000;
constexpr size_t kSaltLen = 2, kHashChars = CO_STORED_PWD_LEN - kSaltLen;

// The 13 printable characters of the hash of a password with a salt.
void hash_chars(std::string_view password, const char* salt, char out[kHashChars]) {
  uint8_t raw[10];  // 80 bits, of which 78 are kept
  co::pbkdf2_hmac_sha256(password, {reinterpret_cast<const uint8_t*>(salt), kSaltLen}, kIterations, raw);
  uint64_t bits = 0;
  int have = 0;
  size_t n = 0, next = 0;
  while (n < kHashChars) {
    if (have < 6) {
      bits = bits << 8 | raw[next++];
      have += 8;
    }
    out[n++] = kAlphabet[(bits >> (have - 6)) & 63];
    have -= 6;
  }
  OPENSSL_cleanse(raw, sizeof raw);
}

// ---- the scrambler --------------------------------------------------------------------------

// Constants shared with the client library that scrambles what the server
// unscrambles: three 4-bit digits of the key give the step count.
constexpr uint32_t kHydeMask = 0x0F00F0F0;
constexpr uint32_t kHydeWeights[] = {5, 3, 1};
constexpr uint32_t kHydeExcluded = 48;
constexpr uint32_t kHydeDefault = 7;

uint32_t step_count(uint32_t key) {
  uint32_t kept = key & kHydeMask, count = 0;
  size_t w = 0;
  for (int shift = 28; shift >= 0; shift -= 4) {
    uint32_t digit = (kept >> shift) & 0xF;
    if (digit) count += kHydeWeights[w++ % 3] * digit;
  }
  return count == 0 || count == kHydeExcluded ? kHydeDefault : count;
}

uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }
uint32_t rotr(uint32_t v, int n) { return v >> n | v << (32 - n); }

// The odd bits 1, 3, .., 31 moved among themselves one place up (bit 31 to
// bit 1) or down; the even bits stay.
uint32_t rotate_odd(uint32_t v, bool up) {
  constexpr uint32_t odd = 0xAAAAAAAA;
  uint32_t o = v & odd;
  o = up ? (o << 2 | o >> 30) : (o >> 2 | o << 30);
  return (v & ~odd) | (o & odd);
}

uint32_t scramble(uint32_t w, uint32_t count) {
  for (uint32_t r = 0; r < count; ++r) {
    switch (r % 3) {
      case 0: w = rotl(w, 1); break;
      case 1: w = rotate_odd(w, true); break;
      default: w += count; break;
    }
  }
  return w;
}

uint32_t unscramble(uint32_t w, uint32_t count) {
  for (uint32_t r = count; r-- > 0;) {
    switch (r % 3) {
      case 0: w = rotr(w, 1); break;
      case 1: w = rotate_odd(w, false); break;
      default: w -= count; break;
    }
  }
  return w;
}

// ---- console ----------------------------------------------------------------------------------

// The part of a message text after its first colon and blank.
std::string after_colon(const char* text) {
  std::string_view t = text ? text : "";
  size_t at = t.find(": ");
  return std::string(at == std::string_view::npos ? t : t.substr(at + 2));
}

const CO_PROMPT_CONSOLE* g_prompt_console = nullptr;

void show(const std::string& text) {
  if (g_prompt_console != nullptr) return g_prompt_console->show(text.data(), text.size());
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Echo off on a terminal for the life of the object.
class NoEcho {
 public:
  NoEcho() {
    if (g_prompt_console != nullptr || !::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;  // typed-ahead input stays
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// Reads bytes up to the line end: what it read, how many bytes were typed,
// and whether standard input ended before any line end.
struct Entry {
  std::string kept;
  size_t typed = 0;
  bool ended = false;
};

// A console's line: as many bytes typed as it kept (its buffer holds more
// than any prompt keeps, so a too-long entry still shows as too long).
Entry read_console_entry(size_t keep, bool echo) {
  Entry e;
  char line[256] = {};
  e.ended = !g_prompt_console->read_line(line, sizeof line, echo);
  e.typed = std::strlen(line);
  e.kept.assign(line, std::min(keep, e.typed));
  OPENSSL_cleanse(line, sizeof line);
  return e;
}

Entry read_entry(size_t keep, bool echo) {
  if (g_prompt_console != nullptr) return read_console_entry(keep, echo);
  Entry e;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e.ended = true;
      return e;
    }
    if (c == '\n' || c == '\r') return e;
    if (e.kept.size() < keep) e.kept += c;
    ++e.typed;
  }
}

}  // namespace

uint16_t co_internal::authority_of_groups(const std::vector<std::string>& groups) {
  uint16_t value = CO_AUTH_NONE;
  for (const std::string& g : groups) {
    if (g == "KVXADMN")
      value = CO_AUTH_ADMIN;
    else if (g == "KVXBLD" && value != CO_AUTH_ADMIN)
      value = CO_AUTH_BUILDER;
    else if (g == "KVXUSER" && value != CO_AUTH_ADMIN && value != CO_AUTH_BUILDER)
      value = CO_AUTH_USER;
  }
  return value;
}

uint16_t co_get_user(CO_CTX ctx, char* name_out) {
  co_trc_scope scope(ctx, __func__);
  TCB* tcb = co_tcb(ctx);
  if (tcb->user[0]) {
    co_trc2(ctx, 1, TRC_CO, __func__, "Username from tcb is %s", tcb->user);
  } else {
    if (co_get_os_user(ctx, tcb->user) != 0) {
      tcb->user[0] = '\0';
      return scope.ret(CO_RC_OS_USER);
    }
    co_trc2(ctx, 1, TRC_CO, __func__, "Username from getlogin is %s", tcb->user);
  }
  if (name_out) co::bytes::field_put_padded(name_out, 16, co::bytes::field_get(tcb->user), '\0');
  return scope.ret(0);
}

void co_get_uauth(CO_CTX ctx, const char* user_name, const char*, uint16_t* authority) {
  co_trc_scope scope(ctx, __func__);
  *authority = CO_AUTH_NONE;
  if (std::strcmp(user_name, "root") == 0) {
    *authority = CO_AUTH_ADMIN;
    return;
  }
  passwd pw{}, *found = nullptr;
  std::vector<char> buf(16384);
  int err = ::getpwnam_r(user_name, &pw, buf.data(), buf.size(), &found);
  if (!found) {
    co_log2(ctx, KVXCO008E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", user_name, err ? err : ENOENT);
    return;
  }
  int n = 32;
  std::vector<gid_t> gids(n);
  while (::getgrouplist(user_name, pw.pw_gid, gids.data(), &n) < 0) gids.resize(n);
  gids.resize(n);
  std::vector<std::string> names;
  for (gid_t gid : gids) {
    group gr{}, *g = nullptr;
    std::vector<char> gbuf(16384);
    if (::getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &g) != 0 || !g || std::strlen(g->gr_name) >= 8) continue;
    co_trc2(ctx, 1, TRC_CO, __func__, "Testing group %s", g->gr_name);
    names.emplace_back(g->gr_name);
  }
  *authority = co_internal::authority_of_groups(names);
  if (*authority == CO_AUTH_NONE) co_log2(ctx, KVXCO009E, nullptr, CO_MSG_LOG, nullptr, "%s", user_name);
}

void co_crypt_pwd(CO_CTX ctx, char* password) {
  co_trc_scope scope(ctx, __func__);
  uint8_t random[kSaltLen];
  while (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
  }
  char stored[CO_STORED_PWD_LEN + 1];
  stored[0] = kAlphabet[random[0] & 63];
  stored[1] = kAlphabet[random[1] & 63];
  hash_chars(password, stored, stored + kSaltLen);
  stored[CO_STORED_PWD_LEN] = '\0';
  OPENSSL_cleanse(password, std::strlen(password));
  std::memcpy(password, stored, sizeof stored);
}

uint16_t co_check_pwd(CO_CTX ctx, const char* entered, const char* stored) {
  co_trc_scope scope(ctx, __func__);
  if (!stored || !stored[0]) {
    co_trc2(ctx, 2, TRC_CO, __func__, "Null password received");
    return scope.ret(CO_RC_BAD_PWD);
  }
  char hash[kHashChars];
  bool ok = std::strlen(stored) == CO_STORED_PWD_LEN;
  if (ok) {
    hash_chars(entered ? entered : "", stored, hash);
    ok = CRYPTO_memcmp(hash, stored + kSaltLen, kHashChars) == 0;
  }
  OPENSSL_cleanse(hash, sizeof hash);
  if (!ok) {
    co_trc2(ctx, 2, TRC_CO, __func__, "Bad password entered");
    return scope.ret(CO_RC_BAD_PWD);
  }
  return scope.ret(0);
}

uint16_t co_hyde_pwd(CO_CTX ctx, uint32_t key, void* block, uint16_t mode) {
  co_trc_scope scope(ctx, __func__);
  if (mode > 1) return scope.ret(0);
  co_trc2(ctx, 2, TRC_CO, __func__, mode == 0 ? "Crypting!!" : "DECrypting!!");
  auto* b = static_cast<uint8_t*>(block);
  uint32_t count = step_count(key);
  for (int w = 0; w < 2; ++w) {
    uint8_t* p = b + 4 * w;
    uint32_t v = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    v = mode == 0 ? scramble(v, count) : unscramble(v, count);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  return scope.ret(0);
}

void co_set_prompt_console(const CO_PROMPT_CONSOLE* console) { g_prompt_console = console; }

void co_get_usr_pwd(CO_CTX ctx, char* password_out, const char* prompt) {
  co_trc_scope scope(ctx, __func__);
  password_out[0] = '\0';
  NoEcho quiet;  // before the prompt shows: nothing typed after it is echoed
  for (;;) {
    show(after_colon(prompt));
    Entry e = read_entry(15, false);
    show("\n");
    if (e.typed >= 6 && e.typed <= 8) {
      std::memcpy(password_out, e.kept.c_str(), e.kept.size() + 1);
      OPENSSL_cleanse(e.kept.data(), e.kept.size());
      return;
    }
    OPENSSL_cleanse(e.kept.data(), e.kept.size());
    // A closed input can never give a password: asking again would never end.
    if (e.ended) return;
    show("\n" + after_colon(co_catgets(ctx, KVXCLC00E, "KVXCLC00E: The password must be 6 to 8 characters long.")) +
         "\n");
  }
}

void co_get_usr_uid(CO_CTX ctx, char* user_out) {
  co_trc_scope scope(ctx, __func__);
  user_out[0] = '\0';
  Entry e;
  for (;;) {
    show(after_colon(co_catgets(ctx, KVXCLC02E, "KVXCLC02E: Enter your user ID: ")));
    e = read_entry(SIZE_MAX, true);
    if (e.typed >= 3 || e.ended) break;
  }
  // Whole characters while the bytes taken stay within 8.
  std::string id;
  std::mbstate_t st{};
  for (size_t i = 0; i < e.kept.size();) {
    size_t n = std::mbrlen(e.kept.data() + i, e.kept.size() - i, &st);
    if (n == 0 || n > e.kept.size() - i) n = 1;
    if (id.size() + n > 8) break;
    id.append(e.kept, i, n);
    i += n;
  }
  if (e.typed > 8) {
    char text[CO_LOG_TEXT_MAX];
    co_log2_notest(ctx, KVXCLB99W, text, CO_MSG_LOG, nullptr, "%d", 8);
    show(after_colon(text) + "\n");
  }
  show("\n");
  std::memcpy(user_out, id.c_str(), id.size() + 1);
  co_trc2(ctx, 3, TRC_CO, __func__, "Userid specified is: %s", user_out);
}
