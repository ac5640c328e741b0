// Logical records over the record file engine.
//
// A logical record is stored as pieces: engine records whose key 1 is the
// file key with piece numbers 0, 1, 2 ... (little-endian, in the last four
// key bytes) and whose data part holds the next at most 16000 - key length
// data bytes. A record without data is one empty piece. Every piece carries
// the same alternate keys (userreq: key 2 = server id and target id, key 3 =
// target id, copies of key 1 fields; snacorr: key 2 = the 76-byte alternate
// key behind the 48-byte key).
//
// Key layouts (numeric fields, stored in network order; piece number last):
//   trgcfg, cmstatus  u32 0, u32 4                       (12)
//   trggrp, dyntggrp  u32 0, text 4..67                  (72)
//   users, auth       u32 0, text 4..19                  (24)
//   catalog           u32 0, u16 4, u16 6, u16 8         (16)
//   userreq           u32 0 4 24 28 64 68, text 8 32 48 56 (76)
//   snacorr           u32 0 20 24, text 4 28; alternate key at 48:
//                     text 48..111, date/time 112..119, u32 120 (48 + 76)
//
// Correlator records (snacorr) are read only through get_keyed_alt, by the
// request key (key 1) or by the correlator (key 2); they are always one
// piece, so only piece 0 is read.
//
// Every change runs in one update bracket of the engine (atomic on disk, two
// flushes), begun and ended here unless the task's caller transaction
// covers the file. The engine's datalist is
// built per call in process memory from the iocb's descriptor list (whose
// shared copy holds no addresses).
//
// Invariants:
//  1. The caller's key is in host order on return, whatever the outcome.
//  2. A failing write, update or delete leaves the file as before (its
//     transaction is rolled back), unless a caller transaction covers it.
//
// Locks: DBR_MEM (the iocb's record buffer is shared by every process).
#include "mora/db/db_logrec.h"

#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/file.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_extfmt.h"
#include "mora/db/db_files.h"
#include "mora/db/db_keyorder.h"
#include "mora/db/db_trans.h"
#include "mora/rf/rf_record.h"
#include "mora/rf/rf_bracket.h"

namespace {

constexpr uint32_t kPieceLast = 0xFFFFFFFFu;
constexpr uint16_t kAltKeyLen = 76;     // snacorr alternate key
constexpr uint16_t kSnacorrKeyLen = 48;

// ---- key layouts -----------------------------------------------------------

struct KeyField {
  uint16_t offset;
  uint8_t kind;  // 4 = u32, 2 = u16, 't' = text of `len` bytes
  uint8_t len;
  const char* label;
};

struct KeyLayout {
  const char* heading;
  KeyField fields[12];
};

constexpr KeyField kEndField{0, 0, 0, nullptr};

const KeyLayout kTrgcfg{" Key contents for Target Config",
                        {{0, 4, 4, "DAS identifier"}, {4, 4, 4, "Target number "}, kEndField}};
const KeyLayout kTrggrp{" Key contents for Target Group",
                        {{0, 4, 4, "DAS identifier"}, {4, 't', 64, "Group name    "}, kEndField}};
const KeyLayout kCatalog{" Key contents for Dist Cat, Product and Fileset",
                         {{0, 4, 4, "DAS identifier"},
                          {4, 2, 2, "CF number     "},
                          {6, 2, 2, "Product id    "},
                          {8, 2, 2, "Fileset id    "},
                          kEndField}};
const KeyLayout kCmstatus{" Key contents for CM Status",
                          {{0, 'k', 4, "Record type   "}, {4, 4, 4, "Number        "}, kEndField}};
const KeyLayout kUserreq{" Key contents User Request:",
                         {{0, 4, 4, "DAS identifier"},
                          {4, 4, 4, "Source domain "},
                          {8, 't', 16, "User id       "},
                          {24, 4, 4, "Sequence      "},
                          {28, 4, 4, "Recursion     "},
                          {32, 't', 16, "Function      "},
                          {48, 't', 8, "Fan-out RGN   "},
                          {56, 't', 8, "Fan-out REN   "},
                          {64, 4, 4, "Server id     "},
                          {68, 4, 4, "Target id     "},
                          kEndField}};
const KeyLayout kUsers{" Key contents for Users", {{0, 4, 4, "DAS identifier"}, {4, 't', 16, "User name     "}, kEndField}};
const KeyLayout kAuth{" Key contents for Profiles, TAK and DAK",
                      {{0, 4, 4, "DAS identifier"}, {4, 't', 16, "Profile name  "}, kEndField}};
const KeyLayout kSnacorr{" Key contents Correlators:",
                         {{0, 4, 4, "Origin domain "},
                          {4, 't', 16, "User id       "},
                          {20, 4, 4, "Sequence      "},
                          {24, 4, 4, "Recursion     "},
                          {28, 't', 16, "Function      "},
                          {48, 't', 64, "SNA origin    "},
                          {120, 4, 4, "SNA sequence  "},
                          kEndField}};
const KeyLayout kDyntggrp{" Key contents for Dynamic Target Group",
                          {{0, 4, 4, "DAS identifier"}, {4, 't', 64, "Group name    "}, kEndField}};

// The key layout of a db_id (the types that share a file share its layout).
const KeyLayout* layout_of(int32_t db_id) {
  switch (db_id) {
    case 4: case 5: case 11: case 32: return &kTrgcfg;
    case 6: return &kTrggrp;
    case 9: case 26: case 27: return &kCatalog;
    case 10: return &kCmstatus;
    case 17: case 18: case 19: case 20: case 21: case 30: return &kUserreq;
    case 22: return &kUsers;
    case 23: case 24: case 25: return &kAuth;
    case 28: case 29: return &kSnacorr;
    case 31: return &kDyntggrp;
    default: return nullptr;
  }
}

using co::bytes::load32le;
using co::bytes::store32le;

// Turns a stored key field between host and network order (one swap serves
// both ways).
void flip32(uint8_t* p) { co::bytes::store32be(p, load32le(p)); }
void flip16(uint8_t* p) { co::bytes::store16be(p, co::bytes::load16le(p)); }

// ---- per-call engine views of a file ----------------------------------------

// The engine datalist of a file for one call, built from the iocb's shared
// descriptor list; the data pointers are set by the caller of each step.
struct Fields {
  datalist dl[5];
  int data = 0;   // index of the data part
  int alt2 = -1;  // index of key 2, -1 none
  int alt3 = -1;  // index of key 3, -1 none

  explicit Fields(const iocb* io) {
    int i = 0;
    for (; i < 4 && io->fdl[i].type != 'E'; ++i) {
      const DB_FIELD_DESC& d = io->fdl[i];
      dl[i] = datalist{d.type, d.keytype, d.dup, static_cast<int16_t>(d.len), static_cast<char>(d.keyno), nullptr};
      if (d.keyno == 2) alt2 = i;
      if (d.keyno == 3) alt3 = i;
    }
    data = i - 1;
    dl[i] = datalist{'E', 0, 0, 0, 0, nullptr};
  }
};

// One file's handle, key length and key for the length of an operation; the
// key is in the stored byte order while the view lives (invariant 1).
class KeyView {
 public:
  KeyView(CO_CTX ctx, idxfp* h, void* key, bool convert = db_keys_nbo())
      : ctx_(ctx), io_(h->iocb), c_(h->cfile), key_(static_cast<uint8_t*>(key)), fields_(h->iocb),
        convert_(convert) {
    if (convert_) convert_key_nbo(ctx_, io_->db_id, key_, 1);
  }
  ~KeyView() {
    if (convert_) convert_key_nbo(ctx_, io_->db_id, key_, 2);
  }
  KeyView(const KeyView&) = delete;
  KeyView& operator=(const KeyView&) = delete;

  CO_CTX ctx() const { return ctx_; }
  iocb* io() const { return io_; }
  CFILE_PSP* c() const { return c_; }
  uint8_t* key() const { return key_; }
  uint16_t key_len() const { return io_->fdl[0].len; }
  uint16_t logical_len() const { return key_len() - 4; }
  bool snacorr() const { return io_->db_id == DB_COO; }
  bool userreq() const { return io_->db_id == DB_RQR; }
  const char* name() const { return io_->filename; }
  Fields& fields() { return fields_; }

  void set_piece(uint32_t n) { store32le(key_ + logical_len(), n); }

  // Points the key fields at the caller's key (and its alternate keys).
  void point_keys() {
    datalist* dl = fields_.dl;
    dl[0].data = key_;
    if (userreq()) {
      dl[fields_.alt2].data = key_ + 64;  // server id and target id
      dl[fields_.alt3].data = key_ + 68;  // target id
    } else if (snacorr()) {
      dl[fields_.alt2].data = key_ + kSnacorrKeyLen;
    }
  }
  void point_data(const uint8_t* data, uint32_t len) {
    fields_.dl[fields_.data].data = const_cast<uint8_t*>(data);
    fields_.dl[fields_.data].len = static_cast<int16_t>(len);
  }

  // The engine's search key of key 1 for the key as it is now.
  int make_search(uint8_t* search) {
    point_keys();
    return dmakekey(c_, 1, fields_.dl, 0, search);
  }

  // The key-1 entry at the engine's position: its key bytes (a counted key:
  // length byte, then the bytes), or null when it is not one of this file's.
  const uint8_t* position_key() const {
    return c_->keybuf[0] == key_len() ? c_->keybuf + 1 : nullptr;
  }

 private:
  CO_CTX ctx_;
  iocb* io_;
  CFILE_PSP* c_;
  uint8_t* key_;
  Fields fields_;
  bool convert_;
};

// The engine bracket of one change, atomic on disk: begun unless the task's
// caller transaction covers the file, put back unless finished with success.
class ChangeTxn {
 public:
  explicit ChangeTxn(KeyView& v) : v_(v) {
    if (db_tcb(v.ctx())->trans_flags[v.io()->db_id]) {
      co_trc2(v.ctx(), 3, TRC_DB, "db_logrec", "Transaction already active");
      return;
    }
    int rc = updbeg(v.c());
    if (rc != 0) {
      issue_err_msg(v.ctx(), v.name(), rc, 15);
      failed_ = true;
      return;
    }
    set_trans_active(v.ctx(), v.io()->db_id);
    own_ = true;
  }
  ~ChangeTxn() {
    if (own_) finish(false);
  }
  ChangeTxn(const ChangeTxn&) = delete;
  ChangeTxn& operator=(const ChangeTxn&) = delete;

  bool failed() const { return failed_; }

  // Ends the transaction (rc 0) or rolls it back; the operation's result.
  uint16_t finish(bool ok) {
    if (!own_) return ok ? 0 : DBE_IO_ERROR;
    own_ = false;
    uint16_t result = ok ? 0 : DBE_IO_ERROR;
    if (ok) {
      // A bracket end that fails has put the file back.
      if (int rc = updend(v_.c()); rc != 0) {
        issue_err_msg(v_.ctx(), v_.name(), rc, 16);
        result = DBE_IO_ERROR;
      }
    } else {
      updabort(v_.c());
    }
    reset_trans_active(v_.ctx(), v_.io()->db_id);
    return result;
  }

 private:
  KeyView& v_;
  bool own_ = false;
  bool failed_ = false;
};

// The piece sizes of a data length.
struct Pieces {
  uint32_t size;   // bytes per piece
  uint32_t count;  // at least 1
  Pieces(uint32_t data_len, uint16_t key_len) : size(kDbMaxRecLen - key_len) {
    count = data_len == 0 ? 1 : (data_len + size - 1) / size;
  }
  uint32_t len_of(uint32_t i, uint32_t data_len) const { return std::min(size, data_len - std::min(data_len, i * size)); }
};

// The data part of an external record: behind the key (and for snacorr the
// alternate key). False when the record is shorter than that.
bool data_of(const KeyView& v, const void* record, uint32_t length, const uint8_t** data, uint32_t* data_len) {
  uint32_t head = v.key_len() + (v.snacorr() ? kAltKeyLen : 0);
  if (length < head) return false;
  *data = static_cast<const uint8_t*>(record) + head;
  *data_len = length - head;
  return true;
}

// Finds piece `n` of the key equal: 0 found, TL_NOTFOUND, or an engine code.
int find_piece_quiet(KeyView& v, uint32_t n) {
  v.set_piece(n);
  uint8_t search[256];
  int rc = v.make_search(search);
  return rc != 0 ? rc : dfind(v.c(), 1, search, 2, 1);
}

// The same, a failure logged.
int find_piece(KeyView& v, uint32_t n) {
  int rc = find_piece_quiet(v, n);
  if (rc != 0 && rc != TL_NOTFOUND) issue_err_msg(v.ctx(), v.name(), rc, 10);
  return rc;
}

// Adds piece i with the key's alternate keys.
int add_piece(KeyView& v, uint32_t i, const uint8_t* data, uint32_t len) {
  v.set_piece(i);
  v.point_keys();
  v.point_data(data, len);
  int rc = dadd(v.c(), v.fields().dl);
  if (rc != 0) issue_err_msg(v.ctx(), v.name(), rc, 9);
  return rc;
}

// Rewrites the piece at the position with new data, keeping its stored
// alternate keys.
int rewrite_piece(KeyView& v, uint8_t* scratch, const uint8_t* data, uint32_t len) {
  Fields& f = v.fields();
  uint8_t stored_key[256];
  uint8_t alt[kAltKeyLen];
  uint8_t alt3[4];
  f.dl[0].data = stored_key;
  f.dl[0].len = static_cast<int16_t>(v.key_len());
  if (f.alt2 >= 0) f.dl[f.alt2].data = alt;
  if (f.alt3 >= 0) f.dl[f.alt3].data = alt3;
  f.dl[f.data].data = scratch;
  f.dl[f.data].len = static_cast<int16_t>(kDbMaxRecLen);
  int rc = dread(v.c(), f.dl);
  if (rc != 0) {
    issue_err_msg(v.ctx(), v.name(), rc, 7);
    return rc;
  }
  if ((rc = dlock(v.c())) != 0) {
    issue_err_msg(v.ctx(), v.name(), rc, 12);
    return rc;
  }
  f.dl[0].data = v.key();
  v.point_data(data, len);
  rc = dupdate(v.c(), f.dl);
  if (rc != 0) issue_err_msg(v.ctx(), v.name(), rc, 13);
  if (int u = dunlock(v.c()); u != 0) co_trc2(v.ctx(), 3, TRC_DB, "db_update", "dunlock returned %d", u);
  return rc;
}

// Locks and deletes the record at the position.
int delete_here(KeyView& v) {
  int rc = dlock(v.c());
  if (rc != 0) {
    issue_err_msg(v.ctx(), v.name(), rc, 12);
    return rc;
  }
  rc = ddelete(v.c(), v.fields().dl);
  if (rc != 0) issue_err_msg(v.ctx(), v.name(), rc, 14);
  return rc;
}

// ---- locate ------------------------------------------------------------------

// KEY_LAST: the last record, then piece 0 of its logical record.
int locate_last(KeyView& v) {
  int rc = dseq(v.c(), 1, 4);
  if (rc != 0) return rc;
  const uint8_t* at = v.position_key();
  if (!at) return TL_DAMAGED;
  if (load32le(at + v.logical_len()) == 0) return 0;
  std::memcpy(v.key(), at, v.logical_len());
  rc = find_piece_quiet(v, 0);
  if (rc == TL_NOTFOUND) {
    co_log2(v.ctx(), KVXDB136E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return TL_DAMAGED;
  }
  return rc;
}

// The engine search of one option: 0 positioned, TL_NOTFOUND none, another
// engine code on failure.
int locate_engine(KeyView& v, uint16_t option) {
  uint8_t search[256];
  int rc = v.make_search(search);
  if (rc != 0) return rc;
  switch (option) {
    case KEY_FIRST:
      return dseq(v.c(), 1, 3);
    case KEY_LAST:
      return locate_last(v);
    case KEY_EQ:
      return dfind(v.c(), 1, search, 2, 1);
    case KEY_GE:
      rc = dfind(v.c(), 1, search, 2, 3);
      return rc == TL_GREATER ? 0 : rc;
    case KEY_GT:
      return dfind(v.c(), 1, search, 2, 2);
    case KEY_LE:
      rc = dfind(v.c(), 1, search, 2, 5);
      return rc == TL_SMALLER ? 0 : rc;
    default:
      return TL_BADARG;
  }
}

}  // namespace

uint16_t db_locate(CO_CTX ctx, idxfp* handle, void* key, uint16_t option) {
  CO_TRACE_FUNCTION(ctx);
  if (option < KEY_FIRST || option > KEY_LE) {
    co_log2(ctx, KVXDB114E, nullptr, CO_MSG_LOG, nullptr, "%hu", option);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  KeyView v(ctx, handle, key);
  v.set_piece(option == KEY_GT ? kPieceLast : 0);
  int rc = locate_engine(v, option);
  if (rc == TL_NOTFOUND || rc == TL_GREATER || rc == TL_SMALLER) return co_trc_fn_.ret(DBE_NOT_FOUND);
  if (rc != 0) {
    // A search that fails otherwise is damage or an I/O failure, never "none".
    issue_err_msg(ctx, v.name(), rc, 10);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  if (option != KEY_EQ) {
    const uint8_t* at = v.position_key();
    if (!at) {
      issue_err_msg(ctx, v.name(), TL_DAMAGED, 10);
      return co_trc_fn_.ret(DBE_IO_ERROR);
    }
    std::memcpy(v.key(), at, v.key_len());
  }
  return co_trc_fn_.ret(0);
}

uint16_t db_read(CO_CTX ctx, idxfp* handle, void* buffer, uint32_t* length) {
  CO_TRACE_FUNCTION(ctx);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint16_t kl = handle->iocb->fdl[0].len;
  if (*length < kl) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  db_temp_buf piece(ctx, kDbMaxRecLen, "DB_READ", "DB_READ");
  if (!piece.get()) return co_trc_fn_.ret(DBE_IO_ERROR);
  // The key area of the buffer is the record's key; it goes back to host
  // order when the view ends.
  KeyView v(ctx, handle, out);
  Fields& f = v.fields();
  uint8_t alt[kAltKeyLen];
  uint8_t alt3[4];
  uint8_t later_key[256];  // the keys of the pieces behind the first
  uint32_t used = kl;
  for (bool first = true;; first = false) {
    f.dl[0].data = first ? out : later_key;
    f.dl[0].len = static_cast<int16_t>(kl);
    if (f.alt2 >= 0) f.dl[f.alt2].data = alt;
    if (f.alt3 >= 0) f.dl[f.alt3].data = alt3;
    v.point_data(piece.get(), kDbMaxRecLen);
    int rc = dread(v.c(), f.dl);
    if (rc != 0) {
      issue_err_msg(ctx, v.name(), rc, 7);
      return co_trc_fn_.ret(DBE_IO_ERROR);
    }
    uint32_t got = static_cast<uint16_t>(f.dl[f.data].len);
    if (got > *length - used) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
    std::memcpy(out + used, piece.get(), got);
    used += got;
    rc = dseq(v.c(), 1, 1);
    if (rc == TL_NOTFOUND) break;
    if (rc != 0) {
      issue_err_msg(ctx, v.name(), rc, 7);
      return co_trc_fn_.ret(DBE_IO_ERROR);
    }
    const uint8_t* next = v.position_key();
    if (!next || std::memcmp(next, out, v.logical_len()) != 0) break;
  }
  *length = used;
  return co_trc_fn_.ret(0);
}

uint16_t db_write(CO_CTX ctx, idxfp* handle, void* key, const void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  KeyView v(ctx, handle, key);
  const uint8_t* data;
  uint32_t data_len;
  if (!data_of(v, record, length, &data, &data_len)) return co_trc_fn_.ret(DBE_BAD_RECORD);
  Pieces p(data_len, v.key_len());
  ChangeTxn txn(v);
  if (txn.failed()) return co_trc_fn_.ret(DBE_IO_ERROR);
  for (uint32_t i = 0; i < p.count; ++i)
    if (add_piece(v, i, data + i * p.size, p.len_of(i, data_len)) != 0) return co_trc_fn_.ret(txn.finish(false));
  return co_trc_fn_.ret(txn.finish(true));
}

uint16_t db_update(CO_CTX ctx, idxfp* handle, void* key, const void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  KeyView v(ctx, handle, key);
  const uint8_t* data;
  uint32_t data_len;
  if (!data_of(v, record, length, &data, &data_len)) return co_trc_fn_.ret(DBE_BAD_RECORD);
  db_temp_buf scratch(ctx, kDbMaxRecLen, "DB_READ", "DB_READ");
  if (!scratch.get()) return co_trc_fn_.ret(DBE_IO_ERROR);
  int rc = find_piece(v, 0);
  if (rc == TL_NOTFOUND) return co_trc_fn_.ret(DBE_NOT_FOUND);
  if (rc != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  Pieces p(data_len, v.key_len());
  ChangeTxn txn(v);
  if (txn.failed()) return co_trc_fn_.ret(DBE_IO_ERROR);
  bool exists = true;
  for (uint32_t i = 0; i < p.count; ++i) {
    const uint8_t* part = data + i * p.size;
    uint32_t len = p.len_of(i, data_len);
    v.set_piece(i);
    rc = exists ? rewrite_piece(v, scratch.get(), part, len) : add_piece(v, i, part, len);
    if (rc != 0) return co_trc_fn_.ret(txn.finish(false));
    rc = find_piece(v, i + 1);
    if (rc != 0 && rc != TL_NOTFOUND) return co_trc_fn_.ret(txn.finish(false));
    exists = rc == 0;
  }
  // The old record was longer: its further pieces go.
  for (uint32_t i = p.count; exists; ++i) {
    if (delete_here(v) != 0) return co_trc_fn_.ret(txn.finish(false));
    rc = find_piece(v, i + 1);
    if (rc != 0 && rc != TL_NOTFOUND) return co_trc_fn_.ret(txn.finish(false));
    exists = rc == 0;
  }
  return co_trc_fn_.ret(txn.finish(true));
}

uint16_t db_delete(CO_CTX ctx, void* key, idxfp* handle) {
  CO_TRACE_FUNCTION(ctx);
  KeyView v(ctx, handle, key);
  int rc = find_piece(v, 0);
  if (rc == TL_NOTFOUND) return co_trc_fn_.ret(DBE_NOT_FOUND);
  if (rc != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  ChangeTxn txn(v);
  if (txn.failed()) return co_trc_fn_.ret(DBE_IO_ERROR);
  uint8_t search[256];
  if (int mk = v.make_search(search); mk != 0) {
    issue_err_msg(ctx, v.name(), mk, 10);
    return co_trc_fn_.ret(txn.finish(false));
  }
  for (;;) {
    if (delete_here(v) != 0) return co_trc_fn_.ret(txn.finish(false));
    rc = dfind(v.c(), 1, search, 2, 2);
    if (rc == TL_NOTFOUND) {
      co_trc2(ctx, 3, TRC_DB, __func__, "EOF: no more records to delete");
      break;
    }
    if (rc != 0) {
      issue_err_msg(ctx, v.name(), rc, 10);
      return co_trc_fn_.ret(txn.finish(false));
    }
    const uint8_t* at = v.position_key();
    if (!at || std::memcmp(at, v.key(), v.logical_len()) != 0) {
      co_trc2(ctx, 3, TRC_DB, __func__, "No more records to delete");
      break;
    }
    std::memcpy(search + 1 + v.logical_len(), at + v.logical_len(), 4);
  }
  return co_trc_fn_.ret(txn.finish(true));
}

uint16_t get_keyed_alt(CO_CTX ctx, int32_t db_id, idxfp* handle, void* key, uint16_t key_len, void* buffer,
                       uint32_t buffer_len) {
  CO_TRACE_FUNCTION(ctx);
  if ((db_id != DB_COI && db_id != DB_COO) || handle->iocb->db_id != DB_COO) {
    co_trc2(ctx, 3, TRC_DB, __func__, "bad db_id %lu", static_cast<unsigned long>(db_id));
    return co_trc_fn_.quit(DBE_BAD_DB_ID);
  }
  // The whole 124-byte key buffer goes to the stored order: both keys.
  KeyView v(ctx, handle, key, kDbAltKeysNbo);
  db_temp_buf work(ctx, key_len + 0xFFFFu, "GET_K_ALT");
  if (!work.get()) return co_trc_fn_.ret(DBE_IO_ERROR);
  Fields& f = v.fields();
  v.set_piece(0);
  v.point_keys();
  // 28 looks the record up by the correlator (key 2), 29 by the request key.
  const int keyno = db_id == DB_COI ? 2 : 1;
  const int field = db_id == DB_COI ? f.alt2 : 0;
  uint8_t search[256];
  int rc = dmakekey(v.c(), keyno, f.dl, field, search);
  if (rc == 0) rc = dfind(v.c(), keyno, search, f.dl[field].keytype, 1);
  if (rc == TL_NOTFOUND) return co_trc_fn_.ret(DBE_NOT_FOUND);
  if (rc != 0) {
    issue_err_msg(ctx, v.name(), rc, 10);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  if (static_cast<uint32_t>(int_key_len[db_id]) > buffer_len) return co_trc_fn_.ret(0);
  // Only the first piece: a correlator record is always shorter than one.
  uint8_t* ext = work.get();
  f.dl[0].data = ext;
  f.dl[f.alt2].data = ext + kSnacorrKeyLen;
  v.point_data(ext + DB_CORR_KEY_LEN, kDbMaxRecLen);
  if ((rc = dread(v.c(), f.dl)) != 0) {
    issue_err_msg(ctx, v.name(), rc, 7);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  const uint32_t ext_len = DB_CORR_KEY_LEN + static_cast<uint16_t>(f.dl[f.data].len);
  std::memset(buffer, 0, buffer_len);
  if (kDbAltKeysNbo) convert_key_nbo(ctx, db_id, ext, 2);
  return co_trc_fn_.ret(parse_keyed(ctx, db_id, ext, buffer, &ext_len, &buffer_len));
}

void convert_key_nbo(CO_CTX ctx, int32_t db_id, void* key, uint16_t) {
  const KeyLayout* layout = layout_of(db_id);
  if (!layout) {
    co_trc2(ctx, 5, TRC_DB, __func__, "No conversion needed for db_id %lu", static_cast<unsigned long>(db_id));
    return;
  }
  auto* k = static_cast<uint8_t*>(key);
  for (const KeyField* f = layout->fields; f->label; ++f) {
    if (f->kind == 4 || f->kind == 'k') {
      flip32(k + f->offset);
    } else if (f->kind == 2) {
      flip16(k + f->offset);
    }
  }
}

void trace_key(CO_CTX ctx, int32_t db_id, const void* key) {
  if (!co_trc_test(ctx, 0, TRC_DB)) return;
  const KeyLayout* layout = layout_of(db_id);
  if (!layout) {
    co_trc2(ctx, 5, TRC_DB, __func__, "Invalid db_id %lu", static_cast<unsigned long>(db_id));
    return;
  }
  const auto* k = static_cast<const uint8_t*>(key);
  co_trc2(ctx, 0, TRC_DB, __func__, "%s", layout->heading);
  for (const KeyField* f = layout->fields; f->label; ++f) {
    if (f->kind == 'k') {
      co_trc2(ctx, 0, TRC_DB, __func__, "     %s = By %s", f->label, load32le(k + f->offset) == 1 ? "Target" : "CF");
    } else if (f->kind == 4) {
      co_trc2(ctx, 0, TRC_DB, __func__, "     %s = %lu", f->label, static_cast<unsigned long>(load32le(k + f->offset)));
    } else if (f->kind == 2) {
      uint16_t v;
      std::memcpy(&v, k + f->offset, 2);
      co_trc2(ctx, 0, TRC_DB, __func__, "     %s = %hu", f->label, v);
    } else {
      co_trc2(ctx, 0, TRC_DB, __func__, "     %s = %.*s", f->label, f->len, reinterpret_cast<const char*>(k + f->offset));
    }
  }
}

void issue_err_msg(CO_CTX ctx, const char* name, int code, uint16_t function) {
  if (code == TL_WRITE) co_log2(ctx, KVXDB057E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", name, 28L);
  auto log_name = [&](uint16_t msg) { co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", name); };
  auto log_code = [&](uint16_t msg) {
    co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", name, static_cast<int16_t>(code));
  };
  switch (function) {
    case 1: return log_code(KVXDB116E);
    case 5: return log_code(KVXDB117E);
    case 6: return log_name(KVXDB118E);
    case 7: return log_name(code == -1 ? KVXDB119E : code == TL_DESCMISMATCH ? KVXDB120E : KVXDB121E);
    case 9: return log_name(KVXDB122E);
    case 10: return log_code(KVXDB123E);
    case 12: return log_name(code == TL_RECLOCKED ? KVXDB124E : KVXDB125E);
    case 13: return log_name(code == -1 ? KVXDB126E : code == TL_DESCMISMATCH ? KVXDB120E : KVXDB128E);
    case 14: return log_name(code == TL_DESCMISMATCH ? KVXDB120E : KVXDB129E);
    case 15: return log_code(KVXDB130E);
    case 16: return log_code(KVXDB131E);
    default:
      co_log2(ctx, KVXDB115E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", name, function);
  }
}
