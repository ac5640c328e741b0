// Records and field descriptor lists: the record level of the engine.
//
// A record is a list of fields described by a `datalist`; keyed fields get
// one key entry each under their key number, and the whole record, packed,
// is the data of a key-19 entry under its record number. Record numbers come
// from the freed numbers under key 18 first, else from the header's next
// record number.
//
// Stored form (file byte order for the 16-bit values and the numbers):
//   0  u16  descriptor check value
//   2  u16  data check value (over offset 4 to the end marker included)
//   4  u8   record flag byte
//   5  ...  fields in descriptor order: u16 field index, then the value:
//           'B' u16 length + bytes, 'D' 8, 'F' 'I' 'L' 4, 'H' 'U' 2,
//           'M' 6 (never converted), 'S' string and its zero, 'X' nothing;
//           a non-key field that is empty or zero is left out
//   end u16 0xFFFF
//
// Reading a 'B' field: its length on entry is the size of the caller's
// buffer (a stored value longer than that is refused with -28, never
// copied past the buffer); on return it is the stored length.
// Callers serialise engine calls of a process.
#pragma once
#include <cstdint>

#include "mora/rf/rf_file.h"

// One field descriptor; a descriptor with type 'E' ends the list.
struct datalist {
  char type;      // 'B' 'D' 'F' 'H' 'I' 'L' 'M' 'S' 'U' 'X', 'E' end
  char keytype;   // key type 0..20 of the field's key, 'N' no key
  char dup;       // 'D' duplicates allowed, 'U' unique, 'N' no key
  int16_t len;    // 'B': value length; 'S': buffer size with the zero
  char keyno;     // 1..15 for a keyed field, else 0
  void* data;     // the caller's value
};

inline constexpr int kMaxFieldLen = 31232;

// Results are 0 (or a positive search result) or a negative TL_* code of
// rf_layout.h; every call on a context that is not open answers TL_NOTOPEN,
// and a damaged file TL_DAMAGED (reported with its place, rf_block.h).

// Positions on a record by key (mode 1..5): 0, TL_SAMEKEY, TL_GREATER or
// TL_SMALLER positioned, TL_NOTFOUND, TL_KEYTYPEDIFF, TL_BADARG (mode),
// TL_LOCKFAIL; sets currec.
int dfind(CFILE_PSP* c, int keyno, const void* key, int keytype, int mode);
// Direction 1 next, 2 previous, 3 first, 4 last: 0, TL_NOTFOUND (no further
// entry) or TL_BADARG; sets currec.
int dseq(CFILE_PSP* c, int keyno, int direction);
// Reads the current record into the fields: 0, TL_NOCURRENT, TL_NOTFOUND
// (its stored form is missing), TL_DESCMISMATCH, TL_RECDAMAGED, TL_BUFSHORT,
// a descriptor-check code, TL_LOCKFAIL.
int dread(CFILE_PSP* c, datalist* dl);
// Adds a record, which becomes current: 0, TL_READONLY, a descriptor-check
// code, TL_BUFSHORT (does not fit the record buffer), TL_NOTFOUND (a unique
// key taken), TL_NORECORD, TL_IOERR; a failure leaves the file as it was.
int dadd(CFILE_PSP* c, const datalist* dl);
// Rewrites the current record: 0, TL_READONLY, TL_NOCURRENT, TL_NEEDLOCK
// (shared, not locked by this open), TL_NORECORD, TL_RECDAMAGED,
// TL_DESCMISMATCH, TL_BUFSHORT, TL_NOTFOUND (a unique key taken), a
// descriptor-check code; a failure puts back the keys it changed.
int dupdate(CFILE_PSP* c, const datalist* dl);
// Deletes the current record: 0, TL_READONLY, TL_NOCURRENT, TL_NEEDLOCK,
// TL_NORECORD, TL_RECDAMAGED, TL_DESCMISMATCH.
int ddelete(CFILE_PSP* c, const datalist* dl);
// Locks / unlocks the current record: 0, TL_READONLY, TL_NOCURRENT,
// TL_RECLOCKED (another live opener holds it), TL_LOCKFAIL.
int dlock(CFILE_PSP* c);
int dunlock(CFILE_PSP* c);
// TL_LOCKEDBYME, TL_RECLOCKED (another live opener), TL_NOTLOCKED or
// TL_NOCURRENT.
int dtestlock(CFILE_PSP* c);
// A key value from a field (field -1: the first with that key number): 0,
// TL_NOKEYFIELD, TL_BADPROG, or a descriptor-check code.
int dmakekey(CFILE_PSP* c, int keyno, const datalist* dl, int field, void* keybuf);
// The current record's flag byte into recflag: 0, TL_NOCURRENT or
// TL_NOTFOUND (its stored form is missing).
int dflag(CFILE_PSP* c);
// The record count into recno: 0 or TL_LOCKFAIL.
int dcount(CFILE_PSP* c);
// Set the record count, or the next record number (also into recno): 0,
// TL_READONLY, or a bracket code.
int csetcount(CFILE_PSP* c, int32_t count);
int csetnextrec(CFILE_PSP* c, int32_t next);
// The custom information out: 0, TL_BUFSHORT (the start copied); datalen
// its length.
int cgetinfo(CFILE_PSP* c, void* buf, int len);
// Stores custom information: 0, TL_READONLY, TL_BADARG (over 100 bytes,
// nothing changed).
int csetinfo(CFILE_PSP* c, const void* data, int len);
// Descriptor checks for reading and for writing: 0, TL_BADFIELDTYPE,
// TL_KEYTYPEDIFF, TL_BADDUPFLAG, TL_BADFIELDLEN and TL_VALUELONG (writing
// only), TL_BADKEYNO.
int dchkdesc(CFILE_PSP* c, const datalist* dl);
int dchkadd(CFILE_PSP* c, const datalist* dl);
// Gives a record number back for reuse (key 18): 0 or an insert code.
int cfreenum(CFILE_PSP* c, int32_t recno);

// ---- the stored form (rf_pack.cpp) ---------------------------------------------

uint16_t ddesccheck(const datalist* dl);
// Packs the record into out: its length, or -28 when it does not fit cap.
int dpack(const CFILE_PSP* c, const datalist* dl, uint8_t* out, int cap);
// Checks a stored form (-21 damaged, -20 other descriptor list) and, with
// fill, unpacks it into the fields.
int dunpack(CFILE_PSP* c, datalist* dl, const uint8_t* in, int len, bool fill);

// The key value of field i of a stored form (native order) into key:
// 0, 1 when the field is not stored, -26 for a counted value above 241
// bytes (cut to 241 instead when `cut`), -37 for a bad compound step.
int dstoredkey(const CFILE_PSP* c, const datalist* dl, int i, const uint8_t* in, int len,
               uint8_t* key, bool cut);
