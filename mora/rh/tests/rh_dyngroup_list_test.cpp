// 'LD': the members of a stored dynamic group or of a definition in the
// block, with their descriptions, a buffer at a time.
#include <string>
#include <vector>

#include "mora/rh/tests/rh_lists_env.h"

namespace {

using namespace rh_test;

constexpr uint16_t kBlockLen = 29696;
// A name of 64 bytes and a description of 60 make 124. ld() sends this as the entry length and
// entries() steps by it, so the two must agree.
constexpr uint16_t kEntryLen = 124;

class DynList : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    // A skip in the base SetUp returns from that function alone; without this check the puts below
    // would run on a fixture that is not set up.
    if (IsSkipped()) return;
    // OS code 11 is what makes T1 and T3 match the rule of DNT, while the rule of DNONE matches no
    // target.
    for (const char* t : {"T1", "T3"}) set_os(t, 11);
    put_dyn_group("DNT", "OPS.NAME = WINDOWS_NT");
    put_dyn_group("DNONE", "OPS.NAME = WINDOWS_95");
    put_group("G", {"T1"});
  }
  void set_os(const std::string& name, uint8_t os, const std::string& descr = "") {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->fixed.os_code = os;
    if (!descr.empty()) bytes::field_put(rec->fixed.description, descr);
    key = rec->fixed.target_name;
    // DBE_REPLACED is the good result here: it proves that an existing record was overwritten and
    // no new one added.
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  }
  static Bytes ld(uint32_t h, uint16_t kind, const std::string& name, uint16_t count, uint16_t flags = 1) {
    Bytes b = block(RB_LIST_DYNENTRIES, kBlockLen, h);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(b.data() + RB_LS_COUNT, count);
    bytes::store16le(b.data() + RB_LS_TYPE, kind);
    bytes::store16le(b.data() + RB_LS_ENTRY_LEN, kEntryLen);
    put_text(b, RB_LS_ENTRIES, 64, name);
    return b;
  }
  // The entries of an answer as "name/description".
  static std::vector<std::string> entries(const Bytes& b, bool first) {
    std::vector<std::string> out;
    // The first answer keeps a head at RB_LS_ENTRIES, where ld() put the name, and its entries
    // follow behind it. Later answers have no head, so a wrong `first` reads the names from the
    // wrong place.
    const size_t at = RB_LS_ENTRIES + (first ? RB_LD_HEAD_LEN : 0);
    for (uint16_t i = 0; i < u16(b, RB_LS_COUNT); ++i)
      out.push_back(text(b, at + i * kEntryLen, 64) + "/" + text(b, at + i * kEntryLen + 64, 60));
    return out;
  }
};

// The answer block is sent back each time, so its anchor carries the list on. The second call
// still returns 0 although T3 is the last member; only the third, which is empty, reports the end
// and clears the anchor.
TEST_F(DynList, MembersComeOnePerCallTheHeadOnlyWithTheFirst) {
  set_os("T3", 11, std::string(70, 'd'));
  const uint32_t h = user_session("LADM");
  Bytes b = ld(h, DB_DTG, "DNT", 1);
  ASSERT_EQ(call(b), 0);
  EXPECT_EQ(text(b, RB_LS_ENTRIES, 64), "DNT");
  // The head counts the whole membership, T1 and T3, although the count of 1 let only T1 through.
  EXPECT_EQ(u16(b, RB_LS_ENTRIES + 148), 2u);
  EXPECT_EQ(entries(b, true), (std::vector<std::string>{"T1/"}));
  // 4440 is the end of the head, as the empty answer for DNONE shows, so one entry gives 4440 +
  // 124 = 4564.
  EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), 4440 + kEntryLen);
  ASSERT_NE(u32(b, RB_OFF_ANCHOR), 0u);

  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
  ASSERT_EQ(call(b), 0);
  // A description of 60 characters or more comes back cut to 59.
  EXPECT_EQ(entries(b, false), (std::vector<std::string>{"T3/" + std::string(59, 'd')}));
  EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_LS_ENTRIES + kEntryLen);
  EXPECT_EQ(call(b), RB_NO_MORE);
  EXPECT_EQ(u16(b, RB_LS_COUNT), 0u);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
}

TEST_F(DynList, AGroupWithoutMembersAndADefinitionInTheBlock) {
  const uint32_t h = user_session("LADM");
  Bytes none = ld(h, DB_DTG, "DNONE", 10);
  EXPECT_EQ(call(none), RB_NO_MORE);
  EXPECT_EQ(u16(none, RB_LS_COUNT), 0u);
  EXPECT_EQ(u16(none, RB_OFF_SEND_LENGTH), 4440u);
  EXPECT_EQ(text(none, RB_LS_ENTRIES, 64), "DNONE");

  // A definition evaluated as it stands, not stored.
  Bytes def = ld(h, 0, "EDITED", 10);
  put_text(def, RB_LS_ENTRIES + DTG_RULE_OFF, 4096, "OPS.NAME = WINDOWS_NT");
  // Kind 0 takes the rule from the block. The count of 10 exceeds the two members, so one call
  // both fills the answer and ends the list.
  EXPECT_EQ(call(def), RB_NO_MORE);
  EXPECT_EQ(entries(def, true), (std::vector<std::string>{"T1/", "T3/"}));
  const char* key = "EDITED";
  std::vector<uint8_t> rec(sizeof(DB_DYN_TARGET_GROUP));
  EXPECT_EQ(db_get(ctx(), DB_DTG, 1, &key, rec.data(), static_cast<uint32_t>(rec.size())), DBE_NOT_FOUND);
}

TEST_F(DynList, RefusalsListNothing) {
  const uint32_t h = user_session("LADM");
  for (const char* name : {"G", "T1", "NOSUCH"}) {
    Bytes b = ld(h, DB_DTG, name, 10);
    EXPECT_EQ(call(b), RB_RC_NOT_TRG_GRP) << name;
    EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u) << name;
    EXPECT_EQ(u16(b, RB_LS_COUNT), 0u) << name;
  }
  // A member that left the targets since the list was opened.
  add_target({"T5", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
  set_os("T5", 11);
  Bytes b = ld(h, DB_DTG, "DNT", 1);
  ASSERT_EQ(call(b), 0);
  const char* gone = "T5";
  // T5 was a member when the list was opened and is deleted before its turn. The next call still
  // delivers T3, then fails on T5 and closes the list, so the caller must read the entries even
  // when the code is an error.
  ASSERT_EQ(db_del(ctx(), DB_TRG, 1, &gone), 0);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
  bytes::store16le(b.data() + RB_LS_COUNT, 5);
  EXPECT_EQ(call(b), DBE_NOT_FOUND);
  EXPECT_EQ(entries(b, false), (std::vector<std::string>{"T3/"}));
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);

  // Another session's handle, and a session without the right.
  Bytes open = ld(h, DB_DTG, "DNT", 1);
  ASSERT_EQ(call(open), 0);
  CO_CTX other = new_task("rhldother");
  const uint32_t none = user_session("LNONE", other);
  Bytes foreign = ld(none, DB_DTG, "DNT", 1, 2);
  bytes::store32le(foreign.data() + RB_OFF_ANCHOR, u32(open, RB_OFF_ANCHOR));
  // LNONE has no right to the list and gets the rights error, although the anchor it sends belongs
  // to an open list.
  EXPECT_EQ(call(foreign, other), RB_RC_NOT_AUTH);
  add_profile("LTRG", {0, 0, 1, 0, 0, 0, 0, 0, 0});  // 0x10: a target-list right
  add_user("LTRG", "", "LTRG", 3, true, {});
  coi_term_task(other, 0);
  CO_CTX third = new_task("rhldthird");
  const uint32_t lister = user_session("LTRG", third);
  bytes::store32le(foreign.data() + RB_OFF_HANDLE, lister);
  // With the right in place the refusal changes to the anchor's: a list can be continued only by
  // the session that opened it.
  EXPECT_EQ(call(foreign, third), RB_RC_BAD_ANCHOR);
  EXPECT_EQ(u16(foreign, RB_LS_COUNT), 0u);
  coi_term_task(third, 0);
}

}  // namespace
