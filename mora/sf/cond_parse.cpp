// The condition parser: one line of condition text into a tree of
// sf_tree_node, each node at most two children.
//
// Tokens: "&", "|", "!", "=", "!=", "<", ">", "<=", ">=", a bracketed
// sub-expression (brackets balanced, quotation marks not looked at inside),
// a quoted operand (quotation marks not part of it), a plain operand (a run
// without blank, "&", "=", "|", "!", "<", ">", quotation mark or bracket).
// The tokenizer works on the wide form of the text; positions count wide
// characters from 0 and are the error codes of a bad bracket or quotation.
//
// Placing (insert_node), with C the cursor node, N the new one and b, c
// their priorities (operands 0; lower binds more tightly):
//   c > b: climb while C's parent binds more tightly than N, then N takes
//          C's place (or becomes the root) with C as its left child;
//   c < b or c = b, for "&" and "|": N takes C's place, C its left child;
//   c < b, for the rest: N fills C's first free operand place, left first;
//   otherwise (a third operand, two comparisons or operands in a row): error.
// So comparisons bind before "&", "&" before "|", and chains grow to the right.
//
// Invariants:
//  1. Every node and its text come from task memory; a node that could not
//     be linked into the caller's tree is freed before the call returns, so
//     everything the parser allocated is reachable from the cursor.
//  2. The caller's text is never changed.
//  3. Nothing here recurses: bracket nesting and tree depth live on the
//     heap, so a long or deeply bracketed condition cannot exhaust the stack
//     of a task thread.
//
// Locks: none; each call works on its caller's tree only.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/sf/sf_int.h"

namespace sf {

int priority(std::string_view text) {
  static constexpr std::string_view kRows[] = {"< > <= >=", "= !=", "!", "&", "|"};
  for (int row = 0; row < 5; ++row) {
    std::string_view words = kRows[row];
    while (!words.empty()) {  // int_get_token: the row's next blank-separated word
      size_t end = words.find(' ');
      if (words.substr(0, end) == text) return row + 1;
      words = end == std::string_view::npos ? std::string_view{} : words.substr(end + 1);
    }
  }
  return 0;
}

}  // namespace sf

namespace {

using sf::priority;

constexpr uint16_t kRcSyntax = 0xFFFF;
constexpr uint32_t kNodeSizeLogged = 20;  // the node's size as the message reports it

enum class Kind { ordinary, bracketed, error };

// A token: a view into the text being parsed (which outlives it).
struct Token {
  std::wstring_view text;
  Kind kind = Kind::ordinary;
};

bool is_blank(wchar_t c) { return c == L' '; }
bool ends_run(wchar_t c) {
  return c == L' ' || c == L'&' || c == L'=' || c == L'|' || c == L'!' || c == L'<' || c == L'>' || c == L'"' ||
         c == L'(' || c == L')';
}

// The closing bracket that matches the one before `from`, or npos.
size_t find_cbracket(std::wstring_view text, size_t from) {
  int depth = 1;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == L'(') ++depth;
    if (text[i] == L')' && --depth == 0) return i;
  }
  return std::wstring_view::npos;
}

size_t find_cquotation(std::wstring_view text, size_t from) { return text.find(L'"', from); }

// The next token from *pos (moved behind it), or none at the end of the text.
// An error token leaves *pos at the error's position.
std::optional<Token> get_token(std::wstring_view text, size_t* pos) {
  size_t s = *pos;
  if (s > text.size()) return std::nullopt;
  while (s < text.size() && is_blank(text[s])) ++s;
  *pos = s;
  if (s == text.size()) return std::nullopt;

  const wchar_t c = text[s];
  switch (c) {
    case L'&':
    case L'=':
    case L'|':
      *pos = s + 1;
      return Token{text.substr(s, 1)};
    case L'!':
    case L'<':
    case L'>': {
      size_t n = s + 1 < text.size() && text[s + 1] == L'=' ? 2 : 1;
      *pos = s + n;
      return Token{text.substr(s, n)};
    }
    case L'"': {
      size_t q = find_cquotation(text, s + 1);
      if (q == std::wstring_view::npos) {
        *pos = text.size();
        return Token{{}, Kind::error};
      }
      *pos = q + 1;
      return Token{text.substr(s + 1, q - s - 1)};
    }
    case L'(': {
      size_t q = find_cbracket(text, s + 1);
      if (q == std::wstring_view::npos) {
        *pos = text.size();
        return Token{{}, Kind::error};
      }
      *pos = q + 1;
      return Token{text.substr(s + 1, q - s - 1), Kind::bracketed};
    }
    default:
      break;
  }
  size_t e = s;
  while (e < text.size() && !ends_run(text[e])) ++e;
  if (e < text.size() && text[e] == L')') {  // a stray closing bracket, wherever it stands
    *pos = s;
    return Token{{}, Kind::error};
  }
  *pos = e;
  return Token{text.substr(s, e - s)};
}

// strip 'b': white space at the end, blanks, tabs and backslashes at the start.
std::wstring_view strip(std::wstring_view text) {
  size_t b = 0;
  while (b < text.size() && (text[b] == L' ' || text[b] == L'\t' || text[b] == L'\\')) ++b;
  size_t e = text.size();
  while (e > b && std::wcschr(L" \t\r\n\v\f", text[e - 1])) --e;
  return text.substr(b, e - b);
}

sf_tree_node* init_node(CO_CTX ctx, const std::string& text) {
  auto* node = static_cast<sf_tree_node*>(co_malloc(ctx, sizeof(sf_tree_node), CO_TSKMEM, "sf_node"));
  char* copy = node ? static_cast<char*>(co_malloc(ctx, text.size() + 1, CO_TSKMEM, "sf_node_txt")) : nullptr;
  if (!copy) {
    if (node) co_free_int(ctx, node, "init_node");
    co_log2(ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%u", kNodeSizeLogged);
    return nullptr;
  }
  std::memcpy(copy, text.data(), text.size() + 1);
  *node = {static_cast<int32_t>(text.size()), copy, nullptr, nullptr, nullptr};
  return node;
}

// N takes C's place under C's parent (if any); C becomes N's left child.
void take_place(sf_tree_node* c, sf_tree_node* n) {
  n->parent = c->parent;
  if (c->parent) (c->parent->left == c ? c->parent->left : c->parent->right) = n;
  c->parent = n;
  n->left = c;
}

void hang_below(sf_tree_node* c, sf_tree_node* n, bool left) {
  (left ? c->left : c->right) = n;
  n->parent = c;
}

// Hangs N into the tree at the cursor; 0 with the cursor on N, or an error
// with N unlinked.
uint16_t insert_node(CO_CTX ctx, sf_tree_node** cursor, sf_tree_node* n) {
  sf_tree_node* c = *cursor;
  const int pn = priority(sf::text_of(n));
  for (;;) {
    const int pc = priority(sf::text_of(c));
    if (pn > pc) {
      if (c->parent && priority(sf::text_of(c->parent)) < pn) {
        c = c->parent;
        continue;
      }
      take_place(c, n);
    } else if (pn >= 4) {  // "&" or "|" on an operator that binds at least as tightly
      take_place(c, n);
    } else if (pn == pc) {
      co_log2(ctx, KVXSF030E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return kRcSyntax;
    } else if (!c->left) {
      hang_below(c, n, true);
    } else if (!c->right) {
      hang_below(c, n, false);
    } else {
      return kRcSyntax;
    }
    *cursor = n;
    return 0;
  }
}

uint16_t add_on_tree(CO_CTX ctx, sf_tree_node** cursor, std::wstring_view token) {
  sf_tree_node* n = init_node(ctx, sf::to_multibyte(token));
  if (!n) return kRcSyntax;
  if (!*cursor) {
    *cursor = n;
    return 0;
  }
  uint16_t rc = insert_node(ctx, cursor, n);
  if (rc) sf_delete_tree(ctx, n);
  return rc;
}

// A bracketed part, parsed on its own, hung at the cursor of the text
// around it: as the tree when there is none yet, else in the cursor node's
// first free operand place. On failure the part is freed (it hangs nowhere).
uint16_t hang_subtree(CO_CTX ctx, sf_tree_node** cursor, sf_tree_node* root) {
  if (!root) {  // the brackets held nothing but blanks
    co_log2(ctx, KVXSF033E, nullptr, CO_MSG_LOG, nullptr, "1");
    return kRcSyntax;
  }
  sf_tree_node* c = *cursor;
  if (!c) {
    *cursor = root;
  } else if (c->left && c->right) {
    co_log2(ctx, KVXSF030E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    sf_delete_tree(ctx, root);
    return 1;
  } else {
    hang_below(c, root, !c->left);
  }
  return 0;
}

// The code of a bad bracket or quotation at `pos`: the position, except
// where it would read as success (0) or could be cut to it (beyond 16 bits).
uint16_t error_at(size_t pos) {
  if (pos == 0) return SF_RC_BRACKET_AT_START;
  return pos < kRcSyntax ? static_cast<uint16_t>(pos) : kRcSyntax;
}

// One text being parsed: the whole condition, or a bracketed part of it
// (stripped) with a tree of its own. Parts nest as deep as the brackets do;
// they are kept on the heap, not on the call stack, so that a deeply
// bracketed condition cannot exhaust a task thread's stack.
struct Level {
  sf_tree_node* cursor;
  std::wstring_view text;
  size_t pos;
};

uint16_t parse_levels(CO_CTX ctx, std::vector<Level>& levels) {
  for (;;) {
    Level& level = levels.back();
    std::optional<Token> token = get_token(level.text, &level.pos);
    if (!token) {
      if (levels.size() == 1) return 0;
      sf_tree_node* part = sf_find_root(ctx, level.cursor);
      levels.pop_back();
      if (uint16_t rc = hang_subtree(ctx, &levels.back().cursor, part)) return rc;
      continue;
    }
    switch (token->kind) {
      case Kind::error:
        return error_at(level.pos);
      case Kind::bracketed:
        levels.push_back({nullptr, strip(token->text), 0});
        break;
      case Kind::ordinary:
        if (token->text.empty()) {  // "": the language has no empty value
          co_log2(ctx, KVXSF033E, nullptr, CO_MSG_LOG, nullptr, "3");
          return kRcSyntax;
        }
        if (uint16_t rc = add_on_tree(ctx, &level.cursor, token->text)) return rc;
        break;
    }
  }
}

// Parses `text` onto *cursor. After an error the tree of the whole text
// stays with the caller; the trees of bracketed parts still open are freed.
uint16_t parse(CO_CTX ctx, sf_tree_node** cursor, std::wstring_view text) {
  std::vector<Level> levels{{*cursor, text, 0}};
  const uint16_t rc = parse_levels(ctx, levels);
  *cursor = levels.front().cursor;
  for (size_t i = 1; i < levels.size(); ++i)
    if (sf_tree_node* part = sf_find_root(ctx, levels[i].cursor)) sf_delete_tree(ctx, part);
  return rc;
}

}  // namespace

uint16_t sf_parser(CO_CTX ctx, sf_tree_node** cursor, const char* text) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  return co_trc_fn_.ret(parse(ctx, cursor, sf::to_wide(text ? text : "")));
}

sf_tree_node* sf_find_root(CO_CTX, sf_tree_node* node) {
  while (node && node->parent) node = node->parent;
  return node;
}

void sf_delete_tree(CO_CTX ctx, sf_tree_node* node) {
  // Children before their node, the right sub-tree before the left one;
  // a stack of our own, since a long chain of "&" is as deep as it is long.
  struct Pending {
    sf_tree_node* node;
    bool children_done;
  };
  std::vector<Pending> stack;
  if (node) stack.push_back({node, false});
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    sf_tree_node* n = p.node;
    if (p.children_done) {
      co_free_int(ctx, n->buffer, "sf_delete_tree");
      co_free_int(ctx, n, "sf_delete_tree");
      continue;
    }
    if (n->left == n || n->right == n) {
      co_trc2(ctx, 0, TRC_SF, "sf_delete_tree", "node %p links to itself; left alone", static_cast<void*>(n));
      continue;
    }
    stack.push_back({n, true});
    if (n->left) stack.push_back({n->left, false});
    if (n->right) stack.push_back({n->right, false});
  }
}
