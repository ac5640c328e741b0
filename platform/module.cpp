// Modules: shared libraries loaded by the names the system's code uses
// ("kvxrbtcp.dll", "KVXCX") as "lib<name>.so" in lower case, from the
// program's own directory first, then along the loader's search path. The
// symbols of a module stay local to it: entries are found through symbol().
#include <cctype>
#include <cerrno>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <utility>

#include "platform/process.h"

namespace plat {

Module::Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

int Module::load(const std::string& name) {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  std::string base = name;
  if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) base.resize(base.size() - 4);
  if (base.empty() || base.find('/') != std::string::npos) return ENOENT;
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string file = "lib" + base + ".so";

  const std::string local = program_dir() + "/" + file;
  struct stat st;
  if (stat(local.c_str(), &st) == 0) {
    handle_ = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr ? 0 : ENOEXEC;
  }
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr ? 0 : ENOENT;
}

void* Module::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace plat
