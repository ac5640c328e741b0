// Transactions and recovery.
//
// A transaction records an undo entry for every key entry inserted into or
// removed from a leaf, in a chain of transaction node blocks inside the file
// (rf_layout.h gives the entry format). Commit discards the chain; rollback
// undoes the entries newest first. The chain names its owner's opener slot,
// so a later opener tells a running transaction (-111) from an interrupted
// one (-112) and rolls the latter back.
//
// Callers hold nothing; each call runs in its own update bracket.
#pragma once
#include "mora/rf/rf_file.h"

struct NODEBUF;

using TRANSPROGRESS = int (*)(CFILE_PSP* c, double fraction, const uint8_t* entry);

int transbeg(CFILE_PSP* c, int type, CFILE_PSP* partner);
int transend(CFILE_PSP* c, int type);
int transroll(CFILE_PSP* c, TRANSPROGRESS progress, int newtype, CFILE_PSP* newpartner);
int transstat(CFILE_PSP* c);
// Logs an entry. data: a length byte followed by that many bytes, or null.
// For TE_INSERT / TE_REMOVE the data is the tree entry as stored.
int translog(CFILE_PSP* c, int type, const uint8_t* data);
int transcopy(CFILE_PSP* c);
// This context no longer runs a transaction (its chain went with the
// bracket that held it, or was taken out).
void transforget(CFILE_PSP* c);

// Undoes one undo entry (the tree half, supplied by the tree module):
// TE_INSERT removes the entry, TE_REMOVE puts it back.
int transundo(CFILE_PSP* c, const uint8_t* entry);
