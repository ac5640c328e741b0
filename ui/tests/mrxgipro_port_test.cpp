// The products of a change file as a user meets them: kvxuitest's profile
// scene (a GEN profile read into a record without a server) opening
// ProductsListWnd, with its Filesets List and Product Description, driven
// through the UI test port with a PNG and a dump of each step. The scene
// journals the products the summary holds when the dialog ends, the
// library's own count of their length beside the dialog's, and a digest
// of every byte of the products, their length and the import flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ui/tests/profile_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::Json;
using kvxtest::ProfilePort;
using kvxtest::gui_wait;

// kAdd, kRemove, kUpdate, kOk and kCancel are button numbers that the dialogs share. A click
// inside the Filesets List or the Product Description therefore has to name its frame, which
// act_on does.
constexpr int kFrame = 1341, kSets = 1342, kDescr = 1343, kOk = 4001, kCancel = 2, kList = 5465, kTag = 5467,
              kRevision = 5469, kVendor = 5471, kArch = 5473, kTitle = 5475, kCost = 5477, kAdd = 4104,
              kRemove = 4055, kUpdate = 5480, kFilesets = 5481, kDescription = 5479, kImport = 5482,
              kSetList = 5489, kSetTag = 5483, kSetRevision = 5484, kSetTitle = 5485, kDescrFile = 5486,
              kDescrFind = 4223, kDescrText = 5464;
constexpr char kExists[] = "The product already exists in the list";
constexpr char kKeyFixed[] = "The product key cannot be modified";
constexpr char kNoFilesets[] = "A product without filesets was found";
constexpr char kSetExists[] = "The fileset already exists in the list";
constexpr char kSetKeyFixed[] = "The fileset key cannot be modified";
constexpr char kUnreadable[] = "Unable to read the file";

// The order of the members matters because the tests fill them by position. It is also the order
// in which the scene journals a product, while the list on the screen shows the vendor before the
// architecture.
struct Product {
  std::string tag, revision, arch, vendor, title, cost;
};

// One PRODUCT block of a profile with its filesets ("tag/revision").
std::string block(const Product& p, const std::vector<std::string>& sets) {
  // Writes the tag, revision and architecture; vendor, title and cost are not put into the block,
  // so a test that needs them types them. Empty values leave out their line. "s/1" gives a fileset
  // with TAG s and REVISION 1, and a name without a slash gives a TAG line alone.
  std::string out = "PRODUCT:\n    TAG: " + p.tag + "\n";
  if (!p.revision.empty()) out += "    REVISION: " + p.revision + "\n";
  if (!p.arch.empty()) out += "    ARCHITECTURE: " + p.arch + "\n";
  for (const std::string& s : sets) {
    const auto slash = s.find('/');
    out += "    FILESET:\n        TAG: " + s.substr(0, slash) + "\n";
    if (slash != std::string::npos) out += "        REVISION: " + s.substr(slash + 1) + "\n";
  }
  return out;
}

// Drives the product list and its two sub-dialogs. opened_ is set by open_on and digest_ by
// ended_lines, so a test may compare the two only after both have run.
class ProductsPort : public ProfilePort {
 protected:
  ProductsPort() : ProfilePort(kFrame, "product list") {}
  Json open_on(const std::string& file, const std::string& mode = "1", std::vector<std::string> more = {}) {
    // The common arguments go in front of those of the caller; `more` is taken by value, so the
    // caller's vector stays as it is.
    more.insert(more.begin(), {"dialog=products", "profile=" + file, "mode=" + mode});
    Json dump = open(kFrame, more);
    opened_ = opened_digest();
    return dump;
  }
  // The scene writes it before its dialog shows, so once the frame is up
  // the journal's last such line is this opening's (read from the whole
  // journal: the start may have taken it as seen already).
  std::string opened_digest() {
    // Every match overwrites the one before, which leaves the last line's digest. 22 is the length
    // of "profile opened digest="; "none" is the answer when no line matches.
    std::string digest = "none";
    for (const std::string& l : journal())
      if (l.rfind("profile opened digest=", 0) == 0) digest = l.substr(22);
    return digest;
  }
  // The reference is used within the expression that makes it, because a dump passed as a
  // temporary lives only until that expression ends.
  const Json& in(const Json& dump, int frame, int id) { return dump["windows"].withId(frame)["controls"].withId(id); }
  // `rest` is appended as it is and so brings its own leading blank: "key", 5483 and " ctrl+a" on
  // frame 1342 are sent as "key 1342 5483 ctrl+a".
  void act_on(int frame, const std::string& what, int id, const std::string& rest = "") {
    ASSERT_TRUE(gui_.act(what + " " + std::to_string(frame) + " " + std::to_string(id) + rest));
  }
  // Selects and deletes the old text first, so what is typed replaces it. An empty `text` stops
  // there and leaves the field empty.
  void type_in(int frame, int id, const std::string& text) {
    act_on(frame, "key", id, " ctrl+a");
    act_on(frame, "key", id, " Backspace");
    if (!text.empty()) act_on(frame, "text", id, " " + text);
  }
  // Reports instead of asserting: the caller puts ASSERT_TRUE around it where the next steps need
  // the frame.
  bool shown(int frame) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 5);
  }
  bool gone(int frame) {
    return gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 5);
  }
  // Types all six fields, the empty ones included, so that nothing of the product before is left
  // in them.
  void fill(const Product& p) {
    for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{
             {kTag, p.tag}, {kRevision, p.revision}, {kVendor, p.vendor}, {kArch, p.arch}, {kTitle, p.title},
             {kCost, p.cost}})
      type(id, text);
  }
  // Filesets... over the product being typed (or the selected one): the
  // filesets added ("tag/revision"), OK.
  void give_filesets(const std::vector<std::string>& sets) {
    // Opens the Filesets List, adds each fileset and hands the list back with its OK. A failed
    // ASSERT_TRUE in here leaves this helper alone; the calling test goes on with its next step.
    click(kFilesets);
    ASSERT_TRUE(shown(kSets));
    for (const std::string& s : sets) {
      const auto slash = s.find('/');
      type_in(kSets, kSetTag, s.substr(0, slash));
      type_in(kSets, kSetRevision, slash == std::string::npos ? "" : s.substr(slash + 1));
      act_on(kSets, "click", kAdd);
    }
    step("filesets");
    act_on(kSets, "click", kOk);
    ASSERT_TRUE(gone(kSets));
  }
  // Replaces the description's text and accepts it, then waits for the sub-dialog to go so that
  // the next click reaches the product list.
  void give_description(const std::string& text) {
    click(kDescription);
    ASSERT_TRUE(shown(kDescr));
    type_in(kDescr, kDescrText, text);
    step("description");
    act_on(kDescr, "click", kOk);
    ASSERT_TRUE(gone(kDescr));
  }
  // A product typed, given filesets and added: the box that came, "" for none.
  std::string add(const Product& p, const std::vector<std::string>& sets = {"core/1"}) {
    // The filesets are given before the Add click because they belong to the product still being
    // typed. With an empty `sets` the Filesets List is not opened, and the product goes in without
    // any.
    fill(p);
    if (!sets.empty()) give_filesets(sets);
    click(kAdd);
    return box_shown(1);
  }
  size_t rows(const Json& dump) { return control(dump, kList)["rows"].size(); }
  // `how` carries its leading blank; " ctrl" extends the selection instead of replacing it. The
  // wait's condition is never true, which makes it a plain pause of 0.3 seconds for the dialog to
  // take the selection in.
  void select(int row, const std::string& how = "") {
    ASSERT_TRUE(gui_.act("click " + at(kList) + " " + std::to_string(row) + how));
    gui_wait([&] { return false; }, 0.3);
  }
  // The products line and the result line once the dialog ended.
  std::pair<std::string, std::string> ended_lines() {
    // Cuts the 17 characters of "profile products " so that the text starts with "products=", then
    // moves the digest into digest_. The digest runs to the end of the line and is cut off with
    // its name. A line without one leaves digest_ as it was.
    auto out = ended_pair("profile products ", "profile result=", " checks=");
    if (out.first.rfind("profile products ", 0) == 0) out.first.erase(0, 17);
    // The digest stands apart: tests compare it with the opened one.
    const auto at = out.first.find(" digest=");
    if (at != std::string::npos) {
      digest_ = out.first.substr(at + 8);
      out.first.resize(at);
    }
    return out;
  }
  // Finds " name=" with its leading blank, so "products=" at the very start of the line is not
  // found this way. The value starts 2 characters behind the name's length, for the blank and the
  // equals sign, and runs to the next blank or the end of the line: " productslen=3500 " gives
  // 3500.
  std::string field_of(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return "missing";
    const auto from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }
  // The digests of the products at the last opening and at the last ending; equal values mean that
  // no byte changed in between.
  std::string opened_, digest_;
};

TEST_F(ProductsPort, TwoProductsWithFilesetsAndDescriptionsAreWrittenAndCountedAsTheLibraryCounts) {
  const fs::path text = install_.dir() / "readme.txt";
  // The stream is a temporary that is closed at the end of the statement, so the file is complete
  // before the dialog reads it.
  std::ofstream(text) << "Read from a file.";
  Json dump = open_on(profile());
  step("opened");
  EXPECT_FALSE(control(dump, kImport)["visible"].asBool()) << "Import only for Vantix Installp";
  // With the tag still empty there is nothing to add, so Add starts out disabled.
  EXPECT_FALSE(control(dump, kAdd)["enabled"].asBool());
  EXPECT_TRUE(control(dump, kTag)["focus"].asBool());
  fill({"EDITOR", "1.0", "x86", "ACME", "The editor", "250"});
  give_filesets({"core/1.0", "doc/1.0"});
  give_description("say \"hi\" ok");
  click(kAdd);
  EXPECT_EQ(box_shown(1), "");
  fill({"VIEWER", "2.0", "", "", "The viewer", ""});
  give_filesets({"bin/2.0", "man/2.0"});
  click(kDescription);
  ASSERT_TRUE(shown(kDescr));
  type_in(kDescr, kDescrFile, text.string());
  // Return in the file field loads the file. The wait that follows is needed before OK, since OK
  // would otherwise take the text as it stood before the load.
  act_on(kDescr, "key", kDescrFile, " Return");
  EXPECT_TRUE(gui_wait([&] { return in(gui_.dump(), kDescr, kDescrText)["text"].asString() == "Read from a file."; }, 5));
  act_on(kDescr, "click", kOk);
  ASSERT_TRUE(gone(kDescr));
  click(kAdd);
  dump = step("two-products");
  ASSERT_EQ(rows(dump), 2u);
  EXPECT_EQ(control(dump, kList)["rows"][0]["cells"][0].asString(), "EDITOR");
  EXPECT_EQ(control(dump, kList)["rows"][0]["cells"][2].asString(), "ACME") << "the third column is the vendor";
  EXPECT_EQ(control(dump, kList)["rows"][0]["cells"][3].asString(), "x86");
  // The comma operator clicks OK before ended_lines starts to read, and lets both results be bound
  // in one declaration.
  const auto [products, result] = (click(kOk), ended_lines());
  // The quoted description has 11 characters, plus 2 for its quotes and 1 for the terminator,
  // which makes 14; the one read from the file has 17 and the terminator, 18. The empty cost of
  // VIEWER is stored as 0.
  EXPECT_EQ(products.substr(0, products.find(" productslen=")),
            "products=EDITOR|1.0|x86|ACME|The editor|250|14|[say \"hi\" ok]|core/1.0/,doc/1.0/,;"
            "VIEWER|2.0|||The viewer|0|18|[Read from a file.]|bin/2.0/,man/2.0/,;");
  // 2 x 672 + 14 + 18 + 4 x 531.
  EXPECT_EQ(field_of(products, "productslen"), "3500");
  // The library's own count is compared as well as the dialog's, so a mistake in the dialog's
  // bookkeeping cannot hide behind its own number.
  EXPECT_EQ(field_of(products, "counted"), "3500");
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
  // Read back by the library's profile reader: the same products, the
  // same length.
  open_on(path().string(), "3");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kFrame) + " " + std::to_string(kOk)));
  const auto [again, read] = ended_lines();
  // Compares all that is left of the line, lengths included. The digest is not part of it, as
  // ended_lines has cut it off.
  EXPECT_EQ(again, products);
  EXPECT_EQ(read.rfind("profile result=4001 written=-", 0), 0u) << read;
}

TEST_F(ProductsPort, KeysTitlesCostsAndUpdatesFollowTheirRules) {
  open_on(profile(block({"BASE", "1", "ppc", "", "", ""}, {"core/1"})));
  struct Case {
    const char* name;
    Product product;
    const char* box;
  };
  const std::string hundred(100, 't');
  // A product's key is its tag, revision and architecture together. BASE/1/x86 is therefore a new
  // product beside BASE/1/ppc, while the last row repeats all three and is refused although its
  // title and cost differ.
  const Case cases[] = {
      {"another architecture", {"BASE", "1", "x86", "", "", ""}, ""},
      {"a 100-character title", {"LONG", "", "", "", hundred, "7"}, ""},
      {"a tag alone", {"TAG", "", "", "", "", ""}, ""},
      {"same key, another title and cost", {"BASE", "1", "ppc", "", "Other", "9"}, kExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add(c.product), c.box);
  }
  Json dump = step("added");
  // One product from the profile and three accepted ones; the refused fourth must not have left a
  // row.
  ASSERT_EQ(rows(dump), 4u);
  // Update of the one selected product: its key may not change.
  select(0);
  // The fields follow the selection after a while. Typing before they are filled would be
  // overwritten or mixed with the product's own values.
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kArch)["text"].asString() == "ppc"; }, 5));
  EXPECT_TRUE(control(gui_.dump(), kUpdate)["enabled"].asBool());
  type(kArch, "arm");
  click(kUpdate);
  EXPECT_EQ(box_shown(), kKeyFixed);
  // The architecture goes back to its old value first, for the key must match before Update
  // accepts the new title and cost.
  type(kArch, "ppc");
  type(kTitle, "Short");
  type(kCost, "12");
  click(kUpdate);
  EXPECT_EQ(box_shown(1), "");
  const auto [products, result] = (click(kOk), ended_lines());
  // The title of 100 characters is kept as 70. The Update shows in the first product, whose key,
  // filesets and place are as before.
  EXPECT_EQ(products.substr(0, products.find(" productslen=")),
            "products=BASE|1|ppc||Short|12|0|[]|core/1/,;BASE|1|x86|||0|0|[]|core/1/,;LONG||||" + std::string(70, 't') +
                "|7|0|[]|core/1/,;TAG|||||0|0|[]|core/1/,;");
  EXPECT_EQ(field_of(products, "productslen"), field_of(products, "counted"));
  // Four products with one fileset each and no description: 4 x 1203 = 4812.
  EXPECT_EQ(field_of(products, "productslen"), std::to_string(4 * (672 + 531)));
}

TEST_F(ProductsPort, RemovingTwoProductsSubtractsBothSharesAndEnterEndsAsOkOrAdds) {
  // The products differ in size so that a wrong share is noticed: A with two filesets takes 672 +
  // 2 x 531 = 1734, B and C take 1203 each, 4140 together.
  open_on(profile(block({"A", "", "", "", "", ""}, {"s/1", "t/1"}) + block({"B", "", "", "", "", ""}, {"s/1"}) +
                  block({"C", "", "", "", "", ""}, {"s/1"})));
  select(0);
  select(2, " ctrl");
  EXPECT_FALSE(control(gui_.dump(), kUpdate)["enabled"].asBool()) << "two selected: no Update";
  EXPECT_EQ(control(gui_.dump(), kTag)["text"].asString(), "") << "two selected: the fields are emptied";
  click(kRemove);
  EXPECT_TRUE(gui_wait([&] { return rows(gui_.dump()) == 1; }, 5));
  // Enter with a tag adds; with the tag empty it ends the dialog as OK.
  fill({"D", "", "", "", "", ""});
  give_filesets({"x/1"});
  // Return in the tag field acts as Add because the tag holds D. The Add empties the tag, so the
  // same key further down ends the dialog as OK.
  ASSERT_TRUE(gui_.act("key " + at(kTag) + " Return"));
  EXPECT_TRUE(gui_wait([&] { return rows(gui_.dump()) == 2; }, 5));
  step("removed-and-entered");
  ASSERT_TRUE(gui_.act("key " + at(kTag) + " Return"));
  const auto [products, result] = ended_lines();
  EXPECT_EQ(products.substr(0, products.find(" productslen=")), "products=B|||||0|0|[]|s/1/,;D|||||0|0|[]|x/1/,;");
  // Removing A and C takes 1734 + 1203 = 2937 from 4140 and leaves 1203 for B; D brings it to
  // 2406.
  EXPECT_EQ(field_of(products, "productslen"), std::to_string(2 * (672 + 531)));
  EXPECT_EQ(field_of(products, "counted"), field_of(products, "productslen"));
  EXPECT_EQ(result.rfind("profile result=4001", 0), 0u) << result;
}

TEST_F(ProductsPort, OkWithoutChangesLeavesEveryByteAndANewProductStartsWithoutFilesetsOrDescription) {
  const std::string blocks = block({"A", "1", "", "", "", ""}, {"s/1", "t/1"}) +
                             "PRODUCT:\n    TAG: B\n    DESCRIPTION: \"kept \\\"as\\\" is\"\n    FILESET:\n        TAG: u\n";
  open_on(profile(blocks), "1", {"import=1"});
  click(kOk);
  const auto [unchanged, result] = ended_lines();
  // OK stores the products again, so equal digests show that the rebuilt bytes match those that
  // were read.
  EXPECT_EQ(digest_, opened_) << unchanged;
  EXPECT_EQ(field_of(unchanged, "productslen"), field_of(unchanged, "counted"));
  EXPECT_EQ(field_of(unchanged, "import"), "1") << "with products the flag stays";
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
  // After an Add the next product has neither the filesets nor the
  // description of the one before.
  open_on(profile());
  fill({"FIRST", "", "", "", "", ""});
  give_filesets({"s/1"});
  give_description("first only");
  click(kAdd);
  // The empty list replaces the default fileset core/1, so the second product would have filesets
  // only if the first one's had stayed behind.
  EXPECT_EQ(add({"SECOND", "", "", "", "", ""}, {}), "");
  click(kOk);
  EXPECT_EQ(box_shown(), kNoFilesets) << "the second product has no filesets";
  // With the second row selected, Filesets... works on that product itself: its new fileset is
  // stored without a click on Update.
  select(1);
  give_filesets({"x/1"});
  click(kOk);
  EXPECT_NE(ended_lines().first.find(";SECOND|||||0|0|[]|x/1/,;"), std::string::npos) << "nor a description";
}

TEST_F(ProductsPort, AProductWithoutFilesetsKeepsTheDialogOpenAndTheSummaryAsItWas) {
  open_on(profile(block({"A", "", "", "", "", ""}, {"s/1"})));
  // Add takes a product without filesets and shows no box; the rule is enforced by the dialog's
  // OK.
  EXPECT_EQ(add({"BARE", "", "", "", "", ""}, {}), "");
  click(kOk);
  EXPECT_EQ(box_shown(), kNoFilesets);
  EXPECT_TRUE(gui_.dump()["windows"].withId(kFrame)["visible"].asBool()) << "the dialog stays open";
  // The box stored nothing: Cancel leaves every byte.
  const auto [products, result] = (click(kCancel), ended_lines());
  // BARE stood in the list but not in the summary, so Cancel leaves A alone.
  EXPECT_EQ(products.substr(0, products.find(" productslen=")), "products=A|||||0|0|[]|s/1/,;");
  EXPECT_EQ(digest_, opened_);
  EXPECT_EQ(result.rfind("profile result=2 written=-", 0), 0u) << result;
}

TEST_F(ProductsPort, CancelAfterEveryKindOfEditLeavesTheProductsTheirLengthAndTheImportFlag) {
  open_on(profile(block({"A", "1", "", "", "", ""}, {"s/1", "t/1"}) + block({"B", "", "", "", "", ""}, {"s/1"})),
          "1", {"import=1"});
  // Goes through add, update, filesets, description and remove. Each step selects its row anew and
  // so does not depend on what the step before left selected.
  EXPECT_EQ(add({"NEW", "", "", "", "", ""}), "");
  select(0);
  type(kTitle, "Changed");
  click(kUpdate);
  select(0);
  give_filesets({"u/2"});
  select(0);
  give_description("changed \"text\"");
  select(1);
  click(kRemove);
  step("edited");
  click(kCancel);
  // Called for its side effect: it waits for the ending and fills digest_ for the comparison
  // below.
  ended_lines();
  EXPECT_EQ(digest_, opened_);
}

TEST_F(ProductsPort, ImportIsOnlyForVantixInstallpAndTheFlagOnlyWhenTheListIsEmpty) {
  struct Case {
    const char* name;
    std::string blocks, cftype, import;
    bool visible, check;
    const char* flag;
  };
  const std::string one = block({"A", "", "", "", "", ""}, {"s/1"});
  // On an empty list the flag follows the check box, here flipped by one click: 0 becomes 1 and 1
  // becomes 0. With a product in the list the flag stays 1 although the box was clicked, and where
  // the box is hidden an empty list clears it.
  const Case cases[] = {
      {"type 1, empty, checked", "", "1", "0", true, true, "1"},
      {"type 1, empty, cleared", "", "1", "1", true, true, "0"},
      {"type 1 with products: the flag stays", one, "1", "1", true, true, "1"},
      {"GEN, empty: hidden and cleared", "", "", "1", false, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> more{"import=" + c.import};
    // No cftype argument is passed for the last row, which leaves the profile at its own type,
    // GEN.
    if (!c.cftype.empty()) more.push_back("cftype=" + c.cftype);
    const Json dump = open_on(profile(c.blocks), "1", more);
    EXPECT_EQ(control(dump, kImport)["visible"].asBool(), c.visible);
    if (c.visible) {
      EXPECT_EQ(control(dump, kImport)["checked"].asBool(), c.import == "1");
      if (c.check) click(kImport);
    }
    click(kOk);
    EXPECT_EQ(field_of(ended_lines().first, "import"), c.flag);
  }
}

TEST_F(ProductsPort, DisplayModeShowsTheProductsAndOpensFilesetsAndDescriptionForDisplay) {
  const std::string file = profile(block({"A", "1", "", "", "", ""}, {"s/1", "t/1"}) +
                                   "PRODUCT:\n    TAG: B\n    DESCRIPTION: \"shown only\"\n    FILESET:\n        TAG: u\n");
  const std::string before = profile_text();
  Json dump = open_on(file, "3");
  step("display");
  for (int id : {kAdd, kRemove, kUpdate, kCancel}) EXPECT_FALSE(in_view(dump, id)) << id;
  // The fields are disabled but not hidden, since they still show the selected product's values.
  for (int id : {kTag, kRevision, kVendor, kArch, kTitle, kCost}) EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_TRUE(control(dump, kOk)["focus"].asBool());
  select(0);
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kTag)["text"].asString() == "A"; }, 5));
  click(kFilesets);
  ASSERT_TRUE(shown(kSets));
  dump = step("filesets-display");
  EXPECT_EQ(in(dump, kSets, kSetList)["rows"].size(), 2u);
  // The Filesets List takes over the display mode: its rows can be read, but the buttons that
  // would change them are hidden.
  for (int id : {kAdd, kRemove, kUpdate}) EXPECT_FALSE(in(dump, kSets, id)["visible"].asBool()) << id;
  EXPECT_FALSE(in(dump, kSets, kSetTag)["enabled"].asBool());
  act_on(kSets, "click", kOk);
  ASSERT_TRUE(gone(kSets));
  select(1);
  click(kDescription);
  ASSERT_TRUE(shown(kDescr));
  dump = step("description-display");
  // The description appears without the quotes that enclose it in the profile.
  EXPECT_EQ(in(dump, kDescr, kDescrText)["text"].asString(), "shown only");
  EXPECT_FALSE(in(dump, kDescr, kDescrText)["enabled"].asBool());
  EXPECT_FALSE(in(dump, kDescr, kDescrFind)["visible"].asBool());
  act_on(kDescr, "click", kOk);
  ASSERT_TRUE(gone(kDescr));
  click(kOk);
  const auto [products, result] = ended_lines();
  // OK in display mode leaves every byte, and written=- in the result line says that no file was
  // written.
  EXPECT_EQ(digest_, opened_);
  EXPECT_EQ(result.rfind("profile result=4001 written=-", 0), 0u) << result;
  EXPECT_EQ(profile_text(), before);
}

TEST_F(ProductsPort, Of201ProductsTheListShows200AndOkStoresAll) {
  std::string blocks;
  // P0 to P200 make 201 products, one more than the list shows.
  for (int i = 0; i < 201; ++i) blocks += block({"P" + std::to_string(i), "", "", "", "", ""}, {"s/1"});
  const Json dump = open_on(profile(blocks));
  EXPECT_EQ(rows(dump), 200u);
  click(kOk);
  const auto [products, result] = ended_lines();
  // 201 x 1203 = 241803: the length counts the product that has no row as well.
  EXPECT_EQ(field_of(products, "productslen"), std::to_string(201 * (672 + 531)));
  // P200 is the one beyond the list's 200 rows, so finding it in the summary and in the written
  // profile shows that OK does not store from the visible rows alone.
  EXPECT_NE(products.find(";P200|"), std::string::npos);
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
  EXPECT_NE(profile_text().find("P200\n"), std::string::npos);
}

TEST_F(ProductsPort, FilesetKeysUpdatesAndRemovingEveryFilesetFollowTheirRules) {
  open_on(profile(block({"A", "", "", "", "", ""}, {"s/1"})));
  select(0);
  click(kFilesets);
  ASSERT_TRUE(shown(kSets));
  struct Case {
    const char *tag, *revision, *box;
  };
  // The product starts with s/1. The same tag and revision are refused, the same tag with revision
  // 2 is a new key, and a tag without a revision is accepted.
  const Case cases[] = {{"s", "1", kSetExists}, {"s", "2", ""}, {"only", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + "/" + c.revision);
    type_in(kSets, kSetTag, c.tag);
    type_in(kSets, kSetRevision, c.revision);
    act_on(kSets, "click", kAdd);
    Json dump;
    // The dump is kept from inside the wait, so the text and the id of the box are read from the
    // dump in which it was found. For a row that expects no box the full second passes.
    const bool boxed = gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 1);
    EXPECT_EQ(boxed ? dump["boxes"][0]["text"].asString() : "", c.box);
    if (boxed) {
      // The box must be closed before the next fileset can be typed.
      EXPECT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"), "ok");
    }
  }
  // The one from the profile and the two accepted ones.
  EXPECT_TRUE(gui_wait([&] { return in(gui_.dump(), kSets, kSetList)["rows"].size() == 3; }, 5));
  act_on(kSets, "click", kSetList, " 1");
  // No fileset has revision 3, so the box that follows is about the changed key and not about a
  // duplicate.
  type_in(kSets, kSetRevision, "3");
  act_on(kSets, "click", kUpdate);
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 3));
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), kSetKeyFixed);
  EXPECT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"), "ok");
  step("fileset-key");
  // Every fileset removed: the product list's OK refuses the product.
  act_on(kSets, "click", kSetList, " 0");
  act_on(kSets, "click", kSetList, " 1 ctrl");
  act_on(kSets, "click", kSetList, " 2 ctrl");
  act_on(kSets, "click", kRemove);
  EXPECT_TRUE(gui_wait([&] { return in(gui_.dump(), kSets, kSetList)["rows"].size() == 0; }, 5));
  // The Filesets List itself accepts an empty list; the refusal comes from the product list's OK
  // below.
  act_on(kSets, "click", kOk);
  ASSERT_TRUE(gone(kSets));
  click(kOk);
  EXPECT_EQ(box_shown(), kNoFilesets);
  click(kCancel);
  ended_lines();
  EXPECT_EQ(digest_, opened_);
}

TEST_F(ProductsPort, DescriptionLengthsCountBytesQuotesAndTheTerminator) {
  const fs::path big = install_.dir() / "big.txt";
  std::ofstream(big) << std::string(10000, 'b');
  // `typed` is used when `file` is empty. `shown_text` is what the field must hold before OK, and
  // `descr_len` the length expected in the summary.
  struct Case {
    const char* name;
    std::string typed, file, shown_text;
    const char* box;
    std::string descr_len;
  };
  // "été €": 5 characters, 9 bytes, loaded from a file (the port types
  // ASCII only).
  const std::string multibyte = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac";
  const fs::path utf8 = install_.dir() / "utf8.txt";
  std::ofstream(utf8) << multibyte;
  // The stored length counts bytes, one more for every quote and one for the terminator: 9 + 2 + 1
  // = 12, and 9 + 1 = 10 for the multibyte text. The large file is cut to 8192 bytes, which gives
  // 8193. A description accepted while empty has length 1, whereas one that was not opened has 0.
  const Case cases[] = {
      {"9 characters, 2 of them quotes", "ab\"cd\"efg", "", "ab\"cd\"efg", "", "12"},
      {"empty", "", "", "", "", "1"},
      {"multibyte characters", "", utf8.string(), multibyte, "", "10"},
      {"a 10,000-byte file", "", big.string(), std::string(8192, 'b'), "", "8193"},
      {"a missing file", "", (install_.dir() / "none.txt").string(), "", kUnreadable, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_on(profile());
    fill({"A", "", "", "", "", ""});
    give_filesets({"s/1"});
    click(kDescription);
    ASSERT_TRUE(shown(kDescr));
    if (c.file.empty()) {
      type_in(kDescr, kDescrText, c.typed);
    } else {
      type_in(kDescr, kDescrFile, c.file);
      act_on(kDescr, "key", kDescrFile, " Return");
      Json dump;
      // Waits up to a second for a box, which the missing file alone should bring. The load then
      // leaves the text empty, and the dialog can still be accepted.
      const bool boxed = gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 1);
      EXPECT_EQ(boxed ? dump["boxes"][0]["text"].asString() : "", c.box);
      if (boxed) {
      EXPECT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"), "ok");
    }
    }
    // The text must have arrived before OK takes it over.
    EXPECT_TRUE(gui_wait([&] { return in(gui_.dump(), kDescr, kDescrText)["text"].asString() == c.shown_text; }, 5));
    act_on(kDescr, "click", kOk);
    ASSERT_TRUE(gone(kDescr));
    click(kAdd);
    click(kOk);
    const std::string products = ended_lines().first;
    // Cuts the line before the bracketed description, which may hold any text, and takes what
    // follows the last bar: "products=A|||||0|12" gives 12.
    const std::string fields = products.substr(0, products.find("|["));
    EXPECT_EQ(fields.substr(fields.rfind('|') + 1), c.descr_len);
    // One product and one fileset plus the description: for the first row 672 + 531 + 12 = 1215.
    EXPECT_EQ(field_of(products, "productslen"), std::to_string(672 + 531 + std::stoul(c.descr_len)));
    EXPECT_EQ(field_of(products, "counted"), field_of(products, "productslen"));
  }
}

}  // namespace
