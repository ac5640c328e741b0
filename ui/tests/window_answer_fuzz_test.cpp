// The fuzz harness of qlongui's list windows' own block readers, in-process:
// each reader a window calls (the request wrappers with the window's own
// convert callback, the distributions' listing, the message log's lines and
// its save, a group's members) is driven with honest, lying and mutated
// answers under the sanitizers.
//
// The blocks go the way a window sends them: through the GUI shared area's
// hand-off (gi_area.h) to an executor, here a thread of the test's own
// process that answers each block with the test's script, so the gate that
// every answer passes (gui_rbapi) and the reader behind it both run. An
// answer whose counts pass its block is refused at the gate, the reader
// hands out nothing; whatever the reader takes is walked byte by byte in
// the heap blocks it was given (task memory of exactly its size).
//
// Readers that take a block from their caller (a group record, the message
// log's lines) are called directly, with the block in a heap block of
// exactly its size. A reader whose failures show a modal box (the
// distribution details) runs while a driver thread presses each box's OK
// through this process's own UI test port, as a user would.
//
// Rounds: a bounded number in the suite, ten times as many with
// KVX_LONG_TESTS=1.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/sema4.h"
#include "mora/co/task.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_log.h"
#include "mora/rb/rb_queues.h"
#include "platform/test_scale.h"
#include "platform/corbel/app.h"
#include "platform/corbel/container.h"
#include "platform/corbel/uiport.h"
#include "tests/support/gui_driven.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/list_answers.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/queues_log/mrxgimll.h"
#include "ui/queues_log/mrxgisdi.h"
#include "ui/requests/gi_grpmem.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/targets/mrxgitar.h"
#include "ui/tests/catalog_rows.h"
#include "ui/tests/gui_texts.h"
#include "ui/tests/ui_gui.h"

namespace {

using Bytes = std::vector<uint8_t>;
using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;
using namespace list_answers;

// Writes the answer into the block handed off (its sent length) and gives
// the code the executor stores at offset 24.
using Script = std::function<uint16_t(std::span<uint8_t> block)>;

// The GUI's shared area with an executor in a thread of this process: the
// blocks the windows hand off are answered by the script in use.
class ThreadExecutor {
 public:
  ThreadExecutor() {
    ui_test::gui();
    gi_area_name(static_cast<uint32_t>(getpid()), name_);
    area_ = static_cast<gi_shared_area*>(co_malloc(tws, GI_AREA_SIZE, CO_SHRMEM, name_));
    EXPECT_NE(area_, nullptr);
    area_->area_size = GI_AREA_SIZE;
    gi_store(area_->executor_pid, static_cast<uint32_t>(getpid()));
    tws->shared_area = area_;
    std::strncpy(tws->window_code, "TAR", sizeof tws->window_code - 1);
    EXPECT_EQ(gi_rb_cf_init(tws, &tws->rbapi_access, name_), 0);
    std::atomic<bool> ready{false};
    thread_ = std::thread([this, &ready] { serve(ready); });
    while (!ready) std::this_thread::yield();
  }
  ~ThreadExecutor() {
    stop_ = true;
    thread_.join();
  }

  // The script of the next reading.
  void answer(Script script) { script_ = std::move(script); }

 private:
  void serve(std::atomic<bool>& ready) {
    CO_CTX ctx = co_init_task("giexec", 0, 0);
    rbapi_access access{};
    EXPECT_EQ(gi_rb_cf_init(ctx, &access, name_), 0);
    // The start event is made signalled: taken here, before any block is
    // handed off, so that no answer goes to a block never sent.
    while (co_req_sema4(ctx, access.start_sem, 0) == 0) {
    }
    ready = true;
    while (!stop_) {
      if (co_req_sema4(ctx, access.start_sem, 50) != 0) continue;
      uint8_t* b = area_->rb_buffer;
      const uint16_t length = load16le(b + RB_OFF_LENGTH);
      const uint16_t code = load16le(b + RB_OFF_CODE);
      const uint16_t rc = script_ ? script_({b, length}) : RB_RC_UNKNOWN;
      // What the GUI takes from every answer besides the reader's fields:
      // its own code back, and tracing left as it is.
      store16le(b + RB_OFF_CODE, code);
      store16le(b + RB_OFF_LOG_LEVEL, 0);
      store16le(b + RB_OFF_RC, rc);
      co_clear_sema4(ctx, access.ended_sem);
    }
    // The events closed while the task's trace still runs: the task's end
    // would clear the start event it holds after its trace has gone.
    for (CO_SEM_REC* sem : {access.start_sem, access.ended_sem, access.free_sem}) co_close_sema4(ctx, sem);
    coi_term_task(ctx, 0);
  }

  char name_[11] = {};
  gi_shared_area* area_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  Script script_;
};

ThreadExecutor& executor() {
  static ThreadExecutor e;
  return e;
}

constexpr uint16_t kEndOfCatalog = 0x2007;
const Layout kLs{RB_LS_COUNT, RB_LS_ENTRIES, RB_LS_ENTRY_LEN, 0, 0, RB_NO_MORE};
const Layout kLh{RB_LH_COUNT, RB_LH_ENTRIES, RB_LH_ENTRY_LEN, 0, 0, RB_NO_MORE};
const Layout kLe{RB_LE_COUNT, RB_LE_RECORDS, RB_LE_RECLEN, 0, RB_LE_TOTAL, RB_NO_MORE};
const Layout kLc{RB_LC_NUM, RB_LIST_CAT_HEAD, RB_LC_ENTRY_LEN, 0, RB_LC_TOTAL, kEndOfCatalog};
// A page of a catalog list the server keeps (read by its position).
const Layout kLcPage{RB_LC_NUM, RB_LIST_CAT_HEAD, RB_LC_ENTRY_LEN, 0, RB_LC_TOTAL, 0};
// 'DQ' holds one entry a block; its first answer counts the queue's
// distributions (a 32-bit count whose high half the request leaves 0).
const Layout kDq{RB_DQ_COUNT, RB_DQ_ENTRIES, RB_DQ_ENTRY_LEN, 0, RB_DQ_DISTS, RB_NO_MORE};

// One window's reading runs the reader through the executor, walks what
// it handed out and says how many rows it took and with what code.
struct Reader {
  const char* name;   // the answer code and the window
  Layout layout;
  std::function<Taken()> read;
  bool reports_rc = true;  // false: the reader tells its window, not its caller
  // The answers of a reading, for a reader that asks for something other
  // than a list of the layout's pages; none: list_answers::reading.
  std::function<Script(Answer, std::mt19937*, unsigned*)> script = nullptr;
};

Script script_of(const Reader& r, Answer kind, std::mt19937* rng, unsigned* given) {
  return r.script ? r.script(kind, rng, given) : list_answers::reading(r.layout, kind, Served{}, rng, given);
}

// The texts of the boxes `run` shows, each closed through this process's
// own UI test port as it comes (all of them have OK alone). The port is
// the test's: its program's application lives until the program ends.
std::vector<std::string> answering_boxes(const std::function<void()>& run) {
  ui_test::use_gui_texts();
  static const bool port = [] {
    kvxtest::ui_port_secret();
    return corbel::uiport_start();
  }();
  EXPECT_TRUE(port);
  return kvxtest::boxes_of(*ui_test::gui().layer, run, "", "close");
}

// The details of a distribution ('DQ' read again by its position, with its
// server list of kDetailRows rows), as the distributions window asks for
// them when a row is opened: the entry asked for comes back whole; a
// failure shows one box (7528: no details to view) and hands out nothing.
constexpr uint32_t kDetailId = 77;
constexpr uint16_t kNoDetails = 7528;
constexpr uint16_t kDetailRows = 3;
constexpr uint16_t kServerList = 4 + kDetailRows * sizeof(DISTN_SERVER);

// The answer of the detail request `b`: its one entry, the one asked for,
// with the server list; a lying count claims one entry more than the
// block holds, or the largest count; a mutated one is edited in its length, count,
// entry length, the entry's id and its server list.
Script detail_reading(Answer kind, std::mt19937* rng, unsigned* given) {
  return [=](std::span<uint8_t> b) -> uint16_t {
    const uint16_t entry_len = load16le(b.data() + RB_DQ_ENTRY_LEN);
    if (b.size() < size_t{RB_DQ_ENTRIES} + entry_len || entry_len < DISTN_ENTRY_LEN + kServerList)
      return RB_RC_SHORT_BLOCK;
    uint8_t* e = b.data() + RB_DQ_ENTRIES;
    honest_entry(e, entry_len, 0);
    store32le(e, kDetailId);
    store16le(e + offsetof(DISTN_ENTRY, vector), DISTN_SERVER_LIST);
    store16le(e + offsetof(DISTN_ENTRY, vector_len), kServerList);
    store16le(e + DISTN_SERVER_COUNT, kDetailRows);
    store16le(b.data() + RB_DQ_COUNT, 1);
    if (given != nullptr) ++*given;
    if (kind == Answer::one_too_many) store16le(b.data() + RB_DQ_COUNT, 2);
    if (kind == Answer::largest_count) store16le(b.data() + RB_DQ_COUNT, 0xFFFF);
    if (kind == Answer::mutated) {
      const kvx_fuzz::Hot hot[] = {{RB_OFF_LENGTH, 2},  {RB_DQ_COUNT, 2},
                                   {RB_DQ_ENTRY_LEN, 2}, {RB_DQ_ENTRIES, 4},
                                   {RB_DQ_ENTRIES + DISTN_SERVER_COUNT, kServerList}};
      std::vector<uint8_t> m = kvx_fuzz::mutate(std::vector<uint8_t>(b.begin(), b.end()), *rng, hot);
      m.resize(b.size(), 'x');
      std::memcpy(b.data(), m.data(), b.size());
    }
    return 0;
  };
}

Taken distribution_details() {
  distn_entry listed{};
  listed.dist_id = kDetailId;
  listed.vector = DISTN_SERVER_LIST;
  listed.vector_len = kServerList;
  tc_queue_id queue{};
  size_t received = 0;
  distn_entry* read = nullptr;
  const std::vector<std::string> boxes = answering_boxes(
      [&] { read = get_server_list(nullptr, ConDisplayWnd::kRemoteTitle, queue, TCQ_CMD, 0, &listed, &received); });
  if (read == nullptr) {
    const std::string no_details = corbel::Application::current().string(kNoDetails);
    EXPECT_NE(no_details, "");
    EXPECT_EQ(boxes, std::vector<std::string>{no_details}) << "a failure says so once";
    EXPECT_EQ(received, 0u);
    return Taken{0, 0};
  }
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  EXPECT_EQ(read->dist_id, kDetailId);
  EXPECT_LE(received, size_t{DISTN_ENTRY_LEN} + kServerList);
  // The buffer is the entry with the whole list asked for; the window
  // shows the rows of what came.
  walk(read, size_t{DISTN_ENTRY_LEN} + kServerList);
  const auto* bytes = reinterpret_cast<const uint8_t*>(read);
  for (size_t i = 0; i < distn_server_rows(bytes, received); ++i) (void)distn_server_row(bytes, i);
  co_free_int(tws, read, "distn_info");
  return Taken{0, 1};
}

// The catalog windows' shared reading of a page (CatalogListRows, under the
// catalog window, the change-file status window and the software
// preparation's catalog browser), sending as the catalog window does and
// taking each slot it is told of as the status window does.
constexpr size_t kCatSlot = sizeof(short_cat_entry) + 4;
constexpr uint32_t kCatBlock = RB_LIST_CAT_HEAD + 10 * kCatSlot;

class CatalogPage : public ui_test::WindowlessCatalogRows {
 public:
  CatalogPage() : WindowlessCatalogRows(kCatBlock, kCatSlot) {}
  unsigned taken = 0;

 protected:
  uint16_t submit(uint8_t* block) override {
    std::memcpy(block + RB_OFF_HANDLE, tws->session_handle, sizeof tws->session_handle);
    return gui_rbapi(block, nullptr, 0);
  }
  void showListError(unsigned) override {}
  void entriesRead(uint8_t* block) override {
    for (int i = 0; i < load16le(block + RB_LC_NUM); ++i, ++taken) slotAt(block, i)[kCatSlot - 1] = 1;
  }
};

// A window's list of rows as the listings fill it, without its window.
class Rows : public ContentsList {
 public:
  Rows() : ContentsList(1000, 0, 1, -1, 10) {}
};

Taken sequence_taken(short rc, const Sequence& rows, size_t element_len, unsigned short count) {
  for (unsigned i = 0; i < rows.count_item(); ++i) walk(rows.at(i), element_len);
  EXPECT_EQ(count, rows.count_item());
  return {rc, rows.count_item()};
}

// The targets (database 4) or groups (6) as the targets window reads them.
Taken targets_of(unsigned short database) {
  TargetSequence rows(100, 50);
  rb_filter_tg filter{};
  filter.name[0] = '*';
  unsigned short count = 0;
  const short rc = rbapi_get_targets(&rows, &count, &filter, database, nullptr, 0);
  return sequence_taken(rc, rows, sizeof(TRG_GRP_INFO), count);
}

// The requests of a request database (17 roots, 21 targets) as the request
// monitor reads them.
Taken requests_of(unsigned short database) {
  RequestSequence rows(100, 50);
  rb_filter_req filter{};
  unsigned short count = 0;
  const short rc = rbapi_get_requests(&rows, &count, &filter, database, nullptr, 0);
  return sequence_taken(rc, rows, sizeof(req_entry), count);
}

const Reader kReaders[] = {
    {"LS targets (targets window, update_target_list)", kLs, [] { return targets_of(4); }},
    {"LS groups (targets window, group lists)", kLs, [] { return targets_of(6); }},
    {"LS users (users and rights)", kLs,
     [] {
       UserSequence rows(100, 50);
       rb_filter_udef filter{};
       filter.user[0] = '*';
       unsigned short count = 0;
       const short rc = rbapi_get_users(&rows, &count, &filter, nullptr, 0);
       return sequence_taken(rc, rows, sizeof(USERS_LIST), count);
     }},
    {"LS profiles (users and rights)", kLs,
     [] {
       AuthSequence rows(100, 50);
       unsigned short count = 0;
       const short rc = rbapi_get_profiles(&rows, &count, nullptr, 0);
       return sequence_taken(rc, rows, sizeof(AUTH_PROF_LIST), count);
     }},
    {"LS requests (request monitor, root records)", kLs, [] { return requests_of(17); }},
    {"LS requests (request monitor, target records)", kLs, [] { return requests_of(21); }},
    {"LH requests of the queues (request monitor)", kLh,
     [] {
       RequestSequence rows(100, 50);
       rb_filter_req filter{};
       unsigned short count = 0;
       const short rc = rbapi_get_requests_from_queue(&rows, &count, &filter, nullptr, 0);
       return sequence_taken(rc, rows, sizeof(req_entry), count);
     }},
    {"LE change-file status (catalog's CM status window)", kLe,
     [] {
       void* array = nullptr;
       unsigned short count = 0;
       rb_filter filter{};
       filter.area[0] = '*';
       constexpr uint16_t kRecord = 200, kRow = 232;
       const short rc = rbapi_list_entry(&array, &count, &filter, 10, kRecord, kRow, nullptr, "fuzz_le", nullptr, 0);
       if (array != nullptr) {
         walk(array, size_t{count} * kRow);
         co_free_int(tws, array, "fuzz");
       }
       return Taken{rc, count};
     }},
    {"LC catalog list (products, change-file preparation)", kLc,
     [] {
       dc_glob all{};
       co_dot_to_glob(tws, &all, "*");
       short_cat_entry* array = nullptr;
       unsigned short count = 0;
       const short rc = rbapi_list_cat(&all, nullptr, 0, &array, &count, nullptr, 0);
       if (array != nullptr) {
         walk(array, size_t{count} * sizeof(short_cat_entry));
         co_free_int(tws, array, "fuzz");
       }
       return Taken{rc, count};
     }},
    {"LC catalog list by filter (file selection of the request dialogs)", kLc,
     [] {
       GI_CATALOG_INFO filter{};
       short_cat_entry* array = nullptr;
       unsigned short count = 0, total = 0;
       const short rc = rbapi_list_cat_n(&filter, &array, 100, &count, &total, nullptr, 0);
       if (array != nullptr) {
         walk(array, size_t{count} * sizeof(short_cat_entry));
         co_free_int(tws, array, "fuzz");
       }
       return Taken{rc, count};
     }},
    {"LC a page of a catalog list (CatalogListRows under the catalog windows)", kLcPage,
     [] {
       CatalogPage rows;
       // The block is exactly as large as the list's buffers.
       std::vector<uint8_t> block(kCatBlock);
       store16le(block.data() + RB_OFF_CODE, RB_LIST_CAT);
       store16le(block.data() + RB_OFF_LENGTH, kCatBlock);
       const uint16_t rc = rows.GetBufferCommon(block.data(), 0);
       return Taken{static_cast<short>(rc), rows.taken};
     }},
    {"DQ distributions of a queue (queues window's distributions dialog)", kDq,
     [] {
       Rows rows;
       tc_queue_id queue{};
       unsigned long entries = 0, requests = 0;
       distn_entry* buffer =
           list_distributions(nullptr, nullptr, &rows, queue, "TARGET.ONE", TCQ_XFER, 0, &entries, &requests, nullptr);
       const auto n = static_cast<unsigned>(rows.GetCount());
       if (buffer != nullptr) {
         EXPECT_LE(n, entries);
         walk(buffer, size_t{n} * DISTN_ENTRY_LEN);
         co_free_int(tws, buffer, "distn_info");
       }
       return Taken{0, n};
     },
     false},
    {"DQ a distribution's details (distributions window, get_server_list)", kDq, distribution_details, false,
     detail_reading},
};

class WindowReaders : public ::testing::TestWithParam<Reader> {};

// Honest pages are all taken; a count one past the block's room or the
// largest count is refused with the code of a corrupt answer and nothing
// handed out; mutated pages are read without a byte past any block.
TEST_P(WindowReaders, AnHonestListIsTakenALyingCountIsRefusedAndNoMutationIsReadPastItsBlock) {
  const Reader& r = GetParam();
  ThreadExecutor& e = executor();
  unsigned given = 0;
  e.answer(script_of(r, Answer::honest, nullptr, &given));
  const Taken honest = r.read();
  if (r.reports_rc) {
    EXPECT_EQ(honest.rc, 0) << std::hex << honest.rc;
  }
  EXPECT_GT(honest.rows, 0u);
  EXPECT_EQ(honest.rows, given);
  for (Answer lie : {Answer::one_too_many, Answer::largest_count}) {
    SCOPED_TRACE(lie == Answer::one_too_many ? "one entry too many" : "the largest count");
    e.answer(script_of(r, lie, nullptr, nullptr));
    const Taken lying = r.read();
    if (r.reports_rc) {
      EXPECT_EQ(lying.rc, RB_RC_INTERNAL) << std::hex << lying.rc;
    }
    EXPECT_EQ(lying.rows, 0u);
  }
  std::mt19937 rng(2197);
  for (int round = 0; round < plat::test_rounds(60); ++round) {
    SCOPED_TRACE("mutation " + std::to_string(round));
    e.answer(script_of(r, Answer::mutated, &rng, nullptr));
    r.read();
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, WindowReaders, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                           return "R" + std::to_string(info.index);
                         });

// The targets window's own rows source filled by its reading
// (update_target_list) and shown by a real list box offscreen: every
// honest row is shown, a lying answer leaves the list empty, and no cell
// of a mutated row is read past its record.
TEST(WindowRowSources, TheTargetsListShowsEveryHonestRowAndNoMutatedCellIsReadPastItsRow) {
  ThreadExecutor& e = executor();
  TopAppWindow top;
  top._frame()->showModeless();
  MultiColumnListBox box(&top, 500, Point(0, 0), Dimension(600, 300));
  // The rows source goes first, letting go of its list box; it holds
  // twice the targets the session may have.
  tws->max_targets = 100;
  TargetsEntries rows(nullptr);
  TargetSequence targets(100, 50);
  box.SetContents(&rows);
  box.Show(0);
  corbel::Container& layer = *box.GetContainer()->_layer();
  rb_filter_tg filter{};
  filter.name[0] = '*';
  unsigned short count = 0;
  const auto shown = [&] {
    for (int i = 0; i < layer.recordCount(); ++i)
      for (int c = 0; c < 4; ++c) walk(layer.record(i)->field(c).data(), layer.record(i)->field(c).size());
    return layer.recordCount();
  };
  unsigned given = 0;
  e.answer(list_answers::reading(kLs, Answer::honest, Served{}, nullptr, &given));
  EXPECT_EQ(update_target_list(&targets, &count, &filter, 4, &rows, nullptr, 0), 0);
  EXPECT_EQ(shown(), static_cast<int>(given));
  EXPECT_EQ(layer.record(0)->field(0), "ABCDEFGHIJKLMNO") << "a name ends at its NUL";
  e.answer(list_answers::reading(kLs, Answer::one_too_many, Served{}, nullptr));
  EXPECT_EQ(update_target_list(&targets, &count, &filter, 4, &rows, nullptr, 0), RB_RC_INTERNAL);
  EXPECT_EQ(shown(), 0);
  std::mt19937 rng(2198);
  for (int round = 0; round < plat::test_rounds(60); ++round) {
    e.answer(list_answers::reading(kLs, Answer::mutated, Served{}, &rng));
    update_target_list(&targets, &count, &filter, 4, &rows, nullptr, 0);
    shown();
  }
}

// The message log's save (Save as of the log window) over the hand-off:
// every honest line reaches the file, a lying count ends the save with the
// corrupt answer's code and no file, and no mutated answer is read past
// its block.
TEST(WindowReadersLog, TheSaveWritesEveryHonestLineRefusesALyingCountAndReadsNoMutationPastItsBlock) {
  ThreadExecutor& e = executor();
  const std::string file = (ui_test::gui().install.dir() / "saved.log").string();
  uint8_t filters[RB_QM_FILTER_LEN] = {};
  const std::function<uint16_t(uint8_t*)> query = [](uint8_t* b) { return gui_rbapi(b, nullptr, 0); };
  const std::function<void(uint32_t, uint32_t)> progress = [](uint32_t, uint32_t) {};
  unsigned given = 0;
  e.answer(list_answers::log_reading(Answer::honest, nullptr, &given));
  MLSaved saved = ml_save_log(file.c_str(), filters, MLFormat{}, RB_QM_BLOCK_LEN, query, progress);
  EXPECT_EQ(saved.rc, RB_NO_MORE);
  EXPECT_EQ(saved.file_error, 0);
  std::ifstream in(file);
  unsigned written = 0;
  for (std::string line; std::getline(in, line);) ++written;
  EXPECT_EQ(written, given);
  std::filesystem::remove(file);
  for (Answer lie : {Answer::one_too_many, Answer::largest_count}) {
    e.answer(list_answers::log_reading(lie, nullptr));
    saved = ml_save_log(file.c_str(), filters, MLFormat{}, RB_QM_BLOCK_LEN, query, progress);
    EXPECT_EQ(saved.rc, RB_RC_INTERNAL);
    EXPECT_FALSE(std::filesystem::exists(file)) << "a save that failed puts no file in place";
  }
  std::mt19937 rng(2199);
  for (int round = 0; round < plat::test_rounds(60); ++round) {
    e.answer(list_answers::log_reading(Answer::mutated, &rng));
    ml_save_log(file.c_str(), filters, MLFormat{}, RB_QM_BLOCK_LEN, query, progress);
  }
}

// The log window's rows: its answer made ready in place, then each line it
// hands its list box, never pass the block it was read into (a heap block
// of exactly the block's length), whatever the block holds.
TEST(WindowReadersLog, NoLineTheLogWindowMakesReadyOrHandsOutPassesItsBlock) {
  std::mt19937 rng(21910);
  Bytes seed(RB_QM_ANSWER + 300, 0);
  const std::string line = "2027/01/02 05:00:00 TARGET.ONE" + std::string(35, ' ') + "KVXCO014E  text";
  std::memcpy(seed.data() + RB_QM_ANSWER, line.c_str(), line.size() + 1);
  std::memcpy(seed.data() + RB_QM_ANSWER + line.size() + 1, line.c_str(), line.size() + 1);
  store16le(seed.data() + RB_QM_COUNT, 2);
  const kvx_fuzz::Hot hot[] = {{RB_QM_ANSWER, 300}};
  for (int round = 0; round < plat::test_rounds(2000); ++round) {
    const Bytes m = round == 0 ? seed : kvx_fuzz::mutate(seed, rng, hot);
    const auto block = std::make_unique<uint8_t[]>(m.size());
    std::memcpy(block.get(), m.data(), m.size());
    // The window's blocks always hold the answer's head.
    if (m.size() >= RB_QM_ANSWER) ml_strip_new_line(block.get(), static_cast<uint32_t>(m.size()));
    int found = 0;
    for (int position = 0; position < 400; ++position) {
      const uint8_t* p = ml_line_at(block.get(), static_cast<uint32_t>(m.size()), position);
      if (p == nullptr) break;
      walk(p, std::strlen(reinterpret_cast<const char*>(p)));
      ++found;
    }
    if (round == 0) {
      EXPECT_GE(found, 2);
    }
  }
}

// A group's members as the targets status window and the group dialogs
// read them from the group's record (a heap block of exactly its length):
// a member count past the record or the group's limit gives no name.
TEST(WindowReadersGroups, AMemberCountPastTheRecordGivesNoNameAndNoMutationIsReadPastIt) {
  struct Kind {
    uint16_t database;
    size_t length, names_at;
    uint16_t most;
  };
  const Kind kinds[] = {
      {uint16_t{DB_TG}, sizeof(DB_TARGET_GROUP), offsetof(DB_TARGET_GROUP, members), TG_MAX_MEMBERS},
      {uint16_t{DB_DTG}, sizeof(DB_DYN_TARGET_GROUP), offsetof(DB_DYN_TARGET_GROUP, members), DTG_MAX_MEMBERS},
  };
  std::mt19937 rng(21911);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.database);
    const size_t room = std::min<size_t>((k.length - k.names_at) / DB_TRG_NAME_LEN, k.most);
    Bytes seed(k.length, 0);
    for (size_t i = 0; i < room; ++i) list_answers::honest_entry(seed.data() + k.names_at + i * DB_TRG_NAME_LEN, DB_TRG_NAME_LEN, i);
    const auto read = [&](const Bytes& record, std::vector<std::string>& names) {
      const auto copy = std::make_unique<uint8_t[]>(record.size());
      std::memcpy(copy.get(), record.data(), record.size());
      return group_member_names(k.database, copy.get(), record.size(), names);
    };
    std::vector<std::string> names;
    store16le(seed.data() + TG_COUNT_OFF, static_cast<uint16_t>(room));
    ASSERT_TRUE(read(seed, names));
    EXPECT_EQ(names.size(), room);
    for (uint16_t lie : {static_cast<uint16_t>(room + 1), uint16_t{0xFFFF}}) {
      Bytes lying = seed;
      store16le(lying.data() + TG_COUNT_OFF, lie);
      EXPECT_FALSE(read(lying, names)) << lie;
      EXPECT_TRUE(names.empty());
    }
    const kvx_fuzz::Hot hot[] = {{TG_COUNT_OFF, 2}, {k.names_at, 2 * size_t{DB_TRG_NAME_LEN}}};
    for (int round = 0; round < plat::test_rounds(400); ++round) {
      Bytes m = kvx_fuzz::mutate(seed, rng, hot);
      m.resize(k.length, 'x');
      if (!read(m, names)) continue;
      for (const std::string& name : names) EXPECT_LE(name.size(), size_t{DB_TRG_NAME_LEN});
    }
  }
}

}  // namespace
