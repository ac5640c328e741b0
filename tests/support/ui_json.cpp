// The JSON reader of ui_json.h: recursive descent with a depth limit.
#include "tests/support/ui_json.h"

#include <charconv>

namespace kvxtest {

namespace {
// Parses a JSON text into a tree of Json nodes and looks values up in it. Json::parse runs one
// JsonReader over the text: value picks the kind by the first character, and array and object call
// it back for their elements, one level deeper. An object keeps keys_ and items_ in step, so key i
// belongs to value i. A lookup that finds nothing returns one shared null node, so lookups can be
// chained without checks.
const Json& null_json() {
  static const Json none;
  return none;
}
}  // namespace

// Reads through a view by the offset at_, so the text must outlive the reader. A failed method
// returns false and may leave its output half filled; parse discards that tree.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // `out` must be a fresh node: null and false set no value and rely on its defaults.
  bool value(Json& out, int depth) {
    // The outermost value has depth 0, so 65 nested arrays pass while a value inside the innermost
    // fails; this bounds the recursion.
    if (depth > 64) return fail("too deep");
    blanks();
    if (at_ >= s_.size()) return fail("value expected");
    const char c = s_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.type_ = Json::Type::string;
      return string(out.string_);
    }
    if (word("true")) {
      out.type_ = Json::Type::boolean;
      out.boolean_ = true;
      return true;
    }
    if (word("false")) {
      out.type_ = Json::Type::boolean;
      return true;
    }
    if (word("null")) return true;
    return number(out);
  }

  bool finish() {
    blanks();
    return at_ == s_.size() || fail("bytes after the value");
  }

  std::string error;

 private:
  bool fail(const std::string& what) {
    if (error.empty()) error = what + " at offset " + std::to_string(at_);
    return false;
  }
  void blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  // Does not look past the word: "truex" reads as true, and the x fails at the next check.
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool expect(char c) {
    blanks();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return fail(std::string("'") + c + "' expected");
  }
  // Reads whole numbers within int64_t. "1.5" gives 1 and stops at the point, which the caller
  // then refuses.
  bool number(Json& out) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s_.data() + at_, s_.data() + s_.size(), v);
    if (ec != std::errc()) return fail("value expected");
    at_ = static_cast<size_t>(end - s_.data());
    out.type_ = Json::Type::number;
    out.number_ = v;
    return true;
  }
  bool string(std::string& out) {
    if (!expect('"')) return false;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) break;
      const char e = s_[at_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'u': {
          unsigned code = 0;
          if (at_ + 4 > s_.size()) return fail("short \\u escape");
          auto [end, ec] = std::from_chars(s_.data() + at_, s_.data() + at_ + 4, code, 16);
          if (ec != std::errc() || end != s_.data() + at_ + 4 || code > 0x7F) return fail("\\u escape beyond ASCII");
          out += static_cast<char>(code);
          at_ += 4;
          break;
        }
        default: return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }
  bool array(Json& out, int depth) {
    out.type_ = Json::Type::array;
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
    for (;;) {
      out.items_.emplace_back();
      // back() stays valid through the recursion, which grows the child's lists and not this one.
      if (!value(out.items_.back(), depth + 1)) return false;
      blanks();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      return expect(']');
    }
  }
  bool object(Json& out, int depth) {
    out.type_ = Json::Type::object;
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
    for (;;) {
      blanks();
      // A repeated key is stored again; lookup returns the first, so {"a":1,"a":2} gives 1.
      out.keys_.emplace_back();
      if (!string(out.keys_.back()) || !expect(':')) return false;
      out.items_.emplace_back();
      if (!value(out.items_.back(), depth + 1)) return false;
      blanks();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      return expect('}');
    }
  }

  std::string_view s_;
  size_t at_ = 0;
};

Json Json::parse(std::string_view text, std::string* error) {
  JsonReader reader(text);
  Json out;
  if (reader.value(out, 0) && reader.finish()) return out;
  // The text "null" gives a null result too; only `error`, written on failure alone, tells the two
  // apart.
  if (error != nullptr) *error = reader.error;
  return Json();
}

const Json& Json::operator[](size_t i) const { return i < items_.size() ? items_[i] : null_json(); }

const Json& Json::operator[](std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return items_[i];
  return null_json();
}

// An item without a number under `key` never matches, not even id 0.
const Json& Json::withId(int64_t id, std::string_view key) const {
  for (const Json& item : items_)
    if (item[key].type() == Type::number && item[key].asInt() == id) return item;
  return null_json();
}

std::vector<std::string> Json::strings() const {
  std::vector<std::string> out;
  for (const Json& item : items_) out.push_back(item.asString());
  return out;
}

std::vector<int64_t> Json::ints() const {
  std::vector<int64_t> out;
  for (const Json& item : items_) out.push_back(item.asInt());
  return out;
}

}  // namespace kvxtest
