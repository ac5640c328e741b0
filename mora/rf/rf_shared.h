// The shared area of a record file: what lets a reader in shared mode run
// its read brackets without a system call while nothing changes.
//
// Every read/write opener in shared mode maps the first kSharedAreaSize
// bytes of the file's journal (rf_journal.h keeps its own data above them).
// The area holds nothing durable, only what live openers tell each other:
//
//   offset  size        field
//   0       4           magic "RFSA"
//   4       4           layout version (2)
//   8       4           change sequence: counted up by every update lock
//                       holder when it lets go
//   12      4           writer flag: 1 while an update lock holder may
//                       change the file
//   16      4 x kSlots  reader flags: 1 while the opener of that slot reads
//                       without its read byte
//   2048    20          the journal's hint of where its log ends (format
//                       and use in rf_journal.h), written and read by the
//                       writer gate's holder: like the rest of the area
//                       it needs no flush, and a commit's flush carries
//                       only its record's bytes, not this page
//
// Invariants (all accesses sequentially consistent, but a reader's clear of
// its flag, a release: what it read before comes before any change of a
// writer that sees the flag clear)
//   1. A reader sets its flag, then looks at the writer flag; a writer sets
//      the writer flag, then looks at the reader flags. So either the reader
//      sees the writer and takes its read byte instead, or the writer sees
//      the reader and waits until the flag is clear (or its opener is gone)
//      before it changes anything.
//   2. The sequence moves only while the writer flag is set. A reader whose
//      flag keeps writers out and who finds the sequence it last saw knows
//      that its cached blocks and header are those of the file.
//   3. A writer flag that outlives its writer (a process that died holding
//      the update lock) sends readers the locked way, with its mark check
//      and recovery, until the next update lock holder lets go, or until a
//      reader holding its read byte (so no one holds the update lock) clears
//      it.
// Read-only openers do not map the area: they always take their read byte,
// which the update lock excludes.
#pragma once
#include <atomic>

#include "mora/rf/rf_file.h"

inline constexpr int kSharedAreaSize = 4096;
inline constexpr int kSharedHintAt = 2048;
inline constexpr int kSharedHintLen = 20;

// Maps the area of a read/write shared open (the caller holds the writer
// gate, so a stale or foreign area can be set up anew): 0 or TL_IOERR.
int rfsh_attach(CFILE_PSP* c, const char* path);
void rfsh_detach(CFILE_PSP* c);
// The context took opener slot c->slot: its reader flag starts clear.
void rfsh_slot_taken(CFILE_PSP* c);

// The area as mapped, and this context's view of it: the sequence it last
// saw and whether its current read bracket holds its reader flag instead of
// its read byte. The reader side below is inline: every read bracket runs
// it, twice for a step and the record's read that follows.
struct RFSH_AREA {
  std::atomic<uint32_t> magic, version, seq, writer;
  std::atomic<uint32_t> reader[kSlots];
};
static_assert(sizeof(RFSH_AREA) == 16 + 4 * kSlots && sizeof(RFSH_AREA) <= kSharedHintAt);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

struct RFSHARED {
  RFSH_AREA* area = nullptr;
  uint32_t seen = 0;
  bool seen_valid = false;
  bool reading = false;
};

// Reader side. rfsh_read_enter sets the reader flag: true when no writer is
// about (the bracket may read without its read byte), false when the area
// is not mapped or a writer is about (the flag is clear again).
inline bool rfsh_read_enter(CFILE_PSP* c) {
  if (!c->shared) return false;
  RFSH_AREA* a = c->shared->area;
  a->reader[c->slot].store(1);
  if (a->writer.load() != 0) {
    a->reader[c->slot].store(0);
    return false;
  }
  c->shared->reading = true;
  return true;
}
inline void rfsh_read_leave(CFILE_PSP* c) {
  if (!c->shared || !c->shared->reading) return;
  c->shared->reading = false;
  c->shared->area->reader[c->slot].store(0, std::memory_order_release);
}
inline bool rfsh_reading(const CFILE_PSP* c) { return c->shared && c->shared->reading; }
// The file has not changed since this context last saw it (rfsh_saw).
inline bool rfsh_current(const CFILE_PSP* c) {
  return c->shared && c->shared->seen_valid && c->shared->area->seq.load() == c->shared->seen;
}
// This context's view of the file is now that of the current sequence; the
// caller keeps writers out (reader flag, read byte or update lock).
void rfsh_saw(CFILE_PSP* c);
// Holding the read byte: a writer flag still set is a dead writer's.
void rfsh_clear_stale_writer(CFILE_PSP* c);

// The hint's bytes in the mapped area, or null when the context maps none
// (an exclusive or read-only open reads and writes them in the journal).
uint8_t* rfsh_hint(const CFILE_PSP* c);

// Writer side, inside the update lock: enter before the first change,
// leave before letting the lock go.
void rfsh_write_enter(CFILE_PSP* c);
void rfsh_write_leave(CFILE_PSP* c);
