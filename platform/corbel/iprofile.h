// The class library's profile service: settings profiles of the machine,
// each a two-level store (application, key) of integer or text values.
//
// Kept in the machine's registry (platform/registry.h), hive HKLM:
//
//   Software\<profile>\<application>\<key>    one key per setting
//     "Data"                                  its value: a string (text)
//                                             or a 32-bit word (integer)
//
// so that every program of the machine reads the same settings. Keys and
// applications are listed in the order they were created. A setting that
// is not there, or a failing registry, raises IException; the read of an
// integer from a text that is no decimal number does too.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corbel {

class IProfile {
 public:
  // `defaultApplication` is the application of every call that names none.
  explicit IProfile(std::string_view name, std::string_view defaultApplication = {});
  const std::string& name() const { return name_; }
  void setDefaultApplicationName(std::string_view application) { application_ = application; }

  void addOrReplaceElementWithKey(std::string_view key, std::string_view text, std::string_view application = {});
  void addOrReplaceElementWithKey(std::string_view key, int32_t value, std::string_view application = {});
  // The text of a setting (an integer's decimal text).
  std::string elementWithKey(std::string_view key, std::string_view application = {}) const;
  int32_t integerWithKey(std::string_view key, std::string_view application = {}) const;
  // The setting gone; one that is not there raises IException.
  void deleteElementWithKey(std::string_view key, std::string_view application = {});
  bool containsKeyName(std::string_view key, std::string_view application = {}) const;
  bool containsApplication(std::string_view application) const;
  std::vector<std::string> keys(std::string_view application = {}) const;
  std::vector<std::string> applications() const;

 private:
  std::string applicationPath(std::string_view application) const;
  std::string keyPath(std::string_view application, std::string_view key) const;
  std::string name_;
  std::string application_;
};

}  // namespace corbel
