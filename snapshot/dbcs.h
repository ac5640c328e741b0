// String routines that never split a double-byte character of the ANSI
// code page, and a growable array of fixed-size elements.
//
// Invariants:
//   1. The lead-byte table is filled (dbcs_init_lead_bytes) before any other
//      routine runs; a byte that follows a lead byte is its trail byte and is
//      never looked at on its own (not lowered, upper-cased or matched).
//   2. A 16-bit character argument with its high byte set is a double-byte
//      character (high byte = lead byte); otherwise it is the low byte.
//   3. dbcs_strtok keeps one continuation position for the program: two
//      tokenisations are never interleaved.
// The tools are single-threaded; nothing here is locked.
//
// dyn_array, fields in this order:
//   capacity   uint32  elements that fit
//   elem_size  uint32  bytes per element
//   count      uint32  elements in use
//   data       bytes   capacity x elem_size, owned by the array
#pragma once
#include <cstddef>
#include <cstdint>

// The system's question for one byte value. The ANSI code page of this
// machine is UTF-8, which has no lead bytes.
bool dbcs_system_lead_byte(uint8_t byte);

// Fills the table by asking `is_lead` (the system's question unless another
// code page's is given) for each byte value; 1 when one byte is a lead byte.
int dbcs_init_lead_bytes(bool (*is_lead)(uint8_t) = dbcs_system_lead_byte);
bool dbcs_is_lead(uint8_t byte);

char* dbcs_strchr(const char* s, uint16_t ch);
char* dbcs_strrchr(const char* s, uint16_t ch);
char* dbcs_strstr(const char* s, const char* sub);
int dbcs_stricmp(const char* a, const char* b);
int dbcs_strnicmp(const char* a, const char* b, size_t n);
int dbcs_memicmp(const void* a, const void* b, size_t n);
char* dbcs_strupr(char* s);
char* dbcs_strncat(char* dst, const char* src, size_t n);
char* dbcs_strncpy(char* dst, const char* src, size_t n);
void dbcs_memcpy(void* dst, const void* src, size_t n);
void dbcs_memmove(void* dst, const void* src, size_t n);
void dbcs_memset(void* buf, uint16_t ch, size_t n);
char* dbcs_strtok(char* s, const char* delims);

struct dyn_array {
  uint32_t capacity;
  uint32_t elem_size;
  uint32_t count;
  uint8_t* data;
};

dyn_array* dyn_array_create(uint32_t capacity, uint32_t elem_size);
int dyn_array_resize(dyn_array* a, uint32_t capacity);
int dyn_array_append(dyn_array* a, const void* element);
void dyn_array_free(dyn_array* a);
