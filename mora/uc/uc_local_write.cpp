// The local change-file writer (uc_local.h): the envelope, the common
// sections and the type's driver part, built in a temporary file and put in
// place whole. Integers are written big-endian from copies; the record
// keeps host order.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mora/cc/cc_dys.h"
#include "mora/cc/cc_prd.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/reader.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_proftab.h"
#include "platform/file_replace.h"

namespace {

namespace bytes = co::bytes;

// The largest piece seek_and_write hands to co_write; it must stay below 65536 because the piece
// length is cast to 16 bits.
constexpr uint32_t kPiece = 8192;
constexpr uint16_t kConnLost = 12293, kConnNone = 12308;  // 0x3005, 0x3014
constexpr uint16_t kQueryLen = 29696;
constexpr uint16_t kFirstQueryLen = 116;
// The data one answer block can carry: the 29696 bytes of the block less the 44 before RB_QE_DATA
// and 4 more.
constexpr uint16_t kChunkMax = kQueryLen - RB_QE_DATA - 4;  // 29648
constexpr uint16_t kParmsHead = sizeof(CO_TOKEN_LIST);
// The first two are sent with a request to start or continue the transfer; kListLast is looked for
// in the answer.
constexpr uint16_t kListFirst = 1, kListNext = 2, kListLast = 4;

// Codes of the file layer as the writer answers them.
uint16_t writer_code(uint16_t rc) {
  if (rc == CO_RC_FILE_NOT_FOUND) return UC_ERR_NOT_FOUND;
  if (rc == DBE_DISK_FULL) return UC_ERR_DISK_FULL;
  return rc;
}

// One 'QE' exchange for the workstation's target parameters: `total` bytes
// of the record, this call `chunk` of them. The block of a later call is
// the answer of the previous one (it carries the server's anchor).
uint16_t query_parms(CO_CTX ctx, const uint8_t* session, uint8_t* block, uint16_t block_len, bool first,
                     const char* workstation, uint16_t total, uint16_t chunk) {
  // Only the first call builds the block's header and key. Later calls must leave both alone, or
  // the server's anchor in the returned block would be lost.
  if (first) {
    cc_rb_init(block, RB_QUERY_ENTRY, block_len, session);
    bytes::field_put(reinterpret_cast<char*>(block) + RB_QE_DATA, 64, std::string_view(workstation));
  } else {
    // The block now holds an answer, so the length of the request has to be stored again.
    bytes::store16le(block + RB_OFF_LENGTH, block_len);
  }
  bytes::store16le(block + RB_OFF_LIST_FLAGS, first ? kListFirst : kListNext);
  bytes::store16le(block + RB_QE_REC_TYPE, static_cast<uint16_t>(DB_PRM));
  // On later calls this is what remains of the record, not its full size: read_parms passes total
  // - pos.
  bytes::store16le(block + RB_QE_REC_SIZE, total);
  bytes::store16le(block + RB_QE_WANTED, chunk);
  bytes::store16le(block + RB_QE_KEY_KIND, 1);
  bytes::store16le(block + RB_QE_KEY_OFF1, 0);
  return cc_send_rb(ctx, block);
}

uint16_t query_failed(CO_CTX ctx, uint16_t rc) {
  // The two connection codes are passed on without a message; any other code is logged as
  // KVXUC023E. The code itself comes back unchanged.
  if (rc != kConnLost && rc != kConnNone) co_log2_save(ctx, KVXUC023E, "%hx", rc);
  return rc;
}

// The bytes an answer gives, bounded by what was asked and by the block.
uint16_t answered(const uint8_t* block, uint16_t asked) {
  // An answer claiming 700 bytes when 500 were asked counts as 500. Since read_parms asks for at
  // most kChunkMax, its copy stays inside the block.
  return std::min<uint16_t>(bytes::load16le(block + RB_QE_WANTED), asked);
}

// The whole parameters record in chunks into the list; returns the bytes read.
uint16_t read_parms(CO_CTX ctx, const uint8_t* session, uint8_t* block, const char* workstation, uint16_t total,
                    CO_TOKEN_LIST* list, uint16_t* got) {
  auto* out = reinterpret_cast<uint8_t*>(list);
  uint16_t pos = 0;
  for (bool first = true; pos < total; first = false) {
    // A total of 40000 bytes is fetched as 29648 and then 10352.
    const uint16_t chunk = std::min<uint16_t>(kChunkMax, total - pos);
    if (uint16_t rc = query_parms(ctx, session, block, kQueryLen, first, workstation, total - pos, chunk))
      return query_failed(ctx, rc);
    const uint16_t n = answered(block, chunk);
    std::memcpy(out + pos, block + RB_QE_DATA, n);
    pos += n;
    // An empty answer must end the loop, as `pos` would never advance again. The last-flag may
    // also end it short of `total`; that is no error here, and build_tokens cuts the token count
    // to what arrived.
    if (n == 0 || (bytes::load16le(block + RB_OFF_LIST_FLAGS) & kListLast)) break;
  }
  *got = pos;
  return 0;
}

// CF_DATETIME of now.
CF_DATETIME now() {
  mrx_date d{};
  mrx_time t{};
  co_date_time(nullptr, &d, &t);
  return CF_DATETIME{d.year, d.month, d.day, t.hour, t.minute, t.second, 0};
}

uint16_t resolve_name(CO_CTX ctx, char* name, const CO_TOKEN_LIST* list) {
  // Looks at no more than 255 bytes and terminates there, so a name without a terminator is cut
  // rather than read past its buffer.
  auto len = static_cast<uint16_t>(strnlen(name, UC_NAME_MAX - 1));
  name[len] = '\0';
  uint16_t done = 0;
  co_subst_tokens(ctx, name, &len, UC_NAME_MAX - 1, &done, list);
  name[len] = '\0';
  // A token still found after the substitution has no definition in the list. The build is
  // refused, because the file would otherwise get the unresolved text as its name.
  const char* mark = co_find_token(ctx, name, len);
  if (mark == nullptr) return 0;
  const char* close = std::strchr(mark, ')');
  // The message shows the token up to and including its first ')', or the rest of the name when
  // there is none.
  const std::string token(mark, close != nullptr ? static_cast<size_t>(close - mark + 1) : std::strlen(mark));
  co_log2_save(ctx, KVXUC024E, "%s|%s", token.c_str(), name);
  return UC_ERR_TOKEN_LEFT;
}

// The handle's file, closed on every way out; the driver's handle state
// released with it.
class Output {
 public:
  // close() takes -1 as "nothing open", so a failed open does not lead to a close of handle 0.
  Output(CO_CTX ctx, const cf_summary* cf) : ctx_(ctx), cf_(cf) { h_.handle = -1; }
  ~Output() { close(); }
  // A copy would close the same handle a second time from its own destructor.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  cfhandle* h() { return &h_; }
  // Returns the code of cc_close so that write_file can fail on it; the destructor, used on the
  // error paths, drops that code. close_drv runs after the file is closed, in the same order as in
  // the reader.
  uint16_t close() {
    if (h_.handle == -1) return 0;
    const cf_type_entry& type = cf_type_table[cf_->envelope.cftype];
    const uint16_t rc = cc_close(ctx_, &h_);
    if (type.close_drv) type.close_drv(ctx_, &h_);
    return rc;
  }

 private:
  CO_CTX ctx_;
  const cf_summary* cf_;
  cfhandle h_{};
};

// Steps 5 to 8: the file written whole into the temporary file.
uint16_t write_file(CO_CTX ctx, const char* temp, const char* name, cf_summary* cf, uc_progress_fn progress,
                    uint16_t start, uint16_t end) {
  Output out(ctx, cf);
  // The data goes to the temporary path, but the final name is passed along as the name to show.
  // The open also lays out the section offsets that write_common uses, so it must come first.
  uint16_t rc = cc_open(ctx, temp, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC, CC_OPEN_CREATE, name, out.h(), &cf->envelope);
  // Only the message is issued here; uc_build_local turns the code into UC_ERR_NOT_FOUND.
  if (rc == CO_RC_FILE_NOT_FOUND) {
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx, dotted, &cf->envelope.global_name);
    co_log2_save(ctx, KVXUC025I, "%s|%s", name, dotted);
  }
  if (rc != 0) return rc;
  if ((rc = write_common(ctx, cf, out.h())) != 0) return rc;
  const cf_type_entry& type = cf_type_table[cf->envelope.cftype];
  if (type.write_drv) {
    uint32_t part1_len = 0;
    if ((rc = type.write_drv(ctx, out.h(), cf, &part1_len, progress, start, end)) != 0) {
      co_trc2(ctx, 5, TRC_UC, "uc_write_local", "Error writing driver portion of Change File; rc = %hx", rc);
      return rc;
    }
    // Set only after the driver part is complete. A type without write_drv keeps the length the
    // envelope came with.
    cf->envelope.part1_len = part1_len;
  }
  // The envelope goes out after the driver part, because the driver part's length is not known
  // earlier.
  if ((rc = cc_write_env(ctx, &cf->envelope, out.h())) != 0) return rc;
  // Closed explicitly rather than by the destructor, so that a failing close is reported before
  // the temporary file replaces the old one.
  return out.close();
}

template <class T, class F>
uint16_t write_records(CO_CTX ctx, cfhandle* h, const T* records, uint16_t count, uint32_t offset, F to_file) {
  for (uint16_t i = 0; i < count; ++i) {
    // to_file changes this copy only; converting in place would leave the record in file order for
    // whoever uses it next. Record i lands at offset + i * sizeof(T), computed in 32 bits.
    T copy = records[i];
    to_file(copy);
    if (uint16_t rc = seek_and_write(ctx, h->handle, &copy, offset + i * uint32_t{sizeof(T)}, sizeof(T))) return rc;
  }
  return 0;
}

uint16_t write_lines_and_text(CO_CTX ctx, int32_t fh, const uint16_t* lens, uint16_t n_lines, uint32_t lines_at,
                              const char* text, uint16_t length, uint32_t text_at) {
  // The lengths are converted into a separate buffer. With no lines the buffer is empty, and
  // seek_and_write then only moves the file position.
  std::vector<uint8_t> be(size_t{n_lines} * 2);
  for (uint16_t i = 0; i < n_lines; ++i) bytes::store16be(&be[size_t{i} * 2], lens[i]);
  if (uint16_t rc = seek_and_write(ctx, fh, be.data(), lines_at, static_cast<uint32_t>(be.size()))) return rc;
  return seek_and_write(ctx, fh, text, text_at, length);
}

// One section at `at`; returns its length through `written`.
uint16_t write_one_section(CO_CTX ctx, cfhandle* h, const dys_summary& s, uint32_t at) {
  // Each part starts where the one before it ends: header, line lengths, text, software
  // prerequisites, remote directories, object entries. With 3 lines and 100 bytes of text, the
  // text starts 6 bytes and the prerequisites 106 bytes after lines_at.
  const uint32_t lines_at = at + DYN_SECTION_LEN;
  const uint32_t text_at = lines_at + 2u * s.cond_lines_num;
  const uint32_t swp_at = text_at + s.cond_length;
  const uint32_t rdir_at = swp_at + SW_PREREQ_LEN * s.numswprereqs;
  const uint32_t mohs_at = rdir_at + RDIR_LEN * s.numremotedirs;
  co_trc2(ctx, 1, TRC_UC, "write_dyn_section", "dyn_section offset %u, size %u", at, s.total_length);
  // Only this copy of the fixed header is converted. The counts in `s` must stay in host order,
  // since the writes below still use them.
  dyn_section header = s;
  cc_dys_hton(ctx, &header);
  if (uint16_t rc = seek_and_write(ctx, h->handle, &header, at, DYN_SECTION_LEN)) return rc;
  if (uint16_t rc = write_lines_and_text(ctx, h->handle, s.cond_lens, s.cond_lines_num, lines_at, s.cond,
                                         s.cond_length, text_at)) {
    co_trc2(ctx, 5, TRC_UC, "write_dyn_section", "write condition failed; rc = %hx", rc);
    return rc;
  }
  if (s.numswprereqs != 0)
    if (uint16_t rc = seek_and_write(ctx, h->handle, s.swp, swp_at, SW_PREREQ_LEN * s.numswprereqs)) return rc;
  if (s.numremotedirs != 0)
    if (uint16_t rc = seek_and_write(ctx, h->handle, s.rdir, rdir_at, RDIR_LEN * s.numremotedirs)) return rc;
  if (s.nummohs != 0) return write_mohs(ctx, h, s.mohs, s.nummohs, mohs_at);
  return 0;
}

}  // namespace

uint16_t seek_and_write(CO_CTX ctx, int32_t fh, const void* buffer, uint32_t position, uint32_t length) {
  int32_t at = -1;
  // co_lseek takes a signed 32-bit position, so anything above INT32_MAX is answered as a full
  // disk instead of turning negative in the cast.
  if (position > INT32_MAX) return DBE_DISK_FULL;
  if (uint16_t rc = co_lseek(ctx, fh, static_cast<int32_t>(position), 0, &at)) return rc;
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < length;) {
    // A length of 20000 is written as 8192, 8192 and 3616 bytes.
    const auto n = static_cast<uint16_t>(std::min(kPiece, length - done));
    if (uint16_t rc = co_write(ctx, fh, p + done, n)) return rc;
    done += n;
  }
  return 0;
}

uint16_t write_sw_pre(CO_CTX ctx, cfhandle* h, const SW_PREREQ* swp) {
  // The records go out in one write, exactly as held, with no field converted.
  return seek_and_write(ctx, h->handle, swp, h->swp_offset, SW_PREREQ_LEN * h->swp_count);
}

uint16_t write_hw_pre(CO_CTX ctx, cfhandle* h, const HW_PREREQ* hwp) {
  // The operator is the one field converted to big-endian; the rest of the record is written as it
  // is.
  return write_records(ctx, h, hwp, h->hwp_count, h->hwp_offset,
                       [](HW_PREREQ& r) { bytes::store16be(&r.op, r.op); });
}

uint16_t write_def_toks(CO_CTX ctx, cfhandle* h, const DC_TOKEN* tok) {
  return write_records(ctx, h, tok, h->tok_count, h->tok_offset, [](DC_TOKEN& r) { bytes::store16be(&r.os, r.os); });
}

uint16_t write_rem_dirs(CO_CTX ctx, cfhandle* h, const RDIR* rdir) {
  // The empty converter means that RDIR records are written unchanged.
  return write_records(ctx, h, rdir, h->rdir_count, h->rdir_offset, [](RDIR&) {});
}

uint16_t write_condition(CO_CTX ctx, cfhandle* h, const char* cond, const uint16_t* cond_lens) {
  return write_lines_and_text(ctx, h->handle, cond_lens, h->cond_lines_num, h->cond_lines, cond, h->cond_length,
                              h->cond_offset);
}

uint16_t write_products(CO_CTX ctx, cfhandle* h, const DC_LIST_ELEMENT* first, const DC_LIST_ELEMENT* last) {
  uint32_t at = h->prd_offset;
  // `last` is written too and then ends the walk: with first == last exactly one product is
  // written. A null `last` lets the walk run to the end of the list.
  for (const DC_LIST_ELEMENT* e = first; e != nullptr; e = e == last ? nullptr : e->next) {
    const auto& p = *static_cast<const dc_product*>(e->data);
    std::array<uint8_t, DC_PRODUCT_IMAGE_LEN> image;
    // Just the first DC_PRODUCT_IMAGE_LEN bytes of the structure go to the file. The three
    // integers are then overwritten in the image, so the product in the list keeps host order.
    std::memcpy(image.data(), &p, DC_PRODUCT_IMAGE_LEN);
    bytes::store32be(&image[offsetof(dc_product, cost)], p.cost);
    bytes::store16be(&image[offsetof(dc_product, fileset_count)], p.fileset_count);
    bytes::store16be(&image[offsetof(dc_product, descr_len)], p.descr_len);
    if (uint16_t rc = seek_and_write(ctx, h->handle, image.data(), at, DC_PRODUCT_IMAGE_LEN)) return rc;
    at += DC_PRODUCT_IMAGE_LEN;
    if (p.descr_len != 0 && p.descr != nullptr) {
      if (uint16_t rc = seek_and_write(ctx, h->handle, p.descr, at, p.descr_len)) return rc;
      at += p.descr_len;
    }
    // A product's filesets follow its description directly, and the next product starts after the
    // last of them; `at` must therefore advance with each write.
    for (const DC_LIST_ELEMENT* f = p.filesets.first; f != nullptr; f = f->next) {
      if (uint16_t rc = seek_and_write(ctx, h->handle, f->data, at, DC_FILESET_LEN)) return rc;
      at += DC_FILESET_LEN;
    }
  }
  return 0;
}

uint16_t write_mohs(CO_CTX ctx, cfhandle* h, const uint32_t* mohs, uint16_t count, uint32_t offset) {
  co_trc2(ctx, 1, TRC_UC, "write_mohs", "offset for mohs %d", static_cast<int>(offset));
  const uint16_t rc = seek_and_write(ctx, h->handle, mohs, offset, 4u * count);
  if (rc != 0) co_trc2(ctx, 5, TRC_UC, "write_mohs", "write mohs failed; rc = %hx", rc);
  return rc;
}

uint16_t write_dyn_section(CO_CTX ctx, cfhandle* h, const DC_LIST* sections) {
  uint32_t at = h->dys_offset;
  for (const DC_LIST_ELEMENT* e = sections->first; e != nullptr; e = e->next) {
    const auto& s = *static_cast<const dys_summary*>(e->data);
    if (uint16_t rc = write_one_section(ctx, h, s, at)) return rc;
    // The next section is placed by total_length, not by the bytes just written. total_length must
    // equal the sum of the parts write_one_section lays out, or sections would overlap or leave a
    // gap.
    at += s.total_length;
  }
  return 0;
}

// The envelope's counts decide whether a section is written, while the section writers take the
// number and place of the records from the handle, so the two must agree. The dynamic sections go
// by their list instead. After the first failure the remaining sections are skipped.
uint16_t write_common(CO_CTX ctx, cf_summary* cf, cfhandle* h) {
  const CF_ENVELOPE& env = cf->envelope;
  uint16_t rc = 0;
  if (rc == 0 && env.numswprereqs != 0) rc = write_sw_pre(ctx, h, cf->swp);
  if (rc == 0 && env.numhwprereqs != 0) rc = write_hw_pre(ctx, h, cf->hwp);
  if (rc == 0 && env.numdeftokens != 0) rc = write_def_toks(ctx, h, cf->tok);
  if (rc == 0 && env.numremotedirs != 0) rc = write_rem_dirs(ctx, h, cf->rdir);
  if (rc == 0 && env.productslen != 0) rc = write_products(ctx, h, cf->products.first, cf->products.last);
  if (rc == 0 && env.cond_length != 0) rc = write_condition(ctx, h, cf->cond, cf->cond_lens);
  if (rc == 0 && cf->dys.first != nullptr) rc = write_dyn_section(ctx, h, &cf->dys);
  return rc;
}

// Works in two rounds: the first asks for the head of the parameters record to learn the number of
// definitions, the second fetches that many. The defaults are then added to whatever was found.
uint16_t build_tokens(CO_CTX ctx, const uint8_t* session, CO_TOKEN_LIST* list) {
  char workstation[64] = {};
  if (uint16_t rc = co_get_target(ctx, workstation, nullptr)) return rc;
  bytes::field_put(list->owner, std::string_view(workstation));
  TaskBuffer memory(ctx, kQueryLen, "UC_QUERYENT");
  auto* block = memory.get<uint8_t>();
  if (block == nullptr) return UC_ERR_NO_MEMORY;
  uint16_t rc = query_parms(ctx, session, block, kFirstQueryLen, true, workstation, kParmsHead, kParmsHead);
  uint16_t count = 0;
  if (rc == 0) {
    co::ByteReader r(block + RB_QE_DATA, kParmsHead);
    uint16_t n = 0;
    // The count is believed only when the whole head arrived; otherwise it stays 0 and the list
    // gets the defaults alone.
    if (answered(block, kParmsHead) == kParmsHead && r.skip(offsetof(CO_TOKEN_LIST, count)) && r.u16(n))
      count = n;
  } else if (rc != DBE_NOT_FOUND) {
    // DBE_NOT_FOUND does not come here: a workstation without definitions goes on with a count of
    // 0.
    return query_failed(ctx, rc);
  }
  // Room is kept for the defaults: nothing is written beyond the list.
  count = std::min<uint16_t>(count, UC_TOKENS_MAX - CO_DEF_TOKS);
  if (count != 0) {
    // Fits 16 bits, because even the full 1012 definitions make only 62812 bytes.
    const auto total = static_cast<uint16_t>(co_token_list_size(count));
    uint16_t got = 0;
    if ((rc = read_parms(ctx, session, block, workstation, total, list, &got)) != 0) return rc;
    // Definitions that arrived complete: the head and two and a half definitions give 2.
    const uint16_t whole = got < kParmsHead ? 0 : static_cast<uint16_t>((got - kParmsHead) / sizeof(CO_TOKEN_DEF));
    // The smallest of three counts wins: what the fetched record states, what was asked for and
    // what arrived whole. A record that changed between the two rounds or a short answer thus
    // leaves no entry counted that was not read.
    list->count = std::min({list->count, count, whole});
    // read_parms wrote over the list from its first byte, so the owner set at the start has to be
    // put back.
    bytes::field_put(list->owner, std::string_view(workstation));
  } else {
    list->count = 0;
  }
  return co_add_def_toks(ctx, list, nullptr, nullptr);
}

// The name must be resolved before the replace object is made from it, since the temporary file
// lies beside the final name. Nothing on disk is touched until the tokens are fetched and the name
// is complete.
uint16_t uc_build_local(CO_CTX ctx, const uint8_t* session, char* name, cf_summary* cf, uc_progress_fn progress,
                        uint16_t start, uint16_t end) {
  uc_ver_reg(ctx);
  TaskBuffer memory(ctx, UC_TOKEN_LIST_LEN, "UC_TOKENLIST");
  auto* tokens = memory.get<CO_TOKEN_LIST>();
  if (tokens == nullptr) return UC_ERR_NO_MEMORY;
  if (uint16_t rc = build_tokens(ctx, session, tokens)) return writer_code(rc);
  if (uint16_t rc = resolve_name(ctx, name, tokens)) return rc;
  CF_ENVELOPE& env = cf->envelope;
  env.creation_date = now();
  // Copied from the first date rather than taken from a second now(), so the two cannot differ.
  env.date2 = env.creation_date;
  // A failed or killed build leaves the previous file of the name.
  plat::FileReplace replace(name);
  uint16_t rc = write_file(ctx, replace.temp().c_str(), name, cf, progress, start, end);
  // Reached with the temporary file already closed by write_file. After any failure the commit is
  // skipped and the old file keeps its name.
  if (rc == 0) rc = co_commit_replace(ctx, replace);
  return rc == 0 ? 0 : writer_code(rc);
}

uint16_t uc_write_local(CO_CTX ctx, const uint8_t* session, char* name, cf_summary* cf, uc_progress_fn progress,
                        uint16_t start, uint16_t end) {
  // The message is logged only when the file is in place; on failure the code is passed on as it
  // is, already in the writer's terms.
  if (uint16_t rc = uc_build_local(ctx, session, name, cf, progress, start, end)) return rc;
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, &cf->envelope.global_name);
  co_log2(ctx, KVXUC027I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  return 0;
}
