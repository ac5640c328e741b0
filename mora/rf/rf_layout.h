// Record file layout: the on-disk format of a keyed record file and the
// engine's return codes.
//
// A record file is a 1024-byte header area followed by 1024-byte blocks;
// block n lies at 1024 x (n + 1). Every 16- and 32-bit integer of the
// engine's own structures is stored in the file's byte order (the order of
// its byte-order word); the byte-order word itself and the two marks are
// never converted.
//
// Header area
//   offset  size  content
//   0       352   header record (kHdr* offsets below)
//   352     1     zero
//   353+n   1     opener slot n (n = 0..208), byte-range locked, never written
//   562+n   1     read lock byte of opener n; 562..770 together: update lock
//   771     1     writer gate
//   1010    2     write-in-progress mark: BD 33 while an update is written
//   1020    4     open wait mark: BD 33 00 00 holds off shared openers
//   others        zero
//
// Block (node) header, 18 bytes, then the 1006-byte entry area
//   0 first child (i32)  4 right sibling (i32)  8 left sibling (i32)
//   12 level (i16)       14 entry count (i16)   16 free bytes (i16)
// level >= 0 tree node (0 leaf), -1 free block, -2 / -3 first / further
// node of a transaction chain.
//
// Transaction entry: 13-byte head, a length byte n, n bytes of data
//   0 change counter at the transaction's begin (u32)  4 sequence (u16)
//   6 reserved (2)  8 change counter when logged (u32)  12 entry type
//
// Invariants
//   1. The eight signature words read V A L I D A T 1 in native order.
//   2. The change counter is never 0 on disk.
//   3. Every block number in the header or a node lies below "blocks
//      present"; the free-block list is chained through right siblings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/bytes.h"

// ---- geometry -------------------------------------------------------------
inline constexpr int kBlockSize = 1024;
inline constexpr int kHeaderAreaSize = 1024;
inline constexpr int kNodeHdrSize = 18;
inline constexpr int kEntryArea = kBlockSize - kNodeHdrSize;  // 1006
inline constexpr int kNodeSpare = 275;  // overflow room of a node buffer
inline constexpr int kMaxEntries = 144;  // a node with this many is damaged
inline constexpr int kMaxKeyLen = 242;   // stored key length limit
inline constexpr int kSlots = 209;       // opener slots
inline constexpr int kKeyNumbers = 22;   // key numbers 0..21
inline constexpr int kTrees = 21;        // tree 0 and trees 1..20
inline constexpr int kInfoMax = 100;     // custom information

constexpr int64_t block_offset(int32_t blk) { return int64_t{kBlockSize} * (int64_t{blk} + 1); }

// ---- header area ------------------------------------------------------------
inline constexpr int kHdrSize = 352;
inline constexpr int kOffSlot = 353;       // + slot
inline constexpr int kOffReadLock = 562;   // + slot; 209 bytes = update lock
inline constexpr int kOffGate = 771;
inline constexpr int kOffWriteMark = 1010;
inline constexpr int kOffOpenMark = 1020;
inline constexpr uint8_t kMarkLo = 0xBD, kMarkHi = 0x33;

// Header record field offsets.
inline constexpr int kHdrChgCount = 0;
inline constexpr int kHdrSigV = 4;
inline constexpr int kHdrByteOrder = 8;
inline constexpr int kHdrRoot0 = 12;
inline constexpr int kHdrSigA = 16;
inline constexpr int kHdrSigL = 20;
inline constexpr int kHdrSigI = 24;
inline constexpr int kHdrHeight0 = 28;
inline constexpr int kHdrSigD = 32;
inline constexpr int kHdrNextBlk = 36;
inline constexpr int kHdrSigA2 = 40;
inline constexpr int kHdrNextRec = 44;
inline constexpr int kHdrSigT = 48;
inline constexpr int kHdrNBlocks = 52;
inline constexpr int kHdrSig1 = 56;
inline constexpr int kHdrFreeBlk = 60;
inline constexpr int kHdrNFreeRec = 64;
inline constexpr int kHdrNRecs = 68;
inline constexpr int kHdrInfoLen = 72;
inline constexpr int kHdrInfo = 92;
inline constexpr int kHdrKeyType = 192;   // 22 bytes, key numbers 0..21
inline constexpr int kHdrKeyTree = 220;   // 22 bytes, key numbers 1..22
inline constexpr int kHdrTreeHeight = 242;  // 20 bytes, trees 1..20
inline constexpr int kHdrTreeRoot = 264;  // 20 x i32, trees 1..20
inline constexpr int kHdrTnHead = 344;
inline constexpr int kHdrTnKept = 348;

// The eight signature words and their values, in header order.
inline constexpr int kHdrSigOffsets[8] = {kHdrSigV, kHdrSigA, kHdrSigL, kHdrSigI,
                                          kHdrSigD, kHdrSigA2, kHdrSigT, kHdrSig1};
inline constexpr uint32_t kHdrSigValues[8] = {'V', 'A', 'L', 'I', 'D', 'A', 'T', '1'};

static_assert(kHdrInfo + kInfoMax == kHdrKeyType);
static_assert(kHdrKeyType + kKeyNumbers + 2 + 4 == kHdrKeyTree);
static_assert(kHdrKeyTree + 22 == kHdrTreeHeight);
static_assert(kHdrTreeHeight + 20 + 2 == kHdrTreeRoot);
static_assert(kHdrTreeRoot + 20 * 4 == kHdrTnHead);
static_assert(kHdrTnKept + 4 == kHdrSize);
static_assert(kOffSlot == kHdrSize + 1 && kOffReadLock == kOffSlot + kSlots &&
              kOffGate == kOffReadLock + kSlots);

// ---- node header ------------------------------------------------------------
inline constexpr int kNodeFirst = 0;
inline constexpr int kNodeRight = 4;
inline constexpr int kNodeLeft = 8;
inline constexpr int kNodeLevel = 12;
inline constexpr int kNodeCount = 14;
inline constexpr int kNodeFree = 16;
static_assert(kNodeFree + 2 == kNodeHdrSize);

inline constexpr int16_t kLevelFree = -1;
inline constexpr int16_t kLevelTnFirst = -2;
inline constexpr int16_t kLevelTnNext = -3;

// ---- transaction entries --------------------------------------------------------
inline constexpr int kTeStartChg = 0;
inline constexpr int kTeSeq = 4;
inline constexpr int kTeChg = 8;
inline constexpr int kTeType = 12;
inline constexpr int kTeLen = 13;
inline constexpr int kTeHead = 14;  // head and length byte
enum : uint8_t {
  TE_INSERT = 1,   // a key entry was inserted into a leaf
  TE_REMOVE = 2,   // a key entry was removed from a leaf
  TE_COMMIT = 3,   // the transaction is being committed
  TE_BRBEG = 4,    // an outermost update bracket began
  TE_BREND = 5,    // an outermost update bracket ended
  TE_BLOCK = 6,    // a block was written (partner transactions)
};

// ---- reserved key numbers -------------------------------------------------------
inline constexpr int kKeyTransNodes = 16;  // rollback work list, key "TRANSNDE"
inline constexpr int kKeyFreeRec = 18;     // freed record numbers
inline constexpr int kKeyRecord = 19;      // stored records
inline constexpr int kKeyLock = 20;        // record locks (key type 2)

// ---- byte-order formats ------------------------------------------------------------
inline constexpr int kFmtLittle = 1;
inline constexpr int kFmtBig = 2;
inline constexpr int kFmtNative = 3;

// ---- return codes ------------------------------------------------------------------
enum : int {
  TL_OK = 0,
  TL_SAMEKEY = 1,     // search: key exists with another record number or chunk
  TL_GREATER = 2,     // search: positioned on the next greater key
  TL_SMALLER = 3,     // dfind mode 5: a smaller key was found
  TL_NOTFOUND = -1,   // also: generic failure of open/close/lookups
  TL_BADARG = -2,
  TL_NOTOPEN = -3,
  TL_IOERR = -4,
  TL_NOTTREELOK = -5,
  TL_WRITE = -8,
  TL_SHORTREAD = -9,
  TL_CHUNKSEQ = -12,
  TL_NOKEYFIELD = -14,
  TL_NOCURRENT = -16,
  TL_NORECORD = -18,
  TL_DESCMISMATCH = -20,
  TL_RECDAMAGED = -21,
  TL_BADFIELDTYPE = -22,
  TL_KEYTYPEDIFF = -23,
  TL_BADDUPFLAG = -24,
  TL_BADFIELDLEN = -25,
  TL_VALUELONG = -26,
  TL_BADKEYNO = -27,
  TL_BUFSHORT = -28,
  TL_EXISTS = -29,
  TL_DAMAGED = -30,
  TL_BADALLOC = -31,
  TL_BADFORMAT = -32,
  TL_READONLY = -33,
  TL_NOMEM = -34,
  TL_BADKEYTYPE = -35,
  TL_KEYINUSE = -36,
  TL_BADPROG = -37,
  TL_INTERRUPTED = -40,  // write-in-progress mark set
  TL_LEVEL = -41,
  TL_NEGBLOCK = -43,
  TL_LOCKFAIL = -102,
  TL_RECLOCKED = -104,
  TL_LOCKEDBYME = -105,
  TL_NOTLOCKED = -106,
  TL_NEEDLOCK = -107,
  TL_NOSLOT = -109,
  TL_TRANSBUSY = -111,
  TL_TRANSINTR = -112,
  TL_TRANSALLOC = -113,
  TL_NOTRANS = -114,
  TL_BADUNDO = -115,
};

// ---- host-order access to unaligned bytes, through the byte layer --------------------------
inline uint32_t ldu32(const void* p) { return co::bytes::load32(p, co::bytes::kHostOrder); }
inline uint16_t ldu16(const void* p) { return co::bytes::load16(p, co::bytes::kHostOrder); }
inline int32_t ld32(const void* p) { return static_cast<int32_t>(ldu32(p)); }
inline int16_t ld16(const void* p) { return static_cast<int16_t>(ldu16(p)); }
inline void st32(void* p, uint32_t v) { co::bytes::store32(p, v, co::bytes::kHostOrder); }
inline void st16(void* p, uint16_t v) { co::bytes::store16(p, v, co::bytes::kHostOrder); }
