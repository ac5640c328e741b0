// The local change-file writer and reader as a build meets them: a profile
// becomes a change file that kvxcc's readers take whole and that reads
// back into the same record; the change-file name is resolved with the
// workstation's tokens fetched from the server; a killed build leaves the
// previous file or the new one; and the types the reader refuses.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/cc/cc_handle.h"
#include "mora/cc/tests/cf_samples.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_rc.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_local.h"

namespace {

namespace bytes = co::bytes;
using uc_test::kMinimal;
using uc_test::Record;

// The least a general change file installs: a pre-install command.
const std::string kInstallable = kMinimal + "PRE-INSTALL: setup\n";
// The common sections of a profile: 2 software and 1 hardware
// prerequisites, 2 tokens, 1 remote directory and a condition of two lines.
const std::string kCommon = kInstallable +
                            "SOFTWARE PREREQUISITE: SW.BASE.REF.1\nSOFTWARE PREREQUISITE: SW.LIB.REF.2\n"
                            "HARDWARE PREREQUISITE: MEMORY >= 64\n"
                            "DEFAULT TOKEN: DIR = /opt/editor\nDEFAULT TOKEN: NT(WINDOWS_NT) = c:\\editor\n"
                            "REMOTE DIRECTORY:\nSERVER NAME: fs1\nEXPORTED DIRECTORY: /export\n"
                            "MOUNTED FILE SYSTEM: /mnt\n"
                            "CONDITION: THW.MEMORY >= 64 &\nOPS.NAME = WINDOWS_NT\n";

// A target parameters record as the server keeps it: owner, count, entries.
std::vector<uint8_t> parms_record(size_t count) {
  std::vector<uint8_t> r(co_token_list_size(count));
  bytes::store16le(&r[64], static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    char* e = reinterpret_cast<char*>(&r[co_token_list_size(i)]);
    std::snprintf(e, 12, "T%04u", static_cast<unsigned>(i % 10000));
    std::snprintf(e + 12, 50, "value%zu", i);
  }
  return r;
}

class LocalTest : public UcTest {
 protected:
  std::string path(const std::string& name) const { return dir() + "/" + name; }
  uint16_t read_prof(const std::string& text, Record& cf) {
    co_test::write_file(path("p.prof"), text);
    return uc_read_prof(ctx(), path("p.prof").c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
  uint16_t write_local(std::string name, Record& cf, std::string* resolved = nullptr) {
    std::array<char, UC_NAME_MAX> buf{};
    name.copy(buf.data(), buf.size() - 1);
    const uint16_t rc = uc_write_local(ctx(), kSession, buf.data(), cf.get(), nullptr, 0, 0);
    if (resolved) *resolved = buf.data();
    return rc;
  }
  uint16_t read_local(const std::string& name, Record& cf) {
    return uc_read_local(ctx(), name.c_str(), cf.get(), 0, nullptr, nullptr, 0, 0);
  }
  std::string profile_of(Record& cf) {
    EXPECT_EQ(uc_write_prof(ctx(), path("out.prof").c_str(), cf.get(), nullptr, 0, 0, 0, nullptr), 0);
    return co_test::read_file(path("out.prof"));
  }
  // 'QE' answered from `record` in the chunks asked for, as the server does
  // (the record copy is cut to the length of the first call).
  void serve_parms(std::vector<uint8_t> record) {
    auto state = std::make_shared<std::pair<size_t, size_t>>();  // position, length
    peer().answer(RB_QUERY_ENTRY, [record, state](std::span<uint8_t> b) -> uint16_t {
      uint16_t flags = bytes::load16le(&b[RB_OFF_LIST_FLAGS]);
      if (flags & 1) *state = {0, std::min<size_t>(record.size(), bytes::load16le(&b[RB_QE_REC_SIZE]))};
      auto& [pos, len] = *state;
      size_t chunk = std::min<size_t>({bytes::load16le(&b[RB_QE_WANTED]), b.size() - RB_QE_DATA, len - pos});
      std::memcpy(&b[RB_QE_DATA], record.data() + pos, chunk);
      pos += chunk;
      if (pos == len) flags |= 4;
      bytes::store16le(&b[RB_OFF_LIST_FLAGS], flags);
      bytes::store16le(&b[RB_QE_WANTED], static_cast<uint16_t>(chunk));
      return 0;
    });
  }
  void no_parms() {
    peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) -> uint16_t { return DBE_NOT_FOUND; });
  }
};

TEST_F(LocalTest, AProfileBecomesAChangeFileThatReadsBackAsTheSameProfile) {
  no_parms();
  Record cf(ctx());
  ASSERT_EQ(read_prof(kCommon, cf), 0) << logged();
  const std::string before = profile_of(cf);
  const std::vector<uint16_t> lens(cf->cond_lens, cf->cond_lens + cf.env().cond_lines_num);
  ASSERT_EQ(write_local(path("a.cf"), cf), 0) << logged();
  EXPECT_LOGGED("KVXUC027I");
  // The record keeps its host order.
  EXPECT_EQ(std::vector<uint16_t>(cf->cond_lens, cf->cond_lens + cf.env().cond_lines_num), lens);
  EXPECT_EQ(cf->hwp[0].op, HW_OP_GE);
  EXPECT_NE(cf.env().creation_date.year, 0);

  // Sections at the offsets the format gives: 2752 + 2 x 96 + 188 + 2 x 66 + 720.
  cfhandle h{};
  CF_ENVELOPE env{};
  ASSERT_EQ(cc_open(ctx(), path("a.cf").c_str(), CO_O_RDONLY, CC_OPEN_READ, nullptr, &h, &env), 0);
  EXPECT_EQ(h.hwp_offset, 2752u + 192);
  EXPECT_EQ(h.cond_lines, 2752u + 192 + 188 + 132 + 720);
  EXPECT_EQ(h.drv_offset, h.cond_lines + 2 * 2 + 18 + 21);
  cc_close(ctx(), &h);
  // The driver part without objects: its unpack header.
  EXPECT_EQ(co_test::read_file(path("a.cf")).size(), h.drv_offset + 2866);

  Record back(ctx());
  ASSERT_EQ(read_local(path("a.cf"), back), 0) << logged();
  EXPECT_EQ(back.env().creation_date.year, cf.env().creation_date.year);
  EXPECT_EQ(profile_of(back), before);
}

TEST_F(LocalTest, TheSameRecordWrittenTwiceDiffersOnlyInItsDates) {
  no_parms();
  Record cf(ctx());
  ASSERT_EQ(read_prof(kCommon, cf), 0) << logged();
  ASSERT_EQ(write_local(path("1.cf"), cf), 0);
  sleep(1);
  ASSERT_EQ(write_local(path("2.cf"), cf), 0);
  std::string one = co_test::read_file(path("1.cf")), two = co_test::read_file(path("2.cf"));
  ASSERT_EQ(one.size(), two.size());
  constexpr size_t kDates = offsetof(CF_ENVELOPE, creation_date), kDatesLen = 2 * sizeof(CF_DATETIME);
  EXPECT_NE(one.substr(kDates, kDatesLen), two.substr(kDates, kDatesLen));
  one.replace(kDates, kDatesLen, kDatesLen, '\0');
  two.replace(kDates, kDatesLen, kDatesLen, '\0');
  EXPECT_EQ(one, two);
}

TEST_F(LocalTest, TheNameIsResolvedWithTheWorkstationsTokens) {
  char workstation[64] = {};
  co_get_target(ctx(), workstation, nullptr);
  Record cf(ctx());
  ASSERT_EQ(read_prof(kInstallable, cf), 0);

  // Without definitions on the server the defaults still resolve.
  no_parms();
  std::string resolved;
  ASSERT_EQ(write_local(path("$(TARGET).cf"), cf, &resolved), 0) << logged();
  EXPECT_EQ(resolved, path(std::string(workstation) + ".cf"));
  EXPECT_TRUE(std::filesystem::exists(resolved));

  // A token nobody defines: no file.
  EXPECT_EQ(write_local(path("$(NOWHERE).cf"), cf), UC_ERR_TOKEN_LEFT);
  EXPECT_LOGGED("KVXUC024E");
  EXPECT_FALSE(std::filesystem::exists(path("$(NOWHERE).cf")));

  // A record of 600 definitions takes a second chunk after the header.
  serve_parms(parms_record(600));
  const size_t before = peer().count(RB_QUERY_ENTRY);
  ASSERT_EQ(write_local(path("$(T0599)-$(T0000).cf"), cf, &resolved), 0) << logged();
  EXPECT_EQ(resolved, path("value599-value0.cf"));
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY) - before, 3u);
  const auto ex = peer().exchanges();
  const auto& header = ex[ex.size() - 3].sent;
  EXPECT_EQ(header.size(), 116u);
  EXPECT_EQ(bytes::load16le(&header[RB_QE_REC_TYPE]), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[RB_QE_DATA])), workstation);
  EXPECT_EQ(bytes::load16le(&ex.back().sent[RB_OFF_LIST_FLAGS]), 2);

  // No connection: the code as it came, and no file.
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) -> uint16_t { return 12308; });
  EXPECT_EQ(write_local(path("c.cf"), cf), 12308);
  EXPECT_FALSE(std::filesystem::exists(path("c.cf")));
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) -> uint16_t { return 0x3002; });
  EXPECT_EQ(write_local(path("c.cf"), cf), 0x3002);
  EXPECT_LOGGED("KVXUC023E");
}

TEST_F(LocalTest, TheReaderTakesTheTypesItKnowsAndRefusesTheOthers) {
  no_parms();
  struct Case {
    uint16_t cftype;
    uint16_t rc;
    const char* message;
  };
  for (const Case& c : {Case{13, 0, nullptr}, Case{0, UC_ERR_NO_READER, "KVXUC031E"},
                        Case{16, UC_ERR_BAD_CFTYPE, "KVXUC030E"}}) {
    SCOPED_TRACE(c.cftype);
    Record cf(ctx());
    ASSERT_EQ(read_prof(kCommon, cf), 0);
    cf.env().cftype = c.cftype == 16 ? 11 : c.cftype;
    ASSERT_EQ(write_local(path("t.cf"), cf), 0) << logged();
    if (c.cftype == 16) {
      std::string f = co_test::read_file(path("t.cf"));
      bytes::store16be(&f[offsetof(CF_ENVELOPE, cftype)], 16);
      co_test::write_file(path("t.cf"), f);
    }
    Record back(ctx());
    EXPECT_EQ(read_local(path("t.cf"), back), c.rc);
    if (c.message) { EXPECT_LOGGED(c.message); }
    // A refused file leaves no arrays behind.
    if (c.rc != 0) { EXPECT_EQ(back->swp, nullptr); }
    else { EXPECT_EQ(back.env().numswprereqs, 2); }
  }
  // A file of the older format is recognised and not loaded.
  cf::write(path("old.cf"), cf::qlon2_file(64, 8));
  Record old(ctx());
  EXPECT_EQ(read_local(path("old.cf"), old), UC_ERR_OLD_FORMAT);
  EXPECT_LOGGED("KVXUC233E");
  EXPECT_EQ(old->swp, nullptr);
  EXPECT_EQ(old.env().cftype, 0);
  EXPECT_EQ(read_local(path("none.cf"), old), UC_ERR_NOT_FOUND);
}

// The change file is built beside its name and put in place whole.
TEST_F(LocalTest, ABuildKilledAtAnyWriteLeavesThePreviousFileOrTheNewOne) {
  no_parms();
  Record cf(ctx());
  ASSERT_EQ(read_prof(kCommon, cf), 0);
  ASSERT_EQ(write_local(path("fresh.cf"), cf), 0);
  const size_t fresh_size = co_test::read_file(path("fresh.cf")).size();
  const std::string old = "the previous change file";
  uc_test::kill_at_each_point({[&] { co_test::write_file(path("user.cf"), old); },
                               [&] { return int{write_local(path("user.cf"), cf)}; },
                               [&](bool finished) {
                                 const std::string now = co_test::read_file(path("user.cf"));
                                 EXPECT_TRUE(now == old || now.size() == fresh_size) << now.size();
                                 if (finished) {
                                   Record back(ctx());
                                   EXPECT_EQ(read_local(path("user.cf"), back), 0);
                                 }
                               }},
                              6);
}

}  // namespace
