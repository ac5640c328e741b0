// kvxvmmrun: boots a simulated machine with the devices named on the
// command line and the hardware its script describes, runs the script's
// client calls on it and prints the machine's log.
//
//   kvxvmmrun SCRIPT DEVICE...
//
// A device NAME (1 to 8 letters and digits) is the module "kvx<name>" of
// the program directory, whose entry vxd_device_module() gives its block
// and procedures; the block must carry that name. Exit code 0 when the
// script ran (to its end or to the machine's stop), 1 for a bad command
// line, script or device, 2 when a step named a VM that does not exist.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/vmm/script.h"
#include "platform/vmm/vmm.h"

namespace {

using plat::vmm::Device_Module;
using Module_Entry = const Device_Module* (*)();

bool valid_device_name(const std::string& name) {
  if (name.empty() || name.size() > 8) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Loads the device's module and adds the device; false with a line on
// standard error.
bool add_named_device(plat::vmm::Machine& machine, const std::string& name, std::vector<plat::Module>& modules) {
  if (!valid_device_name(name)) {
    std::fprintf(stderr, "kvxvmmrun: \"%s\" is no device name (1 to 8 letters and digits)\n", name.c_str());
    return false;
  }
  plat::Module module;
  const std::string module_name = "kvx" + name;
  if (module.load(module_name) != 0) {
    std::fprintf(stderr, "kvxvmmrun: device %s: the module %s cannot be loaded\n", name.c_str(), module_name.c_str());
    return false;
  }
  auto entry = reinterpret_cast<Module_Entry>(module.symbol("vxd_device_module"));
  const Device_Module* device = entry != nullptr ? entry() : nullptr;
  if (device == nullptr || plat::vmm::ddb_name(device->ddb) != upper(name)) {
    std::fprintf(stderr, "kvxvmmrun: the module %s holds no device %s\n", module_name.c_str(), upper(name).c_str());
    return false;
  }
  modules.push_back(std::move(module));
  return machine.add_device(*device);
}

bool read_file(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvxvmmrun SCRIPT DEVICE...\n");
    return 1;
  }
  std::string text;
  if (!read_file(argv[1], text)) {
    std::fprintf(stderr, "kvxvmmrun: cannot read the script %s\n", argv[1]);
    return 1;
  }
  std::vector<plat::vmm::Script_Step> steps;
  std::string error;
  if (!plat::vmm::parse_script(text, steps, error)) {
    std::fprintf(stderr, "kvxvmmrun: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // The modules outlive the machine that calls into them.
  std::vector<plat::Module> modules;
  plat::vmm::Machine machine;
  for (int i = 2; i < argc; ++i)
    if (!add_named_device(machine, argv[i], modules)) return 1;
  if (!plat::vmm::setup_machine(machine, steps, error)) {
    std::fprintf(stderr, "kvxvmmrun: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  machine.boot();
  size_t n_not_run = 0;
  const bool ran = plat::vmm::run_script(machine, steps, error, n_not_run);
  machine.shutdown();
  for (const std::string& line : machine.log()) std::printf("%s\n", line.c_str());
  if (n_not_run > 0) std::printf("(%zu script step(s) not run: the machine had stopped)\n", n_not_run);
  if (!ran) {
    std::fprintf(stderr, "kvxvmmrun: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  return 0;
}
