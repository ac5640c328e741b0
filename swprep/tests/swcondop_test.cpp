// The condition and dynamic-section record operations over a test task:
// the record's fields after each operation and the task's blocks, so that
// a part freed twice or left behind shows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/uc_record.h"
#include "swprep/pages/swcondop.h"

namespace {

// Runs the condition and section operations on records in a test task's memory and compares the
// task's block count before and after. section() builds a record with all five separately
// allocated parts, and names() shows which sections a list still holds. A count that ends too high
// means a part was left behind, so each test takes its starting count before the operation it
// measures.
class CoguiRecordOps : public ::testing::Test {
 protected:
  CO_CTX ctx() const { return task_.ctx(); }
  // Counts the entries in the task's memory chain, not their bytes. Only differences between two
  // counts mean anything, since the task may hold blocks of its own.
  size_t blocks() const {
    size_t n = 0;
    for (const CO_MEM_REC* r = co_tcb(ctx())->task_mem; r != nullptr; r = r->next) ++n;
    return n;
  }
  // A section named `name` with a condition and one of each other part.
  dys_summary* section(const char* name) {
    dys_summary* s = cogui_copy_dyn_section(ctx(), nullptr);
    co::bytes::field_put_padded(s->name, name, '\0');
    // These counts must agree with the allocations below (2, 1 and 3 entries), because the arrays
    // carry no length themselves.
    s->numswprereqs = 2, s->numremotedirs = 1, s->nummohs = 3;
    const uint16_t lengths[] = {4, 5};
    EXPECT_EQ(cogui_set_dys_condition(ctx(), s, 2, lengths, "A = 1& B=2"), 1);
    s->swp = static_cast<SW_PREREQ*>(co_malloc(ctx(), 2 * SW_PREREQ_LEN, CO_TSKMEM, "swp"));
    s->rdir = static_cast<RDIR*>(co_malloc(ctx(), RDIR_LEN, CO_TSKMEM, "rdir"));
    s->mohs = static_cast<uint32_t*>(co_malloc(ctx(), 3 * 4, CO_TSKMEM, "mohs"));
    std::memset(s->swp, 'p', 2 * SW_PREREQ_LEN);
    std::memset(s->rdir, 'r', RDIR_LEN);
    for (uint32_t i = 0; i < 3; ++i) s->mohs[i] = 7 + i;
    return s;
  }
  std::vector<std::string> names(const DC_LIST& list) const {
    std::vector<std::string> out;
    for (const DC_LIST_ELEMENT* e = list.first; e != nullptr; e = e->next)
      out.emplace_back(static_cast<const dys_summary*>(e->data)->name, 0, 16);
    return out;
  }
  msg_test::Install install_;
  msg_test::Task task_{"swptest"};
};

TEST_F(CoguiRecordOps, AConditionIsStoredAndClearedOnTheRecord) {
  auto record = std::make_unique<cf_summary>();
  CF_ENVELOPE& env = record->envelope;
  // Cleared without a condition: only the counts and the indicator.
  env.to_be_cut = 2;
  cogui_clear_cf_condition(ctx(), record.get());
  // The indicator becomes 1 whatever it was: 2 here, and 0 in the second clear below.
  EXPECT_EQ(env.to_be_cut, 1);
  EXPECT_EQ(env.cond_length + env.cond_lines_num, 0);

  const size_t before = blocks();
  // "THW.X=1" has 7 characters and "& B" has 3, which gives the stored length of 10.
  const uint16_t lengths[] = {7, 3};
  ASSERT_EQ(cogui_set_cf_condition(ctx(), record.get(), 2, lengths, "THW.X=1& B"), 1);
  EXPECT_STREQ(record->cond, "THW.X=1& B");
  EXPECT_EQ(env.cond_length, 10);
  EXPECT_EQ(env.cond_lines_num, 2);
  EXPECT_EQ(std::vector<uint16_t>(record->cond_lens, record->cond_lens + 2), (std::vector<uint16_t>{7, 3}));
  // One block is the text, the other the array of line lengths.
  EXPECT_EQ(blocks(), before + 2);

  env.to_be_cut = 0;
  cogui_clear_cf_condition(ctx(), record.get());
  EXPECT_EQ(record->cond, nullptr);
  EXPECT_EQ(record->cond_lens, nullptr);
  EXPECT_EQ(env.cond_length + env.cond_lines_num, 0);
  EXPECT_EQ(env.to_be_cut, 1);
  EXPECT_EQ(blocks(), before);
}

TEST_F(CoguiRecordOps, WithoutAContextOrForATextTooLongNothingChanges) {
  dys_summary s{};
  const uint16_t one[] = {3};
  EXPECT_EQ(cogui_set_dys_condition(nullptr, &s, 1, one, "A=1"), 0);
  // 70000 characters are more than a 16-bit length can hold (65535). The text is refused whole,
  // not cut, and the record keeps its null pointers.
  const std::string huge(70000, 'x');
  const uint16_t lengths[] = {0xFFFF};
  EXPECT_EQ(cogui_set_dys_condition(ctx(), &s, 1, lengths, huge.c_str()), 0);
  EXPECT_EQ(s.cond_lines_num + s.cond_length, 0);
  EXPECT_EQ(s.cond, nullptr);
  EXPECT_EQ(s.cond_lens, nullptr);
  EXPECT_EQ(cogui_copy_dyn_section(nullptr, &s), nullptr);
  EXPECT_FALSE(cogui_add_cf_element(nullptr, nullptr, &s));
  EXPECT_EQ(cogui_check_condition(nullptr, "A=1"), 0);
}

TEST_F(CoguiRecordOps, AConditionIsCheckedWithTheParserAndTheTreeFreed) {
  struct Case {
    const char* text;
    int parses;
  };
  const size_t before = blocks();
  // An empty text counts as a valid condition, but an empty pair of parentheses does not.
  for (const Case& c : {Case{"THW.CPU = 386 & ( OPS.OPERATING_SYSTEM = VANTIX )", 1}, Case{"A = 1 | ! B = 2", 1},
                        Case{"", 1}, Case{"( A = 1", 0}, Case{") A = 1", 0}, Case{"A = 1 )", 0}, Case{"()", 0},
                        Case{"A = \"1", 0}}) {
    EXPECT_EQ(cogui_check_condition(ctx(), c.text), c.parses) << c.text;
    // Checked after refused texts as well, so a tree left half built by a syntax error would show.
    EXPECT_EQ(blocks(), before) << c.text;
  }
}

TEST_F(CoguiRecordOps, ASectionIsCopiedDeepAndAnEmptyOneStartsAtZero) {
  const dys_summary* empty = cogui_copy_dyn_section(ctx(), nullptr);
  ASSERT_NE(empty, nullptr);
  const dys_summary zero{};
  EXPECT_EQ(std::memcmp(empty, &zero, sizeof zero), 0);

  dys_summary* source = section("SECTA");
  std::strcpy(source->pre_install, "run me");
  // A byte image of the source, pointers included, to show at the end that copying did not alter
  // it.
  const std::vector<char> before(reinterpret_cast<char*>(source), reinterpret_cast<char*>(source) + sizeof *source);
  const dys_summary* copy = cogui_copy_dyn_section(ctx(), source);
  ASSERT_NE(copy, nullptr);
  // The whole structures could not compare equal, since the part pointers must differ; they are
  // checked one by one below.
  EXPECT_EQ(std::memcmp(copy, source, DYN_SECTION_LEN), 0);
  struct Part {
    const void* from;
    const void* to;
    size_t bytes;
  };
  // The sizes follow section(): ten characters and the terminator, two 16-bit lengths, two
  // prerequisites, one directory and three 32-bit numbers.
  for (const Part& p : {Part{source->cond, copy->cond, 11u}, Part{source->cond_lens, copy->cond_lens, 4u},
                        Part{source->swp, copy->swp, 2 * SW_PREREQ_LEN}, Part{source->rdir, copy->rdir, RDIR_LEN},
                        Part{source->mohs, copy->mohs, 12u}}) {
    EXPECT_NE(p.from, p.to);
    EXPECT_EQ(std::memcmp(p.from, p.to, p.bytes), 0);
  }
  EXPECT_EQ(std::memcmp(source, before.data(), before.size()), 0);
}

TEST_F(CoguiRecordOps, ASectionIsDeletedOnceWhateverRecordNamesIt) {
  struct Case {
    const char* name;
    const char* target;  // the section named in the call
    // Says how the record passed to the call relates to the list: it is the element's own record,
    // has its own parts, or is a second record pointing at the element's parts.
    enum { own, deepCopy, shallowCopy } given;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"the element's own record", "B", Case::own, {"A", "C"}},
      {"a deep copy", "C", Case::deepCopy, {"A", "B"}},
      {"a copy sharing the parts", "A", Case::shallowCopy, {"B", "C"}},
      {"a name not in the list", "Z", Case::deepCopy, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    DC_LIST list{};
    const size_t before = blocks();
    for (const char* name : {"A", "B", "C"}) {
      dys_summary* s = section(name);
      ASSERT_TRUE(cogui_add_cf_element(ctx(), &list, s));
      // Only the outer record is freed. The list holds its own copy of it, with the same part
      // pointers, so freeing the parts here would leave the element pointing at freed memory.
      co_free_int(ctx(), s, "test");  // the element owns the parts now
    }
    dys_summary* given = nullptr;
    const DC_LIST_ELEMENT* match = list.first;
    while (match && std::strcmp(static_cast<dys_summary*>(match->data)->name, c.target) != 0) match = match->next;
    if (c.given == Case::own) {
      given = static_cast<dys_summary*>(match->data);
    } else if (c.given == Case::deepCopy) {
      // "Z" has no match, so a new section stands in for the copy. The other two kinds use match
      // unchecked and need a target that is in the list.
      given = match ? cogui_copy_dyn_section(ctx(), static_cast<dys_summary*>(match->data)) : section(c.target);
    } else {
      given = cogui_copy_dyn_section(ctx(), nullptr);
      // Copies the pointers but not what they point to, so two records now name the same five
      // parts.
      std::memcpy(given, match->data, sizeof *given);
    }
    // The call removes the element with the given record's name and also frees the given record,
    // even when no name matches. For "C" the list's 21 blocks and the copy's 6 make 27, and 14
    // remain. Parts that both records share must be freed once only, and the caller must not use
    // given afterwards.
    cogui_clear_cf_lists(ctx(), &list, given);
    EXPECT_EQ(names(list), c.left) << c.name;
    // Each left element holds its record, its element and its five parts.
    EXPECT_EQ(blocks(), before + 7 * c.left.size()) << c.name;
    // Frees the remaining elements with their records and parts, so the next case starts from a
    // clean count.
    cc_free_dys_list(ctx(), &list);
    EXPECT_EQ(blocks(), before) << c.name;
  }
}

}  // namespace
