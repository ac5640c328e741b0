// Records longer than one request block, read with 'QE' and written with
// 'AE' piece by piece in one cached block.
//
// 'QE' behind the header: 32 record type  34 record length  36 bytes wanted
// (the answer: bytes given)  38 key kind  40, 42 key offsets  44 the key,
// and each answer's piece in its place.
// 'AE' behind the header: 28 action  30 total record length  32 record type
// 34 piece length  36 key kind  38, 40 key offsets  42 the piece.
// List flags: 1 the first piece, 2 a following one, OR 4 on the last. The
// block of a following piece is the answer of the one before: its list
// anchor names the server's copy (read) or assembly (write) of the record.
#pragma once
#include <cstdint>
#include <span>

#include "cli/qlon_int.h"

// The answer of the server that 'QE' gives for a record that is absent.
inline constexpr uint16_t kRbNotFound = 0x2002;
// The rc of a record that the server answered corrupt (the row of the
// server's failures), and of a buffer that cannot be had.
inline constexpr uint16_t kRcCorrupt = 123;
inline constexpr uint16_t kRcNoMemory = 87;

// Reports a record that the server answered corrupt (`what` says how;
// nothing is written from it) and returns kRcCorrupt, fatal to a group walk.
uint16_t clim_corrupt_record(CO_CTX ctx, const char* record_kind, const char* name, const char* what);

inline constexpr uint16_t kListFirst = 1, kListNext = 2, kListLast = 4;
inline constexpr size_t kAeAction = 28, kAeTotal = 30, kAeType = 32, kAePiece = 34, kAeKeyKind = 36,
                        kAeData = 42;

// Starts a 'QE' of the record of `type` named `name` (key kind 1, key at
// 44) in `block`: cleared to `block_len`, list flags `flags`.
void clim_qe_start(CO_CTX ctx, uint8_t* block, uint16_t block_len, uint16_t type, uint16_t record_len,
                   uint16_t wanted, uint16_t flags, const char* name);
// Sends a 'QE' for the next `wanted` bytes of the record whose copy the
// block's anchor names; the server's code.
uint16_t clim_qe_next(CO_CTX ctx, uint8_t* block, uint16_t block_len, uint16_t flags, uint16_t wanted);
// The answer's piece, through the bounded reader: false when it is not
// exactly `wanted` bytes inside the block.
bool clim_qe_piece(const uint8_t* block, uint16_t block_len, uint16_t wanted, std::span<const uint8_t>& piece);

// Reads `out.size()` bytes of a record into `out` in pieces of at most
// `piece_max` (the last with flag 4). `started`: the first piece continues
// a read whose first block was answered already (flags 2); else the block
// was made by clim_qe_start and the first piece asks with flags 1.
// `block_len` 0: each block is the piece and the 47 bytes around it.
// 0; the reported rc of an answer other than 0 and RB_NO_MORE; kRcCorrupt
// (reported, with `record_kind` and `name`) for a piece not as asked.
uint16_t clim_qe_read(CO_CTX ctx, uint8_t* block, bool started, std::span<uint8_t> out, uint16_t piece_max,
                      uint16_t block_len, const char* record_kind, const char* name);

struct ClimAeRecord {
  uint16_t action;  // 1 add, 2 replace, 3 add or replace
  uint16_t type;    // record type
};
// Writes `record` with 'AE' in `block`: the first piece at most
// `first_max` bytes, each later one at most `piece_max`; `block_len` 0:
// each block is the piece and the 43 bytes around it. An empty record goes
// as one block with flags 5. 0, or the reported rc of the first piece the
// server refused (it then keeps the record it had).
uint16_t clim_ae_write(CO_CTX ctx, uint8_t* block, const ClimAeRecord& rec, std::span<const uint8_t> record,
                       uint16_t first_max, uint16_t piece_max, uint16_t block_len);

// Called, when set, before each 'AE' piece goes out, with its list flags:
// the crash tests end the program between the pieces of a record there.
using ClimPieceHook = void (*)(uint16_t flags);
void clim_set_piece_hook(ClimPieceHook hook);
