// Release-1 session, catalog, file and log blocks ('ON', 'AC', 'QC', 'LC',
// 'PF', 'LM') to and from their current layouts, for clients of releases
// 1.0 and 1.1. Each translator serves both directions and cannot fail.
//
// 'ON' of release 1: the first 240 bytes of the current block (target,
// server, user, user password, LAN address, authorization, client kind, OS,
// type, max targets, version, level); the current block is 324 bytes longer
// and has no target password, session key or plan authorization.
//
// The catalog blocks of release 1 carry the catalog entry in envelope form
// (660 bytes: the change file's envelope from its global name on; local
// name at 348, compression at 604), converted by cc_map_cf_cat:
//   'AC' 692 bytes: 28 local-name flag  32 entry         (current 2500)
//   'QC' 768 bytes: 28 global name  104 entry  764 keep_date  (current 2572)
//   'LC' entries at 188 (current: 188 class code, 192 exclusive, 196
//        entries); entry lengths 604, 652, 660 stand for 620, 2460, 2464
//   'PF' 372 piece length  374 data   (current: 372 file size, 376
//        position, 380 piece length, 382 data)
//   'LM' 1076 bytes: 32 correlator[532]  564 inserts[512]  (current 712:
//        32 correlator[168]  200 inserts[512])
#include <array>

#include "mora/cc/cc_services.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rh/rh_backlevel.h"

namespace {

constexpr size_t kOnRelease1 = 240;
constexpr uint16_t kOnGrowth = RB_START_API_LEN - kOnRelease1;

constexpr size_t kEnvLen = 660;
constexpr size_t kEnvLocalName = 348, kLocalNameLen = 256;
constexpr size_t kCatFirstLocalName = offsetof(cat_entry, local_names);
using Envelope = std::array<uint8_t, kEnvLen>;

void copy_header(rh::Block& to, const rh::Block& from) { rh::copy(to, 0, from, 0, RB_COMMON_LEN); }

// The client's catalog entry (envelope form at `from`) as a current one at
// `to`, without the data access key and the two words that the server sets.
void entry_in(CO_CTX ctx, const rh::Block& client, size_t from, rh::Block& current, size_t to, bool no_flags) {
  Envelope env{};
  rh::Block e(env.data(), env.size());
  rh::copy(e, 0, client, from, kEnvLen);
  cat_entry entry{};
  cc_map_cf_cat(ctx, &entry, env.data(), CC_MAP_TO_CAT);
  entry.dak_mask = 0;
  entry.caller84[0] = 0;
  entry.not_committed = 0;
  if (no_flags) entry.cf_flags = 0;
  rh::Block c(&entry, sizeof entry);
  rh::copy(current, to, c, 0, sizeof entry);
}

// A current catalog entry (`length` bytes at `from`) in envelope form.
Envelope entry_out(CO_CTX ctx, const rh::Block& current, size_t from, size_t length) {
  cat_entry entry{};
  rh::Block c(&entry, sizeof entry);
  rh::copy(c, 0, current, from, std::min(length, sizeof entry));
  Envelope env{};
  cc_map_cf_cat(ctx, &entry, env.data(), CC_MAP_FROM_CAT);
  return env;
}

void put_envelope(rh::Block& client, size_t to, const Envelope& env, size_t length) {
  Envelope copy = env;
  rh::copy(client, to, rh::Block(copy.data(), copy.size()), 0, length);
}

// Entry lengths of the catalog list: release 1, current.
constexpr std::pair<uint16_t, uint16_t> kListLengths[] = {{604, 620}, {652, 2460}, {660, 2464}};

uint16_t list_length(uint16_t length, bool to_current) {
  for (auto [r1, current] : kListLengths)
    if ((to_current ? r1 : current) == length) return to_current ? current : r1;
  return 0;
}

constexpr size_t kLcFirstPart = 28, kLcFirstPartLen = 174 - 28;  // global name to num_entries
constexpr size_t kLcEntryLen = 174, kLcSecondPart = 176, kLcSecondPartLen = 12;
constexpr size_t kLcEntries1 = 188, kLcClass = 188, kLcExclusive = 192;
constexpr uint32_t kLcBackLevelClasses = 0x00801050;

constexpr size_t kPfNames = 28, kPfNamesLen = 332, kPfDate = 360, kPfDateToFlags = 12;
constexpr size_t kPfPiece1 = 372, kPfData1 = 374, kPfSize = 372, kPfPosition = 376, kPfPiece = 380;
constexpr uint16_t kPfGrowth = RB_PUT_HEAD - kPfData1;
constexpr size_t kPfAnswer = 32767;

constexpr size_t kLmCorr = 32, kLmCorr1Len = 532, kLmCorrLen = 168;
constexpr size_t kLmInserts1 = 564, kLmInserts = 200, kLmInsertsLen = 512;
constexpr uint16_t kLm1Len = 1076, kLmLen = 712;

}  // namespace

uint16_t rbh_trans_start_api(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    rh::copy(current, 0, client.in, 0, kOnRelease1);
    current.put16(RB_OFF_LENGTH, static_cast<uint16_t>(client.in.u16(RB_OFF_LENGTH) + kOnGrowth));
    const rh::Block& c = client.in;
    co_trc2(ctx, 2, TRC_RB, __func__, "target %s server %s user %s LAN %s auth %x kind %hu os %hu type %hu max %hu "
            "version %u level %u", c.text(RB_ON_TARGET, 64).c_str(), c.text(RB_ON_SERVER, 64).c_str(),
            c.text(RB_ON_USER, 16).c_str(), c.text(188, 32).c_str(), c.u32(RB_ON_AUTH), c.u16(RB_ON_CLIENT_KIND),
            c.u16(RB_ON_TARGET_OS), c.u16(RB_ON_TARGET_TYPE), c.u16(RB_ON_MAX_TARGETS), c.u32(RB_ON_VERSION),
            c.u32(RB_ON_LEVEL));
    return co_trc_fn_.ret(0);
  }
  client.out.clear(0, client.in.size());
  copy_header(client.out, current);
  rh::copy(client.out, RB_COMMON_LEN, current, RB_COMMON_LEN, kOnRelease1 - RB_COMMON_LEN);
  client.out.put16(RB_OFF_LENGTH, static_cast<uint16_t>(current.u16(RB_OFF_LENGTH) - kOnGrowth));
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_cat(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  constexpr size_t kFlag = 28, kMode = 30, kEntry = 32, kToken = 2496;
  constexpr uint16_t kR1Len = 692;
  if (direction == RBH_IN) {
    copy_header(current, client.in);
    current.put16(RB_OFF_LENGTH, RB_CAT_LEN);
    current.put16(kFlag, client.in.u16(kFlag));
    current.put16(kMode, 0);
    current.put16(kToken, 1);
    entry_in(ctx, client.in, kEntry, current, kEntry, false);
    return co_trc_fn_.ret(0);
  }
  client.out.clear(0, client.in.size());
  copy_header(client.out, current);
  client.out.put16(RB_OFF_LENGTH, kR1Len);
  client.out.put16(kFlag, current.u16(kFlag));
  put_envelope(client.out, kEntry, entry_out(ctx, current, kEntry, sizeof(cat_entry)), kEnvLen);
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_match_cat(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  constexpr size_t kGlob = 28, kEntry = 104, kKeep1 = 764, kKeep = 2568;
  constexpr uint16_t kR1Len = 768;
  if (direction == RBH_IN) {
    copy_header(current, client.in);
    current.put16(RB_OFF_LENGTH, RB_MATCH_CAT_LEN);
    rh::copy(current, kGlob, client.in, kGlob, sizeof(dc_glob));
    entry_in(ctx, client.in, kEntry, current, kEntry, true);
    current.put16(kKeep, client.in.u16(kKeep1));
    return co_trc_fn_.ret(0);
  }
  client.out.clear(0, kR1Len);
  copy_header(client.out, current);
  client.out.put16(RB_OFF_LENGTH, kR1Len);
  rh::copy(client.out, kGlob, current, kGlob, sizeof(dc_glob));
  put_envelope(client.out, kEntry, entry_out(ctx, current, kEntry, sizeof(cat_entry)), kEnvLen);
  client.out.put16(kKeep1, current.u16(kKeep));
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_list_cat(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    copy_header(current, client.in);
    current.put16(RB_OFF_LENGTH, 29696);
    rh::copy(current, kLcFirstPart, client.in, kLcFirstPart, kLcFirstPartLen);
    const uint16_t length = list_length(client.in.u16(kLcEntryLen), true);
    if (length == 0) {
      co_trc2(ctx, 2, TRC_RB, __func__, "An invalid length value was detected");
      return co_trc_fn_.ret(0);
    }
    current.put16(kLcEntryLen, length);
    rh::copy(current, kLcSecondPart, client.in, kLcSecondPart, kLcSecondPartLen);
    current.put32(kLcClass, kLcBackLevelClasses);
    current.put16(kLcExclusive, 255);
    return co_trc_fn_.ret(0);
  }
  const uint16_t sent = static_cast<uint16_t>(client.in.size());
  client.out.clear(0, sent);
  copy_header(client.out, current);
  client.out.put16(RB_OFF_LENGTH, sent);
  client.out.put16(RB_OFF_SEND_LENGTH, sent);
  rh::copy(client.out, kLcFirstPart, current, kLcFirstPart, kLcFirstPartLen);
  const uint16_t length = current.u16(kLcEntryLen);
  const uint16_t length1 = list_length(length, false);
  if (length1 == 0) {
    co_trc2(ctx, 2, TRC_RB, __func__, "An invalid length value was detected");
    return co_trc_fn_.ret(0);
  }
  client.out.put16(kLcEntryLen, length1);
  rh::copy(client.out, kLcSecondPart, current, kLcSecondPart, kLcSecondPartLen);
  const uint16_t n = current.u16(172);
  for (size_t i = 0; i < n && current.holds(RB_LIST_CAT_HEAD + (i + 1) * length); ++i) {
    Envelope env = entry_out(ctx, current, RB_LIST_CAT_HEAD + i * length, length);
    // The entry's first local name, whatever this server's file system.
    rh::Block e(env.data(), env.size());
    rh::copy(e, kEnvLocalName, current, RB_LIST_CAT_HEAD + i * length + kCatFirstLocalName, kLocalNameLen);
    put_envelope(client.out, kLcEntries1 + i * length1, env, length1);
  }
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_put_to_srv(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    copy_header(current, client.in);
    // The current block holds the data 8 bytes further on.
    current.put16(RB_OFF_LENGTH,
                  static_cast<uint16_t>(std::min<size_t>(client.in.size() + kPfGrowth, current.size())));
    rh::copy(current, kPfNames, client.in, kPfNames, kPfNamesLen);
    rh::copy(current, kPfDate, client.in, kPfDate, kPfDateToFlags);
    current.put32(kPfSize, 0);
    current.put32(kPfPosition, 0xFFFFFFFF);  // every piece goes to the end of the file
    const uint16_t piece = client.in.u16(kPfPiece1);
    current.put16(kPfPiece, piece);
    rh::copy(current, RB_PUT_HEAD, client.in, kPfData1, piece);
    return co_trc_fn_.ret(0);
  }
  const uint16_t sent = static_cast<uint16_t>(client.in.size());
  client.out.clear(0, kPfAnswer);
  copy_header(client.out, current);
  client.out.put16(RB_OFF_LENGTH, sent);
  rh::copy(client.out, kPfNames, current, kPfNames, kPfNamesLen);
  rh::copy(client.out, kPfDate, current, kPfDate, kPfDateToFlags);
  const uint16_t piece = current.u16(kPfPiece);
  client.out.put16(kPfPiece1, piece);
  rh::copy(client.out, kPfData1, current, RB_PUT_HEAD, piece);
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_log_msg(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    copy_header(current, client.in);
    current.put16(RB_OFF_LENGTH, kLmLen);
    rh::copy(current, 28, client.in, 28, 4);
    const std::string corr = client.in.text(kLmCorr, kLmCorr1Len);
    const std::string inserts = client.in.text(kLmInserts1, kLmInsertsLen);
    co_trc2(ctx, 3, TRC_RB, __func__, "correlator is %s", corr.c_str());
    co_trc2(ctx, 3, TRC_RB, __func__, "parameters to log are %s", inserts.c_str());
    // A longer correlator keeps its first 167 characters.
    current.put_text(kLmCorr, kLmCorrLen, corr);
    current.put_text(kLmInserts, kLmInsertsLen, inserts);
    return co_trc_fn_.ret(0);
  }
  client.out.clear(0, kLm1Len);
  copy_header(client.out, current);
  client.out.put16(RB_OFF_LENGTH, kLm1Len);
  rh::copy(client.out, 28, current, 28, 4);
  // The answer's correlator as text, as far as the block goes.
  const std::string corr = current.text(kLmCorr, current.size() - kLmCorr);
  if (corr.size() >= kLmCorr1Len) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Warning! truncation on correlator");
    rh::copy(client.out, kLmCorr, current, kLmCorr, kLmCorr1Len);
  } else {
    client.out.put_text(kLmCorr, kLmCorr1Len, corr);
  }
  client.out.put_text(kLmInserts1, kLmInsertsLen, current.text(kLmInserts, kLmInsertsLen));
  return co_trc_fn_.ret(0);
}
