// The rule editor's list of rules and its field checks (mrxgidtl.h).
#include "ui/target_dialogs/mrxgidtl.h"

#include <algorithm>

namespace {

// The combination box's position: the first-rule table holds blank and
// "NOT " at 0 and 1, the full table every value at its own place.
unsigned comb_position(unsigned comb_op, bool first_table_bound) {
  if (!first_table_bound) return comb_op;
  return comb_op == kCombNot ? 1 : 0;
}

bool names_status(const std::string& value, const RuleTexts& texts) {
  return std::any_of(texts.cms.begin(), texts.cms.end(),
                     [&value](const cms_entry& row) { return row.ids != 0 && value == row.text; });
}

}  // namespace

RuleCheck check_rule_fields(const rule_fields& f, bool first_rule, bool first_table_bound, const RuleTexts& texts) {
  const unsigned position = comb_position(f.comb_op, first_table_bound);
  const bool blank_or_not = position == kCombNone || position == kCombNot;
  if (first_rule) {
    if (!(first_table_bound ? position <= 1 : blank_or_not)) return {kMsgFirstCombination, RuleCheck::kCombination};
  } else if (blank_or_not) {
    return {kMsgNoCombination, RuleCheck::kCombination};
  }
  // The key name goes into the rule text as it is: a blank, an operator,
  // a bracket or a quote in it would end the name and change the
  // expression the server evaluates.
  if (f.key_name.find_first_of(" &|!=<>()\"") != std::string::npos) return {kMsgBadKeyName, RuleCheck::kName};
  const bool equality = f.token_op == kOpEqual || f.token_op == kOpNotEqual;
  if (!equality && !is_digit(f.rule_value)) return {kMsgNotNumeric, RuleCheck::kValue};
  // The rule text quotes the value: a quote inside it would end the quoted
  // text and change the expression the server evaluates.
  if (f.rule_value.find('"') != std::string::npos) return {kMsgQuoteInValue, RuleCheck::kValue};
  if (f.key_type == kKeyStatusOrOs) {
    if (texts.key_set != 0 && f.key_name != kOsToken) return {kMsgNotOsToken, RuleCheck::kName};
    if (texts.key_set == 0 && !names_status(f.rule_value, texts)) return {kMsgBadStatus, RuleCheck::kValue};
  }
  return {};
}

RuleList::RuleList(std::string_view expression, const RuleTexts& texts) {
  internal_ = put_rules_in_array(expression);
  rule_fields fields;
  for (const std::string& rule : internal_) {
    put_rule_in_fields(rule, false, texts, fields);
    display_.push_back(get_rule_from_fields(fields, texts).display);
  }
}

void RuleList::add(const RuleText& rule) {
  internal_.push_back(rule.internal);
  display_.push_back(rule.display);
}

void RuleList::insert(size_t at, const RuleText& rule, bool keep_former_first) {
  at = std::min(at, size());
  if (at == 0 && !keep_former_first && !internal_.empty()) {
    internal_[0] = "& " + internal_[0];
    display_[0] = "AND " + display_[0];
  }
  internal_.insert(internal_.begin() + static_cast<std::ptrdiff_t>(at), rule.internal);
  display_.insert(display_.begin() + static_cast<std::ptrdiff_t>(at), rule.display);
  // The slots hold 30 rules: the last one falls off.
  if (internal_.size() > kMaxRules) {
    internal_.resize(kMaxRules);
    display_.resize(kMaxRules);
  }
}

void RuleList::erase(size_t at) {
  if (at >= size()) return;
  internal_.erase(internal_.begin() + static_cast<std::ptrdiff_t>(at));
  display_.erase(display_.begin() + static_cast<std::ptrdiff_t>(at));
}

void RuleList::remove(size_t at) {
  if (at >= size()) return;
  erase(at);
  if (at != 0 || internal_.empty()) return;
  // Past the leading blanks, its "&" or "|" and the blanks behind it.
  std::string& rule = internal_[0];
  const size_t op = std::min(rule.find_first_not_of(' '), rule.size());
  rule.erase(0, std::min(rule.find_first_not_of(' ', op + 1), rule.size()));
  std::string& line = display_[0];
  line.erase(0, std::min<size_t>(!line.empty() && line[0] == 'A' ? 4 : 3, line.size()));
}

void RuleList::clear() {
  internal_.clear();
  display_.clear();
}

bool RuleList::joined(std::string& expression) const {
  const std::string text = join_rules(internal_);
  const auto opened = std::count(text.begin(), text.end(), '(');
  if (opened != std::count(text.begin(), text.end(), ')')) return false;
  expression = text;
  return true;
}
