// The inventory request against the scripted server: the order of its three
// files and what each outcome leaves, the line reader, the software
// inventory's catalog, product and report blocks byte for byte, the
// hardware inventory and the merge of the software parameters into the
// target's token record, and lines longer than every field.
#include "agent/cmps_inventory.h"
#include "agent/tests/cmps_testenv.h"
#include "mora/cc/cc_prd.h"
#include "mora/cc/cc_prdcat.h"
#include "mora/co/uexit.h"

namespace cmps_test {
namespace {

constexpr uint16_t kAC = rb_code('A', 'C'), kDC = rb_code('D', 'C'), kAM = rb_code('A', 'M'),
                   kUC = rb_code('U', 'C'), kPR = rb_code('P', 'R');

class CmpsInventoryTest : public CmpsTest {
 protected:
  void SetUp() override {
    CmpsTest::SetUp();
    if (IsSkipped()) return;
    for (uint16_t code : {kAC, kDC, kAM, kUC}) peer().answer(code, [](std::span<uint8_t>) { return uint16_t(0); });
  }
  std::string file(const std::string& name) const { return (dir() / name).string(); }
  void write(const std::string& name, const std::string& text) { msg_test::write_file(dir() / name, text); }

  // The blocks of one function code the peer received, in order.
  std::vector<std::vector<uint8_t>> sent(uint16_t code) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& e : peer().exchanges())
      if (e.code == code) out.push_back(e.sent);
    return out;
  }
  std::vector<uint16_t> codes(std::initializer_list<uint16_t> of) {
    std::vector<uint16_t> out;
    for (const auto& e : peer().exchanges())
      if (std::find(of.begin(), of.end(), e.code) != of.end()) out.push_back(e.code);
    return out;
  }
  // 'AE' blocks of one record type.
  std::vector<std::vector<uint8_t>> added(uint16_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& b : sent(RB_ADD_ENTRY))
      if (bytes::load16le(b.data() + 32) == type) out.push_back(b);
    return out;
  }
  static std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t size) {
    return std::string(bytes::field_get(reinterpret_cast<const char*>(b.data() + at), size));
  }
  static std::string glob_at(CO_CTX ctx, const uint8_t* at) {
    dc_glob g;
    std::memcpy(&g, at, sizeof g);
    char dotted[DC_GLOB_DOT_MAX + 8] = {};
    return co_glob_to_dot(ctx, dotted, &g);
  }
  static std::string cm_text(const CM_RESULT& r) {
    char t[32];
    std::snprintf(t, sizeof t, "%u %04X/%04X", r.status, r.sense1, r.sense2);
    return t;
  }

  // One inventory request in a session of its own: the report's CM result
  // ("" when no report came).
  std::string run_inventory(uint16_t token) {
    requests_.push_back(Req(RET_INV_REQ, token));
    const size_t before = inventory_reports().size();
    EXPECT_EQ(init(), 0);
    mobc_session(cm(), 0);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
    const auto r = inventory_reports();
    return r.size() == before ? std::string() : cm_of(r.back());
  }
  // The reports of inventory requests (the unsolicited install reports of
  // the software inventory are 'PR' blocks too).
  std::vector<std::vector<uint8_t>> inventory_reports() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& b : reports())
      if (rpt16(b, CMPS_RQ_TYPE) == 30) out.push_back(std::move(b));
    return out;
  }
  // A sender called directly, after a start of the process.
  uint16_t call(uint16_t (*sender)(CO_CTX, const char*, CM_RESULT*), const std::string& name, CM_RESULT* result) {
    if (!started_) { EXPECT_EQ(init(), 0); }
    started_ = true;
    *result = CM_RESULT{3, 0, 0, 0};
    return sender(cm(), file(name).c_str(), result);
  }
  bool started_ = false;
};

// ---- The request -------------------------------------------------------------------

TEST_F(CmpsInventoryTest, WithoutAnyFileTheInventorySucceedsEmpty) {
  EXPECT_EQ(run_inventory(1), "0 0000/0000");
  EXPECT_EQ(w()->rrs.minst, CM_MINST_COMPLETE);
  EXPECT_TRUE(codes({kAC, RB_ADD_ENTRY, kAM}).empty());
}

TEST_F(CmpsInventoryTest, AnInvalidSoftwareLineStopsTheSequence) {
  write("kvxswinv", "GLOBAL NAME: APP.ONE.REF.1\nno colon here\n");
  write("kvxhwinv", "CPU: x86\n");
  write("kvxtkinv", "A=1\n");
  EXPECT_EQ(run_inventory(1), "2 087A/0000");
  EXPECT_TRUE(logged("KVXCM155E"));
  EXPECT_TRUE(added(11).empty()) << "the hardware file is not sent";
  EXPECT_TRUE(added(5).empty()) << "nor the parameters";
  EXPECT_TRUE(sent(kAC).empty()) << "the entry was never ended";
}

TEST_F(CmpsInventoryTest, ALinkLostWithTheHardwareFileSendsEverythingAgainNextTime) {
  write("kvxswinv", "GLOBAL NAME: APP.ONE.REF.1\n");
  write("kvxhwinv", "CPU: x86\n");
  auto lose = std::make_shared<bool>(true);
  peer().answer(RB_ADD_ENTRY, [lose](std::span<uint8_t> b) {
    return bytes::load16le(b.data() + 32) == 11 && *lose ? kXport : uint16_t(0);
  });
  EXPECT_EQ(run_inventory(1), "") << "no report";
  EXPECT_EQ(w()->rrs.minst, 0);
  EXPECT_EQ(sent(kAC).size(), 1u);
  *lose = false;
  EXPECT_EQ(run_inventory(1), "0 0000/0000");
  EXPECT_EQ(sent(kAC).size(), 2u) << "the software inventory is sent again";
  EXPECT_EQ(added(11).size(), 2u);
}

TEST_F(CmpsInventoryTest, ARestartInState100AnswersFromTheReport) {
  write("kvxswinv", "GLOBAL NAME: APP.ONE.REF.1\n");
  for (const uint16_t status : {uint16_t(2), uint16_t(0)}) {
    SCOPED_TRACE(status);
    const uint16_t token = static_cast<uint16_t>(10 + status);
    ASSERT_EQ(init(), 0);
    RRS& r = w()->rrs;
    std::memset(&r, 0, sizeof r);
    bytes::store16le(r.togen, token);
    bytes::store32le(r.togen + 4, 1);
    r.reqtype = RET_INV_REQ;
    r.majst = 14;
    r.minst = CM_MINST_COMPLETE;
    cm_result_of(&r)->status = status;
    cm_save_status(cm(), w()->process.rrs_path, &r);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
    EXPECT_EQ(run_inventory(token), status == 2 ? "2 0000/0000" : "0 0000/0000");
    EXPECT_TRUE(sent(kAC).empty()) << "no file is read";
  }
  EXPECT_EQ(count_in_log("KVXCM153E"), 1u) << "the failed one fails again";
}

// ---- The line reader ------------------------------------------------------------------

TEST_F(CmpsInventoryTest, TheLineReaderSplitsAtTheFilesSeparator) {
  ASSERT_EQ(init(), 0);
  const std::string params = file("kvxtkinv"), hw = file("kvxhwinv");
  const std::string long_name(255, 'n'), too_long(256, 'n'), huge(29000, 'v');
  const struct {
    const std::string* path;
    std::string line;
    uint16_t kind;
    std::string name, value;
  } cases[] = {
      {&params, "A:B=C", INV_LINE_DEF, "A:B", "C"},
      {&hw, "A:B=C", INV_LINE_DEF, "A", "B=C"},
      {&params, "A:B", INV_LINE_DEF, "A", "B"},
      {&hw, "NAME   :   value  ", INV_LINE_DEF, "NAME   ", "value"},
      {&hw, "NAME:\t value", INV_LINE_DEF, "NAME", "value"},
      {&hw, "NAME:", INV_LINE_DEF, "NAME", ""},
      {&hw, "no separator", INV_LINE_INVALID, "", ""},
      {&hw, long_name + ":x", INV_LINE_DEF, long_name, "x"},
      {&hw, too_long + ":x", INV_LINE_INVALID, "", ""},
      {&hw, "x:" + too_long, INV_LINE_INVALID, "", ""},
      {&hw, "x:" + huge, INV_LINE_INVALID, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    // Guard bytes behind each buffer show a write past it.
    std::vector<char> name(INV_FIELD_LEN + 16, '#'), value(INV_FIELD_LEN + 16, '#');
    CM_RESULT result{3, 0, 0, 0};
    EXPECT_EQ(parse_inv_line(cm(), c.path->c_str(), c.line.c_str(), name.data(), value.data(), &result), c.kind);
    EXPECT_EQ(std::string(name.begin() + INV_FIELD_LEN, name.end()), std::string(16, '#'));
    EXPECT_EQ(std::string(value.begin() + INV_FIELD_LEN, value.end()), std::string(16, '#'));
    if (c.kind == INV_LINE_DEF) {
      EXPECT_EQ(std::string(name.data()), c.name);
      EXPECT_EQ(std::string(value.data()), c.value);
      EXPECT_EQ(result.status, 3) << "untouched";
    } else {
      EXPECT_EQ(cm_text(result), "2 087A/0000");
    }
  }
  CM_RESULT result{};
  EXPECT_EQ(parse_inv_line(cm(), hw.c_str(), nullptr, nullptr, nullptr, &result), INV_LINE_EOF);
}

// ---- The software inventory ---------------------------------------------------------------

TEST_F(CmpsInventoryTest, EachEntryIsCataloguedThenReportedByteForByte) {
  const std::string long_descr = std::string(242, 'd') + "\xc3\xa9" "ffff";  // a character across the cut
  write("kvxswinv",
        "# two entries\nGLOBAL NAME: APP.ONE.REF.1\nDESCRIPTION: first one\nCHANGE FILE TYPE: WNTGEN\n"
        "GLOBAL NAME: APP.TWO.UPD.1.2\nDESCRIPTION: " + long_descr + "\n");
  CM_RESULT result;
  ASSERT_EQ(call(send_sw_invntry, "kvxswinv", &result), 0);
  EXPECT_EQ(codes({kAC, kPR}), (std::vector<uint16_t>{kAC, kPR, kAC, kPR})) << "each report before the next entry";
  const auto cat = sent(kAC);
  const auto rpt = sent(kPR);
  ASSERT_EQ(cat.size(), 2u);
  for (const auto& b : cat) {
    EXPECT_EQ(b.size(), 2500u);
    EXPECT_EQ(bytes::load16le(b.data() + 2496), 1);
    EXPECT_EQ(b[32 + 2462], 1);
    EXPECT_EQ(bytes::load16le(b.data() + 32 + 88), 0) << "no products";
    EXPECT_EQ(std::memcmp(b.data() + 8, w()->startapi + RB_OFF_HANDLE, 8), 0) << "the agent's session";
  }
  EXPECT_EQ(glob_at(ctx(), cat[0].data() + 32), "APP.ONE.REF.1");
  EXPECT_EQ(bytes::load32le(cat[0].data() + 32 + 76), 0x1030E505u);
  EXPECT_EQ(text_at(cat[0], 32 + 102, 244), "first one");
  EXPECT_EQ(bytes::load32le(cat[1].data() + 32 + 76), 0x10300000u) << "no type line: software";
  EXPECT_EQ(text_at(cat[1], 32 + 102, 244), std::string(242, 'd')) << "cut before the character that does not fit";
  EXPECT_EQ(cat[1][32 + 90], 2) << "the subtree token's index";

  ASSERT_EQ(rpt.size(), 2u);
  const uint8_t* rec = rpt[1].data() + 28;
  EXPECT_EQ(rpt[1].size(), 5248u);
  EXPECT_EQ(glob_at(ctx(), rpt[0].data() + 28 + 1522), "APP.ONE.REF.1");
  EXPECT_EQ(glob_at(ctx(), rec + 1522), "APP.TWO.UPD.1.2");
  const struct {
    size_t at;
    uint16_t value;
  } words[] = {{404, 1},    {408, 1},    {410, 1},   {412, 3},    {414, 17},       {1510, 4}, {1676, 4},
               {1598, 2},   {5216, 0xFFFF}, {5218, 0}, {1920, 0}, {1920 + 464, 24}, {1920 + 466, 255},
               {1920 + 470, 255}, {1920 + 472, 48}, {1920 + 476, 32}, {1920 + 480, 16}, {1920 + 482, 48}};
  for (const auto& wd : words) EXPECT_EQ(bytes::load16le(rec + wd.at), wd.value) << "report offset " << wd.at;
  EXPECT_EQ(bytes::load32le(rec + 628), 0xFFFFFFFFu);
  EXPECT_EQ(bytes::load32le(rec + 1920 + 488), 0x10300000u);
  EXPECT_EQ(glob_at(ctx(), rec + 1434), "");
  EXPECT_EQ(glob_at(ctx(), rec + 1920 + 496), "");
  const uint8_t* rq = cmps_request(cm());
  for (size_t at : {56u, 144u, 160u, 388u, 420u, 548u})
    EXPECT_EQ(std::memcmp(rec + at, rq + at, 4), 0) << "copied from the request at " << at;
}

TEST_F(CmpsInventoryTest, RefusedLinesAndValuesAsATable) {
  const struct {
    const char* what;
    std::string text;
    uint16_t rc;
    const char* cm;
    const char* message;
    size_t entries_sent;
  } cases[] = {
      {"empty file", "", 0, "3 0000/0000", nullptr, 0},
      {"comments only", "# nothing\n\n#more\n", 0, "3 0000/0000", nullptr, 0},
      {"type in lower case", "GLOBAL NAME: A.B.REF.1\nCHANGE FILE TYPE: wntgen\n", CM_RC_INVALID, "2 087A/0000",
       "KVXCM157E", 0},
      {"no subtree token", "GLOBAL NAME: A.B.REF.1\nGLOBAL NAME: A.B.C\n", CM_RC_INVALID, "2 087A/0000", "KVXCM157E",
       1},
      {"two subtree tokens", "GLOBAL NAME: A.REF.FIX.1\n", CM_RC_INVALID, "2 087A/0000", "KVXCM157E", 0},
      {"unknown keyword", "GLOBAL NAME: A.B.REF.1\nVERSION: 2\n", CM_RC_INVALID, "2 087A/0000", "KVXCM155E", 0},
      {"a value past every buffer", "GLOBAL NAME: A.B.REF.1\nDESCRIPTION: " + std::string(29000, 'x') + "\n",
       CM_RC_INVALID, "2 087A/0000", "KVXCM155E", 0},
      {"a line past the reader's buffer", "DESCRIPTION: " + std::string(30000, 'x') + "\n", CM_RC_FILE_ERR, "2 ",
       nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("kvxswinv", c.text);
    const size_t before = sent(kAC).size(), log_at = log().size();
    CM_RESULT result;
    EXPECT_EQ(call(send_sw_invntry, "kvxswinv", &result), c.rc);
    EXPECT_EQ(cm_text(result).substr(0, std::strlen(c.cm)), c.cm);
    if (c.message != nullptr) { EXPECT_TRUE(logged(c.message, log_at)); }
    EXPECT_EQ(sent(kAC).size() - before, c.entries_sent);
  }
}

TEST_F(CmpsInventoryTest, ProductsAreCataloguedAndCommittedWithTheirEntry) {
  const std::string product = "PRODUCT:\nTAG: editor\nREVISION: 2.1\nFILESET:\nTAG: core\n";
  write("kvxswinv", "GLOBAL NAME: APP.ED.REF.1\n" + product + "GLOBAL NAME: APP.OLD.REF.1\n" + product);
  // The second entry is on the server already: its products are dropped.
  peer().answer(kAC, [this](std::span<uint8_t> b) {
    return glob_at(ctx(), b.data() + 32) == "APP.OLD.REF.1" ? uint16_t(0x5050) : uint16_t(0);
  });
  CM_RESULT result;
  ASSERT_EQ(call(send_sw_invntry, "kvxswinv", &result), 0);
  EXPECT_EQ(codes({kAC, kAM, kUC, kPR}), (std::vector<uint16_t>{kAC, kAM, kAM, kUC, kPR, kAC, kPR}));
  const auto cat = sent(kAC);
  EXPECT_EQ(bytes::load16le(cat[0].data() + 32 + 88), 1) << "products follow";
  const auto am = sent(kAM);
  EXPECT_EQ(bytes::load16le(am[0].data() + 30), CC_PRD_TYPE);
  EXPECT_EQ(text_at(am[0], 36 + 80, 145), "editor");
  EXPECT_EQ(bytes::load16le(am[1].data() + 30), CC_FST_TYPE);
  EXPECT_EQ(glob_at(ctx(), sent(kUC)[0].data() + 28), "APP.ED.REF.1");
}

TEST_F(CmpsInventoryTest, AProductThatTheServerRefusesUncataloguesItsEntry) {
  write("kvxswinv", "GLOBAL NAME: APP.OK.REF.1\nGLOBAL NAME: APP.ED.REF.1\nPRODUCT:\nTAG: ed\nFILESET:\nTAG: core\n");
  peer().answer(kAM, [](std::span<uint8_t>) { return uint16_t(0x2003); });
  CM_RESULT result;
  EXPECT_EQ(call(send_sw_invntry, "kvxswinv", &result), CM_RC_FILE_ERR);
  EXPECT_EQ(cm_text(result), "2 0838/0024");
  EXPECT_TRUE(logged("KVXCM154E"));
  ASSERT_EQ(sent(kDC).size(), 1u);
  EXPECT_EQ(glob_at(ctx(), sent(kDC)[0].data() + 28), "APP.ED.REF.1") << "only the entry in hand";
  EXPECT_EQ(sent(kPR).size(), 1u) << "the first entry stays reported";
}

TEST_F(CmpsInventoryTest, TheEarlierFormatIsRecognisedAndSent) {
  write("kvxswinv", "PRODUCT:\nTAG: a\n");
  CM_RESULT result;
  uint16_t earlier = 0;
  ASSERT_EQ(init(), 0);
  started_ = true;
  EXPECT_EQ(check_sw_invntry(cm(), file("kvxswinv").c_str(), &earlier, &result), 0);
  EXPECT_EQ(earlier, 0) << "a product section of the current format";
  write("kvxswinv", "DESCRIPTION: lost\nPRODUCT: APP.ONE.REF.1\nDESCRIPTION: one\nPRODUCT: APP.TWO.REF.1\n");
  EXPECT_EQ(check_sw_invntry(cm(), file("kvxswinv").c_str(), &earlier, &result), 0);
  EXPECT_EQ(earlier, 1);
  ASSERT_EQ(call(send_sw_invntry, "kvxswinv", &result), 0);
  const auto cat = sent(kAC);
  ASSERT_EQ(cat.size(), 2u);
  EXPECT_EQ(glob_at(ctx(), cat[0].data() + 32), "APP.ONE.REF.1");
  EXPECT_EQ(text_at(cat[0], 32 + 102, 244), "one");
  EXPECT_EQ(text_at(cat[1], 32 + 102, 244), "");
  EXPECT_EQ(sent(kPR).size(), 2u);
  EXPECT_TRUE(sent(kAM).empty());
}

TEST_F(CmpsInventoryTest, EveryUnsolicitedReportPassesTheReportExit) {
  const std::string record = (dir() / "exits.txt").string();
  ::setenv("KVXCX_RECORD", record.c_str(), 1);
  ASSERT_EQ(co_internal::uexit_load("kvxcxrec"), 0);
  write("kvxswinv", "GLOBAL NAME: APP.ONE.REF.1\nGLOBAL NAME: APP.TWO.REF.1\n");
  CM_RESULT result;
  EXPECT_EQ(call(send_sw_invntry, "kvxswinv", &result), 0);
  const std::string text = msg_test::read_file(record);
  size_t n = 0;
  for (size_t at = text.find("cx_daca_report type=17"); at != std::string::npos;
       at = text.find("cx_daca_report type=17", at + 1))
    ++n;
  EXPECT_EQ(n, 2u) << text;
  ::unsetenv("KVXCX_RECORD");
  co_internal::uexit_load("kvxcx");
}

// ---- Product sections ---------------------------------------------------------------------

TEST_F(CmpsInventoryTest, ProductSectionsAsATable) {
  ASSERT_EQ(init(), 0);
  const std::string title256(256, 't'), title257(257, 't');
  const struct {
    const char* what;
    std::string section;  // the lines after the PRODUCT line
    uint16_t rc;
    const char* message;
    size_t products;
    std::string next;  // the line the caller reads next ("" for the end)
  } cases[] = {
      {"tag twice", "TAG: a\nTAG: b\nFILESET:\nTAG: f\n", PRD_TWICE, "KVXCM515E: The keyword TAG", 0, "TAG: b"},
      {"fileset twice in a product", "TAG: a\nFILESET:\nTAG: f\nREVISION: 1\nFILESET:\nTAG: f\nREVISION: 1\n",
       PRD_FILESET_TWICE, "KVXCM516E", 0, ""},
      {"no fileset", "TAG: a\nREVISION: 1\n", PRD_NO_FILESET, "KVXCM518E", 0, ""},
      {"title of 256", "TAG: a\nTITLE: " + title256 + "\nFILESET:\nTAG: f\n", PRD_ADDED, nullptr, 1, ""},
      {"title of 257", "TAG: a\nTITLE: " + title257 + "\n", PRD_TOO_LONG, "than 256 characters", 0,
       "TITLE: " + title257},
      {"a line of 29,000 characters", "TAG: a\nTITLE: " + std::string(29000, 'x') + "\n", PRD_TOO_LONG,
       "KVXCM513E", 0, "TITLE: " + std::string(29000, 'x')},
      {"runs of blanks", "TAG:  my    tool\nVENDOR   TAG : acme\nFILESET:\nTAG: f\n", PRD_ADDED, nullptr, 1, ""},
      {"line without colon", "TAG: a\nnothing\n", PRD_NO_COLON, nullptr, 0, "nothing"},
      {"global name at once", "GLOBAL NAME: A.B.REF.1\n", PRD_NO_TAG, "KVXCM514E", 0, "GLOBAL NAME: A.B.REF.1"},
      {"empty value", "TAG:\n", PRD_EMPTY_VALUE, "KVXCM511E", 0, "TAG:"},
      {"lower-case keyword ends it", "TAG: a\nFILESET:\nTAG: f\ntag: x\n", PRD_ADDED, nullptr, 1, "tag: x"},
      {"product keyword after filesets", "TAG: a\nFILESET:\nTAG: f\nARCHITECTURE: x86\nPRODUCT:\n", PRD_ADDED,
       nullptr, 1, "PRODUCT:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("kvxswinv", "PRODUCT:\n" + c.section);
    S_READ_INFO info{};
    ASSERT_EQ(co_open_text(cm(), file("kvxswinv").c_str(), &info, reinterpret_cast<char*>(w()->daca_work),
                           INV_LINE_BUFFER, "#", 0),
              0);
    char* line = nullptr;
    ASSERT_EQ(co_get_text(cm(), CO_TEXT_FIRST, &info, &line), 0);
    DC_LIST products{};
    const size_t log_at = log().size();
    EXPECT_EQ(inv_prod_parse(cm(), file("kvxswinv").c_str(), &info, &products), c.rc);
    if (c.message != nullptr) { EXPECT_TRUE(logged(c.message, log_at)) << log().substr(log_at); }
    size_t n = 0;
    for (DC_LIST_ELEMENT* e = products.first; e != nullptr; e = e->next) ++n;
    EXPECT_EQ(n, c.products);
    ASSERT_EQ(co_get_text(cm(), CO_TEXT_NEXT, &info, &line), 0);
    EXPECT_EQ(line == nullptr ? std::string() : std::string(line), c.next);
    if (n == 1 && std::string(c.what) == "runs of blanks") {
      const auto* p = static_cast<const dc_product*>(products.first->data);
      EXPECT_EQ(std::string(p->tag), "my tool");
      EXPECT_EQ(std::string(p->vendor_tag), "acme");
    }
    cc_products_free(cm(), &products);
    co_close_text(cm(), &info);
  }
}

TEST_F(CmpsInventoryTest, TheSameFilesetInTwoProductsAndTheSameProductTwice) {
  write("kvxswinv", "PRODUCT:\nTAG: a\nFILESET:\nTAG: f\nPRODUCT:\nTAG: b\nFILESET:\nTAG: f\nPRODUCT:\nTAG: a\n"
                    "FILESET:\nTAG: g\n");
  ASSERT_EQ(init(), 0);
  S_READ_INFO info{};
  ASSERT_EQ(co_open_text(cm(), file("kvxswinv").c_str(), &info, reinterpret_cast<char*>(w()->daca_work),
                         INV_LINE_BUFFER, "#", 0),
            0);
  char* line = nullptr;
  DC_LIST products{};
  const std::string p = file("kvxswinv");
  ASSERT_EQ(co_get_text(cm(), CO_TEXT_FIRST, &info, &line), 0);
  EXPECT_EQ(inv_prod_parse(cm(), p.c_str(), &info, &products), PRD_ADDED);
  ASSERT_EQ(co_get_text(cm(), CO_TEXT_NEXT, &info, &line), 0);
  EXPECT_EQ(inv_prod_parse(cm(), p.c_str(), &info, &products), PRD_ADDED) << "a fileset of another product";
  ASSERT_EQ(co_get_text(cm(), CO_TEXT_NEXT, &info, &line), 0);
  EXPECT_EQ(inv_prod_parse(cm(), p.c_str(), &info, &products), PRD_PRODUCT_TWICE);
  EXPECT_TRUE(logged("KVXCM517E"));
  cc_products_free(cm(), &products);
  co_close_text(cm(), &info);
}

// ---- Hardware inventory and software parameters ------------------------------------------------

TEST_F(CmpsInventoryTest, HardwareParametersAsOneRecord) {
  std::string names;
  for (int i = 0; i < 128; ++i) names += "P" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
  const struct {
    const char* what;
    std::string text;
    uint16_t rc;
    const char* cm;
    uint16_t count;
  } cases[] = {
      {"three settings of one name", "CPU: a\nCPU: b\nCPU: " + std::string(300, 'c').substr(0, 200) + "\n", 0,
       "3 0000/0000", 1},
      {"the 128th name", names, 0, "3 0000/0000", 128},
      {"a 129th name", names + "NEW: x\n", CM_RC_INVALID, "2 0838/003C", 0},
      {"a 129th line repeating a name", names + "P1: again\n", CM_RC_INVALID, "2 0838/003C", 0},
      {"comments only", "# none\n", 0, "3 0000/0000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("kvxhwinv", c.text);
    const size_t before = added(11).size();
    CM_RESULT result;
    EXPECT_EQ(call(send_hw_invntry, "kvxhwinv", &result), c.rc);
    EXPECT_EQ(cm_text(result), c.cm);
    const auto blocks = added(11);
    if (c.count == 0) {
      EXPECT_EQ(blocks.size(), before) << "nothing sent";
      continue;
    }
    ASSERT_EQ(blocks.size(), before + 1);
    const auto& b = blocks.back();
    EXPECT_EQ(b.size(), 20847u);
    EXPECT_EQ(bytes::load16le(b.data() + 28), 3);
    EXPECT_EQ(bytes::load16le(b.data() + 30), 20804);
    EXPECT_EQ(bytes::load16le(b.data() + 34), 20804);
    EXPECT_EQ(text_at(b, 42, 64), "ws1");
    EXPECT_EQ(bytes::load16le(b.data() + 42 + 64), c.count);
    if (c.count == 1) {
      EXPECT_EQ(text_at(b, 42 + 68, 81), "CPU");
      EXPECT_EQ(text_at(b, 42 + 68 + 81, 81), std::string(80, 'c')) << "cut to its field";
    } else {
      EXPECT_EQ(text_at(b, 42 + 68 + 127 * 162, 81), "P127");
    }
  }
  EXPECT_TRUE(logged("KVXCM156E"));
}

// The token record on the server, answered from `record` in the chunks the
// agent asks for.
class CmpsParamsTest : public CmpsInventoryTest {
 protected:
  // As the server's 'QE' does: the record read on the first call, then
  // handed out piece after piece.
  void serve_record(size_t n) {
    auto record = std::make_shared<std::vector<uint8_t>>(68 + 62 * n, 0);
    std::memcpy(record->data(), "ws1", 3);
    bytes::store16le(record->data() + 64, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const std::string name = "T" + std::to_string(i), value = "old" + std::to_string(i);
      std::memcpy(record->data() + 68 + 62 * i, name.data(), name.size());
      std::memcpy(record->data() + 68 + 62 * i + 12, value.data(), value.size());
    }
    auto index = std::make_shared<size_t>(0);
    peer().answer(RB_QUERY_ENTRY, [record, index](std::span<uint8_t> b) {
      if (bytes::load16le(b.data() + 32) != 5) return uint16_t(0x2002);
      if (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) == 1) *index = 0;
      const size_t want = bytes::load16le(b.data() + 36);
      const size_t k = std::min(want, record->size() - *index);
      std::memcpy(b.data() + 44, record->data() + *index, k);
      bytes::store16le(b.data() + 36, static_cast<uint16_t>(k));
      *index += k;
      return *index == record->size() ? uint16_t(0x3006) : uint16_t(0);
    });
  }
  // The record the 'AE' blocks of type 5 wrote, put together again, and
  // the flags and parts of those blocks.
  std::vector<uint8_t> written(std::vector<std::pair<uint16_t, size_t>>* parts = nullptr, size_t from = 0) {
    std::vector<uint8_t> rec;
    const auto blocks = added(5);
    for (size_t i = from; i < blocks.size(); ++i) {
      const auto& b = blocks[i];
      const uint16_t part = bytes::load16le(b.data() + 34);
      if (parts != nullptr) parts->push_back({bytes::load16le(b.data() + 20), part / (part == 68 ? 1 : 62)});
      rec.insert(rec.end(), b.begin() + 42, b.begin() + 42 + part);
    }
    return rec;
  }
  static std::string entry(const std::vector<uint8_t>& rec, size_t i) {
    return text_at(rec, 68 + 62 * i, 12) + "=" + text_at(rec, 68 + 62 * i + 12, 50);
  }
};

TEST_F(CmpsParamsTest, AnExistingValueIsUpdatedInPlaceAndNewNamesAppended) {
  serve_record(3);
  write("kvxtkinv", "T1  = new one  \nADDED=x\nTWELVECHARSX=long\nTWELVECHARSX=again\n");
  CM_RESULT result;
  ASSERT_EQ(call(send_sw_param, "kvxtkinv", &result), 0);
  std::vector<std::pair<uint16_t, size_t>> parts;
  const auto rec = written(&parts);
  EXPECT_EQ(bytes::load16le(rec.data() + 64), 6);
  EXPECT_EQ(entry(rec, 0), "T0=old0");
  EXPECT_EQ(entry(rec, 1), "T1=new one") << "in place, trailing blanks gone";
  EXPECT_EQ(entry(rec, 3), "ADDED=x");
  // A 12-character name is stored as its first 11 and never matches them.
  EXPECT_EQ(entry(rec, 4), "TWELVECHARS=long");
  EXPECT_EQ(entry(rec, 5), "TWELVECHARS=again");
  EXPECT_EQ(parts, (std::vector<std::pair<uint16_t, size_t>>{{1, 68}, {6, 6}}));
  EXPECT_EQ(bytes::load16le(added(5)[0].data() + 28), 2) << "an update";
  EXPECT_EQ(bytes::load16le(added(5)[0].data() + 30), 6 * 62 + 68);
}

TEST_F(CmpsParamsTest, CommentsOnlyWriteTheRecordBackUnchanged) {
  // No record on the server: an empty one is added (flags 5).
  write("kvxtkinv", "# nothing\n");
  CM_RESULT result;
  ASSERT_EQ(call(send_sw_param, "kvxtkinv", &result), 0);
  ASSERT_EQ(added(5).size(), 1u);
  EXPECT_EQ(bytes::load16le(added(5)[0].data() + 20), 5);
  EXPECT_EQ(bytes::load16le(added(5)[0].data() + 28), 1) << "an add";
  EXPECT_EQ(text_at(added(5)[0], 42, 64), "ws1");
  // A record of two entries comes back as it was.
  serve_record(2);
  ASSERT_EQ(call(send_sw_param, "kvxtkinv", &result), 0);
  std::vector<std::pair<uint16_t, size_t>> parts;
  const auto rec = written(&parts, 1);
  EXPECT_EQ(entry(rec, 0), "T0=old0");
  EXPECT_EQ(entry(rec, 1), "T1=old1");
  EXPECT_EQ(parts.back(), (std::pair<uint16_t, size_t>{6, 2}));
}

TEST_F(CmpsParamsTest, SixHundredEntriesAreReadAndWrittenIn478And122) {
  serve_record(600);
  write("kvxtkinv", "T599=changed\n");
  CM_RESULT result;
  ASSERT_EQ(call(send_sw_param, "kvxtkinv", &result), 0);
  std::vector<size_t> asked;
  for (const auto& e : peer().exchanges())
    if (e.code == RB_QUERY_ENTRY && bytes::load16le(e.sent.data() + 32) == 5)
      asked.push_back(bytes::load16le(e.sent.data() + 36));
  // The request manager reads the record first; the sender's reads follow.
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(std::vector<size_t>(asked.end() - 3, asked.end()), (std::vector<size_t>{68, 478 * 62, 122 * 62}));
  std::vector<std::pair<uint16_t, size_t>> parts;
  const auto rec = written(&parts);
  EXPECT_EQ(parts, (std::vector<std::pair<uint16_t, size_t>>{{1, 68}, {2, 478}, {6, 122}}));
  EXPECT_EQ(entry(rec, 599), "T599=changed");
  EXPECT_EQ(entry(rec, 598), "T598=old598");
}

TEST_F(CmpsParamsTest, ARecordOfMoreThanAThousandEntriesIsRefusedNotCut) {
  serve_record(1001);
  write("kvxtkinv", "A=1\n");
  CM_RESULT result;
  EXPECT_EQ(call(send_sw_param, "kvxtkinv", &result), CM_RC_FILE_ERR);
  EXPECT_EQ(cm_text(result), "2 0838/0024");
  EXPECT_TRUE(logged("KVXCM521E"));
  EXPECT_TRUE(added(5).empty()) << "nothing of the server's record is lost";
}

TEST_F(CmpsParamsTest, PastAThousandEntriesTheRestIsLeftWithAWarning) {
  serve_record(999);
  write("kvxtkinv", "NEW1=a\nNEW2=b\nNEW3=c\n");
  CM_RESULT result;
  ASSERT_EQ(call(send_sw_param, "kvxtkinv", &result), 0);
  EXPECT_TRUE(logged("KVXCM522W"));
  const auto rec = written();
  EXPECT_EQ(bytes::load16le(rec.data() + 64), 1000);
  EXPECT_EQ(entry(rec, 999), "NEW1=a");
}

}  // namespace
}  // namespace cmps_test

namespace cmps_test {
namespace {

// The inventory program of our own (outside/kvxinv) named by INVENTORY
// PROGRAM: the files it writes of this machine are read and sent whole.
class CmpsInventoryProgramTest : public CmpsInventoryTest {
 protected:
  std::string extra_cfg() const override {
    return "INVENTORY PROGRAM: " + (fs::path(std::getenv("KVX_BIN")) / "kvxinv").string() + " " + dir().string() +
           " " + (dir() / "params.in").string() + "\n";
  }
};

TEST_F(CmpsInventoryProgramTest, TheFilesOfThisMachineAreSentWhole) {
  write("params.in", "# given by the test\nSITE=lab 4\n");
  EXPECT_EQ(run_inventory(1), "0 0000/0000") << log();
  const std::string sw = msg_test::read_file(dir() / "kvxswinv");
  size_t entries = 0;
  for (size_t at = sw.find("GLOBAL NAME:"); at != std::string::npos; at = sw.find("GLOBAL NAME:", at + 1)) ++entries;
  EXPECT_EQ(sent(kAC).size(), entries) << "one catalog entry per installed package";
  EXPECT_EQ(inventory_reports().size(), 1u);
  const auto hw = added(11);
  ASSERT_EQ(hw.size(), 1u);
  EXPECT_NE(std::string(hw[0].begin(), hw[0].end()).find("PROCESSORS"), std::string::npos);
  ASSERT_EQ(added(5).size(), 2u) << "the parameters: header and one chunk";
  EXPECT_EQ(text_at(added(5)[1], 42, 12), "SITE");
  EXPECT_EQ(text_at(added(5)[1], 42 + 12, 50), "lab 4");
}

// The package listing as the program reads it, from a stand-in for the
// package query on PATH: each line of exactly three fields with a name
// becomes one entry, a trailing tab ends the last field, dots and the
// reserved tokens are mended; every other line is left out.
TEST_F(CmpsInventoryProgramTest, EachWellFormedPackageLineBecomesOneEntry) {
  write("listing",
        "lib.foo\t1.0-1\tamd64\n"
        "ref\t2\tall\n"
        "two\tfields\n"
        "\n"
        "four\t1\tamd64\textra\n"
        "\t1\tamd64\n"
        "noarch\t3\t\t\n"
        "trail\t1\tall\t\n"
        "nover\t\tamd64\n"
        "last\t9\tall");
  fs::create_directory(dir() / "bin");
  write("bin/dpkg-query", "#!/bin/sh\nexec cat \"" + file("listing") + "\"\n");
  fs::permissions(dir() / "bin" / "dpkg-query", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", ((dir() / "bin").string() + ":" + path).c_str(), 1);
  const std::string rc = run_inventory(1);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(rc, "0 0000/0000") << log();
  auto entry = [](const std::string& token, const std::string& name, const std::string& version,
                  const std::string& arch) {
    std::string e = "GLOBAL NAME: DEB." + token + ".REF.1\nDESCRIPTION: " + name + " " + version + "\nPRODUCT:\nTAG: " +
                    name + "\n";
    if (!version.empty()) e += "REVISION: " + version + "\n";
    if (!arch.empty()) e += "ARCHITECTURE: " + arch + "\n";
    e += "TITLE: " + name + "\nFILESET:\nTAG: " + name + "\n";
    if (!version.empty()) e += "REVISION: " + version + "\n";
    return e;
  };
  EXPECT_EQ(msg_test::read_file(dir() / "kvxswinv"),
            "# installed packages\n" + entry("lib_foo", "lib.foo", "1.0-1", "amd64") +
                entry("ref_", "ref", "2", "all") + entry("noarch", "noarch", "3", "") +
                entry("trail", "trail", "1", "all") + entry("nover", "nover", "", "amd64") +
                entry("last", "last", "9", "all"));
  EXPECT_EQ(sent(kAC).size(), 6u);
}

}  // namespace
}  // namespace cmps_test
