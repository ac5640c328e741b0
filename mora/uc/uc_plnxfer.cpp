// The file-transfer entries of a plan (uc_plnopts.h): SEND and SENDF send a
// cataloged or an uncataloged file to the targets, RTRV and RTRVF retrieve
// one from a target. One request type (10); the request flags tell the four
// apart. Options: the other end (W, or the source target as second
// parameter), destructive send (O), compression at each end (S, R), the
// algorithm (A), text conversion (TX, C) and local names (Y0 to Y7, Y).
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/uc_gfn.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plnopts.h"

namespace {

namespace bytes = co::bytes;

// Turns the parsed parameters of the four file-transfer functions into a fetch_store_req and turns
// that request back into function text. The four readers differ only in the request flag they pass
// to send_or_rtrv, which fills the common fields, the file name, the target, the compression and,
// for uncataloged files, the algorithm and code page. send_rtrv_unparse works from the stored
// request_flags and leaves out values the reader would supply by itself, so a change to a default
// on one side needs the same change on the other.
constexpr const char* kQlonLzw = DC_QLONLZW;
constexpr size_t kMaxAlgName = 12, kMaxAlgParms = 27;
// Marks TX given without C. It must stay different from 0, which means that no text conversion was
// asked for.
constexpr uint16_t kTextNoConversion = 0xFFFF;
constexpr int kLocalNames = 8;

bool uncataloged(uint32_t flags) { return flags & (UC_RF_SENDF | UC_RF_RTRVF); }
bool sending(uint32_t flags) { return flags & (UC_RF_SEND | UC_RF_SENDF); }

// The file itself: a global name (SEND, RTRV) or a local name (SENDF, RTRVF).
uint16_t read_file_name(CO_CTX ctx, const uint8_t* session, pln_block* block, parsed_args* args, uint32_t flags) {
  fetch_store_req& f = block->opt.fetch;
  const char* name = args->parms[0];
  if (uncataloged(flags)) {
    bytes::field_put(block->local_name, name);
    block->local_name_len = static_cast<uint16_t>(std::strlen(block->local_name));
    // Slot 0 starts as the file name itself, and a Y0 option may replace it below.
    // send_rtrv_unparse compares the two and writes Y0 only when they differ.
    bytes::field_put(f.local_names[0], name);
    // SENDF has one option per slot, Y0 to Y7, while RTRVF has a single Y that goes to slot 1. The
    // equality test works because each reader passes exactly one flag.
    if (flags == UC_RF_SENDF) {
      for (int i = 0; i < kLocalNames; ++i) {
        const std::string tag = "Y" + std::to_string(i);
        if (const char* y = uc_opt(ctx, args, tag.c_str())) bytes::field_put(f.local_names[i], y);
      }
    } else if (const char* y = uc_opt(ctx, args, "Y")) {
      bytes::field_put(f.local_names[1], y);
    }
    return 0;
  }
  if (flags == UC_RF_SEND) {
    if (uint16_t rc = uc_conv_cf_name(ctx, name, &block->file_glob, true)) return rc;
  } else {
    cat_entry_key key{};
    // The name is checked against the server only when there is a session; without one it is just
    // built.
    const uint16_t gfn_flags = UC_GFN_CF | UC_GFN_DATA | (session != nullptr ? UC_GFN_CHECK : 0);
    if (uint16_t rc = uc_build_gfn(ctx, name, CLASS_SOFTWARE, &key, gfn_flags, session)) return rc;
    block->file_glob = key.glob;
  }
  block->file_kind = UC_GLOB_KIND_FILE;
  return 0;
}

// Three outcomes share one field: no TX gives 0, TX alone gives 0xFFFF, and TX with C gives the
// code page's number. A converter result of 0 is an error, since storing it would read as no TX at
// all.
uint16_t read_code_page(CO_CTX ctx, fetch_store_req& f, const char* tx, const char* c) {
  if (tx == nullptr) return f.code_page = 0, 0;
  if (c == nullptr) return f.code_page = kTextNoConversion, 0;
  f.code_page = co_cpage_to_ccs(ctx, c, nullptr);
  if (f.code_page != 0) return 0;
  co_log2(ctx, KVXUC308E, nullptr, CO_MSG_LOG, nullptr, "%s", c);
  return UC_PLN_ERROR;
}

uint16_t send_or_rtrv(CO_CTX ctx, const uint8_t* session, pln_block* block, pln_summary* plan, parsed_args* args,
                      uint32_t flags) {
  uc_common_fields(block, FETCH_REQ, flags);
  fetch_store_req& f = block->opt.fetch;
  const char* tx = uc_opt(ctx, args, "TX");
  const char* c = uc_opt(ctx, args, "C");
  // C only refines TX, so C alone is refused for all four functions, before anything is read from
  // the window or the file name.
  if (c != nullptr && tx == nullptr) {
    co_log2(ctx, KVXUC347E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return UC_PLN_ERROR;
  }
  // These two are not const because uc_conv2int_compres changes them to upper case in place.
  char* s = uc_opt(ctx, args, "S");
  char* r = uc_opt(ctx, args, "R");
  if (uint16_t rc = uc_read_window(ctx, block, plan, args, false)) return rc;
  if (uint16_t rc = uc_conv2int_loctime(ctx, uc_opt(ctx, args, "Z"), &block->time_zone)) return rc;
  block->request_flags = flags;
  if (sending(flags) && uc_opt(ctx, args, "O")) f.replace = 3;
  // A send names the other end with the W option; a retrieve takes it as the second positional
  // parameter.
  const char* target = sending(flags) ? uc_opt(ctx, args, "W") : args->parms[1];
  // An unconfirmed target only draws a warning and the entry is still stored. Any nonzero code
  // counts, so a failed query warns just as an unknown name does.
  if (target != nullptr && session != nullptr && uc_validate_tgt(ctx, session, target) != 0)
    co_log2_save(ctx, KVXUC282W, "%s|%.16s", target, block->id);
  if (uint16_t rc = read_file_name(ctx, session, block, args, flags)) return rc;
  if (target != nullptr) bytes::field_put(f.transfer_target, target);
  if (uint16_t rc = uc_conv2int_compres(ctx, s, &f.src_compress)) return rc;
  if (uint16_t rc = uc_conv2int_compres(ctx, r, &f.tgt_compress)) return rc;
  // Cataloged transfers stop after this with no algorithm; A, TX and C have an effect only on
  // SENDF and RTRVF.
  f.compress.kind = 0;
  if (!uncataloged(flags)) return 0;
  if (const char* a = uc_opt(ctx, args, "A")) {
    if (uint16_t rc = uc_conv2int_algrthm(ctx, a, &f.compress)) return rc;
  } else {
    // Without A the algorithm is LZW, the same result as A given as LZW.
    f.compress.kind = DC_COMP_NAMED;
    bytes::field_put(f.compress.name, kQlonLzw);
  }
  f.compress2 = f.compress;
  // Only action 2 (U) at the source sets the flag: S as U gives src_compress 2 and src_compressed
  // 1, while S as P gives 1 and 0.
  f.src_compressed = f.src_compress == 2 ? 1 : 0;
  return read_code_page(ctx, f, tx, c);
}

// Reverses uc_conv2int_compres: 1 becomes P, 2 becomes U, and 0 writes nothing because the option
// was absent.
void append_compress(char* text, const char* tag, uint16_t action) {
  if (action == 1) uc_append_opt(text, tag, "P");
  if (action == 2) uc_append_opt(text, tag, "U");
}

// A user algorithm goes back with its parameters, as one value.
std::string algorithm_text(const dc_compress& c) {
  // The built-in algorithm is stored under its long name, so that name must be caught here to go
  // back as LZW. An empty name also gives LZW.
  const std::string_view name = bytes::field_get(c.name);
  if (!name.empty() && c.kind != DC_COMP_SCB && name != kQlonLzw) {
    std::string text(name);
    const std::string_view parms = bytes::field_get(c.parms, sizeof c.parms);
    if (!parms.empty()) text.append(" ").append(parms);
    return text;
  }
  return c.kind == DC_COMP_SCB ? "SNA" : "LZW";
}

}  // namespace

// A missing option is valid and gives 0. The text is changed to upper case first, so p and P are
// equal, and anything but P or U is an error.
uint16_t uc_conv2int_compres(CO_CTX ctx, char* text, uint16_t* value) {
  if (text == nullptr) return *value = 0, 0;
  co_upper_string(ctx, text);
  if (std::strcmp(text, "P") == 0) return *value = 1, 0;
  if (std::strcmp(text, "U") == 0) return *value = 2, 0;
  co_log2_save(ctx, KVXUC307E, nullptr);
  return UC_PLN_ERROR;
}

uint16_t uc_conv2int_algrthm(CO_CTX ctx, const char* text, dc_compress* compress) {
  // Clearing the whole structure first leaves no name or parameters from an earlier value beside
  // the new ones.
  std::memset(compress, 0, sizeof *compress);
  const std::string_view t(text);
  if (t == "SNA") {
    compress->kind = DC_COMP_SCB;
    compress->name[0] = ' ';
    return 0;
  }
  if (t == "LZW") {
    compress->kind = DC_COMP_NAMED;
    bytes::field_put(compress->name, kQlonLzw);
    return 0;
  }
  // The first blank splits name from parameters, and further blanks before the parameters are
  // dropped: "MYALG  a b" gives the name MYALG and the parameters "a b". A text that begins with a
  // blank has an empty name and is refused.
  const size_t blank = t.find(' ');
  const std::string_view name = t.substr(0, blank);
  std::string_view parms = blank == std::string_view::npos ? std::string_view() : t.substr(blank + 1);
  // When the rest is all blanks the search gives npos; the minimum turns that into the full
  // length, so the parameters become empty instead of the prefix running past the end.
  parms.remove_prefix(std::min(parms.find_first_not_of(' '), parms.size()));
  if (name.empty() || name.size() > kMaxAlgName) {
    co_log2_save(ctx, KVXUC345E, "%hd", static_cast<short>(kMaxAlgName));
    return UC_PLN_ERROR;
  }
  if (parms.size() > kMaxAlgParms) {
    co_log2_save(ctx, KVXUC346E, "%hd", static_cast<short>(kMaxAlgParms));
    return UC_PLN_ERROR;
  }
  compress->kind = DC_COMP_NAMED;
  bytes::field_put(compress->name, name);
  bytes::field_put(compress->parms, parms);
  compress->ccsid = co_get_ccsid(ctx);
  return 0;
}

uint16_t cfp_send_pln(UC_PLN_READER_ARGS) { return send_or_rtrv(ctx, session, &entry->block, plan, args, UC_RF_SEND); }
uint16_t cfp_sendf_pln(UC_PLN_READER_ARGS) {
  return send_or_rtrv(ctx, session, &entry->block, plan, args, UC_RF_SENDF);
}
uint16_t cfp_rtrv_pln(UC_PLN_READER_ARGS) { return send_or_rtrv(ctx, session, &entry->block, plan, args, UC_RF_RTRV); }
uint16_t cfp_rtrvf_pln(UC_PLN_READER_ARGS) {
  return send_or_rtrv(ctx, session, &entry->block, plan, args, UC_RF_RTRVF);
}

uint16_t send_rtrv_unparse(UC_PLN_WRITER_ARGS) {
  const pln_block& b = entry->block;
  const fetch_store_req& f = b.opt.fetch;
  const uint32_t flags = b.request_flags;
  const std::string_view local = bytes::field_get(b.local_name);
  char dotted[DC_GLOB_TEXT_LEN];
  uc_append(text, uncataloged(flags) ? local : uc_dotted(ctx, b.file_glob, dotted));
  const std::string_view target = bytes::field_get(f.transfer_target);
  if (!target.empty()) {
    // The same split as in send_or_rtrv: W for a send, a plain second parameter for a retrieve.
    // The latter must come straight after the file name to keep its position.
    if (sending(flags))
      uc_append_opt(text, "W", target);
    else
      uc_append(text, target);
  }
  apply_unparse(ctx, &b, text);
  if (bytes::field_get(f.local_names[0]) != local) uc_append_opt(text, "Y0", bytes::field_get(f.local_names[0]));
  for (int i = 1; i < kLocalNames; ++i) {
    const std::string_view name = bytes::field_get(f.local_names[i]);
    if (name.empty()) continue;
    // RTRVF has only the unnumbered Y, which its reader put in slot 1; a SENDF name in slot 3 goes
    // back as Y3.
    const std::string tag = flags == UC_RF_RTRVF ? "Y" : "Y" + std::to_string(i);
    uc_append_opt(text, tag.c_str(), name);
  }
  if (sending(flags) && f.replace == 3) uc_append_opt(text, "O");
  append_compress(text, "S", f.src_compress);
  append_compress(text, "R", f.tgt_compress);
  if (!uncataloged(flags)) return 0;
  uc_append_opt(text, "A", algorithm_text(f.compress));
  if (f.code_page != 0) uc_append_opt(text, "TX");
  // The marker 0xFFFF is not a code page, so such an entry gets TX alone and no C.
  if (f.code_page != 0 && f.code_page != kTextNoConversion) {
    char cp[8] = {};
    uc_append_opt(text, "C", co_ccs_to_cpage(ctx, f.code_page, cp));
  }
  return 0;
}
