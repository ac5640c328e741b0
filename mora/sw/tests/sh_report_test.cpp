// Reports that the scheduler makes itself: every request type's report type
// and type data byte for byte, the common fields, the failure report's
// status part, failing change file and failed step, the entries that get no
// report, and the file use that the failure report gives back or keeps.
#include <functional>
#include <memory>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/fs/fs_ufid.h"
#include "mora/sw/sh_sched2.h"
#include "mora/sw/tests/sw_testenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

constexpr uint32_t kSense = 0x08380009;

class ShReport : public ::testing::Test {
 protected:
  void TearDown() override { coi_term_task(ctx_, 0); }

  // A request entry of `type` whose type data is a byte pattern, with file
  // fields and scheduling fields that the conversion must reset or keep.
  std::unique_ptr<QUEUE_ENTRY> request(uint16_t type) {
    auto e = std::make_unique<QUEUE_ENTRY>();
    std::memset(e.get(), 0, sizeof *e);
    e->category = QE_REQUEST;
    e->type = type;
    for (size_t i = 0; i < QE_TYPE_DATA_LEN; ++i) e->type_data[i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint32_t i = 0; i < 12; ++i) e->ng_values[i] = 0x1000 + i;
    e->ng_word = 9;
    e->ng_kind = 3;
    e->sched_date_time = {{2031, 2, 3}, {4, 5, 6, 0}};
    e->exec_time_wnd.notbef = {{2031, 2, 3}, {4, 5, 6, 0}};
    e->exec_time_wnd.notaft = {{2032, 2, 3}, {4, 5, 6, 0}};
    e->exec_wnd_word = 0;
    e->hop_count = 5;
    e->dc_names.data_ufid = {QE_NO_UFID, 0, 0};
    return e;
  }
  const uint8_t* td(const QUEUE_ENTRY& e) const { return e.type_data; }
  size_t count_in_log(const std::string& text) const { return sw_test::count_in(inst_.log(), text); }

  msg_test::Install inst_{sw_test::kConfig};
  CO_CTX ctx_ = co_init_task("kvxschd", SH_TWS_SIZE, 1);
};

dc_glob glob_named(const char* text) {
  dc_glob g{};
  std::memset(g.offset, 0xFF, sizeof g.offset);
  g.offset[0] = 0;
  std::strcpy(g.text, text);
  return g;
}

TEST_F(ShReport, EveryRequestTypeBecomesItsReportWithTheCommonFieldsReset) {
  const struct {
    uint16_t request, report;
  } cases[] = {{1, 17}, {11, 27}, {2, 18}, {3, 19}, {4, 20}, {5, 21}, {12, 28}, {8, 24}, {9, 25},
               {10, 26}, {13, 29}, {14, 30}, {65, 33}, {66, 34}, {71, 35}, {73, 38}, {74, 39}, {75, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto e = request(c.request);
    sh_report(ctx_, e.get());
    EXPECT_EQ(e->type, c.report);
    EXPECT_EQ(e->category, QE_REPORT);
    EXPECT_EQ(e->ng_word, 0);
    EXPECT_EQ(e->ng_kind, 4);
    EXPECT_EQ(e->ng_state, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e->ng_values[i], 0x1000u + i);
    for (int i = 3; i < 12; ++i) EXPECT_EQ(e->ng_values[i], 0u);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(e.get());
    const uint8_t window[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(raw + 168, raw + 176), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(raw + 176, raw + 196), std::vector<uint8_t>(window, window + sizeof window));
    EXPECT_EQ(e->hop_count, 0);
  }
}

TEST_F(ShReport, InstallReportTakesTheRequestsOptionsAndCorequisites) {
  const struct {
    uint16_t auto_remove, auto_accept, extend;
    uint16_t want_remove, want_accept, want_extend;
  } cases[] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 1, 0x30, 0x30, 0x30, 0x30}, {0x1FF, 0xFF, 2, 0x30, 0xFF, 0x30}};
  for (uint16_t type : {Q_INSTALL_REQ, Q_SINSTALL_REQ}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << type << " " << c.auto_remove << " " << c.auto_accept);
      auto e = request(type);
      uint8_t* req = e->type_data + (type == Q_SINSTALL_REQ ? QE_STORE_DATA_LEN : 0);
      store16le(req + 460, c.auto_remove);
      store16le(req + 464, c.auto_accept);
      store16le(req + 470, 0x1234);
      store32le(req + 472, 0xA1B2C3D4);
      store16le(req + 478, c.extend);
      const std::vector<uint8_t> coreqs(req, req + 456);
      const uint16_t activation_before = load16le(e->type_data + (type == Q_SINSTALL_REQ ? 16 : 0) + 478);
      sh_report(ctx_, e.get());
      const uint8_t* part = td(*e) + (type == Q_SINSTALL_REQ ? 16 : 0);
      EXPECT_EQ(std::vector<uint8_t>(part + 8, part + 464), coreqs);
      for (size_t off : {464, 466, 468, 472, 476, 482, 486}) EXPECT_EQ(load16le(part + off), 0x30) << off;
      EXPECT_EQ(load16le(part + 470), c.want_remove);
      EXPECT_EQ(load16le(part + 474), c.want_accept);
      EXPECT_EQ(load16le(part + 484), c.want_extend);
      EXPECT_EQ(load16le(part + 478), activation_before);  // only the failure report writes it
      EXPECT_EQ(load16le(part + 480), 0x1234);
      EXPECT_EQ(load32le(part + 488), 0xA1B2C3D4u);
      EXPECT_EQ(load32le(part + 492), 0u);
    }
  }
}

TEST_F(ShReport, SendReportsLeadWithAClearedStorePart) {
  for (uint16_t type : {Q_SINSTALL_REQ, Q_SINITIATE_REQ}) {
    auto e = request(type);
    sh_report(ctx_, e.get());
    const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(td(*e), td(*e) + 16), std::vector<uint8_t>(want, want + 16)) << type;
  }
}

TEST_F(ShReport, ClassificationAndWordsMoveToTheirReportPlaces) {
  // {request type, request offset, report offset, width}; the request offsets
  // of 12 count from its initiate data at 4452.
  const struct {
    uint16_t type;
    size_t from, to, width;
  } cases[] = {
      {Q_REMOVE_REQ, 4, 468, 4},   {Q_ACCEPT_REQ, 0, 464, 4},           {Q_UNINSTALL_REQ, 4, 92, 4},
      {Q_INITIATE_REQ, 254, 10, 2}, {Q_INITIATE_REQ, 260, 12, 4},       {Q_SINITIATE_REQ, 2532 + 254, 16 + 10, 2},
      {Q_SINITIATE_REQ, 2532 + 260, 16 + 12, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " +" << c.to);
    auto e = request(c.type);
    const std::vector<uint8_t> value(td(*e) + c.from, td(*e) + c.from + c.width);
    sh_report(ctx_, e.get());
    EXPECT_EQ(std::vector<uint8_t>(td(*e) + c.to, td(*e) + c.to + c.width), value);
  }
  // The fixed values beside them.
  const struct {
    uint16_t type;
    size_t at;
    uint32_t value;
    size_t width;
  } fixed[] = {{Q_REMOVE_REQ, 464, 0x30, 2}, {Q_REMOVE_REQ, 472, 0, 4}, {Q_ACCEPT_REQ, 468, 0, 4},
               {Q_ACTIVATE_REQ, 8, 0, 4},    {Q_INITIATE_REQ, 16, 0, 4}, {Q_UNINSTALL_REQ, 8, 0x30, 2},
               {Q_UNINSTALL_REQ, 12, 0, 4},  {Q_DELETE_REQ, 10, 2, 2},   {Q_DELETE_REQ, 12, 1, 2},
               {QE_TYPE_STORE, 10, 2, 2},    {QE_TYPE_STORE, 12, 1, 2},  {QE_TYPE_FETCH, 10, 2, 2},
               {QE_TYPE_FETCH, 12, 1, 2}};
  for (const auto& f : fixed) {
    auto e = request(f.type);
    sh_report(ctx_, e.get());
    const uint32_t got = f.width == 2 ? load16le(td(*e) + f.at) : load32le(td(*e) + f.at);
    EXPECT_EQ(got, f.value) << f.type << " +" << f.at;
  }
}

TEST_F(ShReport, RemoveAndAcceptReportsEmptyTheirCorequisiteNames) {
  for (uint16_t type : {Q_REMOVE_REQ, Q_ACCEPT_REQ}) {
    auto e = request(type);
    sh_report(ctx_, e.get());
    for (size_t i = 0; i < 6; ++i) {
      dc_glob g;
      std::memcpy(&g, td(*e) + 8 + i * sizeof g, sizeof g);
      EXPECT_EQ(g.offset[0], 0xFF) << type << " name " << i;
      EXPECT_EQ(g.text[0], '\0');
    }
  }
}

TEST_F(ShReport, FetchReportMovesTheRequestDataBehindItsStatusPart) {
  auto e = request(QE_TYPE_FETCH);
  const std::vector<uint8_t> data(td(*e), td(*e) + QE_STORE_DATA_LEN);
  sh_report(ctx_, e.get());
  EXPECT_EQ(std::vector<uint8_t>(td(*e) + 16, td(*e) + 16 + QE_STORE_DATA_LEN), data);
}

TEST_F(ShReport, ReportsWithoutOwnDataKeepTheRequestsTypeData) {
  for (uint16_t type : {Q_RET_INV_REQ, Q_AUTHORIZE_REQ, Q_UNAUTHORIZE_REQ, Q_CHKCM_REQ, Q_UPDCM_REQ,
                        Q_OPEN_CONN_WIN_REQ, Q_CLOSE_CONN_WIN_REQ}) {
    auto e = request(type);
    const std::vector<uint8_t> data(td(*e), td(*e) + QE_TYPE_DATA_LEN);
    sh_report(ctx_, e.get());
    EXPECT_EQ(std::vector<uint8_t>(td(*e), td(*e) + QE_TYPE_DATA_LEN), data) << type;
  }
}

TEST_F(ShReport, FailureReportCarriesStatusSenseFailingFileAndStep) {
  const dc_glob insert = glob_named("PKG");
  // {request type, status part, failing-file offset (0: none), step word
  // offset and value (0: none), name-state word of DC_NAMES (0: none)}.
  const struct {
    uint16_t type;
    size_t status_at, file_at, step_at;
    uint16_t step;
    size_t state_at;
  } cases[] = {
      {Q_INSTALL_REQ, 0, 496, 478, 0x30, 0},  {Q_SINSTALL_REQ, 16, 16 + 496, 16 + 478, 0x30, 0},
      {Q_REMOVE_REQ, 0, 476, 0, 0, 0},        {Q_ACCEPT_REQ, 0, 472, 0, 0, 0},
      {Q_INITIATE_REQ, 0, 20, 8, 7, 0},       {Q_SINITIATE_REQ, 16, 16 + 20, 16 + 8, 7, 0},
      {Q_UNINSTALL_REQ, 0, 16, 0, 0, 0},      {Q_DELETE_REQ, 0, 0, 8, 1, 1676},
      {QE_TYPE_STORE, 0, 0, 8, 1, 1598},      {QE_TYPE_FETCH, 0, 0, 8, 1, 1510},
      {Q_UPDCM_REQ, 0, 0, 0, 0, 0},           {Q_RET_INV_REQ, 0, 0, 0, 0, 0},
  };
  sh_tws(ctx_)->now_date = {2033, 4, 5};
  sh_tws(ctx_)->now_time = {6, 7, 8, 0};
  for (const auto& c : cases) {
    for (const dc_glob* ins : {&insert, static_cast<const dc_glob*>(nullptr)}) {
      SCOPED_TRACE(testing::Message() << c.type << (ins ? " with insert" : " without insert"));
      auto e = request(c.type);
      e->dc_names.data_file.word = 12;
      e->dc_names.data_file.name[0] = 'f';
      ASSERT_EQ(sh_bad_report(ctx_, e.get(), ins, nullptr, kSense, 0), 1);
      const uint8_t* part = td(*e) + c.status_at;
      EXPECT_EQ(load16le(part), 3);
      EXPECT_EQ(load16le(part + 2), 0);
      EXPECT_EQ(load16le(part + 4), 0x0838);
      EXPECT_EQ(load16le(part + 6), 0x0009);
      if (c.status_at != 0) {
        EXPECT_EQ(load16le(td(*e)), 0);  // the store part does not stand for it
      }
      if (c.file_at != 0 && ins) {
        EXPECT_EQ(std::memcmp(td(*e) + c.file_at, &insert, sizeof insert), 0);
      } else if (c.file_at != 0) {
        EXPECT_EQ(td(*e)[c.file_at], 0xFF);
      }
      if (c.step_at != 0) {
        EXPECT_EQ(load16le(td(*e) + c.step_at), c.step);
      }
      if (c.state_at != 0) {
        EXPECT_EQ(load16le(reinterpret_cast<uint8_t*>(e.get()) + c.state_at), 3);
      }
      EXPECT_EQ(e->status_date_time.date.year, 2033);
      EXPECT_EQ(e->status_date_time.time.second, 8);
      EXPECT_EQ(e->dc_names.data_ufid.file_id, QE_NO_UFID);
      EXPECT_EQ(e->dc_names.data_file.word, 0);
      EXPECT_EQ(e->dc_names.data_file.name[0], '\0');
      EXPECT_EQ(e->ng_values[0], QE_NO_UFID);
    }
  }
  // An activate report marks its failing file empty whatever the insert.
  auto e = request(Q_ACTIVATE_REQ);
  ASSERT_EQ(sh_bad_report(ctx_, e.get(), &insert, nullptr, kSense, 0), 1);
  EXPECT_EQ(td(*e)[12], 0xFF);
  EXPECT_NE(std::memcmp(td(*e) + 12, &insert, sizeof insert), 0);
}

TEST_F(ShReport, InsertInsideTheEntryIsTakenBeforeTheConversionOverwritesIt) {
  auto e = request(Q_REMOVE_REQ);
  const dc_glob name = glob_named("INSIDE");
  std::memcpy(e->type_data + 8, &name, sizeof name);  // emptied by the conversion
  ASSERT_EQ(sh_bad_report(ctx_, e.get(), reinterpret_cast<const dc_glob*>(e->type_data + 8), nullptr, kSense, 0), 1);
  EXPECT_EQ(std::memcmp(td(*e) + 476, &name, sizeof name), 0);
}

TEST_F(ShReport, EntriesWithoutFailureReportAreLeftAsTheyWere) {
  const struct {
    uint16_t category, type;
  } cases[] = {{QE_COMMAND, Q_INSTALL_REQ}, {QE_REPORT, Q_INSTALL_RPT}, {QE_REQUEST, Q_CANCEL_CMD},
               {QE_REQUEST, Q_EXECPLAN_REQ}, {QE_REQUEST, Q_RESCHED_CMD}, {QE_REQUEST, Q_RESET_PLAN_CMD},
               {QE_REQUEST, 6},              {QE_REQUEST, 200}};
  for (const auto& c : cases) {
    auto e = request(c.type);
    e->category = c.category;
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(e.get()), reinterpret_cast<uint8_t*>(e.get() + 1));
    EXPECT_EQ(sh_bad_report(ctx_, e.get(), nullptr, nullptr, kSense, 0), 0) << c.type;
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(e.get()), reinterpret_cast<uint8_t*>(e.get() + 1)),
              before);
  }
  EXPECT_EQ(count_in_log("KVXSH269E"), std::size(cases));
  EXPECT_NE(inst_.log().find("08380009"), std::string::npos);
}

TEST_F(ShReport, FailureReportGivesBackTheFileUseUnlessToldToKeepIt) {
  for (int16_t keep : {0, 1}) {
    SCOPED_TRACE(keep);
    auto e = request(QE_TYPE_FETCH);
    e->req_id.seq_no = 40 + keep;
    std::strcpy(e->subreq_id, "S1");
    FS_UFID h{};
    char name[256] = "";
    ASSERT_EQ(db_ufid_get(ctx_, &h, &e->req_id, e->subreq_id, "D", nullptr, nullptr, name), FM_RC_OK);
    msg_test::write_file(name, "data");
    ASSERT_EQ(db_ufid_add_use(ctx_, &h, &e->req_id, e->subreq_id), FM_RC_OK);
    // A second use keeps the file's entry alive, so that the first one's bit
    // can be looked at afterwards.
    FS_UFID other = h;
    other.use_id = FM_NONE;
    req_id other_rid = e->req_id;
    other_rid.seq_no += 100;
    ASSERT_EQ(db_ufid_reg_use(ctx_, &other, &other_rid, "S2"), FM_RC_OK);
    ASSERT_EQ(db_ufid_add_use(ctx_, &other, &other_rid, "S2"), FM_RC_OK);
    std::memcpy(&e->dc_names.data_ufid, &h, sizeof h);
    ASSERT_EQ(sh_bad_report(ctx_, e.get(), nullptr, nullptr, kSense, keep), 1);
    EXPECT_EQ(db_ufid_test_use(ctx_, &h), keep ? FM_RC_BIT_SET : FM_RC_BIT_CLEAR);
    EXPECT_EQ(e->dc_names.data_ufid.file_id, QE_NO_UFID);
  }
}

TEST_F(ShReport, RequestTypeWithoutReportEndsTheScheduler) {
  auto e = request(7);
  EXPECT_EQ(msg_test::in_child([&] {
              sh_report(ctx_, e.get());
              return 0;
            }),
            CO_EXIT_FATAL);
  EXPECT_EQ(count_in_log("KVXSH061E"), 1u);
}

}  // namespace
