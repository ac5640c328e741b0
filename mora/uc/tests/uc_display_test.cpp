// Display texts of a CM status: the words of the last request and of its
// status, and the name of the target at a user location as the server
// knows it, or as the workstation knows itself when it is its own server.
#include <cstring>
#include <memory>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/uc/uc_status.h"

namespace {

namespace bytes = co::bytes;

// A display line as "NAME: word", or "" for the empty text; the offset
// must point behind the message name.
struct Shown {
  std::string line;
  uint16_t offset;
  std::string text() const { return line.substr(8); }
  std::string word() const { return line.substr(offset); }
};

class DisplayTest : public uc_test::ServerTest {
 protected:
  // Gives target `name` the network id and short name `rr` (8 characters
  // at most; a local target's network id is always the server's own).
  void set_address(const std::string& name, const std::string& rr) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    std::memset(&rec->fixed.rr, 0, sizeof rec->fixed.rr);
    std::memcpy(rec->fixed.rr.rgn, rr.data(), rr.size());
    std::memcpy(rec->fixed.rr.ren, rr.data(), rr.size());
    key = rec->fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  }
  static Shown show(void (*fn)(CO_CTX, uint16_t, char*, uint16_t*), CO_CTX c, uint16_t code) {
    char text[CO_LOG_TEXT_MAX] = "stale";
    uint16_t offset = 99;
    fn(c, code, text, &offset);
    return {text, offset};
  }
  Shown userloc(const char* location, CO_CTX c = nullptr) {
    char text[CO_LOG_TEXT_MAX] = "stale";
    uint16_t offset = 99;
    uc_cnv_userloc(c ? c : ctx(), location, session(), text, &offset);
    return {text, offset};
  }
};

TEST_F(DisplayTest, EachKnownCodeHasItsWordAndEveryOtherCodeNone) {
  struct Case {
    uint16_t code;
    const char* text;  // name and word; null: the empty text
  };
  const Case lastreq[] = {
      {1, "KVXUC212I: Install"},     {2, "KVXUC227I: Remove"},       {3, "KVXUC213I: Accept"},
      {4, "KVXUC214I: Activate"},    {13, "KVXUC228I: Uninstall"},   {33, "KVXUC217I: Backlevelled"},
      {34, "KVXUC216I: Unauthorized"}, {35, "KVXUC215I: Reinstated"}, {36, "KVXUC218I: Deleted"},
      {37, "KVXUC219I: Discovered"}, {38, "KVXUC229I: Corrected"},   {39, "KVXUC342I: Discovered in error"},
      {40, "KVXUC558I: Status updated"}, {0x0101, "KVXUC212I: Install"},  // the low byte counts
      {0, nullptr}, {5, nullptr},    {41, nullptr},                  {255, nullptr},
  };
  for (const Case& c : lastreq) {
    SCOPED_TRACE(c.code);
    const Shown s = show(uc_cnv_lastreq, ctx(), c.code);
    EXPECT_EQ(s.line.empty() ? "" : s.text(), c.text ? c.text : "");
    EXPECT_EQ(s.offset, c.text ? 19 : 0);
    if (c.text) {
      EXPECT_EQ(s.word(), std::string(c.text).substr(11));
    }
  }
  const Case laststat[] = {{1, "KVXUC220I: Requested"},     {2, "KVXUC222I: Successful"},
                           {3, "KVXUC221I: Failed"},        {4, "KVXUC230I: Not attempted"},
                           {5, "KVXUC231I: Corrected"},     {0, nullptr},
                           {6, nullptr},                    {0x0203, "KVXUC221I: Failed"}};
  for (const Case& c : laststat) {
    SCOPED_TRACE(c.code);
    const Shown s = show(uc_cnv_laststat, ctx(), c.code);
    EXPECT_EQ(s.line.empty() ? "" : s.text(), c.text ? c.text : "");
    EXPECT_EQ(s.offset, c.text ? 19 : 0);
  }
  EXPECT_EQ(peer().exchanges().size(), 0u);
}

// The server finds a location as the network id and short name of a
// target (another server's target R1 here); a location it does not know is
// shown as it is, at most 8 characters of it.
TEST_F(DisplayTest, AUserLocationIsShownAsTheTargetTheServerKnows) {
  set_address("R1", "SRV2");
  struct Case {
    const char* location;
    const char* word;
    size_t queries;
  };
  const Case cases[] = {
      {"SRV2", "R1", 1},
      {"NOWHERE", "NOWHERE (unknown)", 1},
      {"ABCDEFGHIJ", "ABCDEFGH (unknown)", 1},
      {"", "(none)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const size_t qe = peer().count(RB_QUERY_ENTRY);
    const Shown s = userloc(c.location);
    EXPECT_EQ(s.offset, 19);
    EXPECT_EQ(s.word(), c.word);
    EXPECT_EQ(peer().count(RB_QUERY_ENTRY) - qe, c.queries);
  }
  const auto qe = sent(RB_QUERY_ENTRY);
  EXPECT_EQ(qe[0].sent.size(), 112u);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_OFF_LIST_FLAGS), 1);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_REC_TYPE), 4);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_WANTED), 64);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_KEY_KIND), 2);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_KEY_OFF1), 0);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_KEY_OFF2), 0);
  EXPECT_EQ(rh_test::text(qe[0].sent, RB_QE_DATA, 8), "SRV2");
}

// A location that is no target's address is looked for among all
// targets, page by page, by the 8-character name at 124 of each entry;
// a find ends the list on the server.
TEST_F(DisplayTest, ALocationIsLookedForAmongAllTargets) {
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t{DBE_NOT_FOUND}; });
  struct Page {
    uint16_t rc;
    std::vector<std::pair<std::string, std::string>> entries;  // name, location
  };
  std::vector<Page> pages;
  size_t n = 0;
  peer().answer(RB_LIST_ENTRY, [&](std::span<uint8_t> b) -> uint16_t {
    if (rh_test::u16(std::vector<uint8_t>(b.begin(), b.begin() + 28), RB_OFF_LIST_FLAGS) == 4) return 0x3002;
    const Page& p = pages.at(n++);
    bytes::store16le(b.data() + RB_LE_TOTAL, 4);
    bytes::store16le(b.data() + RB_LE_COUNT, static_cast<uint16_t>(p.entries.size()));
    for (size_t i = 0; i < p.entries.size(); ++i) {
      auto* e = reinterpret_cast<char*>(b.data() + RB_LE_RECORDS + 148 * i);
      bytes::field_put(e, 64, p.entries[i].first);
      std::memcpy(e + 124, p.entries[i].second.data(), std::min<size_t>(8, p.entries[i].second.size()));
    }
    return p.rc;
  });
  struct Case {
    const char* what;
    std::vector<Page> pages;
    const char* word;
    size_t lists;  // pages asked for, the ending request included
  };
  const std::vector<Case> cases = {
      {"found on the second page",
       {{DBE_SMALL_LIST, {{"A", "XX"}, {"B", "YY"}}}, {0, {{"C", "HOSTB"}, {"D", "HOSTB"}}}},
       "C",
       3},
      {"found on the last page", {{RB_NO_MORE, {{"A", "XX"}, {"E", "HOSTB"}}}}, "E", 2},
      {"the total looked at", {{0, {{"A", "XX"}, {"B", "YY"}}}, {0, {{"C", "ZZ"}, {"D", "WW"}}}}, "HOSTB (unknown)", 2},
      {"the list ends", {{20487, {{"A", "XX"}}}, {RB_NO_MORE, {}}}, "HOSTB (unknown)", 2},
      {"the list fails", {{RB_RC_NOT_AUTH, {}}}, "HOSTB (unknown)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pages = c.pages;
    n = 0;
    const size_t before = sent(RB_LIST_ENTRY).size();
    EXPECT_EQ(userloc("HOSTB").word(), c.word);
    const auto le = sent(RB_LIST_ENTRY);
    ASSERT_EQ(le.size() - before, c.lists);
    EXPECT_EQ(rh_test::u16(le[before].sent, RB_OFF_LIST_FLAGS), 1);
    EXPECT_EQ(rh_test::u16(le[before].sent, RB_LE_COUNT), 171);
    EXPECT_EQ(rh_test::u16(le[before].sent, RB_LE_TYPE), 4);
    EXPECT_EQ(rh_test::u16(le[before].sent, RB_LE_RECLEN), 148);
    EXPECT_EQ(rh_test::u16(le[before].sent, 92), 0xFF) << "every type";
    EXPECT_EQ(le[before].sent[94], 0xFF) << "every mode";
    EXPECT_EQ(rh_test::text(le[before].sent, 28, 64), "*");
    if (c.word[0] != 'H') {
      EXPECT_EQ(rh_test::u16(le.back().sent, RB_OFF_LIST_FLAGS), 4);
      EXPECT_EQ(rh_test::u16(le.back().sent, RB_LE_COUNT), 0);
    }
  }
}

// A workstation that is its own server (server type 7 in its work area)
// asks nothing: its TARGET ADDRESS is the one location it knows.
TEST_F(DisplayTest, AnOwnServerKnowsOnlyItsOwnAddress) {
  CO_CTX own = co_init_task2("ownsrv", 64, 0);
  static_cast<uint8_t*>(own)[29] = 7;
  {
    rb_peer::ScriptedPeer own_peer(own);
    bytes::field_put(config().target_address, "MYADDR");
    bytes::field_put(config().server[0].name, "MOBILE1");
    EXPECT_EQ(userloc("MYADDR", own).word(), "MOBILE1");
    EXPECT_EQ(userloc("T1", own).word(), "T1 (unknown)");
    EXPECT_EQ(own_peer.exchanges().size(), 0u);
  }
  coi_term_task(own, 0);
}

}  // namespace
