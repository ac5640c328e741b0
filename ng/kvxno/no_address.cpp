// Addresses of an incoming unit: the agent unit-of-work correlator parsed,
// DSU names mapped to this server's target names and to the servers that
// serve them, the address part of V_ADDRESS_LIST, and the destination's
// name put into a condition report that goes back to the originator.
//
// V_ADDRESS_LIST header (84 bytes): 0 origin DSU, 16 second DSU, 32 zero,
// 48 server of the first destination (reports), 64 server of the origin,
// 80 16-bit block count. One block of a request: server DSU 16, 16-bit name
// count, 2 bytes, the 8-byte target name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/en.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/co/xlat.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "ng/kvxno/no.h"

namespace {

namespace bytes = co::bytes;

// Result of a target lookup that finds nothing. It is an ordinary outcome here, unlike other
// nonzero codes.
constexpr uint16_t kNotFound = 0x2002;
constexpr uint32_t kRecLen = 192;
constexpr uint16_t kNetCcsid = 61712;
// Places in a target record: its 16-byte DSU name and its kind byte. Both must stay inside
// kRecLen.
constexpr size_t kDsuAt = 124, kKindAt = 144;

const char* dsu_at(const uint8_t* sl, uint16_t off) { return reinterpret_cast<const char*>(sl + off); }

// The correlator parsed, or 1.
uint16_t parse_correlator(CO_CTX ctx, const uint8_t* sl) {
  // KVXEN046E is logged for any failure of the parse. A length of 3 or less has by then logged
  // KVXEN045E too.
  if (en_out_ex_seq(ctx, sl + EN_SL_CORR, sl) == 0) return 0;
  co_log2(ctx, KVXEN046E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return 1;
}

// The target-name text of a DSU, cleared first and left empty when none.
void target_text(CO_CTX ctx, const char* dsu, char* text) {
  std::memset(text, 0, 64);
  uint16_t local = 0;
  en_out_get_alias(ctx, &local, dsu, text);
}

// Prepares an address list of one block with one name. The correlator must be parsed first: the
// last copy takes 16 bytes from corr.rgn, which spans rgn and the ren that follows it.
void block_start(EN_OUT_TWS* w) {
  std::memset(w->addr_hdr, 0, sizeof w->addr_hdr);
  std::memset(w->addr_block, 0, sizeof w->addr_block);
  bytes::store16le(w->addr_hdr + 80, 1);
  bytes::store16le(w->addr_block + 16, 1);
  std::memcpy(w->addr_hdr, w->corr.rgn, 16);
}

// A name of full length has no terminating zero, so the length is capped at 8.
size_t name_len(const char* s) { return strnlen(s, 8); }

}  // namespace

void en_dsu_text(const char* dsu, char* out, size_t room) {
  std::snprintf(out, room, "%.*s.%.*s", int(name_len(dsu)), dsu, int(name_len(dsu + 8)), dsu + 8);
}

uint16_t en_out_ex_seq(CO_CTX ctx, const uint8_t* corr, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  // Cleared before the parse so that an agent length of 0 afterwards reliably means that the
  // correlator named no agent.
  std::memset(&w->corr, 0, sizeof w->corr);
  const uint16_t ll = bytes::load16be(corr);
  if (ll <= 3) {
    co_log2(ctx, KVXEN045E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return 1;
  }
  // It must lie within what the entry stored of it (at most 128 bytes).
  if (ll > 128 || ll > bytes::load16le(sl + EN_SL_CORR_LEN) || bytes::load16be(corr + 2) != 0x1549) return 1;
  // The length includes the 4 bytes of length and id. They are skipped, so a length of 60 leaves
  // 56 bytes to parse.
  if (en_parse(ctx, &en_corr_root, corr, 4, ll - 4u) != 0) return 1;
  if (w->corr.agent_len == 0) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_out_ex_seq", "AUOWC agent not specified. Defaults to SNA/DS origin");
    w->corr.agent_len = std::min<uint16_t>(bytes::load16le(sl + SL_ORIGIN_AGENT), 8);
    std::memcpy(w->corr.agent, sl + SL_ORIGIN_AGENT + 4, 8);
  }
  return 0;
}

// Returns 1 when the DSU is a known target and 0 when it is not. In the second case *local and
// target_out are left as they were, so callers preset them. target_out needs room for 64 bytes.
int en_out_get_alias(CO_CTX ctx, uint16_t* local, const char* dsu, char* target_out) {
  co_trc2(ctx, 2, TRC_NGOUT, "en_out_get_alias", " Dsu name is .. %.8s.%.8s", dsu, dsu + 8);
  uint8_t rec[kRecLen] = {};
  const uint16_t rc = db_trg_from_rr(ctx, dsu, rec, sizeof rec);
  if (rc == kNotFound) return 0;
  if (rc != 0) {
    co_log2(ctx, KVXEN051E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", target_out, rc);
    co_exit_immediate(0);
  }
  std::memcpy(target_out, rec, 64);
  target_out[63] = 0;
  *local = (rec[kKindAt] & 0x20) || rec[kKindAt] == 1;
  co_trc2(ctx, 2, TRC_NGOUT, "en_out_get_alias", "Target found %s local flag %d", target_out, int(*local));
  return 1;
}

// Finds the DSU of the server that serves a target. For an unknown NET2.PC2 the flag decides: 0
// gives NET2 in both halves, 1 gives NET2 and a zero second half. dsu must not lie in server_out,
// which is cleared before dsu is read.
void en_out_get_server(CO_CTX ctx, uint16_t flag, const char* dsu, char* server_out) {
  std::memset(server_out, 0, 16);
  if (flag) std::memcpy(server_out, dsu, 8);
  uint8_t rec[kRecLen] = {};
  const uint16_t rc = db_trg_from_rr(ctx, dsu, rec, sizeof rec);
  if (rc == 0) {
    char server[64] = "";
    uint8_t srec[kRecLen] = {};
    void* key = server;
    // Two steps: target name to server name, then the server's own target record, which holds its
    // DSU. If either fails, server_out keeps what was preset above.
    if (db_get_srv(ctx, reinterpret_cast<const char*>(rec), server) == 0 &&
        db_get(ctx, DB_TRG, 1, &key, srec, sizeof srec) == 0)
      std::memcpy(server_out, srec + kDsuAt, 16);
  } else if (rc == kNotFound && !flag) {
    std::memcpy(server_out, dsu, 8);
    std::memcpy(server_out + 8, dsu, 8);
  }
}

uint16_t en_out_rpt_dest(CO_CTX ctx, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  if (parse_correlator(ctx, sl)) return 1;
  block_start(w);
  // The entry type must already stand in w->qe. Type 26 puts the distribution's origin in the
  // second DSU, other types put the requester there.
  const bool to_requester = bytes::load16le(w->qe + EN_QE_TYPE) == 26;
  std::memcpy(w->addr_hdr + 16, to_requester ? sl + SL_ORIGIN_DSU : reinterpret_cast<const uint8_t*>(w->corr.rgn), 16);
  target_text(ctx, w->corr.rgn, w->origin_text);
  std::memcpy(w->addr_block + 20, sl + SL_ORIGIN_DSU + 8, 8);
  target_text(ctx, dsu_at(sl, SL_ORIGIN_DSU), w->partner_text);
  en_out_get_server(ctx, 0, dsu_at(sl, EN_SL_DESTS), reinterpret_cast<char*>(w->addr_hdr + 48));
  en_out_get_server(ctx, 0, w->corr.rgn, reinterpret_cast<char*>(w->addr_hdr + 64));
  // Flag 1 keeps the reporting network in the block even if that target is unknown here. The 16
  // bytes end just before the name count set by block_start.
  en_out_get_server(ctx, 1, dsu_at(sl, SL_ORIGIN_DSU), reinterpret_cast<char*>(w->addr_block));
  return 0;
}

uint16_t en_out_req_dest(CO_CTX ctx, const uint8_t* sl) {
  EN_OUT_TWS* w = en_tws(ctx);
  if (parse_correlator(ctx, sl)) return 1;
  block_start(w);
  std::memset(w->partner_text, 0, sizeof w->partner_text);
  target_text(ctx, w->corr.rgn, w->origin_text);
  en_out_get_server(ctx, 0, w->corr.rgn, reinterpret_cast<char*>(w->addr_hdr + 64));
  const char* dest = dsu_at(sl, EN_SL_DESTS);
  // For a fetch the destination becomes the second DSU and the block's target, the requester
  // becomes the partner, and the block's server is the destination's network name twice, without a
  // database lookup. Other types look the server up.
  if (bytes::load16le(w->qe + EN_QE_TYPE) == QE_TYPE_FETCH) {
    std::memcpy(w->addr_hdr + 16, dest, 16);
    std::memcpy(w->addr_block + 20, dest + 8, 8);
    target_text(ctx, w->corr.rgn, w->partner_text);
    std::memcpy(w->addr_block, dest, 8);
    std::memcpy(w->addr_block + 8, dest, 8);
  } else {
    std::memcpy(w->addr_hdr + 16, w->corr.rgn, 16);
    std::memcpy(w->addr_block + 20, dest + 8, 8);
    target_text(ctx, dest, w->partner_text);
    en_out_get_server(ctx, 1, dest, reinterpret_cast<char*>(w->addr_block));
  }
  return 0;
}

void en_out_rdest(CO_CTX ctx, uint16_t at, uint16_t* len, const uint8_t* sl, uint8_t* snacr) {
  // One byte longer than a name, so that strlen stops after a name of full length.
  char rgn[9] = {}, ren[9] = {};
  std::memcpy(rgn, sl + EN_SL_DESTS, 8);
  std::memcpy(ren, sl + EN_SL_DESTS + 8, 8);
  uint8_t xrgn[8] = {}, xren[8] = {};
  uint16_t in = uint16_t(std::strlen(rgn)), nr = sizeof xrgn;
  co_trc2(ctx, 2, TRC_NGOUT, "en_out_rdest", "XL010: Calling co_xlate for RGN");
  co_xlate(ctx, xrgn, kNetCcsid, &nr, rgn, 0, &in, 1);
  in = uint16_t(std::strlen(ren));
  uint16_t nn = sizeof xren;
  co_trc2(ctx, 2, TRC_NGOUT, "en_out_rdest", "XL011: Calling co_xlate for REN");
  co_xlate(ctx, xren, kNetCcsid, &nn, ren, 0, &in, 1);
  // The 10 is five two-byte heads. With lengths 4 and 3 the gap is 17, and X'09' gets 4 + 3 + 6 =
  // 13.
  const uint16_t gap = uint16_t(nr + nn + 10);
  // The report may use just the first half of the buffer, since the second half holds the Server
  // Object's. If the names do not fit, the report stays unchanged.
  if (at > *len || *len + gap > EN_SNACR_BUF / 2) return;
  // The tail moves before anything is written into the gap; the two ranges can overlap, hence
  // memmove.
  std::memmove(snacr + at + gap, snacr + at, *len - at);
  uint8_t* p = snacr + at;
  *p++ = 0x02, *p++ = 0x08;
  *p++ = uint8_t(nr + nn + 6), *p++ = 0x09;
  *p++ = uint8_t(nr + 2), *p++ = 0x01;
  std::memcpy(p, xrgn, nr), p += nr;
  *p++ = uint8_t(nn + 2), *p++ = 0x02;
  std::memcpy(p, xren, nn), p += nn;
  *p++ = 0x02, *p++ = 0x0B;
  *len = uint16_t(*len + gap);
}

void en_add_addr_list(CO_CTX ctx, const char* rgn, const char* ren) {
  EN_OUT_TWS* w = en_tws(ctx);
  // A target past the table's 256 places is traced and dropped, and the report goes on without it.
  if (w->drpt_count == EN_DRPT_TARGETS) {
    co_trc2(ctx, 2, TRC_NGOUT, "en_add_addr_list", "Error no - memory - cannot add target to list");
    return;
  }
  char dsu[16];
  std::memcpy(dsu, rgn, 8), std::memcpy(dsu + 8, ren, 8);
  auto& t = w->drpt[w->drpt_count++];
  en_out_get_server(ctx, 1, dsu, t.server);
  std::memcpy(t.target, ren, 8);
  co_trc2(ctx, 2, TRC_NGOUT, "en_add_addr_list", "Number of targets now %d", int(w->drpt_count));
}

// Groups the reported targets by server. With A on S1, B on S2 and C on S1 the list is S2 {B}, S1
// {A, C}, of 84 + 28 + 36 = 148 bytes.
bool en_add_report_list(CO_CTX ctx) {
  EN_OUT_TWS* w = en_tws(ctx);
  // Each server once, in the order first reported; the list names them from
  // the last one on.
  std::vector<const char*> servers;
  for (uint16_t i = 0; i < w->drpt_count; ++i) {
    const char* s = w->drpt[i].server;
    if (std::none_of(servers.begin(), servers.end(), [&](const char* k) { return std::memcmp(k, s, 16) == 0; }))
      servers.push_back(s);
  }
  // Works on a copy, so the block count in w->addr_hdr is not changed.
  std::vector<uint8_t> list(w->addr_hdr, w->addr_hdr + EN_ADDR_HDR_LEN);
  bytes::store16le(&list[80], uint16_t(servers.size()));
  for (auto s = servers.rbegin(); s != servers.rend(); ++s) {
    // Kept as an index because the insertions below may move the list's storage. The count is
    // filled in once the names are in.
    const size_t at = list.size();
    list.resize(at + 20);
    std::memcpy(&list[at], *s, 16);
    uint16_t n = 0;
    for (uint16_t i = 0; i < w->drpt_count; ++i)
      if (std::memcmp(w->drpt[i].server, *s, 16) == 0)
        list.insert(list.end(), w->drpt[i].target, w->drpt[i].target + 8), ++n;
    bytes::store16le(&list[at + 16], n);
  }
  co_trc2(ctx, 2, TRC_NGOUT, "en_rt_distrib", "Vector len  = %d, block count = %d", int(list.size()),
          int(servers.size()));
  // With 256 targets on as many servers the list is 84 + 256 * 28 = 7252 bytes, well under the
  // 16-bit limit, so a false result comes from en_add_vector.
  return list.size() <= 0xFFFF && en_add_vector(ctx, V_ADDRESS_LIST, list.data(), uint16_t(list.size()));
}
