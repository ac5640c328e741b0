// Shapes of a condition node, on which verification and evaluation
// dispatch ("operator": a node whose text has a priority, "operand": one
// without; an and-or node is "&" or "|"):
//   0 comparison           both children operands; the node a comparison
//   1 right operator       left operand, right operator; the node and-or
//   2 left operator        left operator, right operand; the node and-or
//   3 both operators       both children operators; the node and-or
//   4 left operator only   one child, left, an operator other than "!"
//   5 left operand only    one child, left, an operand; or a lone operand
//  -1 anything else, after its message was logged.
#include <string>

#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/sf/sf_int.h"

namespace sf {

namespace {

bool is_operator(const sf_tree_node* node) { return priority(text_of(node)) > 0; }
bool is_and_or(const sf_tree_node* node) { return text_of(node) == "&" || text_of(node) == "|"; }

bool is_comparison(const sf_tree_node* node) {
  const int p = priority(text_of(node));
  return p == 1 || p == 2;
}

// The shapes whose node must be "&" or "|".
Shape and_or(CO_CTX ctx, const sf_tree_node* node, Shape shape) {
  if (is_and_or(node)) return shape;
  co_log2(ctx, KVXSF038E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return kShapeInvalid;
}

}  // namespace

Shape is_condition(CO_CTX ctx, const sf_tree_node* node) {
  const sf_tree_node* l = node->left;
  const sf_tree_node* r = node->right;
  const std::string text(text_of(node));
  if (l && r) {
    const bool lop = is_operator(l), rop = is_operator(r);
    if (!lop && !rop) {
      if (is_comparison(node)) return kShapeComparison;
      co_log2(ctx, KVXSF039E, nullptr, CO_MSG_LOG, nullptr, "%s", text.c_str());
      return kShapeInvalid;
    }
    if (lop && rop) return and_or(ctx, node, kShapeBothOperators);
    return and_or(ctx, node, rop ? kShapeRightOperator : kShapeLeftOperator);
  }
  if (l) {
    if (!is_operator(l)) return kShapeLeftOperandOnly;
    if (text_of(l) != "!") return kShapeLeftOperatorOnly;
    co_log2(ctx, KVXSF040E, nullptr, CO_MSG_LOG, nullptr, "%s", std::string(text_of(l)).c_str());
    return kShapeInvalid;
  }
  if (r) {
    co_log2(ctx, KVXSF033E, nullptr, CO_MSG_LOG, nullptr, "7");
    return kShapeInvalid;
  }
  if (!is_operator(node)) return kShapeLeftOperandOnly;
  co_log2(ctx, KVXSF041E, nullptr, CO_MSG_LOG, nullptr, "%s", text.c_str());
  return kShapeInvalid;
}

}  // namespace sf
