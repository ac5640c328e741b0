// The initiate requests against the scripted server: the script fetched
// into a work area whose path holds a blank, its completion codes and what
// they report, the parameters with their tokens, the uncatalogued script, a
// fetch that fails or loses its link and resumes at its checkpoint, and the
// store part of a send-and-initiate request.
#include "agent/cmps_inventory.h"
#include "agent/tests/cmps_cf_testenv.h"
#include "mora/co/qentry.h"

#include <fstream>
#include <sstream>

namespace cmps_test {
namespace {

constexpr size_t kRptCode = 16, kRptGlob = 20, kRptState = 8;
constexpr size_t kUncatName = 1178, kName = 1522;

// Writes its program path and arguments, one a line, and exits with $1.
std::string script(const fs::path& args) {
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + args.string() + "'\nexit $1\n";
}

class CmpsInitiateTest : public CmpsFileTest {
 protected:
  std::string extra_cfg() const override { return "WORK AREA: " + work_area().string() + "\nMESSAGE LOG LEVEL: N\n"; }
  fs::path work_area() const { return dir() / "my work"; }
  fs::path args_file() const { return dir() / "args"; }

  void SetUp() override {
    CmpsFileTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(work_area());
  }

  // 'GF' of a global name fetches a script of scripts_; of a file name,
  // the server's file under <dir>/server. `lose_at` > 0: that chunk loses
  // the link.
  void serve(int lose_at = 0) {
    auto chunks = std::make_shared<int>(0);
    auto get = peer_script_get();
    peer().answer(rb_code('G', 'F'), [chunks, lose_at, get](std::span<uint8_t> b) {
      if (lose_at > 0 && ++*chunks == lose_at) return kXport;
      return get(b);
    });
  }
  rb_peer::Script peer_script_get() {
    return [this](std::span<uint8_t> b) {
      dc_glob g;
      std::memcpy(&g, b.data() + 284, sizeof g);
      char dotted[DC_GLOB_DOT_MAX + 8] = {};
      co_glob_to_dot(ctx(), dotted, &g);
      const std::string name = reinterpret_cast<const char*>(b.data() + 28);
      const auto it = scripts_.find(dotted[0] != '\0' ? dotted : name);
      if (it == scripts_.end()) return uint16_t(0x5005);
      return rb_peer::answer_get_file(b, it->second);
    };
  }

  FileReq initiate(uint16_t token, const std::string& dotted, const std::string& params) {
    FileReq r(INITIATE_REQ, token);
    if (!dotted.empty()) {
      dc_glob g;
      co_dot_to_glob(ctx(), &g, dotted.c_str());
      std::memcpy(r.rec.data() + kName, &g, sizeof g);
    }
    r.text(CMPS_RQ_DATA - DC_NAMES_AT, params);
    return r;
  }

  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::istringstream in(msg_test::read_file(args_file()));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string bat() const { return (work_area() / "KVXWORK.BAT").string(); }
  static std::string glob_at(CO_CTX ctx, const uint8_t* report) {
    dc_glob g;
    std::memcpy(&g, report + kRptGlob, sizeof g);
    char dotted[DC_GLOB_DOT_MAX + 8] = {};
    return co_glob_to_dot(ctx, dotted, &g);
  }

  std::map<std::string, std::string> scripts_;
};

TEST_F(CmpsInitiateTest, CompletionCodesDecideTheOutcome) {
  scripts_["APP.RUN"] = script(args_file());
  serve();
  const struct {
    uint32_t code;
    const char* cm;
    const char* message;
  } cases[] = {{0, "0 0000/0000", "KVXCM092I"},   {51, "0 0000/0000", "KVXCM092I"},
               {100, "0 0000/0000", "KVXCM092I"}, {2, "2 080C/0000", "KVXCM092I"},
               {50, "2 080C/0000", "KVXCM092I"},  {1, "2 080C/0000", "KVXCM097E"},
               {101, "2 080C/0000", "KVXCM097E"}};
  uint16_t token = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    msg_test::write_file(work_area() / "KVXWORK.EXE", "left over");
    const size_t log_at = log().size();
    const Outcome o = run(initiate(token++, "APP.RUN", std::to_string(c.code)));
    EXPECT_EQ(o.cm, c.cm);
    EXPECT_EQ(bytes::load32le(o.report() + kRptCode), c.code);
    EXPECT_EQ(bytes::load16le(o.report() + kRptState), 7);
    const bool ok = std::string(c.cm)[0] == '0';
    EXPECT_EQ(glob_at(ctx(), o.report()), ok ? "" : "APP.RUN") << "the failing change file is named";
    // The message names the script by its whole path, blank and all.
    EXPECT_TRUE(logged(std::string(c.message) + ": The program " + bat(), log_at)) << log().substr(log_at);
    EXPECT_EQ(args().front(), bat());
    EXPECT_FALSE(fs::exists(bat())) << "the script is deleted by its path";
    EXPECT_FALSE(fs::exists(work_area() / "KVXWORK.EXE"));
    EXPECT_TRUE(fs::exists(work_area())) << "nothing but the script goes";
  }
}

TEST_F(CmpsInitiateTest, ParametersAreSplitAfterTheirTokensAndTheScriptPathStaysWhole) {
  serve_tokens({{"WHO", "alice smith"}, {"CODE", "51"}});
  scripts_["APP.RUN"] = script(args_file());
  serve();
  const Outcome o = run(initiate(1, "APP.RUN", "$(CODE) $(WHO) \"one word\" $(NONE)"));
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(bytes::load32le(o.report() + kRptCode), 51u);
  EXPECT_EQ(args(), (std::vector<std::string>{bat(), "51", "alice", "smith", "one word", "$(NONE)"}));
  EXPECT_TRUE(fs::exists(dir() / "my work")) << "the path's first part is never run nor removed";
  EXPECT_FALSE(fs::exists(dir() / "my"));
}

TEST_F(CmpsInitiateTest, AnUncataloguedScriptThatFailsNamesNoChangeFile) {
  scripts_["scripts/run.sh"] = script(args_file());
  serve();
  FileReq r = initiate(1, "", "7");
  r.set32(CMPS_RQ_FLAGS, RR_UNCAT_INITIATE);
  r.text(kUncatName - DC_NAMES_AT, "scripts/run.sh");
  const Outcome o = run(r);
  EXPECT_EQ(o.cm, "2 080C/0000");
  EXPECT_EQ(glob_at(ctx(), o.report()), "");
  EXPECT_EQ(o.report()[kRptGlob], 0xFF) << "an empty global name";
  EXPECT_EQ(args().size(), 2u);
}

TEST_F(CmpsInitiateTest, AScriptTheServerLacksFailsWithItsFileError) {
  serve();
  const Outcome o = run(initiate(1, "APP.GONE", "0"));
  EXPECT_EQ(o.cm.substr(0, 2), "2 ");
  EXPECT_EQ(glob_at(ctx(), o.report()), "APP.GONE");
  EXPECT_FALSE(fs::exists(args_file())) << "nothing ran";
  EXPECT_EQ(w()->rrs.minst, CM_MINST_COMPLETE);
}

TEST_F(CmpsInitiateTest, AFetchThatLosesTheLinkResumesAtItsCheckpoint) {
  scripts_["APP.BIG"] = script(args_file()) + "# " + std::string(100000, 'x') + "\n";
  serve(3);
  const FileReq req = initiate(1, "APP.BIG", "0");
  run(req, false);
  EXPECT_TRUE(logged("KVXCM006W"));
  EXPECT_EQ(w()->rrs.minst, 0) << "not complete";
  const auto partial = static_cast<uint32_t>(fs::file_size(bat()));
  EXPECT_GT(partial, 0u) << "two chunks arrived";
  EXPECT_LT(partial, scripts_["APP.BIG"].size());
  // As a checkpoint of a longer transfer leaves it.
  ASSERT_EQ(init(), 0);
  w()->rrs.cf_offset = partial;
  cm_save_status(cm(), w()->process.rrs_path, &w()->rrs);
  shutdown_daca(cm(), 0);
  cp_exit(cm(), 0);
  serve();
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(peer().transfer_starts(), (std::vector<uint32_t>{0, partial}));
  EXPECT_EQ(args(), (std::vector<std::string>{bat(), "0"}));
  const uint32_t offset = w()->rrs.cf_offset;
  EXPECT_EQ(offset, 0u) << "the checkpoint is reset";
}

// A crash after the run removed the script, before the completion was
// saved: the checkpoint still names bytes that are gone.
TEST_F(CmpsInitiateTest, ACheckpointWhoseScriptIsGoneFetchesTheScriptWhole) {
  scripts_["APP.BIG"] = script(args_file()) + "# " + std::string(100000, 'x') + "\n";
  serve(3);
  const FileReq req = initiate(1, "APP.BIG", "0");
  run(req, false);
  ASSERT_EQ(init(), 0);
  w()->rrs.cf_offset = static_cast<uint32_t>(fs::file_size(bat()));
  cm_save_status(cm(), w()->process.rrs_path, &w()->rrs);
  shutdown_daca(cm(), 0);
  cp_exit(cm(), 0);
  fs::remove(bat());
  serve();
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(peer().transfer_starts(), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(args(), (std::vector<std::string>{bat(), "0"}));
}

TEST_F(CmpsInitiateTest, ASendAndInitiateStoresFirstThenRuns) {
  const std::string body = script(args_file());
  scripts_["APP.RUN.FIX.1"] = body;
  scripts_["run.sh"] = body;
  serve();
  catalogue("APP.RUN.FIX.1", "C:\\apps\\run.sh");
  FileReq r(SND_INITIATE_REQ, 1);
  r.store(ctx(), "APP.RUN.FIX.1").word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "run.sh");
  r.text(CMPS_RQ_DATA + 2532 - DC_NAMES_AT, "51");
  const Outcome o = run(r);
  EXPECT_EQ(o.cm, "0 0000/0000") << "the store part";
  EXPECT_EQ(cm_of(o.block).substr(0, 1), "0");
  const uint8_t* inner = o.report() + 16;
  EXPECT_EQ(bytes::load16le(inner), 0) << "the initiate part";
  EXPECT_EQ(bytes::load32le(inner + kRptCode), 51u);
  EXPECT_EQ(w()->rrs.majst, 5);
  EXPECT_TRUE(msg_test::read_file(c("apps/run.sh")) == body) << "stored";
  EXPECT_EQ(args(), (std::vector<std::string>{bat(), "51"}));
}

// SIGKILL at each file write of a send-and-initiate request (its rrstatus
// saves among them), then a restart: the store part runs again only when
// majst 5 had not reached the disk, the script's fetch starts where the
// saved record says, and the report reaches the server.
TEST_F(CmpsInitiateTest, AKillAtAnyWriteOfASendAndInitiateIsFinishedByTheRestart) {
  const std::string body = script(args_file()) + "# " + std::string(70000, 'p') + "\n";
  scripts_["APP.RUN.FIX.1"] = body;
  scripts_["run.sh"] = body;
  catalogue("APP.RUN.FIX.1", "C:\\apps\\run.sh");
  FileReq req(SND_INITIATE_REQ, 1);
  req.store(ctx(), "APP.RUN.FIX.1").word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "run.sh");
  req.text(CMPS_RQ_DATA + 2532 - DC_NAMES_AT, "51");
  const fs::path journal = dir() / "journal";
  // The child's server: what it was asked survives the child in the journal.
  auto journaled = [this, journal] {
    auto get = peer_script_get();
    peer().answer(rb_code('G', 'F'), [this, journal, get](std::span<uint8_t> b) {
      const bool named = b[284 + 11] != 0;
      // Every chunk of the script is due for a checkpoint, as in a fetch
      // of many seconds: the fetch saves rrstatus as it goes.
      if (named) daca(cm())->chkp_deadline = 0;
      std::ofstream(journal, std::ios::app) << (named ? "script " : "store ") << bytes::load32le(b.data() + 372)
                                            << "\n";
      return get(b);
    });
    peer().answer(rb_code('P', 'R'), [journal](std::span<uint8_t> b) {
      std::ofstream(journal, std::ios::app) << "report " << bytes::load16le(b.data() + CMPS_RPT_REQ + CMPS_RQ_TYPE)
                                            << "\n";
      return uint16_t(0);
    });
  };
  auto lines = [&journal] {
    std::vector<std::string> out;
    std::istringstream in(msg_test::read_file(journal));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  bool finished = false;
  long point = 1;
  size_t killed_mid_fetch = 0;
  for (; !finished && point < 200; ++point) {
    SCOPED_TRACE("killed at write " + std::to_string(point));
    for (const fs::path& p : {journal, work_area() / "rrstatus", fs::path(c("apps/run.sh")), args_file()})
      fs::remove(p);
    const int code = run_killed_at(req, point, journaled);
    finished = code == 0;
    if (!finished) { ASSERT_EQ(code, 128 + SIGKILL); }
    const size_t killed_lines = lines().size();
    size_t killed_reports = 0;
    for (const auto& l : lines()) killed_reports += l == "report 28";
    // What the killed run left on disk.
    RRS saved{};
    const std::string raw = msg_test::read_file(work_area() / "rrstatus");
    const bool in_progress = raw.size() == sizeof(RRS);
    if (in_progress) std::memcpy(&saved, raw.data(), sizeof saved);
    const uintmax_t left = fs::exists(bat()) ? fs::file_size(bat()) : 0;
    ASSERT_EQ(run_killed_at(req, 0, journaled), 0);
    const auto all = lines();
    const std::vector<std::string> after(all.begin() + static_cast<long>(killed_lines), all.end());
    const std::vector<uint8_t> block = killed_run_block();
    ASSERT_FALSE(block.empty()) << "the restart reports";
    const Outcome o = outcome_of(block);
    EXPECT_EQ(o.cm, "0 0000/0000");
    EXPECT_EQ(bytes::load32le(o.report() + 16 + kRptCode), 51u);
    EXPECT_TRUE(msg_test::read_file(c("apps/run.sh")) == body) << "stored whole";
    size_t reports = killed_reports;
    for (const auto& l : after) reports += l == "report 28";
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, killed_reports + 1) << "the restart reports at most once more";
    if (in_progress && saved.majst == 5 && saved.minst == 0) {
      for (const auto& l : after) EXPECT_NE(l.rfind("store ", 0), 0u) << "the store part ran again: " << l;
      const auto first = std::find_if(after.begin(), after.end(), [](const std::string& l) { return l.rfind("script ", 0) == 0; });
      ASSERT_NE(first, after.end());
      // At its checkpoint (a script this short has its bytes flushed at
      // its end only, so the checkpoint is its first byte), unless the
      // script is gone (it ran and was removed): then from its first byte.
      const uint32_t from = left >= saved.cf_offset ? saved.cf_offset : 0;
      EXPECT_EQ(*first, "script " + std::to_string(from)) << "the fetch resumes at its checkpoint";
      ++killed_mid_fetch;
    }
    if (HasFailure()) break;
  }
  EXPECT_TRUE(finished) << "the request ended within the points tried";
  EXPECT_GT(point, 8) << "the request has its writes";
  EXPECT_GE(killed_mid_fetch, 1u) << "some kills fell inside the fetch";
}

}  // namespace
}  // namespace cmps_test
