// Decoding a received server object: the stored header and tail are read
// back (their lengths checked against the object file first), parsed with
// the decoding grammar, whose callbacks fill the caller's records, and for
// a store request the receiving server's part of the work on the data file
// is done: the catalog entry's kind kept, the compression action applied,
// text translated, older servers' extended attributes removed, and a new
// name catalogued.
//
// Every untrusted byte is read inside a callback of the grammar: the parser
// has checked every length and bound before it calls one, and each
// callback checks its own lengths again before it copies into a buffer of
// fixed size (user data 2044, condition report 32749, description 244,
// algorithm name 12, parameters 27).
//
// Results: 0; 11 the object file is gone; 12 / 13 records missing; -1 with
// a condition report in the distribution record and its status 0xC4.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mora/cc/cc_services.h"
#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/fs.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ssint.h"
#include "mora/fs/fs_ufid.h"

namespace {

constexpr uint16_t kPointName = 46, kPointOpen = 47, kPointRecord = 48, kPointRead = 2, kPointMod = 307,
                   kPointData = 49;
constexpr uint16_t kRcNotFound = 11, kRcNoRecords = 12, kRcNoDist = 13;
constexpr uint16_t kRecordLenMax = 32763;
constexpr uint8_t kStatusStart = 0x40, kStatusFailed = 0xC4;
constexpr size_t kAlgNameLen = 12, kParmsLen = 27, kDescLen = 244, kLangLen = 3;

SSI_TWS* work(void* user) { return static_cast<SSI_TWS*>(user); }
// Offsets are relative to the start of the parse buffer. Nothing is checked here, so a callback
// has to test data_len before it reads.
const uint8_t* data_at(const NG_PRS_ENV* env, uint32_t offset) { return env->buffer + offset; }

// Builds a condition report that points at the refused bytes and returns the code by which parse()
// knows that it has a report length to record.
int16_t not_accepted(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t len) {
  ng_snacr_ud(ctx, env, entry, offset, len);
  return NG_CONDITION;
}

bool report_action_ok(uint8_t b) {
  return so_high(b) >= SO_REPORT_ACTION_MIN && so_high(b) <= SO_REPORT_ACTION_MAX;
}

// An instruction's bytes (2 or 3) into `out` (4 bytes, the rest cleared).
void copy_instruction(uint8_t* out, const uint8_t* in, uint32_t len) {
  // A two-byte instruction leaves the transform byte at 0, and bytes after the third are dropped.
  // Callers have already made sure of at least two bytes.
  std::memset(out, 0, 4);
  std::memcpy(out, in, std::min<uint32_t>(len, 3));
}

uint16_t be16(const uint8_t* p) { return co::bytes::load16be(p); }
uint32_t be32(const uint8_t* p) { return co::bytes::load32be(p); }

// Translates `n` bytes of text in place from `from` into the local code
// page: 0 or the translation's code.
uint16_t to_local(CO_CTX ctx, SSI_TWS* tws, char* text, size_t room, uint16_t from, uint16_t flag) {
  const size_t n = strnlen(text, room);
  // The text may grow or shrink in translation, so it goes through a second buffer. On failure the
  // caller's text is still as received and can be logged.
  std::string out(room, '\0');
  uint16_t in_len = uint16_t(n), out_len = uint16_t(room);
  if (uint16_t rc = co_xlate(ctx, out.data(), tws->local_ccsid, &out_len, text, from, &in_len, flag)) return rc;
  std::memset(text, 0, room);
  // One byte of room is kept for the terminator, so a result that fills the buffer loses its last
  // byte.
  std::memcpy(text, out.data(), std::min<size_t>(out_len, room - 1));
  return 0;
}

uint16_t fail(CO_CTX ctx, SSI_TWS* tws, uint32_t sense) {
  ss_snacr_basic(ctx, tws, sense);
  return SS_RC_FAILED;
}

}  // namespace

// ---- callbacks of the grammar ----------------------------------------------------

SS_CALLBACK(ss_1531_01) {
  SSI_TWS* tws = work(user);
  const uint8_t* d = data_at(env, offset);
  if (data_len < 2) return not_accepted(ctx, env, entry, offset, data_len);
  // Copied before the test, so the distribution record shows the instruction even when it is
  // refused. A filled first byte also tells ss_1531_03 that a decoder instruction came first.
  copy_instruction(tws->dist->instr, d, 2);
  if (d[0] != SO_DECODER_BYTE0 || !report_action_ok(d[1])) return not_accepted(ctx, env, entry, offset, data_len);
  return 0;
}

SS_CALLBACK(ss_1531_02) {
  SSI_TWS* tws = work(user);
  const uint8_t* d = data_at(env, offset);
  if (data_len < 2) return not_accepted(ctx, env, entry, offset, data_len);
  copy_instruction(tws->decoded->src, d, data_len);
  if (d[0] != SO_SOURCE_FETCH || !report_action_ok(d[1])) return not_accepted(ctx, env, entry, offset, data_len);
  return 0;
}

SS_CALLBACK(ss_1531_03) {
  SSI_TWS* tws = work(user);
  const uint8_t* d = data_at(env, offset);
  if (data_len < 2) return not_accepted(ctx, env, entry, offset, data_len);
  // With an instruction already in the distribution record, the target's goes to decoded->tgt;
  // otherwise it takes that place itself. ss_carried_instr relies on this choice, so the two must
  // change together.
  copy_instruction(tws->dist->instr[0] != 0 ? tws->decoded->tgt : tws->dist->instr, d, data_len);
  const uint8_t fn = so_high(d[0]), exc = so_low(d[0]);
  if (fn < SO_FN_STORE_CREATE_REPLACE || fn > SO_FN_STORE || exc < SO_EXC_MIN || exc > SO_EXC_MAX ||
      !report_action_ok(d[1]))
    return not_accepted(ctx, env, entry, offset, data_len);
  return 0;
}

SS_CALLBACK(ss_1537_81) {
  SSI_TWS* tws = work(user);
  if (data_len != 4) return not_accepted(ctx, env, entry, offset, data_len);
  // Kept twice: the entry's copy belongs to the catalog record, while ss_verify_cat_entry is later
  // handed the decoded one as the value the object brought.
  tws->decoded->classification = tws->entry.obj_type = be32(data_at(env, offset));
  return 0;
}

SS_CALLBACK(ss_1539) {
  SSI_TWS* tws = work(user);
  if (data_len > SS_USER_DATA_MAX) return not_accepted(ctx, env, entry, offset, data_len);
  std::memcpy(tws->user_data, data_at(env, offset), data_len);
  tws->user_len = *tws->user_len_out = uint16_t(data_len);
  return 0;
}

SS_CALLBACK(ss_1532) {
  SSI_TWS* tws = work(user);
  // The report is kept whole, with the structure head that lies just before offset. The test on
  // offset keeps the copy from starting before the buffer.
  const uint32_t len = data_len + SO_GDS_HEADER;
  if (offset < SO_GDS_HEADER || len > SS_SNACR_MAX) return not_accepted(ctx, env, entry, offset, data_len);
  std::memcpy(tws->decoded->snacr, data_at(env, offset - SO_GDS_HEADER), len);
  tws->decoded->snacr_len = uint16_t(len);
  return 0;
}

SS_CALLBACK(ss_153b_01) {
  SSI_TWS* tws = work(user);
  const char* fn = "ss_153b_01";
  cat_entry& e = tws->entry;
  std::memset(e.description, 0, sizeof e.description);
  std::memset(e.code_page, 0, sizeof e.code_page);
  // Text starts at byte 11, after 4 bytes of code page, 5 of language and 2 of head, so 10 bytes
  // or fewer hold none. The description cleared above then stays empty.
  if (data_len <= 10) {
    co_trc2(ctx, 2, TRC_FS, fn, "NULL Object text desc supplied - length = %d - exiting ok", int(data_len));
    return 0;
  }
  const uint8_t* d = data_at(env, offset);
  const uint16_t given = be16(d + 2);
  char lang[kLangLen + 1] = {};
  std::memcpy(lang, d + 6, kLangLen);
  char desc[kDescLen] = {};
  // The copy stops at 243 bytes so that the last one stays 0. A 10-character text arrives as 21
  // bytes, of which 21 - 11 = 10 are copied.
  std::memcpy(desc, d + 11, std::min<size_t>(data_len - 11, kDescLen - 1));
  uint16_t ccsid = tws->local_ccsid;
  if (given != tws->local_ccsid) {
    co_trc2(ctx, 2, TRC_FS, fn, "XL019: Calling co_xlate for catalog description");
    // Both texts are translated as copies and taken over together. If one fails, both stay as
    // received and the entry records the sender's code page, so the two cannot end up in different
    // ones. The failure is logged but does not refuse the object.
    char desc_x[kDescLen], lang_x[kLangLen + 1];
    std::memcpy(desc_x, desc, sizeof desc), std::memcpy(lang_x, lang, sizeof lang);
    uint16_t rc = to_local(ctx, tws, desc_x, sizeof desc_x, given, 0);
    if (rc != 0) {
      co_trc2(ctx, 2, TRC_FS, fn, "Failed to translate description %s from ccsid %hu to %hu", desc, given,
              tws->local_ccsid);
      co_log2(ctx, KVXFS080E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hu|0x%hx", desc, given, tws->local_ccsid, rc);
    } else if ((rc = to_local(ctx, tws, lang_x, sizeof lang_x, given, 1)) != 0) {
      co_log2(ctx, KVXFS081E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hu|0x%hx", lang, given, tws->local_ccsid, rc);
    } else {
      std::memcpy(desc, desc_x, sizeof desc), std::memcpy(lang, lang_x, sizeof lang);
    }
    if (rc != 0) ccsid = given;
  }
  std::memcpy(e.description, desc, sizeof e.description);
  std::memcpy(e.code_page, lang, kLangLen);
  ss_entry_set<uint16_t>(e, SS_DESC_CCSID_OFF, ccsid);
  return 0;
}

SS_CALLBACK(ss_153b_02) {
  SSI_TWS* tws = work(user);
  if (data_len < 4) return not_accepted(ctx, env, entry, offset, data_len);
  tws->text_ccsid = be16(data_at(env, offset) + 2);
  return 0;
}

SS_CALLBACK(ss_153e_01) {
  SSI_TWS* tws = work(user);
  const uint8_t v = data_len == 1 ? *data_at(env, offset) : 0;
  if (v != 1 && v != 2) return not_accepted(ctx, env, entry, offset, 1);
  tws->compressed = v == 1;
  // ss_153e needs this place if the state turns out to have no technique beside it.
  tws->state_at = offset;
  return 0;
}

SS_CALLBACK(ss_153e_02) {
  SSI_TWS* tws = work(user);
  const uint8_t* d = data_at(env, offset);
  // The technique byte is at 2 and the optional character at 5, so 4 or 5 bytes would hold a
  // cut-off second part. With 3 bytes the character defaults to 0x40.
  if (data_len < 3 || (data_len > 3 && data_len < 6)) return not_accepted(ctx, env, entry, offset, data_len);
  if (d[2] == 1) {
    tws->comp.kind = DC_COMP_SCB;
    tws->comp.name[0] = char(data_len > 3 ? d[5] : 0x40);
    return 0;
  }
  if (d[2] == 2) {
    co_log2(ctx, KVXFS066E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    ss_snacr_basic(ctx, tws, SO_SENSE_ADAPTIVE);
    return -2;
  }
  return not_accepted(ctx, env, entry, offset + 2, 1);
}

SS_CALLBACK(ss_153e_03_01) {
  SSI_TWS* tws = work(user);
  if (data_len > kAlgNameLen) return not_accepted(ctx, env, entry, offset, data_len);
  dc_compress& c = tws->comp;
  c.kind = DC_COMP_NAMED;
  // The whole record is cleared for each new name, so the parameters and code page must follow the
  // name; sent earlier, they would be lost.
  std::memset(c.name, 0, sizeof c.name), std::memset(c.parms, 0, sizeof c.parms);
  c.parms_end = 0, c.ccsid = 0;
  const std::string_view name(reinterpret_cast<const char*>(data_at(env, offset)), data_len);
  // The sender pads the name to 12 characters with blanks, so ABC and nine blanks become ABC. A
  // name in another code page may use a different blank, which ss_153e_03_03 strips after
  // translation.
  const std::string_view word = name.substr(0, name.find(' '));
  std::memcpy(c.name, word.data(), word.size());
  return 0;
}

SS_CALLBACK(ss_153e_03_02) {
  SSI_TWS* tws = work(user);
  if (data_len > kParmsLen) return not_accepted(ctx, env, entry, offset, data_len);
  std::memset(tws->comp.parms, 0, sizeof tws->comp.parms);
  std::memcpy(tws->comp.parms, data_at(env, offset), data_len);
  return 0;
}

SS_CALLBACK(ss_153e_03_03) {
  SSI_TWS* tws = work(user);
  const char* fn = "ss_153e_03_03";
  if (data_len != 2) return not_accepted(ctx, env, entry, offset, data_len);
  dc_compress& c = tws->comp;
  const uint16_t given = be16(data_at(env, offset));
  // The record is labelled with the local code page before the translation, which is right on
  // success; on failure the object is refused.
  c.ccsid = tws->local_ccsid;
  if (given == tws->local_ccsid) {
    co_trc2(ctx, 2, TRC_FS, fn, "CSSID's are the same - no translation required");
    return 0;
  }
  co_trc2(ctx, 2, TRC_FS, fn, "XL021: Calling co_xlate for user compression algorithm name");
  uint16_t rc = to_local(ctx, tws, c.name, kAlgNameLen + 1, given, 1);
  // A single zero byte stands for no parameters, and there is then nothing to translate.
  if (rc == 0 && c.parms[0] != 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "XL022: Calling co_xlate for user comp algorithm parameters");
    rc = to_local(ctx, tws, c.parms, kParmsLen + 1, given, 1);
  }
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "BAD_Character in User Algorithm ");
    co_log2(ctx, KVXFS021E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%lu|%hu", rc, c.name, (unsigned long)offset, given);
    co_log2(ctx, KVXFS021E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%lu|%hu", rc, c.parms, (unsigned long)offset, given);
    return not_accepted(ctx, env, entry, offset, data_len);
  }
  co_strip_trailing_blanks(ctx, c.name);
  return 0;
}

SS_CALLBACK(ss_153e) {
  SSI_TWS* tws = work(user);
  // This test needs the state and the technique that the sub-field callbacks have stored. The
  // report points at the state byte through state_at, as the missing technique has no place of its
  // own.
  if (tws->compressed && tws->comp.kind == DC_COMP_NONE) {
    co_trc2(ctx, 2, TRC_FS, "ss_153e", "Compressed but no compress algorithm");
    co_log2(ctx, KVXFS035E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    ng_snacr_cva(ctx, env, so_entry_technique, so_entry_state, tws->state_at, 1);
    return NG_CONDITION;
  }
  return 0;
}

SS_CALLBACK(ss_153f_0a) {
  SSI_TWS* tws = work(user);
  const uint8_t v = data_len == 1 ? *data_at(env, offset) : 0;
  if (v != 1 && v != 2) {
    co_trc2(ctx, 2, TRC_FS, "ss_153f_0a", "BAD rec_format ");
    return not_accepted(ctx, env, entry, offset, data_len);
  }
  tws->fixed_len = tws->decoded->parm.fixed_length = v == 1;
  // The entry gets 2 for either format; what arrived is kept in fixed_len, from which ss_translate
  // picks the input format.
  ss_entry_set<uint8_t>(tws->entry, SS_REC_FORMAT_OFF, 2);
  return 0;
}

SS_CALLBACK(ss_153f_0b) {
  SSI_TWS* tws = work(user);
  if (data_len != 8) return not_accepted(ctx, env, entry, offset, data_len);
  const uint32_t v = be32(data_at(env, offset) + 4);
  ss_entry_set<uint32_t>(tws->entry, SS_MAX_REC_OFF, v);
  tws->max_record = v;
  tws->record_given = 1;
  // The low 16 bits go to the translator, but max_record keeps the full value for the range test
  // in store(). A length of 70000 becomes 4464 here and is still refused for text, as 70000 is
  // over 32763.
  tws->record_len = tws->decoded->parm.text_rec_len = uint16_t(v);
  return 0;
}

// ---- decoding --------------------------------------------------------------------

uint16_t ss_get_header(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* server_ufid) {
  CO_TRACE_FUNCTION(ctx);
  tws->obj_name[0] = 0;
  if (uint16_t rc = db_ufid_getname(ctx, server_ufid, nullptr, nullptr, tws->obj_name))
    return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointName, tws->obj_name));
  uint16_t rc = co_open(ctx, tws->obj_name, CO_O_RDONLY | CO_O_QUIET, &tws->obj_handle);
  // A missing object file has its own result and builds no condition report, so the caller can
  // tell it from a file that cannot be read.
  if (rc == CO_RC_FILE_NOT_FOUND) {
    tws->obj_handle = -1;
    return co_trc_fn_.ret(kRcNotFound);
  }
  if (rc != 0) {
    tws->obj_handle = -1;
    return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointOpen, tws->obj_name));
  }
  uint16_t length = sizeof tws->obj;
  rc = co_read(ctx, tws->obj_handle, &tws->obj, &length);
  // A short read counts as an error, since the later steps use both lengths in this record. The
  // file position now lies behind it, where read_object goes on.
  if (rc == 0 && length != sizeof tws->obj) rc = GS_RC_SHORT_REC;
  if (rc != 0) return co_trc_fn_.ret(ss_fail_file(ctx, tws, rc, kPointRecord, tws->obj_name));
  tws->obj.data_name[sizeof tws->obj.data_name - 1] = 0;
  return co_trc_fn_.ret(uint16_t{0});
}

uint16_t ss_verify_cat_entry(CO_CTX ctx, SSI_TWS* tws, uint16_t action, uint32_t classification, uint32_t* sense) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "ss_verify_cat_entry";
  cat_entry& e = tws->entry;
  dc_compress cat;
  std::memcpy(&cat, e.compress, sizeof cat);
  // An object that names no technique takes over the catalog's, and prepare_entry goes on with
  // that value. In that case the comparison below finds no difference.
  if (tws->comp.kind == DC_COMP_NONE) tws->comp = cat;
  const bool differ = ss_comp_comp(ctx, tws, &cat, &tws->comp) != 0;
  const bool compressed = e.caller91 == 1;
  const uint16_t entry_text = ss_text_ccsid(e);
  char dotted[FS_DOTTED_LEN];
  fs_dotted(ctx, &e.glob, dotted);
  int reason = 0;
  // The first test that holds decides the reason. The action tells which form the file will have
  // after this request: compressing for an entry catalogued as not compressed gives 1, and an
  // uncompressed file without an action against a compressed entry gives 3.
  if (action == SO_XF_COMPRESS && !compressed) {
    co_trc2(ctx, 2, TRC_FS, fn, "Compress but not compressed - reject"), reason = 1;
  } else if (action == SO_XF_DECOMPRESS && compressed) {
    co_trc2(ctx, 2, TRC_FS, fn, "DE-Compress but already compressed - reject"), reason = 2;
  } else if (action == SO_XF_NONE && compressed != (tws->compressed == 1)) {
    co_trc2(ctx, 2, TRC_FS, fn, "No action but compress states different - reject"), reason = 3;
  } else if (differ && compressed) {
    co_trc2(ctx, 2, TRC_FS, fn, "Storing compressed but algorithms different - reject"), reason = 4;
  } else if (entry_text == 0 && tws->text_ccsid != 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "Wasn't a text file but now is - reject"), reason = 10;
  } else if (entry_text != 0 && tws->text_ccsid == 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "Was a text file but now is not - reject"), reason = 11;
  } else if ((classification & CLASS_MASK) != (e.obj_type & CLASS_MASK)) {
    // Just the CLASS_MASK bits were compared. This case logs its own message, and -1 keeps the
    // general ones below from being logged too.
    co_log2(ctx, KVXFS068E, nullptr, CO_MSG_LOG, nullptr, "%s|%8.8lx", dotted, (unsigned long)classification);
    reason = -1;
  }
  if (reason == 0) return co_trc_fn_.ret(uint16_t{0});
  const dc_compress& c = tws->comp;
  if (reason >= 10) {
    co_log2(ctx, KVXFS048E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", dotted, int16_t(reason));
  } else if (reason > 0 && c.kind == DC_COMP_NAMED) {
    co_log2(ctx, KVXFS047E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd|%.12s|%.27s", dotted, int16_t(reason), c.name,
            c.parms);
  } else if (reason > 0) {
    co_log2(ctx, c.kind == DC_COMP_NONE ? KVXFS045E : KVXFS046E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", dotted,
            int16_t(reason));
  }
  *sense = SO_SENSE_GENERAL;
  return co_trc_fn_.ret(SS_RC_FAILED);
}

namespace {

// Everything the decoder works with: the caller's records and the parse buffer.
struct Decode {
  CO_CTX ctx;
  SSI_TWS* tws;
  const char* server_name;
  const char* dest_name;
  // Gets the final technique when everything has worked; until then it holds the zeroes from
  // initialise.
  dc_compress* caller_comp;
  bool passed_on = false;  // the transform goes on to another target untranslated
};

void initialise(SSI_TWS* tws, SS_DECODED* decoded, SS_DIST_REC* dist, dc_compress* comp, uint16_t* user_len,
                uint8_t* user_data) {
  tws->decoded = decoded;
  tws->dist = dist;
  tws->user_len = 0;
  tws->user_data = user_data;
  tws->user_len_out = user_len;
  *user_len = 0;
  // The report buffer belongs to the caller, so its pointer is saved across the clearing of the
  // record.
  uint8_t* snacr = decoded->snacr;
  std::memset(decoded, 0, sizeof *decoded);
  decoded->snacr = snacr;
  FS_OBJ_PARM& p = decoded->parm;
  // Stays at 0xFF when take_data_file finds no data file for the object.
  std::memset(&p.data_ufid, 0xFF, sizeof p.data_ufid);
  p.decoder_word = 0xFFFFFFFF;
  p.fetch_kind = p.store_kind = p.delete_kind = FS_NAME_NONE;
  std::memset(p.fetch_tokens, 0xFF, sizeof p.fetch_tokens);
  std::memset(p.delete_tokens, 0xFF, sizeof p.delete_tokens);
  for (dc_glob* g : {&p.fetch_name, &p.store_name, &p.delete_name, &p.report_name}) {
    std::memset(g, 0, sizeof *g);
    std::memset(g->offset, DC_GLOB_NONE, sizeof g->offset);
  }
  std::memset(dist->instr, 0, sizeof dist->instr);
  dist->status = kStatusStart;
  dist->snacr_len = dist->snacr_base_len = 0;
  tws->delete_group = tws->create = 0;
  std::memset(&tws->entry, 0, sizeof tws->entry);
  tws->compressed = 0;
  std::memset(&tws->name, 0, sizeof tws->name);
  std::memset(tws->name.offset, DC_GLOB_NONE, sizeof tws->name.offset);
  tws->name_len = 0;
  std::memset(comp, 0, sizeof *comp);
  tws->comp = *comp;
  std::memcpy(tws->entry.compress, comp, sizeof *comp);
  tws->text_ccsid = 0;
  tws->record_given = 0, tws->max_record = 0, tws->record_len = 0, tws->fixed_len = 0, tws->state_at = 0;
  tws->report = 0;
}

// Header and tail into `buf`, in reads of at most 0xFFFF bytes: 0 or -1.
uint16_t read_object(CO_CTX ctx, SSI_TWS* tws, uint8_t* buf, uint32_t size) {
  if (size > 0xFFFF) co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "Real big Server Object");
  for (uint32_t done = 0; done < size;) {
    // The count of co_read has 16 bits, so 150000 bytes are read as 65535, 65535 and 18930.
    uint16_t n = uint16_t(std::min<uint32_t>(size - done, 0xFFFF));
    const uint16_t want = n;
    uint16_t rc = co_read(ctx, tws->obj_handle, buf + done, &n);
    if (rc == 0 && n != want) rc = GS_RC_MALFORMED;
    if (rc != 0) return ss_fail_file(ctx, tws, rc, kPointRead, tws->obj_name);
    done += n;
  }
  return 0;
}

// The stored lengths must describe exactly the bytes behind the record.
uint16_t check_lengths(CO_CTX ctx, SSI_TWS* tws) {
  uint16_t length = 0;
  FILE_SUMMARY m;
  uint16_t rc = co_get_mod(ctx, tws->obj_name, &length, nullptr, &m);
  if (rc == CO_RC_ATTR_BUF_SMALL) rc = 0;
  // Added in 64 bits so that two large lengths cannot wrap to a small sum. The file size is held
  // against the record's before the subtraction for the same reason, and at least one structure
  // head is required because decode looks at the id before the parser runs.
  const uint64_t stored = uint64_t{tws->obj.header_len} + tws->obj.tail_len;
  if (rc == 0 && (stored < SO_GDS_HEADER || m.size < GS_REC_LEN || stored != m.size - GS_REC_LEN))
    rc = GS_RC_MALFORMED;
  return rc == 0 ? 0 : ss_fail_file(ctx, tws, rc, kPointRecord, tws->obj_name);
}

// The data file named by the registry for the object's data UFID: 0 or -1.
uint16_t take_data_file(CO_CTX ctx, SSI_TWS* tws) {
  FS_OBJ_PARM& p = tws->decoded->parm;
  if (tws->obj.data_name[0] == 0 || tws->obj.data_ufid.element_id == FM_NONE) return 0;
  co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "set data_ufid");
  p.data_ufid = tws->obj.data_ufid;
  char path[SS_PATH] = "";
  // The registry's name replaces the one in the stored record, so later steps work on the file the
  // registry knows and not on the name written when the object was stored.
  if (uint16_t rc = db_ufid_getname(ctx, &p.data_ufid, nullptr, nullptr, path))
    return ss_fail_file(ctx, tws, rc, kPointData, tws->obj.data_name);
  std::memcpy(p.data_file, path, sizeof p.data_file);
  std::memcpy(tws->obj.data_name, path, sizeof tws->obj.data_name);
  p.data_file_len = uint16_t(strnlen(path, sizeof path));
  return 0;
}

uint16_t parse(Decode& d, const uint8_t* buf, uint32_t size) {
  SSI_TWS* tws = d.tws;
  uint16_t len = 0;
  const int16_t rc = ng_gen_prs_env(d.ctx, tws, tws->dist->snacr, &len, buf, &so_decode_grammar, 0, size);
  if (rc == 0) return 0;
  if (rc < 0) {
    co_log2(d.ctx, KVXFS006E, nullptr, CO_MSG_LOG, nullptr, "%hd", rc);
  } else {
    co_log2(d.ctx, KVXFS006E, nullptr, CO_MSG_LOG, nullptr, "%hx", uint16_t(rc));
  }
  if (rc == NG_CONDITION) {
    co_trc2(d.ctx, 2, TRC_FS, "ss_decode_object", "Parser detected error");
    tws->dist->snacr_len = len;
    tws->dist->snacr_base_len = SO_SNACR_BASIC_LEN;
  }
  return SS_RC_FAILED;
}

bool is_store(uint8_t fn) {
  return fn == SO_FN_STORE_CREATE_REPLACE || fn == SO_FN_STORE || fn == SO_FN_STORE_REPLACE;
}

// An existing entry keeps its kind; a new one takes the object's technique.
uint16_t prepare_entry(Decode& d, uint16_t action) {
  SSI_TWS* tws = d.tws;
  CO_CTX ctx = d.ctx;
  // The object is held against the existing entry before the data file is changed, so a refused
  // store leaves that file as received.
  if (!tws->create) {
    co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "Cat entry exists - ensure we are not changing status");
    const FS_OBJ_PARM& p = tws->decoded->parm;
    if (uint16_t rc = fs_match_name(ctx, &p.store_name, &tws->entry)) {
      char dotted[FS_DOTTED_LEN];
      fs_dotted(ctx, &p.store_name, dotted);
      co_log2(ctx, KVXFS038E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, dotted);
      return fail(ctx, tws, SO_SENSE_GENERAL);
    }
    uint32_t sense = 0;
    if (ss_verify_cat_entry(ctx, tws, action, tws->decoded->classification, &sense) != 0)
      return fail(ctx, tws, sense);
  }
  // Still without a kind when neither the object nor an existing entry names one. The default
  // technique is set even for an uncompressed file, so the entry does not go on without one.
  if (tws->comp.kind == DC_COMP_NONE) {
    tws->comp.kind = DC_COMP_NAMED;
    std::memset(tws->comp.name, 0, sizeof tws->comp.name);
    std::strcpy(tws->comp.name, DC_QLONLZW);
    std::memset(tws->comp.parms, 0, sizeof tws->comp.parms);
    tws->comp.ccsid = co_get_ccsid(ctx);
  }
  std::memcpy(tws->entry.compress, &tws->comp, sizeof tws->comp);
  // The form as received; ss_tgt_comp or pass_transform_on changes it if an action follows.
  tws->entry.caller91 = tws->compressed;
  return 0;
}

// With ACT_ON_TARGET=1 a store for another target passes its transform on
// instead of applying it here: the action becomes 0.
void pass_transform_on(Decode& d, uint16_t* action) {
  CO_CTX ctx = d.ctx;
  SSI_TWS* tws = d.tws;
  const char* env = std::getenv("ACT_ON_TARGET");
  co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "the action on target is %s", env ? env : "(none)");
  // An unset variable or a number other than 1 keeps the transform here. So does a store without a
  // destination, or one whose destination is this server.
  if (env == nullptr || std::strtol(env, nullptr, 10) != 1) return;
  if (d.dest_name == nullptr || (d.server_name != nullptr && std::strcmp(d.dest_name, d.server_name) == 0)) return;
  co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "The transform action is %d", int(*action));
  SS_DECODED* dec = tws->decoded;
  uint8_t carried[4];
  // Copied out first because ss_carried_instr may return dec->tgt itself, and memcpy must not get
  // overlapping areas.
  std::memcpy(carried, ss_carried_instr(tws), sizeof carried);
  std::memcpy(dec->tgt, carried, sizeof dec->tgt);
  dec->tgt[2] = uint8_t(so_high(dec->tgt[2]) | (*action & 0x0F));
  *action = 0;
  std::memcpy(dec->src, dec->tgt, sizeof dec->src);
  // The target gets the action and the source its opposite. The file here is not expanded although
  // the entry now says so, and passed_on keeps store() from translating compressed bytes as text.
  if (so_low(dec->tgt[2]) == SO_XF_DECOMPRESS) {
    tws->entry.caller91 = 0;
    d.passed_on = true;
    dec->src[2] = uint8_t(so_high(dec->src[2]) | SO_XF_COMPRESS);
  } else if (so_low(dec->tgt[2]) == SO_XF_COMPRESS) {
    tws->entry.caller91 = 1;
    dec->src[2] = uint8_t(so_high(dec->src[2]) | SO_XF_DECOMPRESS);
  }
}

// The receiving server's part of a store request (after the parse): 0 or -1.
uint16_t store(Decode& d) {
  SSI_TWS* tws = d.tws;
  CO_CTX ctx = d.ctx;
  // An explicit transform decides the action. Without one, an object that arrived compressed is
  // expanded, and one that did not is left alone.
  const uint8_t transform = ss_carried_instr(tws)[2];
  uint16_t action = so_high(transform) == SO_XF_APPLY ? so_low(transform)
                    : tws->compressed                 ? SO_XF_DECOMPRESS
                                                      : SO_XF_NONE;
  if (uint16_t rc = prepare_entry(d, action)) return rc;
  // Comes after prepare_entry, which checks the catalog against the real action; afterwards the
  // action may be 0 and the file is left for the next target.
  pass_transform_on(d, &action);
  if (tws->obj.data_size > 0 && (action == SO_XF_COMPRESS || action == SO_XF_DECOMPRESS)) {
    if (ss_tgt_comp(ctx, tws, action) != 0) return SS_RC_FAILED;
    // The file may have been replaced, so its size is read anew for the tests that follow.
    if (uint16_t rc = ss_read_mod(ctx, tws, kPointMod)) return rc;
    tws->obj.data_size = tws->mod.size;
  }
  const uint32_t lower = tws->entry.obj_type & 0xFFFF;
  co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "Bytes 3-4 of class_code are <%hx>", uint16_t(lower));
  if (lower == 0xE4E4) {
    co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "QLON/2 Eas detected in work file <%s>", tws->obj.data_name);
    // A failed removal does not fail the store; the mark then stays in the class.
    if (ss_strip_eas(ctx, tws) == 0) tws->entry.obj_type &= CLASS_MASK;
  }
  // Must precede ss_translate, which overwrites this with the code page of its result.
  ss_entry_set<uint16_t>(tws->entry, SS_TEXT_CCSID_OFF, tws->text_ccsid);
  // Record lengths are checked once the object is known to be text.
  if (tws->text_ccsid != 0 && tws->record_given && (tws->max_record < 1 || tws->max_record > kRecordLenMax)) {
    co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "BAD record length for text file");
    co_log2(ctx, KVXFS077E, nullptr, CO_MSG_LOG, nullptr, "%lu|%lu", (unsigned long)tws->max_record,
            (unsigned long)kRecordLenMax);
    return fail(ctx, tws, SO_SENSE_RECORD_LEN);
  }
  // Translation needs expanded text from another code page. An object stored compressed keeps the
  // sender's code page in the entry.
  if (tws->entry.caller91 == 0 && !d.passed_on && tws->text_ccsid != 0 && tws->text_ccsid != tws->local_ccsid &&
      tws->obj.data_size > 0)
    if (ss_translate(ctx, tws, tws->text_ccsid) != 0) return SS_RC_FAILED;
  // A new name is catalogued last, so a failure in an earlier step leaves no entry for it.
  if (tws->create) {
    FS_OBJ_PARM& p = tws->decoded->parm;
    tws->entry.glob = p.store_name;
    p.store_kind = FS_NAME_RESOLVE;
    manage_qlon2_cf(ctx, &tws->entry, tws->obj.data_name);
    tws->entry.not_committed = 0;
    if (uint16_t rc = fs_catalog(ctx, &tws->entry, 0, 0)) {
      char dotted[FS_DOTTED_LEN];
      fs_dotted(ctx, &p.store_name, dotted);
      co_log2(ctx, KVXFS037E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, dotted);
      return fail(ctx, tws, SO_SENSE_GENERAL);
    }
  }
  return 0;
}

uint16_t decode(Decode& d, const FS_UFID* server_ufid) {
  SSI_TWS* tws = d.tws;
  CO_CTX ctx = d.ctx;
  if (uint16_t rc = ss_get_header(ctx, tws, server_ufid)) return rc;
  // The stored lengths are checked before they set the size of the allocation and of the reads.
  if (uint16_t rc = check_lengths(ctx, tws)) return rc;
  const uint32_t size = tws->obj.header_len + tws->obj.tail_len;
  co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "Svr Obj Size %ld", long(size));
  // The memory need not be cleared, since read_object fills all of it or fails.
  co::TaskMemory buf(ctx, size, "SS_SVROB", CO_TSKMEM_NOCLEAR);
  if (buf.get() == nullptr) {
    co_log2(ctx, KVXFS007E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd", uint16_t{2}, int16_t{111});
    return fail(ctx, tws, SO_SENSE_GENERAL);
  }
  uint8_t* bytes = buf.get<uint8_t>();
  if (uint16_t rc = read_object(ctx, tws, bytes, size)) return rc;
  if (uint16_t rc = take_data_file(ctx, tws)) return rc;
  // The id follows the two length bytes of the first structure. Whatever is not a request counts
  // as a report, and no store work is done for it.
  tws->report = be16(bytes + 2) != SO_ID_REQUEST;
  co_trc2(ctx, 2, TRC_FS, "ss_decode_object", tws->report ? "server object is a report" : "server object is a request");
  if (uint16_t rc = parse(d, bytes, size)) return rc;
  const uint8_t fn = so_high(ss_carried_instr(tws)[0]);
  if (!tws->report && is_store(fn))
    if (uint16_t rc = store(d)) return rc;
  *d.caller_comp = tws->comp;
  return 0;
}

}  // namespace

// Picks the instruction that store() acts on. With a decoder instruction in front and a target
// instruction present it is decoded->tgt, unless the source instruction is a fetch; otherwise it
// is the one in the distribution record. The pointer leads into the caller's records and sees
// later changes to them.
const uint8_t* ss_carried_instr(const SSI_TWS* tws) {
  const SS_DECODED* dec = tws->decoded;
  const bool decoder_first = dec && tws->dist->instr[0] == SO_DECODER_BYTE0 && dec->tgt[0] != 0;
  return decoder_first && so_high(dec->src[0]) != SO_FN_FETCH ? dec->tgt : tws->dist->instr;
}

uint16_t ss_decode_object(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* server_ufid, const FS_UFID* data_ufid,
                          SS_DECODED* decoded, dc_compress* comp, SS_DIST_REC* dist, uint16_t* user_len,
                          uint8_t* user_data, const char* server_name, const char* dest_name) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  (void)data_ufid;  // the object record names the data object that get/store stored with it
  // The checks that use this run before initialise. Without complete records there may be nowhere
  // to put a condition report, so a log message and the code are all the caller gets.
  auto internal = [&](uint16_t result, int16_t point) {
    co_log2(ctx, KVXFS007E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd", result, point);
    return co_trc_fn_.ret(result);
  };
  if (decoded == nullptr || comp == nullptr || user_data == nullptr || user_len == nullptr)
    return internal(kRcNoRecords, 101);
  if (decoded->snacr == nullptr) return internal(kRcNoRecords, 102);
  if (dist == nullptr) return internal(kRcNoDist, 103);
  if (dist->snacr == nullptr) return internal(kRcNoDist, 104);
  initialise(tws, decoded, dist, comp, user_len, user_data);
  tws->server_name = server_name;
  tws->target_name = dest_name;
  // Set before decode, so that the close below is skipped when no file was opened.
  tws->obj_handle = -1;
  Decode d{ctx, tws, server_name, dest_name, comp};
  const uint16_t rc = decode(d, server_ufid);
  // Other results, such as 11 for a missing file, leave the status at its start value.
  if (rc == SS_RC_FAILED) {
    co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "Server Action failed");
    dist->status = kStatusFailed;
  }
  if (tws->obj_handle >= 0) co_close(ctx, tws->obj_handle);
  tws->obj_handle = -1;
  co_trc2(ctx, 2, TRC_FS, "ss_decode_object", "return data = %hd", int16_t(rc));
  return co_trc_fn_.ret(rc);
}
