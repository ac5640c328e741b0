// File open, create and close: the open context of a record file.
//
// Every access to a record file goes through a CFILE_PSP that the caller
// owns (value-initialised: `CFILE_PSP ctx{};`) and passes to every engine
// operation. The context mirrors the file's header record, carries the
// request fields of the current operation, the search positions, the
// bracket and lock state, and the open transaction.
//
// Lifecycle: closed ('C') -> open ('O') by _bopen / bopen / bcreate;
// open -> closed by cclose, cdrop or a failed open.
// Open in shared mode: the writer gate (byte 771) is held while the header
// is read and an opener slot (byte 353 + slot) is taken; the slot lock is
// held until close and is what tells other openers that this one lives.
//
// Concurrency: the engine keeps process-wide node buffers and a block
// cache; all engine calls of a process must be serialised by the caller.
#pragma once
#include <cstdint>

#include "mora/rf/rf_layout.h"

namespace plat {
class File;
}
struct RFJOURNAL;  // before-image journal of the file (rf_journal.h)
struct RFSHARED;   // this open's view of the file's shared area (rf_shared.h)

// One step of a compound key program (16 bytes); a step of type 31 ends it.
struct KEYSTEP {
  uint8_t type;        // segment key type 0..7, 9, 10, 16..20
  uint8_t pad1[3];
  int32_t field;       // index of the field in the field descriptor list
  uint8_t maxlen;      // 0 = 242
  uint8_t descending;  // non-zero: the part sorts in reverse
  uint8_t pad2[6];
};
static_assert(sizeof(KEYSTEP) == 16 && offsetof(KEYSTEP, field) == 4 &&
              offsetof(KEYSTEP, maxlen) == 8 && offsetof(KEYSTEP, descending) == 9);
inline constexpr uint8_t kKeyStepEnd = 31;
inline constexpr int kKeyProgMax = 243;

// Key descriptor list entry; a key number of 0 ends the list.
struct KEYDESC {
  uint8_t keyno;
  uint8_t keytype;
  const KEYSTEP* prog;  // compound keys (type 8), else null
};

// Search position of one key number (created on first use).
struct POSREC {
  uint8_t key[256];   // saved key, file byte order (empty when too long)
  int32_t recno;      // saved record number
  uint8_t chunk;      // saved chunk byte
  int slot;           // entry index in its leaf (-1 before first, count after last)
  int32_t block;      // leaf block, -1 none
  int keyno;          // key number of the entry at the position, -1 never positioned
  int deleted;        // the entry was deleted through this key number
  int stale;          // block and slot may be wrong: find again by saved key
  int keyfill;        // the saved key's bytes from here on are zero
};

struct CFILE_PSP {
  char sigV, sigA;
  int keyno;                // key number of the current request
  const void* keyptr;       // key of the current request
  int32_t recno;            // record number of the request / result
  void* dataptr;            // data of the request or of the found entry
  int datalen;
  char state;               // 'O' open, 'C' closed
  int datatotal;
  int lastrc;
  int ioerr;                // result of the last failing file operation (errno)
  int deferr;               // deferred error, returned at the outermost bracket end
  int wfail;                // a write of the open update bracket failed: its code (sticky until the bracket ends)
  char sigL;
  uint32_t byteorder;       // byte-order word as stored
  int32_t root0;
  char sigI;
  int32_t height0;
  int32_t nextblk, nextrec, nblocks, freeblk, nfreerec, nrecs;
  int32_t tnhead, tnkept;
  int infolen;
  char info[kInfoMax];
  uint8_t keytype[kKeyNumbers];
  const KEYSTEP* keyprog[kKeyNumbers];
  uint8_t keytree[kKeyNumbers];  // keytree[k - 1]: tree of key number k (1..22)
  uint8_t treeheight[20];        // treeheight[t - 1]
  int32_t treeroot[20];          // treeroot[t - 1]
  char sigD;
  int chkdesc;
  int reusenum;
  int markon;               // the write-in-progress mark is used (open..close)
  int handle;               // operating-system handle (descriptor), -1 none
  int hdrdirty;
  int srchmode, curtree;
  char sigA2;
  uint8_t chunk;
  uint8_t keybuf[256];
  int keyfill;              // keybuf is zero from here on
  int lastkeyno, guidekey;
  int32_t path[20];
  int cmpfull, cmpkey;
  char filename[100];
  int level;                // integrity level 0..4
  int extended;
  void* recbuf;
  int recbuflen;
  char recflag;
  int32_t currec;
  int32_t lockrec;
  uint32_t chgcount;
  int slot;
  char mode;                // 'S', 'E', 'D'
  char access;              // 1 read-only, 2 read/write
  char gate;                // 'L' holds the writer gate, else 'U'
  char updlock;             // 1 none, 2 own read byte, 3 update lock
  char rddepth, upddepth;
  int markdone, markwritten;
  int internal;
  int keyorder;             // 1 native, else the file's order
  int32_t delscratch[8];    // working fields of the tree delete
  int32_t diagblk, diagloc;
  int ttype;
  int32_t tfirst, tnode;
  int tentry;               // offset of the next entry in the transaction node
  int32_t brnode;
  int brentry;
  uint32_t tstartchg;
  int16_t tseq;
  CFILE_PSP* partner;
  CFILE_PSP* journal;
  int jcount;
  uint8_t brhdr[kHdrSize];  // the header as the outermost update bracket began (updchanged)
  char sigT;
  char lockstate[kKeyNumbers];
  POSREC* pos[kKeyNumbers];
  char sigE;
  // Beside the header mirror and the request fields: the open file, its
  // journal and the shared area of its openers.
  plat::File* file;
  RFJOURNAL* jrnl;
  RFSHARED* shared;
};

// Results are 0 or a negative TL_* code of rf_layout.h; any file damage met
// on the way is TL_DAMAGED, reported with its place (rf_block.h).

// Open an existing file. mode 'S', 'E' or 'D'; access 1 read-only, 2
// read/write. 0, TL_NOTFOUND (no such file or it cannot be opened),
// TL_NOMEM (no block cache), TL_NOTTREELOK (not a record file),
// TL_SHORTREAD, TL_NOSLOT (every opener slot taken), TL_LOCKFAIL, or a
// recovery code.
int _bopen(CFILE_PSP* c, const char* path, char mode, int access);
// _bopen, then the write-in-progress test (TL_INTERRUPTED when the file
// cannot be recovered by this open), the key descriptor check (TL_BADKEYNO,
// TL_BADKEYTYPE, TL_BADPROG) and, read/write, the purge of this slot's stale
// record locks. Every failure leaves the context closed.
int bopen(CFILE_PSP* c, const char* path, char mode, int access, const KEYDESC* keys);
// Create a new file (format 1 little-endian, 2 big-endian, 3 native) and
// open it: 0, TL_BADFORMAT, TL_EXISTS, TL_NOTFOUND (cannot be created),
// TL_BADKEYNO, TL_BADKEYTYPE, TL_WRITE, TL_NOMEM, or a code of bopen. A
// failure after the file exists removes it.
int bcreate(CFILE_PSP* c, const char* path, char mode, int format, const KEYDESC* keys);
// bopen / bcreate with the caller's record buffer attached: their codes.
int dopen(CFILE_PSP* c, const char* path, void* recbuf, int recbuflen, char mode, int access,
          const KEYDESC* keys);
int dcreate(CFILE_PSP* c, const char* path, void* recbuf, int recbuflen, char mode, int format,
            const KEYDESC* keys);
// Writes back and closes: 0, TL_NOTOPEN, TL_INTERRUPTED (the mark is set:
// the file stays open), TL_IOERR (the write-back failed; the cause in
// ioerr) or TL_NOTFOUND (the handle would not close).
int cclose(CFILE_PSP* c);
int dclose(CFILE_PSP* c);  // cclose, the record buffer detached
// Closes without writing anything back: 0, TL_NOTOPEN or TL_NOTFOUND.
int cdrop(CFILE_PSP* c);
// Integrity level 0..4 (shared opens: 2 and 3 become 1): 0, TL_NOTFOUND for
// another level, TL_NOTOPEN.
int csetfile(CFILE_PSP* c, int level);
// Sets the key types of key numbers that have no entries: 0, TL_NOTOPEN,
// TL_BADKEYNO, TL_BADKEYTYPE, TL_KEYINUSE, TL_BADPROG, or a search or
// bracket code.
int bsetkeys(CFILE_PSP* c, const KEYDESC* keys);
// 'O' open, 'C' closed, 'I' not a valid context. Inline: every call of the
// record and key interface asks it first.
inline char bstate(const CFILE_PSP* c) {
  if (!c || c->sigV != 'V' || c->sigA != 'A' || c->sigL != 'L' || c->sigI != 'I' || c->sigD != 'D' ||
      c->sigA2 != 'A' || c->sigT != 'T' || c->sigE != 'E')
    return 'I';
  return c->state == 'O' ? 'O' : 'C';
}

// Checks a key program as open does: 0 or -37.
int bchkprog(const KEYSTEP* prog);
// Marks every position record of the context stale (another opener changed
// the file, or the file was restored).
void bposstale(CFILE_PSP* c);
// Frees the position records.
void bposfree(CFILE_PSP* c);
