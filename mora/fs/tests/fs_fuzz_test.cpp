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
//     corpus anew from the sample objects (DISABLED_WriteCorpus).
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

#include "mora/fs/tests/so_samples.h"

namespace {

namespace fs = std::filesystem;
using namespace so_test;

struct Entry {
  const char* name;
  int16_t (*run)(const Bytes&);
  std::set<int16_t> results;
};

int16_t run_server_object(const Bytes& in) { return parse(in).rc; }

const Entry kEntries[] = {
    {"server_object", run_server_object, {0, NG_CONDITION}},
};

Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Offsets of the GDS and sub-field length bytes of a clean input: half the
// boundary writes go there.
std::vector<size_t> length_fields(const Bytes& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i + 1] != 0 && (b[i] == 0x00 || b[i] == 0x01)) at.push_back(i);
  return at;
}

Bytes mutate(const Bytes& in, std::mt19937& rng, const std::vector<size_t>& hot) {
  Bytes b = in;
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  static const uint16_t k16[] = {0, 1, 2, 3, 4, 5, 8, 9, 0x7FFF, 0x8000, 0x8004, 0xFFFF};
  for (size_t edits = 1 + pick(4); edits > 0 && !b.empty(); --edits) {
    switch (pick(5)) {
      case 0:
        b[pick(b.size())] ^= uint8_t(1u << pick(8));
        break;
      case 1: {
        size_t at = (pick(2) && !hot.empty()) ? hot[pick(hot.size())] : pick(b.size());
        if (at + 2 <= b.size()) {
          uint16_t v = pick(2) ? k16[pick(std::size(k16))] : uint16_t(rng());
          b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v);
        }
        break;
      }
      case 2: {
        size_t at = pick(b.size()), n = std::min(b.size() - at, 1 + pick(40));
        std::fill_n(b.begin() + long(at), n, uint8_t(rng()));
        break;
      }
      case 3:
        b.resize(pick(b.size() + 1));
        break;
      default:
        b.resize(b.size() + 1 + pick(32), uint8_t(rng()));
        break;
    }
  }
  return b;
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

class Fuzz : public ::testing::TestWithParam<Entry> {};

TEST_P(Fuzz, EveryInputGetsAResultOfTheParsersList) {
  const Entry& entry = GetParam();
  const fs::path corpus = fs::path(FS_CORPUS_DIR) / entry.name;
  std::vector<fs::path> inputs;
  for (const auto& f : fs::directory_iterator(corpus)) inputs.push_back(f.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no corpus in " << corpus;

  const unsigned runs = env_number("FS_FUZZ_RUNS", 2000), seed = env_number("FS_FUZZ_SEED", 1);
  ::alarm(240);
  auto check = [&](const Bytes& input, const std::string& what) {
    const bool ok = entry.results.count(entry.run(input)) != 0;
    EXPECT_TRUE(ok) << entry.name << ": " << what << " input " << hex(input);
    return ok;
  };
  for (const fs::path& input : inputs) {
    const Bytes original = read_file(input);
    ASSERT_EQ(entry.run(original), 0) << input << " is a clean object";
    const std::vector<size_t> hot = length_fields(original);
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(std::hash<std::string>()(input.filename().string())));
    for (unsigned i = 0; i < runs; ++i)
      if (!check(mutate(original, rng, hot), input.filename().string() + " mutation " + std::to_string(i))) break;
  }
  ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Parsers, Fuzz, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FuzzCorpus, DISABLED_WriteCorpus) {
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

}  // namespace
