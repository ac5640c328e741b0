// Scripts of client calls for the simulated machine (script.h): the parser
// that checks a whole script first, and the runner.
#include "platform/vmm/script.h"

#include <algorithm>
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
  struct Port_Verb {
    const char* verb;
    uint32_t io_type;
    uint32_t max;
  };
  static constexpr Port_Verb port_verbs[] = {{"out", Byte_Output, 0xFF},
                                             {"outw", Word_Output, 0xFFFF},
                                             {"outd", Dword_Output, 0xFFFFFFFF},
                                             {"in", Byte_Input, 0}};
  for (const Port_Verb& p : port_verbs) {
    if (verb != p.verb) continue;
    const bool out = (p.io_type & Output) != 0;
    if (auto e = want(out ? 2 : 1); !e.empty()) return e;
    step.op = Op::port;
    step.c = p.io_type;
    if (!parse_hex(w[1], 0xFFFF, step.a)) return "bad port \"" + w[1] + "\"";
    if (!out) return {};
    return parse_hex(w[2], p.max, step.b) ? std::string()
                                          : std::string(verb == "out" ? "bad byte" : "bad value") + " \"" + w[2] + "\"";
  }
  if (verb == "irq") {
    if (auto e = want(1); !e.empty()) return e;
    step.op = Op::irq;
    return parse_hex(w[1], 0xFF, step.a) ? std::string() : "bad interrupt number \"" + w[1] + "\"";
  }
  if (verb == "adapter" || verb == "poke") {
    const bool poke = verb == "poke";
    step.op = poke ? Op::poke : Op::adapter;
    if (n_args < (poke ? 2u : 1u)) return verb + (poke ? " takes an address and bytes" : " takes port bytes");
    if (poke && !parse_hex(w[1], 0xFFFFFFFF, step.a)) return "bad address \"" + w[1] + "\"";
    for (size_t i = poke ? 2 : 1; i < w.size(); ++i) {
      uint32_t byte = 0;
      if (!parse_hex(w[i], 0xFF, byte)) return "bad byte \"" + w[i] + "\"";
      step.bytes.push_back(static_cast<uint8_t>(byte));
    }
    return {};
  }
  if (verb == "memory" || verb == "dump") {
    if (auto e = want(2); !e.empty()) return e;
    step.op = verb == "memory" ? Op::memory : Op::dump;
    if (!parse_hex(w[1], 0xFFFFFFFF, step.a)) return "bad address \"" + w[1] + "\"";
    return parse_hex(w[2], 0xFFFFFFFF, step.b) ? std::string() : "bad size \"" + w[2] + "\"";
  }
  if (verb == "selector") {
    if (auto e = want(3); !e.empty()) return e;
    step.op = Op::selector;
    if (!parse_hex(w[1], 0xFFFF, step.a)) return "bad selector \"" + w[1] + "\"";
    if (!parse_hex(w[2], 0xFFFFF, step.b)) return "bad address \"" + w[2] + "\" (below 100000h)";
    return parse_hex(w[3], 0xFFFFFFFF, step.c) ? std::string() : "bad limit \"" + w[3] + "\"";
  }
  if (verb == "call" || verb == "routine") {
    if (verb == "call" && n_args == 0) { step.op = Op::call_es_di; return {}; }
    if (auto e = want(1); !e.empty()) return e;
    step.op = verb == "call" ? Op::call : Op::routine;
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

bool is_hardware(const Script_Step& step) {
  return step.op == Script_Step::Op::adapter || step.op == Script_Step::Op::memory;
}

std::string handle_text(uint32_t vm) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", vm);
  return text;
}

void poke(Machine& machine, const Script_Step& step) {
  const std::span<uint8_t> to = machine.physical_bytes(step.a, static_cast<uint32_t>(step.bytes.size()));
  if (to.empty())
    machine.log_memory(step.a, static_cast<uint32_t>(step.bytes.size()));  // says "not held"
  else
    std::copy(step.bytes.begin(), step.bytes.end(), to.begin());
}

}  // namespace

bool parse_script(std::string_view text, std::vector<Script_Step>& steps, std::string& error) {
  steps.clear();
  error.clear();
  int line_no = 0;
  bool client_steps = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_no;
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    Script_Step step;
    step.line = line_no;
    std::string why = parse_step(words, step);
    if (why.empty() && is_hardware(step) && client_steps) why = words[0] + " comes before the other steps";
    client_steps = client_steps || !is_hardware(step);
    if (!why.empty()) {
      error = "line " + std::to_string(line_no) + ": " + why;
      steps.clear();
      return false;
    }
    steps.push_back(std::move(step));
  }
  return true;
}

bool setup_machine(Machine& machine, const std::vector<Script_Step>& steps, std::string& error) {
  error.clear();
  for (const Script_Step& step : steps) {
    bool ok = true;
    if (step.op == Script_Step::Op::adapter) {
      Scsi_Adapter adapter;
      adapter.port_bytes = step.bytes;
      ok = machine.install_scsi_adapter(adapter);
    } else if (step.op == Script_Step::Op::memory) {
      ok = machine.add_physical_memory(step.a, step.b);
    }
    if (!ok) {
      error = "line " + std::to_string(step.line) + ": the machine refused it";
      return false;
    }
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
      case Op::adapter:
      case Op::memory: break;  // set up before boot
      case Op::port: {
        uint32_t data = step.b;
        machine.port_io(current, static_cast<uint16_t>(step.a), step.c, data);
        break;
      }
      case Op::irq: machine.hardware_int(current, static_cast<uint8_t>(step.a)); break;
      case Op::poke: poke(machine, step); break;
      case Op::dump: machine.log_memory(step.a, step.b); break;
      case Op::selector:
        machine.set_descriptor(static_cast<uint16_t>(step.a), machine.vm_linear_base(machine.Get_Sys_VM_Handle()) + step.b,
                               step.c);
        break;
      case Op::routine: machine.add_routine(static_cast<uint16_t>(step.a), static_cast<uint16_t>(step.b)); break;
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
