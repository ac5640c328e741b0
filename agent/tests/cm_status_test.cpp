// The request status file: saving and loading, the start-up recovery of a
// missing, old-layout or damaged file, the checksum's coverage, and saves
// killed (SIGKILL) at each of their writes.
#include <signal.h>

#include <cstring>
#include <optional>

#include "agent/cm_fault.h"
#include "cm_testenv.h"
#include "mora/co/co_rc.h"

using namespace cm_test;

namespace {

// Takes the record's whole memory, padding included, so records compared this way must be filled
// completely, by make_record's memset or by a load.
std::string bytes_of(const RRS& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

// A 10156-byte image of varied bytes whose path fields keep their terminator.
std::string varied_image() {
  std::string image(RRS_SIZE, '\0');
  // The pattern repeats every 251 bytes, which does not line up with the 256-byte path fields, so
  // data moved by a whole field would still show up as a difference.
  for (size_t i = 0; i < image.size(); ++i) image[i] = char((i * 7 + 3) % 251);
  // A load refuses a path without its terminator, so the last byte of each 256-byte field is
  // zeroed. The one set after the loop lies outside these 256-byte steps.
  for (size_t off = offsetof(RRS, work_area); off < offsetof(RRS, drv_action); off += 256) image[off + 255] = 0;
  image[offsetof(RRS, drv_action) + 257] = 0;
  return image;
}

// An image of the previous layout with the given request type.
std::string old_image(uint16_t reqtype) {
  std::string image(RRSFILE_11_SIZE, '\0');
  // The values run from 1 to 200 and are never zero, so bytes that the conversion clears can be
  // told from bytes that it copied.
  for (size_t i = 0; i < image.size(); ++i) image[i] = char(1 + i % 200);
  for (size_t off = offsetof(RRS, work_area); off < offsetof(RRS, drv_action); off += 256) image[off + 255] = 0;
  image[offsetof(RRS, drv_action) + 257] = 0;
  // The request type at byte 8 decides whether a start-up load converts an old record or sets it
  // aside.
  std::memcpy(&image[8], &reqtype, 2);
  return image;
}

class StatusFile : public CmTest {};

TEST_F(StatusFile, SaveCreatesTheFileAndLoadGivesItBackByteForByte) {
  auto rec = make_record();
  cm_save_status(ctx(), at("rrstatus").c_str(), rec.get());
  EXPECT_EQ(fs::file_size(at("rrstatus")), RRS_SIZE);
  EXPECT_EQ(read_file(at("rrstatus")), bytes_of(*rec));

  // The load is checked against a file written directly with varied bytes, since a record that is
  // mostly zero could hide a field that was not read.
  write_file(at("rrstatus"), varied_image());
  RRS back;
  EXPECT_EQ(cm_load_status(ctx(), at("rrstatus").c_str(), &back, 0), CO_OK);
  EXPECT_EQ(bytes_of(back), varied_image());
}

// Start-up loads (recover set): what the file was, what the load answers,
// and what is left at the path and at path + ".err".
struct RecoverCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  std::optional<std::string> older_err;
  uint16_t expect_rc;
  bool set_aside;  // the file moved to ".err" (KVXCM170E)
};

TEST_F(StatusFile, StartUpLoadRecoversEachKindOfFile) {
  std::string unterminated = varied_image();
  // Fills the whole field, terminator included; the size stays right, so only the content check
  // can refuse this file.
  std::memset(&unterminated[offsetof(RRS, cfname)], 'x', 256);
  // The size is judged first: neither 9000 bytes nor one byte too many matches a known layout. A
  // file of the old size is converted for an install request and set aside for a remove request.
  const RecoverCase cases[] = {
      {"no file: cold start", std::nullopt, std::nullopt, CM_RC_NOT_FOUND, false},
      {"whole record", varied_image(), std::nullopt, CO_OK, false},
      {"old layout, install", old_image(INSTALL_REQ), std::nullopt, CM_RC_CONVERTED, false},
      {"old layout, remove", old_image(REMOVE_REQ), std::nullopt, CM_RC_NOT_FOUND, true},
      {"9000 bytes, older .err", std::string(9000, 'a'), std::string("older"), CM_RC_NOT_FOUND, true},
      {"zero header only", std::string(RRS_HEADER_SIZE, '\0'), std::nullopt, CM_RC_NOT_FOUND, true},
      {"one byte too long", varied_image() + "x", std::nullopt, CM_RC_NOT_FOUND, true},
      {"path without terminator", unterminated, std::nullopt, CM_RC_NOT_FOUND, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(at("rrstatus"));
    fs::remove(at("rrstatus.err"));
    if (c.file) write_file(at("rrstatus"), *c.file);
    if (c.older_err) write_file(at("rrstatus.err"), *c.older_err);
    // The log runs on through all cases, so the message is counted as a difference.
    size_t damaged_before = count_in_log("KVXCM170E");
    RRS rec;
    EXPECT_EQ(cm_load_status(ctx(), at("rrstatus").c_str(), &rec, 1), c.expect_rc);
    EXPECT_EQ(count_in_log("KVXCM170E") - damaged_before, c.set_aside ? 1u : 0u);
    if (c.set_aside) {
      EXPECT_FALSE(fs::exists(at("rrstatus")));
      // The refused file is kept unchanged for diagnosis and replaces an older ".err" file, as the
      // 9000-byte case shows.
      EXPECT_EQ(read_file(at("rrstatus.err")), *c.file);
    } else {
      EXPECT_EQ(fs::exists(at("rrstatus.err")), c.older_err.has_value());
    }
  }
}

TEST_F(StatusFile, OldInstallRecordIsConvertedFieldByField) {
  std::string old = old_image(INSTALL_REQ);
  write_file(at("rrstatus"), old);
  RRS rec;
  ASSERT_EQ(cm_load_status(ctx(), at("rrstatus").c_str(), &rec, 1), CM_RC_CONVERTED);
  std::string now = bytes_of(rec);
  // Three blocks are carried over: the first 3880 bytes stay in place, 484 bytes move from 3908 to
  // 4012, and 572 bytes move from 4676 to 7084.
  EXPECT_EQ(now.substr(0, 3880), old.substr(0, 3880));
  EXPECT_EQ(now.substr(4012, 484), old.substr(3908, 484));
  EXPECT_EQ(now.substr(7084, 572), old.substr(4676, 572));
  auto zero = [&](size_t from, size_t to) { return now.substr(from, to - from) == std::string(to - from, '\0'); };
  // The gaps between the copied blocks and the rest up to RRS_SIZE must be zero. With the blocks
  // above, this accounts for every byte of the new record, so nothing else of the old one can leak
  // into it.
  EXPECT_TRUE(zero(3880, 4012));
  EXPECT_TRUE(zero(4012 + 484, 7084));
  EXPECT_TRUE(zero(7084 + 572, RRS_SIZE));
}

TEST_F(StatusFile, NormalLoadOfAMissingFileEndsTheProcessAsAFailure) {
  std::string path = at("rrstatus");
  // This load does not return, so it runs in a forked child. Should it return after all, the child
  // would end with 0 and the exit code check would fail.
  int code = in_child([&](CO_CTX c) {
    RRS rec;
    cm_load_status(c, path.c_str(), &rec, 0);
    return 0;
  });
  EXPECT_EQ(code, CO_EXIT_FATAL);
  EXPECT_TRUE(logged("KVXCM008E"));
}

TEST_F(StatusFile, ChecksumCoversWhatADriverMustNotChange) {
  struct Change {
    const char* what;
    size_t offset;
    bool counts;
  };
  // The slot with index 2 is the one that calc_checksum is told to leave out below.
  const size_t own_slot = offsetof(RRS, slot) + 2 * sizeof(DRIVER_SLOT);
  const Change changes[] = {
      {"the slot left out", own_slot + 5, false},
      {"checksum", offsetof(RRS, checksum), false},
      {"take_backups .. num_cfs", offsetof(RRS, extend_jfs) + 1, false},
      {"a path", offsetof(RRS, cfname) + 3, false},
      {"the report", offsetof(RRS, report) + 10, false},
      {"rpt_word", offsetof(RRS, rpt_word), false},
      {"cfi", offsetof(RRS, cfi), true},
      {"minst", offsetof(RRS, minst), true},
      {"req_id", offsetof(RRS, rid) + 5, true},
      {"reqdata", offsetof(RRS, reqdata) + 100, true},
      {"another slot", offsetof(RRS, slot) + 3, true},
      {"togen", 1, true},
  };
  auto rec = make_record(INSTALL_REQ, 2);
  const uint16_t base = calc_checksum(ctx(), rec.get(), 2);
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    RRS changed = *rec;
    // An XOR with a nonzero value changes the byte whatever it held, so a checksum that stays
    // equal means that the byte is not covered.
    reinterpret_cast<uint8_t*>(&changed)[c.offset] ^= 0x5A;
    EXPECT_EQ(calc_checksum(ctx(), &changed, 2) != base, c.counts);
  }
  // The same slot that was ignored with index 2 must count with index 7, because that index
  // matches no slot.
  RRS own_changed = *rec;
  reinterpret_cast<uint8_t*>(&own_changed)[own_slot] ^= 1;
  EXPECT_NE(calc_checksum(ctx(), &own_changed, 7), calc_checksum(ctx(), rec.get(), 7)) << "index 7 leaves no slot out";
}

#ifdef KVX_FAULT_POINTS
// Set in the forked child only; the parent's copy stays 0, so its own saves run to the end.
unsigned g_kill_at = 0;
void kill_at(unsigned step) {
  // SIGKILL cannot be caught, so the file is left just as the writes before this step made it.
  if (step == g_kill_at) ::raise(SIGKILL);
}

// Saves `rec` in a child killed before write step `step`.
int save_killed_at(unsigned step, const std::string& path, const RRS& rec) {
  // Gives 128 + SIGKILL when the step was reached, and 0 when the save finished first.
  return CmTest::in_child([&](CO_CTX c) {
    g_kill_at = step;
    cm_set_fault_hook(kill_at);
    cm_save_status(c, path.c_str(), &rec);
    return 0;
  });
}

TEST_F(StatusFile, SaveKilledAtEachWriteLeavesTheOldHeaderOrTheNew) {
  auto old_rec = make_record();
  auto new_rec = make_record();
  new_rec->minst = 7;
  new_rec->reqdata[2000] = 9;  // in the body
  const std::string old_bytes = bytes_of(*old_rec), new_bytes = bytes_of(*new_rec);
  const std::string head_old = old_bytes.substr(0, RRS_HEADER_SIZE), head_new = new_bytes.substr(0, RRS_HEADER_SIZE);
  const std::string body_old = old_bytes.substr(RRS_HEADER_SIZE), body_new = new_bytes.substr(RRS_HEADER_SIZE);
  struct Case {
    unsigned step;
    std::string head, body;
  };
  // Saving over an existing file takes two writes, the body and then the header. Killed before the
  // second, the file holds the new body under the old header. Step 3 is never reached, so that
  // save completes.
  const Case cases[] = {{1, head_old, body_old}, {2, head_old, body_new}, {3, head_new, body_new}};
  for (const auto& c : cases) {
    SCOPED_TRACE("killed before write " + std::to_string(c.step));
    // A complete save puts the old record back, since the case before may have left a mixed or new
    // one.
    cm_save_status(ctx(), at("rrstatus").c_str(), old_rec.get());
    int code = save_killed_at(c.step, at("rrstatus"), *new_rec);
    EXPECT_EQ(code, c.step == 3 ? 0 : 128 + SIGKILL);
    RRS back;
    // Header and body may come from different saves, and the load must still accept the file, as
    // its size and paths are in order.
    ASSERT_EQ(cm_load_status(ctx(), at("rrstatus").c_str(), &back, 1), CO_OK);
    std::string got = bytes_of(back);
    EXPECT_EQ(got.substr(0, RRS_HEADER_SIZE), c.head);
    EXPECT_EQ(got.substr(RRS_HEADER_SIZE), c.body);
  }
}

TEST_F(StatusFile, NewFileKilledBeforeItsBodyIsSetAsideAtStartUp) {
  auto rec = make_record();
  // A new file takes three writes: a zero header, the body, then the real header. A kill therefore
  // hits at each of these steps, also at 3, which an existing file never reaches.
  for (unsigned step : {1u, 2u, 3u}) {
    SCOPED_TRACE("killed before write " + std::to_string(step));
    // The file must be absent, or the save would take the two-write course of an existing file.
    fs::remove(at("rrstatus"));
    fs::remove(at("rrstatus.err"));
    EXPECT_EQ(save_killed_at(step, at("rrstatus"), *rec), 128 + SIGKILL);
    RRS back;
    uint16_t rc = cm_load_status(ctx(), at("rrstatus").c_str(), &back, 1);
    if (step < 3) {
      // Nothing or the 512 zero bytes only: too short, kept aside.
      EXPECT_EQ(rc, CM_RC_NOT_FOUND);
      EXPECT_EQ(fs::file_size(at("rrstatus.err")), step == 1 ? 0u : RRS_HEADER_SIZE);
    } else {
      // The body is there under the zero header of a new file.
      EXPECT_EQ(rc, CO_OK);
      // A file of full size is accepted even with its header still zero, so the caller gets the
      // saved body with header fields that are all zero.
      EXPECT_EQ(bytes_of(back).substr(RRS_HEADER_SIZE), bytes_of(*rec).substr(RRS_HEADER_SIZE));
      EXPECT_EQ(bytes_of(back).substr(0, RRS_HEADER_SIZE), std::string(RRS_HEADER_SIZE, '\0'));
    }
  }
}
#endif

}  // namespace
