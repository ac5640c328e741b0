// The shared area of a record file (see rf_shared.h for the layout, the
// protocol and its invariants, the per-context view of it and the reader's
// side of each bracket, which is inline there): the mapping, the writer's
// side and what a reader holding its read byte clears up.
#include "mora/rf/rf_shared.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "mora/rf/rf_bracket.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kMagic = 0x41534652;  // "RFSA"
constexpr uint32_t kVersion = 2;

RFSH_AREA* area_of(const CFILE_PSP* c) { return c->shared ? c->shared->area : nullptr; }

// Maps the first bytes of the journal file, growing a new one to hold them.
RFSH_AREA* map_area(const std::string& path) {
  const bool existed = std::filesystem::exists(path);
  plat::File f;
  if (f.open(path, plat::kRead | plat::kWrite, plat::kShareAll, plat::Disposition::open_always) != 0) return nullptr;
  if (!existed) {
    // The journal must survive a power cut once it is relied upon.
    auto dir = std::filesystem::path(path).parent_path();
    plat::flush_dir(dir.empty() ? std::string(".") : dir.string());
  }
  if (f.size() < kSharedAreaSize && f.truncate(kSharedAreaSize) != 0) return nullptr;
  void* p = ::mmap(nullptr, kSharedAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd(), 0);
  return p == MAP_FAILED ? nullptr : static_cast<RFSH_AREA*>(p);
}

// A reader flag is left over when its opener is gone; a live one is waited
// for, briefly spinning, then sleeping, looking at the opener's slot byte
// now and then (that look is a system call).
void wait_for_reader(CFILE_PSP* c, RFSH_AREA* a, int slot) {
  for (int round = 0; a->reader[slot].load() != 0; ++round) {
    if (round < 64) {
      std::this_thread::yield();
      continue;
    }
    if (round % 64 == 0 && !bslotlive(c, slot)) {
      a->reader[slot].store(0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

int rfsh_attach(CFILE_PSP* c, const char* path) {
  auto* sh = new (std::nothrow) RFSHARED;
  if (!sh) return TL_NOMEM;
  sh->area = map_area(std::string(path) + ".jnl");
  if (!sh->area) {
    delete sh;
    return TL_IOERR;
  }
  c->shared = sh;
  RFSH_AREA* a = sh->area;
  if (a->magic.load() != kMagic || a->version.load() != kVersion) {
    // New, or left by something else: nobody relies on it while we hold
    // the gate, since every user checked the magic under the gate too.
    a->seq.store(0);
    a->writer.store(0);
    for (auto& r : a->reader) r.store(0);
    a->version.store(kVersion);
    a->magic.store(kMagic);
  }
  return 0;
}

void rfsh_detach(CFILE_PSP* c) {
  if (!c->shared) return;
  if (c->shared->reading) rfsh_read_leave(c);
  ::munmap(c->shared->area, kSharedAreaSize);
  delete c->shared;
  c->shared = nullptr;
}

void rfsh_slot_taken(CFILE_PSP* c) {
  if (RFSH_AREA* a = area_of(c)) a->reader[c->slot].store(0);
}

void rfsh_saw(CFILE_PSP* c) {
  if (!c->shared) return;
  c->shared->seen = c->shared->area->seq.load();
  c->shared->seen_valid = true;
}

void rfsh_clear_stale_writer(CFILE_PSP* c) {
  RFSH_AREA* a = area_of(c);
  if (!a || a->writer.load() == 0) return;
  a->seq.fetch_add(1);
  a->writer.store(0);
}

uint8_t* rfsh_hint(const CFILE_PSP* c) {
  RFSH_AREA* a = area_of(c);
  return a ? reinterpret_cast<uint8_t*>(a) + kSharedHintAt : nullptr;
}

void rfsh_write_enter(CFILE_PSP* c) {
  RFSH_AREA* a = area_of(c);
  if (!a) return;
  a->writer.store(1);
  for (int slot = 0; slot < kSlots; ++slot)
    if (slot != c->slot) wait_for_reader(c, a, slot);
}

void rfsh_write_leave(CFILE_PSP* c) {
  RFSH_AREA* a = area_of(c);
  if (!a) return;
  a->seq.fetch_add(1);
  rfsh_saw(c);
  a->writer.store(0);
}
