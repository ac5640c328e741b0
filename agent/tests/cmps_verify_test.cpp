// The verification request against the scripted server: the CM status
// list, the catalog's types, the product lists, the exit's answers from
// its fileset table, the uninstall control files of generic change files,
// the unsolicited reports, the verification file byte for byte, and the
// state texts.
#include <map>

#include "agent/cmps_verify.h"
#include "agent/tests/cmps_testenv.h"
#include "mora/co/msg/cl.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "platform/test_install.h"

namespace cmps_test {
namespace {

constexpr uint16_t kLS = rb_code('L', 'S');
// The first two types get the texts UNIXGEN and GEN in the verification file. The third has no
// text, so a change file of that type gets no section there.
constexpr uint32_t kUnixGen = 0x1030E301, kGen = 0x1030E801, kNoSuchType = 0x12345678;

// An empty revision or title leaves its line out of the verification file, as the expected text
// for fs2 shows.
struct Fileset {
  std::string tag, revision, title;
};
struct Product {
  std::string tag, revision, arch, vendor, title;
  std::vector<Fileset> filesets;
};
// Products and filesets carry no ids here; list_products() numbers them by their position.
struct ChangeFile {
  uint32_t type;
  std::vector<Product> products;
};

// The handlers installed in SetUp() play the server's catalog and product lists from cfs_. A test
// fills cfs_, sets the CM status list and the exit's table, then calls verify(), which runs the
// agent from init() to cp_exit().
class CmpsVerifyTest : public CmpsTest {
 protected:
  void SetUp() override {
    CmpsTest::SetUp();
    // The base SetUp() may have skipped the test; a return there does not end this function, so
    // the skip has to be asked for.
    if (IsSkipped()) return;
    ::setenv("KVXCX_RECORD", (dir() / "exits.rec").c_str(), 1);
    // The lambda holds this, not a copy of cfs_, so change files a test adds after SetUp() are
    // found. The name is read at 28 and the catalog entry goes back at 104.
    peer().answer(RB_MATCH_CAT, [this](std::span<uint8_t> b) {
      auto it = cfs_.find(dotted(b.data() + 28));
      if (it == cfs_.end()) return uint16_t(0x5005);
      cat_entry e{};
      std::memcpy(&e.glob, b.data() + 28, sizeof e.glob);
      e.obj_type = it->second.type;
      std::memcpy(b.data() + 104, &e, sizeof e);
      return uint16_t(0);
    });
    peer().answer(kLS, [this](std::span<uint8_t> b) { return list_products(b); });
  }
  // The environment belongs to the whole process, so the variable would otherwise still be set for
  // later tests.
  void TearDown() override {
    ::unsetenv("KVXCX_RECORD");
    CmpsTest::TearDown();
  }

  std::string dotted(const uint8_t* at) {
    // Copied into a dc_glob of its own, because a position inside a byte buffer need not be
    // aligned for the type.
    dc_glob g;
    std::memcpy(&g, at, sizeof g);
    char out[DC_GLOB_DOT_MAX + 8] = {};
    return co_glob_to_dot(ctx(), out, &g);
  }

  // 'LS' of a change file's products (type 26) or filesets (27), whole in
  // one answer.
  uint16_t list_products(std::span<uint8_t> b) {
    // The answer is written into the request's own buffer: type read at 4282, count stored at
    // 4280, records packed from 4288. A change file missing from cfs_ gives a count of 0 with the
    // same return code.
    const uint16_t type = bytes::load16le(b.data() + 4282);
    auto it = cfs_.find(dotted(b.data() + 28));
    std::vector<std::vector<uint8_t>> records;
    if (it != cfs_.end()) {
      uint16_t pid = 0;
      for (const Product& p : it->second.products) {
        // Ids start at 1 and are counted the same way for both list types, so that a fileset's
        // product_id leads back to its product: in APP.ONE.REF.1, prod1 is product 1, and fs1 and
        // fs2 are its filesets 1 and 2.
        ++pid;
        if (type == 26) {
          prd_record r{};
          std::memcpy(&r.glob, b.data() + 28, sizeof r.glob);
          r.product_id = pid;
          bytes::field_put(r.tag, p.tag);
          bytes::field_put(r.revision, p.revision);
          bytes::field_put(r.architecture, p.arch);
          bytes::field_put(r.vendor_tag, p.vendor);
          bytes::field_put(r.title, p.title);
          r.fileset_count = static_cast<uint16_t>(p.filesets.size());
          records.emplace_back(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
          continue;
        }
        // Fileset ids start again at 1 in each product, so a fileset is identified only together
        // with its product id.
        uint16_t fid = 0;
        for (const Fileset& f : p.filesets) {
          fst_record r{};
          std::memcpy(&r.glob, b.data() + 28, sizeof r.glob);
          r.product_id = pid;
          r.fileset_id = ++fid;
          bytes::field_put(r.tag, f.tag);
          bytes::field_put(r.revision, f.revision);
          bytes::field_put(r.title, f.title);
          records.emplace_back(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
        }
      }
    }
    bytes::store16le(b.data() + 4280, static_cast<uint16_t>(records.size()));
    // A reply holds records of one type only, so their size is constant and serves as the stride.
    for (size_t i = 0; i < records.size(); ++i)
      std::memcpy(b.data() + 4288 + i * records[i].size(), records[i].data(), records[i].size());
    return uint16_t(0x3006);
  }

  // The server's CM status list of the request: these (name, state) pairs
  // in one answer.
  void cm_status(const std::vector<std::pair<std::string, uint8_t>>& entries) {
    // Shared ownership keeps the entries alive for the handler, which runs long after cm_status()
    // has returned.
    auto held = std::make_shared<std::vector<std::vector<uint8_t>>>();
    for (const auto& [name, state] : entries) {
      // One list record is 144 bytes: the target from 0, the global name from 64, the state at
      // 140. The zero fill also ends the target's name.
      std::vector<uint8_t> e(144, 0);
      std::memcpy(e.data(), "ws1", 3);
      dc_glob g;
      EXPECT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
      std::memcpy(e.data() + 64, &g, sizeof g);
      e[140] = state;
      held->push_back(e);
    }
    peer().answer(RB_LIST_ENTRY, [held](std::span<uint8_t> b) {
      // An empty list is answered with the code the catalog handler uses for an unknown name, not
      // with a count of 0.
      if (held->empty()) return uint16_t(0x5005);
      bytes::store16le(b.data() + RB_LE_COUNT, static_cast<uint16_t>(held->size()));
      for (size_t i = 0; i < held->size(); ++i) std::memcpy(b.data() + RB_LE_RECORDS + i * 144, (*held)[i].data(), 144);
      return uint16_t(0x3006);
    });
  }
  // A table line holds the fileset's tag, its state in hex, the flag for "not there" and the mask
  // passed out: "fs3 00 1 ff" is recorded as state=00 flag=1 out=ff. "fs fail 7" makes the exit
  // fail instead.
  void machine(const std::string& table) { msg_test::write_file(dir() / "kvxvercm.tbl", table); }
  void uninstall_file(const std::string& name, const std::string& objects) {
    // The agent is started only to learn ucf_path, and is shut down again so that verify() can
    // begin with an init() of its own.
    EXPECT_EQ(init(), 0);
    msg_test::write_file(fs::path(w()->ucf_path) / "UC000001", name + "\nh\nh\nkvxcmu\nFile List:\n" + objects);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
  }

  // One verification request for `name`: the report's CM result ("" when
  // none came).
  std::string verify(const std::string& name = "APP.*") {
    Req r(CHKCM_REQ, ++token_);
    dc_glob g;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning a string.
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    std::memcpy(r.rec.data() + 1522, &g, sizeof g);
    requests_.push_back(r);
    // Reports of earlier runs in the same test stay in the list, so a new one shows only by the
    // count having grown; the last is then this run's.
    const size_t before = own_reports().size();
    EXPECT_EQ(init(), 0);
    mobc_session(cm(), 0);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
    const auto after = own_reports();
    return after.size() == before ? std::string() : cm_of(after.back());
  }
  std::vector<std::vector<uint8_t>> own_reports() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& b : reports())
      if (rpt16(b, CMPS_RQ_TYPE) == 35) out.push_back(std::move(b));
    return out;
  }
  // The unsolicited reports sent: the global name of each.
  std::vector<std::string> unsolicited() {
    // The value 2 at offset 408 marks a report as unsolicited. The global name lies in the request
    // part of the report, at the same 1522 where verify() puts it in a request.
    std::vector<std::string> out;
    for (const auto& b : reports())
      if (rpt16(b, 408) == 2) out.push_back(dotted(b.data() + CMPS_RPT_REQ + 1522));
    return out;
  }
  fs::path file() const { return dir() / "kvxswcms"; }

  std::map<std::string, ChangeFile> cfs_;
  uint16_t token_ = 0;
};

// The label must not be longer than VER_LABEL_LEN: the subtraction is unsigned and would wrap to a
// huge count.
std::string label(const std::string& l) { return l + std::string(VER_LABEL_LEN - l.size(), ' '); }

TEST_F(CmpsVerifyTest, TheVerificationFileShowsEachChangeFileItsFilesetsMissingObjectsAndStates) {
  KVX_NEEDS_TEST_BUILD("call record of the exit library (KVXCX_RECORD)");
  const fs::path present = dir() / "present";
  fs::create_directories(present);
  cfs_["APP.ONE.REF.1"] = {kUnixGen, {{"prod1", "1.0", "", "", "", {{"fs1", "1.0", "first"}, {"fs2", "", ""}}}}};
  cfs_["APP.TWO.REF.1"] = {kGen, {{"prod2", "2.0", "x86", "acme", "Second", {{"fs3", "", "third"}}}}};
  cfs_["APP.ODD.REF.1"] = {kNoSuchType, {}};
  cfs_["APP.BARE.REF.1"] = {kGen, {}};
  // Five entries, four names. The file's sections follow this order and not the alphabetical one
  // of cfs_, so moving an entry changes the expected text.
  cm_status({{"APP.ONE.REF.1", 0x03}, {"APP.ONE.REF.1", 0x03}, {"APP.ODD.REF.1", 0x02}, {"APP.TWO.REF.1", 0x02},
             {"APP.BARE.REF.1", 0x00}});
  // fs2 is left out on purpose, to show what the exit passes on for a fileset it has no line for.
  // The 7f takes 0x80 out of the mask, which is why the filesets' STATE lines lack the UNVERIFIED
  // that the change file's own status has.
  machine("fs1 03 0 7f\nfs3 00 1 ff\n");
  // Two of the four objects are listed as missing. The directory made above exists, and the "cf"
  // line is not reported although its path does not exist either.
  uninstall_file("APP.ONE.REF.1", "df /nowhere/file\ndd /nowhere/dir\ndd " + present.string() + "\ncf /nowhere/copied\n");

  // Status 0 with a code: the request succeeded but found differences. Full agreement gives "0
  // 0000/0000".
  EXPECT_EQ(verify(), "0 0838/0059");
  // The new status is the old one with 0x20 (IN DOUBT) added: 0x03 becomes 0x23 and 0x02 becomes
  // 0x22. APP.BARE.REF.1 has no products and stays at 0x00, and APP.ODD.REF.1 is absent for its
  // unknown type.
  const std::string expected =
      label("GLOBAL NAME:") + "APP.ONE.REF.1\n" + label("CHANGE FILE TYPE:") + "UNIXGEN\n" + label("PRODUCT:") +
      "\n" + label("    TAG:") + "prod1\n" + label("    REVISION:") + "1.0\n" + label("    FILESET:") + "\n" +
      label("        TAG:") + "fs1\n" + label("        REVISION:") + "1.0\n" + label("        TITLE") + "first\n" +
      label("        STATE:") + "INSTALLED, ACTIVE\n" + label("    FILESET:") + "\n" + label("        TAG:") +
      "fs2\n" + label("        STATE:") + "INSTALLED, ACTIVE\n" + "\n" +
      "THE FOLLOWING OBJECTS WERE NOT FOUND IN ACTIVE AREA:\n\n" + "  /nowhere/file\n" + "d /nowhere/dir\n" + "\n" +
      label("OLD CM STATUS:") + "UNVERIFIED/INSTALLED, ACTIVE\n" + label("NEW CM STATUS:") +
      "IN DOUBT/UNVERIFIED/INSTALLED, ACTIVE\n\n" +
      label("GLOBAL NAME:") + "APP.TWO.REF.1\n" + label("CHANGE FILE TYPE:") + "GEN\n" + label("PRODUCT:") + "\n" +
      label("    TAG:") + "prod2\n" + label("    REVISION:") + "2.0\n" + label("    ARCHITECTURE:") + "x86\n" +
      label("    VENDOR TAG:") + "acme\n" + label("    TITLE") + "Second\n" + label("    FILESET:") + "\n" +
      label("        TAG:") + "fs3\n" + label("        TITLE") + "third\n" + label("        STATE:") +
      "NOT FOUND ON THE MACHINE\n" + "\n" + label("OLD CM STATUS:") + "UNVERIFIED/INSTALLED REMOVABLY, ACTIVE\n" +
      label("NEW CM STATUS:") + "IN DOUBT/UNVERIFIED/INSTALLED REMOVABLY, ACTIVE\n\n" +
      label("GLOBAL NAME:") + "APP.BARE.REF.1\n" + label("CHANGE FILE TYPE:") + "GEN\n" + "\n" +
      label("OLD CM STATUS:") + "NOT INSTALLED\n" + label("NEW CM STATUS:") + "NOT INSTALLED\n\n";
  EXPECT_EQ(msg_test::read_file(file()), expected);
  // Only change files whose status changed are reported, so APP.BARE.REF.1 has a section in the
  // file but no report.
  const std::vector<std::string> reported = {"APP.ONE.REF.1", "APP.TWO.REF.1"};
  EXPECT_EQ(unsolicited(), reported);
  EXPECT_EQ(count_in_log("KVXCM520E"), 2u);
  EXPECT_EQ(peer().count(RB_MATCH_CAT), 4u) << "two entries of one change file are verified once";
  EXPECT_EQ(w()->rrs.minst, CM_MINST_COMPLETE);
  const std::string exits = msg_test::read_file(dir() / "exits.rec");
  EXPECT_NE(exits.find("cx_vercm type=UNIXGEN product=prod1 fileset=fs1 state=03 flag=0 out=7f result=0"),
            std::string::npos);
  EXPECT_NE(exits.find("cx_vercm type=UNIXGEN product=prod1 fileset=fs2 state=03 flag=0 out=7f result=0"),
            std::string::npos)
      << "the exit's last state out carries over to the next fileset";
  EXPECT_NE(exits.find("cx_vercm type=GEN product=prod2 fileset=fs3 state=00 flag=1 out=ff result=0"),
            std::string::npos);
  EXPECT_NE(exits.find("cx_daca_report type=17"), std::string::npos) << "each unsolicited report passes exit 4";
}

TEST_F(CmpsVerifyTest, AFilesetAgreesWithItsChangeFilesStateOrWithTheAnswersThatStateAllows) {
  // The same answer can agree or not depending on the server's state: installed 03 passes under
  // 0x0A but is reported under 0x02.
  const struct {
    uint8_t state;
    const char* machine;
    bool reported;
  } cases[] = {
      {0x00, "fs 00 1 ff", false},  // absent under CM_NONE
      {0x02, "fs 00 1 ff", true},   // absent under an installed change file
      {0x02, "fs 02 0 ff", false},  // as the server says
      {0x0A, "fs 03 0 ff", false},  // found installed under a discovered change file
      {0x0A, "fs 03 1 ff", true},   // ... but reported absent
      {0x02, "fs 03 0 ff", true},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine + std::string(" under ") + std::to_string(c.state));
    // A name of its own for each case (APP.C1.REF.1, APP.C2.REF.1 and so on) keeps the entries in
    // cfs_ apart.
    const std::string name = "APP.C" + std::to_string(++run) + ".REF.1";
    cfs_[name] = {kUnixGen, {{"p", "", "", "", "", {{"fs", "", ""}}}}};
    cm_status({{name, c.state}});
    machine(c.machine);
    const size_t before = unsolicited().size();
    EXPECT_EQ(verify(name), c.reported ? "0 0838/0059" : "0 0000/0000");
    EXPECT_EQ(unsolicited().size(), before + (c.reported ? 1 : 0));
  }
}

TEST_F(CmpsVerifyTest, OnlyUnknownTypesSucceedWithoutAFileAndNothingListedFails) {
  // The catalog knows this change file but its type has no text, which counts as success. A name
  // the catalog does not know, as in the cases below, fails the request.
  cfs_["APP.ODD.REF.1"] = {kNoSuchType, {}};
  cm_status({{"APP.ODD.REF.1", 0x03}});
  EXPECT_EQ(verify(), "0 0000/0000");
  EXPECT_FALSE(fs::exists(file())) << "an empty verification file does not survive";
  EXPECT_EQ(w()->rrs.minst, CM_MINST_COMPLETE);

  const struct {
    std::vector<std::pair<std::string, uint8_t>> entries;
    const char* result;
    const char* message;
  } cases[] = {
      {{}, "2 089A/0000", "KVXCM123E"},                        // nothing matches on the server
      {{{"APP.UNCAT.REF.1", 2}}, "2 089A/0000", "KVXCM123E"},  // the catalog does not know it
  };
  for (const auto& c : cases) {
    cm_status(c.entries);
    // The name asked for does not select anything here, since the scripted list answers with its
    // entries whatever the request says.
    EXPECT_EQ(verify("APP.X.REF.1"), c.result);
    EXPECT_TRUE(logged(c.message));
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(CmpsVerifyTest, AFailingExitOrARefusedReportFailsTheRequest) {
  cfs_["APP.ONE.REF.1"] = {kUnixGen, {{"p", "", "", "", "", {{"fs", "", ""}}}}};
  cm_status({{"APP.ONE.REF.1", 0x02}});
  machine("fs fail 7\n");
  EXPECT_EQ(verify(), "2 0838/0024");
  EXPECT_EQ(w()->rrs.minst, 0) << "a failure saves no completion";
  // The fileset is now absent under an installed change file. Without that disagreement no
  // unsolicited report would be sent, and there would be nothing to refuse.
  machine("fs 00 1 ff\n");
  pr_rcs_ = {0x3020};  // the unsolicited report refused
  EXPECT_EQ(verify(), "2 0838/0024");
  EXPECT_TRUE(logged("KVXCM020E"));
}

TEST_F(CmpsVerifyTest, StateTextsFollowTheStateTheMaskAndTheReplaceFlag) {
  ASSERT_EQ(init(), 0);
  // The text is made from the state's bits that the mask lets through: 0x03 under 0xF0 leaves
  // 0x00, NOT INSTALLED, and 0x23 under 0xDF loses IN DOUBT. UNVERIFIED stands for a clear 0x80
  // and is said only if the mask covers that bit, so 0x43 under 0x7F goes without it. The flag
  // overrides state and mask.
  const struct {
    uint8_t state, mask;
    bool replaced;
    const char* text;
  } cases[] = {
      {0x22, 0xFF, false, "IN DOUBT/UNVERIFIED/INSTALLED REMOVABLY, ACTIVE"},
      {0xA2, 0xFF, false, "IN DOUBT/INSTALLED REMOVABLY, ACTIVE"},
      {0x00, 0xFF, false, "NOT INSTALLED"},
      {0x80, 0xFF, false, "AVAILABLE"},
      {0x09, 0xFF, false, "UNVERIFIED/UNKNOWN STATE"},
      {0x43, 0x7F, false, "PENDING/INSTALLED, ACTIVE"},
      {0x03, 0xF0, false, "NOT INSTALLED"},
      {0x23, 0xDF, false, "UNVERIFIED/INSTALLED, ACTIVE"},
      {0x23, 0xFF, true, "NOT FOUND ON THE MACHINE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ver_state_text(cm(), c.state, c.mask, c.replaced), c.text);
  }
  EXPECT_EQ(ver_msg_text(cm(), KVXCL566I), "INSTALLED, ACTIVE");
  // A number without a text in the catalog yields this fixed sentence, not an empty string.
  EXPECT_EQ(ver_msg_text(cm(), 5799), "Status not in message catalog");
}

}  // namespace
}  // namespace cmps_test
