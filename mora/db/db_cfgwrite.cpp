// Configuration record families and their text writers (records and locks in
// db_cfgwrite.h).
//
// What the base configuration reader (mora/co/cfg.cpp) reads back of what
// these writers print: every number line, the words of the enumerations,
// "YES"/"NO" flags and the SERVER lines (name, protocol word, address). It
// refuses what the writers print for codes outside their lists ("Unknown"),
// and it gives its defaults to lines that are missing or empty.
#include "mora/db/db_cfgwrite.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/trace.h"
#include "mora/db/db_keyorder.h"
#include "mora/db/db_kwparse.h"
#include "mora/db/db_textfile.h"
#include "mora/db/kvxdb.h"

namespace {

// The first two names each serve both the get and the put function of their family, so a changed
// name moves reader and writer together. kCfgFile is used by put_new_cfg alone, since get_cfg and
// put_cfg work on the shared record.
constexpr char kScfFile[] = "snadscfg";
constexpr char kUcfFile[] = "user_config";
constexpr char kCfgFile[] = "qlon.cfg";


// A text field of a record, up to its terminator or its end.

const char* flag_word(uint8_t v) { return v == 1 ? "YES" : v == 0 ? "NO" : "Unknown"; }

// Only 1 and 2 are tested; 0 and any other value print as "M", so unlike flag_word this has no
// "Unknown" for a code out of range.
const char* log_level_word(uint16_t v) { return v == 2 ? "D" : v == 1 ? "N" : "M"; }

// Value 4 has no case of its own: it and the values above 5 take the default word.
const char* configuration_word(uint8_t v) {
  switch (v) {
    case 0: return "CLIENT";
    case 1: return "BASE";
    case 2: return "SERVER_NO_COMMS";
    case 3: return "SERVER_WITH_COMMS";
    case 5: return "REMOTE_ADMIN_BASE";
    default: return "REMOTE_ADMIN_SERVER";
  }
}

const char* machine_type_word(uint8_t v) {
  // The index is the stored code, so the order is fixed and a new word can only go at the end.
  // Codes 1 and 15 hold "Unknown" to keep the later words in place: 16 gives IRIX, 18 gives WIN95,
  // and 19 is already past the table.
  static constexpr const char* kWords[] = {"Vantix",  "Unknown",    "Orlane", "HP_UX", "DOS",    "WINDOWS",
                                           "SUNOS",   "SOLARIS",    "MAC",    "NCR",   "NETWARE", "WINDOWS_NT",
                                           "SCO",     "SINIX",      "NORVEX", "Unknown", "IRIX",  "KROM",
                                           "WIN95"};
  return v < std::size(kWords) ? kWords[v] : "Unknown";
}

// PLAN FEATURE is on when 1 (the reader stores Y as 1, absent as 2).
const char* plan_word(uint8_t v) { return v == 1 ? "Y" : "N"; }

// A null result means the code has no word; add_servers has to test for it before it appends the
// text.
const char* protocol_word(uint16_t v) {
  switch (v) {
    case CO_PROT_TCP: return "TCP";
    case CO_PROT_NBI: return "NBI";
    case CO_PROT_IPX: return "IPX";
    case CO_PROT_ASY: return "ASY";
    default: return nullptr;
  }
}

// FILE PATH is left out when it is what the reader takes without it.
bool default_file_path(const BN_CFG& c) { return text_field(c.file_path) == co_cfg_dir(); }

// One SERVER line per entry up to the first empty one: the name and, when
// they are not the reader's defaults, the protocol word and the address.
void add_servers(std::string& text, const BN_CFG& c) {
  for (const CFG_SERVER& s : c.server) {
    std::string line = text_field(s.name);
    if (line.empty()) break;
    std::string address = text_field(s.address);
    const char* word = protocol_word(s.protocol);
    // The word comes before the address on the line, so TCP is spelled out as soon as there is an
    // address. With the name "a": TCP without address gives "a", IPX without address "a IPX", TCP
    // with address "h" gives "a TCP h". A code without a word counts as TCP when an address
    // follows and leaves the bare name otherwise.
    if (!address.empty() || (word && s.protocol != CO_PROT_TCP)) {
      line += ' ';
      line += word ? word : "TCP";
    }
    if (!address.empty()) line += ' ' + address;
    text_printf(text, "SERVER:               %s\n", line.c_str());
  }
}

// Used by unparse_cfg and unparse_mig_cfg, like add_limits, add_areas and add_servers. A keyword
// added to one of these four also has to enter kMigOwned; otherwise merge_cfg_text keeps the
// file's old line and adds the new one at the end, leaving two.
void add_head(std::string& text, const BN_CFG& c) {
  text_printf(text, "WORKSTATION NAME:     %s\n", text_field(c.name).c_str());
  text_printf(text, "MESSAGE LOG LEVEL:    %s\n", log_level_word(c.log_level));
  text_printf(text, "LAN AUTHORIZATION:    %hu\n", c.lan_auth);
  text_printf(text, "LOG FILE SIZE:        %lu\n", static_cast<unsigned long>(c.log_size));
  text_printf(text, "TRACE FILE SIZE:      %lu\n", static_cast<unsigned long>(c.trc_size));
  text_printf(text, "API TRACE FILE SIZE:  %lu\n", static_cast<unsigned long>(c.api_log_size));
  text_printf(text, "TCP/IP PORT:          %hu\n", c.port);
  text_printf(text, "MAX TARGETS:          %lu\n", static_cast<unsigned long>(c.max_targets));
}

void add_areas(std::string& text, const BN_CFG& c) {
  // FILE PATH is the one optional line here. An empty area field still prints its keyword with
  // nothing behind it, which the reader answers with its default.
  if (!default_file_path(c)) text_printf(text, "FILE PATH:            %s\n", text_field(c.file_path).c_str());
  text_printf(text, "REPOSITORY:           %s\n", text_field(c.repository).c_str());
  text_printf(text, "SERVICE AREA:         %s\n", text_field(c.service_area).c_str());
  text_printf(text, "BACKUP AREA:          %s\n", text_field(c.backup_area).c_str());
  text_printf(text, "WORK AREA:            %s\n", text_field(c.work_area).c_str());
}

void add_limits(std::string& text, const BN_CFG& c) {
  text_printf(text, "MAX CONNECTIONS:      %lu\n", static_cast<unsigned long>(c.max_conn));
  text_printf(text, "MAX USER INTERFACES:  %lu\n", static_cast<unsigned long>(c.max_ui));
  text_printf(text, "CONFIGURATION:        %s\n", configuration_word(c.configuration));
  text_printf(text, "MACHINE TYPE:         %s\n", machine_type_word(c.machine_type));
}

// The reduced writer of the database migration and the keywords it owns
// (a keyword it leaves out because its value is the reader's default is
// still owned: its old line goes).
constexpr const char* kMigOwned[] = {
    "WORKSTATION NAME", "MESSAGE LOG LEVEL", "LAN AUTHORIZATION", "LOG FILE SIZE", "TRACE FILE SIZE",
    "API TRACE FILE SIZE", "TCP/IP PORT", "MAX TARGETS", "MAX LOCAL TARGETS", "MAX CONNECTIONS",
    "MAX USER INTERFACES", "CONFIGURATION", "MACHINE TYPE", "FILE PATH", "REPOSITORY", "SERVICE AREA",
    "BACKUP AREA", "WORK AREA", "SERVER"};
constexpr uint32_t kDefaultLocalTargets = 512;

// Appends to text and returns only the number of bytes added. Each keyword printed here is listed
// in kMigOwned, which is what lets merge_cfg_text exchange the old lines for these.
uint32_t unparse_mig_cfg(std::string& text, const BN_CFG& c) {
  size_t start = text.size();
  add_head(text, c);
  // Leaving the line out is how the default gets into the file. If the file says 800 and the
  // record says 512, nothing is printed, the merge drops the owned old line, and the reader falls
  // back to its default.
  if (c.max_local_targets != kDefaultLocalTargets)
    text_printf(text, "MAX LOCAL TARGETS:    %lu\n", static_cast<unsigned long>(c.max_local_targets));
  add_limits(text, c);
  add_areas(text, c);
  add_servers(text, c);
  return static_cast<uint32_t>(text.size() - start);
}

// A keyword without its blanks and tabs: the reader lets a blank of its
// keyword match any run of white space.
std::string squeeze(std::string_view keyword) {
  // Case and all other characters stay. "MAX  TARGETS" and "MAX TARGETS" both become "MAXTARGETS",
  // while "MAX LOCAL TARGETS" remains a different key.
  std::string out;
  for (char c : keyword)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

// `text` is a view into the string given to split_lines, without the newline, so that string must
// outlive the lines and stay unchanged while they are used. `key` is a string of its own.
struct CfgLine {
  std::string key;  // squeezed keyword, empty for a line without one
  std::string_view text;
};

// A last line without a newline still counts, and a final newline opens no extra empty line:
// "a\n\nb" gives three lines, "a\n" gives one, and empty text gives none.
std::vector<CfgLine> split_lines(std::string_view text) {
  std::vector<CfgLine> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // The key ends at the first colon, so further colons in the value do no harm. Empty lines,
    // lines starting with '#' and lines without a colon get an empty key, which merge_cfg_text
    // takes as a line to copy unchanged.
    size_t colon = line.find(':');
    bool keyed = !line.empty() && line.front() != '#' && colon != std::string_view::npos;
    lines.push_back({keyed ? squeeze(line.substr(0, colon)) : std::string(), line});
  }
  return lines;
}

// Walks the current lines in order: a line with an owned key gives way to the fresh lines of that
// key, any other line is copied where it stands. With SERVER owned, the current lines "#x",
// "SERVER: a", "DIAL: 1", "SERVER: b" and the fresh lines "SERVER: c", "SERVER: d" give "#x",
// "SERVER: c", "SERVER: d", "DIAL: 1".
std::string merge_cfg_text(const std::string& current, const std::string& fresh, std::span<const char* const> owned) {
  std::vector<std::string> owned_keys;
  for (const char* k : owned) owned_keys.push_back(squeeze(k));
  auto is_owned = [&](const std::string& key) {
    return std::find(owned_keys.begin(), owned_keys.end(), key) != owned_keys.end();
  };
  std::vector<CfgLine> news = split_lines(fresh);
  std::vector<std::string> placed;
  std::string out;
  // Handles each key once. The first old line of a key brings in all its fresh lines, later old
  // lines of that key add nothing, and an owned key without a fresh line vanishes. Without the
  // `placed` list, repeated SERVER lines would multiply.
  auto place = [&](const std::string& key) {
    if (std::find(placed.begin(), placed.end(), key) != placed.end()) return;
    placed.push_back(key);
    for (const CfgLine& n : news)
      if (n.key == key) out.append(n.text).append("\n");
  };
  for (const CfgLine& old : split_lines(current)) {
    if (!old.key.empty() && is_owned(old.key)) {
      place(old.key);
    } else {
      out.append(old.text).append("\n");
    }
  }
  // Fresh keys that the current text did not have go to the end in the writer's order. For an
  // empty current text this loop alone produces the whole file.
  for (const CfgLine& n : news) place(n.key);
  return out;
}

// ---- keyword tables ------------------------------------------------------------

constexpr KW_ROW kScfTable[] = {
    kw_row("ORIGIN HOP COUNT", KW_UINT16, 2, offsetof(DB_SNADS_CFG, origin_hop_count)),
    kw_row("MAX CRMU", KW_UINT16, 2, offsetof(DB_SNADS_CFG, max_crmu)),
    kw_row("TRANSMISSION HOLD TIME", KW_UINT32, 4, offsetof(DB_SNADS_CFG, trans_hold_time)),
    kw_row("ALLOCATION FAILURE RETRY TIME", KW_UINT32, 4, offsetof(DB_SNADS_CFG, alloc_retry_time)),
    kw_end(),
};

// In this and the next three lists the "NULL" row must stay last, because right_word ends its
// search there. The upper-case words stand before the lower-case ones so that the first match for
// a value, the one that gets printed, is the upper-case spelling.
constexpr KW_WORD kAccessWords[] = {{"NONE", 0},   {"VIEW", 1},   {"MODIFY", 2},  {"none", 0},
                                    {"view", 1},   {"modify", 2}, {"NULL", 0}};
// The values are sums of the UA_CM_* bits, so every combination needs a row of its own: INST&ACT
// is 1 + 8 = 9 and EXEC&AUTH&ACT is 2 + 4 + 8 = 14.
constexpr KW_WORD kCmWords[] = {
    {"NONE", 0},           {"INSTALL", 1},         {"EXECUTE", 2},        {"INST&EXEC", 3},
    {"AUTHORISE", 4},      {"INST&AUTH", 5},       {"EXEC&AUTH", 6},      {"INST&EXEC&AUTH", 7},
    {"ACTIVATE", 8},       {"INST&ACT", 9},        {"EXEC&ACT", 10},      {"INST&EXEC&ACT", 11},
    {"AUTH&ACT", 12},      {"INST&AUTH&ACT", 13},  {"EXEC&AUTH&ACT", 14}, {"ALL", 15},
    {"none", 0},           {"install", 1},         {"execute", 2},        {"inst&exec", 3},
    {"authorise", 4},      {"inst&auth", 5},       {"exec&auth", 6},      {"inst&exec&auth", 7},
    {"activate", 8},       {"inst&act", 9},        {"exec&act", 10},      {"inst&exec&act", 11},
    {"auth&act", 12},      {"inst&auth&act", 13},  {"exec&auth&act", 14}, {"all", 15},
    {"NULL", 0}};
constexpr KW_WORD kDistWords[] = {{"NONE", 0}, {"SEND", 1}, {"RETRIEVE", 2}, {"ALL", 3},   {"none", 0},
                                  {"send", 1}, {"retrieve", 2}, {"all", 3},  {"NULL", 0}};
constexpr KW_WORD kTargetWords[] = {{"ALL", 0}, {"OWN_TARGET", 1}, {"all", 0}, {"own_target", 1}, {"NULL", 0}};

// One right of a user class: its keyword stem, its word list and the text
// the writer pads it with.
struct Right {
  const char* stem;
  const KW_WORD* words;
  const char* pad;
};
// The position of a row is the byte offset of that right in USER_AUTH_CLASS: TCQ is row 4 and
// `tcq` is byte 4. make_ucf_table and unparse_ucf both compute offsets from it, so reordering the
// rows would attach keywords to the wrong bytes. The eighth byte, `spare`, has no row.
constexpr Right kRights[] = {
    {"CONFIG", kAccessWords, "      "}, {"PREP", kAccessWords, "      "}, {"CM", kCmWords, "          "},
    {"DIST", kDistWords, "      "},     {"TCQ", kAccessWords, "      "},  {"SYSTEM", kAccessWords, "      "},
    {"TARGET", kTargetWords, "      "},
};
// The order is fixed here too: the index times 8 is the start of the class's group in
// USER_AUTH_CONFIG, and the index plus 1 is the digit of the numbered keywords.
constexpr const char* kClasses[] = {"USER", "PREP", "ADMN"};
constexpr size_t kRightsN = std::size(kRights);
constexpr size_t kClassesN = std::size(kClasses);

constexpr std::string_view sv(const char* s) { return std::string_view(s); }

// "<RIGHT>_<CLASS>" and "<RIGHT><n>" (1 USER, 2 PREP, 3 ADMN) for every
// right and class, then the end row.
constexpr auto make_ucf_table() {
  // Two spellings of 7 rights for 3 classes make 42 rows, and the end row makes 43.
  std::array<KW_ROW, 2 * kRightsN * kClassesN + 1> table{};
  size_t i = 0;
  for (int numbered = 0; numbered < 2; ++numbered) {
    for (size_t c = 0; c < kClassesN; ++c) {
      for (size_t r = 0; r < kRightsN; ++r) {
        char keyword[32] = {};
        size_t n = 0;
        for (char ch : sv(kRights[r].stem)) keyword[n++] = ch;
        if (numbered) {
          keyword[n++] = static_cast<char>('1' + c);
        } else {
          keyword[n++] = '_';
          for (char ch : sv(kClasses[c])) keyword[n++] = ch;
        }
        // Both spellings lead to the same byte: CM_PREP and CM2 each have c = 1 and r = 2, which
        // gives offset 8 + 2 = 10.
        table[i++] = kw_row(std::string_view(keyword, n), KW_WORD_LIST, 1, static_cast<uint16_t>(8 * c + r),
                            kRights[r].words);
      }
    }
  }
  table[i] = kw_end();
  return table;
}
constexpr auto kUcfTable = make_ucf_table();

// The word the writer prints for a right's value.
const char* right_word(const Right& right, uint8_t value) {
  // The target list is recognised by its address. Its values other than 1 print as ALL, whereas
  // the other lists fall back to NONE when no row matches: a CM value of 5 prints INST&AUTH, a
  // value of 16 prints NONE.
  if (right.words == kTargetWords) return value == 1 ? "OWN_TARGET" : "ALL";
  for (const KW_WORD* w = right.words; std::strcmp(w->word, "NULL") != 0; ++w)
    if (w->value == value) return w->word;
  return "NONE";
}

template <typename Record>
bool whole(uint32_t length) {
  // A longer buffer passes as well. The put functions test this before they hand the record on,
  // because the text writers read a full record and ignore their own length argument.
  return length >= sizeof(Record);
}

}  // namespace

// ---- base configuration ------------------------------------------------------

uint32_t unparse_cfg(CO_CTX ctx, std::string& text, const void* record, uint32_t) {
  CO_TRACE_FUNCTION(ctx);
  const BN_CFG& c = *static_cast<const BN_CFG*>(record);
  size_t start = text.size();
  add_head(text, c);
  add_limits(text, c);
  text_printf(text, "PLAN FEATURE:         %s\n", plan_word(c.plan_feature));
  add_areas(text, c);
  text_printf(text, "AUTHORIZE:   %s\n", c.authorize == 1 ? "ALL" : c.authorize == 0 ? "NONE" : "Unknown");
  text_printf(text, "MAX REQUESTS:        %lu\n", static_cast<unsigned long>(c.max_requests));
  text_printf(text, "MAX LOCAL TARGETS:   %lu\n", static_cast<unsigned long>(c.max_local_targets));
  text_printf(text, "MAX SERVER CONNS:    %lu\n", static_cast<unsigned long>(c.max_server_conns));
  text_printf(text, "MAX STS:             %lu\n", static_cast<unsigned long>(c.max_sts));
  text_printf(text, "DACA IDLE TIME:      %lu\n", static_cast<unsigned long>(c.daca_idle_time));
  text_printf(text, "DACA RETRY TIME:     %lu\n", static_cast<unsigned long>(c.daca_retry_time));
  text_printf(text, "STS IDLE TIME:       %lu\n", static_cast<unsigned long>(c.sts_idle_time));
  text_printf(text, "STS RETRY TIME:      %lu\n", static_cast<unsigned long>(c.sts_retry_time));
  text_printf(text, "INVENTORY PROGRAM:   %s\n", text_field(c.inventory_program).c_str());
  text_printf(text, "AUTOMATIC CLIENT UPGRADE:  %s\n", flag_word(c.aut_cli_upgrade));
  text_printf(text, "TARGET PASSWORD AUTHENTICATION:   %s\n", flag_word(c.target_pwd_authentication));
  text_printf(text, "FILE SYSTEM:    %hu\n", c.file_system);
  text_printf(text, "MAX SERVER TARGETS:  %lu\n", static_cast<unsigned long>(c.max_server_tgts));
  text_printf(text, "MAX SNADS ROUTES:    %lu\n", static_cast<unsigned long>(c.max_snads_routes));
  text_printf(text, "MAX STS ROUTES:      %lu\n", static_cast<unsigned long>(c.max_sts_routes));
  text_printf(text, "MAX ATTEMPTS:   %hu\n", c.max_attempts);
  text_printf(text, "AUTOMATIC TARGET REGISTRATION:  %s\n", flag_word(c.autom_targ_reg));
  // The previous release's record has no inventory, alert or window fields.
  if (!kDbPreviousLayout) text_printf(text, "AUTOMATIC TARGET INVENTORY:  %s\n", flag_word(c.autom_targ_inv));
  text_printf(text, "TARGET MODE:  %s\n", c.target_mode == 2 ? "PUSH" : c.target_mode == 1 ? "PULL" : "Unknown");
  // An empty address, seen by its first byte, gets no line at all, and OS USER below is treated
  // alike. INVENTORY PROGRAM, in contrast, prints its keyword even when the value is empty.
  if (c.target_address[0] != '\0') text_printf(text, "TARGET ADDRESS:  %s\n", text_field(c.target_address).c_str());
  text_printf(text, "EXTEND FILE SYSTEM ON STORE:  %s\n", flag_word(c.extend_jfs_onstore));
  text_printf(text, "AUTOMATIC TARGET INFO UPDATE:  %s\n", flag_word(c.autom_trg_update));
  text_printf(text, "AUTOMATIC TARGET DELETION:  %s\n", flag_word(c.autom_trg_delete));
  if (!kDbPreviousLayout) {
    text_printf(text, "WELKIN ALERT:  %s\n", flag_word(c.alerting_welkin));
    text_printf(text, "CONNECTION WINDOW DURATION:      %lu\n", static_cast<unsigned long>(c.conn_window_duration));
  }
  add_servers(text, c);
  if (c.os_user[0] != '\0') text_printf(text, "OS USER:  %s\n", text_field(c.os_user).c_str());
  // Counts only what this call added, so text may already hold other content.
  auto n = static_cast<uint32_t>(text.size() - start);
  co_trc2(ctx, 0, TRC_DB, "unparse_cfg", "return data = %lu", static_cast<unsigned long>(n));
  return n;
}

uint16_t get_cfg(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  const void* shared = co_croca(ctx, 1);
  // A shorter buffer gets the front part of the record; in a longer one the bytes beyond
  // sizeof(BN_CFG) stay as they were. Both cases return 0.
  std::memcpy(record, shared, std::min<size_t>(length, sizeof(BN_CFG)));
  return co_trc_fn_.ret(0);
}

uint16_t put_cfg(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  // A shorter record would leave the shared record half replaced.
  if (!whole<BN_CFG>(length)) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  // Only the shared record changes here and no file is written; put_new_cfg is the function that
  // does both. Success is reported as DBE_REPLACED, not as 0.
  std::memcpy(co_croca(ctx, 1), record, sizeof(BN_CFG));
  return co_trc_fn_.ret(DBE_REPLACED);
}

// Runs in the order read, merge, write, share. The copy into the shared record comes last, so an
// error in reading or writing the file returns before other processes can see the new values.
uint16_t put_new_cfg(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (!whole<BN_CFG>(length)) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  const BN_CFG& c = *static_cast<const BN_CFG*>(record);
  char path[256];
  get_filename(ctx, kCfgFile, path, 0, nullptr);
  std::string current;
  uint16_t rc = get_unparsed(ctx, path, current);
  // A file that does not exist yet is accepted, so the first call can create it.
  if (rc != 0 && rc != DBE_NOT_FOUND) return co_trc_fn_.ret(rc);
  // If the added newline stayed, split_lines would see one more empty line, and each rewrite would
  // lengthen the file by a blank line.
  if (!current.empty()) current.pop_back();  // the newline the reader adds
  std::string fresh;
  unparse_mig_cfg(fresh, c);
  rc = put_unparsed(ctx, path, merge_cfg_text(current, fresh, kMigOwned));
  // The write may report 0 or DBE_REPLACED for success; the caller gets DBE_REPLACED for both.
  if (rc != 0 && rc != DBE_REPLACED) return co_trc_fn_.ret(rc);
  std::memcpy(co_croca(ctx, 1), &c, sizeof(BN_CFG));
  return co_trc_fn_.ret(DBE_REPLACED);
}

// ---- SNA/DS configuration ----------------------------------------------------

uint32_t unparse_scf(CO_CTX ctx, std::string& text, const void* record, uint32_t) {
  CO_TRACE_FUNCTION(ctx);
  const auto& s = *static_cast<const DB_SNADS_CFG*>(record);
  size_t start = text.size();
  // The keyword with its colon is padded to 34 columns to line up the values: "ORIGIN HOP COUNT:"
  // has 17 characters and gets 17 blanks, the longest keyword has 30 and gets 4.
  text_printf(text, "%-34s%hu\n", "ORIGIN HOP COUNT:", s.origin_hop_count);
  text_printf(text, "%-34s%hu\n", "MAX CRMU:", s.max_crmu);
  text_printf(text, "%-34s%lu\n", "TRANSMISSION HOLD TIME:", static_cast<unsigned long>(s.trans_hold_time));
  text_printf(text, "%-34s%lu\n", "ALLOCATION FAILURE RETRY TIME:", static_cast<unsigned long>(s.alloc_retry_time));
  return static_cast<uint32_t>(text.size() - start);
}

// Reading goes by the keywords of kScfTable and writing by those in unparse_scf. A keyword changed
// in only one of them would no longer be read back.
uint16_t get_scf(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_parsed(ctx, DB_SCF, kScfFile, 0, nullptr, 0, kScfTable, record, length));
}

uint16_t put_scf(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (!whole<DB_SNADS_CFG>(length)) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  return co_trc_fn_.ret(put_parsed(ctx, kScfFile, 0, nullptr, unparse_scf, record, length));
}

// ---- user configuration --------------------------------------------------------

uint32_t unparse_ucf(CO_CTX ctx, std::string& text, const void* record, uint32_t) {
  CO_TRACE_FUNCTION(ctx);
  const auto* bytes = static_cast<const uint8_t*>(record);
  size_t start = text.size();
  for (size_t c = 0; c < kClassesN; ++c) {
    for (size_t r = 0; r < kRightsN; ++r) {
      const Right& right = kRights[r];
      // Uses the same 8 * c + r as make_ucf_table, so each value returns to its byte when read:
      // SYSTEM_ADMN is byte 16 + 5 = 21. Only the spelling with the class name is written; the
      // numbered one is for reading.
      text_printf(text, "%s_%s:%s%s\n", right.stem, kClasses[c], right.pad, right_word(right, bytes[8 * c + r]));
    }
  }
  return static_cast<uint32_t>(text.size() - start);
}

uint16_t get_ucf(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_parsed(ctx, DB_UCF, kUcfFile, 0, nullptr, 0, kUcfTable.data(), record, length));
}

uint16_t put_ucf(CO_CTX ctx, uint32_t, void*, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  // unparse_ucf reads up to byte 22 without looking at the length, so a short record has to be
  // refused here.
  if (!whole<USER_AUTH_CONFIG>(length)) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  return co_trc_fn_.ret(put_parsed(ctx, kUcfFile, 0, nullptr, unparse_ucf, record, length));
}
