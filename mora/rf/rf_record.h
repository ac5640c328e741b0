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

int dfind(CFILE_PSP* c, int keyno, const void* key, int keytype, int mode);
int dseq(CFILE_PSP* c, int keyno, int direction);
int dread(CFILE_PSP* c, datalist* dl);
int dadd(CFILE_PSP* c, const datalist* dl);
int dupdate(CFILE_PSP* c, const datalist* dl);
int ddelete(CFILE_PSP* c, const datalist* dl);
int dlock(CFILE_PSP* c);
int dunlock(CFILE_PSP* c);
int dtestlock(CFILE_PSP* c);
int dmakekey(CFILE_PSP* c, int keyno, const datalist* dl, int field, void* keybuf);
int dflag(CFILE_PSP* c);
int dcount(CFILE_PSP* c);
int csetcount(CFILE_PSP* c, int32_t count);
int csetnextrec(CFILE_PSP* c, int32_t next);
int cgetinfo(CFILE_PSP* c, void* buf, int len);
int csetinfo(CFILE_PSP* c, const void* data, int len);
int dchkdesc(CFILE_PSP* c, const datalist* dl);
int dchkadd(CFILE_PSP* c, const datalist* dl);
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
