// Display texts of a CM status (uc_status.h): the words of the last
// request and its status from the message catalog, and the name of the
// target at a user location, asked of the server ('QE' by network id and
// short name, then a walk over all targets by 'LE') unless the workstation
// is its own server.
#include <cstring>
#include <string>
#include <string_view>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_status.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kMessageHead = 19;  // flags, message name, ": "
constexpr size_t kLocationLen = 8;
constexpr size_t kNameLen = 64;
constexpr uint8_t kOwnServer = 7;
constexpr size_t kServerTypeAt = 29;

constexpr uint16_t kQeLen = 112;
constexpr uint16_t kKeyByAddress = 2;
constexpr uint16_t kLeLen = 29696;
constexpr uint16_t kLeEntryLen = 148;
constexpr uint16_t kLeWanted = (kLeLen - RB_LE_RECORDS) / kLeEntryLen;  // 171
// Every type and every mode: the server keeps only the targets whose type
// and mode have a bit of these masks.
constexpr size_t kLeTypeMask = 92, kLeModeMask = 94;
constexpr uint16_t kLeAllTypes = 0xFF;
constexpr uint8_t kLeAllModes = 0xFF;
constexpr size_t kLeLocation = 124;
constexpr uint16_t kModeFirst = 1, kModeNext = 2, kModeEnd = 4;
constexpr uint16_t kRcNotOwnTarget = 20487;

uint16_t lastreq_message(uint8_t code) {
  switch (code) {
    case 1: return KVXUC212I;
    case 2: return KVXUC227I;
    case 3: return KVXUC213I;
    case 4: return KVXUC214I;
    case 13: return KVXUC228I;
    case 33: return KVXUC217I;
    case 34: return KVXUC216I;
    case 35: return KVXUC215I;
    case 36: return KVXUC218I;
    case 37: return KVXUC219I;
    case 38: return KVXUC229I;
    case 39: return KVXUC342I;
    case 40: return KVXUC558I;
    default: return 0;
  }
}

uint16_t laststat_message(uint8_t code) {
  switch (code) {
    case 1: return KVXUC220I;
    case 2: return KVXUC222I;
    case 3: return KVXUC221I;
    case 4: return KVXUC230I;
    case 5: return KVXUC231I;
    default: return 0;
  }
}

// The message's line into `text` (no insert), or the empty text.
void show_word(CO_CTX ctx, uint16_t msg, char* text, uint16_t* offset) {
  text[0] = '\0';
  *offset = 0;
  if (msg == 0) return;
  co_log2_notest(ctx, msg, text, CO_MSG_LOG, nullptr, nullptr);
  *offset = kMessageHead;
}

std::string name_of(const uint8_t* field) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(field), kNameLen));
}

// The target whose network id and short name both are the location.
uint16_t query_address(CO_CTX ctx, uint8_t* block, const uint8_t* session, std::string_view location,
                       std::string& name) {
  cc_rb_init(block, RB_QUERY_ENTRY, kQeLen, session);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kModeFirst);
  bytes::store16le(block + RB_QE_REC_TYPE, DB_TRG);
  bytes::store16le(block + RB_QE_REC_SIZE, kNameLen);
  bytes::store16le(block + RB_QE_WANTED, kNameLen);
  bytes::store16le(block + RB_QE_KEY_KIND, kKeyByAddress);
  std::memcpy(block + RB_QE_DATA, location.data(), location.size());
  const uint16_t rc = cc_send_rb(ctx, block);
  if (rc == 0) name = name_of(block + RB_QE_DATA);
  return rc;
}

// The first target of the list whose 8-character name at 124 is the
// location: 0 and its name, else DBE_NOT_FOUND with the name empty.
uint16_t check_for_host(CO_CTX ctx, const uint8_t* session, std::string_view location, std::string& name) {
  name.clear();
  RbBlock memory(ctx, RB_LIST_ENTRY, kLeLen, session, "UC_MEM_TGT_LIST");
  uint8_t* block = memory.data();
  if (block == nullptr) return DBE_NOT_FOUND;
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kModeFirst);
  bytes::field_put(reinterpret_cast<char*>(block) + 28, kNameLen, "*");
  bytes::store16le(block + kLeTypeMask, kLeAllTypes);
  block[kLeModeMask] = kLeAllModes;
  bytes::store16le(block + RB_LE_COUNT, kLeWanted);
  bytes::store16le(block + RB_LE_TYPE, DB_TRG);
  bytes::store16le(block + RB_LE_RECLEN, kLeEntryLen);
  char key[kLocationLen] = {};
  std::memcpy(key, location.data(), location.size());
  uint32_t looked = 0;
  for (;;) {
    uint16_t rc = cc_send_rb(ctx, block);
    if (rc == DBE_SMALL_LIST || rc == kRcNotOwnTarget) rc = 0;
    if (rc != 0 && rc != RB_NO_MORE) return DBE_NOT_FOUND;
    const uint16_t total = bytes::load16le(block + RB_LE_TOTAL);
    const size_t count = std::min<size_t>(bytes::load16le(block + RB_LE_COUNT), kLeWanted);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = block + RB_LE_RECORDS + i * kLeEntryLen;
      if (std::memcmp(entry + kLeLocation, key, kLocationLen) != 0) continue;
      name = name_of(entry);
      bytes::store16le(block + RB_OFF_LIST_FLAGS, kModeEnd);
      bytes::store16le(block + RB_LE_COUNT, 0);
      cc_send_rb(ctx, block);
      return 0;
    }
    looked += static_cast<uint32_t>(count);
    if (rc == RB_NO_MORE || looked >= total || count == 0) return DBE_NOT_FOUND;
    bytes::store16le(block + RB_OFF_LIST_FLAGS, kModeNext);
    bytes::store16le(block + RB_LE_COUNT, kLeWanted);
  }
}

// Whether the calling program's connection is to its own workstation (a
// program whose work area has no server type byte has none).
bool own_server(CO_CTX ctx) {
  return co_tcb(ctx)->tws_size > kServerTypeAt && static_cast<const uint8_t*>(ctx)[kServerTypeAt] == kOwnServer;
}

// The name of the target at the location: 0 and the name, or a code.
uint16_t find_location(CO_CTX ctx, uint8_t* block, const uint8_t* session, std::string_view location,
                       std::string& name) {
  if (own_server(ctx)) {
    const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
    if (location != bytes::field_get(cfg->target_address, kLocationLen)) return DBE_NOT_FOUND;
    name = bytes::field_get(static_cast<const CFG_SERVER*>(co_croca(ctx, 2))->name);
    return 0;
  }
  const uint16_t rc = query_address(ctx, block, session, location, name);
  return rc == DBE_NOT_FOUND ? check_for_host(ctx, session, location, name) : rc;
}

}  // namespace

void uc_cnv_lastreq(CO_CTX ctx, uint16_t code, char* text, uint16_t* offset) {
  uc_ver_reg(ctx);
  show_word(ctx, lastreq_message(static_cast<uint8_t>(code)), text, offset);
}

void uc_cnv_laststat(CO_CTX ctx, uint16_t code, char* text, uint16_t* offset) {
  uc_ver_reg(ctx);
  show_word(ctx, laststat_message(static_cast<uint8_t>(code)), text, offset);
}

void uc_cnv_userloc(CO_CTX ctx, const char* location, const uint8_t* session, char* text, uint16_t* offset) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  *offset = 0;
  TaskBuffer memory(ctx, kQeLen, "UC_USERLOC");
  if (memory.get() == nullptr) return;
  const std::string_view where = bytes::field_get(location, kLocationLen);
  if (where.empty()) {
    co_log2_notest(ctx, KVXUC225I, text, CO_MSG_LOG, nullptr, nullptr);
  } else {
    std::string name;
    if (find_location(ctx, memory.get<uint8_t>(), session, where, name) == 0)
      co_log2_notest(ctx, KVXUC223I, text, CO_MSG_LOG, nullptr, "%s", name.c_str());
    else
      co_log2_notest(ctx, KVXUC224I, text, CO_MSG_LOG, nullptr, "%.8s", std::string(where).c_str());
  }
  *offset = kMessageHead;
}
