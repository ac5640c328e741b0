// The conditions page in-process and offscreen, over the program's own
// resource library and a test installation: stored conditions and the
// lines they split into, box choices and the lines they make, the five
// buttons, the boxes' reactions, the store with its lengths and the
// keyword file, the notebook's fill, undo and save of the page; and the
// Objects page's save removing the dynamic sections no object names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_dys.h"
#include "mora/co/memory.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swcondop.h"
#include "swprep/pages/swcondpg.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/tests/swp_notebook_fixture.h"
#include "swprep/tests/swp_offscreen.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace swcondpg_tests {

using Lines = std::vector<std::string>;

const char kThwOps[] = "THW.MEMORY > 64 & ( OPS.OPERATING_SYSTEM = Vantix )";
const Lines kThwOpsLines = {"THW.MEMORY > 64 ", "& ( OPS.OPERATING_SYSTEM = Vantix )"};

TEST(SwConditionLines, AStoredConditionSplitsIntoLinesFromItsTextAlone) {
  const struct {
    const char* what;
    const char* stored;
    Lines lines;
  } cases[] = {
      {"the THW and OPS example", kThwOps, kThwOpsLines},
      {"its lines joined without blanks", "THW.MEMORY>64&(OPS.OPERATING_SYSTEM=Vantix)", kThwOpsLines},
      {"blanks anywhere", "  THW.MEM ORY  >  6 4 ", {"THW.MEMORY > 64 "}},
      {"\"!=\" at a line's start is an operator", "!=5", {"!= 5 "}},
      {"\"!=\" after a connector", "THW.A = 1 & != 2", {"THW.A = 1 ", "& != 2 "}},
      {"\"!\" before a term is the connector", "! THW.A = 1", {"! THW.A = 1 "}},
      {"a term without operator keeps its prefix, the rest is its value", "THW.LAN | THW.WAN",
       {"THW. LAN ", "| THW. WAN "}},
      {"a keyword runs across a connector to the next operator", "THW.LAN & THW.MEM > 2", {"THW.LAN&THW.MEM > 2 "}},
      {"a value cut at \"&\"", "THW.A = x&y", {"THW.A = x ", "& y "}},
      {"a value cut at \"|\"", "THW.A = x|y", {"THW.A = x ", "| y "}},
      {"a value cut at \"!\"", "THW.A = x!y", {"THW.A = x ", "! y "}},
      {"a value cut at \")\"", "THW.A = x)y", {"THW.A = x )", "y "}},
      {"nested brackets kept as text", "((THW.A=1))", {"( (THW.A = 1 )", ")"}},
      {"an empty text", "", {}},
      {"blanks only", "   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(swp_condition_lines(c.stored), c.lines);
    // A line shown is a line read back: splitting the lines again gives them.
    std::string joined;
    for (const std::string& line : c.lines) joined += line;
    EXPECT_EQ(swp_condition_lines(joined), c.lines);
  }
}

TEST(SwConditionLines, TheSevenPartsOfALineComeBackFromItsText) {
  const SwpConditionParts parts{"&", "(", "OPS.", "OPERATING_SYSTEM", "=", "Vantix", ")"};
  EXPECT_EQ(swp_compose_condition_line(parts), kThwOpsLines[1]);
  EXPECT_EQ(swp_condition_line_parts(kThwOpsLines[1]), parts);
  EXPECT_EQ(swp_condition_line_parts("THW.MEMORY > 64 "), (SwpConditionParts{"", "", "THW.", "MEMORY", ">", "64", ""}));
  // Only the first line of a text that holds two.
  EXPECT_EQ(swp_condition_line_parts("THW.A = x&y").value, "x");
}

class SwConditionPage : public swp_test::NotebookTest {
 protected:
  void open(const std::string& profile) { openFull(profile); }
  ConditionPanel& panel() { return *book_->conditionPanel(); }
  Lines lines() {
    Lines out;
    for (int i = 0; i < panel().lines().count(); ++i) out.push_back(panel().lines().itemText(i));
    return out;
  }
  int selected() { return panel().lines().selection(); }
  // The boxes chosen as a user chooses them: connector and open-bracket
  // items, the prefix entry, then the keyword, operator and value texts
  // typed or picked, the close-bracket item.
  void choose(int connector, int open, int prefix, const std::string& keyword, const std::string& op,
              const std::string& value, int close) {
    ConditionPanel& p = panel();
    p.connectorBox().select(connector);
    p.openBracketBox().select(open);
    p.openBracketChosen();
    p.prefixBox().select(prefix);
    p.prefixChosen();
    p.keywordBox().setText(keyword);
    for (int i = 0; i < p.operatorBox().count(); ++i)
      if (p.operatorBox().itemText(i) == op) p.operatorBox().select(i);
    p.valueBox().setText(value);
    p.closeBracketBox().select(close);
  }
  std::string stored() const {
    const cf_summary& r = *record_->get();
    return r.cond == nullptr ? std::string() : std::string(r.cond, r.envelope.cond_length);
  }
  std::vector<uint16_t> storedLengths() const {
    const cf_summary& r = *record_->get();
    return std::vector<uint16_t>(r.cond_lens, r.cond_lens + r.envelope.cond_lines_num);
  }
};

constexpr int kOps = 4, kThw = 1, kNoPrefix = 0;
constexpr int kAnd = 2, kOr = 3, kNot = 1;

// The fourth page of the full notebook under its own tab; it starts on
// "OPS." with OPERATING_SYSTEM, "=" and the first system in order.
TEST_F(SwConditionPage, ThePageIsFourthAndStartsOnTheOperatingSystem) {
  open(uc_test::kMinimal);
  corbel::INotebook& nb = book_->notebook();
  EXPECT_EQ(nb.indexOf(book_->conditionPanel()), 3);
  EXPECT_TRUE(nb.startsTab(3));
  EXPECT_EQ(nb.tabText(3), corbel::Application::current().string(8225));
  EXPECT_EQ(nb.statusText(3), corbel::Application::current().string(8226));
  ConditionPanel& p = panel();
  EXPECT_EQ(p.id(), ConditionPanel::kId);
  EXPECT_EQ(p.prefixBox().selection(), kOps);
  EXPECT_EQ(p.keywordBox().text(), "OPERATING_SYSTEM");
  EXPECT_EQ(p.operatorBox().text(), "=");
  EXPECT_EQ(p.valueBox().count(), 14);
  EXPECT_EQ(p.valueBox().text(), "DOS");
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(p.isModified());
  EXPECT_TRUE(p.isValid());
}

// Each operating system the page offers makes a condition that a profile
// holds and reads back.
TEST_F(SwConditionPage, EveryOfferedSystemReadsBackFromAProfile) {
  open(uc_test::kMinimal);
  corbel::ComboBox& systems = panel().valueBox();
  ASSERT_EQ(systems.count(), 14);
  for (int i = 0; i < systems.count(); ++i) {
    const std::string line = "OPS.OPERATING_SYSTEM = " + systems.itemText(i);
    SCOPED_TRACE(line);
    uc_test::Record back(ctx());
    msg_test::write_file(dir_ + "/os.prf", uc_test::kMinimal + "CONDITION: " + line + "\n");
    EXPECT_EQ(uc_read_prof(ctx(), (dir_ + "/os.prf").c_str(), back.get(), nullptr, nullptr, 0, 0), 0);
  }
}

TEST_F(SwConditionPage, BoxChoicesMakeTheLinesTheyShow) {
  open(uc_test::kMinimal);
  const struct {
    const char* what;
    int connector, open, prefix;
    const char* keyword;
    const char* op;
    const char* value;
    int close;
    const char* line;
  } cases[] = {
      {"a THW comparison", 0, 0, kThw, "MEMORY", ">", "64", 0, "THW.MEMORY > 64 "},
      {"and, brackets, OPS", kAnd, 1, kOps, "OPERATING_SYSTEM", "=", "Vantix", 1, "& ( OPS.OPERATING_SYSTEM = Vantix )"},
      {"or with blanks typed in keyword and value", kOr, 0, kThw, " MEM ORY ", ">=", " 6 4", 0, "| THW.MEMORY >= 64 "},
      {"not before a bracket", kNot, 1, kThw, "LAN", "!=", "0", 1, "! ( THW.LAN != 0 )"},
      {"no prefix, no operator", 0, 0, kNoPrefix, "X", "", "", 0, "X "},
      {"a close bracket alone", 0, 0, kNoPrefix, "", "", "", 1, ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    choose(c.connector, c.open, c.prefix, c.keyword, c.op, c.value, c.close);
    EXPECT_EQ(panel().composeLine(), c.line);
    // The line chosen in the list sets the boxes back to what made it.
    panel().lines().removeAll();
    panel().lines().addItem(c.line);
    panel().lines().select(0);
    panel().lineChosen();
    EXPECT_EQ(panel().composeLine(), c.line);
  }
}

TEST_F(SwConditionPage, TheButtonsPlaceTheLineAndSetTheModifiedFlag) {
  open(uc_test::kMinimal);
  ConditionPanel& p = panel();
  // All boxes empty: nothing inserted, nothing modified.
  choose(0, 0, kNoPrefix, "", "", "", 0);
  EXPECT_TRUE(p.command(ConditionPanel::kInsertAfter));
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(p.isModified());
  // Insert after with no line selected puts the line at the top.
  choose(0, 0, kThw, "A", "=", "1", 0);
  p.command(ConditionPanel::kInsertAfter);
  choose(0, 0, kThw, "B", "=", "2", 0);
  p.lines().select(0, false);
  p.command(ConditionPanel::kInsertAfter);
  EXPECT_EQ(lines(), (Lines{"THW.B = 2 ", "THW.A = 1 "}));
  EXPECT_EQ(selected(), 0);
  EXPECT_TRUE(p.isModified());
  // Insert after and before the selected line; the boxes keep their text.
  choose(kAnd, 0, kThw, "C", "=", "3", 0);
  p.command(ConditionPanel::kInsertAfter);
  EXPECT_EQ(lines(), (Lines{"THW.B = 2 ", "& THW.C = 3 ", "THW.A = 1 "}));
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(p.composeLine(), "& THW.C = 3 ");
  choose(kOr, 0, kThw, "D", "=", "4", 0);
  p.command(ConditionPanel::kInsertBefore);
  EXPECT_EQ(lines(), (Lines{"THW.B = 2 ", "| THW.D = 4 ", "& THW.C = 3 ", "THW.A = 1 "}));
  EXPECT_EQ(selected(), 1);
  // Replace the selected line.
  choose(kAnd, 0, kThw, "E", "=", "5", 0);
  p.command(ConditionPanel::kReplace);
  EXPECT_EQ(lines(), (Lines{"THW.B = 2 ", "& THW.E = 5 ", "& THW.C = 3 ", "THW.A = 1 "}));
  // Delete of the last line selects the new last line and loads it.
  p.lines().select(3);
  p.command(ConditionPanel::kDelete);
  EXPECT_EQ(lines(), (Lines{"THW.B = 2 ", "& THW.E = 5 ", "& THW.C = 3 "}));
  EXPECT_EQ(selected(), 2);
  EXPECT_EQ(p.composeLine(), "& THW.C = 3 ");
  // Delete of a middle line selects the one now at its place.
  p.lines().select(1);
  p.command(ConditionPanel::kDelete);
  EXPECT_EQ(lines(), (Lines{"THW.B = 2 ", "& THW.C = 3 "}));
  EXPECT_EQ(selected(), 1);
  p.command(ConditionPanel::kDeleteAll);
  EXPECT_TRUE(lines().empty());
}

TEST_F(SwConditionPage, WithoutASelectionReplaceAndDeleteChangeNoLineButSetTheFlag) {
  open(uc_test::kMinimal + "CONDITION: THW.A = 1\n");
  ConditionPanel& p = panel();
  p.lines().select(0, false);
  p.command(ConditionPanel::kDelete);
  EXPECT_EQ(lines(), (Lines{"THW.A = 1 "}));
  EXPECT_TRUE(p.isModified());
  // Replace leaves the list but still remembers the keyword and value.
  choose(0, 0, kThw, "CPUS", ">", "2", 0);
  p.command(ConditionPanel::kReplace);
  EXPECT_EQ(lines(), (Lines{"THW.A = 1 "}));
  const std::vector<KeywordEntry>& thw = p.keywords().entries[kThw].keywords;
  ASSERT_EQ(thw.size(), 1u);
  EXPECT_EQ(thw[0].keyword, "CPUS");
  EXPECT_EQ(thw[0].values, (CoguiValueSet{"2"}));
}

TEST_F(SwConditionPage, TheBoxesFollowAPrefixAKeywordAndABracket) {
  open(uc_test::kMinimal);
  ConditionPanel& p = panel();
  // A prefix without keywords empties the keyword and value boxes and the
  // operator.
  p.prefixBox().select(kThw);
  p.prefixChosen();
  EXPECT_EQ(p.keywordBox().count(), 0);
  EXPECT_EQ(p.keywordBox().text(), "");
  EXPECT_EQ(p.operatorBox().text(), "");
  EXPECT_EQ(p.valueBox().count(), 0);
  // "(" chooses ")" too; the empty item clears it.
  p.openBracketBox().select(1);
  p.openBracketChosen();
  EXPECT_EQ(p.closeBracketBox().text(), ")");
  p.openBracketBox().select(0);
  p.openBracketChosen();
  EXPECT_EQ(p.closeBracketBox().text(), "");
  // Typed keywords and values are offered from then on, values in order,
  // each once.
  for (const char* value : {"8", "16", "8"}) {
    choose(0, 0, kThw, "MEMORY", "=", value, 0);
    p.command(ConditionPanel::kInsertAfter);
  }
  p.prefixBox().select(kThw);
  p.prefixChosen();
  ASSERT_EQ(p.keywordBox().count(), 1);
  EXPECT_EQ(p.keywordBox().text(), "MEMORY");
  EXPECT_EQ(p.operatorBox().text(), "=");
  ASSERT_EQ(p.valueBox().count(), 2);
  EXPECT_EQ(p.valueBox().itemText(0), "16");
  EXPECT_EQ(p.valueBox().itemText(1), "8");
}

// The stored lengths hold every blank, the trailing one too; the text is
// the lines joined; the record and the profile read back the same lines.
TEST_F(SwConditionPage, TheStoreKeepsEachLinesLengthAndTheLinesJoined) {
  open(uc_test::kMinimal);
  ConditionPanel& p = panel();
  choose(0, 0, kThw, "MEMORY", ">", "64", 0);
  p.command(ConditionPanel::kInsertAfter);
  choose(kAnd, 1, kOps, "OPERATING_SYSTEM", "=", "Vantix", 1);
  p.command(ConditionPanel::kInsertAfter);
  ASSERT_EQ(lines(), kThwOpsLines);
  EXPECT_TRUE(p.isValid());
  book_->saveAllPages();
  EXPECT_EQ(stored(), kThwOpsLines[0] + kThwOpsLines[1]);
  EXPECT_EQ(storedLengths(), (std::vector<uint16_t>{16, 35}));
  p.fillFrom(record_->get());
  EXPECT_EQ(lines(), kThwOpsLines);
  EXPECT_EQ(selected(), 0);
  // Through the profile: the reader may trim the line's end blank, the
  // lines split from the text are the same.
  msg_test::write_file(dir_ + "/back.prf", written());
  open(msg_test::read_file(dir_ + "/back.prf"));
  EXPECT_EQ(lines(), kThwOpsLines);
  // The typed THW keyword reached the keyword file, the OPS value too.
  const std::string ini = msg_test::read_file(cogui_toolkit_keywords_path(ctx()));
  EXPECT_NE(ini.find("[THW.]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MEMORY=64"), std::string::npos) << ini;
}

TEST_F(SwConditionPage, TheRecordChangesOnlyWhenTheListWasChanged) {
  const std::string profile = uc_test::kMinimal + "CONDITION: THW.MEMORY>=64 &\n(OPS.OPERATING_SYSTEM = Vantix)\n";
  open(profile);
  EXPECT_EQ(lines(), (Lines{"THW.MEMORY >= 64 ", "& ( OPS.OPERATING_SYSTEM = Vantix )"}));
  // Not modified: the stored text and lengths stay as read.
  const std::string before = stored();
  const std::vector<uint16_t> lengths = storedLengths();
  book_->saveAllPages();
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(storedLengths(), lengths);
  // Undo on the page brings the record's lines back.
  book_->notebook().turnTo(3);
  panel().command(ConditionPanel::kDeleteAll);
  book_->resetCurrentPage();
  EXPECT_EQ(lines().size(), 2u);
  // An emptied list stores no condition and validates.
  panel().command(ConditionPanel::kDeleteAll);
  EXPECT_TRUE(panel().isValid());
  book_->saveAllPages();
  EXPECT_EQ(record_->get()->cond, nullptr);
  EXPECT_EQ(record_->env().cond_length, 0);
  EXPECT_EQ(record_->env().cond_lines_num, 0);
  EXPECT_EQ(written().find("CONDITION"), std::string::npos);
}

// A condition of `length` bytes in lines of 340: "THW.A = " and digits.
Lines long_condition(size_t length) {
  const std::string text = "THW.A = " + std::string(length - 8, '1');
  Lines lines;
  for (size_t at = 0; at < text.size(); at += 340) lines.push_back(text.substr(at, 340));
  return lines;
}

// Only what the profile reader would read again passes Close: what does
// not parse, and what parses but the reader refuses.
TEST_F(SwConditionPage, OnlyLinesTheProfileReaderTakesAreValid) {
  open(uc_test::kMinimal);
  const struct {
    Lines lines;
    bool valid;
  } cases[] = {
      {kThwOpsLines, true},
      {{"( THW.A = 1 "}, false},
      {{"THW.A = 1 ", ")"}, false},
      {{"( ", ")"}, false},
      {{"THW.A = \"1 "}, false},
      {{std::string(70000, 'x') + " = 1"}, false},
      {{"OPS.OPERATING_SYSTEM = OS9"}, false},
      {{"TAK.KEY1 = 1"}, false},
      {{"THW.MEMORY > 64 ", "& TPM.VERSION > big"}, false},
      {long_condition(4096), false},
      {long_condition(4095), true},
  };
  for (const auto& c : cases) {
    panel().lines().removeAll();
    for (const std::string& line : c.lines) panel().lines().addItem(line);
    EXPECT_EQ(panel().isValid(), c.valid) << c.lines.front().substr(0, 40);
  }
}

// The longest condition that passes is stored, written and read back whole.
TEST_F(SwConditionPage, TheLongestValidConditionReadsBackFromTheWrittenProfile) {
  open(uc_test::kMinimal);
  const Lines lines = long_condition(4095);
  for (const std::string& line : lines) panel().lines().addItem(line);
  ASSERT_TRUE(panel().isValid());
  ASSERT_EQ(panel().saveTo(record_->get()), 1);
  msg_test::write_file(dir_ + "/long.prf", written());
  uc_test::Record back(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), (dir_ + "/long.prf").c_str(), back.get(), nullptr, nullptr, 0, 0), 0);
  std::string joined;
  for (const std::string& line : lines) joined += line;
  EXPECT_EQ(std::string(back->cond, back.env().cond_length), joined);
}

TEST_F(SwConditionPage, ASectionsConditionIsFilledAndStoredAlike) {
  open(uc_test::kMinimal);
  dys_summary* section = cogui_copy_dyn_section(ctx(), nullptr);
  ASSERT_NE(section, nullptr);
  const std::string text = kThwOpsLines[0] + kThwOpsLines[1];
  const uint16_t lengths[] = {16, 35};
  ASSERT_EQ(cogui_set_dys_condition(ctx(), section, 2, lengths, text.c_str()), 1);
  panel().fillFromSection(section);
  EXPECT_EQ(lines(), kThwOpsLines);
  panel().lines().select(0);
  panel().command(ConditionPanel::kDelete);
  ASSERT_EQ(panel().saveToSection(section), 1);
  EXPECT_EQ(std::string(section->cond, section->cond_length), kThwOpsLines[1]);
  EXPECT_EQ(section->cond_lines_num, 1);
  EXPECT_EQ(section->cond_lens[0], 35);
  cc_clear_dys(ctx(), section);
  co_free_int(ctx(), section, "test");
}

// The Objects page's save: a dynamic section that no object names leaves
// the record, freed once; one named beside another stays.
TEST_F(SwConditionPage, TheSaveRemovesTheSectionsNoObjectNames) {
  for (const char* name : {"/a.txt", "/b.txt"}) msg_test::write_file(dir_ + name, "data");
  const auto object_of = [&](const std::string& file, const std::string& sections) {
    std::string text = "OBJECT:\n  SOURCE NAME: " + dir_ + file + "\n  TARGET NAME: /opt" + file +
                       "\n  TYPE: FILE\n  ACTION: COPY\n";
    for (size_t at = 0; at < sections.size();) {
      const size_t end = std::min(sections.find(',', at), sections.size());
      text += "  DYNAMIC SECTION: " + sections.substr(at, end - at) + "\n";
      at = end + 1;
    }
    return text;
  };
  open(uc_test::kMinimal + "DYNAMIC SECTION: LAN\nCONDITION: THW.LAN = 1\nPOSTREQ COMMAND: x\n" +
       "DYNAMIC SECTION: WAN\nCONDITION: THW.WAN = 1\nPOSTREQ COMMAND: y\n" +
       "DYNAMIC SECTION: OLD\nCONDITION: THW.OLD = 1\nPOSTREQ COMMAND: z\n" + object_of("/a.txt", "LAN,WAN") +
       object_of("/b.txt", ""));
  ASSERT_EQ(record_->env().numdynsects, 3);
  const uint32_t length = record_->env().dys_length;
  const uint32_t old = static_cast<const dys_summary*>(record_->get()->dys.last->data)->total_length;
  book_->saveObjectsPage();
  Lines kept;
  for (const DC_LIST_ELEMENT* e = record_->get()->dys.first; e != nullptr; e = e->next)
    kept.push_back(static_cast<const dys_summary*>(e->data)->name);
  EXPECT_EQ(kept, (Lines{"LAN", "WAN"}));
  EXPECT_EQ(record_->env().numdynsects, 2);
  EXPECT_EQ(record_->get()->dys_count, 2);
  EXPECT_EQ(record_->env().dys_length, length - old);
  const auto& sections = *static_cast<corbel::ComboBox*>(swp_test::window(15241));
  EXPECT_EQ(sections.count(), 3);
  EXPECT_EQ(book_->sectionItems().size(), 3u);
  // A second save (after the disk-space command, then Close) finds the
  // same sections.
  book_->saveObjectsPage();
  EXPECT_EQ(record_->env().numdynsects, 2);
  const std::string text = squeezed();
  EXPECT_EQ(text.find("DYNAMIC SECTION: OLD"), std::string::npos) << text;
  EXPECT_NE(text.find("\nDYNAMIC SECTION: WAN\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" DYNAMIC SECTION: WAN\n"), std::string::npos) << text;
}

}  // namespace swcondpg_tests
}  // namespace
