// The catalog listing: LS shows the server's catalog entries whose global
// names match a pattern, in the short, long or extra-long form, and for
// software change files in the longer forms their products and filesets.
//
//   LS pattern [-O type] [-L] [-X]
//
// RB_LIST_CAT ('LC', the task's 29696-byte rblk_lc), block offsets:
//     20 list control (1 first, 2 next, +4 on the call after which the
//        server frees its list)   28 pattern (dc_glob; cleared on later
//        calls)   104 0   106 requesting target (64)   170 192
//    172 entries wanted; in the answer the entries returned
//    174 entry size (620, 2460 or 2464)   184 total matching (answer)
//    188 object-type filter (0 all)   196 the entries
//
// The list lives on the server between calls; the command always ends it
// by a call carrying 4: the last block, or an extra call for 0 entries.
// The answer's count is the server's: never more entries are read than the
// block holds, and a block that brings none while more are announced ends
// the walk (a server that miscounts cannot keep the command going).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/qlon_catalog.h"
#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/msg/cl.h"
#include "mora/co/reader.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_catalog.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_pending.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kLcControl = 20, kLcPattern = 28, kLcZero = 104, kLcTarget = 106, kLcView = 170, kLcCount = 172;
constexpr size_t kLcEntrySize = 174, kLcTotal = 184, kLcType = 188, kLcEntries = 196;
constexpr uint16_t kViewAll = 192, kLcRoom = 29500;
constexpr uint16_t kLsFirst = 1, kLsNext = 2, kLsEnd = 4;
constexpr uint16_t kLsNoMatch = 0x5005, kOtherKeys = 0x3041;
// The code of a name that matches no entry (KVXCL121E), as LSCF gives it.
constexpr uint16_t kRcNoEntry = 114;
constexpr uint16_t kLsRcNoMemory = 87;
constexpr uint16_t kProductKind = 26, kFilesetKind = 27;
constexpr uint32_t kSoftwareClass = 0x1030;

const parm_table kLsParms[] = {{UC_PARM_MANDATORY, 64, 105, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kLsOptions[] = {{"O", UC_ANY_LENGTH, 0, 0, 0}, {"L", 0, 0, 0, 0}, {"X", 0, 0, 0, 0},
                                   {"U", 8, 53, 0, 0},            {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

// A converter's text, taken before the next conversion overwrites it.
template <typename Convert>
std::string ls_text_of(Convert convert) {
  char* text = nullptr;
  convert(&text);
  return text != nullptr ? text : "";
}

std::string none_text(CO_CTX ctx) {
  return ls_text_of([&](char** t) { conv2ext_none(ctx, t, 0); });
}
// The converter's yes word for 0 and no word otherwise.
std::string yes_no_text(CO_CTX ctx, bool yes) {
  return ls_text_of([&](char** t) { conv2ext_yesno(ctx, yes ? 0 : 1, t, 0); });
}
std::string number_text(CO_CTX ctx, uint32_t n) {
  return ls_text_of([&](char** t) { conv2ext_ulong(ctx, n, t, 0); });
}
const uint8_t* ls_session_of(CO_CTX ctx) { return reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle); }

// The fields of a listed entry that a display level shows, read through the
// bounded reader from the bytes of that level (the longer forms' fields stay
// empty in a shorter one).
struct ListedEntry {
  dc_glob glob{};
  uint32_t type = 0, dak_mask = 0, max_record = 0;
  uint16_t imported = 0, desc_ccsid = 0, code_page_ccsid = 0;
  uint8_t subtree = 0, compress_state = 0, record_format = 0, distributed = 0, discovered = 0;
  uint8_t attributes[catent::kAttributeCount] = {};
  std::string description, lang_id;
  std::string local_names[catent::kFileSystems];
  dc_compress compress{};
};

std::string ls_text_at(co::ByteReader& r, size_t at, size_t len) {
  std::string_view text;
  r.seek(at);
  r.text(len, text);
  return std::string(text);
}

ListedEntry read_entry(const uint8_t* entry, uint16_t level) {
  co::ByteReader r(entry, catent::length_of_level(level));
  ListedEntry e;
  r.bytes(&e.glob, sizeof e.glob);
  r.u32(e.type);
  r.u32(e.dak_mask);
  r.seek(catent::kImported);
  r.u16(e.imported);
  r.seek(catent::kSubtree);
  r.u8(e.subtree);
  r.u8(e.compress_state);
  r.bytes(e.attributes, sizeof e.attributes);
  e.description = ls_text_at(r, catent::kDescription, catent::kDescriptionMax + 1);
  e.lang_id = ls_text_at(r, catent::kLangId, 4);
  r.u16(e.desc_ccsid);
  r.u16(e.code_page_ccsid);
  r.seek(catent::kMaxRecord);
  r.u32(e.max_record);
  e.local_names[0] = ls_text_at(r, catent::kLocalName0, catent::kLocalNameLen);
  if (level == 0) return e;
  for (size_t n = 1; n < catent::kFileSystems; ++n)
    e.local_names[n] = ls_text_at(r, catent::local_name(n), catent::kLocalNameLen);
  r.bytes(&e.compress, sizeof e.compress);
  if (level == 1) return e;
  r.u8(e.record_format);
  r.u8(e.distributed);
  r.u8(e.discovered);
  return e;
}

// The other local names (file systems 1 to 7): each one given, or "none".
void show_local_names(CO_CTX ctx, const ListedEntry& e) {
  bool first = true;
  for (size_t n = 1; n < catent::kFileSystems; ++n) {
    if (e.local_names[n].empty()) continue;
    clim_show(ctx, first ? KVXCL921I : KVXCL922I, {std::to_string(n), e.local_names[n]});
    first = false;
  }
  if (first) clim_show(ctx, KVXCL921I, {none_text(ctx)});
}

void show_object_type(CO_CTX ctx, uint32_t type, uint16_t level) {
  uint16_t word = 0;
  clim_show(ctx, KVXCL544I, {ls_text_of([&](char** t) { conv2ext_ftype(ctx, type, t, 0, 0, &word); })});
  if (level == 2 && word != 0)
    clim_show(ctx, KVXCL544I, {ls_text_of([&](char** t) { conv2ext_ftype(ctx, type, t, 0, 1, &word); })});
}

// The data access key by name; nothing when the table cannot be read.
void show_access_key(CO_CTX ctx, uint32_t mask) {
  ak_table table;
  if (uc_get_ak_table(ctx, &table, AK_TABLE_DAK, ls_session_of(ctx)) != 0) return;
  uint16_t index[AK_ENTRIES] = {};
  uc_conv_ak(ctx, mask, &table, index);
  const std::string name = index[0] >= AK_ENTRIES
                               ? none_text(ctx)
                               : std::string(bytes::field_get(table.entry[index[0]].short_name,
                                                              sizeof table.entry[index[0]].short_name));
  clim_show(ctx, KVXCLA70I, {name});
}

void show_compression(CO_CTX ctx, const ListedEntry& e, uint16_t level) {
  clim_show(ctx, KVXCL545I, {ls_text_of([&](char** t) { conv2ext_algrthm(ctx, &e.compress, t, 0, level == 2); })});
  if (e.compress.kind == 0) return;
  const uint8_t state = e.compress_state;
  clim_show(ctx, KVXCL704I, {state <= 1 || level != 2 ? yes_no_text(ctx, state != 0) : number_text(ctx, state)});
}

void show_extra_long(CO_CTX ctx, const ListedEntry& e) {
  clim_printf(ctx, "Subtree Token:                %s\n",
              (e.subtree == catent::kNoSubtree ? none_text(ctx) : number_text(ctx, e.subtree)).c_str());
  for (uint8_t attribute : e.attributes)
    clim_printf(ctx, "Attribute Bitmap Value:       %s\n",
                ls_text_of([&](char** t) { conv2ext_catattr(ctx, attribute, t, 0); }).c_str());
  clim_printf(ctx, "Description Language ID:      %s\n", e.lang_id.c_str());
  char code_page[8] = {};
  clim_printf(ctx, "Description codepage:         %s\n", co_ccs_to_cpage(ctx, e.desc_ccsid, code_page));
  clim_printf(ctx, "UTC codepage:                 %s\n", co_ccs_to_cpage(ctx, e.code_page_ccsid, code_page));
  clim_printf(ctx, "Max. Record Size:             %s\n", number_text(ctx, e.max_record).c_str());
  clim_printf(ctx, "Record Format:                %s\n",
              ls_text_of([&](char** t) { conv2ext_recfmt(ctx, e.record_format, t, 0); }).c_str());
  clim_printf(ctx, "Distributed:                  %s\n", yes_no_text(ctx, e.distributed != 0).c_str());
  clim_printf(ctx, "Discovered:                   %s\n", yes_no_text(ctx, e.discovered != 0).c_str());
}

// Shows the products and filesets of a software change file: 0 or the
// list call's code (no message).
uint16_t show_products(CO_CTX ctx, const uint8_t* entry) {
  dc_glob glob;
  std::memcpy(&glob, entry + catent::kGlob, sizeof glob);
  DC_LIST products{}, filesets{};
  uint16_t rc = uc_list_products(ctx, ls_session_of(ctx), &glob, &products, kProductKind);
  if (rc == 0) rc = uc_list_products(ctx, ls_session_of(ctx), &glob, &filesets, kFilesetKind);
  if (rc == 0) dsp_products(ctx, &products, &filesets);
  co_free_list(ctx, &products);
  co_free_list(ctx, &filesets);
  return rc;
}

struct Listing {
  uint8_t* lc;
  uint16_t entry_size;
  uint16_t level;
  uint16_t per_call;
};

// Prints the entries the block brought: how many it brought, or an error
// of the product lists through *rc.
uint16_t print_block(CO_CTX ctx, const Listing& l, uint16_t* rc) {
  const uint16_t room = static_cast<uint16_t>((clim_block_len(Rblk::lc) - kLcEntries) / l.entry_size);
  const uint16_t n = std::min(bytes::load16le(l.lc + kLcCount), room);
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* entry = l.lc + kLcEntries + size_t{i} * l.entry_size;
    clr_list(ctx, entry, l.level);
    if (l.level != 0 && bytes::load32le(entry + catent::kType) >> 16 == kSoftwareClass)
      if ((*rc = show_products(ctx, entry)) != 0) return n;
  }
  return n;
}

// Asks for a later block (the pattern goes with the first call only).
uint16_t send_list(CO_CTX ctx, uint8_t* lc, uint16_t control, uint16_t wanted) {
  std::memset(lc + kLcPattern, 0, sizeof(dc_glob));
  bytes::store16le(lc + kLcControl, control);
  bytes::store16le(lc + kLcCount, wanted);
  return clim_send(ctx, lc);
}

// Walks the list that the first call opened, `remaining` entries still to
// come, and closes it.
uint16_t walk_list(CO_CTX ctx, const Listing& l, uint16_t control, uint16_t remaining) {
  while (remaining != 0) {
    uint16_t rc = 0;
    const uint16_t n = print_block(ctx, l, &rc);
    if (rc != 0) return rc;
    remaining = n == 0 ? 0 : static_cast<uint16_t>(remaining - std::min(n, remaining));
    if (remaining == 0) break;
    control = remaining > l.per_call ? kLsNext : kLsNext + kLsEnd;
    if ((rc = send_list(ctx, l.lc, control, std::min(remaining, l.per_call))) != 0) return rc;
  }
  if ((control & kLsEnd) != 0) return 0;
  return send_list(ctx, l.lc, static_cast<uint16_t>((control & kLsNext) + kLsEnd), 0);
}

uint16_t list_catalog(CO_CTX ctx, CommandFrame& cmd) {
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return rc;
  const char* pattern_text = cmd.parm(0);
  dc_glob pattern;
  if (uint16_t rc = conv2int_gname(ctx, pattern_text, &pattern); rc != 0) return rc;
  Listing l{clim_block(ctx, Rblk::lc), 0, 0, 0};
  if (l.lc == nullptr) return kLsRcNoMemory;
  clim_fill_header(ctx, l.lc, RB_LIST_CAT, clim_block_len(Rblk::lc));
  uint16_t control = kLsFirst;
  if (std::strpbrk(pattern_text, "*?") == nullptr) control += kLsEnd;
  std::memcpy(l.lc + kLcPattern, &pattern, sizeof pattern);
  bytes::store16le(l.lc + kLcZero, 0);
  bytes::field_put(reinterpret_cast<char*>(l.lc) + kLcTarget, 64, tws_of(ctx)->session_target);
  bytes::store16le(l.lc + kLcView, kViewAll);
  uint32_t type = 0;
  if (char* word = cmd.option("O"); word != nullptr)
    if (uint16_t rc = conv2int_ftype(ctx, word, &type); rc != 0) return rc;
  bytes::store32le(l.lc + kLcType, type);
  l.level = cmd.option("X") != nullptr ? 2 : cmd.option("L") != nullptr ? 1 : 0;
  l.entry_size = catent::length_of_level(l.level);
  l.per_call = static_cast<uint16_t>(kLcRoom / l.entry_size);
  bytes::store16le(l.lc + kLcEntrySize, l.entry_size);
  bytes::store16le(l.lc + kLcControl, control);
  bytes::store16le(l.lc + kLcCount, l.per_call);
  issue_rbapi(ctx, l.lc);
  const auto answer = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  // A pattern that matches nothing is an empty listing; a name that is not
  // catalogued is an error, as LSCF and UPD report it.
  if (answer == kLsNoMatch && (control & kLsEnd) != 0) return CLIM_ERROR(ctx, kRcNoEntry, "%s", pattern_text);
  if (answer == kLsNoMatch) {
    clim_show(ctx, KVXCL540I, {pattern_text});
    return 0;
  }
  // The server gives this code too when entries match but none is of the
  // object type asked for: an empty listing, not a refusal.
  if (answer == kOtherKeys) {
    clim_show(ctx, KVXCL171E, {pattern_text});
    return 0;
  }
  if (answer != 0) return handle_rbapi_rc(ctx, answer, nullptr);
  return walk_list(ctx, l, control, bytes::load16le(l.lc + kLcTotal));
}

}  // namespace

void clim_printf(CO_CTX ctx, const char* format, ...) {
  char text[kClimOutputMax] = {};
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) console_write(ctx, text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

void console_write(CO_CTX ctx, const char* text, size_t length) {
  length = std::min(length, kClimOutputMax - 1);
  if (const ClimConsole* console = clim_console()) return console->write(text, length);
  TCB* tcb = co_tcb(ctx);
  FILE* to = tcb->output_handle != nullptr ? static_cast<FILE*>(tcb->output_handle) : stdout;
  std::fwrite(text, 1, length, to);
  std::fflush(to);
}

void clr_list(CO_CTX ctx, const uint8_t* entry, uint16_t level) {
  const ListedEntry e = read_entry(entry, level);
  clim_show(ctx, KVXCL541I, {e.description});
  clim_show(ctx, KVXCL542I, {ls_text_of([&](char** t) { conv2ext_gname(ctx, &e.glob, t, 0); })});
  if (level == 2) {
    const auto* tokens = reinterpret_cast<const uint8_t*>(&e.glob);
    for (size_t i = 0; i <= DC_GLOB_TOKENS; ++i)
      clim_printf(ctx, "Global Name Token:            %s\n",
                  ls_text_of([&](char** t) { conv2ext_gntoken(ctx, tokens[i], t, 0); }).c_str());
  }
  clim_show(ctx, KVXCL543I, {e.local_names[0]});
  if (level != 0) show_local_names(ctx, e);
  show_object_type(ctx, e.type, level);
  if (e.imported != 0) clim_show(ctx, KVXCLF54I, {});
  if (level == 0) return;
  show_access_key(ctx, e.dak_mask);
  show_compression(ctx, e, level);
  if (level == 2) show_extra_long(ctx, e);
}

uint16_t dsp_products(CO_CTX ctx, const DC_LIST* products, const DC_LIST* filesets) {
  if (products->first == nullptr) {
    clim_show(ctx, KVXCLA37I, {none_text(ctx)});
    return 0;
  }
  auto show_if = [ctx](uint16_t msg, const char* field, size_t len) {
    const std::string_view text = bytes::field_get(field, len);
    if (!text.empty()) clim_show(ctx, msg, {text});
  };
  const DC_LIST_ELEMENT* fileset = filesets->first;
  for (const DC_LIST_ELEMENT* e = products->first; e != nullptr; e = e->next) {
    const auto* p = static_cast<const prd_record*>(e->data);
    clim_show(ctx, KVXCLA37I, {});
    clim_show(ctx, KVXCLA38I, {bytes::field_get(p->tag, sizeof p->tag)});
    show_if(KVXCLA39I, p->revision, sizeof p->revision);
    show_if(KVXCLA40I, p->architecture, sizeof p->architecture);
    show_if(KVXCLA41I, p->vendor_tag, sizeof p->vendor_tag);
    show_if(KVXCLA42I, p->title, sizeof p->title);
    for (; fileset != nullptr && static_cast<const fst_record*>(fileset->data)->product_id == p->product_id;
         fileset = fileset->next) {
      const auto* f = static_cast<const fst_record*>(fileset->data);
      clim_show(ctx, KVXCLA43I, {});
      clim_show(ctx, KVXCLA44I, {bytes::field_get(f->tag, sizeof f->tag)});
      show_if(KVXCLA45I, f->revision, sizeof f->revision);
      show_if(KVXCLA46I, f->title, sizeof f->title);
    }
  }
  return 0;
}

uint16_t cfp_ls(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_ls");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kLsParms, kLsOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_catalog(ctx, cmd));
}
