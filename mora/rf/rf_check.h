// Integrity check of a record file: walks every tree level by level, the
// free-block list and the transaction chains, and accounts for every block.
//
// Checked: the header (signature, counters within the file), each node's
// header and entry lengths against its free bytes, sibling links in both
// directions, that the children of each level, in order, are exactly the
// next level's chain (a child named twice in a row counts once: a split
// index node's last child is also its right half's first child), that every block below the next unused block belongs
// to exactly one tree, the free list or a transaction chain, and (with a
// comparator) that the entries of each level ascend. Loops are cut by
// counting: no walk visits more blocks than the file has.
//
// Runs inside a read bracket of an open context; changes nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "mora/rf/rf_file.h"

// Compares two tree entries (each beginning with its length byte) of one
// file: negative, zero or positive.
using ENTRYCMP = std::function<int(CFILE_PSP* c, const uint8_t* a, const uint8_t* b)>;

// 0 when the file is sound; else -30 (or an I/O code) with the first fault
// found described in *why (file, block, what).
int bcheck(CFILE_PSP* c, std::string* why, const ENTRYCMP& cmp = nullptr);
// bcheck with the engine's own entry order (key number, key in its key
// type's order, record number, chunk): what a program outside the engine
// checks a whole file with.
int bcheck_in_order(CFILE_PSP* c, std::string* why);
