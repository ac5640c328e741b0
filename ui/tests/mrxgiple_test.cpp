// The plan editor's view of its entries, in the test's process: the
// function of each kind of entry, the object text and the name-type words
// that showing an entry sets, the cells of the entry list, and the search
// for the entries that depend on an entry through their conditions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/elist.h"
#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "ui/framework/gi_tws.h"
#include "ui/plan_editor/mrxgiple.h"
#include "ui/tests/gui_texts.h"

namespace {

// Holds one plan list per test. gtest builds a new fixture object for every test, so each starts
// with an empty list, and TearDown frees it even when a fatal assertion has ended the test early.
class PlanEntries : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::use_gui_texts(); }
  void TearDown() override { co_free_list(tws, &list_); }

  // Makes a block in which each field that may name the object has a different text, so a wrong
  // choice of field shows in the result. Everything else is zero: no id, no condition and no
  // corequisites.
  static pln_block entry(uint16_t type, uint32_t flags = 0) {
    pln_block b{};
    b.request_type = type;
    b.request_flags = flags;
    co_dot_to_glob(tws, &b.file_glob, "SENT.REF.1");
    co_dot_to_glob(tws, &b.cf_glob, "OBJECT.REF.1");
    co_dot_to_glob(tws, &b.delete_glob, "GONE.REF.1");
    std::strcpy(b.local_name, "/data/file.txt");
    return b;
  }
  // Appends entry `id` whose dependents list holds `dependents`.
  void add(const char* id, std::vector<const char*> dependents) {
    // The dependents go into id_names in the order given, with `number` as both the next index and
    // the count. They are mere ids, so one may name an entry that is added later or not at all.
    pln_entry_info e{};
    std::strcpy(e.block.id, id);
    for (const char* d : dependents) std::strcpy(e.block.cond_req.id_names[e.block.cond_req.number++], d);
    ASSERT_EQ(co_add_element(tws, &list_, list_.last, &e, sizeof e, CO_LIST_AFTER), 0);
  }
  // Runs the search from entry `id`, which must be in the list, and returns the ids found. `ids`
  // starts with the entry itself while `elements` starts empty, so elements[i] belongs to ids[i +
  // 1]: for A the ids are A, B, C, D and the elements B, C, D.
  std::vector<std::string> related(const char* id) {
    DC_LIST_ELEMENT* start = uc_find_entry(tws, list_, id);
    EXPECT_NE(start, nullptr);
    std::vector<std::string> ids{id};
    std::vector<DC_LIST_ELEMENT*> elements;
    get_related_ples(list_, uc_entry_of(start).block, ids, elements);
    EXPECT_EQ(elements.size(), ids.size() - 1);
    for (size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(uc_entry_of(elements[i]).block.id, ids[i + 1]);
    return ids;
  }

  DC_LIST list_{};
};

TEST_F(PlanEntries, EachEntryHasTheFunctionOfItsTypeAndFlags) {
  struct Case {
    // The rows with two flags fix the precedence: SEND wins over RTRV, and SENDF over RTRVF. A
    // fetch with none of these four flags has an empty name and code -1, whereas an unlisted
    // request type has an empty name and code 0.
    uint16_t type;
    uint32_t flags;
    bool coreq;
    const char* name;
    int code;
  } cases[] = {
      {Q_INSTALL_REQ, 0, false, "INSTALL", 0},
      {Q_INSTALL_REQ, 0, true, "INST W/ COREQ", 1},
      {FETCH_REQ, UC_RF_SEND, false, "SEND", 2},
      {FETCH_REQ, UC_RF_SEND | UC_RF_RTRV, false, "SEND", 2},
      {FETCH_REQ, UC_RF_RTRV, false, "RETRIEVE", 3},
      {FETCH_REQ, UC_RF_RTRVF | UC_RF_SENDF, false, "SEND FILE", 13},
      {FETCH_REQ, UC_RF_RTRVF, false, "RETRIEVE FILE", 12},
      {FETCH_REQ, UC_RF_WINDOW, false, "", -1},
      {Q_DELETE_REQ, 0, false, "DELETE", 4},
      {Q_DELETE_REQ, UC_RF_DELF, false, "DELETE FILE", 14},
      {Q_DELETE_REQ, UC_RF_EXECF, false, "DELETE", 4},
      {Q_UNINSTALL_REQ, 0, false, "UNINSTALL", 5},
      {Q_REMOVE_REQ, 0, false, "REMOVE", 6},
      {Q_ACTIVATE_REQ, 0, false, "ACTIVATE", 7},
      {Q_AUTHORIZE_REQ, 0, false, "AUTHORIZE", 8},
      {Q_UNAUTHORIZE_REQ, 0, false, "UNAUTHORIZE", 9},
      {Q_ACCEPT_REQ, 0, false, "ACCEPT", 10},
      {Q_INITIATE_REQ, 0, false, "EXECUTE", 11},
      {Q_INITIATE_REQ, UC_RF_EXECF, false, "EXECUTE FILE", 15},
      {Q_CHKCM_REQ, 0, false, "VERIFY CM", 16},
      {Q_RET_INV_REQ, 0, false, "INVENTORY", 17},
      {Q_UPDCM_REQ, 0, false, "", 0},
      {999, 0, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.flags) + (c.coreq ? " with corequisites" : ""));
    pln_block b = entry(c.type, c.flags);
    // One name in the first corequisite slot is enough to turn INSTALL, code 0, into INST W/
    // COREQ, code 1.
    if (c.coreq) co_dot_to_glob(tws, &b.opt.inst.coreq[0], "CO.REF.1");
    const PlanFunction f = find_function(b);
    std::string want = c.name;
    // Names come padded with blanks to a fixed length, but the empty name of an unknown function
    // stays empty.
    if (!want.empty()) want.resize(kPlanFunctionNameLen, ' ');
    EXPECT_EQ(f.name, want);
    EXPECT_EQ(f.code, c.code);
  }
}

TEST_F(PlanEntries, TheObjectTextNamesTheEntrysObjectAndShowingSetsTheNameTypeWords) {
  // A value that differs from the kinds 1, 2 and 4 in the table, so a word that find_object leaves
  // alone can be told from one it sets.
  constexpr uint16_t kUntouched = 0x7777;
  struct Case {
    uint16_t type;
    uint32_t flags;
    const char* text;
    uint16_t kinds[3];  // file, change file, delete; kUntouched when not set
    bool headers;       // the two header words all bits
  } cases[] = {
      {FETCH_REQ, UC_RF_SEND, "SENT.REF.1", {1, 4, 4}, true},
      {FETCH_REQ, UC_RF_RTRV, "SENT.REF.1", {1, 4, 4}, true},
      {FETCH_REQ, UC_RF_SENDF, "/data/file.txt", {1, 4, 4}, true},
      {Q_DELETE_REQ, 0, "GONE.REF.1", {4, 4, 2}, false},
      {Q_DELETE_REQ, UC_RF_DELF, "/data/file.txt", {kUntouched, kUntouched, kUntouched}, false},
      {Q_INITIATE_REQ, 0, "OBJECT.REF.1", {4, 2, 4}, false},
      {Q_INITIATE_REQ, UC_RF_EXECF, "/data/file.txt", {kUntouched, kUntouched, kUntouched}, false},
      {Q_INSTALL_REQ, 0, "OBJECT.REF.1", {4, 2, 4}, false},
      {Q_CHKCM_REQ, 0, "OBJECT.REF.1", {4, 2, 4}, false},
      {Q_ACTIVATE_REQ, 0, "", {kUntouched, kUntouched, kUntouched}, false},
      {Q_RET_INV_REQ, 0, "", {kUntouched, kUntouched, kUntouched}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.flags));
    pln_block b = entry(c.type, c.flags);
    // find_object writes into the block it is given, so the three words get the marker before the
    // call and are compared after it.
    b.file_kind = b.cf_kind = b.delete_kind = kUntouched;
    EXPECT_EQ(find_object(b), c.text);
    EXPECT_EQ(b.file_kind, c.kinds[0]);
    EXPECT_EQ(b.cf_kind, c.kinds[1]);
    EXPECT_EQ(b.delete_kind, c.kinds[2]);
    // The block starts with zeros here, and -1 has all bits set. The test is true when both words
    // were set, which is expected of the fetch requests alone.
    EXPECT_EQ(b.req_words[0] == -1 && b.req_words[3] == -1, c.headers);
  }
}

TEST_F(PlanEntries, TheListShowsIdFunctionObjectAndConditionAndNothingElse) {
  SubrequestsEntries rows(nullptr);
  pln_entry_info activate{entry(Q_ACTIVATE_REQ), nullptr}, install{entry(Q_INSTALL_REQ), nullptr};
  std::strcpy(activate.block.id, "$00001");
  std::strcpy(install.block.id, "$00002");
  std::strcpy(install.block.condition, "$00001 = SUCCESS");
  char text[400];
  const auto cell = [&](pln_entry_info& e, int column) {
    // The buffer is overwritten before each cell, so text left by the cell before cannot pass for
    // the present one.
    std::memset(text, 'x', sizeof text);
    TextOut out(text);
    rows.QueryItemText(out, &e, column);
    return std::string(text);
  };
  EXPECT_EQ(cell(activate, 0), "$00001");
  // ACTIVATE has 8 letters and gets 5 blanks, which makes 13, the length of RETRIEVE FILE.
  EXPECT_EQ(cell(activate, 1), "ACTIVATE     ");
  EXPECT_EQ(cell(activate, 2), "") << "an activate names no object";
  EXPECT_EQ(cell(activate, 3), "") << "no condition";
  EXPECT_EQ(cell(install, 2), "OBJECT.REF.1");
  EXPECT_EQ(cell(install, 3), "$00001 = SUCCESS");
  // Column 4 lies behind the four columns of the list and must give an empty text.
  EXPECT_EQ(cell(install, 4), "");
}

TEST_F(PlanEntries, TheDependentsOfAnEntryAreFoundDepthFirstEachOnceAndUnknownIdsAreSkipped) {
  // A is named by B and D; B by C; C by D again (D stands in two lists);
  // A's list also names an entry the plan does not hold.
  add("A", {"B", "NOSUCH", "D"});
  add("B", {"C"});
  add("C", {"D"});
  add("D", {});
  // E names A, but nothing names E. It must stay out of A's result, since the search follows the
  // dependents lists in one direction.
  add("E", {"A"});
  // From A the search goes to B, on to C and to D; back in A's list it passes over NOSUCH and
  // meets D a second time without adding it.
  EXPECT_EQ(related("A"), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(related("C"), (std::vector<std::string>{"C", "D"}));
  // An entry without dependents yields itself alone, with no elements.
  EXPECT_EQ(related("D"), (std::vector<std::string>{"D"}));
}

}  // namespace
