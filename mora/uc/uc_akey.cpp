// Access-key tables (uc_akey.h). The table in a server's answer is untrusted
// bytes: it is copied entry by entry through the bounded reader.
#include "mora/uc/uc_akey.h"

#include <cctype>
#include <memory>
#include <new>
#include <string_view>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/co/reader.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/kvxuc.h"

namespace {

inline constexpr uint16_t kQeBlockLen = 29696;
inline constexpr uint16_t kRecTypeTak = 24;
inline constexpr uint16_t kRecTypeDak = 25;

bool read_table(const uint8_t* data, size_t len, ak_table* table) {
  co::ByteReader r(data, len);
  for (ak_entry& e : table->entry)
    if (!r.bytes(e.short_name, sizeof e.short_name) || !r.u32(e.acc_key) || !r.bytes(e.descr, sizeof e.descr))
      return false;
  return true;
}

}  // namespace

uint16_t uc_get_ak_table(CO_CTX ctx, ak_table* table, uint16_t which, const uint8_t* session) {
  uc_ver_reg(ctx);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kQeBlockLen]);
  if (!block) {
    co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(kQeBlockLen));
    return UC_RC_NO_BLOCK;
  }
  uint8_t* b = block.get();
  cc_rb_init(b, RB_QUERY_ENTRY, kQeBlockLen, session);
  const uint16_t rec_type = which == AK_TABLE_TAK ? kRecTypeTak : which == AK_TABLE_DAK ? kRecTypeDak : 0;
  co::bytes::store16le(b + RB_QE_REC_TYPE, rec_type);
  co::bytes::store16le(b + RB_QE_REC_SIZE, sizeof(ak_table));
  co::bytes::store16le(b + RB_QE_WANTED, sizeof(ak_table));
  const uint16_t rc = cc_send_rb(ctx, b);
  if (rc != 0) return rc;
  ak_table copy;
  if (!read_table(b + RB_QE_DATA, kQeBlockLen - RB_QE_DATA, &copy)) return RB_RC_SHORT_BLOCK;
  *table = copy;
  return 0;
}

uint16_t uc_conv_sh(CO_CTX ctx, char* short_name, const ak_table* table, uint32_t* mask) {
  uc_ver_reg(ctx);
  *mask = 0;
  if (short_name == nullptr) return 0;
  for (char* p = short_name; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  const std::string_view name(short_name);
  for (const ak_entry& e : table->entry) {
    if (co::bytes::field_get(e.short_name, sizeof e.short_name) == name) {
      *mask = e.acc_key;
      return 0;
    }
  }
  co_log2_save(ctx, KVXUC289E, "%s", short_name);
  return UC_ERR_NO_KEY;
}

uint16_t uc_conv_ak(CO_CTX ctx, uint32_t mask, const ak_table* table, uint16_t* index_list) {
  uc_ver_reg(ctx);
  size_t n = 0;
  for (uint16_t i = 0; i < AK_ENTRIES; ++i)
    if ((table->entry[i].acc_key & mask) != 0) index_list[n++] = i;
  if (n < AK_ENTRIES) index_list[n] = AK_LIST_END;
  return 0;
}
