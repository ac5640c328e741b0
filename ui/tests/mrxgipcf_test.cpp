// Change-file type choice and dispatch without a server: the registry and
// the types it offers, the dispatch by type, the kind a global name gives,
// the product list built from the catalog's lists and the file checkers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/elist.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_record.h"
#include "ui/changefile_prep/mrxgipcd.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/tests/ui_gui.h"

namespace {

class CfDispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui_test::gui(); }
  void TearDown() override { CFWndClass::table = registry_; }

 private:
  CFWndClass* registry_ = CFWndClass::table;  // as the program starts with it
};

struct Registration {
  int type;
  unsigned title;
  bool generic;
};

std::vector<Registration> registry() {
  std::vector<Registration> out;
  for (const CFWndClass* c = CFWndClass::table; c != nullptr; c = c->next)
    out.push_back({c->type, c->title_id, c->fn == gi_cf_unix_gen});
  return out;
}

bool operator==(const Registration& a, const Registration& b) {
  return a.type == b.type && a.title == b.title && a.generic == b.generic;
}

std::vector<std::pair<uint32_t, uint32_t>> offered() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint16_t i = 0; i < cftype_choice_count; ++i) out.emplace_back(cftype_choices[i].ids, cftype_choices[i].value);
  return out;
}

// A window function that records how it was called.
struct Call {
  Window* parent;
  char* name;
  int kind;
  cf_summary* cf;
  int open_mode;
  DialogMode mode;
  int name_kind;
  int keep_name;
  int seen;
};
Call last_call{};
int recorder(Window* parent, char* name, int kind, cf_summary* cf, int open_mode, DialogMode mode, int name_kind,
             int keep_name) {
  last_call = {parent, name, kind, cf, open_mode, mode, name_kind, keep_name, last_call.seen + 1};
  return 7;
}
int other(Window*, char*, int, cf_summary*, int, DialogMode, int, int) { return 9; }

class NoCaller : public ChangeFileCaller {
 public:
  ListWnd* cf_window() override { return nullptr; }
  uint16_t cf_last_type() override { return 0; }
  void cf_set_last_type(uint16_t type) override { stored = type; }
  void cf_redisplay() override {}
  int stored = -1;
};

TEST_F(CfDispatch, TheCidGroupRegistersAfterTheGenericGroupAndComesFirstInTheChoice) {
  EXPECT_EQ(registry(), (std::vector<Registration>{{GI_CFT_WINCID, 7113, false},
                                                   {GI_CFT_DOSCID, 7111, false},
                                                   {GI_CFT_ORLANECID, 7104, false},
                                                   {GI_CFT_NWGEN, 0, true},
                                                   {GI_CFT_WINGEN, 0, true},
                                                   {GI_CFT_DOSGEN, 0, true},
                                                   {GI_CFT_ORLANEGEN, 0, true},
                                                   {GI_CFT_GEN, 7112, true}}));
  for (const CFWndClass* c = CFWndClass::table; c != nullptr && gi_cf_is_cid(static_cast<unsigned short>(c->type));
       c = c->next)
    EXPECT_EQ(c->fn, &gi_cf_orlane_cid) << c->type;
  ASSERT_EQ(check_user_exits(nullptr), 0);
  EXPECT_EQ(offered(), (std::vector<std::pair<uint32_t, uint32_t>>{
                           {7113, GI_CFT_WINCID}, {7111, GI_CFT_DOSCID}, {7104, GI_CFT_ORLANECID}, {7112, GI_CFT_GEN}}));
}

TEST_F(CfDispatch, OneTitledTypeIsTakenWithoutTheChoiceAndOnlySevenTitledTypesAreOffered) {
  // The generic group alone, as a registry without the CID group.
  CFWndClass* generic = CFWndClass::table;
  while (generic != nullptr && generic->type != GI_CFT_NWGEN) generic = generic->next;
  ASSERT_NE(generic, nullptr);
  CFWndClass::table = generic;
  ASSERT_EQ(check_user_exits(nullptr), 0);
  EXPECT_EQ(offered(), (std::vector<std::pair<uint32_t, uint32_t>>{{7112, GI_CFT_GEN}}));
  // One titled type is taken without the choice dialog, and is not kept as
  // a choice the user made.
  NoCaller caller;
  unsigned short type = 0;
  EXPECT_EQ(gi_get_cftype(&caller, &type), 0);
  EXPECT_EQ(type, GI_CFT_GEN);
  EXPECT_EQ(caller.stored, -1);
  CFWndClass orlane(GI_CFT_ORLANECID, 7104, other), dos(GI_CFT_DOSCID, 7111, other), win(GI_CFT_WINCID, 7113, other);
  CFWndClass a(20, 1, other), b(21, 2, other), c(22, 3, other), d(23, 4, other);
  ASSERT_EQ(check_user_exits(nullptr), 0);
  ASSERT_EQ(cftype_choice_count, GI_CFTYPE_MAX_CHOICES);
  EXPECT_EQ(cftype_choices[0].value, 23u);
  EXPECT_EQ(cftype_choices[6].value, static_cast<uint32_t>(GI_CFT_ORLANECID));  // "Generic" is the eighth
}

TEST_F(CfDispatch, ALookupRunsTheFirstRegistrationOfTheTypeWithItsArgumentsAndMissesWithMinusOne) {
  CFWndClass shadow(GI_CFT_GEN, 0, recorder);  // the newest registration of a type wins
  cf_summary cf{};
  char name[] = "a.prof";
  last_call = {};
  EXPECT_EQ(CFWndClass::lookup(GI_CFT_GEN, nullptr, name, 2, &cf, 3, GI_MODE_MODIFY, 1, 1), 7);
  EXPECT_EQ(last_call.seen, 1);
  EXPECT_EQ(last_call.name, name);
  EXPECT_EQ(last_call.cf, &cf);
  EXPECT_EQ((std::vector<int>{last_call.kind, last_call.open_mode, last_call.mode, last_call.name_kind,
                              last_call.keep_name}),
            (std::vector<int>{2, 3, GI_MODE_MODIFY, 1, 1}));
  // VantixINSTP and UNIXGEN have no registration.
  EXPECT_EQ(CFWndClass::lookup(GI_CFT_VANTIXINSTP, nullptr, nullptr, 1, &cf, 4, kDisplayMode, 1, 0), -1);
  EXPECT_EQ(CFWndClass::lookup(GI_CFT_UNIXGEN, nullptr, nullptr, 1, &cf, 4, kDisplayMode, 1, 0), -1);
  EXPECT_EQ(last_call.seen, 1);
}

TEST_F(CfDispatch, TheNameGivesItsKindByTheSubtreeToken) {
  struct Case {
    const char* dotted;
    int expected;
  } cases[] = {
      {"APP.REF.1.0", GI_CF_REFRESH}, {"APP.UPD.1.0.1.1", GI_CF_UPDATE}, {"APP.SUB.FIX.1.P1.0", GI_CF_FIX},
      {"APP.DATA.1", GI_CF_REFRESH},  // a token that is none of the three
      {"APP", GI_CF_REFRESH},         // no subtree token (X'FF')
  };
  for (const Case& c : cases) {
    cf_summary cf{};
    ASSERT_EQ(co_dot_to_glob(tws, &cf.envelope.global_name, c.dotted), 0) << c.dotted;
    const std::string name = c.dotted;
    cf.envelope.subtree_token = 0xFF;
    for (uint8_t i = 0; i < DC_GLOB_TOKENS; ++i) {
      const std::string_view t = co_glob_token(cf.envelope.global_name, i);
      if (t == "REF" || t == "UPD" || t == "FIX" || t == "DATA") cf.envelope.subtree_token = i;
    }
    EXPECT_EQ(is_ref_fix_upd(&cf), c.expected) << c.dotted;
  }
  // An index past the name's tokens reads as refresh.
  cf_summary cf{};
  ASSERT_EQ(co_dot_to_glob(tws, &cf.envelope.global_name, "APP.UPD"), 0);
  cf.envelope.subtree_token = 7;
  EXPECT_EQ(is_ref_fix_upd(&cf), GI_CF_REFRESH);
}

prd_record product(uint16_t id, const char* tag) {
  prd_record p{};
  p.product_id = id;
  std::snprintf(p.tag, sizeof p.tag, "%s", tag);
  std::snprintf(p.revision, sizeof p.revision, "%s.rev", tag);
  std::snprintf(p.title, sizeof p.title, "%s title", tag);
  std::snprintf(p.vendor_tag, sizeof p.vendor_tag, "%s.vendor", tag);
  std::snprintf(p.architecture, sizeof p.architecture, "not copied");
  return p;
}

fst_record fileset(uint16_t product_id, const char* tag) {
  fst_record f{};
  f.product_id = product_id;
  std::snprintf(f.tag, sizeof f.tag, "%s", tag);
  std::snprintf(f.revision, sizeof f.revision, "%s.rev", tag);
  std::snprintf(f.title, sizeof f.title, "%s title", tag);
  return f;
}

template <class T>
void append(DC_LIST* list, const T& record) {
  ASSERT_EQ(co_add_element(tws, list, list->last, &record, sizeof record, CO_LIST_AFTER), 0);
}

TEST_F(CfDispatch, EachProductOfTheCatalogHoldsOnlyTheFilesetsWithItsNumber) {
  DC_LIST products{}, filesets{}, out{};
  append(&products, product(1, "EDITOR"));
  append(&products, product(2, "VIEWER"));
  append(&products, product(3, "EMPTY"));
  append(&filesets, fileset(1, "ED-BIN"));
  append(&filesets, fileset(2, "VW-BIN"));
  append(&filesets, fileset(1, "ED-DOC"));
  gi_build_prodlist(&out, &products, &filesets);
  std::vector<std::string> seen;
  for (const DC_LIST_ELEMENT* e = out.first; e != nullptr; e = e->next) {
    const auto* p = static_cast<const dc_product*>(e->data);
    std::string line = std::string(p->tag) + "/" + p->revision + "/" + p->title + "/" + p->vendor_tag + "/" +
                       p->architecture + ":" + std::to_string(p->fileset_count);
    for (const DC_LIST_ELEMENT* f = p->filesets.first; f != nullptr; f = f->next) {
      const auto* s = static_cast<const dc_fileset*>(f->data);
      line += std::string(" ") + s->tag + "/" + s->revision + "/" + s->title;
    }
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "EDITOR/EDITOR.rev/EDITOR title/EDITOR.vendor/:2 ED-BIN/ED-BIN.rev/ED-BIN title "
                      "ED-DOC/ED-DOC.rev/ED-DOC title",
                      "VIEWER/VIEWER.rev/VIEWER title/VIEWER.vendor/:1 VW-BIN/VW-BIN.rev/VW-BIN title",
                      "EMPTY/EMPTY.rev/EMPTY title/EMPTY.vendor/:0"}));
  // An empty product list leaves the output as it was.
  DC_LIST none{};
  gi_build_prodlist(&out, &none, &filesets);
  size_t n = 0;
  for (const DC_LIST_ELEMENT* e = out.first; e != nullptr; e = e->next) ++n;
  EXPECT_EQ(n, 3u);
  uc_products_free(tws, &out);
  co_free_list(tws, &products);
  co_free_list(tws, &filesets);
}

uint32_t bad_rc_or(uint16_t rc, uint32_t fallback) {
  const uint32_t id = bad_rc_uc_readwrite(static_cast<int16_t>(rc));
  return id != 0 ? id : fallback;
}

TEST_F(CfDispatch, TheFileCheckersFindTheTypeOrRefuseTheFileWithAMessage) {
  const auto dir = ui_test::gui().install.dir();
  struct Case {
    const char* file;
    const char* text;  // null: no such file
    uint32_t expected;
    unsigned short type;
  } cases[] = {
      {"gen.prof", "CHANGE FILE TYPE: GEN\nGLOBAL NAME: APP.UPD.1.0.1.1\n", 0, GI_CFT_GEN},
      {"cid.prof", "CHANGE FILE TYPE: DOSCID\nGLOBAL NAME: APP.REF.1\n", 0, GI_CFT_DOSCID},
      // The library writes no profile of the other generic types and reads none.
      {"dos.prof", "CHANGE FILE TYPE: DOSGEN\nGLOBAL NAME: APP.REF.1\n", bad_rc_or(24856, 8607), 0},
      {"none.prof", "GLOBAL NAME: APP.REF.1\n", bad_rc_or(24856, 8607), 0},  // no CHANGE FILE TYPE
      {"missing.prof", nullptr, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / c.file).string();
    if (c.text != nullptr) co_test::write_file(path, c.text);
    ExistingProfile checker;
    std::vector<char> name(path.begin(), path.end());
    name.resize(FILENAME_CHARS, '\0');
    const uint32_t id = checker.CheckFileName(name.data());
    if (c.expected == 0xFFFFFFFF) {
      EXPECT_NE(id, 0u) << c.file;  // the user is told why
    } else {
      EXPECT_EQ(id, c.expected) << c.file;
    }
    if (c.expected == 0) {
      EXPECT_EQ(checker.cftype(), c.type) << c.file;
    }
  }
  // A file that is no change file is refused with the reader's message.
  const std::string text = (dir / "gen.prof").string();
  ExistingChangeFile checker;
  std::vector<char> name(text.begin(), text.end());
  name.resize(FILENAME_CHARS, '\0');
  EXPECT_NE(checker.CheckFileName(name.data()), 0u);
}

}  // namespace
