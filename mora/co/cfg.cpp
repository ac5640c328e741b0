// Base configuration file reader: co_get_cfg reads "qlon.cfg" of the
// configuration directory into BN_CFG and the port table (cfg.h), and the
// temporary names through which the database library replaces the file.
//
// The file: read whole, lines ending at a line feed (a carriage return
// before it stays in the line). "#" in the first byte makes a comment;
// a line without a colon, or with only blanks and tabs after its first
// colon, is skipped. Every other line must match a row of the keyword table
// below, tried in order: the line begins with the keyword, a blank of the
// pattern matches any run of white space (also none), "%s" takes the next
// word, "%hu" and "%lu" an unsigned decimal number. Directories (FILE PATH,
// WORK AREA) and the inventory command take the rest of the line instead,
// blanks inside kept, since a directory name may hold blanks.
//
// FULLY DISCONNECTED makes the workstation a mobile client: Y a fully
// disconnected one (1), N one that its server reaches in connection
// windows (2); without the keyword the byte stays 0, no mobile client.
//
// PLAN FEATURE is stored as a switch like the other yes/no keywords: Y or y
// 1, N or n 0, absent 2 (off); the writer and the API server test for 1.
//
// Every error is shown in the start-up message box and ends the read with
// CO_RC_CFG_ERROR; the caller's record then holds what was stored so far.
// No task context, no lock: this runs before any task exists.
#include "mora/co/cfg.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/taskmsg.h"

namespace {

// Message numbers and default texts of the reader.
struct Msg {
  // Number and name do not convert into each other. 35876 is 0x8000 + 6 * 512 + 36, so set 6 and
  // index 36, which happens to agree with KVXCO036E; but 36021 is set 6 and index 181, although
  // its name is KVXCO354E. A new message needs both values from the message-name table.
  uint16_t number;
  const char* text;
};
constexpr Msg KVXCO036E{35876,
                        "KVXCO036E: Failed to open base configuration file: %1$s. The environment variable kvxcfg "
                        "names the installation directory that holds qlon.cfg.\n"};
constexpr Msg KVXCO037E{35877, "KVXCO037E: Base configuration file %1$s is empty.\n"};
constexpr Msg KVXCO038E{35878, "KVXCO038E: String %1$s too long in base configuration file.\n"};
constexpr Msg KVXCO039E{35879, "KVXCO039E: Too many occurrences of %1$s in base configuration file.\n"};
constexpr Msg KVXCO040E{35880,
                        "KVXCO040E: Message Log LEVEL in base configuration file not set to D, M, or N.\n"};
constexpr Msg KVXCO041E{35881, "KVXCO041E: Line %1$s is not a valid entry in the base configuration file.\n"};
constexpr Msg KVXCO043E{35883, "KVXCO043E: WORKSTATION NAME in base configuration file is not set.\n"};
constexpr Msg KVXCO044E{35884, "KVXCO044E: LOG FILE SIZE in base configuration file is not set.\n"};
constexpr Msg KVXCO045E{35885, "KVXCO045E: API TRACE FILE SIZE in base configuration file is not set.\n"};
constexpr Msg KVXCO046E{35886, "KVXCO046E: TRACE FILE SIZE in base configuration file is not set.\n"};
constexpr Msg KVXCO047E{35887, "KVXCO047E: TCP/IP PORT in base configuration file is not set.\n"};
constexpr Msg KVXCO049E{35889, "KVXCO049E: MACHINE TYPE in base configuration file not supported.\n"};
constexpr Msg KVXCO050E{
    35890,
    "KVXCO050E: CONFIGURATION in base configuration file not set to one of the values CLIENT, BASE, "
    "SERVER_NO_COMMS, SERVER_WITH_COMMS, REMOTE_ADMIN_BASE or REMOTE_ADMIN_SERVER.\n"};
constexpr Msg KVXCO095E{35934,
                        "KVXCO095E: Only the base system has been installed. The Server option or "
                        "Communication option must also be installed.\n"};
constexpr Msg KVXCO354E{36021, "KVXCO354E: AUTHORIZE in base configuration file not set to NONE or ALL.\n"};
constexpr Msg KVXCO355E{36022,
                        "KVXCO355E: AUTOMATIC CLIENT UPGRADE in base configuration file not set to YES or NO.\n"};
constexpr Msg KVXCO356E{
    36023, "KVXCO356E: TARGET PASSWORD AUTHENTICATION in base configuration file not set to YES or NO.\n"};
constexpr Msg KVXCO361E{36028,
                        "KVXCO361E: In the SERVER keyword in the base configuration file the value used to "
                        "specify the protocol is not set to TCP, NBI (NetBios) or IPX .\n"};
constexpr Msg KVXCO362E{36029,
                        "KVXCO362E: In SERVER keyword is specified incorrectly in the base configuration file.\n"};
constexpr Msg KVXCO367E{36034,
                        "KVXCO367E: The PROTOCOL keyword in the base configuration file is not set to either "
                        "TCP (tcp) or SNA (sna).\n"};
constexpr Msg KVXCO398E{36065,
                        "KVXCO398E: FULLY DISCONNECTED keyword in base configuration file not set to Y or N.\n"};
constexpr Msg KVXCO370E{36037,
                        "KVXCO370E: The AUTOMATIC TARGET REGISTRATION keyword in the base configuration file "
                        "not set to either YES or NO.\n"};
constexpr Msg KVXCO371E{36038, "KVXCO371E: The TARGET ADDRESS in the base configuration file is invalid.\n"};
constexpr Msg KVXCO372E{36039,
                        "KVXCO372E: The TARGET MODE keyword in the base configuration file not set to either "
                        "PUSH or PULL.\n"};
constexpr Msg KVXCO373E{36040, "KVXCO373E: %1$s in the base configuration file is not set to a positive value.\n"};
constexpr Msg KVXCO376E{36043,
                        "KVXCO376E: %1$s in the base configuration file is above 32767, the largest value it "
                        "takes.\n"};
constexpr Msg KVXCO374E{36041,
                        "KVXCO374E: The EXTEND FILE SYSTEM ON STORE keyword in the base configuration file is "
                        "not set to YES or NO.\n"};
constexpr Msg KVXCO375E{36042, "KVXCO375E: The OS USER keyword in the base configuration file is not a valid value.\n"};
constexpr Msg KVXCO383E{36050,
                        "KVXCO383E: The AUTOMATIC TARGET INFO UPDATE keyword in the base configuration file is "
                        "not set to YES or NO.\n"};
constexpr Msg KVXCO384E{36051,
                        "KVXCO384E: The AUTOMATIC TARGET DELETION keyword in the base configuration file is not "
                        "set to YES or NO.\n"};
constexpr Msg KVXCO389E{
    36056, "KVXCO389E: String %1$s too short for Netbios Name in the PROTOCOL key in base configuration file.\n"};
constexpr Msg KVXCO390E{36057, "KVXCO390E: A PORT entry in the base configuration file has no INIT entry.\n"};
constexpr Msg KVXCO391E{36058,
                        "KVXCO391E: An INIT entry in the base configuration file does not correspond to a PORT "
                        "entry.\n"};
constexpr Msg KVXCO392E{36059,
                        "KVXCO392E: A DIAL entry in the base configuration file does not correspond to a PORT "
                        "entry.\n"};
constexpr Msg KVXCO394E{36061, "KVXCO394E: There is either no send or no listen com port configured.\n"};
constexpr Msg KVXCO397E{
    36064, "KVXCO397E: The %1$s in the base configuration file is set to a value greather than maximum allowed.\n"};
constexpr Msg KVXCO399E{36066,
                        "KVXCO399E: The WELKIN ALERT keyword in the base configuration is not set to YES or NO.\n"};

constexpr char kSep = '/';

// The constant false lets a caller write "return report(...)": the message is shown and the same
// false travels up through line_ok and parse, which ends the read.
bool report(const Msg& msg, std::string_view insert = {}) {
  co_startup_msg(msg.number, msg.text, std::string(insert));
  return false;
}

// A fixed set of characters instead of isspace, so neither the locale nor a negative char value
// matters. The carriage return belongs to it, which keeps the end of a CR LF line out of words.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A bounded reader over one line.
struct Cursor {
  // A view into the caller's data, nothing is copied. Copying a Cursor is therefore cheap, and the
  // reader does so whenever it wants to look ahead without consuming.
  std::string_view rest;
  void skip_space() {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  }
  // The word ends at white space or at the end of the line. With nothing but white space left the
  // result is nullopt, and the cursor then stands at the end.
  std::optional<std::string_view> word() {
    skip_space();
    size_t n = 0;
    while (n < rest.size() && !is_space(rest[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string_view w = rest.substr(0, n);
    rest.remove_prefix(n);
    return w;
  }
  // A decimal number with an optional sign, taken modulo 2^32 as the
  // system's unsigned conversion does; a value past 32 bits saturates.
  std::optional<uint32_t> number() {
    // Characters after the digits do not make the number invalid: "12abc" gives 12 and leaves
    // "abc" in the rest. Without any digit the result is nullopt and a sign stays unread, so the
    // caller can still take the text as a word.
    skip_space();
    bool negative = false;
    size_t i = 0;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
    size_t digits = i;
    uint64_t value = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
      // The clamp at 2^32 is applied after each digit, so the 64-bit product cannot overflow
      // however long the number is. 2^32 itself only marks "too large": "4294967296" and anything
      // above it leave as 0xFFFFFFFF.
      value = std::min<uint64_t>(value * 10 + (rest[i] - '0'), 0xFFFFFFFFull + 1);
      ++i;
    }
    if (i == digits) return std::nullopt;
    rest.remove_prefix(i);
    uint32_t v = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    // "-1" becomes 0xFFFFFFFF. Reader::number looks at the value as signed and so sees -1 again
    // and refuses it.
    return negative ? static_cast<uint32_t>(0u - v) : v;
  }
};

// Matches the literal head of a pattern (up to its conversion) against the
// start of the line; a blank in the pattern matches any run of white space.
bool match_literal(std::string_view pattern, Cursor& line) {
  // The comparison is case-sensitive and starts at the first byte, so a line with a leading blank
  // matches no keyword. "LOGFILESIZE:" matches "LOG FILE SIZE:", but "PORT :" does not match
  // "PORT:", since the pattern has no blank before the colon. On failure the cursor may already
  // have moved; the caller must start the next pattern with a new one.
  for (char p : pattern) {
    if (p == ' ') {
      line.skip_space();
    } else {
      if (line.rest.empty() || line.rest.front() != p) return false;
      line.rest.remove_prefix(1);
    }
  }
  return true;
}

enum class Type { text, u16, u32 };
// How apply and convert treat a text value. Rows of type u16 and u32 go to number() before this is
// looked at and therefore carry none.
enum class Conv {
  none, log_level, machine_type, configuration, authorize, yes_no, target_address,
  target_mode, os_user, rest_of_line, server, protocol, port, init, dial, mobile_mode
};

// One keyword of the file: how to recognise it, what kind of value follows and where the value
// goes. Reader::apply chooses the handling from counter, type and conv, in that order.
struct Row {
  const char* keyword;  // the pattern's literal part, up to and with its colon
  Type type;
  // For text the longest accepted value plus one. With a conversion it limits the word in the file
  // and not the field, which receives a code: size 4 admits "YES", and the size 2 of PLAN FEATURE
  // admits "Y" but refuses "YES" as too long.
  uint16_t size;
  // Not used by the counted keywords: server, protocol and port_line find their entry themselves,
  // which is why PORT, INIT and DIAL can hold 0 here.
  size_t offset;
  uint16_t max;         // occurrences of a counted keyword (1: one field, repeatable)
  uint8_t counter;      // 0 none, 1 SERVER, 2 PROTOCOL, 3 PORT, 4 INIT, 5 DIAL
  Conv conv;
  const Msg* error;     // the value's own error (conversions)
  bool zero_ok;         // LAN AUTHORIZATION accepts 0
};

// Type, size and offset must agree with the field in BN_CFG, because the values are written
// through a byte pointer and the compiler checks nothing there.
#define F(field) offsetof(BN_CFG, field)
// The count must equal the number of rows. If it is larger, the rest of the array has a null
// keyword, which line_ok would try to turn into a string view. Each keyword includes its colon and
// is compared from the start of the line, so "PORT:" does not catch a "TCP/IP PORT:" line and the
// order of these two does not matter.
const std::array<Row, 53> kRows{{
    {"WORKSTATION NAME:", Type::text, 64, F(name), 1, 0, Conv::none, nullptr, false},
    {"MESSAGE LOG LEVEL:", Type::text, 2, F(log_level), 1, 0, Conv::log_level, &KVXCO040E, false},
    {"LAN AUTHORIZATION:", Type::u16, 2, F(lan_auth), 1, 0, Conv::none, nullptr, true},
    {"LOG FILE SIZE:", Type::u32, 4, F(log_size), 1, 0, Conv::none, nullptr, false},
    {"API TRACE FILE SIZE:", Type::u32, 4, F(api_log_size), 1, 0, Conv::none, nullptr, false},
    {"TRACE FILE SIZE:", Type::u32, 4, F(trc_size), 1, 0, Conv::none, nullptr, false},
    {"MAX TARGETS:", Type::u32, 4, F(max_targets), 1, 0, Conv::none, nullptr, false},
    {"MAX CONNECTIONS:", Type::u32, 4, F(max_conn), 1, 0, Conv::none, nullptr, false},
    {"MAX USER INTERFACES:", Type::u32, 4, F(max_ui), 1, 0, Conv::none, nullptr, false},
    {"TCP/IP PORT:", Type::u16, 2, F(port), 1, 0, Conv::none, nullptr, false},
    {"FILE PATH:", Type::text, 256, F(file_path), 1, 0, Conv::rest_of_line, nullptr, false},
    {"REPOSITORY:", Type::text, 256, F(repository), 1, 0, Conv::none, nullptr, false},
    {"SERVICE AREA:", Type::text, 256, F(service_area), 1, 0, Conv::none, nullptr, false},
    {"BACKUP AREA:", Type::text, 256, F(backup_area), 1, 0, Conv::none, nullptr, false},
    {"WORK AREA:", Type::text, 256, F(work_area), 1, 0, Conv::rest_of_line, nullptr, false},
    {"SERVER:", Type::text, 350, F(server), 5, 1, Conv::server, nullptr, false},
    {"PROTOCOL:", Type::text, 286, F(protocol), 4, 2, Conv::protocol, nullptr, false},
    {"MACHINE TYPE:", Type::text, 16, F(machine_type), 1, 0, Conv::machine_type, &KVXCO049E, false},
    {"CONFIGURATION:", Type::text, 20, F(configuration), 1, 0, Conv::configuration, &KVXCO050E, false},
    {"AUTHORIZE:", Type::text, 5, F(authorize), 1, 0, Conv::authorize, &KVXCO354E, false},
    {"MAX REQUESTS:", Type::u32, 4, F(max_requests), 1, 0, Conv::none, nullptr, false},
    {"MAX LOCAL TARGETS:", Type::u32, 4, F(max_local_targets), 1, 0, Conv::none, nullptr, false},
    {"MAX SERVER CONNS:", Type::u32, 4, F(max_server_conns), 1, 0, Conv::none, nullptr, false},
    {"MAX STS:", Type::u32, 4, F(max_sts), 1, 0, Conv::none, nullptr, false},
    {"DACA IDLE TIME:", Type::u32, 4, F(daca_idle_time), 1, 0, Conv::none, nullptr, false},
    {"DACA RETRY TIME:", Type::u32, 4, F(daca_retry_time), 1, 0, Conv::none, nullptr, false},
    {"STS IDLE TIME:", Type::u32, 4, F(sts_idle_time), 1, 0, Conv::none, nullptr, false},
    {"STS RETRY TIME:", Type::u32, 4, F(sts_retry_time), 1, 0, Conv::none, nullptr, false},
    {"INVENTORY PROGRAM:", Type::text, 256, F(inventory_program), 1, 0, Conv::rest_of_line, nullptr, false},
    {"AUTOMATIC CLIENT UPGRADE:", Type::text, 4, F(aut_cli_upgrade), 1, 0, Conv::yes_no, &KVXCO355E, false},
    {"TARGET PASSWORD AUTHENTICATION:", Type::text, 4, F(target_pwd_authentication), 1, 0, Conv::yes_no,
     &KVXCO356E, false},
    {"FILE SYSTEM:", Type::u16, 2, F(file_system), 1, 0, Conv::none, nullptr, false},
    {"MAX SERVER TARGETS:", Type::u32, 4, F(max_server_tgts), 1, 0, Conv::none, nullptr, false},
    {"MAX SNADS ROUTES:", Type::u32, 4, F(max_snads_routes), 1, 0, Conv::none, nullptr, false},
    {"MAX STS ROUTES:", Type::u32, 4, F(max_sts_routes), 1, 0, Conv::none, nullptr, false},
    {"MAX ATTEMPTS:", Type::u16, 2, F(max_attempts), 1, 0, Conv::none, nullptr, false},
    {"PLAN FEATURE:", Type::text, 2, F(plan_feature), 1, 0, Conv::yes_no, nullptr, false},
    {"AUTOMATIC TARGET REGISTRATION:", Type::text, 4, F(autom_targ_reg), 1, 0, Conv::yes_no, &KVXCO370E, false},
    {"AUTOMATIC TARGET INVENTORY:", Type::text, 4, F(autom_targ_inv), 1, 0, Conv::yes_no, nullptr, false},
    {"TARGET ADDRESS:", Type::text, 9, F(target_address), 1, 0, Conv::target_address, &KVXCO371E, false},
    {"TARGET MODE:", Type::text, 5, F(target_mode), 1, 0, Conv::target_mode, &KVXCO372E, false},
    {"EXTEND FILE SYSTEM ON STORE:", Type::text, 4, F(extend_jfs_onstore), 1, 0, Conv::yes_no, &KVXCO374E, false},
    {"AUTOMATIC TARGET INFO UPDATE:", Type::text, 4, F(autom_trg_update), 1, 0, Conv::yes_no, &KVXCO383E, false},
    {"AUTOMATIC TARGET DELETION:", Type::text, 4, F(autom_trg_delete), 1, 0, Conv::yes_no, &KVXCO384E, false},
    {"WELKIN ALERT:", Type::text, 4, F(alerting_welkin), 1, 0, Conv::yes_no, &KVXCO399E, false},
    {"OS USER:", Type::text, 16, F(os_user), 1, 0, Conv::os_user, &KVXCO375E, false},
    {"MAX DIAL RETRIES:", Type::u16, 2, F(max_dial_retries), 1, 0, Conv::none, nullptr, false},
    {"DIAL RETRY PERIOD:", Type::u32, 4, F(dial_retry_period), 1, 0, Conv::none, nullptr, false},
    {"PORT:", Type::text, 64, 0, 512, 3, Conv::port, nullptr, false},
    {"INIT:", Type::text, 64, 0, 512, 4, Conv::init, nullptr, false},
    {"DIAL:", Type::text, 64, 0, 512, 5, Conv::dial, nullptr, false},
    {"CONNECTION WINDOW DURATION:", Type::u32, 4, F(conn_window_duration), 1, 0, Conv::none, nullptr, false},
    {"FULLY DISCONNECTED:", Type::text, 4, F(mobile_mode), 1, 0, Conv::mobile_mode, &KVXCO398E, false},
}};
#undef F

// A word of the file and the byte stored for it. The words must be in capitals, since convert
// raises the value to capitals before the search.
struct Code {
  const char* word;
  uint8_t code;
};
// The record starts zero-filled, so a file without MACHINE TYPE has the same 0 as VANTIX, and one
// without CONFIGURATION the same 0 as CLIENT.
constexpr Code kMachineTypes[] = {
    {"VANTIX", 0},   {"ORLANE", 2},  {"HP_UX", 3},       {"DOS", 4},  {"WINDOWS", 5},  {"SUNOS", 6},
    {"SOLARIS", 7},  {"MAC", 8},     {"NCR", 9},         {"NETWARE", 10}, {"WINDOWS_NT", 11}, {"SCO", 12},
    {"SINIX", 13},   {"NORVEX", 14}, {"IRIX", 16},       {"KROM", 17}, {"WIN95", 18},
};
constexpr Code kConfigurations[] = {
    {"CLIENT", 0}, {"BASE", 1}, {"SERVER_NO_COMMS", 2}, {"SERVER_WITH_COMMS", 3},
    {"REMOTE_ADMIN_SERVER", 4}, {"REMOTE_ADMIN_BASE", 5}, {"INSTALL", 255},
};
// INSTALL is in the table only so that convert can recognise it and answer with KVXCO095E instead
// of the general KVXCO050E. The code is never stored.
constexpr uint8_t kInstall = 255;
constexpr Code kTargetModes[] = {{"PULL", 1}, {"PUSH", 2}};

// Returns an optional because 0 is a valid code (VANTIX, CLIENT) and cannot stand for "not found".
template <size_t N>
std::optional<uint8_t> look_up(const Code (&table)[N], std::string_view word) {
  for (const Code& c : table)
    if (word == c.word) return c.code;
  return std::nullopt;
}

// The cast to unsigned char is needed: toupper is undefined for the negative values that bytes
// above 127 have where char is signed.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One byte of the width is kept for the closing null, so a field of 256 takes 255 characters. The
// width must be at least 1, since 0 - 1 would wrap to a huge limit.
bool fits(std::string_view value, size_t width) { return value.size() <= width - 1; }

// Whether the operating system knows the account (the name of uid 0 is
// "Administrator").
bool account_exists(const std::string& name) {
  if (name == "Administrator") return true;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A return of 0 alone does not mean that the account exists: for an unknown name getpwnam_r also
  // returns 0 but leaves found null. A lookup error counts as "not known".
  return getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

// Parser for one file and one record. parse stores each line's value as it comes, then finish
// fills in defaults and checks what depends on several lines. The object keeps references to the
// record and views into the data, so both must outlive it, and its counters and port state make it
// good for one parse only.
class Reader {
 public:
  explicit Reader(CFG_RECORD& rec, std::string cfg_dir) : rec_(rec), cfg_(rec.cfg), dir_(std::move(cfg_dir)) {}

  bool parse(std::string_view data) {
    while (!data.empty()) {
      // The last line needs no line feed: find then gives npos, substr takes the rest and the data
      // becomes empty. A line feed at the very end does not produce an extra empty line.
      size_t lf = data.find('\n');
      std::string_view line = data.substr(0, lf);
      data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
      if (!line_ok(line)) return false;
    }
    // Reached only when every line was accepted. After an error the record therefore lacks the
    // defaults as well.
    return finish();
  }

 private:
  static bool skipped(std::string_view line) {
    if (line.empty() || line.front() == '#') return true;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    // A carriage return is not in this set. An empty "LOG FILE SIZE:" line that ends in CR LF is
    // therefore not skipped; it finds no value in line_ok and is refused with KVXCO041E. A blank
    // line with just a carriage return has no colon and is skipped above.
    return line.find_first_not_of(" \t", colon + 1) == std::string_view::npos;
  }

  bool line_ok(std::string_view line) {
    if (skipped(line)) return true;
    // Kept for convert, which has only the value at hand but names the whole line when a yes/no
    // keyword has no message of its own.
    line_ = line;
    for (const Row& row : kRows) {
      Cursor cur{line};
      if (!match_literal(row.keyword, cur)) continue;
      // The value is tried on a copy, so apply receives the cursor still directly behind the
      // colon. This test is also what permits apply, number, server and protocol to dereference
      // their first word or number without checking it again.
      Cursor value = cur;
      if (row.type == Type::text) {
        if (!value.word()) continue;
      } else if (!value.number()) {
        continue;
      }
      return apply(row, line, cur);
    }
    // Also reached when the keyword is known but its value has the wrong form: "LOG FILE SIZE:
    // abc" fails number(), the remaining rows do not match, and the line is reported.
    return report(KVXCO041E, line);
  }

  // The keyword without its colon, as the insert of a message.
  static std::string_view keyword_of(const Row& row) {
    std::string_view k = row.keyword;
    return k.substr(0, k.size() - 1);
  }

  bool apply(const Row& row, std::string_view line, Cursor cur) {
    if (row.counter != 0) {
      uint16_t& count = counters_[row.counter];
      // Tested before counting, so index_ stays within 0 to max - 1: the fifth SERVER line gets
      // index 4, the sixth is refused. Keywords without a counter may be repeated, and the last
      // line wins.
      if (count >= row.max) return report(KVXCO039E, keyword_of(row));
      index_ = count++;
    }
    if (row.type != Type::text) return number(row, cur);
    if (row.conv == Conv::rest_of_line) return rest_of_line(row, cur);
    // The word is read from a copy because server and protocol read the same word again, followed
    // by further ones.
    Cursor probe = cur;
    std::string_view value = *probe.word();
    if (row.conv == Conv::server) return server(cur);
    if (row.conv == Conv::protocol) return protocol(cur);
    // The port keywords get the whole line as well, which they show when the value is too long.
    if (row.conv == Conv::port || row.conv == Conv::init || row.conv == Conv::dial)
      return port_line(row.conv, value, line);
    if (!fits(value, row.size)) return report(KVXCO038E, value);
    return convert(row, value);
  }

  bool number(const Row& row, Cursor cur) {
    uint32_t v = *cur.number();
    // A 16-bit setting is signed: a larger value would turn negative, or
    // lose its high digits, and be refused as not positive or taken as
    // another value.
    if (row.type == Type::u16 && static_cast<int32_t>(v) > 32767) return report(KVXCO376E, keyword_of(row));
    // Zero is refused except for LAN AUTHORIZATION, so a zero found in finish means that the
    // keyword was absent. For 32-bit settings the signed view also refuses everything from 2^31
    // up: 4294967295 is seen as -1 and gets KVXCO373E.
    bool positive = row.type == Type::u16 ? static_cast<int16_t>(v) >= (row.zero_ok ? 0 : 1)
                                          : static_cast<int32_t>(v) >= 1;
    if (!positive) return report(KVXCO373E, keyword_of(row));
    // FILE SYSTEM is the one number with an upper limit of its own: 1 to 7 are accepted, 0 having
    // been refused just before.
    if (row.offset == offsetof(BN_CFG, file_system) && static_cast<uint16_t>(v) > 7)
      return report(KVXCO397E, keyword_of(row));
    // Copied with memcpy, which needs neither the alignment nor the type of the field at this
    // offset.
    auto* field = reinterpret_cast<uint8_t*>(&cfg_) + row.offset;
    if (row.type == Type::u16) {
      uint16_t v16 = static_cast<uint16_t>(v);
      std::memcpy(field, &v16, 2);
    } else {
      std::memcpy(field, &v, 4);
    }
    return true;
  }

  // For the converted keywords whose field is a single byte. A code stored this way changes one
  // byte and nothing beside it.
  uint8_t& byte_at(size_t offset) { return reinterpret_cast<uint8_t*>(&cfg_)[offset]; }

  // Stores a text value whose length apply has already checked. Apart from the plain copy, each
  // conversion checks the word and reports its own error.
  bool convert(const Row& row, std::string_view value) {
    switch (row.conv) {
      case Conv::none:
        co::bytes::field_put(reinterpret_cast<char*>(&byte_at(row.offset)), row.size, value);
        return true;
      case Conv::log_level: {
        char c = value.front();
        // 9 marks a letter that is none of the three. The width of 2 in the table lets just one
        // character through, so "DEBUG" is refused earlier, as too long.
        uint16_t level = (c == 'D' || c == 'd') ? 2 : (c == 'N' || c == 'n') ? 1 : (c == 'M' || c == 'm') ? 0 : 9;
        if (level == 9) return report(*row.error);
        cfg_.log_level = level;
        return true;
      }
      case Conv::machine_type:
      case Conv::configuration:
      case Conv::target_mode: {
        std::string key = upper(value);
        auto code = row.conv == Conv::machine_type    ? look_up(kMachineTypes, key)
                    : row.conv == Conv::configuration ? look_up(kConfigurations, key)
                                                      : look_up(kTargetModes, key);
        if (!code) return report(*row.error);
        // Tested before the store, so the 255 does not reach the record.
        if (row.conv == Conv::configuration && *code == kInstall) return report(KVXCO095E);
        byte_at(row.offset) = *code;
        return true;
      }
      case Conv::authorize: {
        char c = value.front();
        if (c != 'A' && c != 'a' && c != 'N' && c != 'n') return report(*row.error);
        byte_at(row.offset) = (c == 'A' || c == 'a') ? 1 : 0;
        return true;
      }
      case Conv::yes_no: {
        // Only the first letter decides; with at most three characters admitted, "Y", "yes" and
        // "Yep" all give 1.
        char c = value.front();
        if (c != 'Y' && c != 'y' && c != 'N' && c != 'n') {
          // AUTOMATIC TARGET INVENTORY and PLAN FEATURE have no message of their own.
          if (row.error) return report(*row.error);
          return report(KVXCO041E, line_);
        }
        byte_at(row.offset) = (c == 'Y' || c == 'y') ? 1 : 0;
        return true;
      }
      case Conv::mobile_mode: {
        char c = value.front();
        if (c != 'Y' && c != 'y' && c != 'N' && c != 'n') return report(*row.error);
        byte_at(row.offset) = (c == 'Y' || c == 'y') ? CO_MOBILE_FULLY_DISC : CO_MOBILE_DISC;
        return true;
      }
      case Conv::target_address: {
        std::string addr = upper(value);
        // Stored before the check, so after an error the caller's record holds the refused
        // address.
        co::bytes::field_put(cfg_.target_address, addr);
        bool ok = true;
        for (char c : addr) {
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '$' && c != '#' && c != '@') {
            // No early return here: each bad character brings its own message. "AB-C*" shows
            // KVXCO371E twice and then ends the read.
            report(*row.error);
            ok = false;
          }
        }
        return ok;
      }
      case Conv::os_user: {
        std::string user(value);
        // "*" is accepted without asking the system for such an account.
        if (user != "*" && !account_exists(user)) return report(*row.error);
        co::bytes::field_put(cfg_.os_user, user);
        return true;
      }
      // The other conversions are handled in apply and do not come here. A new Conv value without
      // a case would end the read without any message.
      default:
        return false;
    }
  }

  // The rest of the line after the colon, leading blanks and tabs removed;
  // a directory also loses the white space (a carriage return) at its end.
  bool rest_of_line(const Row& row, Cursor cur) {
    // Takes the line behind the colon as it stands: "FILE PATH:  /data/my dir" followed by a
    // carriage return is stored as "/data/my dir".
    std::string_view rest = cur.rest;
    size_t start = rest.find_first_not_of(" \t");
    rest = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
    if (row.offset != offsetof(BN_CFG, inventory_program))
      while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    if (!fits(rest, row.size)) return report(KVXCO038E, rest);
    co::bytes::field_put(reinterpret_cast<char*>(&byte_at(row.offset)), row.size, rest);
    return true;
  }

  // Reads "name protocol address", of which only the name is required. Further words on the line
  // are ignored. All lengths are checked before the entry is touched.
  bool server(Cursor cur) {
    std::string_view name = *cur.word();
    std::optional<std::string_view> prot = cur.word();
    std::optional<std::string_view> addr = cur.word();
    if (name.size() > 63) return report(KVXCO038E, name);
    if (prot && prot->size() > 8) return report(KVXCO038E, *prot);
    if (addr && addr->size() > 256) return report(KVXCO038E, *addr);
    CFG_SERVER& entry = cfg_.server[index_];
    co::bytes::field_put(entry.name, name);
    // A server line with just a name means TCP.
    uint16_t code = CO_PROT_TCP;
    if (prot) {
      static constexpr struct { const char* word; uint16_t code; } kWords[] = {
          {"TCP", 1}, {"tcp", 1}, {"SNA", 2}, {"sna", 2}, {"NBI", 3}, {"nbi", 3},
          {"IPX", 4}, {"ipx", 4}, {"TLI", 4}, {"tli", 4}, {"ASY", 7}, {"asy", 7}};
      // The words are compared exactly, so "TCP" and "tcp" are known but "Tcp" is not. SNA is in
      // the list but is refused for a server just like an unknown word, and both cases show two
      // messages. TLI gets the same code as IPX.
      code = 0;
      for (const auto& w : kWords)
        if (*prot == w.word) code = w.code;
      if (code == 0 || code == CO_PROT_SNA) {
        report(KVXCO361E);
        return report(KVXCO362E);
      }
    }
    entry.protocol = code;
    // ASY cannot do without an address, and takes at most 39 characters where the other protocols
    // take 256.
    if (code == CO_PROT_ASY) {
      if (!addr) return report(KVXCO362E);
      if (addr->size() > 39) return report(KVXCO038E, *addr);
    }
    if (addr) co::bytes::field_put(entry.address, *addr);
    return true;
  }

  // Characters that are not letters count as either case. Trying both cases lets "ASY" and "asy"
  // through but not "Asy".
  static bool all_case(std::string_view w, bool up) {
    return std::all_of(w.begin(), w.end(), [up](char c) {
      return up ? !std::islower(static_cast<unsigned char>(c)) : !std::isupper(static_cast<unsigned char>(c));
    });
  }

  bool protocol(Cursor cur) {
    std::string_view prot = *cur.word();
    std::optional<std::string_view> addr = cur.word();
    // Marks the place behind the address. The two numbers are first read as words, to check their
    // length, and later from here as values.
    Cursor numbers = cur;
    std::optional<std::string_view> n1 = cur.word();
    std::optional<std::string_view> n2 = cur.word();
    if (prot.size() > 3) return report(KVXCO038E, prot);
    if (addr && addr->size() > 256) return report(KVXCO038E, *addr);
    // Four characters at most, so an unsigned value is 9999 or less and fits the 16 bits to which
    // it is cut below.
    if (n1 && n1->size() > 4) return report(KVXCO038E, *n1);
    if (n2 && n2->size() > 4) return report(KVXCO038E, *n2);
    uint16_t code = 0;
    // A word in mixed case leaves the code at 0 and is refused like an unknown protocol.
    if (all_case(prot, true) || all_case(prot, false)) {
      std::string p = upper(prot);
      code = p == "TCP" ? 1 : p == "SNA" ? 2 : p == "NBI" ? 3 : p == "IPX" ? 4 : p == "ASY" ? 7 : 0;
    }
    if (code == 0) return report(KVXCO367E);
    CFG_PROTOCOL& entry = cfg_.protocol[index_];
    entry.protocol = code;
    if (code == CO_PROT_NBI) {
      entry.nbi.num1 = 101;
      if (!addr || addr->size() < 2) return report(KVXCO389E, addr.value_or(""));
      // The name must fit its place ahead of the two numbers.
      if (addr->size() > sizeof(entry.nbi.name) - 1) return report(KVXCO038E, *addr);
    }
    // An entry without an address is complete as it is. "PROTOCOL: TCP" leaves both numbers at 0,
    // and finish then supplies the port from TCP/IP PORT and 600 for the second.
    if (!addr) return true;
    // Takes the next number and moves the cursor on. A missing number gives 0; a word that is no
    // number also gives 0 but is consumed, so the one after it keeps its place: "TCP host x 30"
    // yields 0 and 30.
    auto num = [](Cursor& c) -> uint16_t {
      Cursor probe = c;
      if (!probe.word()) return 0;
      auto v = c.number();
      if (!v) {
        c.word();
        return 0;
      }
      return static_cast<uint16_t>(*v);
    };
    switch (code) {
      case CO_PROT_TCP:
        co::bytes::field_put(entry.address, *addr);
        entry.tcp_port = num(numbers);
        entry.tcp_num2 = num(numbers);
        break;
      case CO_PROT_NBI:
        co::bytes::field_put(entry.nbi.name, *addr);
        entry.nbi.num1 = num(numbers);
        entry.nbi.num2 = num(numbers);
        break;
      case CO_PROT_ASY:
        if (addr->size() > 39) return report(KVXCO038E, *addr);
        co::bytes::field_put(entry.address, *addr);
        break;
      default:  // SNA, IPX
        co::bytes::field_put(entry.address, *addr);
        break;
    }
    return true;
  }

  // PORT opens an entry of the port table, and the INIT and DIAL lines after it belong to that
  // entry. Their order is free, but each may come once per port. INIT is required, DIAL is
  // optional and turns a listening port into a sending one.
  bool port_line(Conv conv, std::string_view value, std::string_view line) {
    if (conv == Conv::port) {
      // The previous port must have had its INIT before a new one begins. The last port has no
      // successor to trigger this test, so finish repeats it.
      if (ports_ > 0 && !init_seen_) return report(KVXCO390E);
      if (value.size() > 19) return report(KVXCO038E, line);
      // The limit of 512 PORT lines in apply bounds this index.
      CFG_PORT& p = rec_.ports[ports_++];
      p = CFG_PORT{};
      co::bytes::field_put(p.name, value);
      // A port listens until a DIAL line for it sets type 1 and listen 0.
      p.type = 2;
      p.listen = 1;
      init_seen_ = dial_seen_ = false;
      return true;
    }
    bool init = conv == Conv::init;
    // False before the first PORT and also when the current port already has this line, so a
    // second INIT for one port gets the same message as an INIT without a port.
    bool waiting = ports_ > 0 && !(init ? init_seen_ : dial_seen_);
    if (!waiting) return report(init ? KVXCO391E : KVXCO392E);
    if (value.size() > 19) return report(KVXCO038E, line);
    CFG_PORT& p = rec_.ports[ports_ - 1];
    if (init) {
      co::bytes::field_put(p.init, value);
      init_seen_ = true;
    } else {
      co::bytes::field_put(p.dial, value);
      p.type = 1;
      p.listen = 0;
      dial_seen_ = true;
      ++dials_;
    }
    return true;
  }

  // Zero stands for "not given". A value above the cap is lowered without a message, and the cap
  // holds for the default too.
  static void default_cap(uint32_t& v, uint32_t def, uint32_t cap) {
    if (v == 0) v = def;
    if (v > cap) v = cap;
  }

  static bool ends_in_sep(const char* s) {
    size_t n = std::strlen(s);
    return n > 0 && s[n - 1] == kSep;
  }

  // The order of the steps counts, as several defaults are computed from fields that earlier steps
  // have settled. An error leaves the remaining steps undone.
  bool finish() {
    BN_CFG& c = cfg_;
    default_cap(c.max_requests, 8192, 65536);
    default_cap(c.max_local_targets, 512, 2000);
    default_cap(c.max_server_conns, 10, 256);
    default_cap(c.max_sts, 10, 256);
    default_cap(c.daca_idle_time, 300, 32767);
    default_cap(c.daca_retry_time, 600, 32767);
    default_cap(c.sts_idle_time, 60, 32767);
    default_cap(c.sts_retry_time, 300, 32767);
    if (c.file_system == 0) c.file_system = 5;
    default_cap(c.max_server_tgts, 10, 2048);
    default_cap(c.max_snads_routes, 800, 800);
    // Both route limits share 1600. max_snads_routes is at most 800 by now, so the subtraction
    // cannot wrap and at least 800 remain; with 500 of those, up to 1100 are allowed here.
    default_cap(c.max_sts_routes, 30, 1600 - c.max_snads_routes);
    if (c.max_dial_retries == 0) c.max_dial_retries = 65535;
    // Needs daca_retry_time with its default already applied: when neither keyword is given, the
    // result is 600.
    if (c.dial_retry_period == 0) c.dial_retry_period = c.daca_retry_time;
    default_cap(c.conn_window_duration, 60, 32767);
    // convert stores 0 for N, so an explicit N and an absent keyword both end as 2.
    if (c.plan_feature == 0) c.plan_feature = 2;
    if (c.file_path[0] == '\0') {
      if (!fits(dir_, sizeof(c.file_path))) return report(KVXCO038E, dir_);
      co::bytes::field_put(c.file_path, dir_);
    }
    if (c.work_area[0] == '\0') {
      // Comes before the separator is added to file_path, hence the test: "/data" and "/data/"
      // both give "/data/work".
      std::string work = std::string(c.file_path) + (ends_in_sep(c.file_path) ? "" : "/") + "work";
      if (!fits(work, sizeof(c.work_area))) return report(KVXCO038E, work);
      co::bytes::field_put(c.work_area, work);
    }

    if (c.name[0] == '\0') return report(KVXCO043E);
    if (c.log_size == 0) return report(KVXCO044E);
    if (c.api_log_size == 0) return report(KVXCO045E);
    if (c.trc_size == 0) return report(KVXCO046E);

    if (ports_ > 0) {
      if (!init_seen_) return report(KVXCO390E);
      // With ports configured there must be one that sends and one that listens. Two ports with
      // one DIAL pass; a single port, no DIAL at all, or a DIAL for every port does not.
      if (ports_ < 2 || dials_ == 0 || dials_ == ports_) return report(KVXCO394E);
    }
    c.num_dial_ports = dials_;

    default_cap(c.max_targets, 600, 40000);
    // The cap is the number of local targets settled above. With MAX LOCAL TARGETS 20 and no MAX
    // CONNECTIONS, the default 50 is lowered to 20.
    default_cap(c.max_conn, 50, std::max<uint32_t>(c.max_local_targets, 1));
    // The cap is the largest 32-bit value, so in effect there is only the default.
    default_cap(c.max_ui, 20, 0xFFFFFFFF);

    if (!ends_in_sep(c.file_path)) {
      size_t n = std::strlen(c.file_path);
      // The separator needs a byte besides the closing null. A path of 255 characters fits the
      // field only if it already ends in the separator.
      if (n + 1 > sizeof(c.file_path) - 1) return report(KVXCO038E, c.file_path);
      c.file_path[n] = kSep;
      c.file_path[n + 1] = '\0';
    }
    // The opposite rule to file_path: one separator at the end of these directories is removed.
    for (char* dir : {c.repository, c.service_area, c.backup_area, c.work_area})
      if (ends_in_sep(dir)) dir[std::strlen(dir) - 1] = '\0';

    if (c.max_attempts == 0) c.max_attempts = 3;
    if (c.target_mode == 0) c.target_mode = 2;
    // Must come before the loops below: without any PROTOCOL line, entry 0 becomes TCP here and
    // then gets its port and second number like a configured one.
    if (c.protocol[0].protocol == 0) c.protocol[0].protocol = CO_PROT_TCP;
    // Set directly, without the account lookup that a configured name goes through.
    if (c.os_user[0] == '\0') co::bytes::field_put(c.os_user, "Administrator");

    for (CFG_PROTOCOL& p : c.protocol) {
      if (p.protocol == CO_PROT_TCP) {
        if (p.tcp_port == 0) p.tcp_port = c.port;
        // TCP/IP PORT is thus required only when some TCP entry has no port of its own.
        if (p.tcp_port == 0) return report(KVXCO047E);
        if (p.tcp_num2 == 0) p.tcp_num2 = 600;
      } else if (p.protocol == CO_PROT_NBI) {
        if (p.nbi.num1 == 101) p.nbi.num1 = 0;
        if (p.nbi.num2 == 0) p.nbi.num2 = 20;
      }
    }
    // A separate loop, since the one above still needs c.port as the file gave it. Afterwards
    // c.port is the port of the first TCP entry: TCP/IP PORT 700 with "PROTOCOL: TCP host 800"
    // ends as 800. Without a TCP entry it stays unchanged.
    for (const CFG_PROTOCOL& p : c.protocol) {
      if (p.protocol == CO_PROT_TCP) {
        c.port = p.tcp_port;
        break;
      }
    }
    return true;
  }

  CFG_RECORD& rec_;
  BN_CFG& cfg_;
  std::string dir_;
  // A view of the line in work; valid only as long as the data given to parse.
  std::string_view line_;
  // Indexed by Row::counter, 1 to 5; slot 0 stays unused because 0 means "not counted".
  std::array<uint16_t, 6> counters_{};
  // The entry for the current SERVER or PROTOCOL line, set in apply.
  uint16_t index_ = 0;
  uint16_t ports_ = 0;
  uint16_t dials_ = 0;
  // This and dial_seen_ describe the latest port only; each PORT line clears both.
  bool init_seen_ = false;
  bool dial_seen_ = false;
};

// Reads a whole file: nullopt when it does not open.
std::optional<std::string> read_whole(const std::string& path) {
  // An empty file gives an empty string and not nullopt; co_get_cfg tells the two apart to choose
  // its message.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

std::string co_cfg_dir() {
  const char* env = std::getenv("kvxcfg");
  // Without the variable the current directory serves, as "./". Otherwise the result ends in one
  // separator, "/opt/q" and "/opt/q/" both giving "/opt/q/", so callers can append a file name
  // directly. A variable that is set but empty gives an empty string, which back() could not
  // handle.
  if (env == nullptr) return std::string(".") + kSep;
  std::string dir = env;
  if (dir.empty()) return dir;
  if (dir.back() == kSep) dir.pop_back();
  return dir + kSep;
}

uint16_t co_db_get_tmpnam(const char* path, char* name_out, size_t name_size, int index, int exists) {
  // The whole path is folded into one file name below tmp by writing "?" for each separator. With
  // index 0 and exists 1, "/etc/qlon.cfg" becomes "tmp/0exists?etc?qlon.cfg" behind the
  // configuration directory.
  std::string name = co_cfg_dir() + "tmp" + kSep + std::to_string(index) + (exists == 1 ? "exists" : "");
  for (const char* p = path; *p; ++p) name += *p == kSep ? '?' : *p;
  if (name_size > 0) co::bytes::field_put(name_out, name_size, name);
  return 0;
}

// The reverse of co_db_get_tmpnam for a bare file name without its directory. Returns 1 when the
// name belongs to the index and 2 otherwise; with 2 the outputs are left untouched.
uint16_t co_db_get_name(char* path_out, size_t path_size, const char* name, int index, int* exists_out) {
  std::string_view rest = name;
  // One digit is compared, so this works for an index from 0 to 9.
  if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0])) || rest[0] - '0' != index) return 2;
  rest.remove_prefix(1);
  *exists_out = 0;
  if (rest.starts_with("exists")) {
    *exists_out = 1;
    rest.remove_prefix(6);
  }
  if (path_size > 0) {
    // A path that does not fit is cut to the buffer without notice. Every "?" turns into a
    // separator, also one that was in the path before the folding.
    size_t n = std::min(rest.size(), path_size - 1);
    for (size_t i = 0; i < n; ++i) path_out[i] = rest[i] == '?' ? kSep : rest[i];
    path_out[n] = '\0';
  }
  return 1;
}

uint16_t co_get_cfg(void* record, uint16_t size) {
  std::string dir = co_cfg_dir();
  std::string path = dir + "qlon.cfg";
  std::optional<std::string> data = read_whole(path);
  bool opened = data.has_value();
  // The empty file is removed before the temporary copy is tried. Whether it had opened is
  // remembered in a variable, as the message further down depends on it.
  if (opened && data->empty()) ::unlink(path.c_str());
  if (!data || data->empty()) {
    char tmp[1024];
    // Index 0 and exists 1 name the copy that stands in for a file which is missing or empty. An
    // error is shown only when this copy is missing or empty too, and the caller's record is then
    // not written.
    co_db_get_tmpnam(path.c_str(), tmp, sizeof tmp, 0, 1);
    std::optional<std::string> copy = read_whole(tmp);
    if (copy && !copy->empty()) {
      data = std::move(copy);
    } else {
      report(opened ? KVXCO037E : KVXCO036E, path);
      return CO_RC_CFG_ERROR;
    }
  }
  // Built on the heap and copied at the end, so the parser always works on a complete record,
  // whatever size the caller passes.
  auto rec = std::make_unique<CFG_RECORD>();
  *rec = CFG_RECORD{};
  Reader reader(*rec, dir);
  bool ok = reader.parse(*data);
  // Done after a failed parse as well. A smaller caller's record gets the leading part; bytes
  // beyond CFG_RECORD in a larger one are not touched.
  std::memcpy(record, rec.get(), std::min<size_t>(size, sizeof(CFG_RECORD)));
  return ok ? CO_OK : CO_RC_CFG_ERROR;
}
