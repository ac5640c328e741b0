// Token lists of the server: merging the shared tokens of the server
// (db_id 32) with a target's parameters (db_id 5), and taking the shared
// values back out of a target's parameters before they are stored.
//
// Entries are DB_TRG_PARM (name 12, value 50). Stored entries are read as
// fixed-width fields: a name or value that fills its field without a
// terminator counts as its field's characters, never more.
//
// Merge: the caller keeps both lists in one buffer, shared tokens first, so
// that the merged list is the buffer's first entries: the shared
// definitions (overridden by the target's values), then the names that only
// the target defines. Both parts come back sorted by name (the locale's
// collation); the caller sorts the whole before a binary search.
//
// Locks: none; the lists belong to the caller.
#include <algorithm>
#include <cstring>
#include <span>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/rh/rbh_conn.h"
#include "mora/sf/kvxsf.h"

namespace {

// A fixed-width field copied with a terminator, for the C collation calls.
template <size_t N>
struct Text {
  char s[N + 1];
  explicit Text(const char (&field)[N]) {
    std::string_view v = co::bytes::field_get(field, N);
    std::memcpy(s, v.data(), v.size());
    s[v.size()] = '\0';
  }
};

template <size_t N>
int collate(const char (&a)[N], const char (&b)[N]) {
  return std::strcoll(Text<N>(a).s, Text<N>(b).s);
}

void sort_by_name(std::span<DB_TRG_PARM> list) {
  std::sort(list.begin(), list.end(),
            [](const DB_TRG_PARM& a, const DB_TRG_PARM& b) { return collate(a.name, b.name) < 0; });
}

// Removes entry `at` of the first `count` entries; the ones behind move up.
void erase_entry(DB_TRG_PARM* list, uint16_t& count, uint16_t at) {
  std::memmove(list + at, list + at + 1, (count - at - 1) * sizeof *list);
  --count;
}

bool cli_session(CO_CTX ctx) {
  const RBH_CONN* conn = rbh_conn(ctx);
  return conn && conn->client_kind == RB_CLIENT_CLI;
}

// A target parameter that the shared list defines too: merge gives the
// shared entry the target's value and drops the target's entry; unmerge
// drops the target's entry when it only repeats the shared value. True when
// the target's entry was removed.
bool join_entry(CO_CTX ctx, DB_TRG_PARM& shared, DB_TRG_PARM* ipp, uint16_t& ipp_count, uint16_t at,
                const char* target, uint16_t mode) {
  DB_TRG_PARM& own = ipp[at];
  if (mode == SF_MERGE) {
    std::memcpy(shared.value, own.value, sizeof shared.value);
    erase_entry(ipp, ipp_count, at);
    return true;
  }
  const bool cli = cli_session(ctx);
  if (collate(shared.value, own.value) != 0) {
    if (cli) co_log2(ctx, KVXSF043W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", Text(own.name).s, Text(shared.value).s);
    return false;
  }
  if (cli)
    co_log2(ctx, KVXSF042E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", Text(own.name).s, Text(own.value).s,
            co_tcb(ctx)->server, target ? target : "");
  erase_entry(ipp, ipp_count, at);
  return true;
}

}  // namespace

void sf_un_merge_ipp_sht(CO_CTX ctx, uint16_t sht_count, uint16_t ipp_count, DB_TRG_PARM* sht, DB_TRG_PARM* ipp,
                         uint16_t* count, const char* target, uint16_t mode) {
  CO_TRACE_FUNCTION(ctx);
  sort_by_name({sht, sht_count});
  sort_by_name({ipp, ipp_count});
  uint16_t i = 0, j = 0;
  while (i < sht_count && j < ipp_count) {
    const int order = collate(sht[i].name, ipp[j].name);
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      if (!join_entry(ctx, sht[i], ipp, ipp_count, j, target, mode)) ++j;
      ++i;
    }
  }
  if (mode == SF_MERGE)
    *count = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{sht_count} + ipp_count, SF_MAX_MERGED));
  else
    *count = ipp_count;
}
