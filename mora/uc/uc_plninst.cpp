// The INST and UPDCM entries of a plan (uc_plnopts.h): install options with
// corequisites and the install driver vector, and the hand-set CM status.
//
// V_INST_DRV (vector type 19, 12 bytes in the entry's vector buffer, host
// order): 0 type u16  2 data length u16 (4)  4 driver_mode u16  6
// driver_condition u16  8 end mark 0xFFFF  10 zero.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/vector.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plnopts.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kVectorInstDrv = 19;
constexpr uint16_t kVectorLen = 12;
constexpr uint16_t kVectorEnd = 0xFFFF;
constexpr int kCoreqs = 6;

struct CmWord {
  const char* word;
  uint8_t value;
};
constexpr CmWord kActions[] = {{"ACTIVATED", 1}, {"REBOOTED", 2}};

// One-letter option values, upper-cased.
uint16_t letter_value(CO_CTX ctx, const char* text, const char* letters, const uint16_t* values, uint16_t msg,
                      uint16_t* value) {
  std::string v(text);
  co_upper_string(ctx, v.data());
  for (size_t i = 0; letters[i] != '\0'; ++i)
    if (v.size() == 1 && v[0] == letters[i]) return *value = values[i], 0;
  co_log2_save(ctx, msg, nullptr);
  return UC_PLN_ERROR;
}

uint16_t read_coreqs(CO_CTX ctx, install_req& inst, parsed_args* args) {
  for (int slot = 0; slot < kCoreqs; ++slot) {
    const char* name = args->parms[slot + 1];
    if (name == nullptr) {
      for (int rest = slot; rest < kCoreqs; ++rest) co_init_glob(ctx, &inst.coreq[rest]);
      return 0;
    }
    if (uint16_t rc = co_dot_to_glob(ctx, &inst.coreq[slot], name)) return rc;
    if (std::strchr(name, '*') != nullptr) return UC_PLN_ERROR;
  }
  return 0;
}

uint16_t make_vector(CO_CTX ctx, pln_entry_info* entry, uint16_t mode, uint16_t condition) {
  if (entry->vector != nullptr) return UC_PLN_ERROR;
  auto* v = static_cast<uint8_t*>(co_malloc(ctx, kVectorLen, CO_TSKMEM, "UC_INST_DRV"));
  if (v == nullptr) {
    co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(kVectorLen));
    return UC_ERR_NO_MEMORY;
  }
  const uint16_t words[] = {kVectorInstDrv, 4, mode, condition, kVectorEnd, 0};
  for (size_t i = 0; i < std::size(words); ++i) bytes::store16le(v + 2 * i, words[i]);
  entry->vector = v;
  entry->block.vector_length = kVectorLen;
  return 0;
}

uint16_t drv_unparse(CO_CTX ctx, const pln_entry_info* entry, char* text) {
  if (entry->vector == nullptr) return 0;
  uint16_t len = 0;
  void* data = nullptr;
  if (uint16_t rc = co_search_vector(ctx, entry->vector, entry->block.vector_length, kVectorInstDrv, &len, &data))
    return rc;
  if (data == nullptr || len < 4) return 0;
  const uint16_t mode = bytes::load16le(static_cast<uint8_t*>(data));
  const uint16_t condition = bytes::load16le(static_cast<uint8_t*>(data) + 2);
  if (mode == 32) uc_append_opt(text, "DM", "S");
  if (mode == 48) uc_append_opt(text, "DM", "W");
  if (condition == 16) uc_append_opt(text, "C", "U");
  if (condition == 32) uc_append_opt(text, "C", "B");
  if (condition == 48) uc_append_opt(text, "C", "E");
  return 0;
}

}  // namespace

uint16_t uc_conv2int_drmd(CO_CTX ctx, const char* text, uint16_t* value) {
  if (text == nullptr) return *value = 16, 0;
  static constexpr uint16_t kValues[] = {32, 48};
  return letter_value(ctx, text, "SW", kValues, KVXUC569E, value);
}

uint16_t uc_conv2int_drcd(CO_CTX ctx, const char* text, uint16_t* value) {
  static constexpr uint16_t kValues[] = {16, 32, 48};
  return letter_value(ctx, text, "UBE", kValues, KVXUC570E, value);
}

uint16_t uc_conv2int_cmst(CO_CTX ctx, const char* text, const uint32_t* cls, uint8_t* value) {
  std::string word(text);
  co_upper_string(ctx, word.data());
  if (cls == nullptr) {
    for (const CmWord& a : kActions)
      if (word == a.word) return *value = a.value, 0;
  } else if ((*cls & CLASS_MASK) == CLASS_SOFTWARE) {
    for (const cm_token* t = cm_tokens; t->word != nullptr; ++t)
      if (word == t->word) return *value = static_cast<uint8_t>(t->value), 0;
  }
  co_log2(ctx, KVXUC557E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return UC_PLN_ERROR;
}

uint16_t cfp_inst_pln(UC_PLN_READER_ARGS) {
  pln_block* block = &entry->block;
  const bool n = uc_opt(ctx, args, "N") != nullptr;
  const bool a = uc_opt(ctx, args, "A") != nullptr;
  if (n && a) {
    co_log2(ctx, KVXUC286E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return UC_PLN_ERROR;
  }
  uc_common_fields(block, Q_INSTALL_REQ, 0);
  if (uint16_t rc = uc_disconnected_options(ctx, block, args)) return rc;
  install_req& inst = block->opt.inst;
  if (uc_opt(ctx, args, "I")) block->ignore = 1;
  inst.force = uc_opt(ctx, args, "F") ? 16 : 48;
  inst.extend_jfs = uc_opt(ctx, args, "E") ? 16 : 255;
  if (uint16_t rc = read_coreqs(ctx, inst, args)) return rc;
  inst.setting[0] = 32;
  inst.setting[1] = 32;
  inst.setting[2] = 16;
  inst.removable = n ? 48 : 16;
  inst.auto_accept = n ? 255 : a ? 16 : 48;
  inst.setting4 = 32;
  if (uint16_t rc = uc_conv2int_dskarea(ctx, uc_opt(ctx, args, "V"), &inst.area)) return rc;
  const char* dm = uc_opt(ctx, args, "DM");
  const char* c = uc_opt(ctx, args, "C");
  uint16_t mode = 16, condition = 0;
  if (uint16_t rc = uc_conv2int_drmd(ctx, dm, &mode)) return rc;
  if (c != nullptr)
    if (uint16_t rc = uc_conv2int_drcd(ctx, c, &condition)) return rc;
  if (dm != nullptr && c == nullptr) {
    co_log2_save(ctx, KVXUC571E, nullptr);
    return UC_PLN_ERROR;
  }
  if (uint16_t rc = uc_apply_cm(ctx, block, plan, args, args->parms[0])) return rc;
  return c != nullptr ? make_vector(ctx, entry, mode, condition) : 0;
}

uint16_t inst_unparse(UC_PLN_WRITER_ARGS) {
  const pln_block& b = entry->block;
  const install_req& inst = b.opt.inst;
  char dotted[DC_GLOB_TEXT_LEN];
  uc_append(text, uc_dotted(ctx, b.cf_glob, dotted));
  for (int i = 0; i < kCoreqs && inst.coreq[i].text[0] != '\0'; ++i) uc_append(text, uc_dotted(ctx, inst.coreq[i], dotted));
  apply_unparse(ctx, &b, text);
  uc_append_opt(text, "V", inst.area == 32 ? "A" : "S");
  if (inst.removable == 48) uc_append_opt(text, "N");
  if (inst.auto_accept == 16) uc_append_opt(text, "A");
  if (inst.force == 16) uc_append_opt(text, "F");
  if (b.ignore == 1) uc_append_opt(text, "I");
  if (inst.extend_jfs == 16) uc_append_opt(text, "E");
  uc_unparse_disc(ctx, &b, text);
  return drv_unparse(ctx, entry, text);
}

uint16_t cfp_updcm_pln(UC_PLN_READER_ARGS) {
  pln_block* block = &entry->block;
  plan->major_version = 2;
  uc_common_fields(block, Q_UPDCM_REQ, 0);
  const char* n = uc_opt(ctx, args, "N");
  if (n == nullptr) {
    co_log2(ctx, KVXUC298E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return UC_PLN_ERROR;
  }
  updcm_req& u = block->opt.updcm;
  const char* name = args->parms[0];
  if (name != nullptr) {
    if (uint16_t rc = uc_conv_cf_name(ctx, name, &block->cf_glob, true)) return rc;
    const uint32_t software = CLASS_SOFTWARE;
    if (uint16_t rc = uc_conv2int_cmst(ctx, n, &software, &u.cm_status)) return rc;
    block->cf_kind = UC_GLOB_KIND_SET;
  } else if (uint16_t rc = uc_conv2int_cmst(ctx, n, nullptr, &u.action)) {
    return rc;
  }
  if (uc_opt(ctx, args, "I")) block->ignore = 1;
  u.force = uc_opt(ctx, args, "F") ? 16 : 48;
  return uc_apply_cm(ctx, block, plan, args, name);
}

uint16_t updcm_unparse(UC_PLN_WRITER_ARGS) {
  const pln_block& b = entry->block;
  const updcm_req& u = b.opt.updcm;
  char dotted[DC_GLOB_TEXT_LEN];
  uc_append(text, b.cf_kind == UC_GLOB_KIND_SET ? uc_dotted(ctx, b.cf_glob, dotted) : std::string_view());
  const char* word = nullptr;
  if (u.action == 1 || u.action == 2) {
    word = kActions[u.action - 1].word;
  } else if (uc_conv2cmst_ext(ctx, &word, u.cm_status) != 0) {
    return UC_PLN_ERROR;
  }
  uc_append_opt(text, "N", word);
  apply_unparse(ctx, &b, text);
  if (b.ignore == 1) uc_append_opt(text, "I");
  if (u.force == 16) uc_append_opt(text, "F");
  return 0;
}
