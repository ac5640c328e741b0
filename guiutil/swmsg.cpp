// The message table, the catalog texts with their inserts and the message
// of a return code (swmsg.h), and the display operations of the server
// connection that show them in the boxes of kvxvuut1.
#include "guiutil/swmsg.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "cli/qlon_int.h"
#include "guiutil/swsrvcon.h"
#include "mora/co/catalog.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"
#include "outside/kvxvuut1/kvxvuut1.h"

const RbRcMapEntry* const rbapi_errors = rb_rc_map;
const int rbapi_errors_rows = kRbMapRows;

namespace {

constexpr uint16_t kUnexpectedRow = 122;  // KVXCL019E in the command line's message list
// The first limit cuts the raw catalog text while its eight-character prefix is still there,
// leaving at most 257 characters; the second applies after the inserts are filled.
constexpr size_t kCatalogTextMax = 265, kMessageMax = 255;

struct NamedEntry {
  const char* name;
  uint8_t kind;
};
// The default table in its order (a name may stand twice).
constexpr NamedEntry kDefaultNames[] = {
    {"KVXSG004E", 2}, {"KVXSG036W", 4}, {"KVXSG037W", 4}, {"KVXSG038I", 0}, {"KVXSG033E", 2}, {"KVXSG001E", 2},
    {"KVXSG005E", 2}, {"KVXSG006E", 2}, {"KVXSG007E", 2}, {"KVXSG012I", 0}, {"KVXSG008E", 2}, {"KVXCL058E", 2},
    {"KVXCL075E", 2}, {"KVXCL195E", 2}, {"KVXCL193E", 2}, {"KVXCL071E", 2}, {"KVXCL788E", 2}, {"KVXCL185E", 2},
    {"KVXCL213E", 2}, {"KVXCL220E", 2}, {"KVXCL787I", 0}, {"KVXSG028I", 0}, {"KVXCL213E", 2}, {"KVXCL215E", 2},
    {"KVXCL205E", 2}, {"KVXSG029E", 2}, {"KVXCO062E", 2}, {"KVXSG030E", 2}, {"KVXCL235E", 2},
};
constexpr size_t kDefaultCount = sizeof kDefaultNames / sizeof kDefaultNames[0];
static_assert(kDefaultCount == 29);

// Resolves the names once, under a once_flag because all default tables share this array; its
// static storage keeps their pointers valid. KVXCL213E fills two entries of the same kind, so a
// search may stop at the first.
const MessageTableEntry* default_entries() {
  static MessageTableEntry entries[kDefaultCount];
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < kDefaultCount; ++i)
      entries[i] = {co_msg_name_num(nullptr, kDefaultNames[i].name), kDefaultNames[i].kind, 0};
  });
  return entries;
}

uint16_t message_of(const char* name) { return co_msg_name_num(nullptr, name); }

void trace(const char* text) {
  if (co_trc_test(sw_task_context, 0, SW_TRC_COMPONENT) != 0)
    co_trc2(sw_task_context, 0, SW_TRC_COMPONENT, "handle_all_rc", "%s", text);
}

}  // namespace

MessageTable::MessageTable() : count_(kDefaultCount), entries_(default_entries()) {}

// The size is in bytes: 12 bytes give 3 entries. The array must outlive the table, which keeps
// only the pointer.
MessageTable::MessageTable(const MessageTableEntry* entries, size_t size_bytes)
    : count_(static_cast<uint16_t>(size_bytes / sizeof(MessageTableEntry))), entries_(entries) {}

// Zero is refused even when an entry holds it, so an entry without a message number can't be
// found.
const MessageTableEntry* MessageTable::FindMessage(uint16_t number) const {
  for (uint16_t i = 0; i < count_; ++i)
    if (entries_[i].number == number && number != 0) return &entries_[i];
  return nullptr;
}

// Finds the code's row, then goes through its cl_rc to the message number. A match in row 4 with
// cl_rc 10 returns element 9's msg and sets `matched` to 1; with cl_rc 122 it returns element
// 121's and sets 5. Adding 1 to the row keeps 0 free to mean no match.
uint16_t handle_all_rc(CO_CTX, uint16_t rc, int* matched) {
  int row = 0;
  while (row < rbapi_errors_rows && rbapi_errors[row].rb_rc != rc) ++row;
  // Preset for an unknown code without `matched`, which reaches the final return with this index.
  uint16_t index = kUnexpectedRow;
  if (row < rbapi_errors_rows) {
    trace("Matched error");
    index = rbapi_errors[row].cl_rc;
    if (matched != nullptr) *matched = index == kUnexpectedRow ? row + 1 : 1;
  } else if (matched != nullptr) {
    trace("Flag not matched");
    *matched = 0;
    return 0;
  } else {
    trace("Out of date with RBRC.H?");
  }
  return clim_error_table[index - 1].msg;
}

namespace {

// A numbered insert "%N$[flags][width][.precision]s" at `at`: the insert's
// index and how it is laid out, and where the conversion ends. Only a
// string conversion counts; the text is never handed to a formatter, so no
// other conversion in a catalog text can read or write an argument.
struct InsertSpec {
  // `end` is the position of the closing 's'. A precision of 0 empties the insert, so the optional
  // is needed to tell it from no precision at all.
  size_t index = 0, width = 0, end = 0;
  std::optional<size_t> precision;
  bool left = false;
};

// For "%2$-10.5s" the result is index 1, left, width 10, precision 5 and `end` at `at` + 8. Text
// that breaks the pattern gives nullopt, and fill_message then keeps its '%'.
std::optional<InsertSpec> insert_spec(std::string_view text, size_t at) {
  if (at + 3 >= text.size() || text[at + 1] < '1' || text[at + 1] > '9' || text[at + 2] != '$') return std::nullopt;
  InsertSpec spec;
  spec.index = static_cast<size_t>(text[at + 1] - '1');
  size_t i = at + 3;
  // Flags other than '-' are accepted without effect: "%1$05s" pads with blanks to width 5.
  for (; i < text.size() && std::strchr("-+ #0", text[i]) != nullptr; ++i) spec.left = spec.left || text[i] == '-';
  // Moves `i` past at most three digits, so a value stays within 999. A fourth digit is left
  // standing and fails the test for 's' below.
  const auto digits = [&](size_t& value) {
    const size_t from = i;
    for (; i < text.size() && i - from < 3 && text[i] >= '0' && text[i] <= '9'; ++i)
      value = value * 10 + static_cast<size_t>(text[i] - '0');
  };
  digits(spec.width);
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t precision = 0;
    digits(precision);
    spec.precision = precision;
  }
  // A conversion takes at most 11 characters from its '%' to its 's'.
  if (i >= text.size() || text[i] != 's' || i - at + 1 > 11) return std::nullopt;
  spec.end = i;
  return spec;
}

}  // namespace

// Works in one pass: inserts go straight to the output and are not scanned again, so a '%' inside
// an insert stays as it is.
std::string fill_message(std::string_view text, const std::vector<std::string>& inserts) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const std::optional<InsertSpec> spec = insert_spec(text, i);
    if (!spec) {
      out += '%';
      continue;
    }
    std::string_view insert = spec->index < inserts.size() ? std::string_view(inserts[spec->index]) : std::string_view();
    // The cut comes before the padding is measured: "abcd" with width 5 and precision 2 becomes
    // three blanks and "ab".
    if (spec->precision) insert = insert.substr(0, *spec->precision);
    // Compared first because the subtraction is unsigned and would wrap for an insert longer than
    // the width.
    const std::string pad(spec->width > insert.size() ? spec->width - insert.size() : 0, ' ');
    if (!spec->left) out += pad;
    out += insert;
    if (spec->left) out += pad;
    i = spec->end;
  }
  return out;
}

std::string sw_catalog_text(CO_CTX ctx, uint16_t number) {
  std::string text = co_catgets(ctx, number, CO_MSG_FALLBACK);
  if (text.size() > kCatalogTextMax) text.resize(kCatalogTextMax);
  // The entry's flag characters stand in front of its name.
  return text.size() > 8 ? text.substr(8) : std::string();
}

// "%s" and "%d" count alike because the arguments are already text. One argument for "%s %d" gives
// that argument and an empty text. The limit of nine matches the single digit insert_spec accepts.
std::vector<std::string> sw_format_inserts(const char* format, const std::vector<std::string>& args) {
  std::vector<std::string> inserts;
  size_t next = 0;
  for (const char* p = format; p != nullptr && *p != '\0' && inserts.size() < 9; ++p) {
    if (p[0] != '%' || (p[1] != 'd' && p[1] != 's')) continue;
    inserts.push_back(next < args.size() ? args[next] : std::string());
    ++next;
    ++p;
  }
  return inserts;
}

// The switch picks codes with a message of their own; the rest go to handle_all_rc. The box kind
// is set here, not looked up in the connection's message table, so the message need not be in that
// table.
SwRcMessage sw_rc_message(CO_CTX ctx, uint16_t rc, const std::string& server) {
  SwRcMessage m;
  if (rc == 0) return m;
  m.shown = true;
  m.entry.kind = SW_BOX_ERROR;
  const char* name = nullptr;
  switch (rc) {
    case 0x3001:
    case 0x3005:
    case 0x3014:
      name = "KVXSG004E";
      m.inserts = {server};
      break;
    case 0x6126: name = "KVXCL788E"; break;
    case 0x6123: name = "KVXCL220E"; break;
    case 0x5050:
      name = "KVXSG037W";
      m.entry.kind = SW_BOX_QUESTION;
      break;
    case 0x5024: name = "KVXCL235E"; break;
    case 0x6121:
    case 0x6122: name = "KVXCL185E"; break;
    case 0x6114: name = "KVXCL213E"; break;
    case 0x6116: name = "KVXCL215E"; break;
    case 0x6102: name = "KVXCL205E"; break;
    case 0x0138: name = "KVXCO062E"; break;
    case 0x0139: name = "KVXSG030E"; break;
    case 0x6119:
    case 0x6120: name = "KVXSG029E"; break;
    default: break;
  }
  if (name != nullptr) {
    m.entry.number = message_of(name);
    return m;
  }
  // Without `matched` an unknown code comes back as KVXCL019E, not 0. That message then gets the
  // code in decimal: 0x1234 would be inserted as "4660".
  m.entry.number = handle_all_rc(ctx, rc);
  if (m.entry.number == KVXCL019E) m.inserts = {std::to_string(rc)};
  return m;
}

uint16_t SwServerConnection::GetCatalogMessage(uint16_t number, std::string& text) {
  text = sw_catalog_text(taskContext_, number);
  return 0;
}

// Returns the box's own result, or 1 with no box for an unlisted kind.
int SwServerConnection::showBox(const MessageTableEntry& entry, const std::string& text) {
  std::string shown = text.size() > kMessageMax ? text.substr(0, kMessageMax) : text;
  switch (entry.kind) {
    case SW_BOX_INFO: return SwInfoBox(owner_, static_cast<uint16_t>(titleId_), shown, entry.number).show();
    case SW_BOX_WARNING: return SwWarnBox(owner_, static_cast<uint16_t>(titleId_), shown, entry.number).show();
    case SW_BOX_ERROR: return SwCatastrophicBox(owner_, static_cast<uint16_t>(titleId_), shown, entry.number).show();
    case SW_BOX_QUESTION:
    case SW_BOX_QUESTION2: return SwQuestionBox(owner_, static_cast<uint16_t>(titleId_), shown, entry.number).show();
    default: return 1;
  }
}

int SwServerConnection::displayCat(const MessageTableEntry& entry, const char* format,
                                   const std::vector<std::string>& args) {
  // Without an insert format the arguments fill the text's own numbered
  // conversions in order.
  const std::vector<std::string> inserts = format != nullptr ? sw_format_inserts(format, args) : args;
  return showBox(entry, fill_message(sw_catalog_text(taskContext_, entry.number), inserts));
}

// The table supplies the box kind, so a number it lacks shows nothing and gives 1, the same result
// as an unlisted kind in showBox.
int SwServerConnection::displayMessage(uint16_t number, const char* format, const std::vector<std::string>& args) {
  const MessageTableEntry* entry = messageTable_->FindMessage(number);
  if (entry == nullptr) return 1;
  return displayCat(*entry, format, args);
}

// Returns the code unchanged and drops the box's result, so a caller learns nothing here of the
// answer to the question shown for 0x5050.
uint16_t SwServerConnection::handle_uc_rc(int, uint16_t rc) {
  const SwRcMessage m = sw_rc_message(taskContext_, rc, getServerName().empty() ? server_ : getServerName());
  if (m.shown) displayCat(m.entry, nullptr, m.inserts);
  return rc;
}
