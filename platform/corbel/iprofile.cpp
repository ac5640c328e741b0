// Settings profiles over the machine's registry (iprofile.h).
#include "platform/corbel/iprofile.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/corbel/iclass.h"
#include "platform/registry.h"

namespace corbel {

namespace {

// Turns a profile name, an application and a key into one registry path under the local machine
// hive and stores each setting as a value of that key. Reads, writes, deletes and listings build
// their paths through the same helpers, which reject malformed levels before the registry is
// touched. Registry return codes pass through one checker that raises IException, except where a
// query answers false or a missing key means an empty list. The object holds just the profile name
// and the default application, so no setting is cached between calls.
constexpr std::string_view kValue = "Data";

// A level of the path is one registry key name: no backslash may split it
// into two.
void check_level(std::string_view what, std::string_view level) {
  if (level.empty() || level.find('\\') != std::string_view::npos)
    throw IException("The profile " + std::string(what) + " \"" + std::string(level) + "\" is not valid.");
}

// Takes rc as an errno number: its text ends the message, and the number itself travels in the
// exception.
void check(int rc, const std::string& what) {
  if (rc != 0) throw IException(what + ": " + std::strerror(rc) + ".", static_cast<uint32_t>(rc));
}

}  // namespace

IProfile::IProfile(std::string_view name, std::string_view defaultApplication)
    : name_(name), application_(defaultApplication) {
  // The default application is not checked here, since it may be empty; applicationPath checks it
  // once a call falls back on it.
  check_level("name", name_);
}

std::string IProfile::applicationPath(std::string_view application) const {
  const std::string_view app = application.empty() ? std::string_view(application_) : application;
  check_level("application", app);
  return "Software\\" + name_ + "\\" + std::string(app);
}

std::string IProfile::keyPath(std::string_view application, std::string_view key) const {
  // The level check makes "a\b" an error here instead of a setting one level deeper.
  check_level("key", key);
  return applicationPath(application) + "\\" + std::string(key);
}

void IProfile::addOrReplaceElementWithKey(std::string_view key, std::string_view text, std::string_view application) {
  const std::string path = keyPath(application, key);
  // Replacing a setting takes this path too, so it relies on the create call returning 0 for a key
  // that exists.
  check(plat::reg_create_key(plat::kHiveLocalMachine, path), "The profile " + name_ + " cannot be written");
  check(plat::reg_set_string(plat::kHiveLocalMachine, path, kValue, text), "The profile " + name_ + " cannot be written");
}

void IProfile::addOrReplaceElementWithKey(std::string_view key, int32_t value, std::string_view application) {
  const std::string path = keyPath(application, key);
  uint8_t word[4];
  const auto u = static_cast<uint32_t>(value);
  // Lowest byte first, whatever the host's byte order: 258 is stored as 2, 1, 0, 0. elementWithKey
  // reassembles it in the same order.
  for (int i = 0; i < 4; ++i) word[i] = static_cast<uint8_t>(u >> (8 * i));
  check(plat::reg_create_key(plat::kHiveLocalMachine, path), "The profile " + name_ + " cannot be written");
  check(plat::reg_set_value(plat::kHiveLocalMachine, path, kValue, plat::kRegDword, word),
        "The profile " + name_ + " cannot be written");
}

std::string IProfile::elementWithKey(std::string_view key, std::string_view application) const {
  plat::RegValue value;
  check(plat::reg_query_value(plat::kHiveLocalMachine, keyPath(application, key), kValue, value),
        "The profile " + name_ + " has no key " + std::string(key));
  if (value.type == plat::kRegDword && value.data.size() == 4) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(value.data[i]) << (8 * i);
    // The cast back to signed restores negatives: a stored 0xFFFFFFFF reads as "-1".
    return std::to_string(static_cast<int32_t>(u));
  }
  if (value.type != plat::kRegSz && value.type != plat::kRegExpandSz)
    throw IException("The key " + std::string(key) + " of the profile " + name_ + " holds no text or integer.");
  const auto* bytes = reinterpret_cast<const char*>(value.data.data());
  // The text ends at its first NUL, or at the end of the data when no terminator was stored.
  return std::string(bytes, strnlen(bytes, value.data.size()));
}

int32_t IProfile::integerWithKey(std::string_view key, std::string_view application) const {
  const std::string text = elementWithKey(key, application);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number in range: "12x" stops early and "3000000000" overflows, so
  // both raise, as does a leading space or plus sign.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw IException("The key " + std::string(key) + " of the profile " + name_ + " holds no integer.");
  return value;
}

void IProfile::deleteElementWithKey(std::string_view key, std::string_view application) {
  check(plat::reg_delete_key(plat::kHiveLocalMachine, keyPath(application, key)),
        "The key " + std::string(key) + " of the profile " + name_ + " cannot be deleted");
}

bool IProfile::containsKeyName(std::string_view key, std::string_view application) const {
  plat::RegValue value;
  // Any failing query counts as absent, but an invalid key or application still raises from
  // keyPath.
  return plat::reg_query_value(plat::kHiveLocalMachine, keyPath(application, key), kValue, value) == 0;
}

bool IProfile::containsApplication(std::string_view application) const {
  // An empty name answers false here instead of standing for the default application.
  return !application.empty() && plat::reg_open_key(plat::kHiveLocalMachine, applicationPath(application)) == 0;
}

std::vector<std::string> IProfile::keys(std::string_view application) const {
  std::vector<std::string> names;
  const int rc = plat::reg_enum_keys(plat::kHiveLocalMachine, applicationPath(application), names);
  // An application never written to has no key, which gives an empty list; other errors raise.
  if (rc != ENOENT) check(rc, "The profile " + name_ + " cannot be read");
  return names;
}

std::vector<std::string> IProfile::applications() const {
  std::vector<std::string> names;
  const int rc = plat::reg_enum_keys(plat::kHiveLocalMachine, "Software\\" + name_, names);
  if (rc != ENOENT) check(rc, "The profile " + name_ + " cannot be read");
  return names;
}

}  // namespace corbel
