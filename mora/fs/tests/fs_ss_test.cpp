// The specific server's work space and the changes it makes to data
// objects: the work file and its restart, unique temporary names, the
// compression step with real QLONLZW files, the action states, text
// translation, the removal of older servers' extended-attribute headers,
// and processes killed at every step of a replacement.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/compress.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/co/xlat.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "platform/fault.h"

namespace {

namespace fs = std::filesystem;
using msg_test::in_child;
using msg_test::Install;
using msg_test::read_file;
using msg_test::Task;
using msg_test::write_file;

// Session passes this name to ss_initiate_svr, and SpecificServer::work() looks for the same name
// in the installation directory, so the two have to stay in step.
constexpr char kWorkName[] = "kvxniss";

// Zero-filling first leaves the parameters empty, which matters because they are compared and
// encoded together with the name.
dc_compress qlonlzw() {
  dc_compress c{};
  c.kind = DC_COMP_NAMED;
  std::strcpy(c.name, DC_QLONLZW);
  return c;
}
dc_compress adaptive() {
  dc_compress c{};
  c.kind = DC_COMP_ADAPTIVE;
  return c;
}

// 400 lines that differ only in a digit from 0 to 6, so the text repeats and QLONLZW makes it
// clearly smaller. The compression tests need packed and plain data that differ.
std::string sample_text() {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "line of a data object that repeats itself " + std::to_string(i % 7) + "\n";
  return s;
}

// A wrong file size is reported but does not stop the test. The copy is limited to the smaller of
// the two sizes, so a short file leaves the rest of the record zero.
SS_WORK_REC work_rec(const fs::path& work) {
  SS_WORK_REC rec{};
  std::string raw = read_file(work);
  EXPECT_EQ(raw.size(), sizeof rec);
  std::memcpy(&rec, raw.data(), std::min(raw.size(), sizeof rec));
  return rec;
}

// Imitates what a replacement leaves behind when its process dies: the next ss_initiate_svr finds
// this record and acts on it. The file is written at the full record size, since a shorter one
// makes the start return SS_RC_WORK_FILE.
void put_work_rec(const fs::path& work, const FS_UFID& ufid, const std::string& new_path, uint16_t state) {
  SS_WORK_REC rec{};
  rec.ufid = ufid;
  std::strcpy(rec.new_path, new_path.c_str());
  rec.state = state;
  write_file(work, std::string(reinterpret_cast<const char*>(&rec), sizeof rec));
}

// A task with a work space, a distribution record and one registered data
// object whose file holds `content`.
struct Session {
  CO_CTX task_ctx;
  SSI_TWS* tws = nullptr;
  // Receives the condition reports through dist.snacr. The pointer leads into this Session, so a
  // copied Session would still report into the one it was copied from.
  uint8_t snacr[16] = {};
  SS_DIST_REC dist{};
  // Kept rather than asserted, because some tests expect the start to fail and look at the code
  // themselves.
  uint16_t start_rc = 0;

  explicit Session(CO_CTX c) : task_ctx(c) {
    start_rc = ss_initiate_svr(ctx(), &tws, kWorkName);
    // Without a work space there is nothing to attach the distribution record to. Tests that go on
    // to use `tws` depend on the start having supplied one.
    if (tws == nullptr) return;
    dist.snacr = snacr;
    tws->dist = &dist;
  }
  CO_CTX ctx() const { return task_ctx; }
  // Registers a new data object holding `content`; its path is the object's.
  void object(const std::string& content) {
    char name[256];
    // A failed ASSERT leaves only this method, not the calling test. Calling object() again points
    // the work space at a new object, which is how the table-driven tests give each case its own
    // file and recorded state.
    ASSERT_EQ(db_ufid_get(ctx(), &tws->obj.data_ufid, nullptr, nullptr, "D", nullptr, nullptr, name), 0);
    std::strcpy(tws->obj.data_name, name);
    write_file(name, content);
    // The registration works on a copy, so obj.data_ufid stays as db_ufid_get filled it and can
    // still be used to read and set the state.
    FS_UFID used = tws->obj.data_ufid;  // a use keeps the file through the next start
    used.use_id = FM_NONE;
    ASSERT_EQ(db_ufid_reg_use(ctx(), &used, nullptr, nullptr), 0);
    ASSERT_EQ(db_ufid_add_use(ctx(), &used, nullptr, nullptr), 0);
  }
  uint16_t state() const {
    // The seed makes a read that stored nothing visible as 0xEEEE instead of a leftover value.
    uint16_t s = 0xEEEE;
    EXPECT_EQ(db_ufid_get_ss(ctx(), &tws->obj.data_ufid, nullptr, nullptr, &s), 0);
    return s;
  }
  std::string data() const { return read_file(tws->obj.data_name); }
  // Joins bytes 6 to 9 of the report, high byte first: 08 79 00 02 gives 0x08790002. The buffer is
  // not cleared between calls, so this is the sense of the last report written.
  uint32_t sense() const { return uint32_t(snacr[6]) << 24 | snacr[7] << 16 | snacr[8] << 8 | snacr[9]; }
};

// Files of a directory whose names begin with `prefix`.
std::vector<std::string> files_with(const fs::path& dir, const std::string& prefix) {
  // Looks at plain file names in this one directory, not below it. The tests use an empty result
  // to show that no temporary file was left behind.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// `content` compressed once with QLONLZW.
std::string compressed(CO_CTX ctx, const fs::path& dir, const std::string& content) {
  // Calls the compressor directly, not through the server's own steps, so the result is an
  // independent reference for what those steps should produce.
  const fs::path in = dir / "plain.ref", out = dir / "packed.ref";
  write_file(in, content);
  dc_compress c = qlonlzw();
  uint16_t rc = co_de_compress(ctx, CO_COMPRESS, &c, in.c_str(), out.c_str());
  EXPECT_TRUE(rc == 0 || rc == 393) << rc;
  std::string packed = read_file(out);
  // Both files go away again, so a later call in the same directory starts without them.
  fs::remove(in), fs::remove(out);
  return packed;
}

// The order of the members matters: the installation is built before the task and destroyed after
// it, so the task has its directory for as long as it lives.
class SpecificServer : public testing::Test {
 protected:
  Install inst_;
  Task task_{"sstest"};
  CO_CTX ctx() const { return task_.ctx(); }
  fs::path work() const { return inst_.dir() / kWorkName; }
};

TEST_F(SpecificServer, BasicConditionReportGoesToTheDistributionRecord) {
  Session s(ctx());
  ASSERT_NE(s.tws, nullptr);
  ss_snacr_basic(s.ctx(), s.tws, SO_SENSE_FILE);
  const uint8_t golden[] = {0x00, 0x0A, 0x15, 0x32, 0x06, 0x7D, 0x08, 0x79, 0x00, 0x02};
  EXPECT_EQ(std::memcmp(s.snacr, golden, sizeof golden), 0);
  // The length is expected in two fields, the total and the base length. For a basic report both
  // are 10.
  EXPECT_EQ(s.dist.snacr_len, 10);
  EXPECT_EQ(s.dist.snacr_base_len, 10);
  EXPECT_NE(inst_.log().find("KVXFS020E"), std::string::npos);
  s.dist.snacr = nullptr;  // a record without a buffer is left alone
  s.dist.snacr_len = 0;
  ss_snacr_basic(s.ctx(), s.tws, SO_SENSE_GENERAL);
  EXPECT_EQ(s.dist.snacr_len, 0);
}

// Covers three starts on one work file: missing, intact and cut short. Only the last one returns
// an error code, along with a warning in the log.
TEST_F(SpecificServer, WorkFileCreatedAtFirstStartAndReadAfterwards) {
  {
    Session s(ctx());
    ASSERT_EQ(s.start_rc, 0);
    // A work file of 272 zero bytes is the idle state, with no replacement pending. Other tests
    // compare against the same value to see that a record was cleared.
    EXPECT_EQ(read_file(work()), std::string(272, '\0'));
  }
  Session again(ctx());
  EXPECT_EQ(again.start_rc, 0);
  write_file(work(), std::string(100, '\0'));  // cut short: cannot be trusted
  Session cut(ctx());
  EXPECT_EQ(cut.start_rc, SS_RC_WORK_FILE);
  EXPECT_NE(inst_.log().find("KVXFS014W"), std::string::npos);
}

TEST_F(SpecificServer, StartFinishesAReplacementCutShort) {
  FS_UFID ufid{};
  std::string data_name;
  {
    // This session exists only to register the object. Its identity and path are copied out before
    // the block ends, because the work space is reached through the session.
    Session s(ctx());
    s.object("old");
    ufid = s.tws->obj.data_ufid;
    data_name = s.tws->obj.data_name;
  }
  const std::string fresh = (inst_.dir() / "cmp000000").string();
  // The new file and the record together describe a replacement that had not yet renamed its file.
  // The start is expected to move the file, record the state and clear the record.
  write_file(fresh, "new");
  put_work_rec(work(), ufid, fresh, SS_STATE_COMPRESSED);
  {
    Session s(ctx());
    ASSERT_EQ(s.start_rc, 0);
    EXPECT_EQ(read_file(data_name), "new");
    EXPECT_FALSE(fs::exists(fresh));
    // A new session has no object of its own, so state() needs the identity from the first
    // session.
    s.tws->obj.data_ufid = ufid;
    EXPECT_EQ(s.state(), SS_STATE_COMPRESSED);
    EXPECT_EQ(read_file(work()), std::string(272, '\0'));
  }
  // A record whose new file is gone names a replacement that was done: the
  // data file stays, and the record is cleared so that a later temporary
  // file of that name is never moved over it.
  put_work_rec(work(), ufid, fresh, SS_STATE_COMPRESSED);
  Session s(ctx());
  EXPECT_EQ(s.start_rc, 0);
  EXPECT_EQ(read_file(data_name), "new");
  EXPECT_EQ(read_file(work()), std::string(272, '\0'));
}

TEST_F(SpecificServer, TemporaryNamesAreUniqueBesideTheFile) {
  Session s(ctx());
  s.object("x");
  // The buffer goes in holding the prefix and comes back holding the full path, so each call needs
  // a freshly set buffer.
  char a[256] = "cmp", b[256] = "cmp";
  ASSERT_EQ(ss_get_fname(s.ctx(), s.tws, s.tws->obj.data_name, a), 0);
  ASSERT_EQ(ss_get_fname(s.ctx(), s.tws, s.tws->obj.data_name, b), 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(s.tws->obj.data_name).parent_path());
  // Both files already exist on return. Creating the file is what reserves the name and keeps the
  // second call from choosing it again.
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  char missing[256] = "xlt";
  // The directory does not exist, so no file can be created beside the given path. The call fails
  // and leaves a condition report with the file sense.
  EXPECT_EQ(ss_get_fname(s.ctx(), s.tws, (inst_.dir() / "no" / "such" / "file").c_str(), missing), SS_RC_FAILED);
  EXPECT_EQ(s.sense(), SO_SENSE_FILE);
}

TEST_F(SpecificServer, ReplacementPutsTheNewFileInPlaceOrLeavesTheOldOne) {
  Session s(ctx());
  s.object("old");
  const std::string fresh = (inst_.dir() / "cmp000000").string();
  write_file(fresh, "new");
  // The normal path: the content, the recorded state and the cleared work record must all have
  // changed by the time the call returns.
  ASSERT_EQ(ss_ren_files(s.ctx(), s.tws, &s.tws->obj.data_ufid, s.tws->obj.data_name, fresh.c_str(),
                         SS_STATE_TRANSLATED),
            0);
  EXPECT_EQ(s.data(), "new");
  EXPECT_EQ(s.state(), SS_STATE_TRANSLATED);
  EXPECT_EQ(read_file(work()), std::string(272, '\0'));

  // The first replacement moved this file over the data file, so it has to be written again before
  // the second attempt.
  write_file(fresh, "newer");
  // Only the first rename fails; other file operations go through. That stops the replacement
  // after its work record is written but before the new file is in place.
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultFiles, .ops = plat::kFaultRename});
  EXPECT_EQ(ss_ren_files(s.ctx(), s.tws, &s.tws->obj.data_ufid, s.tws->obj.data_name, fresh.c_str(),
                         SS_STATE_COMPRESSED),
            SS_RC_FAILED);
  // Disarmed before the checks, so that reading the data and the state is not affected by the
  // fault.
  plat::fault_disarm();
  EXPECT_EQ(s.data(), "new");                      // the data file is never missing
  EXPECT_EQ(s.state(), SS_STATE_TRANSLATED);       // nor its state ahead of it
  EXPECT_EQ(s.sense(), SO_SENSE_GENERAL);
  EXPECT_STREQ(work_rec(work()).new_path, fresh.c_str());  // the next start finishes it
}

// The compression step and the target's action over the recorded states,
// with real QLONLZW files.
TEST_F(SpecificServer, TargetCompressionFollowsTheRecordedState) {
  // `changes` says whether the step has to do any work. In the third row the recorded state is
  // already compressed while the file holds plain text, and the file must stay plain: the recorded
  // state decides, not the content.
  struct Case {
    uint16_t action;
    bool arrived_compressed;
    uint16_t state;
    bool changes;
  } cases[] = {
      {CO_COMPRESS, false, SS_STATE_NONE, true},          {CO_COMPRESS, false, SS_STATE_DECOMPRESSED, true},
      {CO_COMPRESS, false, SS_STATE_COMPRESSED, false},   {CO_COMPRESS, true, SS_STATE_NONE, false},
      {CO_DECOMPRESS, true, SS_STATE_NONE, true},         {CO_DECOMPRESS, true, SS_STATE_COMPRESSED, true},
      {CO_DECOMPRESS, true, SS_STATE_DECOMPRESSED, false}, {CO_DECOMPRESS, false, SS_STATE_NONE, false},
  };
  Session s(ctx());
  const std::string plain = sample_text(), packed = compressed(s.ctx(), inst_.dir(), plain);
  // If packing did not shrink the text, the cases could not tell a compressed file from an
  // untouched one by this sample.
  ASSERT_LT(packed.size(), plain.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "action " << c.action << " compressed " << c.arrived_compressed << " state "
                                    << c.state);
    const std::string before = c.arrived_compressed ? packed : plain;
    s.object(before);
    ASSERT_EQ(db_ufid_set_ss(s.ctx(), &s.tws->obj.data_ufid, nullptr, nullptr, c.state), 0);
    s.tws->compressed = c.arrived_compressed;
    s.tws->comp = qlonlzw();
    // Neither 0 nor 1, so the check below passes only if the call stores the flag itself, even
    // where the file needs no change.
    s.tws->entry.caller91 = 7;
    ASSERT_EQ(ss_tgt_comp(s.ctx(), s.tws, c.action), 0);
    // The catalog flag follows the requested action and not the work done: 1 after a compress
    // request and 0 after a decompress request, including the rows where the data stays as it was.
    EXPECT_EQ(s.tws->entry.caller91, c.action == CO_COMPRESS ? 1 : 0);
    if (c.changes) {
      EXPECT_EQ(s.data(), c.action == CO_COMPRESS ? packed : plain);
      EXPECT_EQ(s.state(), c.action == CO_COMPRESS ? SS_STATE_COMPRESSED : SS_STATE_DECOMPRESSED);
    } else {
      EXPECT_EQ(s.data(), before);
      EXPECT_EQ(s.state(), c.state);
    }
  }
  EXPECT_TRUE(files_with(inst_.dir(), "cmp").empty());
}

// The sending side's compression action over the catalog's compress state
// and the recorded state, with real QLONLZW files.
TEST_F(SpecificServer, SourceCompressionAction) {
  // The source side takes its starting point from the catalog entry (flag and compression record)
  // as well as the recorded state, and reports through tws->compressed whether the data it leaves
  // behind is compressed.
  Session s(ctx());
  const std::string plain = sample_text(), packed = compressed(s.ctx(), inst_.dir(), plain);
  const std::string tiny = "short";
  // Two records of the same kind that differ only in their prime character, so it can be seen
  // which of them ends up in the request.
  dc_compress scb_a{}, scb_b{};
  scb_a.kind = scb_b.kind = DC_COMP_SCB;
  scb_a.name[0] = 'A', scb_b.name[0] = 'B';
  // The "same size" row shows why flag and state are separate: the short text stays as it is and
  // the flag is 0, yet the state becomes compressed because the step has been done.
  struct Case {
    const char* what;
    uint16_t transform;
    uint16_t state;
    bool cat_compressed;
    dc_compress cat, request;
    std::string before, after;
    uint8_t flag;
    uint16_t state_after;
  } cases[] = {
      {"compress", CO_COMPRESS, 0, false, {}, qlonlzw(), plain, packed, 1, SS_STATE_COMPRESSED},
      {"same size after compression", CO_COMPRESS, 0, false, {}, qlonlzw(), tiny, tiny, 0, SS_STATE_COMPRESSED},
      {"compressed already, same technique", CO_COMPRESS, 0, true, qlonlzw(), qlonlzw(), packed, packed, 1, 0},
      {"recorded as compressed", CO_COMPRESS, SS_STATE_COMPRESSED, true, scb_a, scb_b, plain, plain, 1,
       SS_STATE_COMPRESSED},
      {"decompress", CO_DECOMPRESS, 0, true, qlonlzw(), qlonlzw(), packed, plain, 0, SS_STATE_DECOMPRESSED},
      {"decompress what is not compressed", CO_DECOMPRESS, 0, false, {}, qlonlzw(), plain, plain, 0, 0},
  };
  // The loop variable is not const because ss_src_comp may change the request record: in the SCB
  // case its name goes from 'B' to the catalog's 'A'.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.object(c.before);
    // object() writes the file but does not set the size field, so the test supplies the size
    // itself.
    s.tws->obj.data_size = uint32_t(c.before.size());
    ASSERT_EQ(db_ufid_set_ss(s.ctx(), &s.tws->obj.data_ufid, nullptr, nullptr, c.state), 0);
    std::memset(&s.tws->entry, 0, sizeof s.tws->entry);
    s.tws->entry.caller91 = c.cat_compressed;
    std::memcpy(s.tws->entry.compress, &c.cat, sizeof c.cat);
    // A value that is no valid answer, so a call that never sets the flag is caught.
    s.tws->compressed = 7;
    ASSERT_EQ(ss_src_comp(s.ctx(), s.tws, c.transform, &c.request), 0);
    EXPECT_EQ(s.data(), c.after);
    EXPECT_EQ(s.tws->compressed, c.flag);
    EXPECT_EQ(s.state(), c.state_after);
    if (c.cat.kind == DC_COMP_SCB) {
      EXPECT_EQ(c.request.name[0], 'A');  // the catalog's prime character
    }
  }
  EXPECT_TRUE(files_with(inst_.dir(), "cmp").empty());
}

TEST_F(SpecificServer, CompressionFailuresGiveTheirConditionReports) {
  Session s(ctx());
  s.object("data");
  const std::string missing = (inst_.dir() / "missing").string();
  struct Case {
    dc_compress record;
    std::string input;
    uint32_t sense;
  } cases[] = {
      {qlonlzw(), missing, SO_SENSE_GENERAL},                  // the compressor cannot read its input
      {adaptive(), s.tws->obj.data_name, SO_SENSE_ALGORITHM},  // not offered here
  };
  for (const Case& c : cases) {
    char out[256];
    EXPECT_EQ(ss_do_comp(s.ctx(), s.tws, CO_COMPRESS, &c.record, c.input.c_str(), out), SS_RC_FAILED);
    EXPECT_EQ(s.sense(), c.sense) << int(c.record.kind);
    // ss_do_comp hands back the name of its output even on failure. Removing that file here means
    // the last check of this test sees only what ss_tgt_comp leaves.
    fs::remove(out);
  }
  s.tws->compressed = 0;
  s.tws->comp = adaptive();
  EXPECT_EQ(ss_tgt_comp(s.ctx(), s.tws, CO_COMPRESS), SS_RC_FAILED);
  // A failed compression must change neither the data nor the recorded state, so the action can be
  // asked for again.
  EXPECT_EQ(s.data(), "data");
  EXPECT_EQ(s.state(), SS_STATE_NONE);
  EXPECT_TRUE(files_with(inst_.dir(), "cmp").empty());  // the failed output is not left behind
}

// A catalogued file compressed with one user algorithm, sent with another:
// expanded into a temporary file first, then compressed with the requested
// one (a user program that the installation allows), the temporary removed.
TEST_F(SpecificServer, AnotherUserAlgorithmExpandsTheFileFirst) {
  const fs::path script = inst_.dir() / "kvxtagpack";
  // With COMP the script writes "TAG" in front of its input; with another action it drops the
  // first three bytes. The two undo each other, and the tag makes it plain in the result which
  // program ran.
  write_file(script,
             "#!/bin/sh\n"
             "case \"$1\" in COMP) { printf TAG; cat \"$2\"; } > \"$3\";; *) tail -c +4 \"$2\" > \"$3\";; esac\n");
  fs::permissions(script, fs::perms::owner_all);
  // The program has to be named in the installation's allow file, and through PATH it can be found
  // by its bare name.
  write_file(fs::path(std::getenv("kvxcfg")) / "compress.allow", "kvxtagpack\n");
  setenv("PATH", (inst_.dir().string() + ":" + std::getenv("PATH")).c_str(), 1);
  Session s(ctx());
  const std::string plain = sample_text(), packed = compressed(s.ctx(), inst_.dir(), plain);
  s.object(packed);
  s.tws->obj.data_size = uint32_t(packed.size());
  s.tws->entry.caller91 = 1;
  const dc_compress cat = qlonlzw();
  std::memcpy(s.tws->entry.compress, &cat, sizeof cat);
  dc_compress tag{};
  tag.kind = DC_COMP_NAMED;
  std::strcpy(tag.name, "kvxtagpack");
  ASSERT_EQ(ss_src_comp(s.ctx(), s.tws, CO_COMPRESS, &tag), 0);
  // Shows that the file was expanded first: running the script on the packed file directly would
  // have given "TAG" followed by the packed bytes.
  EXPECT_EQ(s.data(), "TAG" + plain);
  EXPECT_EQ(s.tws->compressed, 1);
  EXPECT_EQ(s.state(), SS_STATE_COMPRESSED);
  EXPECT_TRUE(files_with(fs::path(s.tws->obj.data_name).parent_path(), "cmp").empty());
}

TEST_F(SpecificServer, TranslationOnceAndItsFailures) {
  Session s(ctx());
  // Fixed-length records of code page 500: "HELLO" / "WORLD".
  const std::string ebcdic = "\xC8\xC5\xD3\xD3\xD6\xE6\xD6\xD9\xD3\xC4";
  s.object(ebcdic);
  // The sample has no line ends. The record length of 5 is what splits its ten bytes into the two
  // words.
  s.tws->fixed_len = 1;
  s.tws->record_len = 5;
  ASSERT_EQ(ss_translate(s.ctx(), s.tws, 500), 0);
  EXPECT_NE(s.data().find("HELLO"), std::string::npos);
  EXPECT_NE(s.data().find("WORLD"), std::string::npos);
  EXPECT_EQ(s.state(), SS_STATE_TRANSLATED);
  // The translated file no longer consists of fixed-length records, so the flag must be off for
  // the steps that follow.
  EXPECT_EQ(s.tws->fixed_len, 0);
  uint16_t text_ccsid;
  // Copied with memcpy because the field is a byte position inside the entry and need not be
  // aligned for a 16-bit read.
  std::memcpy(&text_ccsid, s.tws->entry.caller350 + 2, 2);
  EXPECT_NE(text_ccsid, 0);  // still a text object, now in the local code page

  const std::string translated = s.data();
  // A second translation would read local text as code page 500 and garble it. The recorded state
  // prevents that: the call returns 0, leaves the data alone and logs a warning.
  ASSERT_EQ(ss_translate(s.ctx(), s.tws, 500), 0);  // state 3: never twice
  EXPECT_EQ(s.data(), translated);
  EXPECT_NE(inst_.log().find("KVXFS023W"), std::string::npos);

  // Without a table between the code pages the file is kept as it is, and
  // the catalog names the code page it is in.
  s.object("abc");
  s.tws->fixed_len = 1;
  s.tws->record_len = 3;
  ASSERT_EQ(ss_translate(s.ctx(), s.tws, 1026), 0);
  std::memcpy(&text_ccsid, s.tws->entry.caller350 + 2, 2);
  EXPECT_EQ(text_ccsid, 1026);
  EXPECT_EQ(s.state(), SS_STATE_TRANSLATED);

  // Maps results of the translation routine to the sense code and message the server gives for
  // them. In these cases the data and the state stay as they were.
  struct Case {
    uint16_t result;
    uint32_t sense;
    const char* message;
  } cases[] = {
      {CO_RC_XLAT_BAD_LINE, SO_SENSE_RECORD_LEN, "KVXFS075E"},
      {CO_RC_XLAT_NO_PATH, SO_SENSE_BAD_NAME, "KVXFS024E"},
      {291, SO_SENSE_BAD_NAME, "KVXFS024E"},
      {CO_RC_XLAT_NO_MEMORY, SO_SENSE_FILE, "KVXFS010E"},
  };
  // Static, because a lambda used as a plain function pointer cannot capture. It reads the current
  // case's result from here.
  static uint16_t stub_result;
  ss_xlate_text = [](CO_CTX, const char*, const char*, uint16_t, uint16_t, uint16_t, uint16_t*, uint16_t*) {
    return stub_result;
  };
  for (const Case& c : cases) {
    stub_result = c.result;
    s.object("text");
    EXPECT_EQ(ss_translate(s.ctx(), s.tws, 500), SS_RC_FAILED);
    EXPECT_EQ(s.sense(), c.sense) << c.result;
    EXPECT_NE(inst_.log().find(c.message), std::string::npos) << c.result;
    EXPECT_EQ(s.data(), "text");
    EXPECT_EQ(s.state(), SS_STATE_NONE);
  }
  // The pointer is global to the process, so the real routine goes back in before later tests run.
  ss_xlate_text = co_xlate_text;
  EXPECT_TRUE(files_with(inst_.dir(), "xlt").empty());
}

TEST_F(SpecificServer, ExtendedAttributeHeaderRemoved) {
  // The terminating block: type byte 1 and four zero bytes. The explicit length is needed because
  // the text contains zeros.
  const std::string end5("\x01\x00\x00\x00\x00", 5);
  // A block with a non-zero word: its bytes 1 and 2 (little-endian) + 1.
  const std::string block("\x02\x07\x00\x00\x01" "ab\x00", 8);
  // A return code of 0 means that the header was removed, 2 that no complete header was found and
  // the file is unchanged. Block plus terminator, for example, takes 8 + 5 = 13 bytes off the
  // front.
  struct Case {
    std::string file;
    uint16_t rc;
    std::string after;
  } cases[] = {
      {end5 + "content", 0, "content"},
      {block + end5 + "content", 0, "content"},
      {end5, 0, ""},
      {block + "xx", 2, block + "xx"},  // the chain never ends
      {"", 2, ""},
      {"\x01\x00", 2, "\x01\x00"},
  };
  Session s(ctx());
  for (const Case& c : cases) {
    s.object(c.file);
    EXPECT_EQ(ss_strip_eas(s.ctx(), s.tws), c.rc) << c.file.size();
    EXPECT_EQ(s.data(), c.after) << c.file.size();
  }
  EXPECT_TRUE(files_with(inst_.dir(), "eas").empty());
  EXPECT_TRUE(files_with(inst_.dir(), "qlon2eas").empty());
}

// Two tasks stripping headers in one directory at once never share a file.
TEST_F(SpecificServer, ConcurrentRemovalsKeepTheirOwnFiles) {
  std::vector<std::string> names;
  std::vector<std::string> contents;
  {
    // The objects are registered in a session that has ended before the children start, so each
    // child opens a work space of its own.
    Session s(ctx());
    for (int i = 0; i < 2; ++i) {
      // Each file is a header followed by 200000 copies of a single letter, so bytes from the
      // other task's file would show up at once in the comparison.
      s.object(std::string("\x01\x00\x00\x00\x00", 5) + std::string(200000, char('a' + i)));
      names.push_back(s.tws->obj.data_name);
      contents.push_back(std::string(200000, char('a' + i)));
    }
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i)
    pids.push_back(msg_test::start_child([&, i] {
      Task t("easchild");
      SSI_TWS* tws = nullptr;
      // Each child has its own work file name, so only the directory is shared. Exit code 3 marks
      // a failed start and differs from the 2 that a file without a header gives.
      if (ss_initiate_svr(t.ctx(), &tws, i ? "kvxnoss" : "kvxniss") != 0) return 3;
      std::strcpy(tws->obj.data_name, names[i].c_str());
      return int(ss_strip_eas(t.ctx(), tws));
    }));
  // Both children must have ended before the files are read.
  for (pid_t p : pids) EXPECT_EQ(msg_test::wait_child(p), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read_file(names[i]), contents[i]);
}

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes a content writer put at the start of the header buffer.
Bytes written(SSI_TWS* tws, uint8_t* pos) { return Bytes(tws->header, pos); }

// Offsets count bytes from the start of cat_entry, and values go in by memcpy in the machine's own
// byte order. The writers under test turn them round: 0x01F4 at offset 350 appears as 01 F4 in the
// output.
void set_u16(cat_entry& e, size_t off, uint16_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&e) + off, &v, 2); }
void set_u32(cat_entry& e, size_t off, uint32_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&e) + off, &v, 4); }

// Sub-fields are nested, and each length counts its own two header bytes. For "ABC" that is 2 + 4
// + 5 + 5 = 16, the leading 0x10. Of the code page field's "ENUX" only three characters are
// written.
TEST_F(SpecificServer, DescriptionContent) {
  Session s(ctx());
  // 850 is 0x0352, the value expected in the output where the entry holds 0xFFFF instead of a real
  // code page.
  s.tws->local_ccsid = 850;
  struct Case {
    std::string desc;
    uint16_t text_ccsid;
    Bytes want;
  } cases[] = {
      {"", 0, {}},
      {"ABC", 0, cat({{0x10, 0x01, 0x04, 0x01, 0x01, 0xF4, 0x05, 0x02, 'E', 'N', 'U', 0x05, 0x03}, bytes_of("ABC")})},
      {"", 0x01B5, {0x06, 0x02, 0x04, 0x01, 0x01, 0xB5}},
      {"", 0xFFFF, {0x06, 0x02, 0x04, 0x01, 0x03, 0x52}},  // the local code page in its place
      // 244 characters: the length byte carries 242 of them.
      {std::string(244, 'D'),
       0,
       cat({{0xFF, 0x01, 0x04, 0x01, 0x01, 0xF4, 0x05, 0x02, 'E', 'N', 'U', 0xF4, 0x03}, Bytes(242, 'D')})},
  };
  for (const Case& c : cases) {
    cat_entry& e = s.tws->entry;
    // The entry is cleared for each case, since a shorter description would otherwise keep the
    // tail of the one before.
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.description, c.desc.data(), c.desc.size());
    std::memcpy(e.code_page, "ENUX", 4);
    set_u16(e, 350, 0x01F4);
    set_u16(e, 352, c.text_ccsid);
    uint8_t* pos = s.tws->header;
    ASSERT_EQ(ss_enc_desc(s.ctx(), s.tws, &pos), 0);
    EXPECT_EQ(written(s.tws, pos), c.want) << c.desc.size() << " " << c.text_ccsid;
  }
  uint16_t kept;
  std::memcpy(&kept, reinterpret_cast<uint8_t*>(&s.tws->entry) + 352, 2);
  EXPECT_EQ(kept, 0);  // the last case had none
}

// The state sub-field (03 01 and a value) appears only when with_state is 1; its value is 01 for
// compressed data and 02 for plain. Names are padded with blanks to 12 characters, so "QLONLZW"
// gets five.
TEST_F(SpecificServer, TransformContent) {
  Session s(ctx());
  s.tws->local_ccsid = 850;
  dc_compress scb{}, user = qlonlzw(), user_parms = qlonlzw(), nameless{};
  scb.kind = DC_COMP_SCB;
  scb.name[0] = 'X';
  std::strcpy(user_parms.parms, "-9");
  nameless.kind = DC_COMP_NAMED;
  struct Case {
    const char* what;
    dc_compress record;
    uint16_t with_state;
    uint8_t compressed;
    Bytes want;
  } cases[] = {
      {"scb", scb, 1, 1, {0x0D, 0x01, 0x03, 0x01, 0x01, 0x08, 0x02, 0x03, 0x01, 0x01, 0x03, 0x02, 'X'}},
      {"adaptive", adaptive(), 0, 0, {0x07, 0x01, 0x05, 0x02, 0x03, 0x01, 0x02}},
      {"user", user, 1, 0,
       cat({{0x1C, 0x01, 0x03, 0x01, 0x02, 0x17, 0x03, 0x0E, 0x01}, bytes_of("QLONLZW     "),
            {0x03, 0x02, 0x00, 0x04, 0x03, 0x03, 0x52}})},
      {"user with parameters", user_parms, 0, 0,
       cat({{0x1A, 0x01, 0x18, 0x03, 0x0E, 0x01}, bytes_of("QLONLZW     "), {0x04, 0x02, '-', '9', 0x04, 0x03, 0x03, 0x52}})},
  };
  for (const Case& c : cases) {
    s.tws->compressed = c.compressed;
    uint8_t* pos = s.tws->header;
    ASSERT_EQ(ss_enc_tran(s.ctx(), s.tws, &pos, &c.record, c.with_state), 0) << c.what;
    EXPECT_EQ(written(s.tws, pos), c.want) << c.what;
  }
  uint8_t* pos = s.tws->header;
  // A named algorithm without a name cannot be described to a peer. The call returns 16, logs a
  // message and leaves the position where it was, so the caller's buffer holds no half-written
  // sub-field.
  EXPECT_EQ(ss_enc_tran(s.ctx(), s.tws, &pos, &nameless, 1), 16);
  EXPECT_EQ(pos, s.tws->header);
  EXPECT_NE(inst_.log().find("KVXFS007E"), std::string::npos);
}

TEST_F(SpecificServer, AllocationContentAndAFullHeaderBuffer) {
  Session s(ctx());
  // 1000 is 0x03E8, the last two bytes of the expected size. An allocation of 0 falls back to this
  // size, which is why `size8` appears twice in the binary case.
  s.tws->obj.data_size = 1000;
  const Bytes size8 = {0, 0, 0, 0, 0, 0, 0x03, 0xE8};
  // The record sub-field is written only when there is a record length, and its 15 bytes are 2 + 3
  // + 10. For text the length comes from the call's last argument, 80, and not from the 512 in the
  // entry.
  struct Case {
    const char* what;
    uint16_t text_ccsid;
    uint32_t max_rec;
    uint32_t alloc;
    Bytes want;
  } cases[] = {
      {"binary, allocation 0", 0, 0, 0, cat({{0x0A, 0x08}, size8, {0x0A, 0x0A}, size8})},
      {"records", 0, 512, 4096,
       cat({{0x0A, 0x08}, size8, {0x0F, 0x09, 0x03, 0x0A, 'V', 0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0x02, 0x00},
            {0x0A, 0x0A, 0, 0, 0, 0, 0, 0, 0x10, 0x00}})},
      {"text: the parameters' record length", 850, 512, 0,
       cat({{0x0A, 0x08}, size8, {0x0F, 0x09, 0x03, 0x0A, 'V', 0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0, 80}, {0x0A, 0x0A},
            size8})},
  };
  for (const Case& c : cases) {
    cat_entry& e = s.tws->entry;
    std::memset(&e, 0, sizeof e);
    set_u16(e, 352, c.text_ccsid);
    set_u32(e, 356, c.max_rec);
    e.caller2460[0] = 'V';
    uint8_t* pos = s.tws->header;
    ASSERT_EQ(ss_enc_alloc(s.ctx(), s.tws, &pos, c.alloc, 80), 0) << c.what;
    EXPECT_EQ(written(s.tws, pos), c.want) << c.what;
  }
  // Ten bytes short of room: refused, nothing written past the buffer.
  uint8_t* near_end = s.tws->header + SS_HEADER_BUF - 10;
  uint8_t* pos = near_end;
  EXPECT_EQ(ss_enc_alloc(s.ctx(), s.tws, &pos, 0, 80), SS_RC_NO_ROOM);
  EXPECT_EQ(pos, near_end);
}

// What counts as equal depends on the kind: SCB records differ by their prime character, named
// ones by name or parameters, and adaptive ones are equal even when both of those differ. A
// different kind is always a difference.
TEST_F(SpecificServer, CompressionRecordsCompared) {
  Session s(ctx());
  auto rec = [](uint8_t kind, const char* name, const char* parms) {
    dc_compress c{};
    c.kind = kind;
    std::strcpy(c.name, name);
    std::strcpy(c.parms, parms);
    return c;
  };
  struct Case {
    dc_compress a, b;
    uint16_t differ;
  } cases[] = {
      {rec(DC_COMP_SCB, "X", ""), rec(DC_COMP_SCB, "X", ""), 0},
      {rec(DC_COMP_SCB, "X", ""), rec(DC_COMP_SCB, "Y", ""), 1},
      {rec(DC_COMP_SCB, "X", ""), rec(DC_COMP_NAMED, "X", ""), 1},
      {rec(DC_COMP_NAMED, "QLONLZW", "a"), rec(DC_COMP_NAMED, "QLONLZW", "a"), 0},
      {rec(DC_COMP_NAMED, "QLONLZW", "a"), rec(DC_COMP_NAMED, "QLONLZW", "b"), 1},
      {rec(DC_COMP_NAMED, "QLONLZW", ""), rec(DC_COMP_NAMED, "OTHER", ""), 1},
      {rec(DC_COMP_ADAPTIVE, "A", "x"), rec(DC_COMP_ADAPTIVE, "B", "y"), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ss_comp_comp(s.ctx(), s.tws, &c.a, &c.b), c.differ) << int(c.a.kind) << c.a.name << c.b.name;
}

// A process killed at each step of a replacement: after the next start the
// data file is the old or the new one, and the recorded state matches it,
// so the action is not done a second time.
TEST(SpecificServerCrash, KilledAtEveryStepOfAReplacement) {
  // Compression records a new state and so can be checked against it; stripping is checked by
  // content alone.
  enum class Op { compress, strip };
  for (Op op : {Op::compress, Op::strip}) {
    // Each round kills the process one step later than the last, until the operation runs to its
    // end. The limit of 60 keeps a mistake from looping for ever, and has to grow if a replacement
    // comes to need that many steps.
    for (long k = 1;; ++k) {
      ASSERT_LT(k, 60) << int(op) << " never finished";
      // A new installation for each step, so what one killed process left behind cannot influence
      // the next round.
      Install inst;
      const fs::path info = inst.dir() / "object";
      std::string plain = op == Op::strip ? std::string("\x01\x00\x00\x00\x00", 5) + sample_text() : sample_text();
      std::string changed;
      // Setup, operation and restart each run in a child process, so no memory is shared between
      // them and only what is on disk reaches the restart.
      ASSERT_EQ(in_child([&] {
                  Task t("setup");
      Session s(t.ctx());
                  s.object(plain);
                  // The raw object record is how the later processes learn the object's identity
                  // and path.
                  write_file(info, std::string(reinterpret_cast<const char*>(&s.tws->obj), sizeof s.tws->obj));
                  write_file(inst.dir() / "changed",
                             op == Op::strip ? sample_text() : compressed(s.ctx(), inst.dir(), plain));
                  return 0;
                }),
                0);
      changed = read_file(inst.dir() / "changed");
      GS_OBJ_REC obj;
      std::memcpy(&obj, read_file(info).data(), sizeof obj);
      const int code = in_child([&] {
        Task t("victim");
        Session s(t.ctx());
        s.tws->obj = obj;
        s.tws->comp = qlonlzw();
        // Armed only after the session has started, so the steps counted are those of the
        // replacement and not of the start.
        plat::fault_arm({.mode = plat::FaultMode::kill, .at = k, .layers = plat::kFaultFiles | plat::kFaultQueues});
        const uint16_t rc = op == Op::strip ? ss_strip_eas(s.ctx(), s.tws) : ss_tgt_comp(s.ctx(), s.tws, CO_COMPRESS);
        plat::fault_disarm();
        return int(rc);
      });
      // 0 means that the operation finished, 128 + SIGKILL (137) that it was killed at step k.
      // Another exit code is an error return of the operation and ends the test.
      ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << int(op) << " step " << k << " exit " << code;
      const int check = in_child([&] {
        Task t("restart");
        // Starting the session is itself the recovery: ss_initiate_svr finishes a replacement that
        // was cut short. The return codes 10 to 14 below tell which check failed.
        Session s(t.ctx());
        if (s.start_rc != 0) return 10;
        s.tws->obj = obj;
        const std::string now = s.data();
        // Old or new content in full; a missing, empty or partly written file matches neither.
        if (now != plain && now != changed) return 11;
        if (op == Op::strip) return 0;
        const uint16_t state = s.state();
        // Content and state have to agree both ways: changed data with an old state would be
        // compressed a second time, and old data with the new state would never be compressed.
        if ((now == changed) != (state == SS_STATE_COMPRESSED)) return 12;
        // The decoder asks again: the file is compressed exactly once.
        s.tws->comp = qlonlzw();
        // Whether the kill came before or after the replacement, asking again has to end with the
        // file compressed once: the old file is compressed now, the new one is left alone.
        if (ss_tgt_comp(s.ctx(), s.tws, CO_COMPRESS) != 0) return 13;
        return s.data() == changed ? 0 : 14;
      });
      EXPECT_EQ(check, 0) << int(op) << " killed at step " << k;
      if (code == 0) break;  // the step count ran past the last point
    }
  }
}

}  // namespace
