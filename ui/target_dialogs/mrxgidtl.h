// The rule editor's list of rules and its field checks, without a window:
// the internal rules as they were read or composed and the display line
// of each, changed as the editor's Add, Insert, Replace, Remove and Remove
// all change them, and joined into the condition expression OK hands back.
//
// Invariants:
//   1. internal(i) and display(i) belong to the same rule, in list order.
//   2. A rule read from the caller's expression keeps its text as read;
//      only its display line is composed anew.
//   3. The joined expression has balanced parentheses, counted over the
//      whole text (quoted values included), or it is refused with 7723.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/target_dialogs/mrxgidtr.h"

// The messages of the editor, all titled "Rules" (7722).
enum : unsigned {
  kMsgRulesTitle = 7722,
  kMsgNoCombination = 7719,
  kMsgFirstCombination = 7720,
  kMsgNotNumeric = 7724,
  kMsgNotOsToken = 7731,
  kMsgBadStatus = 7703,
  kMsgUnmatched = 7723,
  kMsgQuoteInValue = 7732,
  kMsgBadKeyName = 7734,
  kMsgDeleteRule = 7695,
  kMsgDeleteAll = 7718,
};
// Text 7729, the only name of the operating-system key.
constexpr const char* kOsToken = "OPERATING_SYSTEM";

struct RuleCheck {
  enum Focus { kNone, kCombination, kName, kValue };
  unsigned message = 0;  // 0: the fields may form a rule
  Focus focus = kNone;
};

// The editor's checks in their order. `first_rule`: the fields are to be
// the first rule; `first_table_bound`: the combination box offers only
// blank and "NOT " (its position then is 0 or 1, never 4 or 5).
RuleCheck check_rule_fields(const rule_fields& fields, bool first_rule, bool first_table_bound,
                            const RuleTexts& texts);

class RuleList {
 public:
  RuleList() = default;
  // The rules of a stored expression, each parsed over the fields the one
  // before left (as the editor's fields carry them) to compose its line.
  RuleList(std::string_view expression, const RuleTexts& texts);

  size_t size() const { return internal_.size(); }
  bool full() const { return size() >= kMaxRules; }
  const std::string& internal(size_t i) const { return internal_[i]; }
  const std::string& display(size_t i) const { return display_[i]; }

  void add(const RuleText& rule);
  // Before line `at`. A new first rule gives the former one the operator
  // AND unless `keep_former_first` (a Replace that deleted it already).
  void insert(size_t at, const RuleText& rule, bool keep_former_first);
  // The rule alone, as Replace deletes it before it adds the new one.
  void erase(size_t at);
  // Remove: a new first rule loses its combination operator, AND NOT
  // becoming NOT.
  void remove(size_t at);
  void clear();

  // One blank, then each internal rule and one blank; false when the
  // parentheses do not balance.
  bool joined(std::string& expression) const;

 private:
  std::vector<std::string> internal_, display_;
};
