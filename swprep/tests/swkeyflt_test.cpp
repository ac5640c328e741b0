// The entry-field filter's rule per kind, in-process: what each kind
// admits and refuses, and kind 8's date-and-time sample under two locales
// of other separators and clocks.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "mora/co/tests/test_locales.h"
#include "swprep/common/swkeyflt.h"

namespace {

struct Rule {
  int kind;
  std::wstring admitted;
  std::wstring refused;
};

TEST(EntryKeyFilterRule, EachKindAdmitsItsCharactersAndRefusesTheRest) {
  const std::vector<Rule> rules = {
      {0, L"a1 \t=$-", L""},
      {1, L"a1=$-", L" \t"},
      {2, L"0123456789", L"- .a+"},
      {3, L"aZ09", L" $_.-"},
      {4, L"aZ9$#@_&().", L" *?-=!"},
      {5, L"a $<>!", L"\t="},
      {6, L"a!<>_", L"$() \t="},
      {7, L"a $()", L"\t=!<>"},
      {9, L"aZ9$@#", L"_&*?. "},
      {10, L"aZ9$#@_&().*?", L" -=!"},
      {11, L"RAHSXB-", L"rahsxbdW "},
      {12, L"drwxsSltT-", L"DRWXLR "},
      {13, L"TRWPNDC-", L"trwpndcA "},
      {14, L"a \t=", L""},
      {255, L"a \t=", L""},
  };
  for (const Rule& rule : rules) {
    const EntryKeyFilter filter(static_cast<uint8_t>(rule.kind));
    for (wchar_t ch : rule.admitted) EXPECT_TRUE(filter.admits(ch)) << "kind " << rule.kind << " '" << char(ch) << "'";
    for (wchar_t ch : rule.refused) EXPECT_FALSE(filter.admits(ch)) << "kind " << rule.kind << " '" << char(ch) << "'";
  }
}

// The process's locale while a test runs, C.UTF-8 again after it.
class InLocale {
 public:
  explicit InLocale(const std::string& name) : ok_(co_testloc::use_locale(name)) {}
  ~InLocale() {
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST(EntryKeyFilterRule, KindEightTakesTheLocalesDateAndTimeSeparatorsAndNoOtherLetters) {
  struct Case {
    const char* locale;
    std::wstring separators;  // in the sample
    std::wstring foreign;     // in neither sample nor digits
  };
  // en_US: 12/31/2026 02:30:00 PM (or AM); de_DE: 31.12.2026 14:30:00.
  const std::vector<Case> cases = {
      {"en_US.UTF-8", L"/: ", L".-xQZ"},
      {"de_DE.UTF-8", L".: ", L"/-PAMx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const InLocale in(c.locale);
    ASSERT_TRUE(in.ok());
    const EntryKeyFilter filter(8);
    const std::wstring& sample = filter.dateTimeSample();
    for (wchar_t ch : c.separators) {
      EXPECT_NE(sample.find(ch), std::wstring::npos) << char(ch);
      EXPECT_TRUE(filter.admits(ch)) << char(ch);
    }
    for (wchar_t ch : std::wstring(L"0123456789")) EXPECT_TRUE(filter.admits(ch));
    for (wchar_t ch : c.foreign) EXPECT_FALSE(filter.admits(ch)) << char(ch);
    // The sample's own letters (en_US's AM or PM) are admitted, no others.
    for (wchar_t ch = L'A'; ch <= L'Z'; ++ch)
      EXPECT_EQ(filter.admits(ch), sample.find(ch) != std::wstring::npos) << char(ch);
  }
}

}  // namespace
