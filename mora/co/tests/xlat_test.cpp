// Translation between code pages: the tables (permutations, inverses, the
// fixed control pairs), buffers translated directly and through 850, the
// per-task handle, whole files between the three line formats with their
// limits, and the catalog and compression texts.
#include "mora/co/xlat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mora/co/codepage.h"
#include "mora/co/tests/task_env.h"

namespace {

// Checks the code-page tables themselves, then the calls built on them, from single buffers up to
// whole files and text fields inside records. The lookup here scans for a table by its two pages
// and gives null if there is none; tests take expected bytes and addresses from it. Buffer and
// file tests run in a task context, whose control block keeps a translation handle from one call
// to the next. File tests write a source, run co_xlate_text and read back what it left.
const XLAT_TABLE* table(uint16_t from, uint16_t to) {
  for (const XLAT_TABLE& t : kXlatTables)
    if (t.source == from && t.target == to) return &t;
  return nullptr;
}

const uint16_t kEbcdic[] = {37, 273, 277, 278, 280, 285, 297, 500};
const uint16_t kPc[] = {437, 860, 863, 865};

TEST(XlatTables, EveryTableIsAPermutationAndItsPairTheInverse) {
  // Eight EBCDIC and four PC pages each have a table to 850 and one back: 12 * 2 = 24.
  ASSERT_EQ(std::size(kXlatTables), 24u);
  for (const XLAT_TABLE& t : kXlatTables) {
    SCOPED_TRACE(testing::Message() << t.source << " -> " << t.target);
    const XLAT_TABLE* back = table(t.target, t.source);
    ASSERT_NE(back, nullptr);
    // If two bytes shared a target, the way back could match only one of them, so 256 matches also
    // prove the table one-to-one.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(back->bytes[t.bytes[b]], b);
  }
}

TEST(XlatTables, FixedPairsAndCharactersOfTheEbcdicPages) {
  // X'25' takes the line feed, so X'15' has to go elsewhere, to X'DA'; sharing X'0A' would break
  // the inverse.
  const std::map<uint8_t, uint8_t> pairs = {
      {0x40, 0x20}, {0x4B, 0x2E}, {0xC1, 0x41}, {0xF0, 0x30}, {0x05, 0x09}, {0x25, 0x0A}, {0x0D, 0x0D},
      {0x16, 0x08}, {0x27, 0x1B}, {0x07, 0x1C}, {0x3F, 0x7F}, {0x1C, 0x1A}, {0x15, 0xDA}, {0x04, 0xDC}};
  for (uint16_t cp : kEbcdic) {
    const XLAT_TABLE* t = table(cp, 850);
    ASSERT_NE(t, nullptr) << cp;
    for (auto [from, to] : pairs) EXPECT_EQ(t->bytes[from], to) << cp << " byte " << int(from);
  }
  // The national characters differ: X'4A' is the cent sign in 37, A umlaut in 273.
  EXPECT_EQ(table(37, 850)->bytes[0x4A], 0xBD);
  EXPECT_EQ(table(273, 850)->bytes[0x4A], 0x8E);
}

TEST(XlatTables, PcPagesAreTheIdentityBelow128ButForParagraphAndSection) {
  for (uint16_t cp : kPc) {
    const XLAT_TABLE* t = table(cp, 850);
    ASSERT_NE(t, nullptr) << cp;
    for (int b = 0; b < 0x80; ++b) {
      // For 437, 860 and 865, X'14' goes to X'F4' and X'15' to X'F5'; 863 keeps both as they are.
      int want = cp != 863 && b == 0x14 ? 0xF4 : cp != 863 && b == 0x15 ? 0xF5 : b;
      EXPECT_EQ(t->bytes[b], want) << cp << " byte " << b;
    }
  }
}

class Xlat : public TaskTest {
 protected:
  // The output is sized like the input, as each byte becomes exactly one byte. Lengths are 16
  // bits, so the text must stay below 65536 bytes. A failure is reported only through rc_out.
  std::string translate(const std::string& in, uint16_t from, uint16_t to, uint16_t* rc_out = nullptr) {
    std::string out(in.size(), '\0');
    uint16_t in_len = static_cast<uint16_t>(in.size()), out_len = 0;
    uint16_t rc = co_xlate(ctx(), out.data(), to, &out_len, in.data(), from, &in_len, 0);
    if (rc_out) *rc_out = rc;
    if (rc == 0) {
      EXPECT_EQ(in_len, 0);
      EXPECT_EQ(out_len, in.size());
    }
    return out;
  }
  static std::string all_bytes() {
    std::string s(256, '\0');
    for (int b = 0; b < 256; ++b) s[b] = static_cast<char>(b);
    return s;
  }
};

TEST_F(Xlat, EveryPairOfCodePagesRoundTripsEveryByte) {
  // The CCSID of each code page is the code page's number.
  const uint16_t pages[] = {37, 273, 277, 278, 280, 285, 297, 500, 437, 860, 863, 865, 850};
  // The 13 * 13 = 169 pairs include each page with itself and pairs such as 437 and 37, which take
  // two tables.
  for (uint16_t a : pages)
    for (uint16_t b : pages) {
      uint16_t rc = 1;
      std::string there = translate(all_bytes(), a, b, &rc);
      ASSERT_EQ(rc, 0) << a << " -> " << b;
      EXPECT_EQ(translate(there, b, a), all_bytes()) << a << " <-> " << b;
    }
}

TEST_F(Xlat, TwoPagesWithoutADirectTableGoThrough850) {
  xlat_handle* h = nullptr;
  ASSERT_EQ(co_xlat_open(ctx(), &h, 437, 37), 0);
  EXPECT_EQ(h->first, table(437, 850)->bytes);
  EXPECT_EQ(h->second, table(850, 37)->bytes);
  co_xlat_close(ctx(), h);
  ASSERT_EQ(co_xlat_open(ctx(), &h, 500, 850), 0);
  EXPECT_EQ(h->first, table(500, 850)->bytes);
  EXPECT_EQ(h->second, nullptr);
  co_xlat_close(ctx(), h);
  EXPECT_EQ(translate("A1", 437, 37), "\xC1\xF1");
}

TEST_F(Xlat, NoTableBetweenTheCodePagesIs290WithItsMessage) {
  // An invalid non-null value, never dereferenced here, shows that a failed open sets the handle
  // to null.
  xlat_handle* h = reinterpret_cast<xlat_handle*>(1);
  EXPECT_EQ(co_xlat_open(ctx(), &h, 437, 1026), XLAT_OPEN_NO_PATH);
  EXPECT_EQ(h, nullptr);
  uint16_t rc = 0;
  translate("abc", 437, 1026, &rc);
  EXPECT_EQ(rc, CO_RC_XLAT_NO_PATH);
  EXPECT_LOGGED("KVXCO006E");
  // No handle may stay in the task after a failure, or a later call could take it for a usable
  // one.
  EXPECT_EQ(co_tcb(ctx())->itable, nullptr);
}

TEST_F(Xlat, OneHandleServesATaskUntilOtherCodePagesOrACopy) {
  // The first translation leaves its handle and its two CCSIDs in the task control block; the next
  // call with the same pair reuses it.
  translate("x", 500, 850);
  void* first = co_tcb(ctx())->itable;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(co_tcb(ctx())->fromccsid, 500);
  EXPECT_EQ(co_tcb(ctx())->toccsid, 850);
  translate("y", 500, 850);
  EXPECT_EQ(co_tcb(ctx())->itable, first);
  EXPECT_EQ(translate("same", 437, 25013), "same") << "two CCSIDs of one code page copy";
  EXPECT_EQ(co_tcb(ctx())->itable, nullptr);
}

TEST_F(Xlat, WhetherAFileNeedsTranslation) {
  // With one format on both sides, different code pages decide: 25013 and 437 share one, 500 and
  // 850 do not. From format 1 to 2 even 437 to 437 needs the pass, but CCSIDs of 0 on both sides
  // give 0.
  struct Case {
    uint16_t sf, df, sc, dc, want;
  } cases[] = {
      {1, 2, 0, 0, 0},         {1, 2, 437, 437, 1},   {1, 1, 25013, 437, 0}, {2, 2, 500, 850, 1},
      {1, 1, 0xFFFF, 0xFFFF, 0}, {1, 1, 0, 850, 0}, {3, 3, 37, 500, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(co_xlate_needed(ctx(), c.sf, c.df, c.sc, c.dc), c.want)
        << c.sf << "/" << c.df << " " << c.sc << "/" << c.dc;
}

// ---- files --------------------------------------------------------------------------------

std::string ldat(const std::string& text) {
  // The length counts its own 4-byte header and is stored high byte first: "bcd" becomes 0, 7, 0,
  // 0 and the three letters.
  size_t len = text.size() + 4;
  return std::string{static_cast<char>(len >> 8), static_cast<char>(len & 0xFF), 0, 0} + text;
}

class XlatFile : public Xlat {
 protected:
  struct Result {
    uint16_t rc;
    std::string out;  // "<none>" when no destination file is left
    uint16_t dest_ccsid, record_length;
  };
  Result run(const std::string& content, uint16_t sf, uint16_t df, uint16_t sc = 0xFFFF, uint16_t dc = 0xFFFF,
             uint16_t reclen = 0) {
    std::string src = dir() + "/src", dst = dir() + "/dst";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(src, std::ios::binary | std::ios::trunc) << content;
    // Without this, a destination from an earlier run could pass for one left by a refused call.
    std::filesystem::remove(dst);
    Result r{0, "<none>", dc, reclen};
    r.rc = co_xlate_text(ctx(), src.c_str(), dst.c_str(), sf, df, sc, &r.dest_ccsid, &r.record_length);
    if (std::filesystem::exists(dst)) {
      std::ifstream in(dst, std::ios::binary);
      r.out.assign(std::istreambuf_iterator<char>(in), {});
    }
    return r;
  }
};

TEST_F(XlatFile, LineFormatsAndTheirLimits) {
  const std::string longest_ldat(32763, 'l');
  // A lone LF ends no line, so it counts as data: 32763 + 1 = 32764 bytes, one over the limit.
  const std::string lf_only = std::string(32763, 'x') + "\n";
  // With ldat on either side the record length comes back as the longest record including its
  // header: "bcd" gives 3 + 4 = 7, "z" gives 5. From local to local it stays as passed in, 9 or 0.
  // For fixl it is an input that cuts the source, here into pieces of 6 with the last one short.
  struct Case {
    const char* what;
    std::string in;
    uint16_t sf, df, reclen_in;
    uint16_t rc;
    std::string out;
    uint16_t reclen_out;
  } cases[] = {
      {"local to ldat, longest record", "a\r\nbcd\r\n", 1, 2, 0, 0, ldat("a") + ldat("bcd"), 7},
      {"last local line without its end gets one", "a\r\nb", 1, 1, 9, 0, "a\r\nb\r\n", 9},
      {"LF CR ends a line too", "a\n\rb\r\n", 1, 1, 0, 0, "a\r\nb\r\n", 0},
      {"SUB after CR LF makes no line", "a\r\n\x1a", 1, 1, 0, 0, "a\r\n", 0},
      {"SUB ends a line", "a\x1a" "b\r\n", 1, 1, 0, 0, "a\r\nb\r\n", 0},
      {"LF only: one line too long", lf_only, 1, 1, 0, CO_RC_XLAT_BAD_LINE, "<none>", 0},
      {"ldat of 4 is an empty line", ldat("") + ldat("z"), 2, 1, 0, 0, "\r\nz\r\n", 5},
      {"ldat of 3 is refused", std::string("\0\3\0\0", 4), 2, 1, 0, CO_RC_XLAT_BAD_LINE, "<none>", 0},
      {"ldat of 32767 passes", ldat(longest_ldat), 2, 2, 0, 0, ldat(longest_ldat), 32767},
      {"ldat of 32768 is refused", std::string("\x80\0\0\0", 4) + std::string(32764, 'm'), 2, 1, 0,
       CO_RC_XLAT_BAD_LINE, "<none>", 0},
      {"a cut ldat record is a damaged file", ldat("ok") + std::string("\0\x20\0\0abc", 7), 2, 1, 0,
       CO_RC_XLAT_BAD_LINE, "<none>", 0},
      {"fixl: blanks dropped, short last record", "ab    " "cd    " "      " "xy", 3, 1, 6, 0,
       "ab\r\ncd\r\n\r\nxy\r\n", 6},
      {"fixl without a record length", "abc", 3, 1, 0, CO_RC_XLAT_BAD_LINE, "<none>", 0},
      {"fixl is no destination format", "abc", 1, 3, 0, CO_RC_XLAT_BAD_FORMAT, "<none>", 0},
      {"unknown source format", "abc", 4, 1, 0, CO_RC_XLAT_BAD_FORMAT, "<none>", 0},
      {"empty file", "", 1, 2, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.in, c.sf, c.df, 0xFFFF, 0xFFFF, c.reclen_in);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.out, c.out);
    if (c.rc == 0) {
      EXPECT_EQ(r.record_length, c.reclen_out);
    }
  }
}

TEST_F(XlatFile, LinesLongerThanABlockCrossTheReads) {
  std::string in, want;
  for (int i = 0; i < 40; ++i) {
    // Lengths run from 3000 to 3663, so that headers and line ends fall at varying places within
    // the blocks read.
    std::string line(3000 + i * 17, static_cast<char>('a' + i % 26));
    in += ldat(line);
    want += line + "\r\n";
  }
  Result r = run(in, 2, 1);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, want);
}

TEST_F(XlatFile, EbcdicRecordsBecomeLocalText) {
  // Only the data is EBCDIC; the length fields are binary and must not be translated.
  Result r = run(ldat("\xC8\x85\x93\x93\x96") + ldat("\xF1\xF2"), 2, 1, 500, 0xFFFF);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "Hello\r\n12\r\n");
  EXPECT_EQ(r.dest_ccsid, 0) << "native is handed back as 0";
  EXPECT_LOGGED("KVXCO319I");
}

TEST_F(XlatFile, WithoutATableTheFileIsStoredUntranslated) {
  // 1026 has no table, so the bytes stay X'C1' X'C2', yet the line format is still changed: CR LF
  // goes and an ldat header comes.
  Result r = run("\xC1\xC2\r\n", 1, 2, 1026, 0xFFFF);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, ldat("\xC1\xC2"));
  EXPECT_EQ(r.dest_ccsid, 1026) << "the caller learns what was stored";
  EXPECT_LOGGED("KVXCO377W");
}

TEST_F(XlatFile, AMissingSourceIsLoggedAndLeavesNoDestination) {
  uint16_t dc = 0xFFFF, reclen = 0;
  std::string dst = dir() + "/dst";
  EXPECT_NE(co_xlate_text(ctx(), (dir() + "/missing").c_str(), dst.c_str(), 1, 2, 0xFFFF, &dc, &reclen), 0);
  EXPECT_LOGGED("KVXCO012E");
  EXPECT_FALSE(std::filesystem::exists(dst));
}

// ---- texts inside records ----------------------------------------------------------------

TEST_F(Xlat, CatalogDescriptionIsTranslatedToTheNativeCcsid) {
  std::vector<uint8_t> entry(2464, 0);
  std::memcpy(&entry[102], "\xC8\x85\x93\x93\x96", 5);
  uint16_t ccsid = 500;
  std::memcpy(&entry[350], &ccsid, 2);
  co_xlat_cat_desc(ctx(), entry.data());
  EXPECT_STREQ(reinterpret_cast<char*>(&entry[102]), "Hello");
  // The CCSID has to change with the text, or the next reader would translate it a second time.
  std::memcpy(&ccsid, &entry[350], 2);
  EXPECT_EQ(ccsid, co_get_ccsid(ctx()));

  std::vector<uint8_t> other(2464, 0);
  std::memcpy(&other[102], "\xC1", 1);
  ccsid = 1026;
  std::memcpy(&other[350], &ccsid, 2);
  const std::vector<uint8_t> before = other;
  co_xlat_cat_desc(ctx(), other.data());
  EXPECT_EQ(other, before) << "a failed translation leaves the record as it was";
  EXPECT_LOGGED("KVXCO378E");

  // A peer's entry without a description: nothing to translate, taken native.
  std::vector<uint8_t> empty(2464, 0);
  ccsid = 500;
  std::memcpy(&empty[350], &ccsid, 2);
  co_xlat_cat_desc(ctx(), empty.data());
  EXPECT_EQ(empty[102], 0);
  std::memcpy(&ccsid, &empty[350], 2);
  EXPECT_EQ(ccsid, co_get_ccsid(ctx()));
}

TEST_F(Xlat, UserAlgorithmNameAndParameters) {
  auto description = [](const char* name, const char* parms, uint16_t ccsid) {
    std::vector<uint8_t> d(48, 0);
    // Kind 2 is the one whose texts are translated; the name is at 4, the parameters at 17 and the
    // CCSID at 46.
    d[0] = 2;
    std::memcpy(&d[4], name, std::strlen(name));
    std::memcpy(&d[17], parms, std::strlen(parms));
    std::memcpy(&d[46], &ccsid, 2);
    return d;
  };
  auto ccsid_of = [](const std::vector<uint8_t>& d) {
    uint16_t c;
    std::memcpy(&c, &d[46], 2);
    return c;
  };
  std::vector<uint8_t> d = description("\xD7\xD2", "\x60\xA7", 500);  // "PK", "-x"
  co_xlat_user_alg(ctx(), d.data());
  EXPECT_STREQ(reinterpret_cast<char*>(&d[4]), "PK");
  EXPECT_STREQ(reinterpret_cast<char*>(&d[17]), "-x");
  EXPECT_EQ(ccsid_of(d), co_get_ccsid(ctx()));

  // With no parameters the name stays as stored, with its CCSID.
  d = description("\xD7\xD2", "", 500);
  co_xlat_user_alg(ctx(), d.data());
  EXPECT_EQ(d, description("\xD7\xD2", "", 500));

  // Another kind, or no table: nothing changes.
  std::vector<uint8_t> scb = description("\xD7", "", 500);
  scb[0] = 1;
  const std::vector<uint8_t> scb_before = scb;
  co_xlat_user_alg(ctx(), scb.data());
  EXPECT_EQ(scb, scb_before);
  // Parameters are given here, since without them the record would stay unchanged even if a table
  // existed.
  d = description("\xD7\xD2", "\x60", 1026);
  co_xlat_user_alg(ctx(), d.data());
  EXPECT_EQ(d, description("\xD7\xD2", "\x60", 1026));
  EXPECT_LOGGED("KVXCO379E");
}

}  // namespace
