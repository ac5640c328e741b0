// Translation of incoming distributions into queue entries: every request
// kind with its options and defaults, field by field; the refusals with
// their condition reports (sense, the destination inserted) and messages;
// a distribution without Agent Object; and the bound of the entry buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/vector.h"
#include "ng/kvxno/tests/no_testenv.h"

namespace {

using namespace no_test;
using namespace ao_writer;

class Translate : public NoTest {
 protected:
  void SetUp() override {
    NoTest::SetUp();
    if (IsSkipped()) return;
    put("ACME.PKG");
    en_out_reset(ctx());
  }
};

Bytes cm(const Bytes& content) { return ms_unit(llid(0x8050, content)); }
const Bytes kRemove = cm(lt(0x83, lt(0x60, {0x10})));
const Bytes kInitParams = llid(0x1730, cat({llid(0x1732, {1}), llid(0x1735, cat({llid(0x1736, {1}), llid(0x173A, {0, 1})}))}));

struct Field {
  uint16_t at, value;
};
struct RequestCase {
  const char* what;
  Bytes ao;
  std::vector<uint8_t> class_code;  // empty: no Server Object
  const char* store;                // the decoded store name, or null
  const char* fetch;                // the decoded fetch name, or null
  uint16_t type;
  uint32_t flags;
  std::vector<Field> fields;
  const char* message;
};

TEST_F(Translate, RequestVectorsBecomeQueueEntriesFieldByField) {
  const Bytes window = lt(0x0B, lt(0x10, {0x07, 0xEA, 3, 2, 8, 0, 0x20}));
  const RequestCase cases[] = {
      {"install with the writer's options", cm(install_options()), {0x21, 0x20}, nullptr, nullptr, Q_INSTALL_REQ, 0,
       {{2382, 0x20}, {2386, 0x20}, {2376, 0x10}, {2380, 0x20}, {2378, 0x10}, {2384, 0x20}, {2390, 0x10},
        {2396, 0x30}, {2388, 0x20}, {2398, 0}},
       "KVXEN001I"},
      {"install with a change file moves its options", cm(install_options()), {0x31, 0x20}, "ACME.PKG", nullptr,
       Q_SINSTALL_REQ, 0, {{4452 + 462, 0x20}, {4452 + 470, 0x10}, {2382, 0}}, "KVXEN007I"},
      {"removability X'30' without auto removal and auto accept",
       cm(lt(0x81, cat({lt(0x20, {0x30}), lt(0x30, {0x20}), lt(0x40, {0x10}), lt(0x60, {0x10}), lt(0xC0, {0x10})}))),
       {0x21}, nullptr, nullptr, Q_INSTALL_REQ, 0, {{2380, 255}, {2384, 255}, {2396, 0x10}}, "KVXEN001I"},
      {"an unknown extend-file-system byte is taken as X'30'", cm(install_options(0x20, 0x20, lt(0xD0, {0x40}))),
       {0x21}, nullptr, nullptr, Q_INSTALL_REQ, 0, {{2398, 0x30}}, "KVXEN087W"},
      {"a window start in GMT", cm(cat({window, install_options()})), {0x21}, nullptr, nullptr, Q_INSTALL_REQ,
       EN_QE_FLAG_WINDOW, {{176, 2026}, {178, 3 | 2 << 8}, {180, 8}, {182, 1 << 8}, {192, 1}}, "KVXEN001I"},
      {"remove", kRemove, {0x21}, nullptr, nullptr, Q_REMOVE_REQ, 0, {{1920, 0x10}, {1922, 0x20}}, "KVXEN002I"},
      {"accept", cm(lt(0x85)), {0x21}, nullptr, nullptr, Q_ACCEPT_REQ, 0, {}, "KVXEN003I"},
      {"activate, use X'30' stored as X'20'",
       ms_unit(llid(0x8066, lt(0x81, cat({lt(0x10, {0x10}), lt(0x20, {0x30})})))), {}, nullptr, nullptr,
       Q_ACTIVATE_REQ, 0, {{1920, 0x10}, {1922, 0x20}}, "KVXEN004I"},
      {"activate without its use", ms_unit(llid(0x8066, lt(0x81, lt(0x10, {0x20})))), {}, nullptr, nullptr,
       Q_ACTIVATE_REQ, 0, {{1920, 0x20}, {1922, 255}}, "KVXEN004I"},
      {"initiate", ms_unit(cat({llid(0x8068), kInitParams})), {0x21}, nullptr, nullptr, Q_INITIATE_REQ, 0,
       {{2174, 1}}, "KVXEN005I"},
      {"initiate with a change file moves its data", ms_unit(cat({llid(0x8068), kInitParams})), {0x31}, "ACME.PKG",
       nullptr, Q_SINITIATE_REQ, 0, {{4452 + 254, 1}, {2174, 0}}, "KVXEN006I"},
      {"uninstall of a component with its reference",
       cm(cat({lt(0x89, lt(0x10, {0x20})), lt(0x8A, cat({lt(0x10, tokens(ctx(), {"ACME", "EDIT"})),
                                                          lt(0x20, net(ctx(), "R1"))}))})),
       {}, nullptr, nullptr, Q_UNINSTALL_REQ, 0, {{1920, 0x20}, {1922, 0x20}, {EN_QE_STORE_KIND, 1}}, "KVXEN008I"},
      {"an unknown uninstall force is taken as X'10'", cm(lt(0x89, lt(0x10, {0x30}))), {}, nullptr, nullptr,
       Q_UNINSTALL_REQ, 0, {{1922, 0x10}}, "KVXEN088W"},
      {"store", send_request(), {0x31, 0x20, 0x30}, "ACME.PKG", nullptr, QE_TYPE_STORE, RR_SEND,
       {{1920, 2}, {1922, 3}}, "KVXEN010I"},
      {"store replacing, transfer option 1", send_request(), {0x52, 0x20, 0x30}, "ACME.PKG", nullptr, QE_TYPE_STORE,
       RR_SEND, {{1920, 1}, {1922, 1}}, "KVXEN010I"},
      {"delete", send_request(), {0x41, 0x10}, "ACME.PKG", nullptr, Q_DELETE_REQ, 0, {{1920, 2}}, "KVXEN009I"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    en_out_reset(ctx());
    if (!c.class_code.empty()) {
      decoded({}, true);
      std::copy(c.class_code.begin(), c.class_code.end(), w()->import);
    }
    if (c.store) name(EN_QE_STORE_NAME, 1598, c.store);
    if (c.fetch) name(1434, 1510, c.fetch);
    const size_t from = log_size();
    ASSERT_EQ(translate(c.ao, entry(correlator())), 0) << log().substr(from);
    EXPECT_EQ(qe16(EN_QE_TYPE), c.type);
    EXPECT_EQ(qe16(EN_QE_CATEGORY), QE_REQUEST);
    EXPECT_EQ(qe32(EN_QE_FLAGS) & (RR_SEND | RR_RETRIEVE | EN_QE_FLAG_WINDOW), c.flags);
    for (const Field& f : c.fields) EXPECT_EQ(qe16(f.at), f.value) << "at " << f.at;
    EXPECT_TRUE(logged(c.message, from)) << c.message << "\n" << log().substr(from);
  }
  // The component's name rebuilt with its reference token.
  en_out_reset(ctx());
  ASSERT_EQ(translate(cases[11].ao, entry(correlator())), 0);
  EXPECT_EQ(dotted(*reinterpret_cast<const dc_glob*>(w()->qe + EN_QE_STORE_NAME)), "ACME.EDIT.REF.R1");
}

TEST_F(Translate, EveryEntryCarriesItsVectorsAndTheCorrelatorsFields) {
  decoded({0x21});
  const Bytes corr = correlator(4242);
  ASSERT_EQ(translate(cm(install_options()), entry(corr)), 0) << log();
  const auto v = vectors();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].first, 3);
  EXPECT_EQ(v[0].second.size(), EN_RPT_INFO_LEN);
  EXPECT_EQ(std::string(v[0].second.begin() + 48, v[0].second.begin() + 64), dsu("NET2", "SRV2")) << "origin";
  EXPECT_EQ(v[1].first, 0);
  EXPECT_EQ(v[1].second, corr);
  EXPECT_EQ(v[2].first, 12);
  ASSERT_EQ(v[2].second.size(), 112u);
  EXPECT_EQ(std::string(v[2].second.begin(), v[2].second.begin() + 16), dsu("NET2", "SRV2"));
  EXPECT_EQ(bytes::load16le(v[2].second.data() + 80), 1) << "one block";
  EXPECT_EQ(std::string(v[2].second.begin() + 104, v[2].second.end()), std::string("SRV1\0\0\0\0", 8));
  EXPECT_EQ(v[3].first, 0xFFFF);
  EXPECT_EQ(qe32(EN_QE_SEQ), 4242u);
  EXPECT_EQ(qe16(EN_QE_SUBMIT), 2026);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w()->qe + EN_QE_ORIGIN)), "SRV2") << "the origin's target name";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w()->qe + EN_QE_USER)), "ADMINJO");
  EXPECT_EQ(qe16(EN_QE_PRIORITY), 1) << "priority 240";
  EXPECT_EQ(qe16(EN_QE_WIN_END), 0xFFFF);
  EXPECT_EQ(qe32(EN_QE_WIN_END + 4), 3881751u);
  EXPECT_EQ(w()->qe_len, QE_FIXED_LEN + 4 * 4 + EN_RPT_INFO_LEN + corr.size() + 112);

  // The server-specific data of the Server Object rides along as V_SSN.
  en_out_reset(ctx());
  decoded({0x21});
  w()->ssn_len = 5;
  std::memcpy(w()->ssn, "12345", 5);
  ASSERT_EQ(translate(cm(install_options()), entry(corr)), 0);
  const auto with_ssn = vectors();
  ASSERT_EQ(with_ssn.size(), 5u);
  EXPECT_EQ(with_ssn[3].first, 9);
  EXPECT_EQ(with_ssn[3].second, Bytes({'1', '2', '3', '4', '5'}));
}

struct RefusalCase {
  const char* what;
  Bytes ao;
  std::vector<uint8_t> class_code;
  std::vector<uint8_t> src;
  const char* store;
  uint32_t sense;
  const char* message;
};

TEST_F(Translate, RefusalsBuildTheirConditionReportWithTheDestination) {
  const Bytes gap87 = lt(0x87, tokens(ctx(), {"A", "", "C"}));
  const RefusalCase cases[] = {
      {"activation use X'10' with removability X'20'", cm(install_options(0x20, 0x10)), {0x21}, {}, nullptr,
       NG_SENSE_IV, "KVXNG007E"},
      {"removability X'20' without auto accept",
       cm(lt(0x81, cat({lt(0x20, {0x20}), lt(0x30, {0x20}), lt(0x40, {0x10}), lt(0x50, {0x10}), lt(0x60, {0x10})}))),
       {0x21}, {}, nullptr, NG_SENSE_CVA, "KVXNG007E"},
      {"removability X'30' with auto removal",
       cm(lt(0x81, cat({lt(0x20, {0x30}), lt(0x30, {0x20}), lt(0x40, {0x10}), lt(0x50, {0x10}), lt(0x60, {0x10})}))),
       {0x21}, {}, nullptr, NG_SENSE_CVP, "KVXNG007E"},
      {"a co-requisite name with a gap", cm(cat({install_options(), gap87})), {0x21}, {}, nullptr, NG_SENSE_SA,
       "KVXEN027E"},
      {"a co-requisite in a remove request", cm(cat({lt(0x83, lt(0x60, {0x10})), lt(0x87, tokens(ctx(), {"A"}))})),
       {0x21}, {}, nullptr, NG_SENSE_CVA, "KVXEN027E"},
      {"a remove request with a change file", kRemove, {0x31}, {}, "ACME.PKG", NG_SENSE_SP, "KVXEN027E"},
      {"an install request beside a report",
       ms_unit(cat({llid(0x8050, install_options()),
                    llid(0x0050, cat({lt(0x01, lt(0x10, {0, 0, 0, 0, 0, 0})), lt(0x86, lt(0x10, {0x10})),
                                      lt(0x88, lt(0x01, {0xC1}))}))})),
       {0x21}, {},
       nullptr, NG_SENSE_SP, "KVXEN027E"},
      {"a condition report beside a request", ms_unit(cat({llid(0x8050, lt(0x85)), llid(0x1532, lt(0x7D, {1, 2, 3, 4}))})),
       {0x21}, {}, nullptr, NG_SENSE_SP, "KVXEN027E"},
      {"a window month of 13", cm(cat({lt(0x0B, lt(0x10, {0x07, 0xEA, 13, 2, 8, 0, 0x10})), lt(0x85)})), {0x21}, {},
       nullptr, NG_SENSE_BD, "KVXEN027E"},
      {"a send with a retrieve option",
       llid(0x1530, cat({llid(0x1546, {0x10}), llid(0x1547, cat({lt(0x02, {0x11}), lt(0x04, {0x01})}))})),
       {0x31, 0x20, 0x30}, {}, "ACME.PKG", NG_SENSE_CVP, "KVXNG007E"},
      {"a retrieve without its option", llid(0x1530, cat({llid(0x1546, {0x12}), llid(0x1547, lt(0x04, {0x11}))})),
       {0x21}, {0x11, 0x20, 0x40}, "ACME.PKG", NG_SENSE_CVA, "KVXNG007E"},
      {"a fetch without its source parameters", retrieve_request(), {0x21}, {}, "ACME.PKG", 0x10050007, "KVXEN054E"},
      {"an activate request with a Server Object", ms_unit(llid(0x8066, lt(0x81, lt(0x10, {0x20})))), {0x21}, {},
       nullptr, 0x10050007, "KVXEN054E"},
      {"an install request without a Server Object", cm(install_options()), {}, {}, nullptr, 0x10050007, "KVXEN054E"},
      {"a store of a name the catalog lacks", send_request(), {0x31, 0x20, 0x30}, {}, "ACME.OTHER", 0x085A0000,
       "KVXEN094E"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    en_out_reset(ctx());
    if (!c.class_code.empty()) {
      decoded({}, true, {}, {0x31, 0x20, 0x30});
      std::copy(c.class_code.begin(), c.class_code.end(), w()->import);
      if (c.src.empty()) std::memset(w()->tgt, 0, 4);
      std::copy(c.src.begin(), c.src.end(), w()->src);
    }
    if (c.store) {
      name(EN_QE_STORE_NAME, 1598, c.store);
      name(1434, 1510, c.store);
    }
    const size_t from = log_size();
    ASSERT_EQ(translate(c.ao, entry(correlator())), EN_REPORT) << log().substr(from);
    EXPECT_EQ(sense(), c.sense) << std::hex << sense();
    EXPECT_TRUE(logged(c.message, from)) << c.message << "\n" << log().substr(from);
    const uint8_t* r = w()->snacr;
    EXPECT_EQ(bytes::load16be(r), w()->snacr_len);
    EXPECT_EQ(bytes::load16be(r + 2), 0x1532);
    EXPECT_EQ(Bytes(r + 10, r + 14), Bytes({0x02, 0x08, 4 + 4 + 6, 0x09})) << "the destination behind the sense";
    EXPECT_EQ(Bytes(r + 16, r + 20), net(ctx(), "NETA"));
  }
}

TEST_F(Translate, ADistributionWithoutAgentObjectGoesToItsRequester) {
  decoded({0x31, 0x20, 0x30});
  name(1434, 1510, "ACME.PKG");
  ASSERT_EQ(translate({}, entry(correlator())), 0) << log();
  EXPECT_EQ(qe16(EN_QE_TYPE), 26);
  EXPECT_EQ(qe16(EN_QE_CATEGORY), QE_REPORT);
  EXPECT_EQ(qe16(EN_QE_LOCAL), 1);
  EXPECT_EQ(qe32(EN_QE_FLAGS) & RR_RETRIEVE, RR_RETRIEVE);
  EXPECT_EQ(qe16(1928), 2);
  EXPECT_EQ(qe16(1932), 1);
  EXPECT_EQ(qe16(1942), 0) << "the target nibble";
  EXPECT_TRUE(logged("KVXEN047I"));
  const auto v = vectors();
  ASSERT_EQ(v.size(), 2u) << "the address list and the end";
  EXPECT_EQ(v[0].first, 12);

  en_out_reset(ctx());
  decoded({0x31});
  name(1434, 1510, "ACME.GONE");
  EXPECT_EQ(translate({}, entry(correlator())), EN_REPORT);
  EXPECT_EQ(sense(), 0x085A0000u);
}

TEST_F(Translate, FileServicesReportsBecomeTransferReportsWithTheirStatus) {
  const Bytes condition = llid(0x1532, cat({lt(0x7D, {0x08, 0x10, 0x00, 0x01}), lt(0x08), lt(0x0B)}));
  struct Case {
    uint8_t flags;
    bool with_condition;
    uint16_t status, at1928, at1930;
  } cases[] = {
      {0x40, false, 0, 2, 2}, {0xD4, true, 2, 1, 1}, {0xC0, true, 3, 2, 2}, {0xD0, false, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    en_out_reset(ctx());
    const Bytes ao = llid(0x154A, cat({llid(0x1546, {0x11}), c.with_condition ? condition : Bytes{},
                                       llid(0x1548, {c.flags})}));
    ASSERT_EQ(translate(ao, entry(correlator())), 0) << log();
    EXPECT_EQ(qe16(EN_QE_TYPE), Q_TRANSFER_RPT);
    EXPECT_EQ(qe16(EN_QE_CATEGORY), QE_REPORT);
    EXPECT_EQ(qe16(1920), c.status);
    EXPECT_EQ(qe16(1928), c.at1928);
    EXPECT_EQ(qe16(1930), c.at1930);
    EXPECT_EQ(qe16(1924), c.with_condition ? 0x0810 : 0);
    EXPECT_EQ(qe16(1926), c.with_condition ? 0x0001 : 0);
    const auto v = vectors();
    EXPECT_EQ(v.front().first, c.with_condition ? V_CONDITION_RPT : V_ADDRESS_LIST);
  }
  EXPECT_TRUE(logged("KVXEN012I"));
  // Flags that are neither success nor a failure of the defined form, and
  // another report code: refused.
  for (const Bytes& bad : {llid(0x154A, cat({llid(0x1546, {0x11}), llid(0x1548, {0xE0})})),
                           llid(0x154A, cat({llid(0x1546, {0x12}), llid(0x1548, {0x40})}))}) {
    en_out_reset(ctx());
    EXPECT_EQ(translate(bad, entry(correlator())), EN_REPORT);
  }
}

TEST_F(Translate, ChangeManagementReportsBecomeReportEntries) {
  const Bytes time = lt(0x01, lt(0x10, {97, 3, 15, 8, 45, 30}));
  const auto name88 = [&](const std::string& a, const std::string& b) { return lt(0x88, tokens(ctx(), {a, b})); };
  const auto report = [&](const Bytes& kind, const Bytes& more) { return ms_unit(llid(0x0050, cat({time, kind, more}))); };
  const auto completion = [](uint8_t state, uint16_t code) {
    return llid(0x1731, cat({llid(0x1732, {1}), llid(0x1741), llid(0x1739, {state}),
                             llid(0x1748, {uint8_t(code >> 8), uint8_t(code)}), llid(0x1746)}));
  };
  const Bytes failed = llid(0x1532, lt(0x7D, {0x08, 0x10, 0, 1}));
  const Bytes install_status = lt(0x82, cat({lt(0x10, {0x10, 0x28}), lt(0x20, {0x10}), lt(0x30, {0x20})}));

  // Install: status 0, qualifier X'28'; the absent statuses take their
  // defaults; of three names the last is the change file.
  ASSERT_EQ(translate(report(install_status, cat({name88("A", "ONE"), name88("A", "TWO"), name88("ACME", "PKG"),
                                                  lt(0x96, {0x10, 0x30, 0, 0}), lt(0x98, lt(0x82, {0, 7, 0, 0, 0, 0, 9}))})),
                      entry(correlator())),
            0)
      << log();
  EXPECT_EQ(qe16(EN_QE_TYPE), Q_INSTALL_RPT);
  EXPECT_EQ(qe16(EN_QE_CATEGORY), QE_REPORT);
  EXPECT_EQ(qe16(1920), 0);
  EXPECT_EQ(qe16(2384), 0x28);
  EXPECT_EQ(qe16(2406), 1);
  for (auto [at, v] : {std::pair{2386, 255}, {2390, 255}, {2392, 0x30}, {2388, 255}, {2394, 255}, {2402, 0x30},
                       {2396, 0x10}, {2398, 0x20}, {2400, 0x10}})
    EXPECT_EQ(qe16(uint16_t(at)), v) << at;
  EXPECT_EQ(qe32(2408), 0x10300000u);
  EXPECT_EQ(qe32(2412), 9u);
  char dotted[80];
  EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, reinterpret_cast<const dc_glob*>(w()->qe + EN_QE_STORE_NAME)), "ACME.PKG");
  EXPECT_EQ(qe16(EN_QE_STORE_KIND), DC_NAME_DONE);
  EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, reinterpret_cast<const dc_glob*>(w()->qe + 1928)), "A.ONE");
  EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, reinterpret_cast<const dc_glob*>(w()->qe + 1928 + 76)), "A.TWO");
  EXPECT_EQ(w()->qe[1928 + 152], 0xFF) << "the other co-requisites stay cleared";
  EXPECT_EQ(qe16(EN_QE_EVENT), 1997) << "a year byte above 93 is 19yy";
  EXPECT_EQ(qe32(EN_QE_FLAGS), 16u);
  EXPECT_TRUE(logged("KVXEN041I")) << "a report this server did not ask for is taken";

  struct Case {
    const char* what;
    Bytes ao;
    uint16_t type, status;  // type 0: refused
  } cases[] = {
      {"install status X'18'", report(lt(0x82, cat({lt(0x10, {0x20, 0x18}), lt(0x20, {0x10}), lt(0x30, {0x10})})),
                                      name88("ACME", "PKG")),
       Q_INSTALL_RPT, 1},
      {"a remove report without names", report(lt(0x84, lt(0x10, {0x10, 0x20})), {}), 0, 0},
      {"an accept report with eight names",
       report(lt(0x86, lt(0x10, {0x30})),
              cat({name88("A", "1"), name88("A", "2"), name88("A", "3"), name88("A", "4"), name88("A", "5"),
                   name88("A", "6"), name88("A", "7"), name88("A", "8")})),
       0, 0},
      {"an accept report", report(lt(0x86, lt(0x10, {0x30})), name88("ACME", "PKG")), Q_ACCEPT_RPT, 3},
      {"a remove report", report(lt(0x84, lt(0x10, {0x28, 0x20})), name88("ACME", "PKG")), Q_REMOVE_RPT, 2},
      {"a report time with second 60", ms_unit(llid(0x0050, cat({lt(0x01, lt(0x10, {26, 3, 15, 8, 45, 60})),
                                                                 lt(0x86, lt(0x10, {0x30})), name88("ACME", "PKG")}))),
       0, 0},
      {"an activation accepted", ms_unit(llid(0x0066, cat({time, lt(0x82, cat({lt(0x10, {0x10}), lt(0x14)}))}))),
       Q_ACTIVATE_RPT, 4},
      {"an activation report", ms_unit(llid(0x0067, cat({time, lt(0x82, lt(0x10, {0x30}))}))), Q_ACTIVATE_RPT, 3},
      {"an uninstall report without names",
       report(lt(0xA0, lt(0x10, {0x10, 0x20})), lt(0x9A, lt(0x10, tokens(ctx(), {"ACME", "PKG"})))), Q_UNINSTALL_RPT,
       0},
      {"an initiate report, job ended", ms_unit(cat({llid(0x0068, time), completion(0x03, 5), failed})),
       Q_INITIATE_RPT, 4},
      {"an initiate report, failed", ms_unit(cat({llid(0x0068, time), completion(0x07, 5), failed})), Q_INITIATE_RPT,
       2},
      {"an initiate report, done", ms_unit(cat({llid(0x0068, time), completion(0x07, 0)})), Q_INITIATE_RPT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    en_out_reset(ctx());
    const int16_t rc = translate(c.ao, entry(correlator()));
    if (c.type == 0) {
      EXPECT_EQ(rc, EN_REPORT);
      continue;
    }
    ASSERT_EQ(rc, 0) << log();
    EXPECT_EQ(qe16(EN_QE_TYPE), c.type);
    EXPECT_EQ(qe16(1920), c.status);
  }

  // Name lists: consecutive names make one vector, another list its own.
  en_out_reset(ctx());
  ASSERT_EQ(translate(report(lt(0x84, lt(0x10, {0x10, 0x10})),
                             cat({name88("ACME", "PKG"), lt(0x8A, cat({lt(0x10, {0x10, 0x00}), lt(0x30, {0x20})})),
                                  lt(0x8C, tokens(ctx(), {"S", "ONE"})), lt(0x8C, tokens(ctx(), {"S", "TWO"})),
                                  lt(0x8E, {0x02, 0x10}), lt(0x90, tokens(ctx(), {"B", "ONE"}))})),
                      entry(correlator())),
            0)
      << log();
  std::vector<std::pair<uint16_t, size_t>> got;
  for (const auto& [id, data] : vectors()) got.push_back({id, data.size()});
  EXPECT_EQ(got[0], (std::pair<uint16_t, size_t>{V_SECOND_INSTALL, 4}));
  EXPECT_EQ(got[1], (std::pair<uint16_t, size_t>{V_SECOND_NAMES, 152}));
  EXPECT_EQ(got[2], (std::pair<uint16_t, size_t>{V_BACK_NAMES, 76}));

  // An uninstall report: its component is the store name, its names the deleted ones.
  en_out_reset(ctx());
  ASSERT_EQ(translate(report(lt(0xA0, lt(0x10, {0x30, 0x30})),
                             cat({lt(0x9A, lt(0x10, tokens(ctx(), {"ACME", "PKG"}))), name88("OLD", "ONE"),
                                  name88("OLD", "TWO"), lt(0x96, {0, 0, 0, 5})})),
                      entry(correlator())),
            0)
      << log();
  EXPECT_EQ(qe16(EN_QE_TYPE), Q_UNINSTALL_RPT);
  EXPECT_EQ(qe16(1920), 3);
  EXPECT_EQ(qe16(1928), 0x30);
  EXPECT_EQ(qe32(2012), 5u);
  EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, reinterpret_cast<const dc_glob*>(w()->qe + EN_QE_STORE_NAME)), "ACME.PKG");
  ASSERT_EQ(vectors()[0].first, V_DELETED_NAMES);
  EXPECT_EQ(vectors()[0].second.size(), 152u);
  // An initiate report's completion code replaces its local return code.
  en_out_reset(ctx());
  ASSERT_EQ(translate(ms_unit(cat({llid(0x0068, cat({time, lt(0x98, lt(0x82, {0, 7, 0, 0, 0, 0, 9}))})),
                                   completion(0x07, 42)})),
                      entry(correlator())),
            0)
      << log();
  EXPECT_EQ(qe32(1936), 42u);
  EXPECT_EQ(qe16(1930), 0x10);

  // Only a condition report: an error report, refused when not asked for.
  en_out_reset(ctx());
  EXPECT_EQ(translate(ms_unit(llid(0x1532, lt(0x7D, {0x08, 0x10, 0, 1}))), entry(correlator())), EN_ABANDON);
  EXPECT_EQ(qe16(EN_QE_TYPE), Q_VAGUE_CM_RPT);
  EXPECT_EQ(qe16(1924), 0x0810);
  EXPECT_TRUE(logged("KVXEN099W"));
}

// Distribution reports that a server on the way (NET2.SRV2) sent back for a
// distribution of PCA (own_target), as translate_report runs them.
class DistributionReport : public Translate {
 protected:
  void SetUp() override {
    Translate::SetUp();
    if (IsSkipped()) return;
    own_target();
    target("PC3", "NET2", "PC3", DB_TARGET_REMOTE, "SRV2");
  }
  int16_t translate_report(const Bytes& report, const Bytes& corr = {}) {
    const std::vector<uint8_t> sl = distribution_report(report, corr);
    std::memcpy(w()->sl, sl.data(), sl.size());
    return en_rt_distrib(ctx(), w()->sl);
  }
  Bytes reported_on(const std::string& rgn, const std::string& ren) const {
    return lt(0x09, cat({lt(0x01, net(ctx(), rgn)), lt(0x02, net(ctx(), ren))}));
  }
};

TEST_F(DistributionReport, BecomesAReportEntryWithABlockPerServerReportedOn) {
  const Bytes report = llid(0x1532, cat({lt(0x7D, {0x08, 0x0F, 0x00, 0x01}), lt(0x08), reported_on("NET2", "PC2"),
                                        reported_on("NET9", "PC9"), reported_on("NET2", "PC3"), lt(0x0B),
                                        lt(0x03, {1, 2, 3})}));
  ASSERT_EQ(translate_report(report), 0) << log();
  EXPECT_EQ(qe16(EN_QE_TYPE), Q_DISTRIB_RPT);
  EXPECT_EQ(qe16(EN_QE_CATEGORY), QE_REPORT);
  EXPECT_EQ(qe16(EN_QE_LOCAL), 1);
  EXPECT_EQ(qe32(EN_QE_SEQ), 41u);
  EXPECT_EQ(qe16(1920), 3) << "given up";
  EXPECT_EQ(qe16(1924), 0x080F);
  EXPECT_EQ(qe16(1926), 0x0001);
  const auto v = vectors();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].first, V_CONDITION_RPT);
  EXPECT_EQ(v[0].second, Bytes(report.begin() + 4, report.end()));
  EXPECT_EQ(v[1].first, V_ADDRESS_LIST);
  EXPECT_EQ(v[2].first, V_LAST_VECTOR);
  // The server of NET9.PC9 (no target here) is its network; SRV2's block
  // names both its targets; the server reported on last comes first.
  const Bytes& a = v[1].second;
  ASSERT_EQ(a.size(), 84u + 20 + 8 + 20 + 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[0]), 16), dsu("NETA", "PCA"));
  EXPECT_EQ(bytes::load16le(&a[80]), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[84]), 16), dsu("NET9", ""));
  EXPECT_EQ(bytes::load16le(&a[100]), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[104]), 8), std::string("PC9\0\0\0\0\0", 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[112]), 16), dsu("NET2", "SRV2"));
  EXPECT_EQ(bytes::load16le(&a[128]), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[132]), 16), std::string("PC2\0\0\0\0\0PC3\0\0\0\0\0", 16));
  EXPECT_TRUE(logged("KVXEN013I")) << log();
  EXPECT_NE(log().find("PCA (sense 080f0001), from SRV2"), std::string::npos) << log();
}

TEST_F(DistributionReport, ThoseThatCannotBeTakenAreRemovedWithTheirMessage) {
  const Bytes sense = lt(0x7D, {0x08, 0x0F, 0x00, 0x01});
  struct Case {
    const char* what;
    Bytes report, corr;
    const char* message;
  } cases[] = {
      {"for a distribution this server did not send", llid(0x1532, sense), correlator(), "KVXEN095W"},
      {"a condition report shorter than its header", {0x00, 0x03, 0x15}, {}, "KVXEN044E"},
      {"no sense", llid(0x1532, reported_on("NET2", "PC2")), {}, "KVXEN038E"},
      {"a reported-on name that is too long", llid(0x1532, cat({sense, reported_on("NET2", "PC2345678")})), {},
       "KVXEN038E"},
      {"a correlator that does not parse", llid(0x1532, sense), llid(0x1549, {1, 2, 3}), "KVXEN046E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = log_size();
    EXPECT_EQ(translate_report(c.report, c.corr), EN_ABANDON);
    EXPECT_EQ(w()->qe_len, 0);
    EXPECT_TRUE(logged(c.message, from)) << log().substr(from);
  }
}

TEST_F(Translate, VectorAppendsStopAtTheEndOfTheBuffer) {
  EN_OUT_TWS* t = w();
  t->vec_off = EN_BUF_MAX - 20;
  std::memset(t->qe + EN_BUF_MAX - 20, 0xAB, 20);
  const uint8_t data[16] = {};
  EXPECT_FALSE(en_add_vector(ctx(), 3, data, 16)) << "no room for the end marker behind it";
  EXPECT_EQ(t->vec_off, EN_BUF_MAX - 20);
  EXPECT_EQ(t->qe[EN_BUF_MAX - 20], 0xAB) << "nothing written";
  EXPECT_TRUE(en_add_vector(ctx(), 3, data, 12));
  EXPECT_TRUE(en_add_vector(ctx(), V_LAST_VECTOR, nullptr, 0));
  EXPECT_EQ(t->vec_off, EN_BUF_MAX);
  EXPECT_FALSE(en_add_vector(ctx(), V_LAST_VECTOR, nullptr, 0));
}

}  // namespace
