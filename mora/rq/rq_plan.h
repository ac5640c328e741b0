// Plan files as the explosion reads them: found through the catalog, read
// whole, and walked through one bounded reader. A plan file is outside
// input: every length it carries is checked against the bytes that are
// there, and a file that does not hold what it says is refused, never read
// past its end.
//
// Layout (uc_plnlayout.h; the numbers stored most significant byte first,
// brought into host order here by the plan library's field table, function
// options and vector words included, before anything reads them):
//   envelope (2756): 2488 not-before date/time, 2496 exit error level u16
//     (0xFFFF none), 2498 number of plan requests u16
//   per plan request: a record of 6348 bytes (0 entry id[16], 16 subrequest
//     data (4276), 4292 destination names 16 x [64], 5316 condition text
//     [256] + u16, 5574 plan-entry block (516), 6092 vector length u32,
//     6096 disconnected status u16), then that many bytes of vectors
//     (a chain ended by X'FFFF', 0).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/reader.h"
#include "mora/co/task.h"

inline constexpr size_t RQ_PLN_ENVELOPE_LEN = 2756;
inline constexpr size_t RQ_PLN_RECORD_LEN = 6348;
// The largest plan file read: 65535 entries with their vectors fit.
inline constexpr size_t RQ_PLN_MAX_FILE = 64u << 20;

namespace rq_pln {
inline constexpr size_t notbef = 2488;
inline constexpr size_t severity = 2496;
inline constexpr size_t n_entries = 2498;
inline constexpr size_t entry_id = 0;
inline constexpr size_t subreq = 16;
inline constexpr size_t dests = 4292;
inline constexpr size_t cond = 5316;
inline constexpr size_t cond_len = 258;
inline constexpr size_t block = 5574;
inline constexpr size_t vector_len = 6092;
inline constexpr size_t disc_status = 6096;
}  // namespace rq_pln

struct RQ_PLAN_ENTRY {
  std::span<const std::byte> record;   // RQ_PLN_RECORD_LEN bytes
  std::span<const std::byte> vectors;  // the chain, end marker included; may be empty
};

// Finds the plan's file through the catalog and opens it: 0, or 32 after
// its message (not catalogued, name tokens, open).
uint16_t rq_pln_open(CO_CTX ctx, const dc_glob* name, int32_t* handle);

// A plan file read whole. `read` gives 0, or 32 after KVXRQ049E for a file
// that cannot be read or is longer than RQ_PLN_MAX_FILE; the envelope and
// each entry are then taken in file order, each failing with KVXRQ049E
// (file name, what, offset) when the file does not hold it, or an entry
// has more than 32 conditioned entries, a vector area above 65535 bytes,
// no plan function for its type and flags, or a text without its end.
class RqPlanFile {
 public:
  RqPlanFile(CO_CTX ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {}
  uint16_t read(int32_t handle);
  bool envelope(date_time* notbef, uint16_t* severity, uint16_t* n_entries);
  bool next(RQ_PLAN_ENTRY* entry);

 private:
  bool fail(const char* what, size_t offset);
  std::span<std::byte> at(size_t offset, size_t n);
  CO_CTX ctx_;
  std::string name_;
  std::vector<std::byte> bytes_;
  co::ByteReader reader_{std::span<const std::byte>()};
};
