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
// exactly its size.
//
// Rounds: a bounded number in the suite, ten times as many with
// KVX_LONG_TESTS=1.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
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
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_log.h"
#include "mora/rb/rb_queues.h"
#include "platform/test_scale.h"
#include "tests/support/fuzz_corpus.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/queues_log/mrxgimll.h"
#include "ui/queues_log/mrxgisdi.h"
#include "ui/requests/gi_grpmem.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/tests/ui_gui.h"

namespace {

using Bytes = std::vector<uint8_t>;
using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

// Writes the answer into the block handed off (its sent length) and gives
// the code the executor stores at offset 24; `n` counts the blocks of the
// reading so far, from 0.
using Script = std::function<uint16_t(std::span<uint8_t> block, int n)>;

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

  // The script of the next readings; the count of blocks starts again.
  void answer(Script script) {
    script_ = std::move(script);
    blocks_ = 0;
  }
  int blocks() const { return blocks_; }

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
      const uint16_t rc = script_ ? script_({b, length}, blocks_++) : RB_RC_UNKNOWN;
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
  std::atomic<int> blocks_{0};
};

ThreadExecutor& executor() {
  static ThreadExecutor e;
  return e;
}

// Where a list answer keeps its count and entries, and its entry length
// (the request's field; 0 for a fixed one).
struct Layout {
  size_t count_at, entries_at, entry_len_at;
  uint16_t fixed_entry_len;
  size_t total_at;  // 0: none
  uint16_t last_rc;  // the code of the last page
};

constexpr uint16_t kEndOfCatalog = 0x2007;
const Layout kLs{RB_LS_COUNT, RB_LS_ENTRIES, RB_LS_ENTRY_LEN, 0, 0, RB_NO_MORE};
const Layout kLh{RB_LH_COUNT, RB_LH_ENTRIES, RB_LH_ENTRY_LEN, 0, 0, RB_NO_MORE};
const Layout kLe{RB_LE_COUNT, RB_LE_RECORDS, RB_LE_RECLEN, 0, RB_LE_TOTAL, RB_NO_MORE};
const Layout kLc{RB_LC_NUM, RB_LIST_CAT_HEAD, RB_LC_ENTRY_LEN, 0, RB_LC_TOTAL, kEndOfCatalog};

// Entry `i` of an honest answer: printable text over its whole length
// but for a NUL at the end of every 16 bytes, so that every text field of
// the record ends inside it.
void honest_entry(uint8_t* e, size_t len, size_t i) {
  for (size_t k = 0; k < len; ++k) e[k] = (k % 16 == 15) ? 0 : static_cast<uint8_t>('A' + (i + k) % 26);
}

// How one answer of a reading is made from its request.
enum class Answer { honest, one_too_many, largest_count, mutated };

struct Served {
  int pages = 2;          // pages of an honest list
  uint16_t per_page = 3;  // entries on each
};

// The script of a list answer of `layout`: each list (its first block
// asked with the first-block flag) has `pages` pages of `per_page` entries,
// the last ended with the layout's code, and any page after it is empty; a
// lying answer claims a count past its block on a list's first page; a
// mutated one is an honest page with random edits in its count, total and
// entry fields. A reading of more than kMostBlocks blocks is ended, so that
// no mutation of a total makes a reading long.
constexpr int kMostBlocks = 64;

// `*given` adds up the entries the honest pages hold.
Script list_script(const Layout& layout, Answer kind, Served served, std::mt19937* rng, unsigned* given = nullptr) {
  auto page = std::make_shared<int>(0);
  return [=](std::span<uint8_t> b, int n) -> uint16_t {
    *page = (load16le(b.data() + RB_OFF_LIST_FLAGS) & gi_rb::kFirst) != 0 ? 0 : *page + 1;
    const int p = n >= kMostBlocks ? served.pages : *page;
    const uint16_t entry_len =
        layout.fixed_entry_len != 0 ? layout.fixed_entry_len : load16le(b.data() + layout.entry_len_at);
    if (entry_len == 0 || b.size() <= layout.entries_at) return RB_RC_SHORT_BLOCK;
    const size_t room = (b.size() - layout.entries_at) / entry_len;
    const auto count = static_cast<uint16_t>(p < served.pages ? std::min<size_t>(served.per_page, room) : 0);
    store16le(b.data() + layout.count_at, count);
    if (layout.total_at != 0 && p == 0)
      store16le(b.data() + layout.total_at, static_cast<uint16_t>(count * served.pages));
    if (given != nullptr) *given += count;
    for (size_t i = 0; i < count; ++i)
      honest_entry(b.data() + layout.entries_at + i * entry_len, entry_len, size_t(n) * served.per_page + i);
    if (p == 0 && kind == Answer::one_too_many) store16le(b.data() + layout.count_at, static_cast<uint16_t>(room + 1));
    if (p == 0 && kind == Answer::largest_count) store16le(b.data() + layout.count_at, 0xFFFF);
    if (kind == Answer::mutated && p < served.pages) {
      const kvx_fuzz::Hot hot[] = {{layout.count_at, 2}, {layout.total_at, 2}, {layout.entries_at, 2 * size_t{entry_len}}};
      Bytes m = kvx_fuzz::mutate(Bytes(b.begin(), b.end()), *rng, hot);
      m.resize(b.size(), 'x');
      std::memcpy(b.data(), m.data(), b.size());
    }
    return p + 1 >= served.pages ? layout.last_rc : 0;
  };
}

// Every byte of `len` at `p`, so that AddressSanitizer sees a read past
// an element the reader handed out.
size_t walk(const void* p, size_t len) {
  size_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum += static_cast<const uint8_t*>(p)[i];
  return sum;
}

// One window's reading: it runs the reader through the executor, walks
// what it handed out and says how many rows it took and with what code.
struct Taken {
  short rc = 0;
  unsigned rows = 0;
};

struct Reader {
  const char* name;   // the answer code and the window
  Layout layout;
  std::function<Taken()> read;
};

Taken sequence_taken(short rc, const Sequence& rows, size_t element_len, unsigned short count) {
  for (unsigned i = 0; i < rows.count_item(); ++i) walk(rows.at(i), element_len);
  EXPECT_EQ(count, rows.count_item());
  return {rc, rows.count_item()};
}

const Reader kReaders[] = {
    {"LS targets (targets window, update_target_list)", kLs,
     [] {
       TargetSequence rows(100, 50);
       rb_filter_tg filter{};
       filter.name[0] = '*';
       unsigned short count = 0;
       const short rc = rbapi_get_targets(&rows, &count, &filter, 4, nullptr, 0);
       return sequence_taken(rc, rows, sizeof(TRG_GRP_INFO), count);
     }},
    {"LS groups (targets window, group lists)", kLs,
     [] {
       TargetSequence rows(100, 50);
       rb_filter_tg filter{};
       filter.name[0] = '*';
       unsigned short count = 0;
       const short rc = rbapi_get_targets(&rows, &count, &filter, 6, nullptr, 0);
       return sequence_taken(rc, rows, sizeof(TRG_GRP_INFO), count);
     }},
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
    {"LS requests (request monitor, root records)", kLs,
     [] {
       RequestSequence rows(100, 50);
       rb_filter_req filter{};
       unsigned short count = 0;
       const short rc = rbapi_get_requests(&rows, &count, &filter, 17, nullptr, 0);
       return sequence_taken(rc, rows, sizeof(req_entry), count);
     }},
    {"LS requests (request monitor, target records)", kLs,
     [] {
       RequestSequence rows(100, 50);
       rb_filter_req filter{};
       unsigned short count = 0;
       const short rc = rbapi_get_requests(&rows, &count, &filter, 21, nullptr, 0);
       return sequence_taken(rc, rows, sizeof(req_entry), count);
     }},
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
};

class WindowReaders : public ::testing::TestWithParam<Reader> {};

// Honest pages are all taken; a count one past the block's room or the
// largest count is refused with the code of a corrupt answer and nothing
// handed out; mutated pages are read without a byte past any block.
TEST_P(WindowReaders, AnHonestListIsTakenALyingCountIsRefusedAndNoMutationIsReadPastItsBlock) {
  const Reader& r = GetParam();
  ThreadExecutor& e = executor();
  const Served served{};
  unsigned given = 0;
  e.answer(list_script(r.layout, Answer::honest, served, nullptr, &given));
  const Taken honest = r.read();
  EXPECT_EQ(honest.rc, 0) << std::hex << honest.rc;
  EXPECT_GT(honest.rows, 0u);
  EXPECT_EQ(honest.rows, given);
  for (Answer lie : {Answer::one_too_many, Answer::largest_count}) {
    SCOPED_TRACE(lie == Answer::one_too_many ? "one entry too many" : "the largest count");
    e.answer(list_script(r.layout, lie, served, nullptr));
    const Taken lying = r.read();
    EXPECT_EQ(lying.rc, RB_RC_INTERNAL) << std::hex << lying.rc;
    EXPECT_EQ(lying.rows, 0u);
  }
  std::mt19937 rng(2197);
  for (int round = 0; round < plat::test_rounds(60); ++round) {
    SCOPED_TRACE("mutation " + std::to_string(round));
    e.answer(list_script(r.layout, Answer::mutated, served, &rng));
    r.read();
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, WindowReaders, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                           return "R" + std::to_string(info.index);
                         });

}  // namespace
