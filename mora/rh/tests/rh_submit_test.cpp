// 'SR' through rb_api_h: the check bits handed to validation, the answers
// of the common road, the server-to-server road, check-only requests,
// domain lists, plans and target procedures, and malformed blocks.
//
// One test per process (the database fixture): ctest runs each alone.
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mora/co/recxlat.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/rh_sched.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/rh/tests/rh_request_env.h"
#include "outside/kvxpl/kvxpl.h"

namespace {

using namespace rh_test;

// Sends 'SR' blocks through call and compares the return code, the entry left in the block and the
// records on the KVXRHIPT queue; the test of the check bits alone works without fixture or block.
// The usual path is session, then sr_block, then an edit at a fixed offset from RB_SR_ENTRY, then
// call. Tables that count records keep one running total over their rows, so a row's expected
// count depends on the rows before it. The state of the request handler and the scheduler is
// shared: a test that changes it affects the requests after it.
TEST(SubmitBits, CheckBitsByTypeActionAndFlags) {
  struct Case {
    const char* what;
    // Filled by position: request type, check level (1 reduced, 2 check only), entry flags, forced
    // word, update mode and whether the source is remote.
    rh::SrCheck c;
    // The expected words differ by single bits. An uncatalogued variant loses 0x1000 of the file
    // word (0x19080 becomes 0x18080), and a remote source loses 0x10000 as well (0x8080). A forced
    // install loses 0x40040 of the target word (0x24c015a becomes 0x248011a).
    uint32_t file, target;
  } cases[] = {
      {"install, full checks", {1, 0, 0, 0, 0, false}, 0x19080, 0x24c015a},
      {"install, reduced checks", {1, 1, 0, 0, 0, false}, 0x19080, 0x400012},
      {"install, check only", {1, 2, 0, 0, 0, false}, 0x19080, 0x400012},
      {"forced install", {1, 0, 0, 16, 0, false}, 0x19080, 0x248011a},
      {"forced secondary install", {11, 0, 0, 16, 0, false}, 0x19080, 0x248011a},
      {"install forced word not 16", {1, 0, 0, 8, 0, false}, 0x19080, 0x24c015a},
      {"forced word on a remove", {2, 0, 0, 16, 0, false}, 0x19080, 0x24c015a},
      {"verify CM", {71, 0, 0, 0, 0, false}, 0x19080, 0x34c015a},
      {"verify CM, reduced", {71, 1, 0, 0, 0, false}, 0x19080, 0x400012},
      {"retrieve from a remote source", {10, 0, RR_RETRIEVE, 0, 0, true}, 0x8080, 0x24c015a},
      {"update CM, activated", {73, 0, 0, 0, 1, false}, 0x80, 0x24c015a},
      {"update CM, rebooted", {73, 0, 0, 0, 2, false}, 0x80, 0x24c015a},
      {"update CM, other mode", {73, 0, 0, 0, 3, false}, 0x19080, 0x24c015a},
      {"uncatalogued file variant", {5, 0, 0x200, 0, 0, false}, 0x18080, 0x24c015a},
      {"uncatalogued delete", {8, 0, 0x100, 0, 0, false}, 0x18080, 0x24c015a},
      {"install with an uncatalogued flag keeps the key check", {1, 0, 0x200, 0, 0, false}, 0x19080, 0x24c015a},
      {"update CM with uncatalogued flags keeps it", {73, 0, 0x3C0, 0, 0, false}, 0x19080, 0x24c015a},
      {"remote source and uncatalogued", {10, 0, 0x42, 0, 0, true}, 0x8080, 0x24c015a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rh::sr_file_bits(c.c), c.file);
    EXPECT_EQ(rh::sr_target_bits(c.c), c.target);
  }
}

// Starts from a state in which a plain request of ALICE is answered 0, so that a refusal in a test
// comes from what that test changed.
class SubmitTest : public RhTest {
 protected:
  std::string cfg_lines() const override { return "SERVER: ws1 TCP 127.0.0.1\n"; }
  void SetUp() override {
    RhTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it is asked for again before
    // the database is used.
    if (IsSkipped()) return;
    add_profile("ADMIN", {3, 3, 3, 3, 3, 3, 0, 1, 1});  // every right, every target
    // The target must exist before set_key, which reads its record back. Its key 0x8 has no bit in
    // common with ALICE's 0x5, so the access check on TK fails.
    add_target({"TK", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
    set_key("TK", 0x8);  // a key ALICE (0x5) does not hold
    // With the handler stopped a request would be answered RQ_NOT_RUNNING, and with only the
    // scheduler stopped RB_RC_SCHED_DOWN, instead of 0.
    rh_state(ctx(), true);
    sched_state(true);
  }
  // Reads the whole record, changes the key and writes it back, so the target's other fields stay.
  // DBE_REPLACED shows that an existing record was overwritten. A failed ASSERT leaves only this
  // helper; SetUp goes on, with the test marked as failed.
  void set_key(const std::string& name, uint32_t key) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* k = name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &k, rec.get(), sizeof *rec), 0);
    rec->fixed.trg_acc_keys = key;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &k, rec.get(), sizeof *rec), DBE_REPLACED);
  }
  // A proved session of ALICE from the server machine.
  uint32_t session(uint16_t kind = RB_CLIENT_CLI) {
    // The last argument, connection handle 0, makes the session local. A server-to-server session
    // names no user, so there is no user password to prove.
    const uint32_t h = open(On("ws1", kind == RB_CLIENT_STS ? "" : "ALICE", kind, 2, 0));
    if (h && kind != RB_CLIENT_STS) {
      EXPECT_EQ(prove(h, kPwdAlice, RB_NOPW_FLG), 0);
    }
    // 0 when the start was refused, which callers must check. A failed proof marks the test as
    // failed but still returns the handle.
    return h;
  }
  // Counts the records on the queue without using them up, which is why the totals in the tests
  // only grow.
  size_t queued() { return queue_records(reader(), "KVXRHIPT").size(); }
};

// Over the remote road both ends translate the block: the queue entry a
// request or agent-work block carries must leave with its integers turned
// once (the request type in network order on the wire), so that the
// receiving end reads the type-specific data under the right type.
TEST_F(SubmitTest, TheEntryOfARequestBlockCrossesTheLinkTurnedOnce) {
  struct Case {
    const char* what;
    uint16_t code;
    size_t entry;
    // Set by hand because the translation has to know the direction: a request carries its entry
    // on the way out, 'RR' in the answer.
    uint8_t answer;  // byte 27: 1 on the way out, else an answer
  } cases[] = {{"'SR' request", RB_SCHED_REQUEST, RB_SR_ENTRY, 1}, {"'RR' answer", RB_RCV_REQUEST, RB_RR_ENTRY, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t length = c.entry + QE_EMPTY_LEN;
    // Just long enough for an entry without vectors.
    Bytes b = block(c.code, static_cast<uint16_t>(length));
    b[27] = c.answer;
    uint8_t* e = b.data() + c.entry;
    bytes::store16le(e + offsetof(QUEUE_ENTRY, type), Q_INSTALL_REQ);
    // The 64 values all differ, since 7 is odd and so no two agree modulo 256. Swapped bytes
    // therefore cannot go unnoticed.
    for (size_t i = 0; i < 64; ++i) e[QE_TYPE_DATA_OFF + i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes before = b;
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    // The type is stored low byte first, so after one turn its low byte stands second. Turned
    // twice it would be first again, and the round trip below would still succeed; only this look
    // in between tells the two apart.
    EXPECT_EQ(e[offsetof(QUEUE_ENTRY, type)], 0);
    EXPECT_EQ(e[offsetof(QUEUE_ENTRY, type) + 1], Q_INSTALL_REQ);
    co_xlate_rb(ctx(), b.data(), XLAT_FROM_NETWORK);
    EXPECT_EQ(b, before);
  }
}

TEST_F(SubmitTest, CommonRoadAnswersTable) {
  const uint32_t h = session();
  ASSERT_NE(h, 0u);
  using Edit = void (*)(Bytes&);
  // For rows that send the block as sr_block builds it. A lambda without captures converts to the
  // function pointer Edit.
  auto nothing = [](Bytes&) {};
  struct Case {
    const char* what;
    uint16_t type, action;
    std::vector<std::string> targets;
    Edit edit;
    uint16_t rc;
    // Kept apart from rc, because a check-only request is answered 0 and still leaves no record.
    bool queued;
  } cases[] = {
      {"inventory of a target", Q_RET_INV_REQ, 1, {"T1"}, nothing, 0, true},
      {"check only: nothing numbered or queued", Q_RET_INV_REQ, 2, {"T1"}, nothing, 0, false},
      {"a name that is no target", Q_RET_INV_REQ, 1, {"T1", "NOSUCH"}, nothing, RB_RC_NOT_BUILT, false},
      {"one target fails its access key among several", Q_RET_INV_REQ, 1, {"T1", "TK", "T2"}, nothing,
       RB_RC_TARGET_CHECK, false},
      {"recursion 2 with a not-before time and no date", Q_RET_INV_REQ, 1, {"T1"},
       [](Bytes& b) {
         // Offset 214 holds the recursion, 176 the year of the not-before date and 180 a part of
         // its time, so this block has a time but no date.
         bytes::store16le(b.data() + RB_SR_ENTRY + 214, 2);
         b[RB_SR_ENTRY + 180] = 10;
       },
       RB_RC_RECURSION, false},
      {"recursion 1 with a not-before date", Q_RET_INV_REQ, 1, {"T1"},
       [](Bytes& b) {
         bytes::store16le(b.data() + RB_SR_ENTRY + 214, 1);
         bytes::store16le(b.data() + RB_SR_ENTRY + 176, 2030);
       },
       RB_RC_RECURSION, false},
      {"recursion 5 is refused: the request handler has no such recursion", Q_RET_INV_REQ, 1, {"T1"},
       [](Bytes& b) {
         // A date is given too, so that the refusal comes from the value 5 and not from a missing
         // date.
         bytes::store16le(b.data() + RB_SR_ENTRY + 214, 5);
         bytes::store16le(b.data() + RB_SR_ENTRY + 176, 2030);
       },
       RB_RC_RECURSION, false},
      {"an unlisted type with a category of its own", 72, 1, {"T1"},
       [](Bytes& b) { bytes::store16le(b.data() + RB_SR_ENTRY + 412, 9); }, RB_RC_BAD_REQUEST, false},
      {"a target procedure that is not catalogued", Q_RET_INV_REQ, 1, {"T1"},
       [](Bytes& b) {
         put_text(b, RB_SR_ENTRY + 236 + 11, 65, "NO");
         put_text(b, RB_SR_ENTRY + 312, 64, "T1");
       },
       RB_RC_BAD_REQUEST, false},
  };
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = sr_block(h, c.type, c.action, c.targets);
    c.edit(b);
    const size_t from = log_size();
    EXPECT_EQ(call(b), c.rc) << log().substr(from);
    // A refused row must leave the total as it was. With targets T1, TK and T2, the failing key of
    // TK keeps the whole request off the queue, not just its own part.
    records += c.queued ? 1 : 0;
    EXPECT_EQ(queued(), records);
    const QUEUE_ENTRY e = entry_of(b);
    // Expected of refused and check-only rows as well, so status 17 in the block does not prove
    // that the request was queued.
    EXPECT_EQ(e.status, 17);
    EXPECT_EQ(e.req_id.seq_no != 0, c.queued) << "numbered only when queued";
    if (!c.queued) continue;
    EXPECT_EQ(std::string(e.req_id.user), "ALICE");
    EXPECT_EQ(std::string(e.req_id.server), "ws1");
    EXPECT_EQ(std::string(e.originator), "ws1");
    EXPECT_EQ(std::string(e.user), "ALICE");
    EXPECT_EQ(e.original_reqid, 1) << "came through the API";
    EXPECT_EQ(e.category, QE_REQUEST);
  }
}

// A client's file id names a stored file of this server or is refused with
// KVXRB173E before anything is queued: the request handler could not
// register the request's use of it, and would stop on it. Zeros (a client
// that set no file id) name no stored file.
TEST_F(SubmitTest, AFileIdOfAClientNamesAStoredFileOfThisServer) {
  const uint32_t h = session();
  ASSERT_NE(h, 0u);
  FS_UFID stored{};
  // Takes the id from the database instead of assuming one. The table builds its near misses from
  // it: the element id plus 7, and the right id with its instance plus 1.
  ASSERT_EQ(db_ufid_get(ctx(), &stored, nullptr, nullptr, "D", nullptr, nullptr, nullptr), FM_RC_OK);
  // "No file" is written with QE_NO_UFID. Zeros are an ordinary id that has to be looked up, and
  // the lookup finds nothing.
  const ufid_triple none{QE_NO_UFID, 0, QE_NO_UFID}, zeros{0, 0, 0};
  const ufid_triple file{stored.element_id, stored.instance, QE_NO_UFID};
  struct Case {
    const char* what;
    ufid_triple data, source;
    bool taken;
  } const cases[] = {
      {"no file ids", none, none, true},
      {"a stored file of this server", file, none, true},
      {"file ids of zeros", zeros, zeros, false},
      {"a data file id of zeros alone", zeros, none, false},
      {"a file id no stored file has", {stored.element_id + 7, 1, QE_NO_UFID}, none, false},
      {"a stored file's id with another instance", {stored.element_id, stored.instance + 1, QE_NO_UFID}, none,
       false},
      {"an intermediate source of zeros", none, zeros, false},
  };
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = sr_block(h, Q_RET_INV_REQ, 1, {"T1"});
    // The data file's id lies at 628 and the intermediate source's twelve bytes on, at 640. Both
    // are checked, so zeros in either one refuse the request.
    std::memcpy(b.data() + RB_SR_ENTRY + 628, &c.data, sizeof c.data);
    std::memcpy(b.data() + RB_SR_ENTRY + 640, &c.source, sizeof c.source);
    const size_t from = log_size();
    EXPECT_EQ(call(b), c.taken ? 0 : RB_RC_BAD_REQUEST) << log().substr(from);
    records += c.taken ? 1 : 0;
    EXPECT_EQ(queued(), records);
    // RB_RC_BAD_REQUEST has other causes too; the message shows that the file id was the reason.
    EXPECT_EQ(log().find("KVXRB173E", from) != std::string::npos, !c.taken) << log().substr(from);
  }
}

// The uncatalogued-file flags waive the check of a catalogued file's data
// access key only for the kinds that have an uncatalogued form; on any
// other kind they must not open a file whose key the user lacks.
TEST_F(SubmitTest, UncataloguedFlagsWaiveTheDataKeyOnlyForUncataloguedKinds) {
  const uint32_t h = session();
  ASSERT_NE(h, 0u);
  struct File {
    const char* name;
    // The user's keys and the file's mask must share a bit: 0x3 and 0x1 do, 0x3 and 0x8 do not.
    uint32_t dak;
    bool held;
  } files[] = {{"APP.HELD.REF.1", 0x1, true}, {"APP.UNHELD.REF.1", 0x8, false}};  // ALICE holds 0x3
  for (const File& f : files) {
    auto e = std::make_unique<cat_entry>();
    std::memset(e.get(), 0, sizeof *e);
    ASSERT_EQ(co_dot_to_glob(ctx(), &e->glob, f.name), 0);
    // Derived from the name, so the conversion above has to come first.
    e->subtree = co_find_subtree(ctx(), &e->glob);
    e->dak_mask = f.dak;
    const void* key = &e->glob;
    const uint16_t rc = db_put(ctx(), DB_CAT, 1, &key, e.get(), sizeof *e);
    // Either answer will do: the entry may be new or may replace one of the same name.
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  struct Kind {
    uint16_t type;
    uint32_t flags;  // besides the uncatalogued ones
    bool has_uncat_form;
  } kinds[] = {{Q_REMOVE_REQ, 0, false}, {Q_ACCEPT_REQ, 0, false}, {Q_INITIATE_REQ, 0, true},
               {QE_TYPE_STORE, 0, true}};
  for (const Kind& k : kinds) {
    // 0 is the control without a waiver. 0x3C0 sets the four bits 0x40, 0x80, 0x100 and 0x200
    // together.
    for (uint32_t uncat : {0u, 0x40u, 0x200u, 0x3C0u}) {
      for (const File& f : files) {
        SCOPED_TRACE(std::to_string(k.type) + " flags " + std::to_string(uncat) + " " + f.name);
        // Action 2 only checks, so the many combinations leave the queue empty.
        Bytes b = sr_block(h, k.type, 2, {"T1"});
        uint8_t* e = b.data() + RB_SR_ENTRY;
        bytes::store32le(e + offsetof(QUEUE_ENTRY, flags), k.flags | uncat);
        dc_glob g{};
        ASSERT_EQ(co_dot_to_glob(ctx(), &g, f.name), 0);
        // The kinds take their file from different name fields. With the same name in the three of
        // them, the loop need not know which one a kind reads.
        for (size_t at : {offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, fetch_name),
                          offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, stored_name) + offsetof(DC_HEADED_NAME, glob),
                          offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, delete_name)})
          std::memcpy(e + at, &g, sizeof g);
        const size_t from = log_size();
        call(b);
        // With flags 0x200 and the file of key 0x8, Q_INITIATE_REQ is waived and passes the key
        // check, while Q_REMOVE_REQ is not and must log KVXVL054E. The return code is left out,
        // since other checks can set it as well.
        const bool waived = uncat != 0 && k.has_uncat_form;
        const bool refused = log().substr(from).find("KVXVL054E") != std::string::npos;
        EXPECT_EQ(refused, !f.held && !waived) << log().substr(from);
      }
    }
  }
  EXPECT_EQ(queued(), 0u) << "check-only requests are never queued";
}

TEST_F(SubmitTest, DomainListsPlansAndMalformedBlocks) {
  const uint32_t h = session();
  ASSERT_NE(h, 0u);
  // A request for the servers of a domain list: no per-target check.
  Bytes d = sr_block(h, Q_RET_INV_REQ, 1, {});
  // Room for one more vector: four bytes of head and four of data. The length in the block has to
  // grow with it, or the new end marker would lie outside the block.
  d.resize(d.size() + 8);
  bytes::store16le(d.data() + RB_OFF_LENGTH, static_cast<uint16_t>(d.size()));
  bytes::store16le(d.data() + RB_SR_ENTRY + QE_FIXED_LEN, V_DOMAIN_LIST);
  bytes::store16le(d.data() + RB_SR_ENTRY + QE_FIXED_LEN + 2, 4);
  // The next vector starts after the head and the data, 4 + 4 = 8 bytes on.
  bytes::store16le(d.data() + RB_SR_ENTRY + QE_FIXED_LEN + 8, V_LAST_VECTOR);
  EXPECT_EQ(call(d), 0);
  EXPECT_EQ(queued(), 1u);

  // A plan goes through the plan library, then is numbered and queued.
  const uint32_t plans = kvxpl_calls("rb_pln_sched_req");
  Bytes p = sr_block(h, Q_EXECPLAN_REQ, 0, {"T1"});
  EXPECT_EQ(call(p), 0);
  EXPECT_EQ(kvxpl_calls("rb_pln_sched_req"), plans + 1);
  EXPECT_EQ(queued(), 2u);
  // An arbitrary code, to show that the plan library's refusal reaches the client unchanged and
  // keeps the plan off the queue.
  kvxpl_set_answer("rb_pln_sched_req", 0x3999);
  Bytes refused = sr_block(h, Q_EXECPLAN_REQ, 0, {"T1"});
  EXPECT_EQ(call(refused), 0x3999);
  kvxpl_set_answer("rb_pln_sched_req", 0);
  EXPECT_EQ(queued(), 2u);

  // A length that does not fit the block is answered RB_RC_SHORT_BLOCK. A target list that lies
  // within the block but contradicts itself is answered RB_RC_NOT_BUILT.
  struct Bad {
    const char* what;
    void (*edit)(Bytes&);
    uint16_t rc;
  } bad[] = {
      {"shorter than the entry", [](Bytes& b) { bytes::store16le(b.data() + RB_OFF_LENGTH, RB_SR_ENTRY + 100); },
       RB_RC_SHORT_BLOCK},
      {"a vector past the end",
       [](Bytes& b) { bytes::store16le(b.data() + RB_SR_ENTRY + QE_FIXED_LEN + 2, 60000); }, RB_RC_SHORT_BLOCK},
      {"a target count past its vector",
       [](Bytes& b) { bytes::store16le(b.data() + RB_SR_ENTRY + QE_FIXED_LEN + 4, 500); }, RB_RC_NOT_BUILT},
      {"a target list of zero length",
       [](Bytes& b) { bytes::store16le(b.data() + RB_SR_ENTRY + QE_FIXED_LEN + 2, 0); }, RB_RC_NOT_BUILT},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.what);
    // Built afresh for each row, so that one edit is the only thing wrong with it.
    Bytes b = sr_block(h, Q_RET_INV_REQ, 1, {"T1"});
    c.edit(b);
    EXPECT_EQ(call(b), c.rc);
  }
  EXPECT_EQ(queued(), 2u);
}

TEST_F(SubmitTest, ServerToServerRequestIsQueuedAsSentButForItsStatusAndDataFile) {
  const uint32_t h = session(RB_CLIENT_STS);
  ASSERT_NE(h, 0u);
  // The target is unknown here. On the common road such a name is refused with RB_RC_NOT_BUILT; a
  // peer's request is not held to that.
  Bytes b = sr_block(h, Q_INSTALL_REQ, 0, {"NOSUCH"});
  uint8_t* e = b.data() + RB_SR_ENTRY;
  put_text(b, RB_SR_ENTRY + 56, 16, "PEERUSER");
  put_text(b, RB_SR_ENTRY + 72, 64, "PEER");
  bytes::store32le(e + 136, 4711);
  bytes::store16le(e + 412, 3);  // a peer's category stays
  bytes::store32le(e + 628, 99);  // a data file and no intermediate source
  bytes::store16le(e + 654, 5);
  put_text(b, RB_SR_ENTRY + 658, 256, "/data/file");
  // Copied before the call, as the measure for the comparison at the end.
  const Bytes sent = b;
  rh_state(ctx(), false);
  EXPECT_EQ(call(b), 0) << "a peer's entry is queued without asking the request handler";
  const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
  ASSERT_EQ(recs.size(), 1u);
  const QUEUE_ENTRY q = record_entry(recs[0]);
  EXPECT_EQ(std::string(q.req_id.user), "PEERUSER");
  EXPECT_EQ(q.req_id.seq_no, 4711u) << "the peer's request id is kept";
  EXPECT_EQ(q.status, 17);
  EXPECT_EQ(q.category, QE_REQUEST);
  EXPECT_EQ(q.local_origin, 0);
  // The data file sent at 628 and 654 comes out as the intermediate source, and the data file's
  // own fields are emptied.
  EXPECT_EQ(q.dc_names.int_source_ufid.file_id, 99u);
  EXPECT_EQ(std::string(q.dc_names.int_source_file.name), "/data/file");
  EXPECT_EQ(q.dc_names.data_ufid.file_id, QE_NO_UFID);
  EXPECT_EQ(q.dc_names.data_file.word, 0);
  EXPECT_EQ(q.dc_names.data_file.name[0], '\0');
  // Everything else is the entry as sent.
  Bytes want(sent.begin() + RB_SR_ENTRY, sent.end());
  // Leaves out the four bytes that close a queue record behind the entry.
  Bytes got(recs[0].begin(), recs[0].end() - 4);
  // What the server may change is taken over from the record, so that the comparison covers the
  // rest: three words here, then two file ids of 12 bytes (24) and two file names of 260 bytes
  // (520).
  for (size_t off : {404u, 412u, 410u}) std::memcpy(want.data() + off, got.data() + off, 2);
  std::memcpy(want.data() + 628, got.data() + 628, 24);
  std::memcpy(want.data() + 654, got.data() + 654, 520);
  EXPECT_EQ(got, want);
}


// A person's request taken while the scheduler does not run is queued and
// answered 0x4005, so that the user interface or command line can say that
// it waits; a request handler that does not run is told first (0x4500); a
// command on a request keeps its plain answer.
TEST_F(SubmitTest, ARequestTakenWhileTheSchedulerDoesNotRunSaysSo) {
  struct Case {
    const char* what;
    uint16_t kind, type;
    bool handler_runs, scheduler_runs;
    uint16_t rc;
  } const cases[] = {
      {"the command line, the scheduler down", RB_CLIENT_CLI, Q_RET_INV_REQ, true, false, RB_RC_SCHED_DOWN},
      {"a user interface, the scheduler down", RB_CLIENT_UI, Q_RET_INV_REQ, true, false, RB_RC_SCHED_DOWN},
      {"both down: the request handler is told", RB_CLIENT_CLI, Q_RET_INV_REQ, false, false, RQ_NOT_RUNNING},
      {"a command, the scheduler down", RB_CLIENT_CLI, Q_CANCEL_CMD, true, false, 0},
      {"both running", RB_CLIENT_CLI, Q_RET_INV_REQ, true, true, 0},
  };
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t h = session(c.kind);
    ASSERT_NE(h, 0u);
    // Set after the session is open, so only the request meets the stopped parts.
    rh_state(ctx(), c.handler_runs);
    sched_state(c.scheduler_runs);
    Bytes b = sr_block(h, c.type, 1, c.type == Q_CANCEL_CMD ? std::vector<std::string>{} : std::vector<std::string>{"T1"});
    EXPECT_EQ(call(b), c.rc) << log();
    // Goes up in each row, also where the answer is not 0: RB_RC_SCHED_DOWN and RQ_NOT_RUNNING
    // report a request that was taken, and sending it again would queue it twice.
    EXPECT_EQ(queued(), ++records) << "taken all the same";
    EXPECT_NE(entry_of(b).req_id.seq_no, 0u) << "the client sees its request id";
  }
}

TEST_F(SubmitTest, SessionsOfTwoProcessesSubmitAtOnce) {
  constexpr int kEach = 5;
  const std::filesystem::path go = dir() / "go";
  // Runs in a child process. Its exit code tells where it stopped: 90 for the session, 91 for a
  // request, 0 when its five requests were taken.
  auto submitter = [&](CO_CTX c) {
    own_target_pwd(c);
    const uint32_t h = open(On("ws1", "ALICE", RB_CLIENT_CLI, 2, 0), c);
    if (!h || prove(h, kPwdAlice, RB_NOPW_FLG, c) != 0) return 90;
    // Both children wait here with their sessions open, so that their requests overlap instead of
    // following one another.
    wait_file(go);
    for (int i = 0; i < kEach; ++i) {
      Bytes b = sr_block(h, Q_RET_INV_REQ, 1, {"T1"});
      if (call(b, c) != 0) return 91;
    }
    return 0;
  };
  const size_t from = log_size();
  const pid_t a = start_child(submitter), b = start_child(submitter);
  msg_test::hand_over_file(go, "");
  EXPECT_EQ(wait_child(a), 0);
  EXPECT_EQ(wait_child(b), 0);
  const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
  ASSERT_EQ(recs.size(), 2u * kEach);
  std::set<uint32_t> numbers;
  for (const Bytes& r : recs) {
    // RB_SR_ENTRY cancels out, as the block's head is not queued. What remains is the empty entry,
    // 72 bytes for the target list with its one name, and the four closing bytes.
    ASSERT_EQ(r.size(), RB_SR_ENTRY + QE_EMPTY_LEN + 72 - RB_SR_ENTRY + 4) << "the entry and FF FF 00 00";
    EXPECT_EQ(u32(r, r.size() - 4), 0x0000FFFFu);
    EXPECT_EQ(u16(r, r.size() - 8), 0xFFFF) << "the entry's own end marker before it";
    numbers.insert(record_entry(r).req_id.seq_no);
  }
  // A set drops duplicates, so ten different numbers from ten records mean that the two processes
  // were never given the same one.
  EXPECT_EQ(numbers.size(), 2u * kEach) << "request numbers are unique per user";
  size_t lines = 0;
  for (size_t at = log().find("KVXRB111I", from); at != std::string::npos; at = log().find("KVXRB111I", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u * kEach);

  // The main stopped: queued all the same; the list full: refused, but a
  // cancel passes.
  const uint32_t h = session();
  rh_state(ctx(), false);
  Bytes stopped = sr_block(h, Q_RET_INV_REQ, 1, {"T1"});
  EXPECT_EQ(call(stopped), RQ_NOT_RUNNING);
  // Ten records from the children and this one make 11. The refused request below adds none, and
  // the cancel brings the total to 12.
  EXPECT_EQ(queued(), 2u * kEach + 1);
  rh_state(ctx(), true, RQ_ORD_MAX);
  Bytes full = sr_block(h, Q_RET_INV_REQ, 1, {"T1"});
  EXPECT_EQ(call(full), RB_RC_RH_FULL);
  Bytes cancel = sr_block(h, Q_CANCEL_CMD, 1, {});
  const QUEUE_ENTRY named = entry_of(stopped);
  // The cancel names the request queued while the handler was stopped; its id was written back to
  // the block despite the answer RQ_NOT_RUNNING.
  std::memcpy(cancel.data() + RB_SR_ENTRY + QE_TYPE_DATA_OFF, &named.req_id, sizeof(req_id));
  EXPECT_EQ(call(cancel), 0) << log();
  EXPECT_EQ(queued(), 2u * kEach + 2);
}

}  // namespace
