// Fuzz harness of the file services' parsers: each gets damaged input and
// must answer with a result of its own list - never crash, hang or read past
// its buffer. The form is that of mora/cc/tests/cc_fuzz_test.cpp:
//   - One entry per parser in kEntries, with the results it may answer and
//     where the counts and lengths of its corpus inputs lie.
//   - A corpus per entry in tests/corpus/<entry>/, one input per file.
//   - The test replays every corpus file, then a bounded number of seeded
//     mutations of each (bit flips, boundary values over 16-bit lengths,
//     runs of one byte, truncation, extension); the sanitizers of the test
//     build catch reads past a buffer, an alarm ends a hang.
//   - FS_FUZZ_RUNS (default 2000) and FS_FUZZ_SEED (default 1) make a longer
//     or another run by hand; a failing input is printed in hex.
//   - FS_CORPUS_OUT=<dir> with --gtest_also_run_disabled_tests writes the
//     corpus anew: the parser's from the sample objects (DISABLED_WriteCorpus),
//     the decoder's from objects that the encoders write
//     (DISABLED_WriteDecodeCorpus).
//   - The decoder (decode_object) runs in a server installation with a
//     small catalog; each input is stored as a server object and decoded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "mora/fs/fs_int.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/fs_testenv.h"
#include "mora/fs/tests/so_samples.h"
#include "tests/support/fuzz_corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace so_test;

struct Entry {
  const char* name;
  int16_t (*run)(const Bytes&);
  std::set<int16_t> results;
  unsigned runs;  // mutations of each corpus input by default
};

int16_t run_server_object(const Bytes& in) { return parse(in).rc; }

// The installation the decoder runs in: a work space, one server object
// whose file each input replaces, the caller's records.
struct DecodeBench {
  CO_CTX ctx;
  SSI_TWS* tws = nullptr;
  FS_UFID object{};
  std::string path;
  std::vector<uint8_t> snacr = std::vector<uint8_t>(SS_SNACR_MAX);
  uint8_t dist_snacr[NG_SNACR_LEN] = {};
  uint8_t user[SS_USER_DATA_MAX] = {};
};
DecodeBench* g_decode = nullptr;

int16_t run_decode_object(const Bytes& in) {
  DecodeBench& b = *g_decode;
  GS_OBJ_REC rec{};
  std::memset(&rec.data_ufid, 0xFF, sizeof rec.data_ufid);
  rec.header_len = uint32_t(in.size());
  std::ofstream(b.path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(&rec), sizeof rec)
      .write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
  SS_DECODED decoded{};
  decoded.snacr = b.snacr.data();
  SS_DIST_REC dist{};
  dist.snacr = b.dist_snacr;
  dc_compress comp{};
  uint16_t user_len = 0;
  const uint16_t rc = ss_decode_object(b.ctx, b.tws, &b.object, nullptr, &decoded, &comp, &dist, &user_len, b.user,
                                       "SRV1", "SRV1");
  if (rc == SS_RC_FAILED && dist.status != 0xC4) return 1;  // a failure must say so
  return int16_t(rc);
}

const Entry kEntries[] = {
    {"server_object", run_server_object, {0, NG_CONDITION}, 2000},
    {"decode_object", run_decode_object, {0, int16_t(SS_RC_FAILED)}, 400},
};

// The catalog the decoder's corpus names.
const char* const kCatalog[] = {"ACME.EDITOR.PKG", "ACME.&SERVER.CFG", "TWO.A.PKG", "TWO.B.PKG"};

// The GDS and sub-field length bytes of a clean input: half the edits go
// there.
std::vector<kvx_fuzz::Hot> length_fields(const Bytes& b) {
  std::vector<kvx_fuzz::Hot> at;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i + 1] != 0 && (b[i] == 0x00 || b[i] == 0x01)) at.push_back({i, 2});
  return at;
}

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string hex(const Bytes& b) {
  std::ostringstream os;
  os << std::hex;
  for (uint8_t c : b) os << (c < 16 ? "0" : "") << int(c);
  return os.str();
}

void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

class Fuzz : public fs_test::FsTest, public ::testing::WithParamInterface<Entry> {
 protected:
  // The installation of the decoder's runs.
  void start_decoder() {
    for (const char* n : kCatalog) put(n);
    bench_.ctx = ctx();
    ASSERT_EQ(ss_initiate_svr(ctx(), &bench_.tws, "kvxniss"), 0);
    char path[256];
    ASSERT_EQ(db_ufid_get(ctx(), &bench_.object, nullptr, nullptr, "S", nullptr, nullptr, path), 0);
    bench_.path = path;
    g_decode = &bench_;
  }
  void TearDown() override {
    g_decode = nullptr;
    FsTest::TearDown();
  }
  DecodeBench bench_{};
};

TEST_P(Fuzz, EveryInputGetsAResultOfTheParsersList) {
  const Entry& entry = GetParam();
  if (entry.run == run_decode_object) start_decoder();
  const fs::path corpus = fs::path(FS_CORPUS_DIR) / entry.name;
  const std::vector<fs::path> inputs = kvx_fuzz::corpus_files(corpus);
  ASSERT_FALSE(inputs.empty()) << "no corpus in " << corpus;

  const unsigned runs = env_number("FS_FUZZ_RUNS", entry.runs), seed = env_number("FS_FUZZ_SEED", 1);
  ::alarm(240);
  auto check = [&](const Bytes& input, const std::string& what) {
    const bool ok = entry.results.count(entry.run(input)) != 0;
    EXPECT_TRUE(ok) << entry.name << ": " << what << " input " << hex(input);
    return ok;
  };
  for (const fs::path& input : inputs) {
    const Bytes original = kvx_fuzz::read_input<Bytes>(input);
    ASSERT_EQ(entry.run(original), 0) << input << " is a clean object";
    const std::vector<kvx_fuzz::Hot> hot = length_fields(original);
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(std::hash<std::string>()(input.filename().string())));
    for (unsigned i = 0; i < runs; ++i)
      if (!check(kvx_fuzz::mutate(original, rng, hot), input.filename().string() + " mutation " + std::to_string(i))) break;
  }
  ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Parsers, Fuzz, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FsFuzzCorpus, DISABLED_WriteCorpus) {
  const char* out = std::getenv("FS_CORPUS_OUT");
  ASSERT_NE(out, nullptr) << "set FS_CORPUS_OUT to the corpus folder";
  auto put = [&](const char* file, const Bytes& b) {
    fs::create_directories(fs::path(out) / "server_object");
    std::ofstream(fs::path(out) / "server_object" / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  const Bytes instr = sf(SO_KEY_DECODER, {0x21, 0x10});
  put("store_request.bin", store_request());
  put("fetch_request.bin",
      request(cat({sf(1, {0x21, 0x20}), sf(2, {0x11, 0x20, 0x40}), sf(3, {0x31, 0x20, 0x30})}),
              cat({name(SO_NAME_FETCH, {"ACME", "EDITOR"}), sf(SO_NAME_FETCH_KINDS, {1, 2}),
                   name(SO_NAME_STORE, {"ACME", "COPY"})}),
              cat({gds(SO_ID_DESCRIPTION, cat({sf(0x01, cat({sf(0x01, {1, 0xF4}), sf(0x02, text("ENU")),
                                                              sf(0x03, text("the editor"))})),
                                               sf(0x02, sf(0x01, {0x01, 0xF4}))})),
                   gds(SO_ID_TRANSFORM, sf(0x01, cat({sf(0x01, {1}), sf(0x03, cat({sf(0x01, text("QLONLZW     ")),
                                                                                     sf(0x02, {0}),
                                                                                     sf(0x03, {0x01, 0xB5})}))})))})));
  put("report_snacr.bin", report(instr, snacr(SO_SENSE_FILE)));
  put("report_names.bin", report(instr, cat({snacr(SO_SENSE_GENERAL),
                                             report_names(cat({name(SO_NAME_STORED, {"ACME", "EDITOR"}),
                                                               name(SO_NAME_REPORT, {"R"})}))})));
}

// Objects as the encoders write them, for the decoder's corpus.
class FuzzDecodeCorpus : public fs_test::FsTest {};

TEST_F(FuzzDecodeCorpus, DISABLED_WriteDecodeCorpus) {
  const char* out = std::getenv("FS_CORPUS_OUT");
  ASSERT_NE(out, nullptr) << "set FS_CORPUS_OUT to the corpus folder";
  const fs::path dir = fs::path(out) / "decode_object";
  fs::create_directories(dir);
  for (const char* n : kCatalog) put(n);
  SSI_TWS* tws = nullptr;
  ASSERT_EQ(ss_initiate_svr(ctx(), &tws, "kvxnoss"), 0);
  uint8_t dist_snacr[16];
  SS_DIST_REC dist{};
  dist.snacr = dist_snacr;
  auto parm = [&] {
    FS_OBJ_PARM p{};
    p.fetch_kind = p.store_kind = p.delete_kind = FS_NAME_NONE;
    co_init_glob(ctx(), &p.report_name);
    return p;
  };
  auto keep = [&](const char* file, const FS_UFID& u) {
    char path[256];
    ASSERT_EQ(db_ufid_getname(ctx(), &u, nullptr, nullptr, path), 0);
    std::ifstream in(path, std::ios::binary);
    Bytes b(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(b.size(), sizeof(GS_OBJ_REC));
    std::ofstream(dir / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()) + sizeof(GS_OBJ_REC),
               std::streamsize(b.size() - sizeof(GS_OBJ_REC)));
  };
  auto object = [&] {
    FS_UFID u;
    char path[256];
    EXPECT_EQ(db_ufid_get(ctx(), &u, nullptr, nullptr, "S", nullptr, nullptr, path), 0);
    return u;
  };
  // A store request without its data object (stored as header and tail).
  {
    FS_OBJ_PARM p = parm();
    p.fetch_kind = p.store_kind = FS_NAME_RESOLVE;
    p.fetch_name = glob("ACME.EDITOR.PKG");
    p.store_name = glob("ACME.EDITOR.COPY");
    char dpath[256];
    ASSERT_EQ(db_ufid_get(ctx(), &p.data_ufid, nullptr, nullptr, "D", nullptr, nullptr, dpath), 0);
    std::ofstream(dpath) << "the data object";
    std::strcpy(p.data_file, dpath);
    p.data_file_len = uint16_t(std::strlen(dpath));
    uint8_t src[3] = {0x00, 0x10, 0x00}, tgt[3] = {0x31, 0x20, 0x00};
    const std::string user = "user data of a store";
    const FS_UFID u = object();
    ASSERT_EQ(ss_encode_object(ctx(), tws, src, tgt, &p, &dist, &u, nullptr, uint16_t(user.size()), user.data(),
                               "SRV1", "TGT1", 0),
              0);
    keep("store_request.bin", u);
  }
  {
    FS_OBJ_PARM p = parm();
    p.fetch_kind = FS_NAME_RESOLVE;
    p.fetch_name = glob("ACME.SRV1.CFG");
    uint8_t src[3] = {0x11, 0x20, 0x01}, tgt[3] = {0x31, 0x20, 0x00}, dec[2] = {0x21, 0x20};
    const FS_UFID u = object();
    ASSERT_EQ(ss_enc_x_to_req(ctx(), tws, src, tgt, dec, &p, &dist, &u, nullptr), 0);
    keep("fetch_request.bin", u);
  }
  {
    FS_OBJ_PARM p = parm();
    p.delete_kind = FS_NAME_RESOLVE;
    p.delete_name = glob("TWO.A.PKG");
    uint8_t tgt[3] = {0x41, 0x10, 0x00};
    const FS_UFID u = object();
    ASSERT_EQ(ss_enc_delete(ctx(), tws, tgt, &p, &dist, &u), 0);
    keep("delete_request.bin", u);
  }
  {
    FS_OBJ_PARM p = parm();
    p.store_kind = FS_NAME_REPORT;
    p.store_name = glob("ACME.EDITOR.COPY");
    uint8_t dec[2] = {0x21, 0x30};
    const Bytes cr = snacr(SO_SENSE_NOT_FOUND);
    const std::string user = "user data of a report";
    const FS_UFID u = object();
    ASSERT_EQ(ss_enc_rpt_obj(ctx(), tws, dec, cr.data(), uint16_t(cr.size()), &p, &dist, &u, uint16_t(user.size()),
                             user.data(), "SRV1", "TGT1"),
              0);
    keep("report.bin", u);
  }
}

}  // namespace
