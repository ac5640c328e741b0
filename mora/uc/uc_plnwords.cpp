// Words that the plan readers and writers share (uc_plan.h): the severity
// word that ends a condition in either spelling, the word of a
// change-management status, and the server's answer whether a name is a
// target or a group.
#include <cstring>
#include <string>
#include <string_view>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plan.h"
#include "mora/uc/uc_plntab.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kCondLen = 256;
constexpr uint16_t kQeLen = 239;
constexpr uint16_t kTargetRecLen = 192, kGroupRecLen = 152;

// The query of one record type, in a freshly cleared block: the server's code.
uint16_t query(CO_CTX ctx, uint8_t* block, const uint8_t* session, int32_t type, uint16_t length,
               std::string_view name) {
  cc_rb_init(block, RB_QUERY_ENTRY, kQeLen, session);
  bytes::store16le(block + RB_QE_REC_TYPE, static_cast<uint16_t>(type));
  bytes::store16le(block + RB_QE_REC_SIZE, length);
  bytes::store16le(block + RB_QE_WANTED, length);
  bytes::store16le(block + RB_QE_KEY_KIND, 1);
  bytes::store16le(block + RB_QE_KEY_OFF1, 0);
  bytes::field_put(reinterpret_cast<char*>(block + RB_QE_DATA), kQeLen - RB_QE_DATA, name);
  return cc_send_rb(ctx, block);
}

}  // namespace

const cm_token cm_tokens[] = {
    {"AVAILABLE", 0}, {"INERROR", 0x20}, {"DISTRIBUTED", 11}, {"IRA", 2}, {"INRA", 3}, {"IRI", 4}, {"INRI", 5},
    {"IRR", 8},       {"INRR", 9},       {"RI", 6},           {"DISCOVERED", 10},      {"UI", 7}, {nullptr, 0},
};

uint16_t uc_xlate_cond(CO_CTX ctx, const char* text, char* out, uint16_t direction) {
  uc_ver_reg(ctx);
  read_keywords(ctx);  // callers outside the profile functions need the spellings too
  const std::string_view in(text);
  if (in.size() >= kCondLen) return UC_ERR_NO_MEMORY;
  const size_t end = in.find_last_not_of(' ');
  if (end == std::string_view::npos) {
    bytes::field_put(out, kCondLen, in);
    return 0;
  }
  const size_t start = in.find_last_of(' ', end) + 1;  // npos + 1 is 0
  const std::string_view word = in.substr(start, end + 1 - start);
  std::string result(in.substr(0, end + 1));
  if (const prof_const* row = uc_find_const(uc_severity_words, word)) {
    const char* spelling = direction == 0 || row->nls_name[0] == '\0' ? row->name : row->nls_name;
    result.replace(start, word.size(), spelling);
    if (result.size() >= kCondLen) return UC_ERR_NO_MEMORY;
  }
  bytes::field_put(out, kCondLen, result);
  return 0;
}

// Status 32 (the error bit alone) is INERROR by its own value; every other
// status is the first word whose value's low four bits equal it.
uint16_t uc_conv2cmst_ext(CO_CTX ctx, const char** word, uint8_t status) {
  for (const cm_token* t = cm_tokens; t->word != nullptr; ++t)
    if (t->value == status) return *word = t->word, 0;
  for (const cm_token* t = cm_tokens; t->word != nullptr; ++t)
    if ((t->value & 0xF) == status) return *word = t->word, 0;
  co_log2(ctx, KVXUC557E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return UC_PLN_ERROR;
}

uint16_t uc_validate_tgt(CO_CTX ctx, const uint8_t* session, const char* name) {
  uc_ver_reg(ctx);
  co::TaskMemory memory(ctx, kQeLen, "UC_VALIDATE_TGT");
  auto* block = memory.get<uint8_t>();
  if (block == nullptr) {
    co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(kQeLen));
    return UC_ERR_NO_MEMORY;
  }
  const struct {
    int32_t type;
    uint16_t length;
  } kinds[] = {{DB_TRG, kTargetRecLen}, {DB_TG, kGroupRecLen}, {DB_DTG, kGroupRecLen}};
  for (const auto& k : kinds) {
    const uint16_t rc = query(ctx, block, session, k.type, k.length, name);
    if (rc != DBE_NOT_FOUND) return rc;
  }
  return UC_PLN_ERROR;
}
