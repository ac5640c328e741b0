// Conversions and transfers of the store and the fetch (cmps_cf.h): the
// compression decision, the receiving side (get the file in chunks, convert
// it step by step through the work directory's temporary files, give it its
// date, mode and owner, catalog the products of a software change file),
// the sending side (convert step by step, send in chunks), the checkpoint
// callbacks and the extension of a full file system.
//
// Every step is one minor state; the record is saved before the next step
// starts, so a restarted process redoes at most the interrupted step. A
// step removes its input whatever its outcome, once its state is left, so a
// step that resumes finds its input unless the step before it completed.
// The received file is written chunk by chunk synchronously; the
// checkpoint (the offset reached) is saved at most every 5 seconds, and a
// resumed transfer opens its output without truncating and starts there.
//
// A store's QLONLZW decompression may decode beside its transfer (Follow):
// into "decodtmp", which only the decompression step of the same run takes.
//
// Crash story of a store (killed in state -> what the next start does):
//   5  receives again from `checkpoint` into the same output (a "decodtmp"
//      that followed the transfer is written anew or removed);
//   8  decompresses "decmptmp" again into its output (replaced), removing
//      a "decodtmp" the stopped process left;
//   7  translates its input again (the output is replaced);
//   6  compresses "comptmp" again into the final name (replaced);
//   9  sets date, mode and owner again;  10 asks for the products again;
//   100 removes the temporaries that remain.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "agent/cmps_cf.h"
#include "mora/cc/cc_prd.h"
#include "mora/cc/cc_prdcat.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cc.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/qlonlzw.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kOpenTransfer = CO_O_RDWR | CO_O_DENYRW;
constexpr uint32_t kOpenFresh = CO_O_CREAT | CO_O_TRUNC;
constexpr uint16_t kCheckpointSeconds = 5;
constexpr uint16_t kExtendFs = 16;
constexpr uint16_t kNoExtension = 48;
constexpr uint16_t kReportCompressOpt = RPT_FETCH_REQ + FS_COMPRESS_OPT;
constexpr uint16_t kNotFound = 0x2002;
constexpr uint16_t kProductsExist = 0x5050;
constexpr uint16_t kProductDuplicate = 0x2004;
// A conversion repeats after each extension of its file system; an
// extension that frees too little must not make it repeat for ever.
constexpr int kMaxExtensions = 3;

const char kDecmp[] = "decmptmp";
const char kTrans[] = "transtmp";
const char kComp[] = "comptmp";
const char kDecoded[] = "decodtmp";

bool descriptions_differ(const dc_compress* a, const dc_compress* b) {
  if (a->kind != b->kind) return true;
  if (a->kind == DC_COMP_SCB) return a->name[0] != b->name[0];
  if (a->kind == DC_COMP_NAMED)
    return bytes::field_get(a->name, sizeof a->name) != bytes::field_get(b->name, sizeof b->name) ||
           bytes::field_get(a->parms, sizeof a->parms) != bytes::field_get(b->parms, sizeof b->parms);
  return false;
}

// The temporary names in the work directory: the three conversions'
// inputs, and the data decoded while the transfer ran.
struct TempNames {
  std::string decmp_path, trans_path, comp_path, decoded_path;
  const char* decmp;
  const char* trans;
  const char* comp;
  const char* decoded;
  explicit TempNames(CO_CTX ctx)
      : decmp_path(cf_work_file(ctx, kDecmp)),
        trans_path(cf_work_file(ctx, kTrans)),
        comp_path(cf_work_file(ctx, kComp)),
        decoded_path(cf_work_file(ctx, kDecoded)),
        decmp(decmp_path.c_str()),
        trans(trans_path.c_str()),
        comp(comp_path.c_str()),
        decoded(decoded_path.c_str()) {}
  TempNames(const TempNames&) = delete;
  void remove_all(CO_CTX ctx) const {
    for (const char* p : {decmp, trans, comp, decoded}) co_remove(ctx, p, 0);
  }
};

// The session's handle pair.
const uint8_t* session(CO_CTX ctx) { return daca(ctx)->startapi + RB_OFF_HANDLE; }

bool lost_link(uint16_t rc) { return rc == CMPS_XPORT_FAIL || rc == CF_LOST_LINK; }

uint16_t report_lost_link(CO_CTX ctx) {
  const char* server = reinterpret_cast<const char*>(daca(ctx)->startapi + RB_ON_SERVER);
  const std::string name(bytes::field_get(server, 64));
  co_log2(ctx, KVXCM006W, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  return CMPS_XPORT_FAIL;
}

CM_RESULT* cm_of(uint8_t* report) { return reinterpret_cast<CM_RESULT*>(report); }

// A failed step of the receiving side: logged into the report, the store
// failed, the request complete.
uint16_t store_step_failed(CO_CTX ctx, uint16_t rc, const char* path, const char* path2, uint8_t* report) {
  cm_log_file_err(ctx, rc, path, path2, cm_of(report), CM_SENSE_SET_TRANSFER);
  cf_mark_store_failed(ctx);
  cf_set_state(ctx, CM_MINST_COMPLETE);
  return CMPS_FAILED;
}

uint16_t fetch_step_failed(CO_CTX ctx, uint16_t rc, const char* path, const char* path2, uint8_t* report) {
  cm_log_file_err(ctx, rc, path, path2, cm_of(report), CM_SENSE_SET_TRANSFER);
  cf_mark_fetch_failed(ctx);
  cf_set_state(ctx, CM_MINST_COMPLETE);
  return CMPS_FAILED;
}

void start_checkpoints(CO_CTX ctx) { daca(ctx)->chkp_deadline = co_start_timer(ctx, kCheckpointSeconds); }

// The decoding of QLONLZW data beside the transfer that receives it, into
// the work directory's "decodtmp": started at the transfer's first progress
// report, once the received file exists, and taken only by the
// decompression step of the same run, which otherwise decompresses as
// before. It never outlives the process: a restart finds "decodtmp" as an
// unflushed leftover and removes it.
class Follow {
 public:
  Follow(CO_CTX ctx, const TempNames& tmp) : ctx_(ctx), tmp_(tmp) {}
  Follow(const Follow&) = delete;
  Follow& operator=(const Follow&) = delete;
  ~Follow() { end(); }
  // Follows the transfer into "decmptmp", whose decompression goes to
  // `output`.
  void arm(const char* output) { output_ = output; }
  bool armed() const { return output_ != nullptr; }
  void grown() {
    if (started_) {
      if (follower_ != nullptr) co_lzw_follow_grown(follower_);
      return;
    }
    started_ = true;
    follower_ = co_lzw_follow(ctx_, tmp_.decmp, output_, tmp_.decoded);
  }
  // Whether the decompression's output is in place from the decoding.
  bool take() {
    const bool taken = follower_ != nullptr && co_lzw_follow_take(ctx_, follower_);
    end();
    return taken;
  }

 private:
  void end() {
    if (follower_ != nullptr) co_lzw_follow_end(follower_);
    follower_ = nullptr;
  }
  CO_CTX ctx_;
  const TempNames& tmp_;
  const char* output_ = nullptr;
  bool started_ = false;
  co_lzw_follower* follower_ = nullptr;
};

// The decoding that follows the transfer in progress on this thread.
thread_local Follow* following = nullptr;

class Following {
 public:
  explicit Following(Follow* f) : outer_(std::exchange(following, f)) {}
  ~Following() { following = outer_; }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

 private:
  Follow* outer_;
};

// Whether the files' directories lie on one file system, so that a rename
// takes a file from one to the other.
bool one_file_system(const char* a, const char* b) {
  struct stat sa{}, sb{};
  const auto dir = [](const char* p) { return std::filesystem::path(p).parent_path(); };
  return ::stat(dir(a).c_str(), &sa) == 0 && ::stat(dir(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

void checkpoint(CO_CTX ctx, uint32_t offset) {
  DACA_TWS* w = daca(ctx);
  if (co_test_timer(ctx, w->chkp_deadline) == 0) return;
  // Only what the transfer has flushed at its receiving end is recorded.
  bytes::store32le(w->rrs.reqdata + FS_CHECKPOINT, cc_checkpoint_offset(offset));
  cm_save_status(ctx, w->process.rrs_path, &w->rrs);
  ++w->n_checkpoints;
  start_checkpoints(ctx);
}

// Copies the date and time of `from` to `to`: 0 or the failure.
uint16_t copy_datetime(CO_CTX ctx, const char* from, const char* to) {
  uint8_t dt[8];
  const uint16_t rc = cf_file_datetime(ctx, from, dt);
  if (rc != CF_MOD_GIVEN) return rc;
  mrx_date_rec date{bytes::load16le(dt), dt[2], dt[3]};
  mrx_time_rec time{dt[4], dt[5], dt[6]};
  return co_set_datetime(ctx, to, &date, &time);
}

// A store's transfer reports its progress here: the decoding that follows
// it learns that the file has grown, then the checkpoint is taken.
void progress_get(CO_CTX ctx, uint32_t offset, uint16_t percent) {
  if (following != nullptr) following->grown();
  cf_chkp_get(ctx, offset, percent);
}

uint32_t file_size(CO_CTX ctx, const char* path) {
  uint16_t length = 0;
  FILE_SUMMARY summary{};
  return co_get_mod(ctx, path, &length, nullptr, &summary) == CF_MOD_GIVEN ? summary.size : 0;
}

// One conversion of the receiving side, repeated after each extension of
// the file system that extend_jfs_on_store grants.
template <class Convert>
uint16_t convert_with_room(CO_CTX ctx, bool allowed, uint16_t next, const char* input, const char* local,
                           Convert convert) {
  const uint32_t needed = file_size(ctx, input);
  uint16_t rc = convert();
  for (int n = 0; rc != 0 && n < kMaxExtensions; ++n) {
    if (extend_jfs_on_store(ctx, allowed, next, local, needed, rc) != 0) break;
    rc = convert();
  }
  return rc;
}

// The receiving side's conversion steps after the transfer, in order.
struct Receiver {
  CO_CTX ctx;
  uint16_t decompress, xlate, compress;
  uint16_t target_cp;
  const char* local;
  const dc_compress* source;
  const dc_compress* target;
  uint8_t* reqdata;
  uint8_t* report;
  uint8_t* names;
  bool allowed;
  const TempNames& tmp;
  Follow& follow;

  RRS& rrs() const { return daca(ctx)->rrs; }

  dc_compress source_description() const {
    dc_compress description = *source;
    co_xlat_user_alg(ctx, &description);
    return description;
  }

  // A transfer from the start of data that QLONLZW decompresses next is
  // followed by its decoding, when the decompression's output may be
  // renamed from the work directory.
  void follow_transfer(uint32_t at) {
    if (at != 0 || !decompress) return;
    const dc_compress description = source_description();
    const char* out;
    uint16_t next;
    output_after(2, &out, &next);
    if (co_is_qlonlzw(&description) && one_file_system(tmp.decoded, out)) follow.arm(out);
  }

  // The output of the step before conversion `step` (1 decompress, 2
  // translate, 3 compress, 4 none left) and the state after it: the input
  // of the first conversion still needed from there, else the final name.
  void output_after(int step, const char** out, uint16_t* next) const {
    if (step <= 1 && decompress) {
      *out = tmp.decmp, *next = MS_DECOMPRESS;
    } else if (step <= 2 && xlate) {
      *out = tmp.trans, *next = MS_TRANSLATE;
    } else if (step <= 3 && compress) {
      *out = tmp.comp, *next = MS_COMPRESS;
    } else {
      *out = local, *next = MS_ATTRIBUTES;
    }
  }

  uint16_t transfer() {
    const char* out;
    uint16_t next;
    output_after(1, &out, &next);
    const uint32_t at = bytes::load32le(reqdata + FS_CHECKPOINT);
    const char* data_file = reinterpret_cast<const char*>(names + DN_DATA_FILE);
    uint16_t rc = 0;
    if (data_file[0] != '\0') {
      start_checkpoints(ctx);
      const uint16_t ext = allowed && out == local ? kExtendFs : kNoExtension;
      follow_transfer(at);
      const Following in_progress(follow.armed() ? &follow : nullptr);
      rc = cf_receive_file(ctx, data_file, out, kOpenTransfer | (at == 0 ? kOpenFresh : 0), at, ext, progress_get);
    } else {
      int32_t fd = -1;
      rc = co_open(ctx, out, kOpenFresh | CO_O_WRONLY, &fd);
      if (rc == 0) co_close(ctx, fd);
    }
    if (lost_link(rc)) return report_lost_link(ctx);
    if (rc != 0) {
      if (out == local) co_remove(ctx, local, 0);
      return store_step_failed(ctx, rc, data_file, out, report);
    }
    cf_set_state(ctx, next);
    return 0;
  }

  // One conversion from `input` to the output of the next step.
  template <class Convert>
  uint16_t step(int order, const char* input, Convert convert) {
    const char* out;
    uint16_t next;
    output_after(order + 1, &out, &next);
    const uint16_t rc = convert_with_room(ctx, allowed, next, input, local, [&] { return convert(input, out); });
    if (rc != 0) {
      co_remove(ctx, input, 0);
      if (out == local) co_remove(ctx, local, 0);
      return store_step_failed(ctx, rc, input, nullptr, report);
    }
    // The next state is saved before the input goes: a stop between the two
    // resumes with the next step and leaves the input to the end's removal
    // of the temporaries; the other way round, a stop resumed this step
    // without its input and lost the store.
    cf_set_state(ctx, next);
    co_remove(ctx, input, 0);
    return 0;
  }

  // The data decoded beside the transfer when it is there and right, else
  // decompressed now; a leftover of a stopped process goes first.
  uint16_t decompress_step() {
    const dc_compress description = source_description();
    return step(1, tmp.decmp, [&](const char* in, const char* out) {
      uint16_t rc = 0;
      if (!follow.take()) {
        co_remove(ctx, tmp.decoded, 0);
        rc = co_de_compress(ctx, CO_DECOMPRESS, &description, in, out);
      }
      return rc == 0 ? copy_datetime(ctx, in, out) : rc;
    });
  }

  uint16_t translate_step() {
    const uint16_t format = names[DN_DATA_FORMAT] == 1 ? XLAT_FIXL : XLAT_LDAT;
    return step(2, tmp.trans, [&](const char* in, const char* out) {
      uint16_t cp = target_cp;
      uint16_t record_length = bytes::load16le(names + DN_RECORD_LENGTH);
      uint16_t rc = co_xlate_text(ctx, in, out, format, XLAT_LOCAL, bytes::load16le(reqdata + FS_CCSID), &cp,
                                  &record_length);
      return rc == 0 ? copy_datetime(ctx, in, out) : rc;
    });
  }

  uint16_t compress_step() {
    return step(3, tmp.comp, [&](const char* in, const char* out) {
      uint16_t rc = co_de_compress(ctx, CO_COMPRESS, target, in, out);
      if (rc == CF_DID_NOT_COMPRESS) rc = 0;
      return rc == 0 ? copy_datetime(ctx, in, out) : rc;
    });
  }

  uint16_t attributes(char* owner) {
    const uint8_t opts = names[DN_STORE_OPTS];
    uint16_t rc = 0;
    if (opts & (FS_SET_DATE | FS_SET_TIME)) {
      mrx_date_rec date{bytes::load16le(names + DN_FS_DATE), names[DN_FS_DATE + 2], names[DN_FS_DATE + 3]};
      mrx_time_rec time{names[DN_FS_TIME], names[DN_FS_TIME + 1], names[DN_FS_TIME + 2]};
      rc = co_set_datetime(ctx, local, (opts & FS_SET_DATE) ? &date : nullptr, (opts & FS_SET_TIME) ? &time : nullptr);
    }
    if (rc == 0) rc = co_dflt_mod(ctx, local, 2);
    if (rc == 0) rc = co_set_owner(ctx, local, owner);
    if (rc != 0) {
      // The step stays in 9, unsaved: a later run sets the attributes again.
      cm_log_file_err(ctx, rc, local, nullptr, cm_of(report), CM_SENSE_SET_TRANSFER);
      cf_mark_store_failed(ctx);
      return CMPS_FAILED;
    }
    cf_set_state(ctx, MS_PRODUCTS);
    return 0;
  }

  uint16_t products_failed(uint16_t rc) {
    return store_step_failed(ctx, rc, reinterpret_cast<const char*>(names + DN_DATA_FILE), local, report);
  }

  uint16_t products(bool stored_now, DC_LIST* list) {
    const uint8_t* entry = reqdata + FS_CAT_ENTRY;
    if (bytes::load32le(entry + CE_OBJ_TYPE) == CE_SOFTWARE_CF && !cf_uncatalogued(ctx)) {
      if (stored_now) {
        // The key: the names part from store_file on, as a product record.
        prd_record product;
        std::memcpy(&product, names + DN_STORE_FILE, sizeof product);
        product.product_id = 1;
        const uint16_t rc = cc_get_product(ctx, session(ctx), &product);
        if (lost_link(rc)) return report_lost_link(ctx);
        if (rc == 0) return done();
        if (rc != kNotFound) return products_failed(rc);
      }
      if (cc_read_prd(ctx, local, list) == 0 && list->first != nullptr) {
        dc_glob glob;
        std::memcpy(&glob, names + DN_STORE_FILE, sizeof glob);
        const uint16_t rc = cc_cat_products(ctx, session(ctx), &glob, list);
        if (lost_link(rc)) return report_lost_link(ctx);
        if (rc != 0 && rc != kProductsExist && rc != kProductDuplicate) return products_failed(rc);
      }
    }
    return done();
  }

  uint16_t done() {
    cf_set_status(ctx, DN_STORE_STATUS, FS_DONE);
    cm_of(report)->status = 0;
    cf_set_state(ctx, CM_MINST_COMPLETE);
    return 0;
  }
};

}  // namespace

uint16_t cf_receive_file(CO_CTX ctx, const char* server_file, const char* local, uint32_t flags, uint32_t offset,
                         uint16_t extend, CF_PROGRESS progress) {
  char name[DN_NAME_LEN] = {};
  std::memcpy(name, server_file, strnlen(server_file, DN_NAME_LEN - 1));
  uint16_t status = 0;  // the extension's outcome: the transfer's code says enough
  return cc_get_file(ctx, session(ctx), nullptr, name, local, flags, offset, 0, extend, &status, progress, 0, 1);
}

uint16_t cf_send_file(CO_CTX ctx, const char* local, const char* server_file, uint32_t flags, uint32_t offset,
                      CF_PROGRESS progress) {
  return cc_put_file(ctx, session(ctx), local, nullptr, server_file, flags, offset, 0, nullptr, progress, 0, 1);
}

void chk_compression(CO_CTX, uint16_t source_state, uint16_t target_state, uint16_t xlate, const dc_compress* source,
                     const dc_compress* target, uint16_t* compress, uint16_t* decompress) {
  *compress = 0;
  *decompress = 0;
  if (source_state == 1 && target_state == 1) {
    if (xlate || descriptions_differ(source, target)) *compress = *decompress = 1;
  } else if (target_state == 1) {
    *compress = 1;
  } else if (source_state == 1 && target_state != 2) {
    *decompress = 1;
  }
  if (source_state == 2) {
    if (target_state == 0) *decompress = 1;
    if (target_state == 1) *compress = 1;
  }
}

void cf_chkp_get(CO_CTX ctx, uint32_t offset, uint16_t) { checkpoint(ctx, offset); }
void cf_chkp_put(CO_CTX ctx, uint32_t offset, uint16_t) { checkpoint(ctx, offset); }

uint16_t extend_jfs_on_store(CO_CTX ctx, uint16_t allowed, uint16_t next_state, const char* local, uint32_t size,
                             uint16_t failure) {
  if (next_state != MS_ATTRIBUTES || allowed == 0) return failure;
  char directory[DN_NAME_LEN];
  co_get_parentobj(ctx, const_cast<char*>(local), directory);
  uint32_t free_bytes = 0, high = 0;
  if (uint16_t rc = co_disk_space(ctx, directory, &free_bytes, &high)) return rc;
  if (free_bytes >= size && failure != CF_DISK_FULL) return failure;
  co_log2_save(ctx, KVXCC007E, "%s|%lu|%lu", local, static_cast<unsigned long>(size),
               static_cast<unsigned long>(free_bytes));
  if (co_extend_jfs(ctx) != 0) return CF_DISK_FULL;
  const uint16_t rc = co_remove(ctx, local, 0);
  return rc == CF_NOT_FOUND ? 0 : rc;
}

uint16_t get_cmprss_trans(CO_CTX ctx, uint16_t decompress, uint16_t xlate, uint16_t target_cp, uint16_t compress,
                          const char* local, const dc_compress* source, const dc_compress* target, uint8_t* reqdata,
                          uint8_t* report, RRS* rrs, uint8_t* dc_names) {
  char owner[CF_USER_LEN];
  get_os_user(ctx, owner);
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const TempNames tmp(ctx);
  Follow follow(ctx, tmp);
  Receiver rx{ctx,    decompress, xlate,    compress, target_cp, local, source, target,
              reqdata, report,     dc_names, cfg->extend_jfs_onstore != 0, tmp, follow};
  DC_LIST products{};
  uint16_t rc = 0;
  bool stored_now = false;
  if (rrs->minst == MS_TRANSFER) rc = rx.transfer();
  if (rc == 0 && decompress && rrs->minst == MS_DECOMPRESS) rc = rx.decompress_step();
  if (rc == 0 && xlate && rrs->minst == MS_TRANSLATE) rc = rx.translate_step();
  if (rc == 0 && compress && rrs->minst == MS_COMPRESS) rc = rx.compress_step();
  if (rc == 0 && rrs->minst == MS_ATTRIBUTES) {
    rc = rx.attributes(owner);
    stored_now = rc == 0;
  }
  if (rc == 0 && rrs->minst == MS_PRODUCTS) rc = rx.products(stored_now, &products);
  cc_products_free(ctx, &products);
  if (rrs->minst == CM_MINST_COMPLETE) tmp.remove_all(ctx);
  return rc;
}

uint16_t put_cmprss_trans(CO_CTX ctx, uint16_t decompress, uint16_t xlate, uint16_t source_cp, uint16_t compress,
                          const char* local, const dc_compress* target, uint8_t* reqdata, uint8_t* report, RRS* rrs,
                          uint8_t* dc_names) {
  const TempNames tmp(ctx);
  if (rrs->minst == MS_PREPARE)
    cf_set_state(ctx, decompress ? MS_DECOMPRESS : xlate ? MS_TRANSLATE : compress ? MS_COMPRESS : MS_TRANSFER);
  const uint16_t rc = [&]() -> uint16_t {
    // The current name: the local file until a conversion wrote a temporary.
    const char* current = local;
    if (decompress) {
      dc_compress description;
      std::memcpy(&description, reqdata + FS_CAT_ENTRY + CE_COMPRESS, sizeof description);
      co_xlat_user_alg(ctx, &description);
      if (rrs->minst == MS_DECOMPRESS) {
        if (uint16_t rc = co_de_compress(ctx, CO_DECOMPRESS, &description, local, tmp.decmp))
          return fetch_step_failed(ctx, rc, local, nullptr, report);
        cf_set_state(ctx, xlate ? MS_TRANSLATE : compress ? MS_COMPRESS : MS_TRANSFER);
      }
      current = tmp.decmp;
    }
    if (xlate) {
      if (rrs->minst == MS_TRANSLATE) {
        uint16_t cp = bytes::load16le(report + RPT_FETCH_REQ + FS_CCSID);
        uint16_t record_length = bytes::load16le(dc_names + DN_RECORD_LENGTH);
        if (uint16_t rc = co_xlate_text(ctx, current, tmp.trans, XLAT_LOCAL, XLAT_LDAT, source_cp, &cp, &record_length))
          return fetch_step_failed(ctx, rc, current, tmp.trans, report);
        cf_set_state(ctx, compress ? MS_COMPRESS : MS_TRANSFER);
        if (current != local) co_remove(ctx, current, 0);
      }
      current = tmp.trans;
    }
    if (compress) {
      if (rrs->minst == MS_COMPRESS) {
        uint16_t rc = co_de_compress(ctx, CO_COMPRESS, target, current, tmp.comp);
        if (rc == CF_DID_NOT_COMPRESS) {
          // The server gets the file as it is: the compressor copied it.
          bytes::store16le(report + kReportCompressOpt, 0);
          rc = 0;
        }
        if (rc != 0) return fetch_step_failed(ctx, rc, current, nullptr, report);
        cf_set_state(ctx, MS_TRANSFER);
        if (current != local) co_remove(ctx, current, 0);
      }
      current = tmp.comp;
    }
    if (rrs->minst != MS_TRANSFER) return 0;
    const uint32_t at = bytes::load32le(reqdata + FS_CHECKPOINT);
    const char* data_file = reinterpret_cast<const char*>(dc_names + DN_DATA_FILE);
    start_checkpoints(ctx);
    uint16_t rc = current != local ? copy_datetime(ctx, local, current) : 0;
    if (rc == 0) rc = cf_send_file(ctx, current, data_file, kOpenTransfer | (at == 0 ? kOpenFresh : 0), at, cf_chkp_put);
    if (lost_link(rc)) return report_lost_link(ctx);
    if (rc != 0) return fetch_step_failed(ctx, rc, current, data_file, report);
    cf_set_status(ctx, DN_FETCH_STATUS, FS_DONE);
    cm_of(report)->status = 0;
    cf_set_state(ctx, CM_MINST_COMPLETE);
    return 0;
  }();
  if (rrs->minst == CM_MINST_COMPLETE) tmp.remove_all(ctx);
  return rc;
}
