// Scripts of client calls for the simulated machine (script.h): the parser
// that checks a whole script first, and the runner.
#include "platform/vmm/script.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace plat::vmm {

namespace {

struct Reg_Field {
  const char* name;
  uint32_t Client_Reg_Struc::*wide;
  uint16_t Client_Reg_Struc::*narrow;
};

constexpr Reg_Field kRegs[] = {
    {"EAX", &Client_Reg_Struc::Client_EAX, nullptr},       {"EBX", &Client_Reg_Struc::Client_EBX, nullptr},
    {"ECX", &Client_Reg_Struc::Client_ECX, nullptr},       {"EDX", &Client_Reg_Struc::Client_EDX, nullptr},
    {"ESI", &Client_Reg_Struc::Client_ESI, nullptr},       {"EDI", &Client_Reg_Struc::Client_EDI, nullptr},
    {"EBP", &Client_Reg_Struc::Client_EBP, nullptr},       {"ESP", &Client_Reg_Struc::Client_ESP, nullptr},
    {"EIP", &Client_Reg_Struc::Client_EIP, nullptr},       {"EFLAGS", &Client_Reg_Struc::Client_EFlags, nullptr},
    {"CS", nullptr, &Client_Reg_Struc::Client_CS},         {"DS", nullptr, &Client_Reg_Struc::Client_DS},
    {"ES", nullptr, &Client_Reg_Struc::Client_ES},         {"FS", nullptr, &Client_Reg_Struc::Client_FS},
    {"GS", nullptr, &Client_Reg_Struc::Client_GS},         {"SS", nullptr, &Client_Reg_Struc::Client_SS},
};

const Reg_Field* find_reg(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Reg_Field& reg : kRegs)
    if (name == reg.name) return &reg;
  return nullptr;
}

// A hexadecimal number of at most `max`; false for anything else.
bool parse_hex(std::string word, uint32_t max, uint32_t& value) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.erase(0, 2);
  if (!word.empty() && (word.back() == 'h' || word.back() == 'H')) word.pop_back();
  if (word.empty() || word.size() > 8) return false;
  uint64_t n = 0;
  for (char c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    n = n * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  if (n > max) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

std::vector<std::string> words_of(std::string_view line) {
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// One line's step; an empty string when it is right, else what is wrong.
std::string parse_step(const std::vector<std::string>& w, Script_Step& step) {
  using Op = Script_Step::Op;
  const std::string& verb = w[0];
  const size_t n_args = w.size() - 1;
  auto want = [&](size_t n) { return n_args == n ? std::string() : verb + " takes " + std::to_string(n) + " argument(s)"; };
  if (verb == "create") { step.op = Op::create; return want(0); }
  if (verb == "close" || verb == "use") {
    if (auto e = want(1); !e.empty()) return e;
    if (verb == "use" && w[1] == "sys") { step.op = Op::use_sys; return {}; }
    step.op = verb == "close" ? Op::close : Op::use;
    return parse_hex(w[1], 0xFFFFFFFF, step.a) ? std::string() : "bad VM handle \"" + w[1] + "\"";
  }
  if (verb == "mode") {
    if (auto e = want(1); !e.empty()) return e;
    step.op = Op::mode;
    if (w[1] != "v86" && w[1] != "pm") return "mode is v86 or pm, not \"" + w[1] + "\"";
    step.a = w[1] == "pm" ? 1 : 0;
    return {};
  }
  if (verb == "set") {
    step.op = Op::set;
    if (n_args == 0) return "set names at least one REG=VALUE";
    for (size_t i = 1; i < w.size(); ++i) {
      const auto eq = w[i].find('=');
      const Reg_Field* reg = eq == std::string::npos ? nullptr : find_reg(w[i].substr(0, eq));
      uint32_t value = 0;
      if (reg == nullptr) return "no such register in \"" + w[i] + "\"";
      if (!parse_hex(w[i].substr(eq + 1), reg->wide != nullptr ? 0xFFFFFFFF : 0xFFFF, value))
        return "bad value in \"" + w[i] + "\"";
      step.regs.emplace_back(reg->name, value);
    }
    return {};
  }
  if (verb == "int") {
    if (auto e = want(1); !e.empty()) return e;
    step.op = Op::soft_int;
    return parse_hex(w[1], 0xFF, step.a) ? std::string() : "bad interrupt number \"" + w[1] + "\"";
  }
  if (verb == "out") {
    if (auto e = want(2); !e.empty()) return e;
    step.op = Op::out;
    if (!parse_hex(w[1], 0xFFFF, step.a)) return "bad port \"" + w[1] + "\"";
    return parse_hex(w[2], 0xFF, step.b) ? std::string() : "bad byte \"" + w[2] + "\"";
  }
  if (verb == "call") {
    if (n_args == 0) { step.op = Op::call_es_di; return {}; }
    if (auto e = want(1); !e.empty()) return e;
    step.op = Op::call;
    const auto colon = w[1].find(':');
    if (colon == std::string::npos || !parse_hex(w[1].substr(0, colon), 0xFFFF, step.a) ||
        !parse_hex(w[1].substr(colon + 1), 0xFFFF, step.b))
      return "bad address \"" + w[1] + "\" (SEGMENT:OFFSET)";
    return {};
  }
  if (verb == "focus") {
    if (auto e = want(1); !e.empty()) return e;
    step.op = Op::focus;
    return parse_hex(w[1], 0xFFFF, step.a) ? std::string() : "bad device id \"" + w[1] + "\"";
  }
  return "unknown step \"" + verb + "\"";
}

void set_regs(Client_Reg_Struc& regs, const Script_Step& step) {
  for (const auto& [name, value] : step.regs) {
    const Reg_Field* reg = find_reg(name);
    if (reg->wide != nullptr)
      regs.*(reg->wide) = value;
    else
      regs.*(reg->narrow) = static_cast<uint16_t>(value);
  }
}

std::string handle_text(uint32_t vm) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", vm);
  return text;
}

}  // namespace

bool parse_script(std::string_view text, std::vector<Script_Step>& steps, std::string& error) {
  steps.clear();
  error.clear();
  int line_no = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_no;
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    Script_Step step{Script_Step::Op::create, line_no, 0, 0, {}};
    if (std::string why = parse_step(words, step); !why.empty()) {
      error = "line " + std::to_string(line_no) + ": " + why;
      steps.clear();
      return false;
    }
    steps.push_back(std::move(step));
  }
  return true;
}

bool run_script(Machine& machine, const std::vector<Script_Step>& steps, std::string& error, size_t& n_not_run) {
  using Op = Script_Step::Op;
  error.clear();
  n_not_run = 0;
  VM_Handle current = machine.Get_Sys_VM_Handle();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!machine.running()) {
      n_not_run = steps.size() - i;
      return true;
    }
    const Script_Step& step = steps[i];
    if (step.op == Op::use && !machine.vm_exists(step.a)) {
      error = "line " + std::to_string(step.line) + ": no VM " + handle_text(step.a);
      return false;
    }
    Client_Reg_Struc& regs = *machine.client_regs(current);
    switch (step.op) {
      case Op::create:
        if (VM_Handle vm = machine.create_vm(); vm != 0) current = vm;
        break;
      case Op::close:
        machine.close_vm(step.a);
        if (!machine.vm_exists(current)) current = machine.Get_Sys_VM_Handle();
        break;
      case Op::use: current = step.a; break;
      case Op::use_sys: current = machine.Get_Sys_VM_Handle(); break;
      case Op::mode: machine.set_exec_mode(current, step.a == 1 ? Exec_Mode::pm : Exec_Mode::v86); break;
      case Op::set: set_regs(regs, step); break;
      case Op::soft_int: machine.soft_int(current, static_cast<uint8_t>(step.a)); break;
      case Op::out: machine.port_out(current, static_cast<uint16_t>(step.a), static_cast<uint8_t>(step.b)); break;
      case Op::call: machine.call_entry(current, static_cast<uint16_t>(step.a), static_cast<uint16_t>(step.b)); break;
      case Op::call_es_di:
        machine.call_entry(current, regs.Client_ES, static_cast<uint16_t>(regs.Client_EDI));
        break;
      case Op::focus: machine.set_focus(current, static_cast<uint16_t>(step.a)); break;
    }
  }
  return true;
}

}  // namespace plat::vmm
