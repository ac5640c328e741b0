// The verification processor verify_cm_rp and its comparisons: the CM
// status entries of the request's change files from the server, each
// change file's products and filesets asked of cx_vercm, the objects of a
// generic change file's uninstall control file, an unsolicited install
// report for a change file whose machine state contradicts the server.
//
// List block 'LE' (29696, task memory): 20 flags (1 first, 2 next)
//   28 the request's global name (record 1522)  104 the name at record 484
//   168 128  4280 0  4282 wanted 176 / returned  4284 10  4286 144
//   4290 the entries: 64 global name  140 state byte
// Catalog block 'QC' (2572, in daca_work): 28 global name  104 the entry
//   (its object type at 180)
//
// minst 0 -> 100 (saved once, when the list returned an entry). A restart
// before that verifies again from the start and rewrites kvxswcms; the
// in-error bit is set in the list block's copy only: the server learns the
// state from the unsolicited report.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "agent/cmps_inventory.h"
#include "agent/cmps_verify.h"
#include "mora/cc/cc_prd.h"
#include "mora/cc/cc_prdcat.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/textread.h"
#include "mora/co/uexit.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSensesMissing = cm_senses(0x089A, 0x0000);
constexpr uint32_t kSensesRefused = cm_senses(0x0838, 0x0024);
// The list call's last answer. A block returned with it can still hold entries, so walk handles
// them before it stops.
constexpr uint16_t kNoMore = 0x3006;
constexpr uint16_t kNoMatch = 0x5005;
// Entries asked for in one call, which is also what the list block holds: (29696 - 4290) / 144 is
// 176 whole entries.
constexpr uint16_t kChunk = 176;
constexpr uint16_t kEntryLen = 144;
constexpr size_t kEntryGlob = 64;
constexpr size_t kEntryState = 140;
constexpr size_t kCatEntry = 104;
constexpr uint16_t kFlistControl = 28;
constexpr uint16_t kFlistBuffer = 760;
// Lies above the low four bits, so a state keeps its number when it is set: 0x02 becomes 0x22, and
// & 0x0F still gives 2.
constexpr uint8_t kInError = 0x20;
constexpr uint8_t kCmNone = 0;
constexpr uint8_t kCmDiscovered = 10;

constexpr const char* kGenericTypes[] = {"GEN",   "OrlaneGEN", "UNIXGEN", "DOSGEN", "WINGEN",
                                         "NWGEN", "MACGEN",    "WNTGEN",  "UXGEN"};

void put16(uint8_t* b, size_t at, uint16_t v) { bytes::store16le(b + at, v); }
const uint8_t* session(CO_CTX ctx) { return daca(ctx)->startapi + RB_OFF_HANDLE; }

std::string dotted_of(CO_CTX ctx, const uint8_t* at) {
  // The name is copied out first because it sits at an arbitrary byte offset in a block, where a
  // dc_glob need not be aligned.
  dc_glob g;
  std::memcpy(&g, at, sizeof g);
  char out[DC_GLOB_DOT_MAX + 8] = {};
  return co_glob_to_dot(ctx, out, &g);
}

bool is_generic(const char* type_name) {
  for (const char* t : kGenericTypes)
    if (std::strcmp(t, type_name) == 0) return true;
  return false;
}

// Both array sizes are deduced, so the two fields may differ in length and each side keeps its own
// bound.
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  bytes::field_put(to, N, bytes::field_get(from, M));
}

// The fileset agrees with the change file's state byte: equal, or a state
// the exit may answer differently (found installed under a discovered
// change file, found absent under one not installed).
bool consistent(const VER_FILESET& fs, uint8_t entry_state) {
  // The whole byte is compared, high bits included. write_ext_prd seeds fs.state from the entry,
  // so a state the exit leaves alone passes here.
  if (fs.state == entry_state) return true;
  const uint8_t cm = entry_state & 0x0F;
  const uint8_t found = fs.state & 0x0F;
  // Example: entry 0x0A and fileset 0x83 give cm 10 and found 3, which agree unless the exit set
  // the flag to 1.
  if (cm == kCmDiscovered && (found == 2 || found == 3) && fs.flag != 1) return true;
  return cm == kCmNone && fs.flag == 1;
}

// The processor's run over the list: one owner of the list block, the
// verification file and the extended product list.
struct Verification {
  CO_CTX ctx;
  CM_RESULT* result;
  // Stays in use for the whole walk, since the entries being verified lie in it. Calls made for
  // one entry need other memory.
  co::TaskMemory list;
  // Set only after the open succeeded; while it is empty the destructor leaves the file system
  // alone.
  std::string path;
  int32_t file = -1;
  // Filled and emptied once per entry. When an entry fails halfway, the destructor releases what
  // is left.
  DC_LIST ext{};
  // Without a value it equals no name, so the first entry is never skipped.
  std::optional<std::string> last;  // the change file handled last
  bool warned = false;
  bool met = false;

  explicit Verification(CO_CTX c)
      : ctx(c), result(cm_result_of(&daca(c)->rrs)), list(c, DACA_BLOCK_LEN, "verification list") {}
  // Every way out of run ends here, so the early returns need no cleanup of their own.
  ~Verification() {
    ext_products_free(ctx, &ext);
    // After the RRS was saved: the report of this run carries the warning.
    if (warned) *result = CM_RESULT{0, result->destructive, 0x0838, 0x0059};
    // Closed before its size is taken and before it may be removed.
    if (file >= 0) co_close(ctx, file);
    uint16_t type = 0;
    std::error_code ec;
    // A file still empty at the end is deleted. The size query reports failure through ec instead
    // of throwing, and the file is then kept.
    if (!path.empty() && co_check_obj(ctx, path.c_str(), &type) == CO_RC_FILE_EXISTS &&
        std::filesystem::file_size(path, ec) == 0 && !ec)
      co_remove(ctx, path.c_str(), 0);
  }

  uint8_t* block() { return list.get<uint8_t>(); }

  // Returns the code it was given, so a caller can set the senses and leave in one statement.
  uint16_t failed(uint32_t senses, uint16_t rc) {
    cm_set_failed(result, senses);
    return rc;
  }
  uint16_t not_there(const std::string& name) {
    co_log2(ctx, KVXCM123E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name.c_str(), "?");
    return failed(kSensesMissing, CM_RC_NOT_FOUND);
  }

  void fill_list() {
    const uint8_t* rq = cmps_request(ctx);
    uint8_t* b = block();
    // Clearing must come before cc_rb_init, or it would wipe the header which that call writes.
    std::memset(b, 0, DACA_BLOCK_LEN);
    cc_rb_init(b, RB_LIST_ENTRY, DACA_BLOCK_LEN, session(ctx));
    put16(b, RB_OFF_LIST_FLAGS, 1);
    std::memcpy(b + RB_LE_CMS_GLOB, rq + 1522, sizeof(dc_glob));
    std::memcpy(b + RB_LE_CMS_TARGET, rq + 484, 64);
    put16(b, RB_LE_CMS_VIEW, 128);
    put16(b, 4280, 0);
    // Holds the number wanted on the way out and the number returned on the way back, so walk sets
    // it again before each further call.
    put16(b, RB_LE_COUNT, kChunk);
    put16(b, RB_LE_TYPE, 10);
    put16(b, RB_LE_RECLEN, kEntryLen);
  }

  // The catalog's object type of the entry's change file: 0, or the
  // processor's result.
  uint16_t object_type(const uint8_t* entry, const std::string& name, uint32_t* type) {
    // The catalog query uses the work area and not the list block, whose remaining entries are
    // still to be visited.
    uint8_t* b = daca(ctx)->daca_work;
    std::memset(b, 0, RB_MATCH_CAT_LEN);
    cc_rb_init(b, RB_MATCH_CAT, RB_MATCH_CAT_LEN, session(ctx));
    std::memcpy(b + 28, entry + kEntryGlob, sizeof(dc_glob));
    const uint16_t rc = cp_rb_api(ctx, b);
    // A transport failure goes up unchanged and without senses, here as in build_products and
    // walk. Other failures are logged or given senses first.
    if (rc == CMPS_XPORT_FAIL) return rc;
    if (rc == kNoMatch) return not_there(name);
    if (rc != 0) {
      cm_log_file_err(ctx, rc, name.c_str(), nullptr, result, CM_SENSE_SET_TRANSFER);
      return CM_RC_NOT_FOUND;
    }
    *type = bytes::load32le(b + kCatEntry + offsetof(cat_entry, obj_type));
    return 0;
  }

  uint16_t build_products(const uint8_t* entry) {
    dc_glob glob;
    std::memcpy(&glob, entry + kEntryGlob, sizeof glob);
    DC_LIST products{}, filesets{};
    // Filesets are asked for only when there are products to hang them on.
    uint16_t rc = cc_list_products(ctx, session(ctx), &glob, &products, CC_PRD_TYPE);
    if (rc == 0 && products.first != nullptr) rc = cc_list_products(ctx, session(ctx), &glob, &filesets, CC_FST_TYPE);
    if (rc != 0) {
      // The product list may be filled when the fileset call fails, so both are released.
      co_free_list(ctx, &products);
      co_free_list(ctx, &filesets);
      return rc == CMPS_XPORT_FAIL ? rc : failed(kSensesMissing, CM_RC_NOT_FOUND);
    }
    // Not an error: ext stays empty, the section is written without products, and verify_entry
    // skips the fileset comparison.
    if (products.first == nullptr) return 0;
    rc = write_ext_prd(ctx, &products, &filesets, &ext, entry);
    // Needed after success too: a fileset that matched no product in its turn is still in the
    // list.
    co_free_list(ctx, &products);
    co_free_list(ctx, &filesets);
    return rc != 0 ? failed(kSensesRefused, CM_RC_NO_MEMORY) : 0;
  }

  uint16_t verify_entry(uint8_t* entry) {
    const std::string name = dotted_of(ctx, entry + kEntryGlob);
    uint32_t type = 0;
    if (uint16_t rc = object_type(entry, name, &type)) return rc;
    const char* type_name = cmps_type_name(type);
    if (type_name == nullptr) return 0;  // not a change file verified here
    // Taken before any comparison, because ver_unsol_rpt changes the byte in the entry and the OLD
    // line must show the earlier value.
    const uint8_t old_state = entry[kEntryState];
    if (uint16_t rc = build_products(entry)) return rc;
    // Has to run before ver_cms_fset: while writing, it calls cx_vercm, which gets each fileset
    // record whose state and flag are compared next.
    if (write_vercm(ctx, name.c_str(), type_name, &ext, file, path.c_str(), result) != 0)
      return failed(kSensesRefused, CM_RC_FILE_ERR);
    bool warning = false;
    if (ext.first != nullptr) {
      const uint16_t rc = ver_cms_fset(ctx, &ext, entry, result);
      if (rc == VER_ERROR) return failed(kSensesRefused, CMPS_FAILED);
      warning = rc == VER_REPORTED;
    }
    // Tried only if the filesets gave no warning, so an entry causes at most one report. The low
    // four bits decide: 0x82 counts as 2 and qualifies, 0x84 does not.
    if (!warning && is_generic(type_name) && ((old_state & 0x0F) == 2 || (old_state & 0x0F) == 3)) {
      const uint16_t rc = verify_uctl(ctx, name.c_str(), entry, file, path.c_str(), result);
      if (rc == VER_ERROR) return failed(kSensesRefused, CM_RC_FILE_ERR);
      warning = rc == VER_REPORTED;
    }
    if (warning) {
      co_log2(ctx, KVXCM520E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name.c_str(), path.c_str());
      warned = true;
    }
    if (uint16_t rc = write_cm_status_tag(ctx, "OLD CM STATUS:", old_state, 0xFF, false, false, file, path.c_str(),
                                          result))
      return rc;
    // Reads the entry again, so a report sent above shows: old 0x02 gives new 0x22, whose text
    // starts with the one for 0x20.
    if (uint16_t rc = write_cm_status_tag(ctx, "NEW CM STATUS:", entry[kEntryState], 0xFF, false, true, file,
                                          path.c_str(), result))
      return rc;
    // write_ext_prd appends to ext, so products left here would show up in the next change file's
    // section.
    ext_products_free(ctx, &ext);
    last = name;
    return 0;
  }

  uint16_t walk() {
    uint8_t* b = block();
    for (;;) {
      const uint16_t rc = cp_rb_api(ctx, b);
      if (rc == CMPS_XPORT_FAIL) return rc;
      if (rc == kNoMatch) return not_there(dotted_of(ctx, cmps_request(ctx) + 1522));
      if (rc != 0 && rc != kNoMore) return failed(kSensesRefused, CM_RC_FILE_ERR);
      // The returned count is capped at the 176 entries that fit, so a larger number cannot lead
      // the loop past the block.
      const size_t n = std::min<size_t>(bytes::load16le(b + RB_LE_COUNT), (DACA_BLOCK_LEN - RB_LE_RECORDS) / kEntryLen);
      for (size_t i = 0; i < n; ++i) {
        uint8_t* entry = b + RB_LE_RECORDS + i * kEntryLen;
        // Skips an entry named like the one just completed, also across two blocks. A name that
        // returns after a different one has been completed is verified again.
        if (dotted_of(ctx, entry + kEntryGlob) == last) continue;
        met = true;
        if (uint16_t vrc = verify_entry(entry)) return vrc;
      }
      // Tested after the loop, so that the entries of the final block are handled first.
      if (rc == kNoMore) return 0;
      // From first to next; the other request fields stay as fill_list set them.
      put16(b, RB_OFF_LIST_FLAGS, 2);
      put16(b, RB_LE_COUNT, kChunk);
    }
  }

  uint16_t run() {
    DACA_TWS* w = daca(ctx);
    RRS& r = w->rrs;
    // Checked before fill_list and walk, which use the block without a test.
    if (block() == nullptr) {
      co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(DACA_BLOCK_LEN));
      return CM_RC_NO_MEMORY;
    }
    // The work was completed in an earlier run: only the saved status is turned into a result, and
    // the file is not opened again.
    if (r.minst != 0) return result->status != 0 ? CMPS_FAILED : 0;
    char name[266] = {};
    co_build_objname(ctx, w->base_path, "kvxswcms", name, sizeof name - 1);
    // Truncating lets a repeated verification start from an empty file instead of adding to an
    // unfinished one.
    if (uint16_t rc = co_open(ctx, name, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC, &file)) {
      // Puts back the value for "not open" after a failed open, so the destructor does not close
      // it.
      file = -1;
      cm_log_file_err(ctx, rc, name, nullptr, result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    path = name;
    fill_list();
    if (uint16_t rc = walk()) return rc;
    // The list ended normally but held no entry, which counts as not found just like an explicit
    // no-match answer.
    if (!met) {
      const std::string asked = dotted_of(ctx, cmps_request(ctx) + 1522);
      co_log2(ctx, KVXCM510W, nullptr, CO_MSG_LOG, nullptr, "%s", asked.c_str());
      return failed(kSensesMissing, CM_RC_NOT_FOUND);
    }
    // Status and minst are set together before the one save, so the record on disk never shows a
    // completed run with an older status.
    result->status = 0;
    r.minst = CM_MINST_COMPLETE;
    std::memset(r.slot, 0, sizeof r.slot);
    cm_save_status(ctx, w->process.rrs_path, &r);
    return 0;
  }
};

}  // namespace

// Merges two lists in one pass and relies on their order: filesets must come grouped by product,
// in product order. With products 7, 9 and filesets 7, 7, 9, the first product takes two and stops
// at the 9.
uint16_t write_ext_prd(CO_CTX ctx, DC_LIST* products, DC_LIST* filesets, DC_LIST* ext, const uint8_t* cms_entry) {
  while (products->first != nullptr) {
    const auto* sp = static_cast<const prd_record*>(products->first->data);
    dc_product p{};
    copy_text(p.tag, sp->tag);
    copy_text(p.revision, sp->revision);
    copy_text(p.architecture, sp->architecture);
    copy_text(p.vendor_tag, sp->vendor_tag);
    copy_text(p.title, sp->title);
    p.fileset_count = sp->fileset_count;
    while (filesets->first != nullptr &&
           static_cast<const fst_record*>(filesets->first->data)->product_id == sp->product_id) {
      const auto* sf = static_cast<const fst_record*>(filesets->first->data);
      VER_FILESET f{};
      copy_text(f.tag, sf->tag);
      copy_text(f.revision, sf->revision);
      copy_text(f.title, sf->title);
      // Starts at the server's view, so the comparison later shows only what the exit changed.
      f.state = cms_entry[kEntryState];
      f.flag = 0;
      if (uint16_t rc = co_add_element(ctx, &p.filesets, p.filesets.last, &f, sizeof f, CO_LIST_AFTER)) {
        // Until p is in ext, only this function reaches its filesets, so both failure paths free
        // them here. Products already in ext are left to the caller.
        co_free_list(ctx, &p.filesets);
        return rc;
      }
      // Moves the loop on, as the next fileset becomes the first. sf must not be used after this.
      co_delete_elem(ctx, filesets, filesets->first);
    }
    if (uint16_t rc = co_add_element(ctx, ext, ext->last, &p, sizeof p, CO_LIST_AFTER)) {
      co_free_list(ctx, &p.filesets);
      return rc;
    }
    co_delete_elem(ctx, products, products->first);
  }
  return 0;
}

uint16_t ext_products_free(CO_CTX ctx, DC_LIST* ext) {
  // The inner lists go first, because freeing the outer one loses the only pointers to them. The
  // list is reused and freed again later, so it must end up empty.
  for (DC_LIST_ELEMENT* e = ext->first; e != nullptr; e = e->next)
    co_free_list(ctx, &static_cast<dc_product*>(e->data)->filesets);
  co_free_list(ctx, ext);
  return 0;
}

uint16_t ver_cms_fset(CO_CTX ctx, DC_LIST* ext, uint8_t* cms_entry, CM_RESULT* result) {
  for (DC_LIST_ELEMENT* e = ext->first; e != nullptr; e = e->next) {
    const auto* p = static_cast<const dc_product*>(e->data);
    for (DC_LIST_ELEMENT* f = p->filesets.first; f != nullptr; f = f->next) {
      // The first fileset that disagrees settles the matter: one report covers the change file,
      // and the rest are not compared.
      if (consistent(*static_cast<const VER_FILESET*>(f->data), cms_entry[kEntryState])) continue;
      const uint16_t rc = ver_unsol_rpt(ctx, cms_entry, result);
      return rc == VER_REPORTED ? rc : VER_ERROR;
    }
  }
  return VER_CONSISTENT;
}

uint16_t ver_unsol_rpt(CO_CTX ctx, uint8_t* cms_entry, CM_RESULT* result) {
  // Has a block of its own, since the list block still holds the entry and those after it.
  co::TaskMemory memory(ctx, CMPS_UNSOL_LEN, "unsolicited report");
  auto* b = memory.get<uint8_t>();
  if (b == nullptr) {
    co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(CMPS_UNSOL_LEN));
    return VER_ERROR;
  }
  cmps_init_unsol_rpt(ctx, b, CMPS_UNSOL_VERIFY);
  uint8_t* rec = b + CMPS_RPT_REQ;
  std::memcpy(rec + 1522, cms_entry + kEntryGlob, sizeof(dc_glob));
  // Called once the name is in place and before sending, so the exit works on the record that goes
  // out.
  co_call_uexit(ctx, CO_UEXIT_DACA_REPORT, rec);
  const uint16_t rc = cp_rb_api(ctx, b);
  if (rc == CMPS_XPORT_FAIL) return VER_ERROR;
  if (rc != 0) {
    co_log2(ctx, KVXCM020E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", rc, uint16_t(17));
    cm_set_failed(result, kSensesRefused);
    return VER_ERROR;
  }
  // Set only after the report was accepted; on any failure the entry keeps its state.
  cms_entry[kEntryState] |= kInError;
  return VER_REPORTED;
}

uint16_t verify_uctl(CO_CTX ctx, const char* dotted, uint8_t* cms_entry, int32_t file, const char* path,
                     CM_RESULT* result) {
  char ucf[256] = {};
  uint16_t rc = cm_locate_ucf(ctx, dotted, nullptr, daca(ctx)->ucf_path, ucf, result);
  // Without an uninstall control file there is nothing to compare, so this is no error.
  if (rc == CM_RC_NOT_FOUND) return VER_CONSISTENT;
  if (rc != 0) return VER_ERROR;
  co::TaskMemory control(ctx, kFlistControl, "verify_uctl");
  if (control.get() == nullptr) {
    co_log2(ctx, KVXCM016E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(kFlistControl));
    return VER_ERROR;
  }
  S_READ_INFO reader{};
  char buffer[kFlistBuffer];
  if (cm_open_gen_flist(ctx, ucf, &reader, buffer, sizeof buffer, result) != 0) return VER_ERROR;
  // Declared after the buffer and only once the open succeeded. Destruction runs in reverse order,
  // so the reader is closed while its buffer still exists.
  struct Closer {
    CO_CTX ctx;
    S_READ_INFO* r;
    ~Closer() { co_close_text(ctx, r); }
  } closer{ctx, &reader};
  auto write = [&](const std::string& text) {
    if (uint16_t wrc = co_write(ctx, file, text.data(), static_cast<uint16_t>(text.size()))) {
      cm_log_file_err(ctx, wrc, path, nullptr, result, CM_SENSE_SET_CM);
      return false;
    }
    return true;
  };
  bool missing = false;
  for (uint16_t mode = CO_TEXT_NEXT;; mode = CO_TEXT_NEXT) {
    char* line = nullptr;
    if ((rc = co_get_text(ctx, mode, &reader, &line)) != 0) {
      cm_log_file_err(ctx, rc, ucf, nullptr, result, CM_SENSE_SET_CM);
      return VER_ERROR;
    }
    // A null line with return code 0 is the end of the file; read errors were handled above.
    if (line == nullptr) break;
    uint16_t action = 0, type = 0;
    char mark = 0;
    char object[CM_OBJ_NAME_MAX + 1] = {};
    if (cm_parse_listent(ctx, line, &action, &mark, &type, object) != 0) return VER_ERROR;
    // Only delete entries for directories and files name objects expected on the machine; the
    // others are passed over.
    if (action != CM_ACT_DELETE || (type != CM_TYPE_DIR && type != CM_TYPE_FILE)) continue;
    uint16_t found_type = 0;
    // Any answer but "exists" counts as missing.
    if (co_check_obj(ctx, object, &found_type) == CO_RC_FILE_EXISTS) continue;
    // The heading is written with the first missing object, so a complete change file adds nothing
    // to the section.
    if (!missing && !write("THE FOLLOWING OBJECTS WERE NOT FOUND IN ACTIVE AREA:\n\n")) return VER_ERROR;
    missing = true;
    if (!write(std::string(type == CM_TYPE_DIR ? "d " : "  ") + object + "\n")) return VER_ERROR;
  }
  if (!missing) return VER_CONSISTENT;
  if (!write("\n")) return VER_ERROR;
  // Sent once after the whole list is written, however many objects are missing.
  rc = ver_unsol_rpt(ctx, cms_entry, result);
  return rc == VER_REPORTED ? rc : VER_ERROR;
}

// The temporary is destroyed after run gives its result but before the caller gets it, so the file
// is closed and a warning is in place by then.
uint16_t verify_cm_rp(CO_CTX ctx) { return Verification(ctx).run(); }
