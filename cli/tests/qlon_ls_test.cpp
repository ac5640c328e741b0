// LS: the catalog listing against the installation's own server (entries
// catalogued by CAT, every form, many entries, no match), the list blocks
// and their close against a server played by the scripted block peer, and
// the product printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "cli/qlon_catalog.h"
#include "cli/tests/qlon_catalog_env.h"
#include "cli/tests/qlon_peer_env.h"
#include "mora/co/elist.h"

namespace {

using namespace qlon_test;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// ---- against the installation's own server -------------------------------------------

class QlonLsTest : public QlonCatalogTest {
 protected:
  std::string file(const std::string& name) {
    const fs::path p = dir() / name;
    std::ofstream(p) << "data of " << name << "\n";
    return p.string();
  }
  std::string ls(std::vector<std::string> words, uint16_t* rc) {
    words.insert(words.begin(), "LS");
    return cadm(cfp_ls, std::move(words), rc);
  }
};

TEST_F(QlonLsTest, CataloguedFilesAreListedInTheShortLongAndExtraLongForms) {
  uint16_t rc = 1;
  cadm(cfp_cat, {"CAT", "DEMO.DATA.ONE", file("one.dat"), "-D", "First file"}, &rc);
  ASSERT_EQ(rc, 0);
  cadm(cfp_cat, {"CAT", "DEMO.DATA.TWO", file("two.dat"), "-Y3", "/other/two.dat", "-KD", "pay", "-A", "LZW"}, &rc);
  ASSERT_EQ(rc, 0);

  std::string out = ls({"DEMO.DATA.ONE"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Description  . . . . . . . . . . : First file"), std::string::npos) << out;
  EXPECT_NE(out.find("Global name  . . . . . . . . . . : DEMO.DATA.ONE"), std::string::npos) << out;
  EXPECT_NE(out.find("Local name . . . . . . . . . . . : " + (dir() / "one.dat").string()), std::string::npos);
  EXPECT_NE(out.find("Object type  . . . . . . . . . . : FLAT DATA"), std::string::npos) << out;
  EXPECT_EQ(out.find("TWO"), std::string::npos) << "no wildcard: only the one entry";
  EXPECT_EQ(out.find("Other local names"), std::string::npos) << "the short form";
  EXPECT_EQ(out.find("Data access key"), std::string::npos) << "the short form";

  out = ls({"DEMO.*", "-L"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(count_of(out, "Global name"), 2u) << out;
  EXPECT_NE(out.find("Other local names  . . . . . . . : NONE"), std::string::npos) << out;
  EXPECT_NE(out.find("Other local names  . . . . . . . : 3 /other/two.dat"), std::string::npos) << out;
  EXPECT_NE(out.find("Data access key  . . . . . . . . : PAY"), std::string::npos) << out;
  EXPECT_NE(out.find("Data access key  . . . . . . . . : NONE"), std::string::npos) << out;
  EXPECT_NE(out.find("Compression  . . . . . . . . . . : QLONLZW"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "Stored compressed  . . . . . . . : NO"), 2u) << "compression defined, stored plain";
  EXPECT_EQ(out.find("Global Name Token"), std::string::npos) << out;

  // -X wins over -L.
  out = ls({"DEMO.*", "-L", "-X"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(count_of(out, "Global Name Token:            "), 22u) << out;
  EXPECT_EQ(count_of(out, "Attribute Bitmap Value:       "), 20u) << out;
  for (const char* line : {"Subtree Token:                NONE", "Description Language ID:      ",
                           "Description codepage:         ", "UTC codepage:                 ",
                           "Max. Record Size:             ", "Record Format:                ",
                           "Distributed:                  NO", "Discovered:                   NO"})
    EXPECT_EQ(count_of(out, line), 2u) << line << "\n" << out;
}

TEST_F(QlonLsTest, ASoftwareChangeFileShowsItsProductsInTheLongForm) {
  uint16_t rc = 1;
  cadm(cfp_cat, {"CAT", "APP.PKG.REF.1", file("pkg.cf"), "-O", "SOFTWARE"}, &rc);
  ASSERT_EQ(rc, 0);
  std::string out = ls({"APP.PKG.REF.1", "-L"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Product  . . . . . . . . . . . . : NONE"), std::string::npos) << out;
  out = ls({"APP.PKG.REF.1"}, &rc);
  EXPECT_EQ(out.find("Product"), std::string::npos) << "the short form lists no products";
}

TEST_F(QlonLsTest, EntriesTheUserMayNotSeeAreReportedAsSuch) {
  // Entries that no target of the server's view has a status for.
  catalog("HIDDEN.ONE", 0x20100000);
  catalog("HIDDEN.TWO", 0x20100000);
  uint16_t rc = 1;
  const std::string out = ls({"HIDDEN.*"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("The catalogued files that match HIDDEN.* belong to data access keys you do not hold."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Global name"), std::string::npos);
}

TEST_F(QlonLsTest, NoMatchAndManyEntries) {
  uint16_t rc = 1;
  // A pattern that matches nothing is an empty listing.
  std::string out = ls({"NOTHING.*"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("No catalogued file matches NOTHING.*."), std::string::npos) << out;
  EXPECT_NE(log_text().find("KVXCL540I"), std::string::npos) << "logged as well";
  // A name that is not catalogued is an error, with the code LSCF gives.
  out = ls({"NOTHING.HERE"}, &rc);
  EXPECT_EQ(rc, 114);
  EXPECT_NE(out.find("KVXCL121E: No catalogued file matches NOTHING.HERE."), std::string::npos) << out;

  for (int i = 0; i < 100; ++i) {
    cadm(cfp_cat, {"CAT", "BULK.F" + std::to_string(i), file("bulk")}, &rc);
    ASSERT_EQ(rc, 0) << i;
  }
  out = ls({"BULK.*"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count_of(out, "Global name"), 100u) << out;
  for (int i : {0, 46, 47, 93, 94, 99}) EXPECT_NE(out.find(": BULK.F" + std::to_string(i) + "\n"), std::string::npos) << i;
  out = ls({"BULK.*", "-O", "SOFTWARE"}, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(count_of(out, "Global name"), 0u) << "the type filter";
}

// ---- the list blocks, against a server played by the peer ---------------------------------

class QlonLsPeerTest : public QlonPeerTest {
 protected:
  // The peer's catalog: `n` entries E.N0.. (type `type`); the first call
  // answers `first_rc` when it is not 0, and `claimed` (when set) is the
  // total it announces.
  void serve(uint16_t n, uint16_t first_rc = 0, int claimed = -1, uint32_t type = 0x20100000) {
    peer_->answer(RB_LIST_CAT, [=, this](std::span<uint8_t> b) {
      const uint16_t control = bytes::load16le(b.data() + 20);
      if (control & 1) {
        at_ = 0;
        if (first_rc != 0) return first_rc;
      }
      const uint16_t wanted = bytes::load16le(b.data() + 172), size = bytes::load16le(b.data() + 174);
      const uint16_t given = claimed >= 0 ? 0 : std::min<uint16_t>(wanted, n - at_);
      for (uint16_t i = 0; i < given; ++i) {
        uint8_t* e = b.data() + 196 + size_t{i} * size;
        dc_glob g;
        co_init_glob(ctx(), &g);
        co_dot_to_glob(ctx(), &g, ("E.N" + std::to_string(at_ + i)).c_str());
        std::memcpy(e, &g, sizeof g);
        bytes::store32le(e + 76, type);
      }
      at_ = static_cast<uint16_t>(at_ + given);
      bytes::store16le(b.data() + 172, given);
      bytes::store16le(b.data() + 184, claimed >= 0 ? static_cast<uint16_t>(claimed) : n);
      return uint16_t(0);
    });
  }
  struct Call {
    uint16_t control, count, size;
    std::string pattern;
  };
  std::vector<Call> calls() {
    std::vector<Call> out;
    for (const auto& e : of_code(RB_LIST_CAT))
      out.push_back({rb_blocks::u16(e.sent, 20), rb_blocks::u16(e.sent, 172), rb_blocks::u16(e.sent, 174),
                     std::all_of(e.sent.begin() + 28, e.sent.begin() + 104, [](uint8_t x) { return x == 0; })
                         ? std::string()
                         : dotted(e.sent, 28)});
    return out;
  }
  uint16_t at_ = 0;
};

TEST_F(QlonLsPeerTest, ANameWithoutWildcardAsksOnceAndClosesWithIt) {
  serve(1);
  ASSERT_EQ(run_bob({"LS", "A.B.C"}), 0) << shown();
  const auto lc = of_code(RB_LIST_CAT);
  ASSERT_EQ(lc.size(), 1u) << "no freeing call";
  const auto& b = lc[0].sent;
  EXPECT_EQ(rb_blocks::u16(b, 2), 29696);
  EXPECT_EQ(rb_blocks::u16(b, 20), 5);
  EXPECT_EQ(dotted(b, 28), "A.B.C");
  EXPECT_EQ(rb_blocks::u16(b, 104), 0);
  EXPECT_EQ(rb_blocks::text(b, 106, 64), "ws1") << "the session's target";
  EXPECT_EQ(rb_blocks::u16(b, 170), 192);
  EXPECT_EQ(rb_blocks::u16(b, 172), 47);
  EXPECT_EQ(rb_blocks::u16(b, 174), 620);
  EXPECT_EQ(rb_blocks::u32(b, 188), 0u);
}

TEST_F(QlonLsPeerTest, BlocksAndTheirCloseFollowTheCount) {
  struct Case {
    std::string what;
    std::vector<std::string> words;
    uint16_t entries;
    std::vector<std::pair<uint16_t, uint16_t>> calls;  // control, count
    uint16_t size;
  };
  const std::vector<Case> cases = {
      {"100 short entries: 47, 47 and the last 6 with bit 4", {"LS", "*"}, 100, {{1, 47}, {2, 47}, {6, 6}}, 620},
      {"the first block holds all: an extra call frees the list", {"LS", "E.*"}, 5, {{1, 47}, {4, 0}}, 620},
      {"exactly one block", {"LS", "E.*"}, 47, {{1, 47}, {4, 0}}, 620},
      {"long form", {"LS", "E.*", "-L"}, 12, {{1, 11}, {6, 1}}, 2460},
      {"extra long form wins over -L", {"LS", "E.*", "-X", "-L"}, 23, {{1, 11}, {2, 11}, {6, 1}}, 2464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = of_code(RB_LIST_CAT).size();
    const size_t shown_before = shown().size();
    serve(c.entries);
    ASSERT_EQ(run_bob(c.words), 0) << shown();
    const auto all = calls();
    ASSERT_EQ(all.size() - before, c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const Call& k = all[before + i];
      EXPECT_EQ(k.control, c.calls[i].first) << i;
      EXPECT_EQ(k.count, c.calls[i].second) << i;
      EXPECT_EQ(k.size, c.size) << i;
      if (i > 0) {
        EXPECT_EQ(k.pattern, "") << "the pattern is cleared on later calls";
      }
    }
    const std::string out = shown().substr(shown_before);
    EXPECT_EQ(count_of(out, "Global name"), c.entries);
    EXPECT_NE(out.find(": E.N" + std::to_string(c.entries - 1) + "\n"), std::string::npos) << "the last entry";
  }
}

TEST_F(QlonLsPeerTest, AnswersWithoutEntries) {
  struct Case {
    std::string what;
    uint16_t first_rc;
    uint16_t rc;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nothing matches", 0x5005, 0, "No catalogued file matches E.*."},
      {"only other users' keys match", 0x3041, 0, "belong to data access keys you do not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = of_code(RB_LIST_CAT).size();
    const size_t shown_before = shown().size();
    serve(3, c.first_rc);
    EXPECT_EQ(run_bob({"LS", "E.*"}), c.rc);
    EXPECT_NE(shown().substr(shown_before).find(c.text), std::string::npos) << shown();
    EXPECT_EQ(of_code(RB_LIST_CAT).size() - before, 1u) << "the server ended the list itself";
  }
  // A refusal is reported through the table of server codes.
  serve(3, 0x3017);
  EXPECT_NE(run_bob({"LS", "E.*"}), 0);
}

TEST_F(QlonLsPeerTest, AServerThatAnnouncesMoreThanItSendsCannotKeepTheCommandGoing) {
  serve(0, 0, 500);
  ASSERT_EQ(run_bob({"LS", "E.*"}), 0) << shown();
  const auto all = calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].control, 4) << "the list is still closed";
}

TEST_F(QlonLsPeerTest, TheTypeFilterTravelsInTheBlock) {
  serve(1);
  ASSERT_EQ(run_bob({"LS", "E.*", "-O", "software"}), 0) << shown();
  EXPECT_EQ(rb_blocks::u32(of_code(RB_LIST_CAT)[0].sent, 188), 0x10300000u);
  EXPECT_EQ(run_bob({"LS", "E.*", "-O", "NOTATYPE"}), 20) << "the converter's own code";
}

// ---- the product printer --------------------------------------------------------------------

class QlonProductsTest : public QlonTest {};

TEST_F(QlonProductsTest, EachProductIsFollowedByItsOwnFilesets) {
  CO_CTX c = cl_task();
  DC_LIST products{}, filesets{};
  EXPECT_EQ(dsp_products(c, &products, &filesets), 0);
  EXPECT_NE(shown().find("Product  . . . . . . . . . . . . : NONE"), std::string::npos) << shown();

  auto product = [&](uint16_t id, const std::string& tag, const std::string& revision) {
    prd_record p{};
    p.product_id = id;
    rh_test::bytes::field_put(p.tag, tag);
    rh_test::bytes::field_put(p.revision, revision);
    rh_test::bytes::field_put(p.title, "Title of " + tag);
    ASSERT_EQ(co_add_element(c, &products, products.last, &p, sizeof p, CO_LIST_AFTER), 0);
  };
  auto fileset = [&](uint16_t id, const std::string& tag) {
    fst_record f{};
    f.product_id = id;
    rh_test::bytes::field_put(f.tag, tag);
    ASSERT_EQ(co_add_element(c, &filesets, filesets.last, &f, sizeof f, CO_LIST_AFTER), 0);
  };
  product(1, "EDITOR", "1.2");
  product(2, "VIEWER", "");
  fileset(1, "EDITOR.BIN");
  fileset(1, "EDITOR.DOC");
  fileset(2, "VIEWER.BIN");
  const size_t from = shown().size();
  EXPECT_EQ(dsp_products(c, &products, &filesets), 0);
  const std::string out = shown().substr(from);
  // One line each, in this order.
  const std::vector<std::string> expected = {
      "Product ",  "Tag . . . . . . . . . . . . . : EDITOR", "Revision  . . . . . . . . . . : 1.2",
      "Title . . . . . . . . . . . . : Title of EDITOR", "Fileset",  "Tag  . . . . . . . . . . . : EDITOR.BIN",
      "Fileset",   "Tag  . . . . . . . . . . . : EDITOR.DOC", "Product ", "Tag . . . . . . . . . . . . . : VIEWER",
      "Title . . . . . . . . . . . . : Title of VIEWER", "Fileset", "Tag  . . . . . . . . . . . : VIEWER.BIN"};
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << i << "\n" << out;
  EXPECT_EQ(out.find("Architecture"), std::string::npos) << "empty fields are left out";
  co_free_list(c, &products);
  co_free_list(c, &filesets);
}

}  // namespace

namespace {

// ---- the entry printer over a handmade entry (no session: no key line) -----------------------

class QlonClrListTest : public QlonTest {
 protected:
  std::string print(const std::vector<uint8_t>& entry, uint16_t level) {
    const size_t from = shown().size();
    clr_list(cl_task(), entry.data(), level);
    return shown().substr(from);
  }
};

TEST_F(QlonClrListTest, CompressionImportAndTypeLinesByLevel) {
  std::vector<uint8_t> e(catent::kLen, 0);
  dc_glob g;
  co_init_glob(ctx(), &g);
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, "DATA.FILE.ONE"), 0);
  std::memcpy(e.data(), &g, sizeof g);
  rh_test::bytes::store32le(e.data() + catent::kType, 0x20100000);
  struct Case {
    std::string what;
    uint8_t compression_kind, state;
    uint16_t imported, level;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"no compression: no state line", 0, 0, 0, 1, {"Compression"}, {"Stored compressed", "was imported"}},
      {"compressed", 2, 1, 0, 1, {"Stored compressed  . . . . . . . : YES"}, {}},
      {"an odd state in the long form", 2, 7, 0, 1, {"Stored compressed  . . . . . . . : YES"}, {}},
      {"an odd state in the extra-long form", 2, 7, 0, 2, {"Stored compressed  . . . . . . . : 7"}, {}},
      {"imported, short form", 0, 0, 1, 0, {"The entry was imported"}, {"Compression"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e[catent::kCompress] = c.compression_kind;
    if (c.compression_kind == 2) std::memcpy(e.data() + catent::kCompress + 4, "QLONLZW", 8);
    e[catent::kCompressState] = c.state;
    rh_test::bytes::store16le(e.data() + catent::kImported, c.imported);
    const std::string out = print(e, c.level);
    for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << p << "\n" << out;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << "\n" << out;
    EXPECT_EQ(out.find("Data access key"), std::string::npos) << "the key table cannot be read";
  }
  // The extra-long form adds the type's second form, the raw value, and
  // reads every field from its own place.
  rh_test::bytes::field_put(reinterpret_cast<char*>(e.data()) + catent::kDescription, 244, "Described");
  std::memcpy(e.data() + catent::kLangId, "ENU", 4);
  rh_test::bytes::store32le(e.data() + catent::kMaxRecord, 4096);
  rh_test::bytes::field_put(reinterpret_cast<char*>(e.data()) + catent::local_name(7), 256, "/seventh");
  e[catent::kSubtree] = 2;
  e[catent::kDistributed] = 1;
  const std::string out = print(e, 2);
  for (const char* line : {"Description  . . . . . . . . . . : Described", "Description Language ID:      ENU",
                           "Max. Record Size:             4096", "Other local names  . . . . . . . : 7 /seventh",
                           "Subtree Token:                2", "Distributed:                  YES",
                           "Discovered:                   NO"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find("Object type  . . . . . . . . . . : FLAT DATA"), std::string::npos) << out;
  EXPECT_NE(out.find("Object type  . . . . . . . . . . : 0x20100000"), std::string::npos) << out;
}

}  // namespace
