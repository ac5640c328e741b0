// The five encoders of server objects: a store request that carries a data
// object, a change-management request, a fetch request, a delete request
// and a report. Each validates its parameters and creates the object file
// (ss_val_parms), builds the header in the work space's header buffer
// through the bounded writer, and writes the object file (ss_enc_tail):
//
//   offset 0    object record (GS_OBJ_REC, 308 bytes, host order)
//   offset 308  header, then the tail (0x1542 0x1543 0x154C, or 0x154C alone)
//
// With a data object the header length stops before the tail (12 bytes)
// and the get/store service splices the data object in between; without
// one the header length covers everything and the tail length is 0.
//
// The object file stays on disk after a failure; the caller removes it with
// its UFID. Every encoder closes it on its way out.
#include <cstring>
#include <span>

#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/fs.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ssint.h"
#include "mora/fs/fs_ufid.h"

namespace {

// Results go back to the caller and into the log. The points further down only tell log entries
// apart, so one result can occur with several points. Result 23 is special: ss_enc_rpt_obj accepts
// it from ss_val_parms and goes on.
constexpr uint16_t kRcBadSource = 20, kRcBadTarget = 21, kRcBadDecoder = 22, kRcNames = 23, kRcUnknownObject = 24,
                   kRcNoDist = 13, kRcNoParm = 14, kRcUserData = 25;
constexpr uint16_t kPointNameObj = 41, kPointCreate = 42, kPointWrite = 51, kPointMod = 81;
// Both limits bound the bytes the caller passes, so the four bytes of LL and id that Header::begin
// writes are already taken off: 2044 bytes of user data make a variable of 2048, and 8 make one of
// 12.
constexpr uint32_t kUserDataMax = SO_USER_DATA_MAX - SO_GDS_HEADER;  // 2044
constexpr uint32_t kUserDataMin = SO_USER_DATA_MIN - SO_GDS_HEADER;  // 8

// Logs and nothing more. Callers join it to their return with a comma, so the result must be named
// twice: once for the log and once for the caller.
void internal(CO_CTX ctx, uint16_t result, uint16_t point) {
  co_log2(ctx, KVXFS007E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd", result, int16_t(point));
}

// The object file is closed on every way out of an encoder.
struct CloseObject {
  CO_CTX ctx;
  SSI_TWS* tws;
  // The guard is set up before ss_val_parms resets the handle, so an encoder that refuses its
  // parameters early acts on the handle the work space came in with. That handle must be -1 or
  // open. Setting -1 afterwards prevents a second close through the same work space.
  ~CloseObject() {
    if (tws->obj_handle >= 0) co_close(ctx, tws->obj_handle);
    tws->obj_handle = -1;
  }
};

// The header as it is built: variables whose LL is filled in when they end.
class Header {
 public:
  explicit Header(SSI_TWS* tws) : tws_(tws), pos_(tws->header) {}
  // Writes an LL of 0 as a placeholder and returns its address, which end needs later. Whatever is
  // written between the two calls counts as content of the variable.
  uint8_t* begin(uint16_t id) {
    uint8_t* at = pos_;
    put([&](co::ByteWriter& w) { w.u16(0), w.u16(id); });
    return at;
  }
  // The LL is big-endian and counts its own four header bytes: begin followed by a 5-byte
  // sub-field gives 9. After an overflow nothing is stored, because the bytes at `at` may not have
  // been written at all.
  void end(uint8_t* at) {
    if (ok_) co::bytes::store16be(at, uint16_t(pos_ - at));
  }
  // A variable of LL 4 (unit prefixes and suffixes).
  void empty(uint16_t id) { end(begin(id)); }
  void bytes(const void* data, size_t n) {
    put([&](co::ByteWriter& w) { w.bytes(data, n); });
  }
  // Each call makes a fresh bounded writer at the current position and moves the position through
  // ss_advance. A failure sticks, since ok_ is not set back to true. Encoders can therefore chain
  // writes without checking each one and leave the test to finish.
  template <class F>
  void put(F f) {
    co::ByteWriter w = ss_writer_at(tws_, pos_);
    f(w);
    if (ss_advance(w, &pos_) != 0) ok_ = false;
  }
  // A content writer of the other modules (ss_enc_desc, ss_enc_tran, ...):
  // its own result other than "no room".
  uint16_t content(uint16_t rc) {
    // Lack of room becomes 0 here so that the encoder runs on to finish, which reports it in one
    // place. Other results go back for the caller to act on.
    if (rc == SS_RC_NO_ROOM) ok_ = false;
    return rc == SS_RC_NO_ROOM ? 0 : rc;
  }
  // Hands out the position itself, so a content writer that moves it also moves what end and size
  // measure.
  uint8_t** at() { return &pos_; }
  bool ok() const { return ok_; }
  uint32_t size() const { return uint32_t(pos_ - tws_->header); }

 private:
  SSI_TWS* tws_;
  uint8_t* pos_;
  bool ok_ = true;
};

// Server instructions 0x1531 with the sub-fields given (key order).
void put_instructions(Header& h, const uint8_t* dec, const uint8_t* src, const uint8_t* tgt) {
  uint8_t* at = h.begin(SO_ID_REQUEST);
  // The first byte of a sub-field is its length including itself and the key: 4 for two decoder
  // bytes, 5 for three source or target bytes. A null pointer leaves its sub-field out. With all
  // three present the variable has LL 4 + 4 + 5 + 5 = 18.
  h.put([&](co::ByteWriter& w) {
    if (dec) w.u8(4), w.u8(SO_KEY_DECODER), w.bytes(dec, 2);
    if (src) w.u8(5), w.u8(SO_KEY_SOURCE), w.bytes(src, 3);
    if (tgt) w.u8(5), w.u8(SO_KEY_TARGET), w.bytes(tgt, 3);
  });
  h.end(at);
}

// 0x1533, 0x1536 and 0x1537 with its class sub-field; the class bytes are
// returned so that an encoder may fill them in later.
uint8_t* put_units_and_class(Header& h, uint32_t classification) {
  h.empty(SO_ID_UNIT_1533);
  h.empty(SO_ID_UNIT_1536);
  uint8_t* at = h.begin(SO_ID_CLASS);
  // Taken between begin and put, while the position stands at the start of the sub-field. One line
  // later it would point past the class bytes.
  uint8_t* value = *h.at() + SO_SUBFIELD_HEADER;
  h.put([&](co::ByteWriter& w) { w.u8(6), w.u8(SO_KEY_CLASS), w.u32(classification); });
  h.end(at);
  // Null after an overflow, when the four class bytes may not exist. set_class then does nothing.
  return h.ok() ? value : nullptr;
}

// Overwrites four bytes in place, so no LL changes and variables may already follow. This lets an
// encoder write the class as 0 and supply the object type once the catalog entry has been read.
void set_class(uint8_t* value, uint32_t classification) {
  if (value) co::bytes::store32be(value, classification);
}

// 0x1538 with the names of `parm`: 0, 23 or -1.
uint16_t put_names(CO_CTX ctx, SSI_TWS* tws, Header& h, const FS_OBJ_PARM* parm, uint16_t store_form) {
  uint8_t* at = h.begin(SO_ID_NAMES);
  // An early return leaves the LL of the variable at 0, so the encoder must give up the header
  // when the result is not 0.
  if (uint16_t rc = ss_enc_name(ctx, tws, h.at(), parm, store_form)) return rc;
  h.end(at);
  return 0;
}

// The length must have passed user_data_fits. Callers skip this for absent data, so no empty
// variable is written.
void put_user_data(Header& h, uint16_t len, const void* data) {
  uint8_t* at = h.begin(SO_ID_USER_DATA);
  h.bytes(data, len);
  h.end(at);
}

// User data that a 0x1539 variable can carry (none, or 8 to 2044 bytes).
bool user_data_fits(CO_CTX ctx, uint16_t len, const void* data, uint16_t point) {
  // A null pointer or a zero length each means no user data, whatever the other argument says.
  // Otherwise 7 bytes are refused, 8 and 2044 pass, and 2045 are refused.
  if (data == nullptr || len == 0 || (len >= kUserDataMin && len <= kUserDataMax)) return true;
  co_trc2(ctx, 2, TRC_FS, "ss_encode", "user data of %hu bytes cannot be carried", len);
  internal(ctx, kRcUserData, point);
  return false;
}

// Returns true so that the caller can record the fault and go on checking. Several bad source or
// target bytes are thus each traced before the single log entry.
bool instruction_bad(CO_CTX ctx, const char* what, int value) {
  co_trc2(ctx, 2, TRC_FS, "ss_val_parms", what, value);
  return true;
}

// The decoder instruction has two bytes, so the third is read only when n allows it and is logged
// as 0 otherwise.
uint16_t refuse_instruction(CO_CTX ctx, uint16_t result, const uint8_t* b, size_t n) {
  co_log2(ctx, KVXFS011E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hx|%hx|%hx", result, uint16_t(b[0]), uint16_t(b[1]),
          uint16_t(n > 2 ? b[2] : 0));
  return result;
}

// Checks the instructions given; byte 1 goes back with its low nibble clear.
uint16_t check_instructions(CO_CTX ctx, uint8_t* src, uint8_t* tgt, uint8_t* dec) {
  // The arrays belong to the caller and are changed in place. The groups are handled one after the
  // other, so when the target is refused, byte 1 of the source has already been cleared.
  if (src) {
    bool bad = false;
    if (so_high(src[0]) != 0x00 && so_high(src[0]) != 0x10)
      bad = instruction_bad(ctx, "Bad source server instuction %d", src[0]);
    if (so_low(src[2]) > SO_XF_DECOMPRESS) bad = instruction_bad(ctx, "Bad source server transform %d", src[2]);
    // The source has an upper limit only for the report action, so 0 passes here. The target and
    // decoder checks also demand SO_REPORT_ACTION_MIN.
    if (so_high(src[1]) > SO_REPORT_ACTION_MAX) bad = instruction_bad(ctx, "Bad Source server report act %d", src[1]);
    if (bad) return refuse_instruction(ctx, kRcBadSource, src, 3);
    src[1] = so_high(src[1]);
  }
  if (tgt) {
    bool bad = false;
    // Byte 0 of the target carries two values, the function in the high nibble and the exception
    // in the low one, and each is checked against its own range.
    if (so_high(tgt[0]) > SO_FN_STORE) bad = instruction_bad(ctx, "Bad target server instuction %d", tgt[0]);
    if (so_low(tgt[2]) > SO_XF_DECOMPRESS) bad = instruction_bad(ctx, "Bad target server transform %d", tgt[2]);
    if (so_low(tgt[0]) < SO_EXC_MIN || so_low(tgt[0]) > SO_EXC_MAX)
      bad = instruction_bad(ctx, "Bad target server exception %d", tgt[0]);
    if (so_high(tgt[1]) < SO_REPORT_ACTION_MIN || so_high(tgt[1]) > SO_REPORT_ACTION_MAX)
      bad = instruction_bad(ctx, "Bad target server report act %d", tgt[1]);
    if (bad) return refuse_instruction(ctx, kRcBadTarget, tgt, 3);
    tgt[1] = so_high(tgt[1]);
  }
  if (dec) {
    if (dec[0] != SO_DECODER_BYTE0 || so_high(dec[1]) < SO_REPORT_ACTION_MIN ||
        so_high(dec[1]) > SO_REPORT_ACTION_MAX)
      return refuse_instruction(ctx, kRcBadDecoder, dec, 2);
    dec[1] = so_high(dec[1]);
  }
  return 0;
}

uint16_t catalog_failure(CO_CTX ctx, SSI_TWS* tws, uint16_t rc, const dc_glob* name) {
  char dotted[FS_DOTTED_LEN];
  fs_dotted(ctx, name, dotted);
  co_log2(ctx, KVXFS038E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, dotted);
  ss_snacr_basic(ctx, tws, SO_SENSE_GENERAL);
  return SS_RC_FAILED;
}

// The catalog entry of an exact name into the work space: 0, 23 (not
// catalogued, KVXFS007E with `point`) or -1.
uint16_t read_entry(CO_CTX ctx, SSI_TWS* tws, const dc_glob* name, uint16_t point) {
  // db_get takes the address of a non-const key pointer, so the key is a local copy and the
  // caller's const name stays out of reach.
  dc_glob key_name = *name;
  void* key = &key_name;
  const uint16_t rc = db_get(ctx, DB_CAT, 1, &key, &tws->entry, sizeof tws->entry);
  // A name that is not catalogued is reported as a parameter error, without sense data. Any other
  // database failure goes through catalog_failure, which sets sense data and returns SS_RC_FAILED.
  if (rc == DBE_NOT_FOUND) {
    internal(ctx, kRcNames, point);
    return kRcNames;
  }
  return rc == 0 ? 0 : catalog_failure(ctx, tws, rc, name);
}

uint16_t no_room(CO_CTX ctx, SSI_TWS* tws) {
  co_trc2(ctx, 2, TRC_FS, "ss_enc_tail", "header buffer full");
  ss_snacr_basic(ctx, tws, SO_SENSE_GENERAL);
  return SS_RC_FAILED;
}

dc_compress catalog_record(const cat_entry& e) {
  dc_compress c;
  // Copies bytes out of the entry's array, which therefore need not be aligned as a dc_compress
  // but must be at least as long as one.
  std::memcpy(&c, e.compress, sizeof c);
  return c;
}

// Writes the tail and the object file: 0 or -1.
uint16_t finish(CO_CTX ctx, SSI_TWS* tws, Header& h, bool unit_suffixes) {
  // The sticky overflow mark is tested here, before anything reaches the object file, so a header
  // with a piece missing is not written.
  if (!h.ok()) return no_room(ctx, tws);
  return ss_enc_tail(ctx, tws, h.at(), unit_suffixes);
}

}  // namespace

// Runs before any header is built. The work space stays untouched until the parameters and
// instructions have passed. After that the object record is reset and the object file created,
// open for the encoder to write.
uint16_t ss_val_parms(CO_CTX ctx, SSI_TWS* tws, uint8_t* src, uint8_t* tgt, uint8_t* dec, SS_DIST_REC* dist,
                      const FS_OBJ_PARM* parm, const FS_UFID* server_ufid) {
  CO_TRACE_FUNCTION(ctx);
  if (parm == nullptr) return internal(ctx, kRcNoParm, 38), co_trc_fn_.ret(kRcNoParm);
  if (dist == nullptr) return internal(ctx, kRcNoDist, 39), co_trc_fn_.ret(kRcNoDist);
  if (dist->snacr == nullptr) return internal(ctx, kRcNoDist, 391), co_trc_fn_.ret(kRcNoDist);
  if (uint16_t rc = check_instructions(ctx, src, tgt, dec)) return co_trc_fn_.ret(rc);
  // data_size becomes 0 here, which ss_enc_tail reads as "no data object". Only ss_encode_object
  // sets it to anything else.
  std::memset(&tws->obj, 0, sizeof tws->obj);
  std::memset(&tws->obj.data_ufid, 0xFF, sizeof tws->obj.data_ufid);
  tws->dist = dist;
  tws->obj_handle = -1;
  tws->obj_name[0] = 0;
  // A bad handle means the caller's UFID is unknown and gives result 24. Other failures are
  // handled as file errors through ss_fail_file.
  if (uint16_t rc = db_ufid_getname(ctx, server_ufid, nullptr, nullptr, tws->obj_name); rc != 0) {
    if (rc == FM_RC_BAD_HANDLE) return internal(ctx, kRcUnknownObject, 40), co_trc_fn_.ret(kRcUnknownObject);
    return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointNameObj, tws->obj_name));
  }
  // Truncation matters when a file of this name already exists: leftover bytes would otherwise
  // remain behind a shorter object.
  if (uint16_t rc = co_open(ctx, tws->obj_name, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC, &tws->obj_handle); rc != 0) {
    tws->obj_handle = -1;
    return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointCreate, tws->obj_name));
  }
  // This test must stay last. ss_enc_rpt_obj carries on after result 23 and relies on the work
  // space being set up and the object file being open by then.
  if (parm->fetch_kind == FS_NAME_NONE && parm->store_kind == FS_NAME_NONE && parm->delete_kind == FS_NAME_NONE) {
    co_trc2(ctx, 2, TRC_FS, "ss_val_parms", "No global name supplied");
    return co_trc_fn_.ret(kRcNames);
  }
  return co_trc_fn_.ret(uint16_t{0});
}

// The suffixes close the units in the reverse of the order in which put_units_and_class opened
// them. Pass unit_suffixes only if both prefixes were written.
uint16_t ss_enc_tail(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, uint16_t unit_suffixes) {
  CO_TRACE_FUNCTION(ctx);
  co::ByteWriter w = ss_writer_at(tws, *pos);
  if (unit_suffixes) w.u16(4), w.u16(SO_ID_SUFFIX_1536), w.u16(4), w.u16(SO_ID_SUFFIX_1533);
  w.u16(4), w.u16(SO_ID_SUFFIX);
  if (ss_advance(w, pos) != 0) return co_trc_fn_.ret(no_room(ctx, tws));
  const uint32_t written = uint32_t(*pos - tws->header);
  // With a data object the encoder must have set header_len before the tail was added: a header of
  // 200 bytes gives written = 212 and tail_len = 12. Without one, header_len becomes 212 and any
  // earlier value is replaced.
  if (tws->obj.data_size > 0) {
    tws->obj.tail_len = written - tws->obj.header_len;
  } else {
    tws->obj.header_len = written;
    tws->obj.tail_len = 0;
  }
  // The record goes first because it sits at offset 0, and only now because it carries the two
  // lengths just settled. The header length is passed as 16 bits, so the header must stay below 64
  // KB.
  uint16_t rc = co_write(ctx, tws->obj_handle, &tws->obj, sizeof tws->obj);
  if (rc == 0) rc = co_write(ctx, tws->obj_handle, tws->header, uint16_t(written));
  if (rc != 0) return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointWrite, tws->obj_name));
  // Counts data, header and tail but not the object record. The sum is formed in 64 bits so that a
  // large data_size cannot wrap it.
  tws->dist->capacity =
      so_capacity_class(uint64_t{tws->obj.data_size} + tws->obj.header_len + tws->obj.tail_len);
  return co_trc_fn_.ret(uint16_t{0});
}

// Reads the catalog entry and the data file, transforms the file first if the source instruction
// asks for it, then describes the result in the header. The source instruction steers the work
// done here and is not sent; only the target instruction goes into the header.
uint16_t ss_encode_object(CO_CTX ctx, SSI_TWS* tws, uint8_t* src, uint8_t* tgt, const FS_OBJ_PARM* parm,
                          SS_DIST_REC* dist, const FS_UFID* server_ufid, const dc_compress* comp, uint16_t user_len,
                          const void* user_data, const char* server_name, const char* target_name,
                          uint32_t origin_size) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "ss_encode_object";
  fs_ver_reg(ctx);
  CloseObject closer{ctx, tws};
  if (src == nullptr || tgt == nullptr) {
    co_trc2(ctx, 2, TRC_FS, fn, "No src/target server parameters");
    return internal(ctx, kRcBadTarget, 510), co_trc_fn_.ret(kRcBadTarget);
  }
  // Checked ahead of ss_val_parms, so unsuitable user data is refused before an object file is
  // created.
  if (!user_data_fits(ctx, user_len, user_data, 512)) return co_trc_fn_.ret(kRcUserData);
  if (uint16_t rc = ss_val_parms(ctx, tws, src, tgt, nullptr, dist, parm, server_ufid)) return co_trc_fn_.ret(rc);
  const uint16_t src_transform = so_low(src[2]);
  // Saved because the next line may rewrite tgt[2], while the test for the transform variable
  // further down asks what the caller requested.
  const uint8_t tgt_transform_given = tgt[2];
  // Fills in the high nibble only when the caller left it empty; a value already there is kept. It
  // must happen before put_instructions copies the bytes into the header.
  if (so_high(tgt[2]) == 0) tgt[2] = tgt[2] == SO_XF_DECOMPRESS ? 0x12 : uint8_t(SO_XF_APPLY | tgt[2]);
  if (parm->store_kind == FS_NAME_NONE || parm->fetch_kind == FS_NAME_NONE || parm->data_file_len == 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "Store Name supplied but no data file name");
    return internal(ctx, kRcNames, 6), co_trc_fn_.ret(kRcNames);
  }
  tws->server_name = server_name;
  tws->target_name = target_name;
  // The precision stops the read at the end of data_file, so that field need not be terminated.
  // The copy is terminated, and cut if it is too long.
  std::snprintf(tws->obj.data_name, sizeof tws->obj.data_name, "%.*s", int(sizeof parm->data_file),
                parm->data_file);
  tws->obj.data_ufid = parm->data_ufid;
  tws->obj.data_ufid.use_id = FM_NONE;
  tws->report = 0;
  Header h(tws);
  put_instructions(h, nullptr, nullptr, tgt);
  // The object type is not known before the catalog entry is read, so the class goes in as 0 and
  // is filled in below.
  uint8_t* class_value = put_units_and_class(h, 0);
  if (uint16_t rc = read_entry(ctx, tws, &parm->fetch_name, 7)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = ss_read_mod(ctx, tws, kPointMod)) return co_trc_fn_.ret(rc);
  tws->obj.data_size = tws->mod.size;
  const auto mod_before = tws->mod;  // the names carry the date and time of the file as catalogued
  set_class(class_value, tws->entry.obj_type);
  // A comp whose kind is 0 counts as not given, and the catalog's compression details are used.
  dc_compress record = comp != nullptr && comp->kind != 0 ? *comp : catalog_record(tws->entry);
  tws->compressed = tws->entry.caller91 == 1;
  // Must be settled before the transformation replaces data_size. A file of 10000 bytes compressed
  // to 4000 gets data_size 4000 and alloc_size 10000. A nonzero origin_size, say 12000, overrides
  // that. Without source compression and without origin_size the value is 0.
  uint32_t alloc_size = src_transform == SO_XF_COMPRESS ? tws->obj.data_size : 0;
  if (origin_size != 0) alloc_size = origin_size;
  if (src_transform == SO_XF_COMPRESS || src_transform == SO_XF_DECOMPRESS) {
    if (uint16_t rc = ss_src_comp(ctx, tws, src_transform, &record)) return co_trc_fn_.ret(rc);
    // The transformation may change the size of the file, so its details are read again and
    // data_size is taken from the result.
    if (uint16_t rc = ss_read_mod(ctx, tws, kPointMod)) return co_trc_fn_.ret(rc);
    tws->obj.data_size = tws->mod.size;
  } else {
    co_trc2(ctx, 2, TRC_FS, fn, "No source compression action  specified");
    // Without a source transformation a caller's comp is dropped, and the record describes the
    // data as catalogued.
    record = catalog_record(tws->entry);
  }
  const auto mod_after = tws->mod;
  // put_names works from tws->mod, so the earlier details are put in place for that one call. The
  // later ones are restored before the result is tested, so a failure does not leave the old ones
  // behind.
  tws->mod = mod_before;
  const uint16_t names_rc = put_names(ctx, tws, h, parm, 1);
  tws->mod = mod_after;
  if (names_rc != 0) return co_trc_fn_.ret(names_rc);
  if (user_data != nullptr && user_len != 0) put_user_data(h, user_len, user_data);
  if (tws->entry.description[0] != 0 || ss_text_ccsid(tws->entry) != 0) {
    uint8_t* at = h.begin(SO_ID_DESCRIPTION);
    h.content(ss_enc_desc(ctx, tws, h.at()));
    h.end(at);
  }
  const uint8_t given = so_low(tgt_transform_given);
  // Also written when the target was asked for no transformation but the catalog entry marks the
  // data as compressed.
  if (given == SO_XF_COMPRESS || given == SO_XF_DECOMPRESS || tws->compressed) {
    uint8_t* at = h.begin(SO_ID_TRANSFORM);
    if (uint16_t rc = h.content(ss_enc_tran(ctx, tws, h.at(), &record, 1))) return co_trc_fn_.ret(rc);
    h.end(at);
  }
  // An empty data file gets no allocation variable, and ss_enc_tail then treats the object as one
  // without data.
  if (tws->obj.data_size > 0) {
    uint8_t* at = h.begin(SO_ID_ALLOCATION);
    h.content(ss_enc_alloc(ctx, tws, h.at(), alloc_size, parm->text_rec_len));
    h.end(at);
  }
  // Must come after the last header variable and before finish, because ss_enc_tail derives the
  // tail length from it.
  tws->obj.header_len = h.size();
  co_trc2(ctx, 2, TRC_FS, fn, "Object has tail - header len = %d", int(tws->obj.header_len));
  return co_trc_fn_.ret(finish(ctx, tws, h, true));
}

// No catalog entry is read here: the class comes from the caller and can be written at once.
// data_size stays 0 from ss_val_parms, so the header length covers the tail too.
uint16_t ss_enc_cm_obj(CO_CTX ctx, SSI_TWS* tws, uint8_t* dec, const FS_OBJ_PARM* parm, SS_DIST_REC* dist,
                       const FS_UFID* server_ufid, const char* server_name, const char* target_name,
                       uint32_t classification) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  CloseObject closer{ctx, tws};
  if (dec == nullptr) {
    co_trc2(ctx, 2, TRC_FS, "ss_enc_cm_obj", "No decoder server parameters");
    return internal(ctx, kRcBadDecoder, 200), co_trc_fn_.ret(kRcBadDecoder);
  }
  if (uint16_t rc = ss_val_parms(ctx, tws, nullptr, nullptr, dec, dist, parm, server_ufid)) return co_trc_fn_.ret(rc);
  tws->server_name = server_name;
  tws->target_name = target_name;
  tws->report = 0;
  Header h(tws);
  put_instructions(h, dec, nullptr, nullptr);
  put_units_and_class(h, classification);
  if (uint16_t rc = put_names(ctx, tws, h, parm, 0)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(finish(ctx, tws, h, true));
}

uint16_t ss_enc_x_to_req(CO_CTX ctx, SSI_TWS* tws, uint8_t* src, uint8_t* tgt, uint8_t* dec,
                         const FS_OBJ_PARM* parm, SS_DIST_REC* dist, const FS_UFID* server_ufid,
                         const dc_compress* comp) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "ss_enc_x_to_req";
  fs_ver_reg(ctx);
  CloseObject closer{ctx, tws};
  if (src == nullptr || tgt == nullptr || dec == nullptr) {
    co_trc2(ctx, 2, TRC_FS, fn, "No source/target/decoder server parameters");
    return internal(ctx, kRcBadSource, 10), co_trc_fn_.ret(kRcBadSource);
  }
  if (uint16_t rc = ss_val_parms(ctx, tws, src, tgt, dec, dist, parm, server_ufid)) return co_trc_fn_.ret(rc);
  // The low nibbles are kept because the next two lines replace the high ones, discarding what the
  // caller had there. Both rewrites must precede put_instructions, which copies the bytes.
  const uint8_t src_transform = so_low(src[2]), tgt_transform = so_low(tgt[2]);
  src[2] = uint8_t(SO_XF_FETCH_SOURCE | src_transform);
  // A target decompression is made conditional on the data being compressed; other transforms get
  // the plain apply form.
  tgt[2] = uint8_t((tgt_transform == SO_XF_DECOMPRESS ? SO_XF_IF_COMPRESSED : SO_XF_APPLY) | tgt_transform);
  tws->server_name = tws->target_name = nullptr;
  tws->report = 0;
  Header h(tws);
  put_instructions(h, dec, src, tgt);
  put_units_and_class(h, 0);
  if (uint16_t rc = put_names(ctx, tws, h, parm, 0)) return co_trc_fn_.ret(rc);
  auto transforms = [](uint8_t t) { return t == SO_XF_COMPRESS || t == SO_XF_DECOMPRESS; };
  if (transforms(src_transform) || transforms(tgt_transform)) {
    // The compression details come from the first source that has them: the caller's comp, then a
    // catalog entry matching the fetch name, then a named default with the local CCSID. A fetch
    // name without a match is therefore no error.
    dc_compress record{};
    if (comp != nullptr && comp->kind != 0) {
      record = *comp;
    } else if (fs_match_name(ctx, &parm->fetch_name, &tws->entry) == 0) {
      co_trc2(ctx, 2, TRC_FS, fn, "Using catalog compression details for Fetch");
      record = catalog_record(tws->entry);
    } else {
      co_trc2(ctx, 2, TRC_FS, fn, "Defaulting compression type for Fetch");
      record.kind = DC_COMP_NAMED;
      std::strcpy(record.name, DC_QLONLZW);
      record.ccsid = tws->local_ccsid;
    }
    uint8_t* at = h.begin(SO_ID_TRANSFORM);
    if (uint16_t rc = h.content(ss_enc_tran(ctx, tws, h.at(), &record, 0))) return co_trc_fn_.ret(rc);
    h.end(at);
  }
  return co_trc_fn_.ret(finish(ctx, tws, h, true));
}

uint16_t ss_enc_delete(CO_CTX ctx, SSI_TWS* tws, uint8_t* tgt, const FS_OBJ_PARM* parm, SS_DIST_REC* dist,
                       const FS_UFID* server_ufid) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "ss_enc_delete";
  fs_ver_reg(ctx);
  CloseObject closer{ctx, tws};
  if (tgt == nullptr) {
    co_trc2(ctx, 2, TRC_FS, fn, "No target server parameters");
    return internal(ctx, kRcBadTarget, 11), co_trc_fn_.ret(kRcBadTarget);
  }
  // A null parm passes this test on purpose of the short circuit and is refused by ss_val_parms
  // with result 14. The name test itself runs before the object file is created.
  if (parm != nullptr && (parm->delete_kind == FS_NAME_NONE || parm->fetch_kind != FS_NAME_NONE ||
                          parm->store_kind != FS_NAME_NONE)) {
    co_trc2(ctx, 2, TRC_FS, fn, "Delete name not supplied or Store/Fetch supplied");
    return internal(ctx, kRcNames, 12), co_trc_fn_.ret(kRcNames);
  }
  if (uint16_t rc = ss_val_parms(ctx, tws, nullptr, tgt, nullptr, dist, parm, server_ufid)) return co_trc_fn_.ret(rc);
  tws->server_name = tws->target_name = nullptr;
  tws->report = 0;
  Header h(tws);
  put_instructions(h, nullptr, nullptr, tgt);
  uint8_t* class_value = put_units_and_class(h, 0);
  // The object must be catalogued here, since the entry supplies its class. If it is not, the
  // result is 23 and no header is written to the object file.
  if (uint16_t rc = read_entry(ctx, tws, &parm->delete_name, 12)) return co_trc_fn_.ret(rc);
  set_class(class_value, tws->entry.obj_type);
  if (uint16_t rc = put_names(ctx, tws, h, parm, 0)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(finish(ctx, tws, h, true));
}

// Builds a report variable in place of server instructions, then the optional SNACR, then a unit
// with names and user data if there are names to give.
uint16_t ss_enc_rpt_obj(CO_CTX ctx, SSI_TWS* tws, uint8_t* dec, const uint8_t* snacr, uint16_t snacr_len,
                        const FS_OBJ_PARM* parm, SS_DIST_REC* dist, const FS_UFID* server_ufid, uint16_t user_len,
                        const void* user_data, const char* server_name, const char* target_name) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "ss_enc_rpt_obj";
  fs_ver_reg(ctx);
  CloseObject closer{ctx, tws};
  if (dec == nullptr) {
    co_trc2(ctx, 2, TRC_FS, fn, "No decoder server parameters");
    return internal(ctx, kRcBadDecoder, 9), co_trc_fn_.ret(kRcBadDecoder);
  }
  if (!user_data_fits(ctx, user_len, user_data, 902)) return co_trc_fn_.ret(kRcUserData);
  const uint16_t vrc = ss_val_parms(ctx, tws, nullptr, nullptr, dec, dist, parm, server_ufid);
  // Result 23 is let through because report_name, which ss_val_parms does not look at, may still
  // supply a name. The object file is already open at that point.
  if (vrc != 0 && vrc != kRcNames) return co_trc_fn_.ret(vrc);
  tws->server_name = server_name;
  tws->target_name = target_name;
  tws->report = 1;
  Header h(tws);
  uint8_t* at = h.begin(SO_ID_REPORT);
  h.put([&](co::ByteWriter& w) { w.u8(4), w.u8(SO_KEY_DECODER), w.bytes(dec, 2); });
  h.end(at);
  if (snacr != nullptr && snacr_len != 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "snacr supplied");
    // Copied as it stands, with no LL or id added, so the caller must pass bytes that can follow
    // the report variable directly.
    h.bytes(snacr, snacr_len);
  }
  // The unit needs its global names: user data alone would make a unit
  // without 0x1538, which a partner that keeps to the grammar refuses. A
  // report's user data is never handed to the receiver's caller, so a
  // report without names goes without it.
  const bool names = vrc != kRcNames || co_glob_count(parm->report_name) > 0;
  // No unit has been opened on this path, so the unit suffixes must be left out and the tail is
  // 0x154C alone, 4 bytes.
  if (!names) return co_trc_fn_.ret(finish(ctx, tws, h, false));
  h.empty(SO_ID_UNIT_1533);
  h.empty(SO_ID_UNIT_1536);
  if (uint16_t rc = put_names(ctx, tws, h, parm, 0)) return co_trc_fn_.ret(rc);
  if (user_data != nullptr && user_len != 0) put_user_data(h, user_len, user_data);
  return co_trc_fn_.ret(finish(ctx, tws, h, true));
}
