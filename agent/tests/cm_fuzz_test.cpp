// Fuzz harness of the library's readers: the request status file, list
// entries, the driver message log, the token-definition and
// hardware-parameter files and the generic control file search. Each is
// driven by its corpus under tests/corpus/<reader>/, replayed as it is and
// then by seeded random mutations of it, a bounded count per file. Every
// reader must answer one of its codes and never crash; the sanitizers of
// the test build catch a read past a buffer.
#include <algorithm>
#include <random>
#include <set>

#include "cm_testenv.h"
#include "mora/co/co_rc.h"
#include "tests/support/fuzz_corpus.h"

using namespace cm_test;

namespace {

constexpr int kMutationsPerFile = 200;

using Bytes = std::string;

std::vector<Bytes> corpus(const std::string& reader) {
  return kvx_fuzz::read_corpus<Bytes>(fs::path(CM_CORPUS_DIR) / reader);
}

// Half of the edits where the counts and the first fields lie.
const kvx_fuzz::Hot kHead[] = {{0, 72}};

class ReaderFuzz : public CmTest {
 protected:
  void run(const std::string& reader, const std::function<void(const Bytes&)>& entry) {
    std::vector<Bytes> files = corpus(reader);
    ASSERT_FALSE(files.empty());
    std::mt19937 rng(20261217);
    for (size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE(reader + " corpus file " + std::to_string(f));
      entry(files[f]);
      for (int i = 0; i < kMutationsPerFile && !HasFatalFailure(); ++i)
        entry(kvx_fuzz::mutate(files[f], rng, kHead));
    }
  }
  void expect_code(uint16_t rc, std::set<uint16_t> allowed) { ASSERT_TRUE(allowed.count(rc)) << "code " << rc; }
};

TEST_F(ReaderFuzz, RequestStatusFile) {
  run("rrstatus", [&](const Bytes& in) {
    write_file(at("rrstatus"), in);
    RRS rec;
    expect_code(cm_load_status(ctx(), at("rrstatus").c_str(), &rec, 1), {0, CM_RC_NOT_FOUND, CM_RC_CONVERTED});
    fs::remove(at("rrstatus.err"));
  });
}

TEST_F(ReaderFuzz, ListEntries) {
  run("listent", [&](const Bytes& in) {
    std::string line(in.c_str());  // a line ends at its first NUL
    uint16_t action = 0, type = 0;
    char mark = 0, object[CM_OBJ_NAME_MAX + 1];
    uint16_t rc = cm_parse_listent(ctx(), line.c_str(), &action, &mark, &type, object);
    expect_code(rc, {0, CM_RC_INVALID});
    ASSERT_LE(std::strlen(object), CM_OBJ_NAME_MAX);
  });
}

TEST_F(ReaderFuzz, DriverMessageLog) {
  auto rec = make_record();
  register_process(rec.get());
  run("drvmlog", [&](const Bytes& in) {
    write_file(at("drvmlog"), in);
    log_drv_messages(ctx());
    ASSERT_FALSE(fs::exists(at("drvmlog")));
  });
}

TEST_F(ReaderFuzz, TokenDefinitions) {
  std::vector<char> list(CM_TOKENS_SIZE);
  run("tokendef", [&](const Bytes& in) {
    write_file(at("tokendef.lst"), in);
    CM_RESULT r{};
    uint16_t rc = cm_read_tokens(ctx(), work().c_str(), list.data(), &r);
    expect_code(rc, {0, DBE_IO_ERROR});
    uint16_t n = 0;
    std::memcpy(&n, &list[64], 2);
    if (rc == 0) {
      ASSERT_LE(n, CM_TOKENS_MAX);
    }
  });
}

TEST_F(ReaderFuzz, HardwareParameters) {
  std::vector<char> list(CM_HWP_SIZE);
  run("hwp", [&](const Bytes& in) {
    write_file(at("hwp.lst"), in);
    CM_RESULT r{};
    expect_code(cm_read_hwp(ctx(), work().c_str(), list.data(), &r), {0, DBE_IO_ERROR});
  });
}

TEST_F(ReaderFuzz, GenericControlFileSearch) {
  run("ctlfile", [&](const Bytes& in) {
    write_file(at("UC000001"), in);
    uint16_t type = 0, action = 0;
    char mark = 0;
    CM_RESULT r{};
    expect_code(cm_get_oattrs_cf(ctx(), at("UC000001").c_str(), "/app", 4, 2, &type, &action, &mark, &r),
                {0, CM_RC_NOT_FOUND, CM_RC_INVALID, CM_RC_FILE_ERR});
  });
}

}  // namespace
