// Conditions of plan entries, evaluated for one function and one target
// (rq_eval_cond). The text was checked by the base library's condition
// checker before it was stored; the evaluation walks the same grammar with
// the checker's own token routines (mora/co/cond.h), so that a text the
// checker refused is refused here too.
//
//   condition := primary [ " AND " | " OR " condition ]
//   primary   := "(" condition ")" | "$(" name ")" op value
//              | EE|ED "(" fn [ "," pct ] ")" op level | ET "(" fn ")" op level
//              | ST "(" fn ")" op code | CE|CD|CT "(" fn ")"
//
// No precedence: the rest after an operator is evaluated first, as a
// whole, and then combined with the primary (A OR B AND C is A OR (B AND
// C)); both sides are always evaluated.
//
// Codes: 0 the verdict holds TRUE or FALSE; 27 a named function, domain or
// target has not completed yet (verdict FALSE, scope the term's kind 1 EE,
// 2 CE, 3 ED, 4 CD, 5 ET, 6 ST, 7 CT); 28 bad expression or a failed read;
// 29 passes through. The evaluation only reads the database.
//
// A percentage term over a record with no targets has no share to compare:
// it is FALSE, for EE and ED alike.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "mora/co/co_rc.h"
#include "mora/co/cond.h"
#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::keyed;

constexpr uint16_t kExpression = 3;
constexpr uint16_t kTerm = 4;
constexpr uint16_t kUndecided = 27;
constexpr uint16_t kBadExpression = 28;
constexpr uint16_t kPassThrough = 29;
constexpr uint16_t kNotTerm = 373;
constexpr uint32_t kMaxFunction = 15;
constexpr uint32_t kMaxParm = 80;
constexpr uint16_t kFullShare = 100;

// Operand codes of co_chk_operand.
enum : uint8_t { OP_EQ = 1, OP_NE = 2, OP_LE = 3, OP_LT = 4, OP_GE = 5, OP_GT = 6 };

// The record a level or completion term reads.
enum class Scope { function, domain, target };

struct Keyword {
  std::string_view text;
  uint16_t kind;  // the undecided-term code
  Scope scope;
  bool percentage;
  bool level;  // compared with a level word
  bool sense;  // compared with a sense code
};
constexpr Keyword kKeywords[] = {
    {"EE", 1, Scope::function, true, true, false}, {"CE", 2, Scope::function, false, false, false},
    {"ED", 3, Scope::domain, true, true, false},   {"CD", 4, Scope::domain, false, false, false},
    {"ET", 5, Scope::target, false, true, false},  {"ST", 6, Scope::target, false, false, true},
    {"CT", 7, Scope::target, false, false, false},
};
// KVXRQ018E places of the reads, in keyword order.
constexpr int kFirstReadPlace = 126;

struct LevelCounts {
  uint16_t count, completed, by_level[5], error_level;
};

struct ErrLvlTerm {
  char function[kMaxFunction + 1];
  uint16_t percentage;
  uint8_t operand;
  uint32_t value;
};

char* skip_blanks(char* p) {
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

uint16_t expect(char*& p, char c, uint16_t rc) {
  p = skip_blanks(p);
  if (*p != c) return rc;
  ++p;
  return 0;
}

uint16_t identifier(CO_CTX ctx, char*& p, char* out, uint32_t most) {
  p = skip_blanks(p);
  uint32_t len = 0;
  if (uint16_t rc = co_chk_identifier(ctx, p, &len, out); rc != 0) return rc;
  if (len > most) return CO_RC_IDENT_TOO_LONG;
  p += len;
  return 0;
}

uint16_t operand(CO_CTX ctx, char*& p, uint8_t* code) {
  p = skip_blanks(p);
  uint32_t len = 0;
  if (uint16_t rc = co_chk_operand(ctx, p, &len, code); rc != 0) return rc;
  p += len;
  p = skip_blanks(p);
  return 0;
}

// The target's side against the condition's side, by the operand.
bool by_operand(int order, uint8_t op) {
  switch (op) {
    case OP_EQ: return order == 0;
    case OP_NE: return order != 0;
    case OP_LE: return order <= 0;
    case OP_LT: return order < 0;
    case OP_GE: return order >= 0;
    default: return order > 0;
  }
}

bool cmp_long(uint32_t target_side, uint32_t cond_side, uint8_t op) {
  return by_operand(target_side < cond_side ? -1 : target_side > cond_side ? 1 : 0, op);
}

bool cmp_string(const char* target_side, const char* cond_side, uint8_t op) {
  return by_operand(std::strcmp(target_side, cond_side), op);
}

// A level term over level counts: at the full share the highest level
// reached is compared; below it, enough targets must have completed and
// the shares of the levels that the operand selects must add up to the
// percentage (integer shares, truncated, summed in 16 bits).
bool cmp_err_el(const LevelCounts& c, const ErrLvlTerm& t) {
  static constexpr uint16_t kLevels[5] = {0, 4, 8, 12, 16};
  if (t.percentage == kFullShare) return cmp_long(c.error_level, t.value, t.operand);
  if (c.count == 0) return false;
  if (c.completed * 100u / c.count < t.percentage) return false;
  uint16_t sum = 0;
  bool any = false;
  for (int i = 0; i < 5; ++i) {
    if (!cmp_long(kLevels[i], t.value, t.operand)) continue;
    any = true;
    sum = static_cast<uint16_t>(sum + c.by_level[i] * 100u / c.count);
  }
  return any && sum >= t.percentage;
}

// A parameter of the target: its configuration's, else its hardware's; 0
// and the value, DBE_NOT_FOUND, or the database's code.
uint16_t get_hw_value(CO_CTX ctx, const char* target, const char* name, char* value) {
  auto find = [&](const DB_HW_PARM* parms, uint16_t n) {
    for (uint16_t i = 0; i < std::min(n, DB_MAX_HW_PARMS); ++i) {
      if (std::strncmp(parms[i].name, name, sizeof parms[i].name) != 0) continue;
      co::bytes::field_put(value, sizeof parms[i].value + 1, co::bytes::field_get(parms[i].value));
      return true;
    }
    return false;
  };
  auto not_found = [](uint16_t rc) { return rc == DBE_BAD_TARGET ? DBE_NOT_FOUND : rc; };
  auto cfg = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = target;
  if (uint16_t rc = not_found(db_get(ctx, DB_TRG, 1, &key, cfg.get(), sizeof *cfg)); rc != 0) return rc;
  if (find(cfg->hw, cfg->num_hw)) return 0;
  auto hw = std::make_unique<DB_TARGET_HW>();
  key = target;
  if (uint16_t rc = not_found(db_get(ctx, DB_THW, 1, &key, hw.get(), sizeof *hw)); rc != 0) return rc;
  return find(hw->hw, hw->num_hw) ? 0 : DBE_NOT_FOUND;
}

class Evaluation {
 public:
  Evaluation(CO_CTX ctx, RQ_COND_BLOCK* block) : ctx_(ctx), b_(block) {}

  uint16_t eval_cond_int(char* text) {
    uint16_t type = 0;
    uint32_t len = 0;
    if (uint16_t rc = eval_prim_tkn(text, &type, &len); rc != 0) {
      b_->verdict = 0;
      return rc;
    }
    if (type == kTerm) return 0;
    if (type != kExpression) {
      trace("First token type %hu, expr or term expected", type);
      b_->verdict = 0;
      return kNotTerm;
    }
    return combine(skip_blanks(text + len));
  }

 private:
  template <typename... A>
  void trace(const char* format, A... args) {
    co_trc2(ctx_, 3, TRC_RHPT, "rq_eval_cond", format, args...);
  }

  // The operator whose leading blank is the byte before `at`, and the rest
  // of the condition behind it, combined with the verdict in hand.
  uint16_t combine(char* at) {
    uint32_t len = 0;
    uint8_t op = 0;
    if (co_chk_operator(ctx_, at - 1, &len, &op) != 0) {
      trace("looking for valid operator");
      b_->verdict = 0;
      return CO_RC_NO_OPERATOR;
    }
    const uint16_t first = b_->verdict;
    if (uint16_t rc = eval_cond_int(at - 1 + len); rc != 0) return rc;
    b_->verdict = op == 1 ? (first && b_->verdict) : (first || b_->verdict);
    return 0;
  }

  uint16_t eval_prim_tkn(char* text, uint16_t* type, uint32_t* len) {
    char* p = skip_blanks(text);
    if (!*p) {
      trace("zero length for token or all blanks");
      return CO_RC_EMPTY_COND;
    }
    char* end = nullptr;
    uint16_t rc;
    if (*p == '(') {
      rc = eval_term_expr(p, &end);
    } else if (*p == '$') {
      rc = eval_term_parm(p, &end);
    } else {
      const Keyword* kw = nullptr;
      for (const Keyword& k : kKeywords)
        if (std::string_view(p).starts_with(k.text)) kw = kw ? kw : &k;
      if (!kw) {
        trace("returning CO_ERR_BAD_EXPRESSION");
        return CO_ERR_BAD_EXPRESSION;
      }
      rc = eval_level_term(*kw, p, &end);
    }
    if (rc != 0) return rc;
    char* q = skip_blanks(end);
    // A group's own ")" is cut off before its inside is evaluated: one
    // that follows a term closes nothing.
    if (*q == ')') return CO_RC_UNBALANCED_PAREN;
    *type = *q ? kExpression : kTerm;
    *len = static_cast<uint32_t>(q - text);
    return 0;
  }

  uint16_t eval_term_expr(char* p, char** end) {
    uint32_t close = 0;
    if (uint16_t rc = co_get_right_par(ctx_, p, &close); rc != 0) return rc;
    char* behind = p + close + 1;
    p[close] = '\0';
    if (uint16_t rc = eval_cond_int(p + 1); rc != 0) return rc;
    char* q = skip_blanks(behind);
    if (*q) {
      // No blank between the ")" and the operator: the byte before it is
      // the cut ")", so no operator matches, as the checker finds.
      if (uint16_t rc = combine(q); rc != 0) return rc;
      q += std::strlen(q);
    }
    *end = q;
    return 0;
  }

  uint16_t eval_term_parm(char* term, char** end) {
    char* p = term + 1;
    char name[CO_COND_MAX_LEN + 1], value[CO_COND_MAX_LEN + 1];
    uint8_t op = 0;
    if (uint16_t rc = expect(p, '(', CO_RC_LEFT_PAREN); rc != 0) return rc;
    if (uint16_t rc = identifier(ctx_, p, name, kMaxParm); rc != 0) return rc;
    if (uint16_t rc = expect(p, ')', CO_RC_RIGHT_PAREN); rc != 0) return rc;
    if (uint16_t rc = operand(ctx_, p, &op); rc != 0) return rc;
    if (uint16_t rc = identifier(ctx_, p, value, kMaxParm); rc != 0) return rc;
    *end = p;
    char stored[sizeof(DB_HW_PARM::value) + 1] = {};
    const uint16_t rc = get_hw_value(ctx_, b_->target, name, stored);
    if (rc == DBE_NOT_FOUND) {
      trace("parameter %s not found for target %.64s", name, b_->target);
      b_->verdict = 0;
      return 0;
    }
    if (rc != 0) {
      co_log2(ctx_, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "get_hw_value", 125);
      return rc;
    }
    b_->verdict = cmp_string(stored, value, op);
    return 0;
  }

  // The bracket of a level or completion term and its comparison.
  uint16_t eval_err_lvl(const Keyword& kw, char* p, char** end, ErrLvlTerm* t) {
    *t = {};
    t->percentage = kFullShare;
    if (uint16_t rc = expect(p, '(', CO_RC_LEFT_PAREN); rc != 0) return rc;
    if (uint16_t rc = identifier(ctx_, p, t->function, kMaxFunction); rc != 0) return rc;
    p = skip_blanks(p);
    if (kw.percentage && *p == ',') {
      p = skip_blanks(p + 1);
      uint32_t len = 0;
      if (uint16_t rc = co_chk_percentage(ctx_, p, &len, &t->percentage); rc != 0) return rc;
      p += len;
    }
    if (uint16_t rc = expect(p, ')', CO_RC_RIGHT_PAREN); rc != 0) return rc;
    if (kw.level || kw.sense) {
      if (uint16_t rc = operand(ctx_, p, &t->operand); rc != 0) return rc;
      char token[CO_COND_MAX_LEN + 1];
      uint32_t len = 0;
      if (uint16_t rc = co_chk_error(ctx_, p, &len, token); rc != 0) return rc;
      if (kw.sense) {
        if (uint16_t rc = co_chk_code(ctx_, token, &t->value); rc != 0) return rc;
      } else {
        uint16_t level = 0;
        if (uint16_t rc = co_chk_level(ctx_, token, &level); rc != 0) return rc;
        t->value = level;
      }
      p += len;
    }
    *end = p;
    return 0;
  }

  // The record of the term's scope below the server of the context's
  // target: 0 read, DBE_NOT_FOUND, or the database's code.
  uint16_t read_record(const Keyword& kw, const char* function, const std::string& server, Record* rec) {
    const auto& id = *reinterpret_cast<const ::req_id*>(b_->function);
    const int32_t db = kw.scope == Scope::function ? DB_RQF : kw.scope == Scope::domain ? DB_RQD : DB_RQT;
    *rec = keyed(ctx_, db, id, function, kw.scope == Scope::function ? nullptr : server.c_str(),
                 kw.scope == Scope::target ? b_->target : nullptr);
    return rq_rhdb::get(ctx_, db, *rec);
  }

  uint16_t eval_level_term(const Keyword& kw, char* term, char** end) {
    ErrLvlTerm t;
    if (uint16_t rc = eval_err_lvl(kw, term + kw.text.size(), end, &t); rc != 0) return rc;
    std::string server;
    if (kw.scope != Scope::function) {
      char name[64] = {};
      if (uint16_t rc = db_get_srv(ctx_, b_->target, name); rc != 0) return rc;
      server = co::bytes::field_get(name, sizeof name);
    }
    Record rec;
    const uint16_t rc = read_record(kw, t.function, server, &rec);
    if (rc == DBE_NOT_FOUND) {
      trace("record not found assuming not conditioned");
      b_->verdict = 1;
      return 0;
    }
    if (rc != 0) {
      const int place = kFirstReadPlace + static_cast<int>(&kw - kKeywords);
      co_log2(ctx_, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_get", place);
      return rc;
    }
    size_t status_at = rhdb_funct::status, level_at = rhdb_funct::error_level, counts_at = rhdb_funct::target_counts;
    if (kw.scope == Scope::domain)
      status_at = rhdb_domain::status, level_at = rhdb_domain::error_level, counts_at = rhdb_domain::target_counts;
    if (kw.scope == Scope::target) status_at = rhdb_target::status, level_at = rhdb_target::error_level;
    const uint16_t status = load16le(&rec[status_at]);
    switch (status) {
      case RQ_COMPLETED_OK:
      case RQ_COMPLETED_NOK:
      case DELETED_BY_SYSTEM: break;
      case RQ_DELETED:
      case DELETED_BY_USER:
      case DELETED_BY_COND:
        trace("status is %hu, set result to FALSE", status);
        b_->verdict = 0;
        return 0;
      default:
        trace("unable to check: status is %hu", status);
        b_->verdict = 0;
        b_->scope = kw.kind;
        return kUndecided;
    }
    if (kw.scope == Scope::target && load16le(&rec[rhdb_target::pending_cmd]) == RQ_DELETE_PENDING) {
      trace("status = %hu, pending_cmd = %hu, set result to FALSE", status, RQ_DELETE_PENDING);
      b_->verdict = 0;
      return 0;
    }
    LevelCounts c{};
    c.error_level = load16le(&rec[level_at]);
    if (kw.sense) {
      b_->verdict = cmp_long(co::bytes::load32le(&rec[rhdb_target::error_code]), t.value, t.operand);
    } else if (!kw.level) {
      b_->verdict = 1;
    } else if (kw.scope == Scope::target) {
      c.count = c.completed = 1;
      t.percentage = kFullShare;
      b_->verdict = cmp_err_el(c, t);
    } else {
      c.count = load16le(&rec[counts_at + 2 * RHDB_COUNT]);
      c.completed = load16le(&rec[counts_at + 2 * RHDB_COMPLETED]);
      for (size_t i = 0; i < 5; ++i) c.by_level[i] = load16le(&rec[counts_at + 2 * (RHDB_COMPL_SUCC + i)]);
      b_->verdict = cmp_err_el(c, t);
    }
    return 0;
  }

  CO_CTX ctx_;
  RQ_COND_BLOCK* b_;
};

}  // namespace

uint16_t rq_eval_cond(CO_CTX ctx, RQ_COND_BLOCK* block) {
  CO_TRACE_FUNCTION(ctx);
  char work[CO_COND_MAX_LEN + 1] = {};
  if (block->condition) co::bytes::field_put(work, sizeof work, co::bytes::field_get(block->condition, CO_COND_MAX_LEN));
  block->verdict = 0;
  block->scope = 0;
  if (!*skip_blanks(work)) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_eval_cond", "null conditioning expression, returning OK");
    block->verdict = 1;
    return co_trc_fn_.ret(0);
  }
  uint16_t rc = Evaluation(ctx, block).eval_cond_int(work);
  if (rc != 0 && rc != kUndecided && rc != kPassThrough) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_eval_cond", "changing rc %hx from to %hx", rc, kBadExpression);
    rc = kBadExpression;
  }
  return co_trc_fn_.ret(rc);
}
