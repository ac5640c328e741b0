// Evaluation of a condition tree for one target, from the target's records
// in the server database.
//
// Context of one evaluation (trgstat): the target name and three records in
// task memory, each read at most once: the target configuration (db_id 4,
// read first: it proves that the target exists), the target parameters
// merged over the server's shared tokens (db_id 5 over db_id 32, at the
// first TPM leaf) and the discovered hardware (db_id 11, at the first DHW
// leaf). A record whose read failed is not read again; later leaves of its
// prefix find no values. Everything is released when the evaluation ends,
// also after an error (the records are scope guards).
//
// Values of a key on the target (find_values), by the key's prefix:
//   THW  hardware parameters of the configuration whose name begins with the
//        key name cut behind its first "/"
//   TPM  merged parameters whose name equals the key name
//   DHW  discovered hardware whose name, cut behind its first "/", equals it
//   OPS  the translated and the built-in name of the target's system code
//   CMS  the CM status of the change file named by the key name (flags 0x80
//        and 0x10 cleared, in decimal), "15" when the target has none
//   else none: the leaf is false.
// A comparison holds when any one value satisfies it; numbers compare as
// numbers when both sides are numeric, texts "=" / "!=" byte by byte (an
// OPS system name without regard to case) and "<" ... by wide character
// codes.
//
// Results: 1 holds, 0 does not, -1 error (unknown target, database error on
// the configuration, no memory, an invalid node, a non-number where a number
// must be, an operator other than "&", "|" and "!" combining conditions),
// -2 no tree. A negative result of a sub-tree is the whole tree's result.
//
// Locks: none of its own; database reads serialise in the database library.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/sf_int.h"

namespace {

using sf::text_of;
using Values = std::vector<std::string>;

constexpr int kInvalid = -1;
constexpr int kNoValues = -3;
constexpr uint8_t kCmsHiddenFlags = 0x80 | 0x10;
constexpr const char* kCmsNoStatus = "15";
constexpr uint32_t kMergeAreaLen = 2 * sizeof(DB_TARGET_PARMS);

// A record of the evaluation: read once, kept or failed.
struct Record {
  enum class State { unread, read, failed } state = State::unread;
  std::unique_ptr<sf::TaskMem> mem;
  template <typename T>
  T* as() const {
    return mem->get<T>();
  }
};

struct TrgStat {
  CO_CTX ctx;
  const char* target;
  Record trgcf, trgprm, trghw;
};

std::string field(const char* f, size_t size) { return std::string(co::bytes::field_get(f, size)); }

double to_number(std::string_view text) {
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);  // "", "-": 0
  return d;
}

// A number operand cut toward zero; a number beyond 32 bits is held at its
// end of the range rather than overflowing.
bool number_operand(const sf_tree_node* node, int32_t* n) {
  if (!node || !sf::is_digit(text_of(node))) return false;
  double d = std::trunc(to_number(text_of(node)));
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  *n = static_cast<int32_t>(std::isnan(d) ? 0 : d < lo ? lo : d > hi ? hi : d);
  return true;
}

int evaluate_condition(CO_CTX ctx, int a, std::string_view oper, int b) {
  const uint16_t x = static_cast<uint16_t>(a), y = static_cast<uint16_t>(b);
  if (oper == "&") return (x & y) != 0;
  if (oper == "|") return (x | y) != 0;
  if (oper == "!") return x == 0;
  co_log2(ctx, KVXSF032E, nullptr, CO_MSG_LOG, nullptr, "%s", std::string(oper).c_str());
  return kInvalid;
}

void log_db_error(CO_CTX ctx, uint16_t rc, const char* point) {
  co_log2(ctx, KVXSF011E, nullptr, CO_MSG_LOG, nullptr, "%x|db_get|%s", rc, point);
}

// Allocates and reads a record of the target; 0, -1 (no memory), or the
// database code, after which the record counts as failed.
int read_record(TrgStat& ts, Record& rec, int32_t db_id, uint32_t size, const char* point) {
  rec.mem = std::make_unique<sf::TaskMem>(ts.ctx, size, "trgstat");
  if (!rec.mem->get()) {
    co_log2(ts.ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%u", size);
    rec.state = Record::State::failed;
    return kInvalid;
  }
  const char* name = ts.target;
  uint16_t rc = db_get(ts.ctx, db_id, 1, &name, rec.mem->get(), size);
  rec.state = rc ? Record::State::failed : Record::State::read;
  if (rc && rc != DBE_NOT_FOUND && point) log_db_error(ts.ctx, rc, point);
  return rc;
}

uint16_t clamp_count(uint16_t n) { return std::min<uint16_t>(n, DB_MAX_TRG_PARMS); }

// The target's parameters merged over the server's shared tokens: a name
// defined in both keeps the target's value.
int read_parameters(TrgStat& ts) {
  sf::TaskMem area(ts.ctx, kMergeAreaLen, "tokens");
  if (!area.get()) {
    co_log2(ts.ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%u", kMergeAreaLen);
    ts.trgprm.state = Record::State::failed;
    return kInvalid;
  }
  auto* shared = area.get<DB_TARGET_PARMS>();
  const char* server = static_cast<const BN_CFG*>(co_croca(ts.ctx, 1))->name;
  uint16_t n_sht = 0;
  if (db_get(ts.ctx, DB_SHT, 1, &server, shared, sizeof(DB_TARGET_PARMS)) == 0) n_sht = clamp_count(shared->num_parms);
  // An unreadable shared-token record counts as none.
  if (int rc = read_record(ts, ts.trgprm, DB_PRM, sizeof(DB_TARGET_PARMS), "72")) return rc;

  auto* own = ts.trgprm.as<DB_TARGET_PARMS>();
  const uint16_t n_ipp = clamp_count(own->num_parms);
  std::memcpy(shared->parm + n_sht, own->parm, n_ipp * sizeof(DB_TRG_PARM));
  uint16_t count = 0;
  sf_un_merge_ipp_sht(ts.ctx, n_sht, n_ipp, shared->parm, shared->parm + n_sht, &count, ts.target, SF_MERGE);
  std::memcpy(own->parm, shared->parm, count * sizeof(DB_TRG_PARM));
  own->num_parms = count;
  return 0;
}

// The name cut directly behind its first "/" (which stays).
std::string_view cut_at_slash(std::string_view name) {
  size_t slash = name.find('/');
  return slash == std::string_view::npos ? name : name.substr(0, slash + 1);
}

void hardware_values(const DB_HW_PARM* hw, int16_t count, std::string_view key, bool by_prefix, Values& out) {
  for (int i = 0; i < std::min<int>(count, DB_MAX_HW_PARMS); ++i) {
    std::string_view name = co::bytes::field_get(hw[i].name, sizeof hw[i].name);
    if (by_prefix ? name.substr(0, key.size()) == key : cut_at_slash(name) == key)
      out.push_back(field(hw[i].value, sizeof hw[i].value));
  }
}

int cms_values(TrgStat& ts, const std::string& name, Values& out) {
  dc_glob glob;
  if (name.size() > DC_GLOB_DOT_MAX || co_dot_to_glob(ts.ctx, &glob, name.c_str()) != 0) return kNoValues;
  CM_STATUS status{};
  CMS_KEY key{ts.target, &glob};
  uint16_t rc = db_get(ts.ctx, DB_CMS, 2, &key, &status, sizeof status);
  if (rc == DBE_NOT_FOUND) {
    out.push_back(kCmsNoStatus);
  } else if (rc) {
    log_db_error(ts.ctx, rc, "76");
    return rc;
  } else {
    out.push_back(std::to_string(status.status & ~kCmsHiddenFlags & 0xFF));
  }
  return 0;
}

// Fills `out` with the values of the key on the target: 0 when there are
// some, -3 when none, -1 when memory ran out, or a database code.
int find_values(TrgStat& ts, std::string_view key_text, Values& out) {
  const std::wstring key = sf::to_wide(key_text);
  const std::string prefix = sf::to_multibyte(std::wstring_view(key).substr(0, 3));
  const std::string name = key.size() > 4 ? sf::to_multibyte(std::wstring_view(key).substr(4)) : "";
  const auto* cfg = ts.trgcf.as<DB_TARGET_CONFIG>();

  if (prefix == "THW") {
    hardware_values(cfg->hw, static_cast<int16_t>(cfg->num_hw), cut_at_slash(name), true, out);
  } else if (prefix == "TPM") {
    if (ts.trgprm.state == Record::State::unread)
      if (int rc = read_parameters(ts)) return rc;
    if (ts.trgprm.state != Record::State::read) return kNoValues;
    const auto* prm = ts.trgprm.as<DB_TARGET_PARMS>();
    for (uint16_t i = 0; i < clamp_count(prm->num_parms); ++i)
      if (co::bytes::field_get(prm->parm[i].name, sizeof prm->parm[i].name) == name)
        out.push_back(field(prm->parm[i].value, sizeof prm->parm[i].value));
  } else if (prefix == "DHW") {
    if (ts.trghw.state == Record::State::unread)
      if (int rc = read_record(ts, ts.trghw, DB_THW, sizeof(DB_TARGET_HW), "73")) return rc;
    if (ts.trghw.state != Record::State::read) return kNoValues;
    const auto* hw = ts.trghw.as<DB_TARGET_HW>();
    hardware_values(hw->hw, static_cast<int16_t>(hw->num_hw), name, false, out);
  } else if (prefix == "OPS") {
    for (const sf::OsName* row = sf::os_names(ts.ctx); *row->name; ++row)
      if (row->code == cfg->fixed.os_code) {
        out.push_back(row->translated);
        out.push_back(row->name);
        break;
      }
  } else if (prefix == "CMS") {
    if (int rc = cms_values(ts, name, out)) return rc;
  }
  return out.empty() ? kNoValues : 0;
}

bool compare(std::string_view v, std::string_view oper, std::string_view value, bool os_name) {
  const bool numbers = sf::is_digit(v) && sf::is_digit(value);
  int order;
  if (os_name && (oper == "=" || oper == "!=")) {
    order = sf::same_os_name(v, value) ? 0 : 1;
  } else if (numbers) {
    const double a = to_number(v), b = to_number(value);
    order = a < b ? -1 : a > b ? 1 : 0;
  } else if (oper == "=" || oper == "!=") {
    order = v.compare(value);
  } else {
    order = sf::to_wide(v).compare(sf::to_wide(value));
  }
  if (oper == "=") return order == 0;
  if (oper == "!=") return order != 0;
  if (oper == "<") return order < 0;
  if (oper == ">") return order > 0;
  if (oper == "<=") return order <= 0;
  return order >= 0;  // ">=": the shape admits no other operator
}

int evaluate_leaf(TrgStat& ts, const sf_tree_node* node) {
  Values values;
  int rc = find_values(ts, text_of(node->left), values);
  if (rc == kInvalid) return kInvalid;
  if (rc) return 0;
  const bool os_name = text_of(node->left).substr(0, 3) == "OPS";
  for (const std::string& v : values)
    if (compare(v, text_of(node), text_of(node->right), os_name)) return 1;
  return 0;
}

// One node of int_evaluate_tree in progress. A node first asks for the
// result of one child (right first for shapes 1 and 3, else left); shape 3
// may ask for the left one after that.
struct Step {
  const sf_tree_node* node;
  sf::Shape shape;
  int stage;     // 0 new, 1 first child done, 2 second child done
  int first;     // shape 3: the right sub-tree's result
};

// What a node asks for at a stage: a child to evaluate first, or (no
// child) its result.
struct Next {
  const sf_tree_node* child;
  int result;
};

Next number_node(CO_CTX ctx, const sf_tree_node* number, std::string_view oper, int other, bool number_first) {
  int32_t n;
  if (!number_operand(number, &n)) return {nullptr, kInvalid};
  return {nullptr, number_first ? evaluate_condition(ctx, n, oper, other) : evaluate_condition(ctx, other, oper, n)};
}

// The next stage of a node, given the result of the child it asked for last.
Next advance(TrgStat& ts, Step& s, int child_result) {
  const sf_tree_node* node = s.node;
  const std::string_view oper = text_of(node);
  const int stage = s.stage++;
  if (stage > 0 && child_result < 0) return {nullptr, child_result};
  if (oper == "!") {
    if (s.shape == sf::kShapeLeftOperatorOnly) return stage == 0 ? Next{node->left, 0} : Next{nullptr, child_result == 0};
    return number_node(ts.ctx, node->left, "!", -1, true);
  }
  switch (s.shape) {
    case sf::kShapeComparison:
      return {nullptr, evaluate_leaf(ts, node)};
    case sf::kShapeRightOperator:
      if (stage == 0) return {node->right, 0};
      return number_node(ts.ctx, node->left, oper, child_result, true);
    case sf::kShapeLeftOperator:
      if (stage == 0) return {node->left, 0};
      return number_node(ts.ctx, node->right, oper, child_result, false);
    case sf::kShapeBothOperators:
      if (stage == 0) return {node->right, 0};
      if (stage == 1) {
        if (oper == "&" && child_result == 0) return {nullptr, 0};
        if (oper == "|" && child_result == 1) return {nullptr, 1};
        s.first = child_result;
        return {node->left, 0};
      }
      return {nullptr, evaluate_condition(ts.ctx, child_result, oper, s.first)};
    case sf::kShapeLeftOperatorOnly:
      if (stage == 0) return {node->left, 0};
      return {nullptr, evaluate_condition(ts.ctx, child_result, oper, -1)};
    case sf::kShapeLeftOperandOnly:
      return number_node(ts.ctx, node->left, oper, -1, true);
    case sf::kShapeInvalid:
      break;
  }
  return {nullptr, kInvalid};
}

// Evaluates the tree with a stack of its own (a long chain of "&" is as
// deep as it is long). A negative result of a sub-tree is every ancestor's
// result, so it ends the walk at once.
int int_evaluate_tree(TrgStat& ts, const sf_tree_node* root) {
  std::vector<Step> steps{{root, sf::is_condition(ts.ctx, root), 0, 0}};
  int result = 0;
  while (!steps.empty()) {
    Next next = advance(ts, steps.back(), result);
    if (next.child) {
      steps.push_back({next.child, sf::is_condition(ts.ctx, next.child), 0, 0});
      continue;
    }
    result = next.result;
    if (result < 0) return result;
    steps.pop_back();
  }
  return result;
}

int evaluate(CO_CTX ctx, const sf_tree_node* root, const char* target) {
  if (!target) return kInvalid;
  TrgStat ts{ctx, target, {}, {}, {}};
  int rc = read_record(ts, ts.trgcf, DB_TRG, sizeof(DB_TARGET_CONFIG), "70");
  if (rc) return kInvalid;
  return int_evaluate_tree(ts, root);
}

}  // namespace

int16_t sf_evaluate_tree(CO_CTX ctx, sf_tree_node* root, const char* target, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  int result = -2;
  if (root)
    result = evaluate(ctx, root, target);
  else
    co_log2(ctx, KVXSF033E, nullptr, CO_MSG_LOG, nullptr, "5");
  return static_cast<int16_t>(co_trc_fn_.ret(static_cast<uint16_t>(result)));
}
