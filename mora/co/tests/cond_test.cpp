// The condition checker: every result code, the callback's kinds and data,
// and the position of the failing item.
#include "mora/co/cond.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mora/co/tests/task_env.h"

namespace {

class Cond : public TaskTest {};

struct Call {
  uint16_t kind;
  std::string id;      // identifier, or parameter name
  std::string value;   // parameter value
  uint8_t comparison;  // parameter comparison
};

// Collects the callback's calls in order. The answer is returned from each call: 0 lets the check
// go on, anything else ends it.
struct Recorder {
  std::vector<Call> calls;
  uint16_t answer = 0;
};

// The kind decides what data points to: a CO_COND_PARM_DATA for a parameter, otherwise the
// identifier as a C string. The texts are copied into strings, so the record does not depend on
// how long the checker keeps its data.
uint16_t record_call(CO_CTX, void* arg, uint16_t kind, const void* data) {
  auto* r = static_cast<Recorder*>(arg);
  if (kind == CO_COND_PARM) {
    const auto* p = static_cast<const CO_COND_PARM_DATA*>(data);
    r->calls.push_back({kind, p->name, p->value, p->comparison});
  } else {
    r->calls.push_back({kind, static_cast<const char*>(data), "", 0});
  }
  return r->answer;
}

TEST_F(Cond, ResultCodes) {
  // Blanks belong to the operator, which separates codes that look alike: "CE(A) AND" lacks the
  // closing blank and has no operator, while "CE(A) AND " has a complete one and fails for the
  // missing condition after it.
  struct Case {
    const char* text;
    uint16_t rc;
  } cases[] = {
      {"CE(A)", 0},
      {"EE(X1, 50) >= ERROR", 0},
      {"EE(X1,50)>=error", 0},
      {"ST(T2) = 0806:0012", 0},
      {"$(OS) = WINNT", 0},
      {"  CE( A ) ", 0},
      {"CE(A) AND CD(B) or ET(C) <> NORMAL", 0},
      {"(CE(A) OR CE(B)) AND CT(C)", 0},
      {"((CE(A)))", 0},
      {"ET(A) >= UNRECOV", 0},
      {"ED(D, 0) < warning", 0},
      {"ED(D, 100) <= SEVERE", 0},
      {"ET(A) = UNRECOVERABLE", 0},
      {"EE(A) > NORMAL", 0},
      {"EE(ABCDEFGHIJKLMNO) = ERROR", 0},  // 15 characters
      {"CE($A1)", 0},
      // 369: a "(" never closed, or a ")" that closes nothing
      {"(CE(A)", CO_RC_UNBALANCED_PAREN},
      {"CE(A) ) AND CE(B)", CO_RC_UNBALANCED_PAREN},
      // 370: no operator where one must stand
      {"CE(A)AND CD(B)", CO_RC_NO_OPERATOR},
      {"CE(A) XOR CD(B)", CO_RC_NO_OPERATOR},
      {"(CE(A))AND CT(C)", CO_RC_NO_OPERATOR},
      {"CE(A) AND", CO_RC_NO_OPERATOR},
      {"CE(A)\tAND CD(B)", CO_RC_NO_OPERATOR},
      // 374, 375
      {"CE(A, 50)", CO_RC_RIGHT_PAREN},
      {"EE(A B) = ERROR", CO_RC_RIGHT_PAREN},
      {"EE A", CO_RC_LEFT_PAREN},
      {"$ OS = X", CO_RC_LEFT_PAREN},
      // 384: empty identifier, or empty level token
      {"CE($)", CO_RC_IDENTIFIER},
      {"CE()", CO_RC_IDENTIFIER},
      {"EE(A) >= ", CO_RC_IDENTIFIER},
      {"$(OS) = ", CO_RC_IDENTIFIER},
      // 385
      {"EE(A) ERROR", CO_RC_NO_COMPARISON},
      {"$(OS) WINNT", CO_RC_NO_COMPARISON},
      // 386, 388
      {"EE(A, x) >= ERROR", CO_RC_NOT_DIGIT},
      {"EE(A, 101) >= ERROR", CO_RC_PERCENTAGE},
      {"EE(A, 99999999999) >= ERROR", CO_RC_PERCENTAGE},
      // 387: nothing where a condition must stand
      {"", CO_RC_EMPTY_COND},
      {"   ", CO_RC_EMPTY_COND},
      {"CE(A) AND ", CO_RC_EMPTY_COND},
      {"()", CO_RC_EMPTY_COND},
      // 389
      {"ce(A)", CO_ERR_BAD_EXPRESSION},
      {"XX(A)", CO_ERR_BAD_EXPRESSION},
      // 390
      {"CE(ABCDEFGHIJKLMNOP)", CO_RC_IDENT_TOO_LONG},
      // 391, 392
      {"EE(A) > 7", CO_RC_LEVEL},
      {"ET(A) = FATAL", CO_RC_LEVEL},
      {"ST(A) = 806:12", CO_RC_SENSE_CODE},
      {"ST(A) = ERROR", CO_RC_SENSE_CODE},
      {"ST(A) = 0806-0012", CO_RC_SENSE_CODE},
      {"ST(A) = 0806:0012:", CO_RC_SENSE_CODE},
      {"ST(A) = 0806:00G2", CO_RC_SENSE_CODE},
  };
  for (const auto& c : cases) {
    uint32_t pos = 0;
    // A null callback is allowed and leaves a pure syntax check.
    EXPECT_EQ(co_chk_cond(ctx(), c.text, &pos, nullptr, nullptr), c.rc) << '"' << c.text << '"';
  }
}

// Parameters have a wider limit than the identifiers of the other conditions: 80 characters pass
// here, while ResultCodes refuses a CE identifier of 16.
TEST_F(Cond, ParameterNamesAndValuesUpTo80Characters) {
  std::string name80(80, 'N'), value81(81, 'V');
  uint32_t pos = 0;
  EXPECT_EQ(co_chk_cond(ctx(), ("$(" + name80 + ") = X").c_str(), &pos, nullptr, nullptr), 0);
  EXPECT_EQ(co_chk_cond(ctx(), ("$(P) = " + value81).c_str(), &pos, nullptr, nullptr),
            CO_RC_IDENT_TOO_LONG);
}

TEST_F(Cond, LongerThan255CharactersIsRejected) {
  // The text grows from 5 characters in steps of 10 and stays a valid condition, so only its
  // length can be the reason for the refusal. With a limit of 255 the loop stops at 265.
  std::string text = "CE(A)";
  while (text.size() <= CO_COND_MAX_LEN) text += " AND CE(A)";
  uint32_t pos = 0;
  EXPECT_EQ(co_chk_cond(ctx(), text.c_str(), &pos, nullptr, nullptr), CO_ERR_BAD_EXPRESSION);
  // Positions count from 1, so this is the first character beyond the limit.
  EXPECT_EQ(pos, CO_COND_MAX_LEN + 1);
}

TEST_F(Cond, CallbackSeesEveryTermInOrder) {
  Recorder r;
  uint32_t pos = 0;
  const char* text =
      "EE(A1, 50) >= ERROR AND CE(B) OR (ED(C) = NORMAL AND CD(D)) AND ET(E) < SEVERE "
      "AND ST(F) = 0806:0012 AND CT(G) AND $(OS) <> WINNT";
  ASSERT_EQ(co_chk_cond(ctx(), text, &pos, record_call, &r), 0);
  // An assertion that stops the test, because the loop below indexes eight calls.
  ASSERT_EQ(r.calls.size(), 8u);
  // The kinds stand in the order of the terms in the text: EE, CE, ED, CD, ET, ST, CT and $.
  // Parentheses cause no calls of their own and do not change the order.
  const uint16_t kinds[] = {CO_COND_RHS, CO_COND_RCOMP, CO_COND_DHS, CO_COND_DCOMP,
                            CO_COND_TS,  CO_COND_TEC,   CO_COND_TCOMP, CO_COND_PARM};
  const char* ids[] = {"A1", "B", "C", "D", "E", "F", "G", "OS"};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r.calls[i].kind, kinds[i]) << i;
    EXPECT_EQ(r.calls[i].id, ids[i]) << i;
  }
  EXPECT_EQ(r.calls[7].value, "WINNT");
  EXPECT_EQ(r.calls[7].comparison, 2);
}

TEST_F(Cond, ParameterComparisonCodes) {
  // The index plus one is the expected code, so the order of this list matters. It also covers
  // operators that begin like shorter ones: "<>" and "<=" must not be read as "<".
  const char* ops[] = {"=", "<>", "<=", "<", ">=", ">"};
  for (uint8_t code = 1; code <= 6; ++code) {
    Recorder r;
    uint32_t pos = 0;
    std::string text = std::string("$(OS) ") + ops[code - 1] + " WINNT";
    ASSERT_EQ(co_chk_cond(ctx(), text.c_str(), &pos, record_call, &r), 0) << text;
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].comparison, code) << text;
  }
}

TEST_F(Cond, CallbackCodeEndsTheCheck) {
  Recorder r;
  r.answer = 24899;
  uint32_t pos = 0;
  // The callback's code comes back unchanged, the second term is not reported, and the position is
  // the start of the term whose callback answered.
  EXPECT_EQ(co_chk_cond(ctx(), "EE(A) >= ERROR AND CE(B)", &pos, record_call, &r), 24899);
  EXPECT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(pos, 1u);
}

TEST_F(Cond, CallbackNotCalledForAFaultyTerm) {
  Recorder r;
  uint32_t pos = 0;
  EXPECT_EQ(co_chk_cond(ctx(), "CE(A) AND EE(B) = BAD", &pos, record_call, &r), CO_RC_LEVEL);
  // The one call is for CE(A). A term is checked completely before its own call, but calls for
  // earlier terms have already happened when a later one fails, so a callback must cope with a
  // partial run.
  EXPECT_EQ(r.calls.size(), 1u);
}

TEST_F(Cond, PositionOfTheFailingItem) {
  // Positions count from 1 and point at the faulty item, not at its term. In "CE(A) AND EE(B) =
  // BAD" the second term starts at 11, but the level BAD stands at 19.
  struct Case {
    const char* text;
    uint32_t pos;
  } cases[] = {
      {"CE(A) AND XX(B)", 11},
      {"CE(A) AND EE(B) = BAD", 19},
      {"(CE(A) OR CE(ABCDEFGHIJKLMNOPQ))", 14},
      {"CE(A)AND CE(B)", 6},
  };
  for (const auto& c : cases) {
    uint32_t pos = 0;
    EXPECT_NE(co_chk_cond(ctx(), c.text, &pos, nullptr, nullptr), 0);
    EXPECT_EQ(pos, c.pos) << c.text;
  }
}

TEST_F(Cond, TheCallersTextIsNotChanged) {
  char text[] = "(ce(a) or ce(b)) and EE(X) = error";
  std::string before = text;
  uint32_t pos = 0;
  // The result does not matter here: lower-case ce is not a condition, so the check fails, and the
  // text must survive that too.
  co_chk_cond(ctx(), text, &pos, nullptr, nullptr);
  EXPECT_EQ(before, text);
}

// Random texts over the condition alphabet end with a code, never a fault.
TEST_F(Cond, RandomTexts) {
  // Characters are drawn byte by byte, so the two bytes of the accented letter also turn up alone,
  // as invalid UTF-8.
  const std::string alphabet = "()$,:= <>EECEDCDETSTCTANDORandor0123456789AB\t\xC3\xA9";
  uint32_t seed = 777;
  // A linear congruential generator with a fixed seed, so a failing text comes back in the next
  // run. The upper bits are taken because the low bits of such a generator repeat after short
  // periods.
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  Recorder r;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t n = next() % 40;
    for (size_t i = 0; i < n; ++i) text += alphabet[next() % alphabet.size()];
    uint32_t pos = 0;
    uint16_t rc = co_chk_cond(ctx(), text.c_str(), &pos, record_call, &r);
    if (rc) {
      EXPECT_GE(pos, 1u) << text;
      // One past the end is valid: it is where a missing item would have stood.
      EXPECT_LE(pos, text.size() + 1) << text;
    }
  }
}

TEST_F(Cond, BuildingBlocks) {
  uint32_t len = 0, value = 0;
  uint16_t pct = 0;
  uint8_t code = 0;
  char buf[64];

  EXPECT_EQ(co_get_right_par(ctx(), "(a(b)c) d", &len), 0);
  // The length is the offset of the matching parenthesis, counted from 0. The inner pair is
  // skipped.
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(co_get_right_par(ctx(), "(a(b)c", &len), CO_RC_UNBALANCED_PAREN);

  EXPECT_EQ(co_chk_identifier(ctx(), "$ab1 x", &len, buf), 0);
  EXPECT_EQ(len, 4u);
  EXPECT_STREQ(buf, "$ab1");
  EXPECT_EQ(co_chk_identifier(ctx(), "\xC3\xA9t\xC3\xA9)", &len, buf), 0);  // "été": letters
  // Lengths count bytes: three letters, two of them with two bytes each.
  EXPECT_EQ(len, 5u);

  EXPECT_EQ(co_chk_operator(ctx(), " and x", &len, &code), 0);
  // The length takes in the blanks on both sides, so the caller can step straight to the next
  // condition.
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(co_chk_operator(ctx(), " Or x", &len, nullptr), 0);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(co_chk_operator(ctx(), "OR x", &len, &code), CO_RC_NO_OPERATOR);
  EXPECT_EQ(len, 0u);

  EXPECT_EQ(co_chk_operand(ctx(), "<>x", &len, &code), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(co_chk_operand(ctx(), "!x", &len, &code), CO_RC_NO_COMPARISON);

  EXPECT_EQ(co_chk_integer(ctx(), "010)", &len, &value), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(value, 10u);  // decimal, even with a leading zero

  EXPECT_EQ(co_chk_percentage(ctx(), "150", &len, &pct), CO_RC_PERCENTAGE);
  EXPECT_EQ(len, 0u);
  // The value is stored even though it is refused; only the length is reset to 0.
  EXPECT_EQ(pct, 150);

  // Must be a writable array, since the level is converted to upper case in place.
  char level[] = "Warning";
  uint16_t lv = 0;
  EXPECT_EQ(co_chk_level(ctx(), level, &lv), 0);
  EXPECT_EQ(lv, 4);
  EXPECT_STREQ(level, "WARNING");

  EXPECT_EQ(co_chk_code(ctx(), "08a6:FFFF", &value), 0);
  // The part before the colon fills the upper 16 bits, the part after it the lower 16.
  EXPECT_EQ(value, 0x08A6FFFFu);

  EXPECT_EQ(co_chk_error(ctx(), "0806:0012 AND", &len, buf), 0);
  EXPECT_EQ(len, 9u);
  EXPECT_STREQ(buf, "0806:0012");
  EXPECT_EQ(co_chk_error(ctx(), " x", &len, buf), CO_RC_IDENTIFIER);
}

}  // namespace
