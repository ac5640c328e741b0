// The CID driver part (cc_cid.h): its readers and the response files.
#include "mora/cc/cc_cid.h"

#include <string>
#include <vector>

#include "mora/cc/cc_codec.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"

namespace {

using cc::codec::Decoder;
using cc::codec::kNoBadText;

constexpr const char* kFnRsp = "cc_read_cid_respfiles";

template <class V, class P>
void prog_fields(V& v, P& p) {
  v.text(p.program, sizeof p.program);
  v.text(p.parameters, sizeof p.parameters);
  v.text(p.workdir, sizeof p.workdir);
}

template <class V, class P>
void prog_rsp_fields(V& v, P& p) {
  prog_fields(v, p);
  v.text(p.rspfile, sizeof p.rspfile);
}

template <class V, class H>
void unpk_fields(V& v, H& h) {
  v.raw(h.reserved, sizeof h.reserved);
  cc::codec::scripts_fields(v, h.scripts);
  v.raw(h.reserved2096, sizeof h.reserved2096);
}

template <class V, class P>
void profile_fields(V& v, P& p) {
  prog_rsp_fields(v, p.install);
  for (auto* b : {&p.backup, &p.remove, &p.accept, &p.uninstall}) prog_fields(v, *b);
  for (auto& m : p.maint) prog_rsp_fields(v, m);
  v.u16(p.maint_count);
}

template <class V, class R>
void rsp_fields(V& v, R& r) {
  for (auto& o : r.offset) v.u32(o);
  for (auto& l : r.length) v.u32(l);
}

// Reads the piece at D + `at` and decodes it.
template <class R, class Fields>
uint16_t read_piece(CO_CTX ctx, cfhandle* h, uint32_t at, R& out, Fields fields, const char* piece) {
  std::vector<std::byte> image(sizeof(R));
  const uint64_t pos = uint64_t{h->drv_offset} + at;
  uint16_t rc = seek_and_read(ctx, h->handle, image.data(), pos, sizeof(R));
  if (rc != 0) {
    co_trc2(ctx, 5, TRC_CC, "cc_read_cid", "seek_and_read returned %hx for %s", rc, piece);
    return rc;
  }
  Decoder d(image.data(), image.size(), co::bytes::Order::little);
  fields(d, out);
  if (d.bad_text() == kNoBadText) return 0;
  return cc_damaged(ctx, h->handle, pos + d.bad_text(), "text field without its terminator");
}

std::string with_separator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The temporary file of one response file: removed when it goes out of
// scope unless already removed.
class TempFile {
 public:
  TempFile(CO_CTX ctx) : ctx_(ctx) {}
  ~TempFile() {
    if (!path_.empty()) co_remove(ctx_, path_.c_str(), 0);
  }
  uint16_t make(const std::string& dir) {
    char name[8] = "";
    uint16_t rc = co_mktemp(ctx_, name, 7, dir.c_str(), 1);
    if (rc == 0) path_ = dir + name;
    return rc;
  }
  uint16_t remove() {
    uint16_t rc = co_remove(ctx_, path_.c_str(), 1);
    path_.clear();
    return rc;
  }
  const std::string& path() const { return path_; }

 private:
  CO_CTX ctx_;
  std::string path_;
};

// Copies `length` bytes at `offset` of the change file into the temporary file.
uint16_t copy_out(CO_CTX ctx, cfhandle* h, uint32_t offset, uint32_t length, const std::string& path) {
  int32_t at = -1;
  uint16_t rc = co_lseek(ctx, h->handle, static_cast<int32_t>(offset), 0, &at);
  if (rc != 0) {
    co_trc2(ctx, 5, TRC_CC, kFnRsp, "Failed to locate response file offset %d in change file.", int(offset));
    return rc;
  }
  int32_t out = -1;
  rc = co_open(ctx, path.c_str(), CO_O_WRONLY | CO_O_TRUNC, &out);
  if (rc != 0) {
    co_trc2(ctx, 5, TRC_CC, kFnRsp, "Failed to open response file %s", path.c_str());
    return rc;
  }
  rc = co_copy_f_data(ctx, h->handle, out, 2, length);
  if (rc != 0) co_trc2(ctx, 5, TRC_CC, kFnRsp, "Failed to copy response file data");
  uint16_t close_rc = co_close_sync(ctx, out);
  return rc ? rc : close_rc;
}

}  // namespace

uint16_t cc_cid_open_drv(CO_CTX ctx, cfhandle*) {
  cc_ver_reg(ctx);
  return 0;
}

uint16_t cc_cid_close_drv(CO_CTX, cfhandle*) { return 0; }

void cc_cid_set_cfhand(CO_CTX ctx, const CID_UNPK_HEADER*, cfhandle* h) { cc_cid_open_drv(ctx, h); }

uint16_t cc_read_cid_unpk_hdr(CO_CTX ctx, cfhandle* h, CID_UNPK_HEADER* out) {
  co_trc_scope trace(ctx, "cc_read_cid_unpk_header");
  uint16_t rc = read_piece(ctx, h, 0, *out, [](auto& v, auto& r) { unpk_fields(v, r); }, "cid unpack header");
  if (rc == 0) cc_cid_set_cfhand(ctx, out, h);
  return trace.ret(rc);
}

uint16_t cc_read_cid_info(CO_CTX ctx, cfhandle* h, CID_PROFILE* out) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(
      read_piece(ctx, h, CID_PROFILE_AT, *out, [](auto& v, auto& r) { profile_fields(v, r); }, "cid information"));
}

uint16_t cc_read_cid_rsphdr(CO_CTX ctx, cfhandle* h, CID_RSP_HEADER* out) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(
      read_piece(ctx, h, CID_RSP_HEADER_AT, *out, [](auto& v, auto& r) { rsp_fields(v, r); }, "cid rspheader"));
}

uint16_t cc_read_cid_respfiles(CO_CTX ctx, const CID_RSP_HEADER* rsp, cfhandle* h, const char* temp_dir,
                               const CO_TOKEN_LIST* tokens) {
  CO_TRACE_FUNCTION(ctx);
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const std::string base = with_separator(std::string(co::bytes::field_get(cfg->work_area))) + "RSPFILE";
  const std::string tmp_dir = with_separator(temp_dir);
  uint64_t size = 0;
  if (uint16_t rc = cc_file_size(ctx, h->handle, &size); rc != 0) return co_trc_fn_.quit(rc);
  int n = 1;
  for (uint16_t i = 0; i < CID_RSP_ENTRIES; ++i) {
    const uint32_t offset = rsp->offset[i], length = rsp->length[i];
    if (length == 0) continue;
    // A response file that the change file does not hold whole is an
    // error, not a shorter response file.
    if (uint64_t{offset} + length > size)
      return co_trc_fn_.quit(cc_damaged(ctx, h->handle, uint64_t{h->drv_offset} + CID_RSP_HEADER_AT + 4u * i,
                                        "response file outside the change file"));
    TempFile temp(ctx);
    uint16_t rc = temp.make(tmp_dir);
    if (rc == 0) rc = copy_out(ctx, h, offset, length, temp.path());
    const std::string out = base + std::to_string(n);
    if (rc == 0) rc = co_toksubst_file(ctx, temp.path().c_str(), out.c_str(), tokens);
    if (rc == 0) rc = temp.remove();
    if (rc != 0) return co_trc_fn_.quit(rc);
    ++n;
  }
  return co_trc_fn_.ret(0);
}
