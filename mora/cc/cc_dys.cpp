// Dynamic sections (cc_dys.h): the reader and the record functions.
//
// The reader reads each record's header, checks its total_length against
// the header size, the rest of the section and the sum of its parts, then
// reads exactly that record; one record's length never decides how much of
// the next one is read.
#include "mora/cc/cc_dys.h"

#include <cstring>
#include <vector>

#include "mora/cc/cc_codec.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"

namespace {

using cc::codec::Decoder;
using cc::codec::kNoBadText;

constexpr const char* kNoTerminator = "text field without its terminator";

template <class V, class H>
void header_fields(V& v, H& h) {
  v.text(h.name, sizeof h.name);
  for (auto* f : {&h.prereq_cmd, &h.postreq_cmd, &h.pre_install, &h.post_install, &h.pre_remove, &h.post_remove,
                  &h.pre_accept, &h.post_accept, &h.pre_uninstall, &h.post_uninstall, &h.pre_activate})
    v.text(*f, sizeof *f);
  v.u32(h.total_length);
  v.u16(h.cond_length);
  v.u16(h.cond_lines_num);
  v.u16(h.numswprereqs);
  v.u16(h.numremotedirs);
  v.u16(h.nummohs);
  v.u16(h.reserved);
}

uint64_t parts_length(const dyn_section& h) {
  return uint64_t{DYN_SECTION_LEN} + 2ull * h.cond_lines_num + h.cond_length + uint64_t{SW_PREREQ_LEN} * h.numswprereqs +
         uint64_t{RDIR_LEN} * h.numremotedirs + 4ull * h.nummohs;
}

// Fills the record's buffers from the bytes behind its header; answers the
// offset (from the start of those bytes) of an unterminated text, or kNoBadText.
size_t decode_parts(const std::vector<std::byte>& rest, dys_summary& s) {
  co::ByteReader r(rest.data(), rest.size(), co::bytes::kNetOrder);
  for (uint16_t i = 0; i < s.cond_lines_num; ++i) r.u16(s.cond_lens[i]);
  r.bytes(s.cond, s.cond_length);
  size_t at = r.offset();
  for (uint16_t i = 0; i < s.numswprereqs; ++i, at += SW_PREREQ_LEN) cc_decode_sw_prereq(rest.data() + at, s.swp[i]);
  for (uint16_t i = 0; i < s.numremotedirs; ++i, at += RDIR_LEN)
    if (size_t bad = cc_decode_rdir(rest.data() + at, s.rdir[i]); bad != kNoBadText) return at + bad;
  co::ByteReader mohs(rest.data() + at, rest.size() - at, co::bytes::Order::little);
  for (uint16_t i = 0; i < s.nummohs; ++i) mohs.u32(s.mohs[i]);
  return kNoBadText;
}

// Reads the record at `pos` (the section ends at `end`) into `s`.
uint16_t read_record(CO_CTX ctx, cfhandle* h, uint64_t pos, uint64_t end, dys_summary& s) {
  std::byte image[DYN_SECTION_LEN];
  if (end - pos < DYN_SECTION_LEN) return cc_damaged(ctx, h->handle, pos, "dynamic section shorter than its header");
  if (uint16_t rc = seek_and_read(ctx, h->handle, image, pos, DYN_SECTION_LEN); rc != 0) return rc;
  s = dys_summary{};
  Decoder d(image, DYN_SECTION_LEN, co::bytes::kNetOrder);
  header_fields(d, static_cast<dyn_section&>(s));
  if (d.bad_text() != kNoBadText) return cc_damaged(ctx, h->handle, pos + d.bad_text(), kNoTerminator);
  const uint64_t len_at = pos + offsetof(dyn_section, total_length);
  if (s.total_length < DYN_SECTION_LEN || s.total_length > end - pos)
    return cc_damaged(ctx, h->handle, len_at, "dynamic section length outside its section");
  if (s.total_length != parts_length(s))
    return cc_damaged(ctx, h->handle, len_at, "dynamic section length does not match its parts");
  std::vector<std::byte> rest(s.total_length - DYN_SECTION_LEN);
  if (uint16_t rc = seek_and_read(ctx, h->handle, rest.data(), pos + DYN_SECTION_LEN, rest.size()); rc != 0)
    return rc;
  if (uint16_t rc = cc_allocate_dys_summ(ctx, &s); rc != 0) return rc;
  if (size_t bad = decode_parts(rest, s); bad != kNoBadText) {
    cc_clear_dys(ctx, &s);
    return cc_damaged(ctx, h->handle, pos + DYN_SECTION_LEN + bad, kNoTerminator);
  }
  co_trc2(ctx, 1, TRC_CC, "cc_read_dyn_sec", "Condition is %s", s.cond);
  return 0;
}

template <class T>
bool allocate(CO_CTX ctx, T*& p, size_t count, size_t size, const char* part) {
  p = nullptr;
  if (count == 0) return true;
  p = static_cast<T*>(co_malloc(ctx, static_cast<uint32_t>(count * size), CO_TSKMEM, part));
  if (!p)
    co_trc2(ctx, 5, TRC_CC, "cc_allocate_dys_summ", "co_malloc gets an error allocating %u bytes for %s",
            static_cast<unsigned>(count * size), part);
  return p != nullptr;
}

template <class T>
void release(CO_CTX ctx, T*& p) {
  if (p) co_free_int(ctx, p, "cc_clear_dys");
  p = nullptr;
}

}  // namespace

uint16_t cc_read_dyn_sec(CO_CTX ctx, cfhandle* h, DC_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  const uint64_t end = uint64_t{h->dys_offset} + h->dys_length;
  for (uint64_t pos = h->dys_offset; pos < end;) {
    dys_summary s;
    if (uint16_t rc = read_record(ctx, h, pos, end, s); rc != 0) return co_trc_fn_.quit(rc);
    pos += s.total_length;
    if (uint16_t rc = co_add_element(ctx, list, list->last, &s, sizeof s, CO_LIST_AFTER); rc != 0) {
      co_trc2(ctx, 5, TRC_CC, "cc_read_dyn_sec", "Error adding a dynamic section to bilateral list. rc%hx", rc);
      cc_clear_dys(ctx, &s);
      return co_trc_fn_.quit(rc);
    }
  }
  return co_trc_fn_.ret(0);
}

uint16_t cc_allocate_dys_summ(CO_CTX ctx, dys_summary* s) {
  s->cond = nullptr, s->cond_lens = nullptr, s->swp = nullptr, s->rdir = nullptr, s->mohs = nullptr;
  // The line lengths are allocated only when there are lines: task memory
  // has no blocks of 0 bytes.
  bool ok = allocate(ctx, s->cond_lens, s->cond_lines_num, 2, "cond_lines") &&
            allocate(ctx, s->cond, size_t{s->cond_length} + 1, 1, "condition") &&
            allocate(ctx, s->swp, s->numswprereqs, SW_PREREQ_LEN, "swp") &&
            allocate(ctx, s->rdir, s->numremotedirs, RDIR_LEN, "rdir") && allocate(ctx, s->mohs, s->nummohs, 4, "mohs");
  if (ok) return 0;
  release(ctx, s->cond_lens), release(ctx, s->cond), release(ctx, s->swp), release(ctx, s->rdir),
      release(ctx, s->mohs);
  return CC_ERR_NO_MEMORY;
}

void cc_clear_dys(CO_CTX ctx, dys_summary* s) {
  if (!s) {
    co_trc2(ctx, 2, TRC_CC, "cc_clear_dys", "dys_summary not allocated or already freed. Exit");
    return;
  }
  s->cond_length = s->cond_lines_num = s->numswprereqs = s->numremotedirs = s->nummohs = 0;
  release(ctx, s->cond), release(ctx, s->cond_lens), release(ctx, s->swp), release(ctx, s->rdir),
      release(ctx, s->mohs);
}

void cc_free_dys_list(CO_CTX ctx, DC_LIST* list) {
  for (DC_LIST_ELEMENT* e = list->first; e; e = e->next) cc_clear_dys(ctx, static_cast<dys_summary*>(e->data));
  co_free_list(ctx, list);
}

void cc_dys_ntoh(CO_CTX, dyn_section* hdr) {
  hdr->total_length = co::bytes::load32be(&hdr->total_length);
  for (uint16_t* f : {&hdr->cond_length, &hdr->cond_lines_num, &hdr->numswprereqs, &hdr->numremotedirs, &hdr->nummohs})
    *f = co::bytes::load16be(f);
}

void cc_dys_hton(CO_CTX, dyn_section* hdr) {
  co::bytes::store32be(&hdr->total_length, hdr->total_length);
  for (uint16_t* f : {&hdr->cond_length, &hdr->cond_lines_num, &hdr->numswprereqs, &hdr->numremotedirs, &hdr->nummohs})
    co::bytes::store16be(f, *f);
}
