// Key entries: the data of a key entry stored as a chain of chunk entries
// (chunk i holds up to 244 - K bytes, K the key's stored length; the last
// chunk has bit 7 of its chunk byte set; at most 128 chunks), added,
// replaced, rewritten and deleted by key or at a position.
//
// Keys are given in native byte order. Every operation that changes the
// file runs in an update bracket; a failure of closing it replaces the
// result. Callers serialise engine calls of a process.
#pragma once
#include "mora/rf/rf_tree.h"

inline constexpr int kMaxChunks = 128;

int cadd(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len);
int cdupadd(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len);
int cupdate(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len);
int creplace(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len);
int cputcur(CFILE_PSP* c, int keyno, const void* data, int len);
int cdelete(CFILE_PSP* c, int keyno, const void* key, int32_t recno);
int cdelcur(CFILE_PSP* c, int keyno);

// Stores a key entry in chunks in one of the insert modes of rf_tree.h.
int cstore(CFILE_PSP* c, int keyno, const void* key, int32_t recno, const void* data, int len,
           int mode);
