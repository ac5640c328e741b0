// The product sections of the software inventory: inv_prod_parse reads the
// lines after a PRODUCT line into one product record (dc_product) with its
// filesets (dc_fileset), checks it and appends it to the caller's list.
//
// States: read -> look up -> store -> read ...; a keyword that the current
// section's table lacks ends the section (end fileset -> look the same line
// up in the product table; end product -> done). Every way out but a read
// failure puts the reader back before the last line read, so the caller
// reads next the line that ended the section (or that failed).
//
// Tables (keyword, kind 1 text / 2 start of a fileset, field size with its
// terminator, record offset): product TAG 145 at 0, REVISION 65 at 145,
// ARCHITECTURE 65 at 210, VENDOR TAG 65 at 275, TITLE 257 at 340, FILESET;
// fileset TAG 145 at 0, REVISION 65 at 145, TITLE 257 at 210. A row
// matches a keyword that begins with it; no row of a table begins another.
//
// The line is copied before it is split: a line of any length the reader
// hands out is checked against the field sizes, never copied into them
// unchecked. A failure leaves the list as it was.
#include <cstring>
#include <string>

#include "agent/cmps_inventory.h"
#include "mora/cc/cc_prd.h"
#include "mora/co/log.h"
#include "mora/co/msg/inventory.h"
#include "mora/co/sysquery.h"

namespace {

constexpr size_t kShownMax = 256;  // of a value shown in a message
constexpr size_t kFilesetKey = 210;
constexpr size_t kProductKey = 340;

enum class Kind { text, fileset };

struct Row {
  const char* keyword;
  Kind kind;
  size_t size;
  size_t offset;
  bool seen;
};

// done: the way out, with `code` (0: the product was added).
enum class State { read, look_up, store, end_fileset, end_product, done };

struct ProductParse {
  CO_CTX ctx;
  const char* path;
  S_READ_INFO* file;
  DC_LIST* products;
  Row product_rows[6] = {{"TAG", Kind::text, 145, 0, false},          {"REVISION", Kind::text, 65, 145, false},
                         {"ARCHITECTURE", Kind::text, 65, 210, false}, {"VENDOR TAG", Kind::text, 65, 275, false},
                         {"TITLE", Kind::text, 257, 340, false},       {"FILESET", Kind::fileset, 0, 0, false}};
  Row fileset_rows[3] = {
      {"TAG", Kind::text, 145, 0, false}, {"REVISION", Kind::text, 65, 145, false}, {"TITLE", Kind::text, 257, 210, false}};
  bool in_fileset = false;
  bool at_end = false;
  dc_product product{};
  dc_fileset fileset{};
  CO_SAVED_READ* saved = nullptr;
  std::string keyword, value;
  Row* row = nullptr;
  uint16_t code = 0;

  ProductParse(CO_CTX c, const char* p, S_READ_INFO* f, DC_LIST* l) : ctx(c), path(p), file(f), products(l) {
    cc_new_product(ctx, &product);
    cc_new_fileset(ctx, &fileset);
  }
  ~ProductParse() {
    co_free_list(ctx, &product.filesets);  // empty once the product went into the list
  }

  uint16_t line_no() const { return file->line_count; }

  State fail(uint16_t c) {
    code = c;
    return State::done;
  }

  State read() {
    if (uint16_t rc = co_save_position(ctx, file, &saved)) return fail(rc);
    char* line = nullptr;
    if (uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, file, &line)) return fail(rc);
    if (line == nullptr) {
      at_end = true;
      return in_fileset ? State::end_fileset : State::end_product;
    }
    std::string text = line;
    cm_compress_kw_blanks(ctx, text.data());
    text.resize(std::strlen(text.c_str()));
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return fail(PRD_NO_COLON);
    keyword = text.substr(0, colon);
    cm_compress_kw_blanks(ctx, keyword.data());
    keyword.resize(std::strlen(keyword.c_str()));
    const size_t start = text.find_first_not_of(" \t", colon + 1);
    value = start == std::string::npos ? std::string() : text.substr(start);
    return State::look_up;
  }

  State look_up() {
    Row* rows = in_fileset ? fileset_rows : product_rows;
    const size_t n = in_fileset ? std::size(fileset_rows) : std::size(product_rows);
    row = nullptr;
    for (size_t i = 0; i < n; ++i)
      if (keyword.compare(0, std::strlen(rows[i].keyword), rows[i].keyword) == 0) row = &rows[i];
    if (row == nullptr) return in_fileset ? State::end_fileset : State::end_product;
    return row->seen ? fail(PRD_TWICE) : State::store;
  }

  State store() {
    if (row->kind == Kind::fileset) {
      in_fileset = true;
      return State::read;
    }
    if (value.empty()) return fail(PRD_EMPTY_VALUE);
    if (value.size() >= row->size) return fail(PRD_TOO_LONG);
    char* record = in_fileset ? reinterpret_cast<char*>(&fileset) : reinterpret_cast<char*>(&product);
    std::memset(record + row->offset, 0, row->size);
    std::memcpy(record + row->offset, value.data(), value.size());
    row->seen = true;
    return State::read;
  }

  State end_fileset() {
    if (fileset.tag[0] == '\0') return fail(PRD_NO_TAG);
    if (co_chkone_list(ctx, product.filesets.first, product.filesets.last, 0, kFilesetKey, &fileset) != 0)
      return fail(PRD_FILESET_TWICE);
    if (co_add_element(ctx, &product.filesets, product.filesets.last, &fileset, sizeof fileset, CO_LIST_AFTER) != 0)
      return fail(PRD_NO_MEMORY);
    cc_new_fileset(ctx, &fileset);
    ++product.fileset_count;
    in_fileset = false;
    for (Row& r : fileset_rows) r.seen = false;
    return at_end ? State::end_product : State::look_up;
  }

  State end_product() {
    if (product.tag[0] == '\0') return fail(PRD_NO_TAG);
    if (product.fileset_count == 0) return fail(PRD_NO_FILESET);
    if (co_chkone_list(ctx, products->first, products->last, 0, kProductKey, &product) != 0)
      return fail(PRD_PRODUCT_TWICE);
    if (co_add_element(ctx, products, products->last, &product, sizeof product, CO_LIST_AFTER) != 0)
      return fail(PRD_NO_MEMORY);
    product.filesets = DC_LIST{};  // the list's copy owns them now
    return State::done;
  }

  void log_error() {
    const std::string shown = value.substr(0, kShownMax);
    switch (code) {
      case PRD_EMPTY_VALUE:
        co_log2_save(ctx, KVXCM511E, "%s|%s|%hu", keyword.c_str(), path, line_no());
        break;
      case PRD_TOO_LONG:
        co_log2_save(ctx, KVXCM513E, "%s|%hu|%s|%hu|%hu", shown.c_str(), static_cast<uint16_t>(value.size()), path,
                     static_cast<uint16_t>(row->size - 1), line_no());
        break;
      case PRD_TWICE: co_log2_save(ctx, KVXCM515E, "%s|%s|%hu", row->keyword, path, line_no()); break;
      case PRD_NO_TAG: co_log2_save(ctx, KVXCM514E, "%s|%s", "TAG", path); break;
      case PRD_FILESET_TWICE:
        co_log2_save(ctx, KVXCM516E, "%s|%s|%s|%s|%s|%s|%s", fileset.tag, fileset.revision, product.tag,
                     product.revision, product.architecture, product.vendor_tag, path);
        break;
      case PRD_PRODUCT_TWICE:
      case PRD_NO_FILESET:
        co_log2_save(ctx, code == PRD_NO_FILESET ? KVXCM518E : KVXCM517E, "%s|%s|%s|%s|%s", product.tag,
                     product.revision, product.architecture, product.vendor_tag, path);
        break;
      default: break;  // no colon, no memory, the reader's codes: no message
    }
  }

  uint16_t run() {
    State s = State::read;
    while (s != State::done) {
      switch (s) {
        case State::read: s = read(); break;
        case State::look_up: s = look_up(); break;
        case State::store: s = store(); break;
        case State::end_fileset: s = end_fileset(); break;
        case State::end_product: s = end_product(); break;
        case State::done: break;
      }
    }
    log_error();
    if (saved == nullptr) return code;
    const uint16_t restored = co_restore_position(ctx, file, &saved);
    return restored != 0 ? restored : code;
  }
};

}  // namespace

void cm_compress_kw_blanks(CO_CTX, char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in)
    if (*in != ' ' || out == text || out[-1] != ' ') *out++ = *in;
  *out = '\0';
}

uint16_t inv_prod_parse(CO_CTX ctx, const char* path, S_READ_INFO* file, DC_LIST* products) {
  return ProductParse(ctx, path, file, products).run();
}
