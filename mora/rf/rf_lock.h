// Record locks: one opener of a shared file locks the record at a key
// number's position against changes by the others.
//
// Lock entry (key number 20, key type 2):
//   key     lock name: length byte L, the locking key number, then the
//           first L - 1 bytes of the position's saved key (file order);
//           L is that key's stored length
//   record  the locked record's number
//   data    2 bytes: the owner's opener slot, file byte order
// There is at most one entry per (name, record number). An owner lives while
// it holds its opener-slot lock byte; the lock of an owner that is gone is
// taken over by the next opener that meets it.
//
// lockstate[k] is 'L' while this opener holds the lock of the record at key
// number k's position. Exclusive openings write no lock entries. While
// `internal` is set (the engine works on its own key numbers), locking and
// unlocking through positions do nothing.
// Lock entries change in update brackets, which serialise the openers.
#pragma once
#include "mora/rf/rf_file.h"

int crlock(CFILE_PSP* c, int keyno);
int crunlock(CFILE_PSP* c, int keyno);
int crelease(CFILE_PSP* c, int keyno);
int crtest(CFILE_PSP* c, int keyno);
int clockpurge(CFILE_PSP* c);
