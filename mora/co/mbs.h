// Multibyte strings: stepping, measuring, cutting and
// converting text of the locale's multibyte encoding (UTF-8 on this system)
// without ever splitting a character.
//
// Wide characters are the C library's wchar_t (32 bits here, so that every
// UTF-8 character fits); results that carry a character are 32-bit and keep
// X'FFFF' as the end-of-stream and error value. Where the system speaks of
// a double-byte character, read: any character of more than one byte.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

using co_wchar = wchar_t;
inline constexpr uint32_t CO_WEOF = 0xFFFF;

char* co_next_char(void* ctx, const char* pos);
char* co_prev_char(void* ctx, const char* start, const char* pos);
uint16_t co_mblen(void* ctx, const char* pos);
uint16_t co_mbswidth(void* ctx, const char* s, uint16_t bytes);
uint16_t co_wcwidth(void* ctx, co_wchar wc);
void co_trunc_disp_width(void* ctx, char* s, uint16_t width);
// The first `max_chars` characters of `text` (all of it when 0 or when it
// is shorter), stepping by whole characters.
std::string co_first_chars(void* ctx, const std::string& text, unsigned max_chars);
// The number of characters (not bytes) of a NUL-terminated text.
unsigned co_char_count(void* ctx, const char* s);
void co_strip_trailing_blanks(void* ctx, char* s);
void co_strip_leading_blanks(void* ctx, char* s);
void co_mbstowcs(void* ctx, co_wchar* out, const char* s, uint16_t count);
void co_wcstombs(void* ctx, char* out, const co_wchar* ws, uint16_t count);
void co_mbtowc(void* ctx, co_wchar* out, const char* pos);
void co_wctomb(void* ctx, char* out, co_wchar wc);
uint16_t co_wcslen(void* ctx, const co_wchar* ws);
int16_t co_wcscmp(void* ctx, const co_wchar* a, const co_wchar* b);
co_wchar* co_wcschr(void* ctx, const co_wchar* ws, co_wchar wc);
co_wchar* co_wcsrchr(void* ctx, const co_wchar* ws, co_wchar wc);
co_wchar* co_wcswcs(void* ctx, const co_wchar* ws, const co_wchar* pattern);
uint16_t co_iswdigit(void* ctx, co_wchar wc);
uint32_t co_getwc(void* ctx, FILE* stream);
uint32_t co_fputwc(void* ctx, co_wchar wc, FILE* stream);
int16_t co_fputws(void* ctx, const co_wchar* ws, FILE* stream);
char* co_fgetmbs(void* ctx, char* buffer, uint16_t size, FILE* stream);
