// Key types of the record file engine: stored lengths, comparison and byte
// order of one key value.
//
// Key types (the low 5 bits of a key number's type byte):
//   0, 1      zero-terminated string (1: letters A-Z compare as a-z)
//   2, 16-20  counted bytes: length byte n, then n bytes
//   3, 5      32-bit signed      4  16-bit signed     10  16-bit unsigned
//   6         32-bit float       7  64-bit float
//   8         compound: length byte n, then the parts by the key program
//   9         6 bytes, unsigned
//   11-15     undefined: stored length 0, compare equal
//
// Every function here works on one value in native byte order unless it
// says otherwise. Values that come from a file are measured with
// key_len_in(), which never reads past the bytes it is given; the other
// functions take values that have already been measured so.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rf/rf_file.h"

inline int key_type_of(uint8_t type_byte) { return type_byte & 0x1f; }

// Stored length of a trusted value (the caller's own key); 0 for none.
int key_len(int type, const uint8_t* key);

// Stored length of a value that lies in `avail` bytes, or -1 when it runs
// past them.
int key_len_in(int type, const uint8_t* key, size_t avail);

// Compares two native-order values: negative, zero or positive.
// *undefined is set when the type has no defined comparison (11 to 15).
int key_cmp(int type, const KEYSTEP* prog, const uint8_t* a, const uint8_t* b,
            bool* undefined = nullptr);

// Reverses the byte order of the numbers inside the value, in place (the
// conversion is its own inverse). Strings, counted bytes and type 9 stay.
void key_swap(int type, const KEYSTEP* prog, uint8_t* key);

// Copies a value of the type (an absent source gives the type's zero value);
// returns the stored length copied.
int key_copy(int type, uint8_t* dst, const uint8_t* src);

