// The general driver part (cc_agdrv.h): the driver record and its readers.
//
// Invariants:
//   1. No field of a missing driver record is written: every reader checks
//      `drv` and moh_offset first (CC_ERR_NO_DRV).
//   2. Positions are summed in 64 bits; a position past what the file can
//      hold is a short read, never a wrapped offset.
#include "mora/cc/cc_agdrv.h"

#include <cstring>

#include "mora/cc/cc_codec.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/cc.h"
#include "mora/co/trace.h"

namespace {

using cc::codec::Decoder;
using cc::codec::Encoder;
using cc::codec::kNoBadText;

constexpr const char* kNoTerminator = "text field without its terminator";

template <class V, class H>
void unpk_header_fields(V& v, H& h) {
  v.raw(&h.comp, offsetof(dc_compress, name));
  v.text(h.comp.name, sizeof h.comp.name);
  v.raw(h.comp.parms, sizeof h.comp.parms + 1);  // parameters and the zero byte that ends them
  if (h.comp.kind == DC_COMP_NAMED)
    v.u16(h.comp.ccsid);
  else
    v.u16_host(h.comp.ccsid);
  cc::codec::scripts_fields(v, h.scripts);
  v.text(h.preactivate, sizeof h.preactivate);
  v.u16(h.numdiskchecks);
  v.u16(h.numobjects);
  v.u16(h.totobjects);
  v.u16(h.secure_package);
  v.u32(h.totnumdys);
  v.raw(h.reserved, sizeof h.reserved);
}

template <class V, class C>
void dr_check_fields(V& v, C& c) {
  v.text(c.directory, sizeof c.directory);
  v.u32(c.reqdspace);
  v.raw(c.zero, sizeof c.zero);
}

template <class V, class F>
void file_info_fields(V& v, F& f) {
  for (auto* w : {&f.ctime, &f.atime, &f.mtime, &f.mtime2, &f.size, &f.vantix_file_attr}) v.u32(*w);
  v.raw(&f.general_file_attr, 2);
  v.u16(f.nwext_file_attr);
  // Owner and group may fill their nine bytes ("Administrator" is stored
  // as its first nine characters): bounded fields, not terminated texts.
  v.raw(f.owner_name, sizeof f.owner_name);
  v.raw(f.group_name, sizeof f.group_name);
  v.raw(&f.override_attrs, 1 + sizeof f.zero47);
}

template <class V, class M>
void moh_fields(V& v, M& m) {
  for (auto& w : m.fhdr) v.u32(w);
  v.text(m.source_name, sizeof m.source_name);
  v.text(m.target_name, sizeof m.target_name);
  for (auto* f : {&m.objclass, &m.objtype, &m.objaction, &m.incsubdirs}) v.u16(*f);
  for (auto* f : {&m.obj_offset, &m.reserved548, &m.obj_length, &m.src_length}) v.u32(*f);
  v.raw(&m.sub_marker, sizeof m.sub_marker);
  v.u16(m.numobj);
  v.u16(m.numdys);
  v.u32(m.crc);
  v.text(m.remote_source, sizeof m.remote_source);
  v.u32(m.names_offset);
  v.u32(m.crc_in_cf);
  v.raw(m.zero836, sizeof m.zero836);
  file_info_fields(v, m.file_info);
  v.raw(m.zero1156, sizeof m.zero1156);
}

AGCFHND* record_of(const cfhandle* h) { return static_cast<AGCFHND*>(h->drv); }

// The record of a handle whose unpack header was read, or null (traced).
AGCFHND* ready_record(CO_CTX ctx, const cfhandle* h, const char* fn) {
  AGCFHND* rec = record_of(h);
  if (rec && rec->moh_offset != 0) return rec;
  co_trc2(ctx, 5, TRC_CC, fn, "Unpack header not read before calling function");
  return nullptr;
}

// Decodes a record image; answers CC_ERR_SHORT_READ (logged) for an
// unterminated text.
template <class R, class Fields>
uint16_t decode(CO_CTX ctx, const cfhandle* h, const std::byte* image, size_t len, uint64_t pos, R& out,
                Fields fields) {
  Decoder d(image, len, co::bytes::kNetOrder);
  fields(d, out);
  return d.bad_text() == kNoBadText ? 0 : cc_damaged(ctx, h->handle, pos + d.bad_text(), kNoTerminator);
}

// The cursor's start: a first read, or a next before any first, rewinds.
uint32_t cursor_start(CO_CTX ctx, uint16_t mode, uint32_t next, uint32_t first, const char* fn) {
  if (mode != CC_READ_FIRST && next == 0) co_trc2(ctx, 2, TRC_CC, fn, "CC_READ_NEXT call made before CC_READ_FIRST");
  return mode == CC_READ_FIRST || next == 0 ? first : next;
}

}  // namespace

uint16_t cc_ag_open_drv(CO_CTX ctx, cfhandle* h) {
  cc_ver_reg(ctx);
  if (h->drv) return 0;
  h->drv = co_malloc(ctx, sizeof(AGCFHND), CO_TSKMEM, "AGCFHND");
  if (h->drv) return 0;
  co_log2_save(ctx, KVXCC001E, "%ld", static_cast<long>(sizeof(AGCFHND)));
  return CC_ERR_NO_MEMORY;
}

uint16_t cc_ag_close_drv(CO_CTX ctx, cfhandle* h) {
  if (h->drv) co_free_int(ctx, h->drv, "cc_ag_close_drv");
  h->drv = nullptr;
  return 0;
}

void cc_ag_set_cfhand(CO_CTX ctx, const AG_UNPK_HEADER* hdr, cfhandle* h) {
  if (cc_ag_open_drv(ctx, h) != 0) return;
  AGCFHND* rec = record_of(h);
  rec->dsr_count = hdr->numdiskchecks;
  rec->moh_count = hdr->numobjects;
  rec->obj_total = hdr->totobjects;
  rec->dsr_offset = h->drv_offset + AG_UNPK_HEADER_LEN;
  rec->moh_offset = rec->dsr_offset + AG_DR_CHECK_LEN * hdr->numdiskchecks;
  rec->next_moh = 0;
  rec->prev_numdys = 0;
  if (co_trc_test(ctx, 1, TRC_CC)) {
    const char* fn = "cc_ag_set_cfhand";
    co_trc2(ctx, 1, TRC_CC, fn, "size of AG_UNPK_HEADER %lu", static_cast<unsigned long>(AG_UNPK_HEADER_LEN));
    co_trc2(ctx, 1, TRC_CC, fn, "size of AG_DR_CHECK %lu", static_cast<unsigned long>(AG_DR_CHECK_LEN));
    co_trc2(ctx, 1, TRC_CC, fn, "moh_offset %lu", static_cast<unsigned long>(rec->moh_offset));
    co_trc2(ctx, 1, TRC_CC, fn, "dsr_offset %lu", static_cast<unsigned long>(rec->dsr_offset));
  }
}

uint16_t cc_ag_read_hdr(CO_CTX ctx, cfhandle* h, AG_UNPK_HEADER* hdr) {
  CO_TRACE_FUNCTION(ctx);
  std::byte image[AG_UNPK_HEADER_LEN];
  uint16_t rc = seek_and_read(ctx, h->handle, image, h->drv_offset, AG_UNPK_HEADER_LEN);
  if (rc != 0) {
    co_trc2(ctx, 5, TRC_CC, "cc_ag_read_hdr", "seek_and_read returned %hx ", rc);
    return co_trc_fn_.quit(rc);
  }
  rc = decode(ctx, h, image, AG_UNPK_HEADER_LEN, h->drv_offset, *hdr,
              [](auto& v, auto& r) { unpk_header_fields(v, r); });
  if (rc != 0) return co_trc_fn_.quit(rc);
  // The object headers must start where a 32-bit position reaches.
  const uint64_t moh_offset =
      uint64_t{h->drv_offset} + AG_UNPK_HEADER_LEN + uint64_t{AG_DR_CHECK_LEN} * hdr->numdiskchecks;
  if (moh_offset > UINT32_MAX)
    return co_trc_fn_.quit(cc_damaged(ctx, h->handle, h->drv_offset + offsetof(AG_UNPK_HEADER, numdiskchecks),
                                      "disk-space checks that end beyond 4 GB"));
  cc_ag_set_cfhand(ctx, hdr, h);
  return co_trc_fn_.ret(h->drv ? 0 : CC_ERR_NO_MEMORY);
}

uint16_t cc_ag_read_dsr(CO_CTX ctx, cfhandle* h, uint16_t mode, AG_DR_CHECK* out) {
  CO_TRACE_FUNCTION(ctx);
  AGCFHND* rec = ready_record(ctx, h, "cc_ag_read_dsr");
  if (!rec) return co_trc_fn_.quit(CC_ERR_NO_DRV);
  rec->next_dsr = cursor_start(ctx, mode, rec->next_dsr, rec->dsr_offset, "cc_ag_read_dsr");
  std::byte image[AG_DR_CHECK_LEN];
  uint16_t rc = seek_and_read(ctx, h->handle, image, rec->next_dsr, AG_DR_CHECK_LEN);
  if (rc == 0)
    rc = decode(ctx, h, image, AG_DR_CHECK_LEN, rec->next_dsr, *out, [](auto& v, auto& r) { dr_check_fields(v, r); });
  if (rc != 0) return co_trc_fn_.quit(rc);
  rec->next_dsr += AG_DR_CHECK_LEN;
  return co_trc_fn_.ret(0);
}

uint16_t cc_ag_read_moh(CO_CTX ctx, cfhandle* h, uint16_t mode, ag_moh_info* out) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "cc_ag_read_moh";
  AGCFHND* rec = ready_record(ctx, h, fn);
  if (!rec) return co_trc_fn_.quit(CC_ERR_NO_DRV);
  // The previous header's names lie between it and this one; the record
  // remembers how many, so the caller's buffer does not matter.
  const bool rewind = mode == CC_READ_FIRST || rec->next_moh == 0;
  const uint64_t start = rewind ? cursor_start(ctx, mode, rec->next_moh, rec->moh_offset, fn)
                                : uint64_t{rec->next_moh} + uint64_t{AG_DYS_NAME_LEN} * rec->prev_numdys;
  const bool r10 = h->majorvers == CC_R10_VERSION;
  if (r10) co_trc2(ctx, 1, TRC_CC, fn, "majorvers = 1; R1.0 Change File.");
  const uint32_t len = r10 ? AG_MOH_R10_LEN : AG_MOH_LEN;
  std::byte image[AG_MOH_LEN] = {};
  uint16_t rc = seek_and_read(ctx, h->handle, image + (r10 ? AG_MOH_R10_AT : 0), start, len);
  if (rc == 0) rc = decode(ctx, h, image, AG_MOH_LEN, start - (r10 ? AG_MOH_R10_AT : 0), *out,
                           [](auto& v, auto& r) { moh_fields(v, r); });
  if (rc != 0) {
    if (start <= UINT32_MAX) rec->next_moh = static_cast<uint32_t>(start), rec->prev_numdys = 0;
    return co_trc_fn_.quit(rc);
  }
  if (r10) cc_ag_init_fhdr(ctx, out);
  rec->next_moh = static_cast<uint32_t>(start + len);
  rec->prev_numdys = out->numdys;
  return co_trc_fn_.ret(0);
}

uint16_t cc_ag_read_dys(CO_CTX ctx, cfhandle* h, DC_LIST* list, const ag_moh_info* moh, uint16_t moh_number) {
  CO_TRACE_FUNCTION(ctx);
  const uint32_t len = AG_DYS_NAME_LEN * moh->numdys;
  MOH_DYS_NAME element{moh_number, moh->numdys, {}};
  uint16_t rc = 0;
  if (len != 0) {
    auto* names = static_cast<char*>(co_malloc(ctx, len, CO_TSKMEM, "dys_names wa"));
    if (!names) {
      co_log2_save(ctx, KVXCC001E, "%ld", static_cast<long>(len));
      return co_trc_fn_.quit(CC_ERR_NO_MEMORY);
    }
    rc = seek_and_read(ctx, h->handle, names, moh->names_offset, len);
    for (uint16_t i = 0; rc == 0 && i < moh->numdys; ++i) {
      rc = co_add_element(ctx, &element.names, element.names.last, names + i * AG_DYS_NAME_LEN, AG_DYS_NAME_LEN,
                          CO_LIST_AFTER);
      if (rc != 0) co_trc2(ctx, 5, TRC_CC, "cc_ag_read_dys", "Error %hx MOH_DYS_NAMES element to list", rc);
    }
    co_free_int(ctx, names, "cc_ag_read_dys");
  }
  if (rc == 0) {
    rc = co_add_element(ctx, list, list->last, &element, sizeof element, CO_LIST_AFTER);
    if (rc != 0) co_trc2(ctx, 5, TRC_CC, "cc_ag_read_dys", "Error %hx adding MOH_DYS_NAME", rc);
  }
  if (rc != 0) co_free_list(ctx, &element.names);
  return co_trc_fn_.ret(rc);
}

void cc_ag_init_fhdr(CO_CTX, ag_moh_info* moh) {
  static constexpr uint32_t kFileHeader[6] = {1024, 108, 0, 0, 0, 0};
  std::memcpy(moh->fhdr, kFileHeader, sizeof kFileHeader);
}

template <size_t N, class R, class Fields>
void encode(const R& record, std::byte (&out)[N], Fields fields) {
  Encoder e(out, N, co::bytes::kNetOrder);
  fields(e, record);
}

void cc_ag_encode_hdr(const AG_UNPK_HEADER& hdr, std::byte (&out)[AG_UNPK_HEADER_LEN]) {
  encode(hdr, out, [](auto& v, auto& r) { unpk_header_fields(v, r); });
}

void cc_ag_encode_dsr(const AG_DR_CHECK& dsr, std::byte (&out)[AG_DR_CHECK_LEN]) {
  encode(dsr, out, [](auto& v, auto& r) { dr_check_fields(v, r); });
}

void cc_ag_encode_moh(const ag_moh_info& moh, std::byte (&out)[AG_MOH_LEN]) {
  encode(moh, out, [](auto& v, auto& r) { moh_fields(v, r); });
}

void cc_ag_free_dys_list(CO_CTX ctx, DC_LIST* list) {
  if (!list->first) {
    co_trc2(ctx, 1, TRC_CC, "cc_ag_free_dys_list", "Empty dys names list");
    return;
  }
  for (DC_LIST_ELEMENT* e = list->first; e; e = e->next) co_free_list(ctx, &static_cast<MOH_DYS_NAME*>(e->data)->names);
  co_free_list(ctx, list);
}
