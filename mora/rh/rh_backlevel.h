// Blocks of back-level clients (RB-API version 1 levels 0, 101 and 1, and
// the release-3.1 sessions of versions 2 and 3 below level 2), as they reach
// the server through rb_api_stub from the connection server.
//
// A back-level block is served by its release's processor: the function's
// row of the release table names a translator that builds a current block
// (task memory, cleared) from the client's, the handler that rb_api_h calls
// for the code works on that copy, and the translator writes the answer back
// into the client's buffer in the client's layout. Release 1.0 rows also name
// fix-ups that change the client's block in place before the input and after
// the output translation.
//
// Bounds: the client's block lives in the connection server's receive buffer
// of RB_STUB_BUFFER bytes. Every read of it is bounded by its length field
// and the buffer (the view `in`), every write by the buffer (the view
// `out`): a back-level answer may be longer than the request.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "mora/co/recxlat.h"
#include "mora/rh/rh_int.h"

// The size of the buffer a caller of rb_api_stub hands over, at least.
inline constexpr size_t RB_STUB_BUFFER = 32767;

// The client's block in the caller's buffer.
struct RBH_CLIENT_BLOCK {
  rh::Block out;  // the whole buffer: what the answer may write
  rh::Block in;   // the block as its length field gives it: what is read
};

// direction 0: client block to current block; 1: the answer back.
inline constexpr uint16_t RBH_IN = 0;
inline constexpr uint16_t RBH_OUT = 1;

using RBH_TRANSLATOR = uint16_t (*)(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
using RBH_FIXUP = uint16_t (*)(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);

// A row of a release table. The processor is the handler that rb_api_h
// calls for the code. A row without translators lets the handler work on
// the client's block; `in_only` rows have no output translation.
struct RBTP_ROW {
  uint16_t code;
  RBH_TRANSLATOR translator = nullptr;
  bool in_only = false;
  RBH_FIXUP fix_in = nullptr;   // release 1.0 only
  RBH_FIXUP fix_out = nullptr;  // release 1.0 only
  uint16_t serve_as = 0;        // the handler of this code instead (0: the row's)
  uint32_t extra_rights = 0;    // rights the session has for this call only
};

// The back-level processors of rb_api_stub, one per release family.
uint16_t rb_api_10(CO_CTX ctx, void* block);
uint16_t rb_api_11(CO_CTX ctx, void* block);
uint16_t rb_api_31(CO_CTX ctx, void* block);

// Return codes the back-level clients do not know: the replacement, or 0
// when the code passes unchanged.
uint16_t rbh_trans_rc10(CO_CTX ctx, uint16_t rc);
uint16_t rbh_trans_rc11(CO_CTX ctx, uint16_t rc);
uint16_t rbh_trans_rc31(CO_CTX ctx, uint16_t rc);

namespace rh {

// The handler that rb_api_h calls for a code (null when the code is known
// but not served) and the least length its block needs.
using Handler = uint16_t (*)(CO_CTX, void*);
Handler handler_of(uint16_t code, uint16_t* min_length);

// What rb_api_h does around the handler of a block whose session passed
// rbh_init: the agent mark in the target's status, the request's trace.
void checked_block(CO_CTX ctx, const Block& b);
// The answer fields of every block (LAN-authorisation flag, log level), the
// response's trace, and after an 'OF' of a checked session the end of the
// connection entry.
void answered_block(CO_CTX ctx, Block& b, uint16_t code, bool session_checked);

// Copies `n` bytes between two blocks; what lies outside either block is
// neither read nor written (a destination beyond a short source is left as
// it is).
void copy(Block& to, size_t to_off, const Block& from, size_t from_off, size_t n);

// The session's target name ("" without a session).
std::string session_target(CO_CTX ctx);

// How a field of release 1.1's queue entry lies on the wire: the integers
// inside it, as a layout of its own (recxlat.h). A date and time turns its
// year, a file entry its first word.
namespace wire {
inline constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};
inline constexpr XLAT_LAYOUT kBytes[] = {kEnd};
inline constexpr XLAT_LAYOUT kWord[] = {{XL_SHORT, 0, nullptr}, kEnd};
inline constexpr XLAT_LAYOUT kLong[] = {{XL_LONG, 0, nullptr}, kEnd};
inline constexpr const XLAT_LAYOUT* kDateTime = kWord;
inline constexpr const XLAT_LAYOUT* kFileEntry = kWord;

// The layout of a table of moved fields: each field (its offset `Off` in
// release 1.1's form, plus `base`; its `len` and `wire`) as an embedded
// structure.
template <auto Off, class Field, size_t N>
constexpr std::array<XLAT_LAYOUT, 3 * N + 1> layout(const Field (&fields)[N], size_t base = 0) {
  std::array<XLAT_LAYOUT, 3 * N + 1> t{};
  for (size_t i = 0; i < N; ++i) {
    t[3 * i] = {XL_STRUCT, static_cast<uint32_t>(base + fields[i].*Off), nullptr};
    t[3 * i + 1] = {XL_STRUCT_SIZE, static_cast<uint32_t>(fields[i].len), nullptr};
    t[3 * i + 2] = {XL_STRUCT_TABLE, 0, fields[i].wire};
  }
  t[3 * N] = kEnd;
  return t;
}
}  // namespace wire

}  // namespace rh

// ---- translators and fix-ups of the release tables --------------------------------
// Session, catalog, file and log blocks (releases 1.0 and 1.1).
uint16_t rbh_trans_start_api(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_cat(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_match_cat(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_list_cat(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_put_to_srv(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_log_msg(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
// Request and report blocks (releases 1.0 and 1.1).
uint16_t rbh_trans_sched_req(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_rcv_request(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_put_cm_report(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_sr_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);
uint16_t rbh_trans_pr_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);
uint16_t rbh_trans_rr_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);
uint16_t rbh_trans_pr_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);
// Release-3.1 database lists.
uint16_t rbh_31_list_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_31_list_entries(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
// Configuration, authorization and request-list blocks (releases 1.0 and 1.1).
uint16_t rbh_trans_query_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_list_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_add_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_update_auth(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_list_req(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction);
uint16_t rbh_trans_ae_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);
uint16_t rbh_check_update_auth(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);
uint16_t rbh_trans_qe_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);
uint16_t rbh_trans_le_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction);

// ---- the queue entry of RB-API version 1 ------------------------------------------
struct cat_entry;
// The fixed part of a release 1.1 queue entry; its vectors follow.
inline constexpr size_t RBH_QE11_VECTORS = 1604;
// The type-specific data of the entry's type cannot cross in that direction.
inline constexpr int RBH_QE_REFUSED = -1;

// The entry between its current and its release 1.1 layout ('SR' entries
// are a user interface's, those of other codes an agent's; 'PR' makes a
// report): direction non-zero = out (current to release 1.1). 0,
// RBH_QE_REFUSED, or the code of the vector translation; the length of the
// vector area written, end marker included (leaving: for a send-and-install
// or send-and-initiate request up to the end of its install or initiate
// data, which release 1.1 reads 1,928 bytes into that area).
int rbh_trans_queue_entry(CO_CTX ctx, rh::Block& current, rh::Block& r11, uint16_t code, uint16_t direction,
                          uint16_t* vector_length);
// The vectors both ways, and the saved-fields vector 16: 0 or the code of
// the failing step; the length of the vector area written.
uint16_t rbh_manage_vector(CO_CTX ctx, rh::Block& r11, rh::Block& current, uint16_t* vector_length, uint16_t code,
                           uint16_t direction);
// The current fields that release 1.1 lacks, from the saved-fields data
// (`saved`), or their defaults without it: 0 or the catalog lookup's code.
uint16_t queue_entry_fill(CO_CTX ctx, const rh::Block* saved, rh::Block& r11, rh::Block& current);
// The catalog entry of the entry's fetched change file: the catalog match's code.
uint16_t get_cat_entry1(CO_CTX ctx, const rh::Block& current, cat_entry* entry);
// The routing vectors (12, 13, 14) of the agent's current work, appended at
// `at` of `out`: 0 or the failing step's code; the bytes added.
uint16_t rebuild_rel2_qentry(CO_CTX ctx, rh::Block& out, size_t at, uint16_t* added);
