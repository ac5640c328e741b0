// The text of a dynamic group's selection rule (mrxgidtr.h).
#include "ui/target_dialogs/mrxgidtr.h"

#include <cstdlib>
#include <cstring>

#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

const choice_item comb_op_table[6] = {
    {0, kCombAnd, "AND "}, {0, kCombOr, "OR "}, {0, kCombAndNot, "AND NOT "},
    {0, kCombOrNot, "OR NOT "}, {0, kCombNone, ""}, {0, kCombNot, "NOT "}};
const choice_item comb_op_table_first_rule[2] = {{0, kCombNone, ""}, {0, kCombNot, "NOT "}};
const char int_comb_op_table[6][4] = {"& ", "| ", "& !", "| !", "", "!"};
const choice_item open_paren_table[2] = {{0, 0, ""}, {0, 1, "("}};
const choice_item close_paren_table[2] = {{0, 0, ""}, {0, 1, ")"}};
const choice_item token_op_table[6] = {{0, 0, "="}, {0, 1, "<>"}, {0, 2, ">"},
                                       {0, 3, "<"}, {0, 4, ">="}, {0, 5, "<="}};
const char int_token_op_table[6][3] = {"=", "!=", ">", "<", ">=", "<="};
const char token_type_table_from_tar[4][4] = {"TPM", "THW", "DHW", "CMS"};
const char token_type_table_from_cat[4][4] = {"TPM", "THW", "DHW", "OPS"};

const hw_keyword hw_keywords_table[152] = {
    {1, "Inventory.dateAcquired"}, {2, "OperatingSystem"}, {3, "OperatingSystem.version"}, {4, "PWS.memorySizeMb"},
    {5, "PWS.parallelPorts"}, {6, "PWS.serialPorts"}, {90, "PWS.planar/"}, {7, "PWS.planarFRUNumber/"},
    {8, "PWS.busType/"}, {91, "PWS.biosType/"}, {9, "PWS.biosRevisionLevel/"}, {10, "PWS.biosLevelDate/"},
    {11, "PWSType.processor/"}, {12, "PWS.coProcessor/"}, {13, "PWSType.processorSpeed/"}, {14, "DisketteDrives"},
    {15, "DisketteDrive/"}, {16, "DisketteDrive.type/"}, {92, "DisketteDrive.adapter/"},
    {17, "Display.adapterType/"}, {18, "Display.type/"}, {19, "Display.memory/"}, {20, "Display.colors/"},
    {21, "Display.hozResolution/"}, {22, "Display.verResolution/"}, {23, "Display.hozSize/"},
    {24, "Display.verSize/"}, {25, "FixedDisks"}, {26, "FixedDisk.capacityMb/"}, {27, "LogicalDisk.driveLetter/"},
    {28, "LogicalDisk.volumeLabel/"}, {29, "LogicalDisk.fileSystem/"}, {30, "LogicalDisk.availCapacityMb/"},
    {93, "Keyboard.adapter/"}, {31, "Keyboard.type/"}, {32, "Keyboard.countryCode/"},
    {33, "Keyboard.subCountryCode/"}, {34, "Keyboard.codePage/"}, {35, "Equipment.machineModel"},
    {36, "Mouse.type/"}, {37, "Mouse.buttons/"}, {38, "Printer/"}, {39, "Printer.driver/"},
    {40, "DASD.adapterType/"}, {41, "DASD.adapterAttributes/"}, {42, "DASD.adapterIOType/"},
    {43, "EthernetAdapter/"}, {44, "EthernetAdapter.address/"}, {45, "TRAdapter/"}, {46, "TRAdapter.address/"},
    {47, "AdapterBoards/"}, {48, "AudioVideo/"}, {49, "Bridge/"}, {50, "CDROM/"}, {51, "CDROM.capacityMb/"},
    {52, "ChannelExtender/"}, {53, "CommunicationController/"}, {54, "CsuOrDsu/"}, {55, "DigitalTandemSwitch/"},
    {56, "ECS/"}, {57, "Encryptor/"}, {58, "Gateway/"}, {59, "IODev/"}, {60, "IODevice/"}, {61, "IP_Interface/"},
    {62, "IP_Network.ip_address/"}, {63, "IP_Network.ip_subnet_mask/"}, {64, "IP_Network.ip_network_name/"},
    {65, "MagnetoOpticalDrive/"}, {66, "MagnetoOpticalDrive.capacityMb/"}, {67, "MAU/"}, {68, "MediaFilter/"},
    {69, "Memory/"}, {70, "Modem/"}, {71, "Modem.circuitConditioning/"}, {72, "Modem.currentOperatngSpd/"},
    {73, "Modem.fallbackSpeed/"}, {74, "Modem.synchronization/"}, {75, "Modem.transmissionMode/"},
    {76, "MultifunctionDevice/"}, {77, "Multiplexer/"}, {78, "PBX/"}, {79, "Plotter/"}, {80, "PowerEquipment/"},
    {81, "ProtocolConverter/"}, {82, "Repeater/"}, {83, "Router/"}, {84, "SerialDevice/"}, {85, "SerialPort/"},
    {86, "SIMM/"}, {87, "SIMM.capacityMb/"}, {88, "Streamer/"}, {89, "Streamer.capacityMb/"},
    {94, "Tablet.adapter/"}, {95, "Tablet.type/"}, {96, "ParallelPort/"}, {97, "MultiprotocolPort/"},
    {98, "PortMaster/"}, {99, "ProtocolDriver/"}, {100, "SCSIAdapter/"}, {101, "OpticalAdapter/"},
    {102, "PWS.language/"}, {103, "TTY/"}, {104, "TTY.speed/"}, {105, "PTY/"}, {106, "HFT/"}, {107, "DLC/"},
    {108, "LVM/"}, {109, "LFT/"}, {110, "RCM/"}, {111, "CDROM.typeModel/"}, {112, "Tape/"},
    {113, "Tape.typeModel/"}, {114, "NetworkInterface/"}, {115, "MultiSubchannel/"}, {116, "Adapter/"},
    {117, "Driver/"}, {118, "Drawer/"}, {119, "OtherDevice/"}, {120, "PWS.cacheSizeKb"}, {121, "Display.adapters"},
    {122, "Mouses"}, {123, "DisketteDrives"}, {124, "Keyboards"}, {125, "Plotters"}, {126, "Printers"},
    {127, "Tablets"}, {128, "TTYs"}, {129, "PTYs"}, {130, "HFTs"}, {131, "DCLs"}, {132, "LVMs"}, {133, "LFTs"},
    {134, "RCMs"}, {135, "TRAdapters"}, {136, "EthernetAdapters"}, {137, "NetworkInterfaces"},
    {138, "MultiSubchannels"}, {139, "CDROMs"}, {140, "PWS.coProcessors"}, {141, "Tapes"}, {142, "ParallelPorts"},
    {143, "SerialPorts"}, {144, "MultiprotocolPorts"}, {145, "ProtocolDrivers"}, {146, "SCSIAdapters"},
    {147, "OpticalAdapters"}, {148, "Drawers"}, {149, "OtherAdapters"}, {150, "OtherDrivers"},
    {151, "OtherDevices"}, {0, ""},
};

namespace {

// The loaded tables' ids and status numbers; their texts come from the
// string table.
constexpr struct {
  uint32_t ids, status;
} kStatusRows[15] = {{7704, 0},  {7705, 1},  {7706, 2},  {7707, 3},  {7708, 4},
                     {7709, 5},  {7710, 6},  {7711, 7},  {7712, 8},  {7713, 9},
                     {7714, 10}, {7715, 11}, {7716, 12}, {3577, 128}, {7717, 15}};
constexpr uint32_t kOsIds[15] = {3322, 3324, 3323, 3715, 3716, 3717, 3718, 3719,
                                 7726, 7727, 7622, 3720, 7691, 7669, 7692};
constexpr unsigned kLoadedChars = 50;

constexpr const char* kRuleTrace = "DynTargetsRuleWnd";

template <size_t N>
void copy_text(char (&to)[N], unsigned id) {
  const mrxcv::ResString text(id, kLoadedChars);
  std::strncpy(to, text.Addr(), N - 1);
  to[N - 1] = '\0';
}

// A walk over one rule of a text that never reads past the text, nor past
// the rule's budget of characters counted from where the rule began.
class RuleCursor {
 public:
  RuleCursor(std::string_view text, size_t start) : text_(text), start_(start), pos_(start) {}

  bool at_end() const { return pos_ >= text_.size(); }
  bool budget_used() const { return pos_ - start_ >= kRuleBudget; }
  // A character may be read or stepped over.
  bool ok() const { return !at_end() && !budget_used(); }
  char ch() const { return ok() ? text_[pos_] : '\0'; }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }

  void skip_blanks() {
    while (ok() && text_[pos_] == ' ') ++pos_;
  }
  bool step_over(char c) {
    if (ch() != c) return false;
    ++pos_;
    return true;
  }
  // Steps over n characters; false when the text or the budget ends first.
  bool step(size_t n) {
    for (; n > 0; --n) {
      if (!ok()) return false;
      ++pos_;
    }
    return true;
  }
  // Steps up to the next `stop`; true when it was found (the end of the
  // text ending the run too when `end_ends`), false when the budget ran out.
  bool run_to(char stop, bool end_ends) {
    while (ok() && text_[pos_] != stop) ++pos_;
    if (at_end()) return end_ends;
    return !budget_used();
  }
  std::string_view from(size_t begin) const { return text_.substr(begin, pos_ - begin); }

 private:
  std::string_view text_;
  size_t start_, pos_;
};

void trace_off_end() { UI_TRC(2, kRuleTrace, "ERROR: came off end of rule"); }

// The value as step 9 of an internal rule writes it; false when a CM
// status or OS value names no row.
bool written_value(const rule_fields& f, const RuleTexts& texts, std::string& out) {
  if (f.key_type != kKeyStatusOrOs) {
    out = is_digit(f.rule_value) ? f.rule_value : "\"" + f.rule_value + "\"";
    return true;
  }
  if (texts.key_set == 0) {
    for (const cms_entry& row : texts.cms) {
      if (row.ids != 0 && f.rule_value == row.text) {
        out = std::to_string(row.status);
        return true;
      }
    }
  } else {
    for (const ops_entry& row : texts.ops) {
      if (row.ids != 0 && f.rule_value == row.text) {
        out = row.text;
        return true;
      }
    }
  }
  UI_TRC(2, kRuleTrace, "Error: did not find CM Status or OPS string");
  return false;
}

// Every comparison operator between blanks, and one blank behind; a
// string holds the copy, which may grow to three times the rule.
std::string operators_spaced(std::string_view rule) {
  static constexpr const char* kOperators[] = {"!=", ">=", "<=", "=", ">", "<"};
  const std::string_view scanned = rule.substr(0, kRuleBudget);
  std::string copy;
  for (size_t i = 0; i < scanned.size();) {
    bool found = false;
    for (const char* op : kOperators) {
      const size_t n = std::strlen(op);
      if (scanned.substr(i, n) == op) {
        copy.append(" ").append(op).append(" ");
        i += n;
        found = true;
        break;
      }
    }
    if (!found) copy += scanned[i++];
  }
  return copy + ' ';
}

// A choice value the bound combination table holds, else its first row's.
unsigned bound_comb_choice(unsigned value, bool first_rule) {
  if (first_rule) return value == kCombNot ? kCombNot : kCombNone;
  return value <= kCombNot ? value : kCombAnd;
}

// The shown text of a stored CM status number; the value itself when it
// is not a number or no row has it.
std::string status_shown(const std::string& value, const RuleTexts& texts) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return value;
  const unsigned long status = std::strtoul(value.c_str(), nullptr, 10);
  for (const cms_entry& row : texts.cms) {
    if (row.ids != 0 && row.status == status) return row.text;
  }
  return value;
}

std::string field_text(std::string_view text) { return std::string(text.substr(0, kRuleFieldChars)); }

}  // namespace

const char* RuleTexts::prefix(unsigned key_type) const {
  const auto& table = key_set == 0 ? token_type_table_from_tar : token_type_table_from_cat;
  return key_type < 4 ? table[key_type] : "";
}

RuleTexts load_rule_texts(int key_set) {
  RuleTexts texts;
  texts.key_set = key_set;
  const unsigned type_ids[4] = {7696, 7697, 7698, key_set == 0 ? 7699u : 7728u};
  for (size_t i = 0; i < 4; ++i) texts.key_types[i] = mrxcv::ResString(type_ids[i], 0).Addr();
  for (size_t i = 0; i < std::size(kStatusRows); ++i) {
    texts.cms[i].ids = kStatusRows[i].ids;
    texts.cms[i].status = kStatusRows[i].status;
    copy_text(texts.cms[i].text, kStatusRows[i].ids);
  }
  for (size_t i = 0; i < std::size(kOsIds); ++i) {
    texts.ops[i].ids = kOsIds[i];
    copy_text(texts.ops[i].text, kOsIds[i]);
  }
  return texts;
}

RuleText get_rule_from_fields(const rule_fields& fields, const RuleTexts& texts) {
  // The editor's fields hold at most 49 characters; a caller's longer text
  // is cut the same way so that both texts keep to their buffers.
  rule_fields f = fields;
  f.key_name = field_text(f.key_name);
  f.rule_value = field_text(f.rule_value);
  const unsigned comb = f.comb_op <= kCombNot ? f.comb_op : kCombNone;
  const unsigned op = f.token_op <= 5 ? f.token_op : kOpEqual;
  const char* open = f.open_paren == 1 ? "(" : "";
  const char* close = f.close_paren == 1 ? ")" : "";

  std::string value;
  const bool has_value = written_value(f, texts, value);
  RuleText rule;
  rule.internal = std::string(int_comb_op_table[comb]) + open + texts.prefix(f.key_type) + "." + f.key_name + " " +
                  int_token_op_table[op] + " " + value + " " + close;
  const std::string& type_text = f.key_type < 4 ? texts.key_types[f.key_type] : std::string();
  rule.display = std::string(comb_op_table[comb].text) + open + type_text + ":" + f.key_name + " " +
                 token_op_table[op].text + " " + (has_value ? f.rule_value : std::string()) + " " + close;
  return rule;
}

std::vector<std::string> put_rules_in_array(std::string_view whole) {
  const std::string_view text = whole.substr(0, kRuleTextBytes);
  std::vector<std::string> rules;
  size_t next = 0;
  while (next < text.size() && rules.size() < kMaxRules) {
    RuleCursor c(text, next);
    c.skip_blanks();
    if (!c.ok()) {
      // Blanks behind the last rule end the text; a budget spent on them
      // is a rule that came off its end.
      if (c.budget_used()) trace_off_end();
      break;
    }
    const size_t begin = c.pos();
    if (c.ch() == '|' || c.ch() == '&' || c.ch() == '!') c.step(1);
    c.skip_blanks();
    c.step_over('!');
    c.skip_blanks();
    c.step_over('(');
    c.skip_blanks();
    // The key: its prefix and separator, then up to the next blank; the
    // operator's first character, and its second when it is no blank.
    if (!c.step(4) || !c.run_to(' ', false)) {
      trace_off_end();
      break;
    }
    c.skip_blanks();
    if (!c.step(1)) {
      trace_off_end();
      break;
    }
    if (c.ok() && c.ch() != ' ') c.step(1);
    const size_t operator_end = c.pos();
    c.skip_blanks();
    if (c.budget_used()) {
      trace_off_end();
      break;
    }
    // The text may end where the value would begin: the value is empty,
    // as the editor writes an empty value of the last rule, and the rule
    // ends behind its operator rather than being lost.
    if (c.at_end()) {
      rules.emplace_back(text.substr(begin, operator_end - begin));
      break;
    }
    if (c.step_over('"')) {
      if (!c.run_to('"', true)) {
        trace_off_end();
        break;
      }
      c.step_over('"');
    } else if (!c.run_to(' ', true)) {
      trace_off_end();
      break;
    }
    // A close parenthesis past blanks belongs to the rule.
    const size_t value_end = c.pos();
    c.skip_blanks();
    if (!c.step_over(')')) c.set_pos(value_end);
    if (c.pos() - begin >= kRuleBudget) {
      trace_off_end();
      break;
    }
    rules.emplace_back(c.from(begin));
    next = c.pos();
  }
  return rules;
}

void put_rule_in_fields(std::string_view rule, bool first_rule, const RuleTexts& texts, rule_fields& f) {
  const std::string copy = operators_spaced(rule);
  RuleCursor c(copy, 0);
  const auto off_end = [&c] {
    if (c.ok()) return false;
    trace_off_end();
    return true;
  };

  if (off_end()) return;
  unsigned comb = kCombNone;
  if (c.step_over('|')) {
    comb = kCombOr;
  } else if (c.step_over('&')) {
    comb = kCombAnd;
  } else if (c.step_over('!')) {
    comb = kCombNot;
  }
  c.skip_blanks();
  if (c.step_over('!')) comb += 2;
  f.comb_op = bound_comb_choice(comb, first_rule);

  c.skip_blanks();
  if (off_end()) return;
  f.open_paren = c.step_over('(') ? 1 : 0;

  c.skip_blanks();
  if (off_end()) return;
  const std::string_view key = std::string_view(copy).substr(c.pos(), 3);
  for (unsigned type = 0; type < 4; ++type) {
    if (key == texts.prefix(type)) {
      f.key_type = type;
      break;
    }
  }
  if (!c.step(4)) return (void)off_end();
  const size_t name_begin = c.pos();
  if (!c.run_to(' ', false)) return (void)off_end();
  f.key_name = field_text(c.from(name_begin));

  c.skip_blanks();
  if (off_end()) return;
  const size_t op_len = copy.size() > c.pos() + 1 && copy[c.pos() + 1] != ' ' ? 2 : 1;
  const std::string_view op = std::string_view(copy).substr(c.pos(), op_len);
  for (unsigned i = 0; i < 6; ++i) {
    if (op == int_token_op_table[i]) {
      f.token_op = i;
      c.step(op.size());
      break;
    }
  }

  c.skip_blanks();
  if (off_end()) return;
  const bool quoted = c.step_over('"');
  const size_t value_begin = c.pos();
  if (!c.run_to(quoted ? '"' : ' ', true)) return (void)off_end();
  const std::string value = field_text(c.from(value_begin));
  f.rule_value = texts.status_key(f.key_type) ? status_shown(value, texts) : value;

  c.step_over('"');
  c.skip_blanks();
  if (c.budget_used()) return (void)off_end();
  f.close_paren = c.ch() == ')' ? 1 : 0;
}

std::string join_rules(const std::vector<std::string>& rules) {
  std::string text = " ";
  for (const std::string& rule : rules) text.append(rule).append(" ");
  return text;
}

bool is_digit(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool passes = (c >= '0' && c <= '9') || (i == 0 ? c == '-' : c == '.');
    if (!passes) return false;
  }
  return true;
}
