// Check of a compacted keyed file: tree shape and entry order, with salvage
// of the entries that break the order into a second record file.
//
// The compaction program runs it on every freshly written file before that
// file takes the place of the table. It walks each tree of the file from the
// root down to the leftmost leaf (the root's level must be the tree's height
// less one), then every leaf from left to right, and checks each entry
// against the last one kept:
//   1. a new record (previous one ended, chunk 0) must come after it by key
//      number, then key value, then record number;
//   2. a further chunk must repeat key number, key and record number and
//      carry the next chunk number.
// At the start of a tree the "previous entry" is an ended record of key
// number 0; the tree's last entry must end its record.
//
// Salvage: an entry out of order after an ended record is moved alone; an
// entry out of order inside an open record moves that open record (chunk 0
// up to the entry before) and is then checked again. Moved entries go,
// unchanged, into the salvage file (created exclusively, same byte order,
// key types 1..15 of the checked file) and leave their blocks, which are
// written back. Nothing else of the checked file changes.
//
// Not thread-safe: like every engine user, callers serialise it within the
// process (the engine's node buffers and block cache are process-wide).
#pragma once

// Entries were out of order (and moved) or a tree was malformed.
inline constexpr int kCheckBad = -13;

// 0 when the file is in order; kCheckBad; -2 when a path is missing; else
// the engine's code of the open, read, write or close that failed (-30 for
// an entry that cannot be salvaged).
int ccheck(const char* path, const char* salvage_path);
