// The change-file handle: offsets placed from the envelope, every common
// section read back field by field, the driver names of the general types,
// the envelope's rejections, the version of a created file, short sections,
// and the older format's trailer.
#include "mora/cc/cc_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mora/cc/tests/cc_testenv.h"
#include "mora/cc/tests/cf_samples.h"

namespace {

using cf::Bytes;

// The tests work on the h_ and env_ inherited from the base fixture: they build a change file in
// memory, open it into that pair, and then check the offsets or read one section through h_. An
// offset is a position in the file, so a wrong one shows up twice, as a wrong sum and as a section
// that reads back as garbage.
class Handle : public CcTest {};

// Each section starts where the one before it ends, and the sums follow that chain. The envelope
// takes 2752 bytes, two software prerequisites of 96 end at 2944, one hardware prerequisite of 188
// at 3132, three tokens of 66 at 3330, one remote directory of 720 at 4050, and 1213 bytes of
// products at 5263. Two 2-byte condition lengths and 13 bytes of text then lead to 5280.
TEST_F(Handle, OffsetsEqualTheHandSumsAndEveryRecordReadsBack) {
  ASSERT_EQ(open_bytes(cf::full_file()), 0);
  EXPECT_EQ(h_.swp_offset, 2752u);
  EXPECT_EQ(h_.hwp_offset, 2752u + 2 * 96);
  EXPECT_EQ(h_.tok_offset, 2944u + 188);
  EXPECT_EQ(h_.rdir_offset, 3132u + 3 * 66);
  EXPECT_EQ(h_.prd_offset, 3330u + 720);
  EXPECT_EQ(h_.cond_lines, 4050u + 1213);
  EXPECT_EQ(h_.cond_offset, 5263u + 4);
  EXPECT_EQ(h_.dys_offset, 5267u + 13);
  EXPECT_EQ(h_.drv_offset, 5280u + 2851);
  EXPECT_EQ(h_.dys_length, 2851u);
  EXPECT_EQ(h_.majorvers, 2u);
  EXPECT_EQ(h_.drv, nullptr);
  EXPECT_STREQ(env_.description, "a change file");
  EXPECT_EQ(env_.productslen, 1213u);

  SW_PREREQ swp[2];
  ASSERT_EQ(cc_read_sw_pre(ctx(), &h_, swp), 0);
  // The second entry is compared, not the first, so a wrong record stride shows. The whole 76-byte
  // name is matched, including the bytes around the text.
  Bytes second = cf::glob("ACME.LIB.FIX");
  EXPECT_EQ(std::memcmp(&swp[1].global_name, second.data(), 76), 0);

  HW_PREREQ hwp[1];
  ASSERT_EQ(cc_read_hw_pre(ctx(), &h_, hwp), 0);
  EXPECT_STREQ(hwp[0].name, "MEMORY");
  EXPECT_EQ(hwp[0].op, HW_OP_GE);
  EXPECT_STREQ(hwp[0].value, "64");

  DC_TOKEN tok[3];
  ASSERT_EQ(cc_read_tokens(ctx(), &h_, tok), 0);
  EXPECT_STREQ(tok[0].name, "DIR");
  EXPECT_STREQ(tok[0].value, "/opt/acme");
  EXPECT_EQ(tok[0].os, 11);
  EXPECT_EQ(tok[1].os, 99);
  EXPECT_STREQ(tok[2].value, "fast");
  EXPECT_EQ(tok[2].os, 5);

  RDIR rdir[1];
  ASSERT_EQ(cc_read_rem_dir(ctx(), &h_, rdir), 0);
  EXPECT_STREQ(rdir[0].server, "nfs1");
  EXPECT_STREQ(rdir[0].exported_dir, "/export/tools");
  EXPECT_STREQ(rdir[0].export_options, "ro");
  EXPECT_STREQ(rdir[0].mounted_fs, "/mnt/tools");
  EXPECT_STREQ(rdir[0].mount_options, "soft");

  // The text is 13 bytes and the array 14, so the zeroed last byte ends the string for the
  // comparison. The lengths 6 and 7 split it into "OS=WIN" and "|OS=DOS": the bar belongs to the
  // second line.
  char text[14] = {};
  uint16_t lens[2] = {};
  ASSERT_EQ(cc_read_condition(ctx(), &h_, text, lens), 0);
  EXPECT_EQ(lens[0], 6);
  EXPECT_EQ(lens[1], 7);
  EXPECT_STREQ(text, "OS=WIN|OS=DOS");
}

// A section with no entries takes no room, so the running offset never leaves the end of the
// envelope.
TEST_F(Handle, AFileWithoutSectionsHasEveryOffsetAt2752) {
  ASSERT_EQ(open_bytes(cf::Envelope().image()), 0);
  for (uint32_t offset : {h_.swp_offset, h_.hwp_offset, h_.tok_offset, h_.rdir_offset, h_.prd_offset, h_.cond_lines,
                          h_.cond_offset, h_.dys_offset, h_.drv_offset})
    EXPECT_EQ(offset, 2752u);
  // With a count of zero the readers have nothing to store, so a null buffer is accepted and the
  // result is 0.
  EXPECT_EQ(cc_read_sw_pre(ctx(), &h_, nullptr), 0);
  EXPECT_EQ(cc_read_hw_pre(ctx(), &h_, nullptr), 0);
  EXPECT_EQ(cc_read_tokens(ctx(), &h_, nullptr), 0);
  EXPECT_EQ(cc_read_rem_dir(ctx(), &h_, nullptr), 0);
}

// Major version 1 changes the stride of the token section from 66 to 62 bytes. Two tokens
// therefore end at 2752 + 124 = 2876, where the remote directory starts; a reader using 66 would
// look for it 8 bytes too far on. The records in memory keep the newer layout, and their os field,
// which the file does not hold, is set to 99.
TEST_F(Handle, AnR10FileHas62ByteTokensReadAs66WithEveryOperatingSystem) {
  cf::Envelope e;
  e.majorvers = 1, e.numdeftokens = 2, e.numremotedirs = 1;
  ASSERT_EQ(open_bytes(cf::cat({e.image(), cf::parm("A", "one"), cf::parm("B", "two"),
                                cf::rdir("srv", "/e", "/m")})),
            0);
  EXPECT_EQ(h_.rdir_offset, 2752u + 2 * 62);
  DC_TOKEN tok[2];
  // The buffer is filled with a pattern first, so an os field the reader forgot to set could not
  // pass for 99 by chance.
  std::memset(tok, 0x55, sizeof tok);
  ASSERT_EQ(cc_read_tokens(ctx(), &h_, tok), 0);
  EXPECT_STREQ(tok[0].name, "A");
  EXPECT_STREQ(tok[1].value, "two");
  EXPECT_EQ(tok[0].os, 99);
  EXPECT_EQ(tok[1].os, 99);
  RDIR rdir[1];
  ASSERT_EQ(cc_read_rem_dir(ctx(), &h_, rdir), 0);
  EXPECT_STREQ(rdir[0].server, "srv");
}

// The driver names in the envelope are replaced while the file is opened, depending on cftype:
// types 2, 4, 5, 11 and 15 get the system's names whatever the file says, and the other types
// below 16 keep what was stored. The prerequisite command is left alone in both groups.
TEST_F(Handle, GeneralTypesRunTheSystemsDriversOthersKeepTheirNames) {
  for (uint16_t type = 0; type < 16; ++type) {
    cf::Envelope e;
    e.cftype = type;
    ASSERT_EQ(open_bytes(e.image()), 0) << type;
    const bool general = type == 2 || type == 4 || type == 5 || type == 11 || type == 15;
    EXPECT_STREQ(env_.install_drv, general ? "kvxcmi" : "inst.exe") << type;
    EXPECT_STREQ(env_.remove_drv, general ? "kvxcmr" : "rem.exe") << type;
    EXPECT_STREQ(env_.accept_drv, general ? "kvxcma" : "acc.exe") << type;
    EXPECT_STREQ(env_.activate_drv, general ? "kvxcmt1" : "act.exe") << type;
    EXPECT_STREQ(env_.uninstall_drv, general ? "kvxcmu" : "unin.exe") << type;
    EXPECT_STREQ(env_.prereq_cmd, "prereq") << type;
    // The next round opens into the same h_, so the file is closed here before its number is
    // overwritten.
    cc_close(ctx(), &h_);
  }
}

// A failed open must leave h_.handle at -1, so that a caller who closes it anyway does no harm.
// The code and the logged text are both checked, since two of the cases share CC_ERR_SHORT_READ
// and differ only in their message.
TEST_F(Handle, ABadEnvelopeIsRefusedWithItsCodeAndMessagesAndTheHandleClosed) {
  struct Case {
    const char* what;
    std::function<Bytes()> bytes;
    uint16_t rc;
    std::vector<const char*> messages;
  };
  const Case cases[] = {
      {"signature",
       [] {
         cf::Envelope e;
         e.signature = "Quillon XX";
         return e.image();
       },
       CC_ERR_SIGNATURE, {"KVXCC002E", "Quillon XX", "KVXCC216I"}},
      {"version 5",
       [] {
         cf::Envelope e;
         e.majorvers = 5;
         return e.image();
       },
       CC_ERR_VERSION, {"KVXCC003E"}},
      {"shorter than the envelope",
       [] {
         Bytes b = cf::Envelope().image();
         b.resize(2000);
         return b;
       },
       CC_ERR_SHORT_READ, {"KVXCC004E", "2000"}},
      {"description without its terminator",
       [] {
         Bytes b = cf::Envelope().image();
         // The description occupies 244 bytes from offset 116. Filling it to the last byte leaves
         // no NUL inside the field, and the message names the offset where the field starts.
         std::memset(b.data() + 116, 'x', 244);
         return b;
       },
       CC_ERR_SHORT_READ, {"KVXCC127E", "at offset 116"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_bytes(c.bytes()), c.rc);
    EXPECT_EQ(h_.handle, -1);
    for (const char* m : c.messages) EXPECT_LOGGED(m);
  }
  // The signature is compared with its sixteenth byte forced to NUL.
  Bytes b = cf::Envelope().image();
  // Blanks in bytes 10 to 14 are part of the comparison, so a signature padded with spaces is
  // refused. The '!' in byte 15 has no say in that, being overwritten before the comparison.
  std::memset(b.data() + 10, ' ', 6);
  b[15] = std::byte{'!'};
  EXPECT_EQ(open_bytes(b), CC_ERR_SIGNATURE);
}

// The version is worked out from the fields in use and the highest need wins: 2 by default, 3 for
// cost, flags, duration, key name or remote directories, 4 for to_be_cut. The value the caller put
// in majorvers is ignored, and the result goes to the envelope, the handle and the file alike.
TEST_F(Handle, ACreatedFileGetsTheVersionOfTheFeaturesItUses) {
  struct Case {
    const char* what;
    std::function<void(CF_ENVELOPE&)> set;
    uint32_t version;
  };
  const Case cases[] = {
      {"nothing, though the caller said 4", [](CF_ENVELOPE& e) { e.majorvers = 4; }, 2},
      {"to_be_cut", [](CF_ENVELOPE& e) { e.to_be_cut = 1; }, 4},
      {"to_be_cut and cost", [](CF_ENVELOPE& e) { e.to_be_cut = 2, e.cost = 1; }, 4},
      {"cost", [](CF_ENVELOPE& e) { e.cost = 10; }, 3},
      {"flags", [](CF_ENVELOPE& e) { e.flags = CF_FLAG_INTERACTIVE; }, 3},
      {"a byte of the installation duration", [](CF_ENVELOPE& e) { e.inst_duration[2] = 30; }, 3},
      {"a byte of the data access key name", [](CF_ENVELOPE& e) { e.dak_name[9] = 'k'; }, 3},
      {"remote directories", [](CF_ENVELOPE& e) { e.numremotedirs = 1; }, 3},
  };
  const std::string path = dir() + "/new.cf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The envelope has to start zeroed: a single non-zero byte anywhere in the duration or the key
    // name counts as use of that feature and raises the version.
    CF_ENVELOPE e{};
    co::bytes::field_put(e.signature, CC_SIGNATURE);
    c.set(e);
    ASSERT_EQ(cc_open(ctx(), path.c_str(), 66305, CC_OPEN_CREATE, nullptr, &h_, &e), 0);
    EXPECT_EQ(e.majorvers, c.version);
    EXPECT_EQ(h_.majorvers, c.version);
    ASSERT_EQ(cc_close(ctx(), &h_), 0);
    Bytes file = cf::read(path);
    // The same path is created anew in each round. The exact size shows that the file consists of
    // the envelope alone, even where the envelope announces a remote directory.
    ASSERT_EQ(file.size(), 2752u);
    EXPECT_EQ(co::bytes::load32be(file.data() + 16), c.version);
  }
}

// The values are picked so that a swapped or narrowed field cannot go unnoticed: 66051 is 00 01 02
// 03 in bytes, and 70000 does not fit in 16 bits. The raw file is checked first and the reopened
// envelope second, because a writer and reader with the same mistake would still agree with each
// other.
TEST_F(Handle, AWrittenEnvelopeHasTheFileOrderAndReadsBackTheSame) {
  CF_ENVELOPE e{};
  co::bytes::field_put(e.signature, CC_SIGNATURE);
  co::bytes::field_put(e.description, "round trip");
  e.cftype = 3, e.cost = 66051, e.flags = 0x12380, e.dys_length = 70000, e.creation_date = {2026, 12, 17, 7, 30, 5, 0};
  e.compression.kind = 2, e.compression.ccsid = 850;
  const std::string path = dir() + "/rt.cf";
  ASSERT_EQ(cc_open(ctx(), path.c_str(), 66305, CC_OPEN_CREATE, nullptr, &h_, &e), 0);
  ASSERT_EQ(cc_close(ctx(), &h_), 0);
  Bytes file = cf::read(path);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(file.data());
  EXPECT_EQ(co::bytes::load32be(b + 2520), 66051u);
  EXPECT_EQ(co::bytes::load16be(b + 674), 850);  // kind 2: big-endian
  // Of 0x12380 the low half 0x2380 is written as 23 80 and followed by two zero bytes, which a
  // big-endian 32-bit load sees as 0x23800000.
  EXPECT_EQ(co::bytes::load32be(b + 2496), 0x23800000u);  // low 16 bits first, then zeros
  EXPECT_EQ(co::bytes::load16be(b + 2504), 2026);

  ASSERT_EQ(open(path), 0);
  EXPECT_EQ(env_.cost, 66051u);
  EXPECT_EQ(env_.flags, 0x2380u);  // bits above 15 are not kept
  EXPECT_EQ(env_.dys_length, 70000u);
  EXPECT_EQ(env_.compression.ccsid, 850);
  EXPECT_EQ(env_.creation_date.month, 12);
  EXPECT_STREQ(env_.description, "round trip");

  // Any other compression kind keeps the code page in the writer's order.
  for (uint8_t kind : {0, 1}) {
    cf::Envelope f;
    f.comp_kind = kind, f.comp_ccsid = 437;
    ASSERT_EQ(open_bytes(f.image()), 0);
    EXPECT_EQ(env_.compression.ccsid, 437) << int(kind);
  }
}

// The envelope promises two records of 188 bytes and the file holds one. Opening succeeds, since
// it does not look into the sections; the reader finds the shortage. Closing stays the caller's
// task after such a failure.
TEST_F(Handle, ASectionCutShortIsAShortReadNamingTheFileAndTheHandleStaysOpen) {
  cf::Envelope e;
  e.numhwprereqs = 2;
  const std::string path = file("cut.cf", cf::cat({e.image(), cf::hw_prereq("CPU", 1, "2")}));
  ASSERT_EQ(open(path), 0);
  HW_PREREQ hwp[2];
  EXPECT_EQ(cc_read_hw_pre(ctx(), &h_, hwp), CC_ERR_SHORT_READ);
  EXPECT_LOGGED("KVXCC004E");
  EXPECT_LOGGED(path);
  EXPECT_NE(h_.handle, -1);
}

TEST_F(Handle, CorruptSectionsGiveACodeAndAMessage) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<uint16_t(CO_CTX, cfhandle*)> read;
    const char* message;
  };
  cf::Envelope tokens;
  // The count claims 65535 x 66 = 4325310 bytes where a single token is stored. The buffer below
  // has room for the full count, so the end of the file is the limit that is met.
  tokens.numdeftokens = 65535;
  cf::Envelope hw;
  hw.numhwprereqs = 1;
  Bytes bad_hw = cf::hw_prereq("CPU", 1, "2");
  // The value field covers bytes 86 to 187 of the record, so this overwrites its terminator too.
  // The record starts at 2752, which puts the field at 2838, the offset in the message.
  std::memset(bad_hw.data() + 86, 'v', 102);
  std::vector<DC_TOKEN> tok(65535);
  HW_PREREQ hwp[1];
  const Case cases[] = {
      {"a count that runs past the end", cf::cat({tokens.image(), cf::token("A", "b", 1)}),
       [&](CO_CTX c, cfhandle* h) { return cc_read_tokens(c, h, tok.data()); }, "KVXCC004E"},
      {"a value without its terminator", cf::cat({hw.image(), bad_hw}),
       [&](CO_CTX c, cfhandle* h) { return cc_read_hw_pre(c, h, hwp); }, "at offset 2838"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(open_bytes(c.bytes), 0);
    EXPECT_EQ(c.read(ctx(), &h_), CC_ERR_SHORT_READ);
    EXPECT_LOGGED(c.message);
    cc_close(ctx(), &h_);
  }
  // Sections that together pass 4 GB cannot be placed.
  cf::Envelope huge;
  // Each length fits in 32 bits, but their sum does not. Added with wrap-around, 2752 plus twice
  // 0xFFFFFFF0 would give 2720, which looks like a usable offset.
  huge.productslen = 0xFFFFFFF0, huge.dys_length = 0xFFFFFFF0;
  EXPECT_EQ(open_bytes(huge.image()), CC_ERR_SHORT_READ);
  EXPECT_LOGGED("beyond 4 GB");
  EXPECT_EQ(h_.handle, -1);
}

// The first close sets the handle to -1 and the second sees that and returns 0. Without the mark,
// a second close could hit another file that had been given the same number meanwhile.
TEST_F(Handle, CloseTwiceClosesOnce) {
  ASSERT_EQ(open_bytes(cf::Envelope().image()), 0);
  EXPECT_EQ(cc_close(ctx(), &h_), 0);
  EXPECT_EQ(h_.handle, -1);
  EXPECT_EQ(cc_close(ctx(), &h_), 0);
}

// This format has no envelope, so the open fills env_ with made-up values: a fixed signature,
// version 2.2, type 170 and no products. The name passed as "OLD.CF" is the one that appears in
// the log.
TEST_F(Handle, TheOlderFormatIsKnownByItsTrailer) {
  ASSERT_EQ(cc_open_qlon2_cf(ctx(), file("old.cf", cf::qlon2_file(100, 32)).c_str(), 0, CC_OPEN_READ, "OLD.CF", &h_, &env_), 0);
  EXPECT_STREQ(env_.signature, "Quillon/2 CF");
  EXPECT_EQ(env_.majorvers, 2u);
  EXPECT_EQ(env_.minorvers, 2u);
  EXPECT_EQ(env_.cftype, 170);
  EXPECT_EQ(env_.classification, 0x10300000u);
  EXPECT_EQ(env_.productslen, 0u);
  EXPECT_EQ(env_.global_name.offset[0], 0xFF);
  EXPECT_EQ(h_.drv_offset, 0u);
  EXPECT_NE(h_.handle, -1);
  EXPECT_LOGGED("KVXCC227I");
  EXPECT_LOGGED("OLD.CF");
  cc_close(ctx(), &h_);

  struct Case {
    const char* what;
    Bytes bytes;
    uint16_t rc;
    const char* message;
  };
  // The trailer's place is read from the file itself and has to be checked before use. At
  // 0xFFFFFFFF even a small step into the trailer overflows 32 bits, and a file of two bytes
  // cannot hold the position at all.
  const Case cases[] = {
      {"wrong magic", cf::qlon2_file(100, 32, 0xAB020563), CC_ERR_SIGNATURE, "KVXCC100E"},
      {"trailer beyond the file", cf::qlon2_file(100, 1000000), CC_ERR_SHORT_READ, "KVXCC004E"},
      {"trailer at the 32-bit end", cf::qlon2_file(100, 0xFFFFFFFF), CC_ERR_SHORT_READ, "KVXCC004E"},
      {"file shorter than a trailer", Bytes(2), CC_ERR_SHORT_READ, "KVXCC004E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cc_open_qlon2_cf(ctx(), file("bad.cf", c.bytes).c_str(), 0, CC_OPEN_READ, nullptr, &h_, &env_), c.rc);
    EXPECT_EQ(h_.handle, -1);
    EXPECT_LOGGED(c.message);
  }
}

TEST_F(Handle, TheOlderFormatIsReadOnlyAndAnotherOpenTypeTouchesNothing) {
  // These marks stand for a handle in use; the refused call must return before it resets or fills
  // anything.
  h_.handle = 1234, h_.drv_offset = 99;
  EXPECT_EQ(cc_open_qlon2_cf(ctx(), file("old.cf", cf::qlon2_file(100, 32)).c_str(), 0, CC_OPEN_CREATE, nullptr, &h_, &env_),
            CC_ERR_NO_MEMORY);
  EXPECT_EQ(h_.handle, 1234);
  EXPECT_EQ(h_.drv_offset, 99u);
  // No file was ever opened as 1234, so the mark is taken back before a later close can act on it.
  h_.handle = -1;
}

}  // namespace
