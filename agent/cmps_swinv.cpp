// The software inventory: send_sw_invntry runs the inventory program, then
// sends each catalog entry of kvxswinv to the server ('AC'), its products
// and filesets ('AM', then the commit 'UC'), and an unsolicited install
// report ('PR') that records the change file as installed on this target.
// A file of the earlier format (PRODUCT names an entry; only PRODUCT and
// DESCRIPTION) goes through tessim_send_sw_invntry.
//
// File (current format), keywords compared on their first characters in
// this order: GLOBAL NAME (ends the pending entry, starts one), DESCRIPTION,
// PRODUCT (a product section, cmps_invprod.cpp), CHANGE FILE TYPE.
//
// Catalog block 'AC' (2500): 32 the catalog entry: 0 global name
//   76 object type  88 1 when products follow  102 description[244]
//   2462 1   2496 1
// Report block 'PR' (5248): 28 the report record, cc_init_unsol_rpt's
//   values, then from the request record: 56 request id[88]  144 subrequest
//   [16]  160 four bytes (current format)  388 sequence number  420, 484,
//   548 originator, its traced name, destination  4936 text[18]  4954 word;
//   constants below; 1522 the entry's global name; 1920 the install report.
// Uncatalog block 'DC' (108): 28 global name  104 0.
//
// An entry is pending while its global name's text is not empty. Entries
// sent before a failure stay catalogued and reported; a failure after the
// catalog block removes only the entry in hand (do_uncat).
#include <cstring>
#include <string>
#include <vector>

#include "agent/cmps_inventory.h"
#include "mora/cc/cc_format.h"
#include "mora/cc/cc_prd.h"
#include "mora/cc/cc_prdcat.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/cc/cc_services.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/msg/inventory.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_catalog.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSensesInvalid = cm_senses(0x087A, 0x0000);
constexpr uint32_t kSensesRefused = cm_senses(0x0838, 0x0024);
constexpr uint16_t kNotFound = 0x2101;
constexpr uint16_t kAlreadyCatalogued = 0x5050;
constexpr uint32_t kDefaultType = CMPS_DEFAULT_CF_TYPE;
constexpr uint16_t kRptBlockLen = CMPS_UNSOL_LEN;
constexpr size_t kRpt = 28;   // the report record in its block
constexpr size_t kEntry = 32; // the catalog entry in its block
constexpr size_t kDescriptionLen = sizeof(cat_entry::description);

struct TypeName {
  const char* name;
  uint32_t code;
};
constexpr TypeName kTypes[] = {
    {"UNIXGEN", CF_CLASS_UNIXGEN},   {"POSIX", CF_CLASS_POSIX},   {"VantixINSTP", CF_CLASS_VANTIXINSTP},
    {"OrlaneTarnel2", CF_CLASS_ORLANETARNEL2},                    {"OrlaneGEN", CF_CLASS_ORLANEGEN},
    {"DOSCID", CF_CLASS_DOSCID},     {"OrlaneCID", CF_CLASS_ORLANECID}, {"GEN", CF_CLASS_GEN},
    {"DOSGEN", CF_CLASS_DOSGEN},     {"WINCID", CF_CLASS_WINCID}, {"WINGEN", CF_CLASS_WINGEN},
    {"WNTGEN", CF_CLASS_WNTGEN},     {"UXGEN", CF_CLASS_UXGEN},   {"MACGEN", CF_CLASS_MACGEN},
    {"NWGEN", CF_CLASS_NWGEN},       {"APPLSHARE", CF_CLASS_APPLSHARE},
};

bool is_kw(const char* name, const char* keyword) { return std::strncmp(name, keyword, std::strlen(keyword)) == 0; }
bool lost(uint16_t rc) { return rc == CMPS_XPORT_FAIL || rc == 0x3014; }
void put16(uint8_t* b, size_t at, uint16_t v) { bytes::store16le(b + at, v); }

void empty_glob(CO_CTX ctx, uint8_t* at) {
  dc_glob g;
  co_init_glob(ctx, &g);
  std::memcpy(at, &g, sizeof g);
}

// The longest start of `text` that fits `size` - 1 bytes without cutting
// a character.
size_t fitting(CO_CTX ctx, const char* text, size_t size) {
  size_t n = 0;
  for (const char* p = text; *p != '\0';) {
    const char* next = co_next_char(ctx, p);
    if (next == p || static_cast<size_t>(next - text) > size - 1) break;
    n = static_cast<size_t>(next - text);
    p = next;
  }
  return n;
}

struct SwInventory {
  CO_CTX ctx;
  const char* path;
  CM_RESULT* result;
  bool earlier;
  S_READ_INFO file{};
  std::vector<uint8_t> rpt, cat;
  DC_LIST products{};
  bool type_given = false;

  SwInventory(CO_CTX c, const char* p, CM_RESULT* r, bool old) : ctx(c), path(p), result(r), earlier(old) {}
  ~SwInventory() {
    cc_products_free(ctx, &products);
    co_close_text(ctx, &file);
  }

  const uint8_t* session() const { return daca(ctx)->startapi + RB_OFF_HANDLE; }
  uint8_t* entry() { return cat.data() + kEntry; }
  bool pending() const { return cat[kEntry + offsetof(dc_glob, text)] != '\0'; }

  uint16_t fail(uint16_t msg, const char* a, const char* b, uint32_t senses, uint16_t rc) {
    co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", a, b);
    cm_set_failed(result, senses);
    return rc;
  }
  uint16_t refused(const char* dotted, uint16_t code) {
    co_log2(ctx, KVXCM154E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted, code);
    cm_set_failed(result, kSensesRefused);
    return CM_RC_FILE_ERR;
  }

  void fill_blocks() {
    rpt.assign(kRptBlockLen, 0);
    cat.assign(RB_CAT_LEN, 0);
    cc_rb_init(cat.data(), RB_CAT, RB_CAT_LEN, session());
    put16(cat.data(), 2496, 1);
    cmps_init_unsol_rpt(ctx, rpt.data(), earlier ? CMPS_UNSOL_EARLIER : CMPS_UNSOL_INVENTORY);
    empty_glob(ctx, entry());
  }

  // Sends the pending entry, its products and its report.
  uint16_t send_pending() {
    if (!pending()) return 0;
    uint8_t* rec = rpt.data() + kRpt;
    std::memcpy(rec + 1522, entry(), sizeof(dc_glob));
    if (!type_given) bytes::store32le(entry() + 76, kDefaultType);
    type_given = false;
    const bool with_products = !earlier && products.first != nullptr;
    if (with_products) put16(entry(), 88, 1);
    dc_glob glob;
    std::memcpy(&glob, entry(), sizeof glob);
    char dotted[DC_GLOB_DOT_MAX + 8] = {};
    co_glob_to_dot(ctx, dotted, &glob);
    uint16_t rc = cp_rb_api(ctx, cat.data());
    if (lost(rc)) return CMPS_XPORT_FAIL;
    if (rc != 0 && rc != kAlreadyCatalogued) return refused(dotted, rc);
    if (rc == kAlreadyCatalogued) cc_products_free(ctx, &products);
    if (rc == 0 && with_products) {
      uint16_t prc = cc_cat_products(ctx, session(), &glob, &products);
      if (prc == 0) prc = cc_cat_commit(ctx, session(), &glob);
      if (lost(prc)) return CMPS_XPORT_FAIL;
      if (prc != 0) {
        refused(dotted, prc);
        if (uint16_t u = do_uncat(ctx, session(), &glob))
          co_trc2(ctx, 1, TRC_CM, "send_sw_invntry", "uncatalogue of %s failed, rc = %hx", dotted, u);
        return CM_RC_FILE_ERR;
      }
      cc_products_free(ctx, &products);
    }
    co_call_uexit(ctx, CO_UEXIT_DACA_REPORT, rec);
    rc = cp_rb_api(ctx, rpt.data());
    if (lost(rc)) return CMPS_XPORT_FAIL;
    if (rc != 0) {
      co_log2(ctx, KVXCM020E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", rc, uint16_t(17));
      cm_set_failed(result, kSensesRefused);
      return CM_RC_FILE_ERR;
    }
    empty_glob(ctx, entry());
    return 0;
  }

  uint16_t start_entry(const char* value) {
    dc_glob glob;
    const uint8_t subtree = co_dot_to_glob(ctx, &glob, value) == 0 ? co_find_subtree(ctx, &glob) : DC_GLOB_NONE;
    cat_entry_key key{};
    if (subtree >= DC_GLOB_TOKENS || co_build_catent(ctx, value, kDefaultType, &key) != 0)
      return fail(KVXCM157E, value, path, kSensesInvalid, CM_RC_INVALID);
    std::memset(entry(), 0, sizeof(cat_entry));
    std::memcpy(entry(), &key, sizeof key);
    entry()[2462] = 1;
    co_log2(ctx, KVXCM151I, nullptr, CO_MSG_LOG, nullptr, "%s", value);
    return 0;
  }

  void describe(const char* value) {
    char* field = reinterpret_cast<char*>(entry() + offsetof(cat_entry, description));
    std::memset(field, 0, kDescriptionLen);
    std::memcpy(field, value, fitting(ctx, value, kDescriptionLen));
  }

  uint16_t set_type(const char* value) {
    for (const TypeName& t : kTypes)
      if (std::strcmp(value, t.name) == 0) {
        bytes::store32le(entry() + 76, t.code);
        type_given = true;
        return 0;
      }
    return fail(KVXCM157E, value, path, kSensesInvalid, CM_RC_INVALID);
  }

  uint16_t line(const char* text, const char* name, const char* value) {
    if (earlier) {
      if (is_kw(name, "PRODUCT")) {
        if (uint16_t rc = send_pending()) return rc;
        return start_entry(value);
      }
      if (is_kw(name, "DESCRIPTION")) return describe(value), 0;
      return fail(KVXCM155E, path, text, kSensesInvalid, CM_RC_INVALID);
    }
    if (is_kw(name, "GLOBAL NAME")) {
      if (uint16_t rc = send_pending()) return rc;
      return start_entry(value);
    }
    if (is_kw(name, "DESCRIPTION")) return describe(value), 0;
    if (is_kw(name, "PRODUCT")) {
      if (inv_prod_parse(ctx, path, &file, &products) == 0) return 0;
      cm_set_failed(result, kSensesInvalid);
      return CM_RC_INVALID;
    }
    if (is_kw(name, "CHANGE FILE TYPE")) return set_type(value);
    return fail(KVXCM155E, path, text, kSensesInvalid, CM_RC_INVALID);
  }

  uint16_t run() {
    const uint16_t opened = co_open_text(ctx, path, &file, reinterpret_cast<char*>(daca(ctx)->daca_work),
                                         INV_LINE_BUFFER, "#", CO_TEXT_QUIET);
    if (opened == kNotFound) return 0;
    if (opened != 0) {
      cm_log_file_err(ctx, opened, path, nullptr, result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    fill_blocks();
    for (uint16_t mode = CO_TEXT_FIRST;; mode = CO_TEXT_NEXT) {
      char* text = nullptr;
      if (uint16_t rc = co_get_text(ctx, mode, &file, &text)) {
        cm_log_file_err(ctx, rc, path, nullptr, result, CM_SENSE_SET_CM);
        return CM_RC_FILE_ERR;
      }
      char name[INV_FIELD_LEN], value[INV_FIELD_LEN];
      const uint16_t kind = parse_inv_line(ctx, path, text, name, value, result);
      if (kind == INV_LINE_INVALID) return CM_RC_INVALID;
      if (kind == INV_LINE_EOF) return send_pending();
      if (uint16_t rc = line(text, name, value)) return rc;
    }
  }
};

// A line of the earlier format's two keywords, told without the line
// reader (which would log an invalid line a second time).
bool earlier_keyword(const char* text) {
  return std::strchr(text, ':') != nullptr && (is_kw(text, "PRODUCT") || is_kw(text, "DESCRIPTION"));
}

}  // namespace

const char* cmps_type_name(uint32_t code) {
  for (const TypeName& t : kTypes)
    if (t.code == code) return t.name;
  return nullptr;
}

uint16_t check_sw_invntry(CO_CTX ctx, const char* path, uint16_t* earlier, CM_RESULT*) {
  *earlier = 0;
  S_READ_INFO file{};
  uint16_t rc = co_open_text(ctx, path, &file, reinterpret_cast<char*>(daca(ctx)->daca_work), INV_LINE_BUFFER, "#",
                             CO_TEXT_QUIET);
  if (rc != 0) return rc;
  char* text = nullptr;
  rc = co_get_text(ctx, CO_TEXT_FIRST, &file, &text);
  if (rc == 0 && text != nullptr && earlier_keyword(text)) {
    rc = co_get_text(ctx, CO_TEXT_NEXT, &file, &text);
    if (rc == 0 && (text == nullptr || earlier_keyword(text))) *earlier = 1;
  }
  co_close_text(ctx, &file);
  return rc;
}

uint16_t tessim_send_sw_invntry(CO_CTX ctx, const char* path, CM_RESULT* result) {
  return SwInventory(ctx, path, result, true).run();
}

uint16_t send_sw_invntry(CO_CTX ctx, const char* path, CM_RESULT* result) {
  const char* program = static_cast<const BN_CFG*>(co_croca(ctx, 1))->inventory_program;
  if (program[0] != '\0') {
    uint32_t exit_code = 0;
    cm_run_command(ctx, program, nullptr, &exit_code);
  }
  uint16_t earlier = 0;
  check_sw_invntry(ctx, path, &earlier, result);
  if (earlier) return tessim_send_sw_invntry(ctx, path, result);
  return SwInventory(ctx, path, result, false).run();
}

uint16_t do_uncat(CO_CTX ctx, const uint8_t* session, const dc_glob* glob) {
  uint8_t block[RB_UNCAT_LEN];
  cc_rb_init(block, RB_UNCAT, RB_UNCAT_LEN, session);
  std::memcpy(block + 28, glob, sizeof *glob);
  put16(block, 104, 0);
  return cc_send_rb(ctx, block);
}
