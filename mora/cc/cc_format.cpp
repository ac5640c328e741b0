// The change-file format (cc_format.h): where the sections lie, the version
// rule of a new file, the driver names of the general types, and the field
// codecs of the envelope and of the common sections' records.
//
// Each record's fields are listed once, in file order, in a *_fields
// template; the decoder and the encoder of cc_codec.h walk the same list, so
// reading and writing cannot disagree about a field's width or byte order.
#include "mora/cc/cc_format.h"

#include <cstring>

#include "mora/cc/cc_codec.h"

namespace {

using cc::codec::Decoder;
using cc::codec::Encoder;
using co::bytes::kNetOrder;

template <class V, class D>
void datetime_fields(V& v, D& d) {
  v.u16(d.year);
  v.raw(&d.month, 6);
}

template <class V, class E>
void envelope_fields(V& v, E& e) {
  v.raw(e.signature, sizeof e.signature);
  v.u32(e.majorvers);
  v.u32(e.minorvers);
  v.raw(&e.global_name, sizeof e.global_name);
  v.u32(e.classification);
  v.raw(&e.subtree_token, 12);  // subtree token, compression state, global-name levels
  v.text(e.description, sizeof e.description);
  v.raw(e.lang_id, sizeof e.lang_id);
  v.u16(e.ccsid);
  v.u16(e.utc_ccsid);
  v.u32(e.cat_word);
  v.text(e.local_name, sizeof e.local_name);
  v.raw(&e.compression, offsetof(dc_compress, ccsid));
  // Only compression kind 2 converts its code page; every other kind keeps
  // the building machine's order.
  if (e.compression.kind == DC_COMP_NAMED)
    v.u16(e.compression.ccsid);
  else
    v.u16_host(e.compression.ccsid);
  v.raw(&e.cat_byte1, 4);
  v.u32(e.reserved680);
  v.u16(e.cftype);
  for (auto* f : {&e.install_drv, &e.accept_drv, &e.remove_drv, &e.uninstall_drv, &e.activate_drv, &e.prereq_cmd,
                  &e.postreq_cmd})
    v.text(*f, sizeof *f);
  v.u16(e.numswprereqs);
  v.u16(e.numhwprereqs);
  v.u16(e.numdeftokens);
  v.u16(e.split_flag);
  v.raw(e.reserved2486, sizeof e.reserved2486);
  v.u32(e.part1_len);
  v.u16(e.reboot_required);
  v.u16(e.numremotedirs);
  v.u16_in32(e.flags);
  v.raw(e.inst_duration, sizeof e.inst_duration);
  datetime_fields(v, e.creation_date);
  datetime_fields(v, e.date2);
  v.u32(e.cost);
  v.u32(e.productslen);
  v.u32(e.dak);
  v.text(e.dak_name, sizeof e.dak_name);
  v.u16(e.to_be_cut);
  v.u16(e.cond_length);
  v.u16(e.cond_lines_num);
  v.u32(e.dys_length);
  v.u16(e.numdynsects);
  v.text(e.secure_key, sizeof e.secure_key);
  v.raw(e.reserved2586, sizeof e.reserved2586);
}

template <class V, class R>
void hw_prereq_fields(V& v, R& r) {
  v.text(r.name, sizeof r.name);
  v.u16(r.op);
  v.raw(r.zero, sizeof r.zero);
  v.text(r.value, sizeof r.value);
}

template <class V, class R>
void parm_fields(V& v, R& r) {
  v.text(r.name, sizeof r.name);
  v.text(r.value, sizeof r.value);
}

template <class V, class R>
void token_fields(V& v, R& r) {
  parm_fields(v, r);
  v.u16(r.os);
  v.raw(r.zero, sizeof r.zero);
}

template <class V, class R>
void rdir_fields(V& v, R& r) {
  for (auto [field, size] : {std::pair{r.server, sizeof r.server}, {r.exported_dir, sizeof r.exported_dir},
                             {r.export_options, sizeof r.export_options}, {r.mounted_fs, sizeof r.mounted_fs},
                             {r.mount_options, sizeof r.mount_options}})
    v.text(field, size);
  v.raw(r.zero, sizeof r.zero);
}

template <class R, class Fields>
size_t decode(const std::byte* image, size_t len, R& out, Fields fields) {
  Decoder d(image, len, kNetOrder);
  fields(d, out);
  return d.bad_text();
}

}  // namespace

size_t cc_decode_envelope(const std::byte* image, CF_ENVELOPE& out) {
  return decode(image, CF_ENVELOPE_LEN, out, [](auto& v, auto& r) { envelope_fields(v, r); });
}

void cc_encode_envelope(const CF_ENVELOPE& env, std::byte* image) {
  Encoder e(image, CF_ENVELOPE_LEN, kNetOrder);
  envelope_fields(e, env);
}

size_t cc_decode_sw_prereq(const std::byte* image, SW_PREREQ& out) {
  // A global name and zeros: no field is converted.
  return decode(image, SW_PREREQ_LEN, out, [](auto& v, auto& r) {
    v.raw(&r.global_name, sizeof r.global_name);
    v.raw(r.zero, sizeof r.zero);
  });
}

size_t cc_decode_hw_prereq(const std::byte* image, HW_PREREQ& out) {
  return decode(image, HW_PREREQ_LEN, out, [](auto& v, auto& r) { hw_prereq_fields(v, r); });
}

size_t cc_decode_token(const std::byte* image, DC_TOKEN& out) {
  return decode(image, DC_TOKEN_LEN, out, [](auto& v, auto& r) { token_fields(v, r); });
}

size_t cc_decode_parm(const std::byte* image, DC_TOKEN& out) {
  out.os = CC_TOKEN_ALL_OS;
  std::memset(out.zero, 0, sizeof out.zero);
  return decode(image, DC_PARM_LEN, out, [](auto& v, auto& r) { parm_fields(v, r); });
}

size_t cc_decode_rdir(const std::byte* image, RDIR& out) {
  return decode(image, RDIR_LEN, out, [](auto& v, auto& r) { rdir_fields(v, r); });
}

CC_LAYOUT cc_layout(const CF_ENVELOPE& env) {
  const uint64_t token_len = env.majorvers == CC_R10_VERSION ? DC_PARM_LEN : DC_TOKEN_LEN;
  CC_LAYOUT l{};
  l.swp_offset = CF_ENVELOPE_LEN;
  l.hwp_offset = l.swp_offset + uint64_t{SW_PREREQ_LEN} * env.numswprereqs;
  l.tok_offset = l.hwp_offset + uint64_t{HW_PREREQ_LEN} * env.numhwprereqs;
  l.rdir_offset = l.tok_offset + token_len * env.numdeftokens;
  l.prd_offset = l.rdir_offset + uint64_t{RDIR_LEN} * env.numremotedirs;
  l.cond_lines = l.prd_offset + env.productslen;
  l.cond_offset = l.cond_lines + 2ull * env.cond_lines_num;
  l.dys_offset = l.cond_offset + env.cond_length;
  l.drv_offset = l.dys_offset + env.dys_length;
  return l;
}

uint32_t cc_new_version(const CF_ENVELOPE& env) {
  if (env.to_be_cut != 0) return 4;
  auto any = [](const auto& bytes) {
    for (auto b : bytes)
      if (b) return true;
    return false;
  };
  if (env.numremotedirs || env.cost || env.productslen || env.dak || env.flags || any(env.inst_duration) ||
      any(env.dak_name))
    return 3;
  return 2;
}

bool cc_general_driver_type(uint16_t cftype) {
  switch (cftype) {
    case 2:   // OrlaneGEN
    case 4:   // DOSGEN
    case 5:   // WINGEN
    case 11:  // GEN
    case 15:  // APPLSHARE
      return true;
    default:
      return false;
  }
}

void cc_set_general_drivers(CF_ENVELOPE& env) {
  auto put = [](char(&field)[256], const char* name) { co::bytes::field_put(field, name); };
  put(env.install_drv, "kvxcmi");
  put(env.remove_drv, "kvxcmr");
  put(env.accept_drv, "kvxcma");
  put(env.activate_drv, "kvxcmt1");
  put(env.uninstall_drv, "kvxcmu");
}
