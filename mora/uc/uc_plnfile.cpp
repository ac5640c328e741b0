// The binary plan file's writer and readers and the converters of the plan
// function table (uc_plnfile.h; layout in uc_plnlayout.h).
//
// Writing: a first pass walks the entry list up to the entry count and
// builds the file's image, each entry checked (a function row, the
// readers' bounds) and converted on a copy, the server checks run on the
// host-order record; only a plan that passes whole reaches a temporary
// file, which the durable replace puts in place.
//
// Reading: every piece (envelope, record, vector area) is read whole or
// the file is refused as damaged with its offset; a record is brought into
// host order and checked before its vector length is trusted.
#include "mora/uc/uc_plnfile.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/cc.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plnlayout.h"
#include "mora/uc/uc_proftab.h"
#include "platform/file_replace.h"

namespace {

namespace layout = uc_pln_layout;
using layout::Dir;

constexpr const char kSignature[] = "Quillon PLAN";
constexpr uint32_t kReadMode = CO_O_RDONLY | CO_O_DENYWR;
constexpr uint32_t kWriteMode = CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYRW;
constexpr uint16_t kChunk = 32768;

std::span<std::byte> bytes_of(void* p, size_t n) { return {static_cast<std::byte*>(p), n}; }
std::span<std::byte> bytes_of(pln_block& b) { return bytes_of(&b, sizeof b); }

// The base library's file codes as the plan file's callers know them.
uint16_t file_code(uint16_t rc) {
  if (rc == CO_RC_FILE_NOT_FOUND) return UC_PLN_NO_PROFILE;
  if (rc == DBE_DISK_FULL) return UC_PLN_NO_SPACE;
  return rc;
}

// The row of the function table that matches, searched from `from` to the
// end and then from the first row up to `from`: null when none does.
template <typename Match>
const pln_function_table* find_row(const pln_function_table* from, Match match) {
  const pln_function_table* row = from;
  do {
    if (match(*row)) return row;
    ++row;
    if (row->name[0] == '\0') row = pln_functions;
  } while (row != from);
  return nullptr;
}

uint16_t row_type(const pln_function_table& row) { return static_cast<uint16_t>(row.request_code & 0xFFFF); }
uint32_t row_flags(const pln_function_table& row) { return row.request_code >> 16; }

// ---- writing ----

std::string id_text(const pln_block& b) { return std::string(co::bytes::field_get(b.id, sizeof b.id)); }

uint16_t refuse_entry(CO_CTX ctx, const pln_block& b, const char* why) {
  co_log2_save(ctx, KVXUC579E, "%s|%s", id_text(b).c_str(), why);
  return UC_PLN_ERROR;
}

// One entry into the image in the file's order: its vector area behind
// the record. The entry itself is not changed.
uint16_t put_entry(CO_CTX ctx, pln_summary* plan, const pln_entry_info& entry, const pln_function_table* row,
                   std::vector<std::byte>& image) {
  pln_entry_info copy{entry.block, nullptr};
  const uint32_t vector_len = entry.block.vector_length;
  std::vector<std::byte> vector(static_cast<const std::byte*>(entry.vector),
                                static_cast<const std::byte*>(entry.vector) + (entry.vector ? vector_len : 0));
  copy.vector = vector.data();
  if (row->converter != nullptr && row->converter(ctx, plan, &copy.block, nullptr, 0, 0, 0) != 0)
    return refuse_entry(ctx, entry.block, "its vector area does not end with the end mark");
  layout::convert(bytes_of(copy.block), layout::kCommon, Dir::to_file);
  const auto record = bytes_of(copy.block);
  image.insert(image.end(), record.begin(), record.end());
  image.insert(image.end(), vector.begin(), vector.end());
  return 0;
}

// Checks one entry and folds its window into `fold`; the server checks run
// with a session.
uint16_t check_entry(CO_CTX ctx, const uint8_t* session, pln_summary* fold, const pln_entry_info& entry,
                     const pln_function_table*& row) {
  const pln_block& b = entry.block;
  row = find_row(row, [&](const pln_function_table& r) { return row_type(r) == b.request_type; });
  if (row == nullptr) {
    row = pln_functions;
    return refuse_entry(ctx, b, "no plan function has its request type");
  }
  if (const char* fault = layout::record_fault({reinterpret_cast<const std::byte*>(&b), sizeof b}))
    return refuse_entry(ctx, b, fault);
  if (b.vector_length != 0 && entry.vector == nullptr) return refuse_entry(ctx, b, "its vector area is missing");
  min_not_bef(ctx, fold, &b);
  if (session != nullptr) {
    check_resource(ctx, &b, session, nullptr, 0, 0);
    check_dest(ctx, &b, session, nullptr, 0, 0);
  }
  return 0;
}

// The whole file in the file's order, or the code that refuses the plan.
uint16_t build_image(CO_CTX ctx, const uint8_t* session, pln_summary* plan, std::vector<std::byte>& image) {
  pln_summary fold = *plan;
  image.assign(UC_PLN_ENVELOPE_LEN, std::byte{0});
  const pln_function_table* row = pln_functions;
  DC_LIST_ELEMENT* e = plan->list_block.first;
  for (uint16_t i = 0; i < plan->entry_count; ++i, e = e->next) {
    if (e == nullptr) {
      co_log2_save(ctx, KVXUC268E, nullptr);
      return UC_PLN_ERROR;
    }
    const pln_entry_info& entry = uc_entry_of(e);
    if (uint16_t rc = check_entry(ctx, session, &fold, entry, row)) return rc;
    if (uint16_t rc = put_entry(ctx, plan, entry, row, image)) return rc;
  }
  std::memcpy(image.data(), &fold, UC_PLN_ENVELOPE_LEN);
  if (layout::unterminated(image, layout::kEnvelope) != nullptr) {
    co_log2_save(ctx, KVXUC579E, "%s|%s", "(envelope)", "a text field without its end");
    return UC_PLN_ERROR;
  }
  layout::convert(image, layout::kEnvelope, Dir::to_file);
  plan->notbef = fold.notbef;
  return 0;
}

uint16_t write_all(CO_CTX ctx, int32_t fh, std::span<const std::byte> data) {
  for (size_t at = 0; at < data.size();) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(kChunk, data.size() - at));
    if (uint16_t rc = co_write(ctx, fh, data.data() + at, n)) return rc;
    at += n;
  }
  return 0;
}

// ---- reading ----

// Reads exactly `n` bytes: 0, the read's code, or UC_PLN_ERROR when the
// file ends first.
uint16_t read_exact(CO_CTX ctx, int32_t fh, void* out, size_t n) {
  auto* p = static_cast<std::byte*>(out);
  for (size_t at = 0; at < n;) {
    uint16_t len = static_cast<uint16_t>(std::min<size_t>(kChunk, n - at));
    if (uint16_t rc = co_read(ctx, fh, p + at, &len)) return rc;
    if (len == 0) return UC_PLN_ERROR;
    at += len;
  }
  return 0;
}

uint16_t damaged(CO_CTX ctx, const char* name, size_t offset, const char* what) {
  co_log2_save(ctx, KVXUC578E, "%s|%zu|%s", name, offset, what);
  return UC_PLN_ERROR;
}

// Reads a piece of `n` bytes at `offset`; a file that ends first is damaged.
uint16_t read_piece(CO_CTX ctx, int32_t fh, const char* name, size_t offset, void* out, size_t n, const char* what) {
  const uint16_t rc = read_exact(ctx, fh, out, n);
  return rc == UC_PLN_ERROR ? damaged(ctx, name, offset, what) : rc;
}

uint16_t check_envelope(CO_CTX ctx, const char* name, pln_summary* plan) {
  layout::convert(bytes_of(plan, UC_PLN_ENVELOPE_LEN), layout::kEnvelope, Dir::to_host);
  plan->signature[15] = '\0';
  if (std::strcmp(plan->signature, kSignature) != 0) {
    co_log2_save(ctx, KVXCC125E, "%s|%s|%s", name, kSignature, plan->signature);
    return UC_PLN_NOT_PLAN;
  }
  if (plan->major_version > UC_PLN_MAJOR_MAX) {
    co_log2_save(ctx, KVXCC126E, "%s|%lu|%lu", name, 1ul, static_cast<unsigned long>(plan->major_version));
    return UC_PLN_NEWER;
  }
  if (const layout::Field* f = layout::unterminated(bytes_of(plan, UC_PLN_ENVELOPE_LEN), layout::kEnvelope))
    return damaged(ctx, name, f->at, "a text field without its end");
  return 0;
}

// The next entry of the file into `entry` (zeroed), its vector buffer the
// entry's own; `offset` moves past it.
uint16_t read_entry(CO_CTX ctx, int32_t fh, const char* name, pln_summary* plan, size_t& offset,
                    const pln_function_table*& row, pln_entry_info& entry) {
  pln_block& b = entry.block;
  if (uint16_t rc = read_piece(ctx, fh, name, offset, &b, sizeof b, "the request record is cut short")) return rc;
  layout::convert(bytes_of(b), layout::kCommon, Dir::to_host);
  if (const char* fault = layout::record_fault(bytes_of(b))) return damaged(ctx, name, offset, fault);
  offset += sizeof b;
  const uint32_t flags = b.request_flags & UC_RF_FUNCTIONS;
  row = find_row(row, [&](const pln_function_table& r) {
    return row_type(r) == b.request_type && (b.request_type != FETCH_REQ || row_flags(r) == flags);
  });
  if (row == nullptr) {
    row = pln_functions;
    return damaged(ctx, name, offset - sizeof b, "no plan function has its request type and flags");
  }
  if (b.vector_length != 0) {
    entry.vector = co_malloc(ctx, b.vector_length, CO_TSKMEM, "UC_PLN_VECTOR");
    if (entry.vector == nullptr) {
      co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(b.vector_length));
      return UC_ERR_NO_MEMORY;
    }
    if (uint16_t rc = read_piece(ctx, fh, name, offset, entry.vector, b.vector_length, "the vector area is cut short"))
      return rc;
  }
  // The function's options, and the vector area, in host order.
  if (row->converter != nullptr && row->converter(ctx, plan, &b, nullptr, 0, 0, 1) != 0)
    return damaged(ctx, name, offset, "the vector area does not end with the end mark");
  offset += b.vector_length;
  return 0;
}

uint16_t read_entries(CO_CTX ctx, int32_t fh, const char* name, pln_summary* plan) {
  size_t offset = UC_PLN_ENVELOPE_LEN;
  const pln_function_table* row = pln_functions;
  for (uint16_t i = 0; i < plan->entry_count; ++i) {
    pln_entry_info entry{};
    uint16_t rc = read_entry(ctx, fh, name, plan, offset, row, entry);
    if (rc == 0)
      rc = co_add_element(ctx, &plan->list_block, plan->list_block.last, &entry, sizeof entry, CO_LIST_AFTER);
    if (rc != 0) {
      if (entry.vector != nullptr) co_free_int(ctx, entry.vector, "uc_read_pln_local");
      return rc;
    }
  }
  return 0;
}

// The converters: the fields of their table, and inst_rw the vector area.
uint16_t convert_options(pln_block* block, std::span<const layout::Field> fields, uint16_t direction) {
  layout::convert(bytes_of(*block), fields, direction == 0 ? Dir::to_file : Dir::to_host);
  return 0;
}

}  // namespace

uint16_t uc_replace_file(CO_CTX ctx, const char* file, std::span<const std::byte> data) {
  plat::FileReplace replace(file);
  co::FileHandle out(ctx);
  uint16_t rc = co_open(ctx, replace.temp().c_str(), kWriteMode, out.out());
  if (rc == 0) rc = write_all(ctx, out.get(), data);
  if (rc == 0) rc = out.close();
  if (rc == 0) rc = co_commit_replace(ctx, replace);
  return rc;
}

uint16_t uc_write_pln_local(CO_CTX ctx, const uint8_t* session, const char* file, pln_summary* plan,
                            uc_progress_fn, uint16_t, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  read_keywords(ctx);
  if (plan->entry_count == 0) return co_trc_fn_.quit(UC_PLN_NO_ENTRIES);
  std::vector<std::byte> image;
  if (uint16_t rc = build_image(ctx, session, plan, image)) return co_trc_fn_.quit(rc);
  if (uint16_t rc = uc_replace_file(ctx, file, image)) return co_trc_fn_.quit(file_code(rc));
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, &plan->cat.glob);
  co_log2(ctx, KVXUC269I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  return co_trc_fn_.ret(0);
}

uint16_t uc_open_pln(CO_CTX ctx, const char* file, uint32_t mode, const char* log_name, int32_t* fh,
                     pln_summary* plan) {
  CO_TRACE_FUNCTION(ctx);
  const char* name = log_name != nullptr ? log_name : file;
  *fh = -1;
  if (uint16_t rc = co_open(ctx, file, mode, fh)) return co_trc_fn_.quit(rc);
  uint16_t rc = read_piece(ctx, *fh, name, 0, plan, UC_PLN_ENVELOPE_LEN, "the plan envelope is cut short");
  if (rc == 0) rc = check_envelope(ctx, name, plan);
  if (rc != 0) {
    co_close(ctx, *fh);
    *fh = -1;
    return co_trc_fn_.quit(rc);
  }
  return co_trc_fn_.ret(0);
}

uint16_t uc_read_pln_env(CO_CTX ctx, const char* file, pln_summary* plan) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  read_keywords(ctx);
  int32_t fh = -1;
  if (uint16_t rc = uc_open_pln(ctx, file, kReadMode, file, &fh, plan)) return co_trc_fn_.quit(file_code(rc));
  co_close(ctx, fh);
  return co_trc_fn_.ret(0);
}

uint16_t uc_read_pln_local(CO_CTX ctx, const char* file, pln_summary* plan, const char* log_name,
                           uc_progress_fn, uint16_t, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  read_keywords(ctx);
  const char* name = log_name != nullptr ? log_name : file;
  co::FileHandle in(ctx);
  if (uint16_t rc = uc_open_pln(ctx, file, kReadMode, name, in.out(), plan)) return co_trc_fn_.quit(file_code(rc));
  plan->list_block = {};
  if (uint16_t rc = read_entries(ctx, in.get(), name, plan)) {
    uc_clear_pln(ctx, plan);
    return co_trc_fn_.quit(file_code(rc));
  }
  return co_trc_fn_.ret(0);
}

uint16_t inst_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction) {
  convert_options(block, layout::kInst, direction);
  // The record leads its entry: the vector buffer is the entry's.
  const pln_entry_info& entry = *reinterpret_cast<const pln_entry_info*>(block);
  if (entry.vector == nullptr || block->vector_length == 0) return 0;
  const bool whole = layout::convert_vectors(bytes_of(entry.vector, block->vector_length),
                                             direction == 0 ? Dir::to_file : Dir::to_host);
  return whole ? 0 : UC_PLN_ERROR;
}
uint16_t updcm_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction) {
  return convert_options(block, layout::kUpdcm, direction);
}
uint16_t rem_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction) {
  return convert_options(block, layout::kTwoWords, direction);
}
uint16_t uninst_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction) {
  return convert_options(block, layout::kTwoWords, direction);
}
uint16_t act_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction) {
  return convert_options(block, layout::kTwoWords, direction);
}
uint16_t exec_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction) {
  return convert_options(block, layout::kExec, direction);
}
uint16_t del_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t, uint16_t direction) {
  return convert_options(block, layout::kDel, direction);
}
uint16_t send_rtrv_rw(CO_CTX, pln_summary*, pln_block* block, uc_progress_fn, uint16_t, uint16_t,
                      uint16_t direction) {
  const bool sends = (block->request_flags & (UC_RF_SEND | UC_RF_SENDF)) != 0;
  return convert_options(block, sends ? std::span<const layout::Field>(layout::kSend) : layout::kRtrv, direction);
}
