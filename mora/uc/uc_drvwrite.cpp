// The writer of the general driver part (uc_ag.h; layout in
// mora/cc/cc_agdrv.h): the unpack header, the disk-space checks, the object
// headers of the expanded tree with their section names, then the objects'
// data, and for a secure package the key made from the objects' checksums.
//
// Order of a write:
//   1. unpack header (totobjects not known yet), disk-space checks;
//   2. expansion of the object headers (generated sub-object lists);
//   3. every header of the tree in file order (offsets still 0);
//   4. the data of every copied object behind the last header's names;
//   5. the headers again, now with offsets, lengths and checksums;
//   6. the unpack header again with totobjects; the secure key.
// The sub-object lists live from step 2 to the end of write_moh_mo. A
// failure leaves a partly written file, which the local writer never puts
// in place.
//
// Work file: the compressed form of one object at a time, in the FILE PATH
// directory under a name of its own (co_mktemp), so builds that run at the
// same time never share it; removed when the object is written. QLONLZW
// needs none: it compresses straight into the change file, writing there
// the bytes the work file would hold (the change file is not in place
// before it is whole, so what a failure leaves in it is never read).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/compress.h"
#include "mora/co/fileattr.h"
#include "mora/co/attrstr.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/object.h"
#include "mora/co/msg/text.h"
#include "mora/co/msg/uc.h"
#include "mora/co/objcrc.h"
#include "mora/co/object.h"
#include "mora/co/qlonlzw.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profwrite.h"
#include "outside/kvxcx/kvxcx.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kName = 256;
constexpr uint16_t kSecureKeyLen = 32;

ag_summary* summary_of(const cf_summary* cf) { return static_cast<ag_summary*>(cf->drv_summary); }
AGCFHND* record_of(const cfhandle* h) { return static_cast<AGCFHND*>(h->drv); }

uint16_t position_of(CO_CTX ctx, const cfhandle* h, uint32_t* at) {
  int32_t pos = 0;
  const uint16_t rc = co_lseek(ctx, h->handle, 0, 1, &pos);
  *at = static_cast<uint32_t>(pos);
  return rc;
}

// The names element of header `index`, or null.
const MOH_DYS_NAME* names_of(const DC_LIST* dys_names, uint16_t index) {
  for (const DC_LIST_ELEMENT* e = dys_names != nullptr ? dys_names->first : nullptr; e != nullptr; e = e->next)
    if (static_cast<const MOH_DYS_NAME*>(e->data)->moh_number == index) return static_cast<const MOH_DYS_NAME*>(e->data);
  return nullptr;
}

// A file of the task's that is removed when it goes (the work file).
class WorkFile {
 public:
  explicit WorkFile(CO_CTX ctx) : ctx_(ctx) {}
  ~WorkFile() {
    if (!path_.empty()) co_remove(ctx_, path_.c_str(), 0);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  uint16_t make(const char* directory) {
    char name[kName] = "temp1";
    if (uint16_t rc = co_mktemp(ctx_, name, kName, directory, 0)) return rc;
    path_ = std::string(directory) + name;
    return 0;
  }
  const char* path() const { return path_.c_str(); }

 private:
  CO_CTX ctx_;
  std::string path_;
};

uint16_t open_source(CO_CTX ctx, const char* name, co::FileHandle& fh) {
  const uint16_t rc = co_open(ctx, name, CO_O_RDONLY | CO_O_QUIET, fh.out());
  if (rc != 0) co_log2_save(ctx, KVXCO012E, "%s|%hx", name, rc);
  return rc;
}

// Length and (when wanted) checksum of a whole open file, which is left at
// its start for the copy that follows.
uint16_t measure(CO_CTX ctx, const co::FileHandle& fh, uint32_t* length, uint32_t* crc) {
  int32_t end = 0, start = 0;
  if (uint16_t rc = co_lseek(ctx, fh.get(), 0, 2, &end)) return rc;
  *length = static_cast<uint32_t>(end);
  if (crc != nullptr) {
    if (uint16_t rc = co_lseek(ctx, fh.get(), 0, 0, &start)) return rc;
    if (uint16_t rc = co_crc_copy(ctx, fh.get(), 0, crc)) return rc;
  }
  return co_lseek(ctx, fh.get(), 0, 0, &start);
}

// The object's own attributes into its FILE_INFO (where the profile gave none).
// The record's length is fixed, so one call fills it.
uint16_t take_attributes(CO_CTX ctx, ag_moh_info* moh) {
  uint16_t len = CO_ATTRS_LEN;
  co::TaskMemory area(ctx, len, "CO_WO_ATTRS");
  if (area.get() == nullptr) {
    co_log2_save(ctx, KVXCO011E, "%hu", len);
    return CO_RC_NO_MEMORY;
  }
  std::memset(area.get(), 0, len);
  if (uint16_t rc = co_get_mod(ctx, moh->source_name, &len, area.get<mod_attr>(), nullptr)) return rc;
  co_attrs_to_FI(ctx, area.get<mod_attr>(), moh);
  return 0;
}

// The format's times are unsigned 32-bit seconds: a time outside them
// would arrive as another date, so the build names it and stops.
uint16_t check_times(CO_CTX ctx, const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0) {
    errno = 0;
    return 0;  // the attributes were read: nothing more to say here
  }
  const std::pair<const char*, time_t> times[] = {{"modification", st.st_mtim.tv_sec}, {"access", st.st_atim.tv_sec}};
  for (const auto& [what, t] : times) {
    if (t >= 0 && static_cast<uint64_t>(t) <= UINT32_MAX) continue;
    char text[64] = {};
    struct tm parts {};
    if (gmtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
      std::snprintf(text, sizeof text, "%lld seconds from 1970", static_cast<long long>(t));
    co_log2_save(ctx, KVXUC584E, "%s|%s|%s", name, what, text);
    return UC_ERR_NO_SOURCE;
  }
  return 0;
}

// Step 2 of an object: 0 when it may be written (*missing_dir says whether
// it is a directory that is not there), or the code that ends it.
uint16_t check_source(CO_CTX ctx, const ag_moh_info& moh, bool* missing_dir) {
  const bool file = (moh.objtype & UC_OT_DIR) == 0;
  uint16_t kind = 0;
  const uint16_t rc = uc_source_check(ctx, moh.source_name, &kind);
  *missing_dir = false;
  if (rc == CO_RC_FILE_EXISTS) {
    if (file && kind != CO_OBJ_FILE) {
      co_log2_save(ctx, KVXCO151E, "%s", moh.source_name);
      return UC_RC_DIR_NOT_FILE;
    }
    return 0;
  }
  if (!file) {
    *missing_dir = true;
    return 0;
  }
  if (rc == 0) co_log2_save(ctx, KVXCO059E, "%s", moh.source_name);
  else co_log2_save(ctx, KVXUC034E, "%s|%hx", moh.source_name, rc);
  return UC_ERR_NO_SOURCE;
}

uint16_t compression_failed(CO_CTX ctx, const ag_moh_info* moh, uint16_t rc) {
  co_trc2(ctx, 5, TRC_UC, "ag_write_obj", "compression of %s failed; rc = %hx", moh->source_name, rc);
  return UC_ERR_COMPRESS;
}

// QLONLZW from the open source straight into the change file at the
// object's offset. A full disk is the change file's, as in a copy.
uint16_t compress_into_cf(CO_CTX ctx, ag_moh_info* moh, const co::FileHandle& in, cfhandle* h) {
  int32_t at = 0;
  if (uint16_t rc = co_lseek(ctx, h->handle, static_cast<int32_t>(moh->obj_offset), 0, &at)) return rc;
  char cf_name[kName] = {};
  co_get_filename(ctx, h->handle, cf_name);
  const uint16_t rc =
      co_lzw_compress_into(ctx, in.get(), moh->src_length, moh->source_name, h->handle, cf_name, &moh->obj_length);
  if (rc == DBE_DISK_FULL) return rc;
  if (rc != 0 && rc != CO_RC_NOT_COMPRESSED) return compression_failed(ctx, moh, rc);
  return co_get_crc(ctx, h->handle, static_cast<int32_t>(moh->obj_offset), moh->obj_length, &moh->crc_in_cf);
}

// The data of a file: stored as it is or compressed. The file that goes
// into the change file is opened once, for its length, its checksum and the
// copy.
uint16_t write_file_data(CO_CTX ctx, ag_moh_info* moh, const AG_UNPK_HEADER* hdr, cfhandle* h, const char* workdir) {
  const bool remote = (moh->objtype & UC_OT_REMOTE) != 0, secure = hdr->secure_package != 0;
  co::FileHandle in(ctx);
  if (uint16_t rc = open_source(ctx, moh->source_name, in)) return rc;
  // Every stored object carries the checksum of its bytes in the change
  // file, which the agent checks before it writes anything; the source's own
  // checksum is kept where it was (remote objects and secure packages),
  // since the agent compares an existing file with it when it is set.
  uint32_t whole = 0;
  if (uint16_t rc = measure(ctx, in, &moh->src_length, &whole)) return rc;
  if (remote || secure) moh->crc = whole;
  moh->crc_in_cf = whole;
  moh->obj_length = moh->src_length;
  const bool packed = hdr->comp.kind != DC_COMP_NONE && !remote;
  if (packed && co_is_qlonlzw(&hdr->comp)) return compress_into_cf(ctx, moh, in, h);
  WorkFile work(ctx);
  if (packed) {
    in.close();
    if (uint16_t rc = work.make(workdir)) return rc;
    // A file the compression stores unchanged (393) reads back as it is.
    // The work file is read back into the change file and removed: it is
    // never flushed; the change file is, once, when it is whole.
    const uint16_t rc =
        co_de_compress(ctx, CO_COMPRESS, &hdr->comp, moh->source_name, work.path(), CO_DC_CALLER_FLUSHES);
    if (rc != 0 && rc != CO_RC_NOT_COMPRESSED) return compression_failed(ctx, moh, rc);
    if (uint16_t rc2 = open_source(ctx, work.path(), in)) return rc2;
    if (uint16_t rc2 = measure(ctx, in, &moh->obj_length, &moh->crc_in_cf)) return rc2;
  }
  int32_t at = 0;
  if (uint16_t rc = co_lseek(ctx, h->handle, static_cast<int32_t>(moh->obj_offset), 0, &at)) return rc;
  if (remote) return 0;
  return co_copy_f_data(ctx, in.get(), h->handle, 2, moh->obj_length);
}

}  // namespace

uint16_t write_unpk_hdr(CO_CTX ctx, cfhandle* h, const AG_UNPK_HEADER* hdr) {
  std::byte image[AG_UNPK_HEADER_LEN];
  cc_ag_encode_hdr(*hdr, image);
  return seek_and_write(ctx, h->handle, image, h->drv_offset, AG_UNPK_HEADER_LEN);
}

uint16_t write_disk_spc(CO_CTX ctx, cfhandle* h, const AG_DR_CHECK* dsr) {
  const AGCFHND* rec = record_of(h);
  std::vector<std::byte> images(size_t{AG_DR_CHECK_LEN} * rec->dsr_count);
  for (uint16_t i = 0; i < rec->dsr_count; ++i)
    cc_ag_encode_dsr(dsr[i], *reinterpret_cast<std::byte(*)[AG_DR_CHECK_LEN]>(&images[size_t{AG_DR_CHECK_LEN} * i]));
  return seek_and_write(ctx, h->handle, images.data(), rec->dsr_offset, static_cast<uint32_t>(images.size()));
}

uint16_t write_dys_names(CO_CTX ctx, cfhandle* h, uint16_t count, uint32_t position, const DC_LIST* names) {
  auto* area = uc_alloc<char>(ctx, uint32_t{AG_DYS_NAME_LEN} * count, "dys_names_list");
  if (area == nullptr) return UC_ERR_NO_MEMORY;
  uint16_t i = 0;
  for (const DC_LIST_ELEMENT* e = names->first; e != nullptr && i < count; e = e->next, ++i)
    std::memcpy(area + AG_DYS_NAME_LEN * i, e->data, AG_DYS_NAME_LEN);
  const uint16_t rc = seek_and_write(ctx, h->handle, area, position, uint32_t{AG_DYS_NAME_LEN} * count);
  co_free_int(ctx, area, "write_dys_names");
  return rc;
}

uint16_t moh_write_all(CO_CTX ctx, cfhandle* h, ag_moh_info* array, uint16_t count, const DC_LIST* dys_names) {
  for (uint16_t i = 0; i < count; ++i) {
    ag_moh_info copy = array[i];
    const ag_moh_info* sub = uc_moh_subobjects(&array[i]);
    // The marker says whether generated headers follow, never where they are.
    copy.sub_marker = sub != nullptr && copy.numobj != 0 ? 1 : 0;
    uint32_t at = 0;
    if (uint16_t rc = position_of(ctx, h, &at)) return rc;
    const MOH_DYS_NAME* names = names_of(dys_names, i);
    if (names != nullptr && copy.numdys != 0) copy.names_offset = at + AG_MOH_LEN;
    std::byte image[AG_MOH_LEN];
    cc_ag_encode_moh(copy, image);
    if (uint16_t rc = seek_and_write(ctx, h->handle, image, at, AG_MOH_LEN)) return rc;
    if (names != nullptr && copy.numdys != 0)
      if (uint16_t rc = write_dys_names(ctx, h, copy.numdys, copy.names_offset, &names->names)) return rc;
    if (copy.sub_marker != 0)
      if (uint16_t rc = moh_write_all(ctx, h, const_cast<ag_moh_info*>(sub), copy.numobj, nullptr)) return rc;
  }
  return 0;
}

uint16_t ag_write_obj(CO_CTX ctx, ag_moh_info* moh, const AG_UNPK_HEADER* hdr, cfhandle* h, const char* workdir) {
  co_change_path(ctx, moh->target_name, 1);
  bool missing_dir = false;
  if (uint16_t rc = check_source(ctx, *moh, &missing_dir)) return rc;
  const bool dir = (moh->objtype & UC_OT_DIR) != 0, remote = (moh->objtype & UC_OT_REMOTE) != 0;
  co_def_attrs(ctx, dir ? 0 : 1, &moh->file_info);
  moh->obj_length = 0;
  if (missing_dir) return 0;
  if (uint16_t rc = take_attributes(ctx, moh)) return rc;
  if (uint16_t rc = check_times(ctx, moh->source_name)) return rc;
  if (!dir)
    if (uint16_t rc = write_file_data(ctx, moh, hdr, h, workdir)) return rc;
  if (remote) return 0;
  uint32_t length = 0, ea_length = 0;
  if (uint16_t rc = co_write_eas(ctx, hdr->comp.kind != DC_COMP_NONE ? 1 : 0, moh, h->handle, &length, &ea_length))
    return rc;
  moh->fhdr[3] = length;
  return 0;
}

uint16_t mo_write_all(CO_CTX ctx, cfhandle* h, ag_moh_info* array, uint16_t count, const AG_UNPK_HEADER* hdr,
                      const char* workdir, uc_progress_fn progress, uint32_t* step, uint32_t scale) {
  for (uint16_t i = 0; i < count; ++i) {
    ag_moh_info& moh = array[i];
    const bool copied = (moh.objclass == UC_OBJ_SINGLE || moh.objclass == UC_OBJ_GENERATED) &&
                        moh.objaction == UC_OA_COPY &&
                        (hdr->secure_package != 0 || !(moh.objtype & UC_OT_REMOTE) || (moh.objtype & UC_OT_DIR));
    if (copied) {
      if (uint16_t rc = position_of(ctx, h, &moh.obj_offset)) return rc;
      if (uint16_t rc = ag_write_obj(ctx, &moh, hdr, h, workdir)) return rc;
    }
    if (ag_moh_info* sub = uc_moh_subobjects(&moh); sub != nullptr && moh.numobj != 0)
      if (uint16_t rc = mo_write_all(ctx, h, sub, moh.numobj, hdr, workdir, progress, step, scale)) return rc;
    uc_progress_step(progress, step, scale);
  }
  return 0;
}

uint16_t add_crcs(CO_CTX ctx, uint16_t count, const ag_moh_info* array, cf_summary* cf) {
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t crc = array[i].crc_in_cf;
    if (uint16_t rc = co_add_element(ctx, &cf->crcs, cf->crcs.last, &crc, sizeof crc, CO_LIST_AFTER)) return rc;
    ++cf->crc_count;
    if (const ag_moh_info* sub = uc_moh_subobjects(&array[i]); sub != nullptr && array[i].numobj != 0)
      if (uint16_t rc = add_crcs(ctx, array[i].numobj, sub, cf)) return rc;
  }
  return 0;
}

uint16_t write_moh_mo(CO_CTX ctx, cfhandle* h, AG_UNPK_HEADER* hdr, ag_moh_info* array, uc_progress_fn progress,
                      uint16_t start, uint16_t end, const DC_LIST* dys_names, cf_summary* crcs_of) {
  AGCFHND* rec = record_of(h);
  const uint16_t count = hdr->numobjects;
  struct Lists {
    CO_CTX ctx;
    uint16_t count;
    ag_moh_info* array;
    ~Lists() { ag_free_moh(ctx, count, array); }
  } lists{ctx, count, array};
  const auto middle = static_cast<uint16_t>(start + (end - start) * 25 / 100);
  rec->obj_total = 0;
  if (uint16_t rc = ag_expand_moh(ctx, &rec->obj_total, array, nullptr, "", "", "", count, progress, start, middle))
    return rc;
  int32_t at = 0;
  if (uint16_t rc = co_lseek(ctx, h->handle, static_cast<int32_t>(rec->moh_offset), 0, &at)) return rc;
  if (uint16_t rc = moh_write_all(ctx, h, array, count, dys_names)) return rc;
  hdr->totobjects = rec->obj_total;
  char workdir[kName] = {};
  co_get_qlon_path(ctx, workdir, nullptr);
  uint32_t step = 0, scale = 0;
  uc_progress_begin(middle, end, rec->obj_total, &step, &scale);
  if (uint16_t rc = mo_write_all(ctx, h, array, count, hdr, workdir, progress, &step, scale)) return rc;
  if (uint16_t rc = co_lseek(ctx, h->handle, static_cast<int32_t>(rec->moh_offset), 0, &at)) return rc;
  if (uint16_t rc = moh_write_all(ctx, h, array, count, dys_names)) return rc;
  if (hdr->secure_package != 0) return add_crcs(ctx, count, array, crcs_of);
  return 0;
}

uint16_t ag_set_secure_key(CO_CTX ctx, cf_summary* cf) {
  const uint16_t n = cf->crc_count;
  if (n == 0) return 0;
  auto* crcs = uc_alloc<uint32_t>(ctx, 4u * n, "CRCVECT");
  if (crcs == nullptr) return UC_ERR_NO_MEMORY;
  uint16_t i = 0;
  for (const DC_LIST_ELEMENT* e = cf->crcs.first; e != nullptr && i < n; e = e->next, ++i)
    if (e->data != nullptr) std::memcpy(&crcs[i], e->data, sizeof crcs[i]);
  char key[kSecureKeyLen] = {};
  cx_set_secure_key(crcs, n, key, kSecureKeyLen);
  co_free_int(ctx, crcs, "ag_set_secure_key");
  if (std::all_of(key, key + kSecureKeyLen, [](char c) { return c == 0; })) return 0;
  CF_ENVELOPE& env = cf->envelope;
  bytes::field_put(env.secure_key, bytes::field_get(key, kSecureKeyLen - 1));
  env.flags |= CF_FLAG_SECURE_KEY;
  return 0;
}

uint16_t ag_write_drv(CO_CTX ctx, cfhandle* h, cf_summary* cf, uint32_t* size, uc_progress_fn progress,
                      uint16_t start, uint16_t end) {
  ag_summary* s = summary_of(cf);
  if (s == nullptr) return UC_ERR_NO_MEMORY;
  AG_UNPK_HEADER& hdr = s->header;
  cc_ag_set_cfhand(ctx, &hdr, h);
  if (h->drv == nullptr) {
    // The driver record could not be allocated: the build says so as every
    // other memory failure of the writer does.
    co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(sizeof(AGCFHND)));
    return UC_ERR_NO_MEMORY;
  }
  if (hdr.numobjects == 0 && hdr.scripts.preinstall[0] == '\0' && hdr.scripts.postinstall[0] == '\0') {
    co_trc2(ctx, 1, TRC_UC, "ag_write_drv", "Change file is empty");
    return UC_ERR_CF_EMPTY;
  }
  // Each write starts from an empty CRC list and no key: a record written
  // twice, or read from a change file, gets the key of this write only.
  if (cf->crcs.first != nullptr) co_free_list(ctx, &cf->crcs);
  cf->crc_count = 0;
  std::memset(cf->envelope.secure_key, 0, sizeof cf->envelope.secure_key);
  cf->envelope.flags &= ~CF_FLAG_SECURE_KEY;
  hdr.totobjects = 0;
  if (uint16_t rc = write_unpk_hdr(ctx, h, &hdr)) return rc;
  if (hdr.numdiskchecks != 0)
    if (uint16_t rc = write_disk_spc(ctx, h, s->dsr_array)) return rc;
  if (hdr.numobjects != 0)
    if (uint16_t rc = write_moh_mo(ctx, h, &hdr, s->moh_array, progress, start, end, &s->dys_names, cf)) return rc;
  if (uint16_t rc = write_unpk_hdr(ctx, h, &hdr)) return rc;
  *size = h->drv_offset + AG_UNPK_HEADER_LEN + AG_DR_CHECK_LEN * uint32_t{hdr.numdiskchecks} +
          AG_MOH_LEN * uint32_t{hdr.totobjects} + AG_DYS_NAME_LEN * hdr.totnumdys;
  if (hdr.secure_package != 0) return ag_set_secure_key(ctx, cf);
  return 0;
}
