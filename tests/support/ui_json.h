// A reader of the JSON that the UI test port's dump answers: objects keep
// their keys in order, numbers are integers (the dump has no others).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvxtest {

class Json {
 public:
  enum class Type { null, boolean, number, string, array, object };

  // Parses `text`; a null value with `error` set when it is not one JSON
  // value (trailing bytes included).
  static Json parse(std::string_view text, std::string* error = nullptr);

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::null; }
  bool asBool() const { return boolean_; }
  int64_t asInt() const { return number_; }
  const std::string& asString() const { return string_; }
  const std::vector<Json>& items() const { return items_; }
  size_t size() const { return items_.size(); }
  const Json& operator[](size_t i) const;
  // A member of an object; a null value when there is none.
  const Json& operator[](std::string_view key) const;
  // The first element of an array whose member `key` is `id`.
  const Json& withId(int64_t id, std::string_view key = "id") const;
  // The strings of an array of strings.
  std::vector<std::string> strings() const;
  std::vector<int64_t> ints() const;

 private:
  friend class JsonReader;
  Type type_ = Type::null;
  bool boolean_ = false;
  int64_t number_ = 0;
  std::string string_;
  std::vector<Json> items_;          // array elements or object values
  std::vector<std::string> keys_;    // object keys, beside items_
};

}  // namespace kvxtest
