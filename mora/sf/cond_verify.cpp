// Verification of a condition tree against a vocabulary, without a target:
// mode 0 the prefix of every comparison's key, mode 1 every comparison's
// operator (and a numeric value where the operator's type is "N"), mode 2
// the operating-system name of every comparison whose key begins "OPS".
//
// Only whole conditions pass: a lone operand, a comparison that lacks its
// value, and an "&" or "|" that lacks its second operand are refused (-4).
// Evaluation gives the last one a meaning ("A = 1 |" holds for every
// target), so letting it through would let such a condition reach change
// files and group rules.
//
// Locks: none; the operating-system names are filled once per process.
#include <string>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/sf/sf_int.h"

namespace {

using sf::text_of;

constexpr int16_t kRcInvalid = -1;
constexpr int16_t kRcNoTree = -2;
constexpr int16_t kRcNoCondition = -4;
constexpr int16_t kRcPrefix = -5;
constexpr int16_t kRcOperator = -6;
constexpr int16_t kRcNotNumeric = -7;
constexpr int16_t kRcOpsys = -9;

std::string str(const sf_tree_node* node) { return std::string(text_of(node)); }

size_t rows_of(const SF_VOCAB* table) { return table && table->rows && table->count > 0 ? table->count : 0; }

int16_t is_prefix_contained(CO_CTX ctx, const sf_tree_node* node, const SF_VOCAB* table) {
  std::wstring key = sf::to_wide(text_of(node->left));
  const std::string prefix = sf::to_multibyte(std::wstring_view(key).substr(0, 3));
  const auto* rows = static_cast<const char* const*>(table ? table->rows : nullptr);
  for (size_t i = 0; i < rows_of(table); ++i)
    if (rows[i] && prefix == rows[i]) return 0;
  co_log2(ctx, KVXSF034E, nullptr, CO_MSG_LOG, nullptr, "%s", prefix.c_str());
  return kRcPrefix;
}

int16_t is_operator_true(CO_CTX ctx, const sf_tree_node* node, const SF_VOCAB* table) {
  const auto* rows = static_cast<const SF_OPER_ROW*>(table ? table->rows : nullptr);
  const std::string oper = str(node);
  for (size_t i = 0; i < rows_of(table); ++i) {
    if (!rows[i].oper || oper != rows[i].oper) continue;
    if (rows[i].type != 'N' || sf::is_digit(text_of(node->right))) return 0;
    co_log2(ctx, KVXSF036E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", oper.c_str(), str(node->right).c_str());
    return kRcNotNumeric;
  }
  co_log2(ctx, KVXSF035E, nullptr, CO_MSG_LOG, nullptr, "%s", oper.c_str());
  return kRcOperator;
}

int16_t is_opsys_right(CO_CTX ctx, const sf_tree_node* node) {
  if (text_of(node->left).substr(0, 3) != "OPS") return 0;
  const std::string value = str(node->right);
  for (const sf::OsName* row = sf::os_names(ctx); *row->name; ++row)
    if (sf::same_os_name(value, row->translated) || sf::same_os_name(value, row->name)) return 0;
  co_log2(ctx, KVXSF037E, nullptr, CO_MSG_LOG, nullptr, "%s", value.c_str());
  return kRcOpsys;
}

int16_t verify_comparison(CO_CTX ctx, const sf_tree_node* node, const SF_VOCAB* table, uint16_t mode) {
  switch (mode) {
    case SF_VERIFY_PREFIX:
      return is_prefix_contained(ctx, node, table);
    case SF_VERIFY_OPERATOR:
      return is_operator_true(ctx, node, table);
    case SF_VERIFY_OPSYS:
      return is_opsys_right(ctx, node);
    default:
      co_log2(ctx, KVXSF035E, nullptr, CO_MSG_LOG, nullptr, "%s", str(node).c_str());
      return kRcOperator;
  }
}

int16_t no_condition(CO_CTX ctx) {
  co_log2(ctx, KVXSF033E, nullptr, CO_MSG_LOG, nullptr, "6");
  return kRcNoCondition;
}

// Visits the comparisons depth first, a right sub-tree before a left one,
// with a stack of its own (a long chain of "&" is as deep as it is long).
int16_t verify(CO_CTX ctx, const sf_tree_node* root, const SF_VOCAB* table, uint16_t mode) {
  std::vector<const sf_tree_node*> pending{root};
  while (!pending.empty()) {
    const sf_tree_node* node = pending.back();
    pending.pop_back();
    switch (sf::is_condition(ctx, node)) {
      case sf::kShapeInvalid:
        return kRcInvalid;
      case sf::kShapeComparison:
        if (int16_t rc = verify_comparison(ctx, node, table, mode)) return rc;
        break;
      case sf::kShapeRightOperator:
        pending.push_back(node->right);
        break;
      case sf::kShapeLeftOperator:
        pending.push_back(node->left);
        break;
      case sf::kShapeLeftOperatorOnly:
        // An "&" or "|" here misses its second operand.
        if (text_of(node) == "&" || text_of(node) == "|") return no_condition(ctx);
        pending.push_back(node->left);
        break;
      case sf::kShapeBothOperators:
        pending.push_back(node->left);
        pending.push_back(node->right);
        break;
      case sf::kShapeLeftOperandOnly:
        return no_condition(ctx);
    }
  }
  return 0;
}

}  // namespace

int16_t sf_verify_tree(CO_CTX ctx, sf_tree_node* root, const SF_VOCAB* table, uint16_t mode) {
  CO_TRACE_FUNCTION(ctx);
  if (!root) {
    co_log2(ctx, KVXSF033E, nullptr, CO_MSG_LOG, nullptr, "4");
    return static_cast<int16_t>(co_trc_fn_.ret(static_cast<uint16_t>(kRcNoTree)));
  }
  return static_cast<int16_t>(co_trc_fn_.ret(static_cast<uint16_t>(verify(ctx, root, table, mode))));
}
