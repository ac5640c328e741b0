// The text of a dynamic group's selection rule, without a window: the
// rule editor shows a condition expression as a list of at most 30 simple
// rules and edits one at a time through seven fields. These routines turn
// the fields into a rule's two texts, split a stored expression into
// rules and parse one rule back into fields.
//
// One internal rule, the piece of the expression the server evaluates:
//   comb  "& " "| " "& !" "| !" "" "!"     the join to the rule before
//   "("   optional
//   key   prefix "." name                  TPM, THW, DHW, CMS or OPS
//   " " op " "                             = != > < >= <=
//   value a number, a CM status number, an OS name, or "quoted"
//   " " then ")" optional
// The whole expression is one blank, then every internal rule followed by
// one blank.
//
// Invariants:
//   1. An internal rule is at most 119 characters, a display rule at most
//      269, a key name and a value at most 49: the buffers of the editor.
//   2. Splitting and parsing never read past the text nor past a rule's
//      budget of 120 characters; a rule that runs over ends the work
//      quietly with what was found before it.
//   3. A parsed rule's rewritten copy (operators between blanks) is held
//      whole, however much it grows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/common/moralist.h"

constexpr size_t kMaxRules = 30;
constexpr size_t kRuleBudget = 120;       // an internal rule's bytes, with its end
constexpr size_t kDisplayRuleBytes = 270;
constexpr size_t kRuleFieldChars = 49;    // a key name or a value
constexpr size_t kRuleTextBytes = 4096;   // the whole expression's buffer

// The combination operator's choice values.
enum : unsigned { kCombAnd = 0, kCombOr = 1, kCombAndNot = 2, kCombOrNot = 3, kCombNone = 4, kCombNot = 5 };
// The key types, and the comparison operators in table order.
enum : unsigned { kKeyParameter = 0, kKeyHardware = 1, kKeyDiscovered = 2, kKeyStatusOrOs = 3 };
enum : unsigned { kOpEqual = 0, kOpNotEqual = 1 };

struct rule_fields {
  unsigned comb_op = kCombNone;
  unsigned open_paren = 0;
  unsigned key_type = kKeyParameter;
  std::string key_name;
  unsigned token_op = kOpEqual;
  std::string rule_value;
  unsigned close_paren = 0;
};

extern const choice_item comb_op_table[6];
extern const choice_item comb_op_table_first_rule[2];
extern const char int_comb_op_table[6][4];
extern const choice_item open_paren_table[2];
extern const choice_item close_paren_table[2];
extern const choice_item token_op_table[6];
extern const char int_token_op_table[6][3];
extern const char token_type_table_from_tar[4][4];
extern const char token_type_table_from_cat[4][4];

struct cms_entry {
  uint32_t ids;
  char text[52];
  uint32_t status;
};
struct ops_entry {
  uint32_t ids;
  char text[56];
};
struct hw_keyword {
  uint32_t number;
  const char* text;
};
// 151 keywords and a row of number 0, in the order the editor offers them.
extern const hw_keyword hw_keywords_table[152];

// What the editor loads for its key set when it is built: the key types'
// texts, the CM status texts and the operating-system names, each table
// ended by a row of id 0.
struct RuleTexts {
  int key_set = 0;
  std::array<std::string, 4> key_types;
  std::array<cms_entry, 16> cms{};
  std::array<ops_entry, 16> ops{};

  // The key type's prefix in this key set (TPM, THW, DHW, CMS or OPS).
  const char* prefix(unsigned key_type) const;
  // Key type 3 means the CM status under key set 0.
  bool status_key(unsigned key_type) const { return key_type == kKeyStatusOrOs && key_set == 0; }
};
// The texts from the string table (7696-7699 or 7728, the status and OS
// names, each cut to 50 characters).
RuleTexts load_rule_texts(int key_set);

struct RuleText {
  std::string display;
  std::string internal;
};

// The display rule and the internal rule of the fields. A CM status or OS
// value that names no table row is left out of both (and traced).
RuleText get_rule_from_fields(const rule_fields& fields, const RuleTexts& texts);

// The internal rules of a condition expression, at most 30, each without
// its leading blanks.
std::vector<std::string> put_rules_in_array(std::string_view text);

// Parses one internal rule into `fields`. A field the rule does not reach
// within its budget keeps its value; `first_rule` picks the combination
// table the choice must come from (a value outside it gives its first row).
void put_rule_in_fields(std::string_view rule, bool first_rule, const RuleTexts& texts, rule_fields& fields);

// The expression OK hands back: one blank, then each rule and one blank.
std::string join_rules(const std::vector<std::string>& rules);

// A number as the rule text writes it unquoted: "-" or a digit, then
// digits and dots; the empty text counts.
bool is_digit(std::string_view text);
