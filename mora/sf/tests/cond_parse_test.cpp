// The condition parser: trees of the language's cases in a fixed printed
// form, error codes and positions, memory of trees and partial trees.
#include <gtest/gtest.h>

#include <string>

#include "mora/sf/tests/sf_testenv.h"

namespace {

// (operator left right), "-" for a missing left child; leaves as their text.
std::string print(const sf_tree_node* n) {
  if (!n) return "-";
  std::string text(n->buffer, n->length);
  if (!n->left && !n->right) return text;
  std::string out = "(" + text + " " + print(n->left);
  if (n->right) out += " " + print(n->right);
  return out + ")";
}

// Every node's parent link points back to the node that holds it.
bool linked(const sf_tree_node* n) {
  if (!n) return true;
  for (const sf_tree_node* child : {n->left, n->right})
    if (child && (child->parent != n || !linked(child))) return false;
  return true;
}

class CondParseTest : public sf_test::SfTest {
 protected:
  // Parses and prints the tree; the error code instead when there is one.
  std::string parse(const char* text) {
    sf_tree_node* cursor = nullptr;
    uint16_t rc = sf_parser(ctx(), &cursor, text);
    sf_tree_node* root = sf_find_root(ctx(), cursor);
    EXPECT_TRUE(linked(root)) << text;
    std::string out = rc ? "rc " + std::to_string(rc) : print(root);
    if (root) sf_delete_tree(ctx(), root);
    return out;
  }
};

TEST_F(CondParseTest, TreesOfTheLanguagesCases) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"A = 1", "(= A 1)"},
      {"THW.MEMORY>=16&OPS.NAME=WINDOWS_NT", "(& (>= THW.MEMORY 16) (= OPS.NAME WINDOWS_NT))"},
      {"THW.MEMORY >= 16 & OPS.NAME = WINDOWS_NT", "(& (>= THW.MEMORY 16) (= OPS.NAME WINDOWS_NT))"},
      {"A = 1 | B = 2 & C = 3", "(| (= A 1) (& (= B 2) (= C 3)))"},
      {"A = 1 & B = 2 & C = 3", "(& (= A 1) (& (= B 2) (= C 3)))"},
      {"A = 1 & B = 2 | C = 3", "(| (& (= A 1) (= B 2)) (= C 3))"},
      {"!(A = 1 | B = 2)", "(! (| (= A 1) (= B 2)))"},
      {"! A = 1", "(! (= A 1))"},
      {"(A = 1 | B = 2) & C = 3", "(& (| (= A 1) (= B 2)) (= C 3))"},
      {"A = 1 | (B = 2) & C = 3", "(& (| (= A 1) (= B 2)) (= C 3))"},
      {"X = \"a & (b)\"", "(= X a & (b))"},
      {"A = 1 (B = 2)", "(= A (1 (= B 2)))"},
      {"A = 1 && B = 2", "(& (& (= A 1)) (= B 2))"},
      {"A != 1", "(!= A 1)"},
      {"5 < THW.CPU", "(< 5 THW.CPU)"},
      {"A = 1 |", "(| (= A 1))"},
      {"A", "A"},
      {"!", "!"},
      {"( \\ A = 1 )", "(= A 1)"},
      {"((A = 1))", "(= A 1)"},
      {"CMS.APPL.EDITOR != 0", "(!= CMS.APPL.EDITOR 0)"},
      {"TPM.LANG = \"EN US\"", "(= TPM.LANG EN US)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.tree) << c.text;
}

TEST_F(CondParseTest, EmptyTextIsNoTree) {
  for (const char* text : {"", "   "}) {
    sf_tree_node* cursor = nullptr;
    EXPECT_EQ(sf_parser(ctx(), &cursor, text), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(sf_find_root(ctx(), cursor), nullptr);
  }
}

TEST_F(CondParseTest, ErrorCodesAndPositions) {
  struct Case {
    const char* text;
    const char* result;
    const char* message;  // logged with it, or ""
  } cases[] = {
      {"A = (B = 2", "rc 10", ""},   // no closing bracket: the text's length
      {"A = \"abc", "rc 8", ""},     // no closing quotation mark
      {"A = 1 )", "rc 6", ""},       // the stray bracket
      {"A = 1)", "rc 4", ""},        // the token that holds it
      {")A = 1", "rc 65534", ""},    // position 0 would read as success
      {"A = 1 B = 2", "rc 65535", "KVXSF030E"},
      {"A = = 1", "rc 65535", "KVXSF030E"},
      {"A<>1", "rc 65535", "KVXSF030E"},
      {"A = (B = 2) C", "rc 65535", ""},  // a third operand of "="
      {"! ! A = 1", "rc 65535", "KVXSF030E"},
      {"A = 1 () ", "rc 65535", "KVXSF033E"},
      {"A = ( )", "rc 65535", "KVXSF033E"},
      {"A = \"\"", "rc 65535", "KVXSF033E"},
      {"(A = 1) (B = 2) (C = 3)", "rc 1", "KVXSF030E"},
      {"X = (B = \"C)", "rc 6", ""},   // inside brackets: positions in the stripped inner text
      {"(A = 1 B)", "rc 65535", "KVXSF030E"},
  };
  for (const Case& c : cases) {
    size_t from = log_size();
    EXPECT_EQ(parse(c.text), c.result) << c.text;
    if (*c.message) {
      EXPECT_TRUE(logged(c.message, from)) << c.text;
    }
  }
}

TEST_F(CondParseTest, TreesAndPartialTreesGiveBackAllTheirMemory) {
  parse("A B");  // the first message sets the log up in task memory
  size_t before = sf_test::task_blocks(ctx());
  for (const char* text : {"A = 1 | (B = 2 & !(C < 3)) & D = \"x y\"", "A = 1 B", "A = 1 & (B = 2 C)",
                           "(A = 1) (B = 2) (C = 3)", "A = (B", ""}) {
    parse(text);
    EXPECT_EQ(sf_test::task_blocks(ctx()), before) << text;
  }
}

TEST_F(CondParseTest, TreesShareNoTextAndLeaveTheInputAlone) {
  const std::string input = "A = 1 & B = \"2\"";
  std::string copy = input;
  sf_tree_node* one = nullptr;
  sf_tree_node* two = nullptr;
  ASSERT_EQ(sf_parser(ctx(), &one, copy.c_str()), 0);
  ASSERT_EQ(sf_parser(ctx(), &two, copy.c_str()), 0);
  EXPECT_EQ(copy, input);
  one = sf_find_root(ctx(), one);
  two = sf_find_root(ctx(), two);
  EXPECT_NE(one->left->left->buffer, two->left->left->buffer);
  sf_delete_tree(ctx(), one);
  EXPECT_EQ(print(two), "(& (= A 1) (= B 2))");
  sf_delete_tree(ctx(), two);
}

TEST_F(CondParseTest, MultibyteTextKeepsItsBytesAndCountsCharacters) {
  // "Ä" is one character: the missing quotation mark is reported at the
  // text's length in characters. A byte that is no character stays as it is.
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(parse("X = \"\xc3\x84\xc3\x84"), "rc 7");
  EXPECT_EQ(parse("X = \xc3\x84\xff | Y = 1"), "(| (= X \xc3\x84\xff) (= Y 1))");
}

}  // namespace
