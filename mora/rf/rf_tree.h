// Tree changes: insert with splits and root growth, delete of a record's
// chunk entries, emptying a tree, and the tree half of a rollback.
//
// Insert modes (for the first chunk of a record; later chunks unchecked):
//   1, 5  an equal entry (key, record number, chunk) must exist: replaced
//   2     replaced when an equal entry exists, else inserted
//   3     inserted without a check
//   4     -1 when an equal entry exists, else inserted
//
// Callers hold an update bracket; every inserted or removed leaf entry is
// handed to the transaction log before the node changes.
#pragma once
#include "mora/rf/rf_search.h"

// Inserts one entry (key native, chunk byte with the last-chunk bit).
int binsert(CFILE_PSP* c, const SrchArg& a, uint8_t chunkbyte, const uint8_t* data, int dlen,
            int mode);
// Rewrites the chunks of the record found by (key, record number, chunk 0)
// in place when it has as many chunks as the new data needs, each as long
// as its new entry: each leaf changes once, nothing splits and no leaf is
// emptied. Every chunk is logged as removed and inserted, as a rewrite by
// delete and insert logs it. 1 when rewritten (the position then on chunk
// 0), 0 when the record does not qualify (nothing changed), or a code.
int brewrite(CFILE_PSP* c, const SrchArg& a, const uint8_t* data, int len, int cap, int chunks);
// Deletes the record's entries found by (key, record number, chunk 0).
int bdelete(CFILE_PSP* c, const SrchArg& a);
// Deletes the record's entries from the key number's position on.
int bdelcur(CFILE_PSP* c, int keyno);
// Deletes, from slot `slot` of leaf blk (in nb_work), the entry and the
// following chunks of its record: 1 when it crossed into a right sibling,
// 0, or -1 on failure.
int bdelchunks(CFILE_PSP* c, int keyno, int32_t blk, int slot);
// Empties the tree that holds the key number; its blocks go to the free list.
int bdroptree(CFILE_PSP* c, int keyno);
