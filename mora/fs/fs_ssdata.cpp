// Changes the specific server makes to a data object before it is
// catalogued or sent: compression, decompression, text translation and the
// removal of an older server's extended-attribute header. Each writes a new
// file under a unique temporary name beside the data file and then puts it
// in the data file's place in one step.
#include <cstring>
#include <string>

#include "mora/co/compress.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/fs.h"
#include "mora/co/object.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "mora/db/db_rc.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ssint.h"
#include "mora/fs/fs_ufid.h"
#include "platform/file.h"

namespace {

constexpr uint16_t kPointSrcState = 37, kPointMod = 81, kPointTgtState = 36, kPointTempName = 360, kPointXlateState = 249, kPointXlate = 250;
constexpr uint16_t kCompressedOk = 393;  // the compressor's "done, nothing to add"
constexpr uint16_t kAlgorithmUnknown = 296;
constexpr uint16_t kBadCharsNoTable = 290, kBadChars = 291;
constexpr size_t kEaBlockHead = 5;       // code byte + 4-byte word

void log_file(CO_CTX ctx, uint16_t rc, uint16_t point, const char* name) {
  co_log2(ctx, KVXFS010E, nullptr, CO_MSG_LOG, nullptr, "%hx|%d|%s", rc, int(point), name);
}


// A new empty file beside `path` named prefix + digits; `name` holds the
// prefix in and the new path out. 0 or the code of the name maker.
uint16_t temp_beside(CO_CTX ctx, const char* path, char* name) {
  const std::string base = ss_parent_dir(ctx, path) + "/";
  char leaf[SS_PATH];
  std::snprintf(leaf, sizeof leaf, "%s", name);
  if (uint16_t rc = co_mktemp(ctx, leaf, sizeof leaf, base.c_str(), 0); rc != 0) return rc;
  // The joined path needs a byte for its terminator as well. The file already exists at this point
  // and the caller does not learn its name, so it is removed here.
  if (base.size() + std::strlen(leaf) >= SS_PATH) {
    co_remove(ctx, (base + leaf).c_str(), 0);
    return CO_RC_NOT_DIR;
  }
  std::snprintf(name, SS_PATH, "%s%s", base.c_str(), leaf);
  return 0;
}

void remove_named(CO_CTX ctx, const char* path) {
  if (path[0] != 0) co_remove(ctx, path, 0);
}

// The offset at which the content begins after the header's block chain:
// 0 and the offset, or 2 when the chain does not end inside the file.
uint16_t ea_content_offset(CO_CTX ctx, int32_t handle, int32_t* offset) {
  // Each block starts with a code byte and a word. A zero word ends the chain and the content
  // follows its 5 bytes; otherwise the word's first two bytes are a length and the next block
  // starts length + 1 further on. With a length of 9 at offset 0 and a zero word at 10, the
  // content begins at 15. The step is at least 1, so the loop cannot stand still.
  for (*offset = 0;;) {
    uint8_t block[kEaBlockHead];
    uint16_t n = sizeof block;
    int32_t pos = 0;
    if (uint16_t rc = co_lseek(ctx, handle, *offset, 0, &pos); rc != 0) return rc;
    if (uint16_t rc = co_read(ctx, handle, block, &n); rc != 0) return rc;
    // The same bytes are read twice: the word in network order, the length from just behind the
    // code byte in the reader's default order. With nothing read, the second view is held at 0
    // bytes instead of wrapping.
    co::ByteReader code(block, n, co::bytes::kNetOrder), len(block + 1, n > 0 ? n - 1 : 0);
    uint8_t cbyte = 0;
    uint32_t word = 0;
    uint16_t length = 0;
    co_trc2(ctx, 2, TRC_FS, "ss_strip_eas", "Bytes read (%u), rc (%u)", unsigned(n), 0u);
    if (!code.u8(cbyte) || !code.u32(word) || !len.u16(length)) return 2;  // no whole block: no ending
    co_trc2(ctx, 2, TRC_FS, "ss_strip_eas", "EA_cbyte=<%hx> EA_cword=<%lu>", uint16_t{cbyte}, (unsigned long)word);
    if (word == 0) {
      *offset += kEaBlockHead;
      return 0;
    }
    co_trc2(ctx, 2, TRC_FS, "ss_strip_eas", "EA_len=<%ld>", long(length) + 1);
    // Tested by subtraction because the sum itself could overflow the signed offset.
    if (*offset > INT32_MAX - length - 1) return 2;
    *offset += length + 1;
  }
}

// Writes the data file without its header into `no_eas`.
uint16_t copy_without_eas(CO_CTX ctx, const char* data_file, const char* no_eas) {
  co::FileHandle in(ctx), out(ctx);
  uint16_t rc = co_open(ctx, data_file, CO_O_RDONLY, in.out());
  if (rc == 0) rc = co_open(ctx, no_eas, CO_O_WRONLY | CO_O_TRUNC, out.out());
  int32_t offset = 0, pos = 0;
  if (rc == 0) rc = ea_content_offset(ctx, in.get(), &offset);
  if (rc == 0) rc = co_lseek(ctx, in.get(), offset, 0, &pos);
  if (rc == 0) {
    co_trc2(ctx, 2, TRC_FS, "ss_strip_eas", "Invoking co_copy_f_data()");
    rc = co_copy_f_data(ctx, in.get(), out.get(), 1, 0);
  }
  // The content is forced to disk before ss_strip_eas renames the file, so that after a crash the
  // data file's name does not lead to unwritten data.
  if (rc == 0) rc = co_fsync(ctx, out.get());
  // The close is in the initialiser and so runs after a failure too; its code counts if nothing
  // failed earlier.
  if (uint16_t crc = out.close(); rc == 0) rc = crc;
  return rc;
}

dc_compress catalog_record(const cat_entry& e) {
  dc_compress c;
  std::memcpy(&c, e.compress, sizeof c);
  return c;
}

// Compresses (or expands) `input` with `record` and puts the result in place
// of the data file, recording `state`: 0 or -1.
uint16_t change_data_file(CO_CTX ctx, SSI_TWS* tws, uint16_t mode, const dc_compress* record, const char* input,
                          uint16_t state) {
  char output[SS_PATH] = "";
  uint16_t rc = ss_do_comp(ctx, tws, mode, record, input, output);
  // The data file stays untouched until ss_ren_files, so a failed compression costs just the
  // temporary file.
  if (rc == 0) return ss_ren_files(ctx, tws, &tws->obj.data_ufid, tws->obj.data_name, output, state);
  remove_named(ctx, output);
  return rc;
}

}  // namespace

// The common way out for file errors: message, condition report, then the failure code that
// callers return as it is. The original code survives in the message alone.
uint16_t ss_fail_file(CO_CTX ctx, SSI_TWS* tws, uint16_t rc, uint16_t point, const char* name) {
  log_file(ctx, rc, point, name);
  ss_snacr_basic(ctx, tws, SO_SENSE_FILE);
  return SS_RC_FAILED;
}

uint16_t ss_read_mod(CO_CTX ctx, SSI_TWS* tws, uint16_t point) {
  uint16_t length = 0;
  FILE_SUMMARY m;
  // No attribute buffer is passed, so the code for a buffer that is too small is expected here and
  // the summary is used.
  const uint16_t rc = co_get_mod(ctx, tws->obj.data_name, &length, nullptr, &m);
  if (rc != CO_RC_ATTR_BUF_SMALL && rc != 0) return ss_fail_file(ctx, tws, rc, point, tws->obj.data_name);
  tws->mod = {m.year, m.month, m.day, m.hour, m.minute, m.second, m.size};
  return 0;
}

// ss_translate calls through this variable, so a different translator with the same signature can
// be set at run time.
decltype(&co_xlate_text) ss_xlate_text = co_xlate_text;

// On entry name holds the prefix, on success the new path, so it needs room for SS_PATH bytes.
// Unlike with temp_beside, a failure here has already been logged and reported.
uint16_t ss_get_fname(CO_CTX ctx, SSI_TWS* tws, const char* path, char* name) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 2, TRC_FS, __func__, "Get parent obj of file - %s", path);
  if (uint16_t rc = temp_beside(ctx, path, name); rc != 0) return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointTempName, name));
  co_trc2(ctx, 2, TRC_FS, __func__, "Target filename is - %s", name);
  return co_trc_fn_.ret(uint16_t{0});
}

// Leaves input alone and writes the result to a new file whose path goes into output, which needs
// SS_PATH bytes. After a failed compression that file may still exist, and removing it is left to
// the caller.
uint16_t ss_do_comp(CO_CTX ctx, SSI_TWS* tws, uint16_t mode, const dc_compress* record, const char* input,
                    char* output) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 2, TRC_FS, __func__, "File (not) compressed - (de) compress it now now");
  std::strcpy(output, "cmp");
  if (uint16_t rc = ss_get_fname(ctx, tws, input, output); rc != 0) return co_trc_fn_.ret(rc);
  const uint16_t rc = co_de_compress(ctx, mode, record, input, output);
  if (rc == 0 || rc == kCompressedOk) return co_trc_fn_.ret(uint16_t{0});
  if (record->kind == DC_COMP_NAMED)
    co_log2(ctx, KVXFS012E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%1.12s|%1.24s", rc, input, record->name,
            record->parms);
  ss_snacr_basic(ctx, tws, rc == kAlgorithmUnknown ? SO_SENSE_ALGORITHM : SO_SENSE_GENERAL);
  return co_trc_fn_.ret(SS_RC_FAILED);
}

// Brings the data file into the form asked for and sets tws->compressed to match. The record can
// change: when it and the catalog both use SCB, the catalog's character may replace the caller's,
// so the transform variable has to be encoded from it afterwards.
uint16_t ss_src_comp(CO_CTX ctx, SSI_TWS* tws, uint16_t transform, dc_compress* record) {
  CO_TRACE_FUNCTION(ctx);
  const char* data_file = tws->obj.data_name;
  uint16_t state = 0;
  if (uint16_t rc = db_ufid_get_ss(ctx, &tws->obj.data_ufid, nullptr, nullptr, &state); rc != 0)
    return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointSrcState, data_file));
  const dc_compress cat = catalog_record(tws->entry);
  bool cat_compressed = tws->entry.caller91 == 1;
  const bool both_scb = cat.kind == DC_COMP_SCB && record->kind == DC_COMP_SCB;
  // The registry remembers work done by an earlier call. Just the flag and the character are set
  // again, because changing the file a second time would spoil it.
  if (state == SS_STATE_COMPRESSED || state == SS_STATE_DECOMPRESSED) {
    co_trc2(ctx, 2, TRC_FS, __func__, "(De)Compression action already done - set up work space ");
    tws->compressed = state == SS_STATE_COMPRESSED;
    if (tws->compressed && cat_compressed && both_scb) record->name[0] = cat.name[0];
    return co_trc_fn_.ret(uint16_t{0});
  }
  if (transform != CO_COMPRESS) {
    if (cat_compressed) {
      co_trc2(ctx, 2, TRC_FS, __func__, "Doing decompression proper ");
      if (uint16_t rc = change_data_file(ctx, tws, CO_DECOMPRESS, &cat, data_file, SS_STATE_DECOMPRESSED); rc != 0)
        return co_trc_fn_.ret(rc);
    }
    tws->compressed = 0;
    return co_trc_fn_.ret(uint16_t{0});
  }
  char expanded[SS_PATH] = "";
  if (cat_compressed && ss_comp_comp(ctx, tws, &cat, record)) {
    // SCB records differ in nothing but the character, so the file can go as it is once the record
    // names the character it was compressed with.
    if (both_scb) {
      co_trc2(ctx, 2, TRC_FS, __func__, "SNA techniques the same");
      record->name[0] = cat.name[0];
    } else {
      co_trc2(ctx, 2, TRC_FS, __func__, "User Comp techniques different - do decomp");
      // The expanded copy stays a separate file. The data file is replaced once, with the newly
      // compressed result, so an error in between leaves it in its catalogued form.
      if (uint16_t rc = ss_do_comp(ctx, tws, CO_DECOMPRESS, &cat, data_file, expanded); rc != 0) {
        remove_named(ctx, expanded);
        return co_trc_fn_.ret(rc);
      }
      co_trc2(ctx, 2, TRC_FS, __func__, "Object decompressed");
      cat_compressed = false;
    }
  }
  if (cat_compressed) {  // already compressed with this technique: sent as it is
    tws->compressed = 1;
    return co_trc_fn_.ret(uint16_t{0});
  }
  co_trc2(ctx, 2, TRC_FS, __func__, "Doing compression proper ");
  const uint32_t size_before = tws->obj.data_size;
  uint16_t rc = change_data_file(ctx, tws, CO_COMPRESS, record, expanded[0] ? expanded : data_file,
                                 SS_STATE_COMPRESSED);
  remove_named(ctx, expanded);
  if (rc == 0) rc = ss_read_mod(ctx, tws, kPointMod);
  if (rc != 0) return co_trc_fn_.ret(rc);
  tws->compressed = 1;
  // An unchanged size is taken to mean that nothing was compressed: 1000 bytes before and after
  // give 0, while 1000 to 400 gives 1. After an expansion the test is skipped, since size_before
  // then belongs to the old technique.
  if (expanded[0] == 0 && tws->mod.size == size_before) {
    co_trc2(ctx, 2, TRC_FS, __func__, "Compress state forced to NOT_COMPRESSED (file too small?)");
    tws->compressed = 0;
  }
  return co_trc_fn_.ret(uint16_t{0});
}

uint16_t ss_tgt_comp(CO_CTX ctx, SSI_TWS* tws, uint16_t action) {
  CO_TRACE_FUNCTION(ctx);
  const char* data_file = tws->obj.data_name;
  uint16_t state = 0;
  if (uint16_t rc = db_ufid_get_ss(ctx, &tws->obj.data_ufid, nullptr, nullptr, &state); rc != 0)
    return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointTgtState, data_file));
  const bool compress = action == CO_COMPRESS;
  // Work is due when the object did not arrive in the wanted form and the registry does not show
  // it done. A request repeated after compression finds SS_STATE_COMPRESSED and leaves the file
  // alone.
  const bool todo = compress ? !tws->compressed && (state == SS_STATE_NONE || state == SS_STATE_DECOMPRESSED)
                             : tws->compressed && (state == SS_STATE_NONE || state == SS_STATE_COMPRESSED);
  // Set even when no work is due, since the entry must describe the file's final form.
  tws->entry.caller91 = compress ? 1 : 0;  // the catalog's compress state
  if (!todo) return co_trc_fn_.ret(uint16_t{0});
  co_trc2(ctx, 2, TRC_FS, __func__, compress ? " compress file" : " decompress file");
  return co_trc_fn_.ret(change_data_file(ctx, tws, action, &tws->comp, data_file,
                                         compress ? SS_STATE_COMPRESSED : SS_STATE_DECOMPRESSED));
}

uint16_t ss_translate(CO_CTX ctx, SSI_TWS* tws, uint16_t ccsid) {
  CO_TRACE_FUNCTION(ctx);
  const char* data_file = tws->obj.data_name;
  co_log2(ctx, KVXFS022I, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", data_file, static_cast<short>(ccsid));
  uint16_t state = 0;
  if (uint16_t rc = db_ufid_get_ss(ctx, &tws->obj.data_ufid, nullptr, nullptr, &state); rc != 0)
    return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointXlateState, data_file));
  // A translated file must not be translated twice, and compressed bytes are not text. Both cases
  // count as success.
  if (state != SS_STATE_NONE && state != SS_STATE_DECOMPRESSED) {
    co_trc2(ctx, 2, TRC_FS, __func__, "File already xlated/is compressed - no xlate - state = %hd", short(state));
    co_log2(ctx, KVXFS023W, nullptr, CO_MSG_LOG, nullptr, "%hx", state);
    return co_trc_fn_.ret(uint16_t{0});
  }
  char output[SS_PATH] = "xlt";
  if (uint16_t rc = ss_get_fname(ctx, tws, data_file, output); rc != 0) return co_trc_fn_.ret(rc);
  const uint16_t format = tws->fixed_len == 1 ? XLAT_FIXL : XLAT_LDAT;
  co_trc2(ctx, 2, TRC_FS, __func__, format == XLAT_FIXL ? "Fixed length format" : "Length data format");
  uint16_t result_ccsid = tws->local_ccsid, record_len = tws->record_len;
  const uint16_t rc = ss_xlate_text(ctx, data_file, output, format, XLAT_LDAT, ccsid, &result_ccsid, &record_len);
  if (rc != 0) {
    remove_named(ctx, output);
    if (rc == CO_RC_XLAT_BAD_LINE) {
      co_trc2(ctx, 2, TRC_FS, __func__, "Bad lengths in data file");
      co_log2(ctx, KVXFS075E, nullptr, CO_MSG_LOG, nullptr, "%s", data_file);
      ss_snacr_basic(ctx, tws, SO_SENSE_RECORD_LEN);
    } else if (rc == kBadCharsNoTable || rc == kBadChars) {
      co_trc2(ctx, 2, TRC_FS, __func__, "Bad character(s) in data_file");
      co_log2(ctx, KVXFS024E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%hx", rc, data_file, ccsid);
      ss_snacr_basic(ctx, tws, SO_SENSE_BAD_NAME);
    } else {
      co_trc2(ctx, 2, TRC_FS, __func__, "co_xlate_text returned rc = %hx", rc);
      return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointXlate, data_file));
    }
    return co_trc_fn_.ret(SS_RC_FAILED);
  }
  co_trc2(ctx, 2, TRC_FS, __func__, "File translated successfully");
  // The translator answers 0 for the local code page, which the catalog
  // would read as a binary object: record the local code page as such.
  ss_entry_set<uint16_t>(tws->entry, SS_TEXT_CCSID_OFF, result_ccsid == 0 ? XLAT_NATIVE_CCSID : result_ccsid);
  // The output was asked for in XLAT_LDAT, so the fixed-length mark no longer fits the file.
  tws->fixed_len = 0;
  return co_trc_fn_.ret(ss_ren_files(ctx, tws, &tws->obj.data_ufid, data_file, output, SS_STATE_TRANSLATED));
}

uint16_t ss_strip_eas(CO_CTX ctx, SSI_TWS* tws) {
  CO_TRACE_FUNCTION(ctx);
  const char* data_file = tws->obj.data_name;
  char no_eas[SS_PATH] = "eas";
  // temp_beside is called directly, not through ss_get_fname, so a failure builds no condition
  // report. store() carries on when this function fails.
  uint16_t rc = temp_beside(ctx, data_file, no_eas);
  if (rc == 0) {
    co_trc2(ctx, 2, TRC_FS, __func__, "Target file is (%s) Backup file is (%s)", no_eas, data_file);
    rc = copy_without_eas(ctx, data_file, no_eas);
    if (rc == 0) rc = co_rename(ctx, no_eas, data_file, 1);
    // The directory is flushed after the rename so that the new name outlasts a crash; a failure
    // here is returned as an I/O error.
    if (rc == 0 && plat::flush_dir(ss_parent_dir(ctx, data_file)) != 0) rc = DBE_IO_ERROR;
    if (rc != 0) remove_named(ctx, no_eas);
  }
  co_trc2(ctx, 2, TRC_FS, __func__,
          rc == 0 ? "Specific Server successfully removed QLON/2 EAs" : "Specific Server failed to remove QLON/2 EAs");
  return co_trc_fn_.ret(rc);
}
