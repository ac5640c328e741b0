// The binary plan file: a golden file built here from the layout's offset
// tables against the writer's bytes, the plan read back, the edge cases of
// versions, signature, rows, counts and the earliest start, damaged files
// refused with their code and message, and a writer that fails or is
// killed at any write leaving the previous file whole.
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_plnfile.h"

namespace {

namespace bytes = co::bytes;
using pln_test::Plan;
using Bytes = std::string;

constexpr size_t kEnv = 2756, kRec = 6348;

// Every function of the golden file, with windows and conditions.
const std::string kGolden =
    "GLOBAL NAME: PLANS.GOLDEN\n"
    "DESCRIPTION: The golden plan\n"
    "ERROR SEVERITY: 8\n"
    "ENTRY:\nID: INST1\n"
    "FUNCTION: INST APP.ED.REF.1 C1.X.REF.1 -V S -A -F -DM S -C E -DB 05/02/26 -TB 09:30 -DA 05/09/26 -Z O\n"
    "DESTINATION: ws1 $(TARGETLIST)\n"
    "ENTRY:\nID: UPD1\nFUNCTION: UPDCM APP.ED.REF.1 -N IRR -F\n"
    "CONDITION: ET(INST1) <= WARNING\n"
    "ENTRY:\nID: SEND1\nFUNCTION: SEND DATA.FILE.ONE -W ws2 -O -S P -R U -DB 05/01/26 -TB 08:00\n"
    "ENTRY:\nID: RTRVF1\nFUNCTION: RTRVF /remote/f ws3 -Y /local/f -A SNA -TX\n"
    "CONDITION: CE(SEND1) AND ED(INST1, 50) > NORMAL\n"
    "ENTRY:\nID: DEL1\nFUNCTION: DEL DATA.FILE.TWO -DB 05/01/26\n"
    "ENTRY:\nID: EXECF1\nFUNCTION: EXECF /opt/Run.sh -A go -DA 06/01/26 -TA 18:00\n"
    "CONDITION: ED(DEL1, 50) > NORMAL\n";

// A file image put together field by field at the layout's offsets.
class Golden {
 public:
  explicit Golden(size_t n) : b_(n, '\0') {}
  void copy(size_t at, const void* p, size_t n) { std::memcpy(&b_[at], p, n); }
  void be16(size_t at, uint16_t v) { bytes::store16be(&b_[at], v); }
  void be32(size_t at, uint32_t v) { bytes::store32be(&b_[at], v); }
  void le16(size_t at, uint16_t v) { bytes::store16le(&b_[at], v); }
  void date_time_at(size_t at, const date_time& d) {
    be16(at, d.date.year);
    copy(at + 2, &d.date.month, 2);
    copy(at + 4, &d.time, 4);
  }
  const Bytes& str() const { return b_; }

 private:
  Bytes b_;
};

Bytes golden_envelope(const pln_summary& p) {
  const cat_entry& c = p.cat;
  Golden g(kEnv);
  g.copy(0, p.signature, 16);
  g.be32(16, p.major_version);
  g.be32(20, p.minor_version);
  g.copy(24, &c.glob, 76);
  g.be32(100, c.obj_type);
  g.be32(104, c.dak_mask);
  g.le16(108, c.caller84[0]);
  g.le16(110, c.caller84[1]);
  g.le16(112, c.not_committed);
  g.copy(114, &c.subtree, 1);
  g.copy(115, &c.caller91, 1);
  g.copy(116, c.token_kind, 10);
  g.copy(126, c.description, 244);
  g.copy(370, c.code_page, 4);
  g.be16(374, bytes::load16le(c.caller350));
  g.be16(376, bytes::load16le(c.caller350 + 2));
  g.copy(378, c.caller350 + 4, 2);
  g.be32(380, bytes::load32le(c.caller350 + 6));
  g.copy(384, &c.cf_flags, 4);
  g.copy(388, c.local_names, 2048);
  g.copy(2436, c.compress, 46);
  g.le16(2482, bytes::load16le(c.compress + 46));
  g.copy(2484, c.caller2460, 2);
  g.copy(2486, &c.flag2462, 1);
  g.date_time_at(2488, p.notbef);
  g.be16(2496, p.term_errlevel);
  g.be16(2498, p.entry_count);
  g.le16(2500, p.recursion_type);
  g.copy(2502, p.dak_name, 254);
  return g.str();
}

void golden_options(Golden& g, const pln_block& b) {
  const pln_options& o = b.opt;
  switch (b.request_type) {
    case Q_INSTALL_REQ:
      g.copy(1212, o.inst.coreq, 456);
      for (int i = 0; i < 3; ++i) g.be16(1668 + 2 * i, o.inst.setting[i]);
      g.be16(1674, o.inst.removable);
      g.be16(1676, o.inst.auto_accept);
      g.be16(1678, o.inst.setting4);
      g.be16(1680, o.inst.area);
      g.be16(1688, o.inst.force);
      g.le16(1690, o.inst.extend_jfs);
      break;
    case Q_UPDCM_REQ:
      g.be32(1212, o.updcm.first);
      g.be16(1216, o.updcm.force);
      g.copy(1218, &o.updcm.action, 1);
      g.copy(1223, &o.updcm.cm_status, 1);
      break;
    case FETCH_REQ: {
      const fetch_store_req& f = o.fetch;
      g.le16(1212, f.first);
      if (b.request_flags & (UC_RF_SEND | UC_RF_SENDF)) g.be16(1214, f.replace);
      else g.le16(1214, f.replace);
      g.be16(1216, f.src_compress);
      g.be16(1218, f.tgt_compress);
      g.copy(1220, &f.compress.kind, 1);
      g.copy(1224, f.compress.name, 13);
      g.copy(1237, f.compress.parms, 28);
      g.be16(1266, f.compress.ccsid);
      g.copy(1363, &f.src_compressed, 1);
      g.be16(1624, f.code_page);
      g.copy(1636, f.local_names, 2048);
      g.copy(3684, &f.compress2, 48);
      g.copy(4228, f.transfer_target, 64);
      break;
    }
    case Q_INITIATE_REQ:
      g.copy(1212, o.exec.parms, 254);
      g.be16(1466, o.exec.setting);
      break;
    case Q_DELETE_REQ:
      g.be16(1212, o.words.first);
      break;
    default:
      break;
  }
}

Bytes golden_entry(const pln_entry_info& e) {
  const pln_block& b = e.block;
  Golden g(kRec);
  g.copy(0, b.id, 16);
  for (int i = 0; i < 6; ++i) g.be32(16 + 4 * i, static_cast<uint32_t>(b.req_words[i]));
  g.copy(41, &b.delete_mark, 1);
  g.be16(562, b.local_name_len);
  g.copy(566, b.local_name, 256);
  g.copy(822, &b.file_glob, 76);
  g.be16(898, b.file_kind);
  g.copy(910, &b.cf_glob, 76);
  g.be16(986, b.cf_kind);
  g.copy(988, &b.delete_glob, 76);
  g.le16(1064, b.delete_kind);
  g.date_time_at(1176, b.exec_time_wnd.notbef);
  g.date_time_at(1184, b.exec_time_wnd.notaft);
  g.le16(1192, b.time_zone);
  g.be32(1204, b.request_flags);
  g.be16(1208, b.request_type);
  g.be16(1210, b.ignore);
  golden_options(g, b);
  g.copy(4292, b.destination, 1024);
  g.copy(5316, b.condition, 256);
  g.be16(5572, b.cond_req.reserved);
  g.be16(5574, b.cond_req.number);
  g.copy(5578, b.cond_req.id_names, 512);
  g.be16(6090, b.reserved6090);
  g.be32(6092, b.vector_length);
  g.be16(6096, b.disc_mode);
  Bytes out = g.str();
  if (b.vector_length != 0) {
    Golden v(b.vector_length);
    for (uint32_t at = 0; at + 1 < b.vector_length; at += 2)
      v.be16(at, bytes::load16le(static_cast<const uint8_t*>(e.vector) + at));
    out += v.str();
  }
  return out;
}

class PlanFileTest : public UcTest {
 protected:
  std::string path(const std::string& name) const { return dir() + "/" + name; }
  // The profile `text` read into `plan`.
  void read_profile(const std::string& text, Plan& plan) {
    ASSERT_EQ(pln_test::Profiles(ctx(), dir()).read(text, plan), 0) << logged();
  }
  uint16_t write(Plan& plan, const std::string& file) {
    return uc_write_pln_local(ctx(), nullptr, file.c_str(), plan.get(), nullptr, 0, 0);
  }
  uint16_t read(const std::string& file, Plan& plan) {
    return uc_read_pln_local(ctx(), file.c_str(), plan.get(), nullptr, nullptr, 0, 0);
  }
  // The bytes of a plan of one INST entry with its driver vector and a DEL entry.
  Bytes small_file() {
    Plan plan(ctx());
    read_profile(pln_test::kHead + "ENTRY:\nID: I1\nFUNCTION: INST APP.ED.REF.1 -DM S -C E\n"
                                   "ENTRY:\nID: D1\nFUNCTION: DEL DATA.FILE.TWO\n",
                 plan);
    EXPECT_EQ(write(plan, path("small.pln")), 0) << logged();
    return co_test::read_file(path("small.pln"));
  }
};

TEST_F(PlanFileTest, TheWriterWritesTheGoldenFileAndItReadsBackToTheSamePlan) {
  Plan plan(ctx());
  read_profile(kGolden, plan);
  ASSERT_EQ(plan->entry_count, 6);
  ASSERT_EQ(write(plan, path("golden.pln")), 0) << logged();
  EXPECT_LOGGED("KVXUC269I");

  // The golden profile's values as the reader stores them in the plan.
  EXPECT_EQ(plan->major_version, 2u);  // an UPDCM entry
  EXPECT_EQ(plan->notbef.date.year, 2026);
  EXPECT_EQ(plan->notbef.date.month, 5);
  EXPECT_EQ(plan->notbef.date.day, 1);
  EXPECT_EQ(plan->notbef.time.hour, 8);
  EXPECT_EQ(plan.entry(0).block.vector_length, 12u);
  EXPECT_EQ(plan.entry(2).block.opt.fetch.replace, 3);

  Bytes golden = golden_envelope(*plan.get());
  for (size_t i = 0; i < plan.size(); ++i) golden += golden_entry(plan.entry(i));
  const Bytes written = co_test::read_file(path("golden.pln"));
  ASSERT_EQ(written.size(), golden.size());
  for (size_t at = 0; at < golden.size(); ++at)
    if (written[at] != golden[at]) {
      ADD_FAILURE() << "first difference at offset " << at;
      break;
    }
  // The vector words, most significant byte first: 19, 4, then 0xFFFF and 0.
  const size_t vec = kEnv + kRec;
  EXPECT_EQ(bytes::load16be(&written[vec]), 19);
  EXPECT_EQ(bytes::load16be(&written[vec + 2]), 4);
  EXPECT_EQ(bytes::load16be(&written[vec + 8]), 0xFFFF);

  Plan back(ctx());
  ASSERT_EQ(read(path("golden.pln"), back), 0) << logged();
  pln_test::expect_same(plan, back);
  EXPECT_EQ(back->entry_count, 6);
}

TEST_F(PlanFileTest, VersionsAndSignatureAreChecked) {
  const Bytes good = small_file();
  struct Case {
    const char* what;
    uint32_t major;
    std::string signature;  // 16 bytes, or empty
    uint16_t rc;
    const char* message;
  };
  const Case cases[] = {
      {"major 0", 0, "", 0, nullptr},
      {"major 1", 1, "", 0, nullptr},
      {"major 2", 2, "", 0, nullptr},
      {"major 3", 3, "", UC_PLN_NEWER, "KVXCC126E"},
      {"another signature", 1, std::string("Quillon PLAM\0\0\0\0", 16), UC_PLN_NOT_PLAN, "KVXCC125E"},
      {"byte 15 is not part of it", 1, std::string("Quillon PLAN\0\0\0x", 16), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    bytes::store32be(&file[16], c.major);
    if (!c.signature.empty()) std::memcpy(&file[0], c.signature.data(), 16);
    co_test::write_file(path("v.pln"), file);
    Plan plan(ctx());
    EXPECT_EQ(read(path("v.pln"), plan), c.rc);
    if (c.message != nullptr) { EXPECT_LOGGED(c.message); }
    EXPECT_EQ(plan.size(), c.rc == 0 ? 2u : 0u);
    Plan env(ctx());
    EXPECT_EQ(uc_read_pln_env(ctx(), path("v.pln").c_str(), env.get()), c.rc);
  }
  Plan none(ctx());
  EXPECT_EQ(read(path("none.pln"), none), UC_PLN_NO_PROFILE);
}

// Rows: the writer finds a function by request type, the reader a send or
// retrieve by its flags.
TEST_F(PlanFileTest, AnEntryOfNoFunctionIsRefusedByWriterAndReader) {
  const Bytes good = small_file();
  {
    Plan plan(ctx());
    read_profile(pln_test::one_entry("INV"), plan);
    plan.entry(0).block.request_type = 99;
    EXPECT_EQ(write(plan, path("w.pln")), UC_PLN_ERROR);
    EXPECT_LOGGED("KVXUC579E");
    EXPECT_FALSE(std::filesystem::exists(path("w.pln")));
  }
  struct Case {
    uint16_t type;
    uint32_t flags;
    uint16_t rc;
  };
  const size_t second = kEnv + kRec + 12;  // the DEL entry, behind the INST entry and its vector
  for (const Case& c : {Case{10, 0x1, 0}, Case{10, 0x2, 0}, Case{10, 0x40, 0}, Case{10, 0x80, 0},
                        Case{10, 0x5, 0}, Case{10, 0x3, UC_PLN_ERROR}, Case{10, 0, UC_PLN_ERROR},
                        Case{99, 0, UC_PLN_ERROR}}) {
    SCOPED_TRACE(std::to_string(c.type) + " flags " + std::to_string(c.flags));
    Bytes file = good;
    bytes::store16be(&file[second + 1208], c.type);
    bytes::store32be(&file[second + 1204], c.flags);
    std::memset(&file[second + 1212], 0, 3080);
    co_test::write_file(path("r.pln"), file);
    Plan plan(ctx());
    EXPECT_EQ(read(path("r.pln"), plan), c.rc);
  }
}

TEST_F(PlanFileTest, CountsAreCheckedBeforeAnyFileIsTouched) {
  const Bytes old_file = small_file();
  const std::string file = path("small.pln");
  auto leftovers = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir())) n += e.path().filename().string().find(".tmp.") != std::string::npos;
    return n;
  };
  {
    Plan empty(ctx());
    uc_init_pln(ctx(), empty.get());
    EXPECT_EQ(write(empty, file), UC_PLN_NO_ENTRIES);
    EXPECT_EQ(co_test::read_file(file), old_file);
    EXPECT_EQ(write(empty, path("never.pln")), UC_PLN_NO_ENTRIES);
    EXPECT_FALSE(std::filesystem::exists(path("never.pln")));
  }
  {
    Plan plan(ctx());
    read_profile(pln_test::one_entry("INV"), plan);
    plan->entry_count = 2;
    EXPECT_EQ(write(plan, file), UC_PLN_ERROR);
    EXPECT_LOGGED("KVXUC268E");
    EXPECT_EQ(co_test::read_file(file), old_file);
  }
  {
    // Elements beyond the count are not written.
    Plan plan(ctx());
    read_profile(pln_test::kHead + "ENTRY:\nID: A\nFUNCTION: INV\nENTRY:\nID: B\nFUNCTION: ACT\n", plan);
    plan->entry_count = 1;
    ASSERT_EQ(write(plan, path("one.pln")), 0);
    EXPECT_EQ(co_test::read_file(path("one.pln")).size(), kEnv + kRec);
  }
  {
    // An entry the reader would refuse is refused before anything is written.
    Plan plan(ctx());
    read_profile(pln_test::one_entry("INV"), plan);
    plan.entry(0).block.cond_req.number = 33;
    EXPECT_EQ(write(plan, file), UC_PLN_ERROR);
    EXPECT_EQ(co_test::read_file(file), old_file);
  }
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PlanFileTest, TheEarliestStartIsTheLeastNotBeforeOfTheEntries) {
  struct Case {
    const char* what;
    std::string entries;
    uint16_t year, day;
    uint8_t hour;
  };
  const Case cases[] = {
      {"no entry has a window", "ENTRY:\nFUNCTION: INV\nENTRY:\nFUNCTION: ACT\n", 0, 0, 0xFF},
      {"one entry has a date", "ENTRY:\nFUNCTION: INV\nENTRY:\nFUNCTION: ACT -DB 05/03/26 -TB 07:00\n", 2026, 3, 7},
      {"two equal dates without times", "ENTRY:\nFUNCTION: INV -DB 05/03/26\nENTRY:\nFUNCTION: ACT -DB 05/03/26\n",
       2026, 3, 0xFF},
      {"a time on the earliest date", "ENTRY:\nFUNCTION: INV -DB 05/03/26\nENTRY:\nFUNCTION: ACT -DB 05/03/26 -TB 06:15\n",
       2026, 3, 6},
      {"the later entry is earlier", "ENTRY:\nFUNCTION: INV -DB 05/04/26\nENTRY:\nFUNCTION: ACT -DB 05/02/26\n",
       2026, 2, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan(ctx());
    read_profile(pln_test::kHead + c.entries, plan);
    ASSERT_EQ(write(plan, path("t.pln")), 0) << logged();
    Plan back(ctx());
    ASSERT_EQ(read(path("t.pln"), back), 0);
    EXPECT_EQ(back->notbef.date.year, c.year);
    EXPECT_EQ(back->notbef.date.day, c.day);
    EXPECT_EQ(back->notbef.time.hour, c.hour);
  }
}

// Damaged files: each refused with 24898 and the place it was found, the
// plan left without entries, nothing read past a buffer.
TEST_F(PlanFileTest, DamagedFilesAreRefusedWithTheirOffset) {
  const Bytes good = small_file();
  const size_t rec = kEnv, vec = kEnv + kRec;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"envelope cut short", [](Bytes& f) { f.resize(2000); }},
      {"record cut short", [&](Bytes& f) { f.resize(rec + 3000); }},
      {"vector area cut short", [&](Bytes& f) { f.resize(vec + 6); }},
      {"second record missing", [&](Bytes& f) { f.resize(vec + 12); }},
      {"vector length beyond the file", [&](Bytes& f) { bytes::store32be(&f[rec + 6092], 20000); }},
      {"vector length above 65535", [&](Bytes& f) {
         bytes::store32be(&f[rec + 6092], 70000);
         f.resize(f.size() + 70000, '\0');
       }},
      {"vector chain without its end", [&](Bytes& f) { bytes::store16be(&f[vec + 2], 200); }},
      {"33 conditioned entries", [&](Bytes& f) { bytes::store16be(&f[rec + 5574], 33); }},
      {"a destination without its NUL", [&](Bytes& f) { std::memset(&f[rec + 4292], 'x', 64); }},
      {"a condition without its NUL", [&](Bytes& f) { std::memset(&f[rec + 5316], 'y', 256); }},
      {"a local name without its NUL", [&](Bytes& f) { std::memset(&f[rec + 566], 'z', 256); }},
      {"a description without its NUL", [&](Bytes& f) { std::memset(&f[126], 'd', 244); }},
      {"an entry count beyond the entries", [&](Bytes& f) { bytes::store16be(&f[2498], 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    c.damage(file);
    co_test::write_file(path("bad.pln"), file);
    Plan plan(ctx());
    EXPECT_EQ(read(path("bad.pln"), plan), UC_PLN_ERROR);
    EXPECT_LOGGED("KVXUC578E");
    EXPECT_EQ(plan.size(), 0u);
  }
}

TEST_F(PlanFileTest, AWriterKilledAtAnyWriteLeavesThePreviousFileOrTheNewOne) {
  const std::string file = path("plan.pln");
  Plan old_plan(ctx()), new_plan(ctx());
  read_profile(pln_test::one_entry("INV"), old_plan);
  read_profile(kGolden, new_plan);
  ASSERT_EQ(write(new_plan, path("new.pln")), 0);
  const Bytes new_bytes = co_test::read_file(path("new.pln"));
  ASSERT_EQ(write(old_plan, file), 0);
  const Bytes old_bytes = co_test::read_file(file);
  uc_test::kill_at_each_point(
      {[&] { co_test::write_file(file, old_bytes); },
       [&] { return static_cast<int>(write(new_plan, file)); },
       [&](bool finished) {
         const Bytes now = co_test::read_file(file);
         if (finished) EXPECT_EQ(now, new_bytes);
         else EXPECT_TRUE(now == old_bytes || now == new_bytes) << "a mixed file of " << now.size() << " bytes";
       }},
      3);
}

}  // namespace
