// The PRODUCT blocks of a change-file profile (uc_products.h). A block is
// read line by line into a work product and its work fileset; the product
// reaches the record's list only whole and checked, and owns its
// description and filesets from then on.
#include "mora/uc/uc_products.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/textread.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_cond.h"
#include "mora/uc/uc_profwrite.h"

// Reads PRODUCT blocks into dc_product records with their filesets and descriptions, and writes
// them back as profile lines. ProductBlock::run takes one line at a time, looks its keyword up in
// the fileset or product table according to the current mode, and lets take store the value
// through the row's offset. A finished fileset moves to the work product's list, and a finished
// product to the record's list, which then owns its memory; until then the block's destructor
// frees it. A keyword found in neither table ends the block and is handed back to the main reader.
prof_entry uc_prod_tbl[] = {
    uc_kw_row("TAG", 41260, UC_DT_UCHAR, UC_LOC_SECTION, 145, offsetof(dc_product, tag)),
    uc_kw_row("REVISION", 41261, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_product, revision)),
    uc_kw_row("ARCHITECTURE", 41262, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_product, architecture)),
    uc_kw_row("VENDOR TAG", 41263, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_product, vendor_tag)),
    uc_kw_row("TITLE", 41264, UC_DT_UCHAR, UC_LOC_SECTION, 257, offsetof(dc_product, title)),
    uc_kw_row("COST", 41265, UC_DT_ULONG, UC_LOC_SECTION, 4, offsetof(dc_product, cost)),
    uc_kw_row("DESCRIPTION", 41266, UC_DT_DESCR, UC_LOC_SECTION, 0, 0),
    uc_kw_row("FILESET", 41267, UC_DT_FILESET, UC_LOC_SECTION, 0, 0),
    {},
};

// Row positions matter: they index used_fileset_, so a new row needs another flag there, and
// prod_unparse writes the first row even when it is empty, so TAG must stay first. The product
// table follows the same rules with used_product_, and its FILESET row is also addressed by
// number.
prof_entry uc_fileset_tbl[] = {
    uc_kw_row("TAG", 41326, UC_DT_UCHAR, UC_LOC_SECTION, 145, offsetof(dc_fileset, tag)),
    uc_kw_row("REVISION", 41268, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_fileset, revision)),
    uc_kw_row("TITLE", 41269, UC_DT_UCHAR, UC_LOC_SECTION, 257, offsetof(dc_fileset, title)),
    {},
};

namespace {

namespace bytes = co::bytes;

// prod_parse's result after a profile error whose message is out: the
// reader counts one error and stops reading.
constexpr uint16_t kBlockError = UC_PARSE_STOP_ONE;

// Codes of prod_descr_parse.
enum DescrCode : uint16_t {
  // These codes tell the causes apart for a direct caller of prod_descr_parse; take_description
  // turns each of them into kBlockError.
  kNameTooLong = 12, kNoFile = 13, kNoMemory = 14, kBadStart = 15, kBadLine = 16, kTooLong = 17, kIoError = 18,
};

// The text reader without its comment character while a description is
// read: a description line may begin with "#".
class CommentsOff {
 public:
  // Nesting works: take_description and prod_descr_parse each hold one, the inner saves and
  // restores a null, and the outer puts the real comment character back.
  explicit CommentsOff(S_READ_INFO* text) : text_(text), comment_(text->comment) { text->comment = nullptr; }
  ~CommentsOff() { text_->comment = comment_; }
  CommentsOff(const CommentsOff&) = delete;
  CommentsOff& operator=(const CommentsOff&) = delete;

 private:
  S_READ_INFO* text_;
  const char* comment_;
};

size_t count_quotes(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '"')); }

// A quoted description from `first` (behind its opening quote) and the
// lines that follow, up to the first quote without a back-slash before it.
uint16_t quoted_text(CO_CTX ctx, S_READ_INFO* text, const char* file, uint16_t line_no, std::string_view line,
                     std::string& out) {
  // Counts the quotes that have a back-slash before them. Those back-slashes are removed at the
  // end, so the length limit is raised by one for each.
  size_t escaped = 0;
  for (;;) {
    size_t close = std::string_view::npos;
    // Only the same line is looked at for the back-slash, so a quote in the first column closes
    // the text whatever the line before ended with.
    for (size_t i = 0; i < line.size() && close == std::string_view::npos; ++i) {
      if (line[i] != '"') continue;
      if (i > 0 && line[i - 1] == '\\') ++escaped;
      else close = i;
    }
    // Only blanks may follow the closing quote; other text after it makes the line an error
    // instead of being dropped.
    if (close != std::string_view::npos && !uc_skip_blanks(line.substr(close + 1)).empty()) {
      co_log2_save(ctx, KVXUC576E, "%s|%hu", file, line_no);
      return kBadLine;
    }
    // With no closing quote, close is npos and the whole line is taken, then a line end is added.
    // The lines "ab and cd" therefore give ab, a line end and cd, with none after the last part.
    out.append(line.substr(0, close));
    if (close == std::string_view::npos) out += '\n';
    if (out.size() > UC_DESCR_MAX + escaped) {
      co_log2_save(ctx, KVXUC252E, "%s|%hu|%hu", file, line_no, UC_DESCR_MAX);
      return kTooLong;
    }
    if (close != std::string_view::npos) break;
    char* next = nullptr;
    if (co_get_text(ctx, CO_TEXT_NEXT, text, &next) != 0) return kIoError;
    // The text ended before a closing quote. The message carries the line where the description
    // began, not the last one read.
    if (next == nullptr) {
      co_log2_save(ctx, KVXUC576E, "%s|%hu", file, line_no);
      return kBadLine;
    }
    line = next;
  }
  auto len = static_cast<uint16_t>(out.size());
  if (delete_back_slash(ctx, out.data(), &len) != 0) return kNoMemory;
  out.resize(len);
  return 0;
}

// A description from a file: its first 8192 bytes.
uint16_t file_text(CO_CTX ctx, const char* file, uint16_t line_no, std::string_view value, std::string& out) {
  const std::string_view rest = uc_skip_blanks(value);
  // The file name ends at the first blank or tab, and whatever follows it on the line is ignored.
  const std::string name(rest.substr(0, rest.find_first_of(" \t")));
  if (name.size() >= 256) {
    co_log2_save(ctx, KVXUC012E, "%s|%zu|%s|%hu|%hu", name.c_str(), name.size(), file, 255, line_no);
    return kNameTooLong;
  }
  co::FileHandle in(ctx);
  if (co_open(ctx, name.c_str(), CO_O_RDONLY | CO_O_QUIET, in.out()) != 0) {
    co_log2_save(ctx, KVXUC253E, "%s|%s|%hu", name.c_str(), file, line_no);
    return kNoFile;
  }
  // One byte more than the limit is asked for, so that a file of exactly the limit can be told
  // from a longer one, which is cut with a warning rather than refused.
  out.resize(UC_DESCR_MAX + 1);
  size_t got = 0;
  // A read may return fewer bytes than asked, so reading goes on until the buffer is full or a
  // read gives 0. The cap on each request also keeps the count within its 16 bits.
  while (got < out.size()) {
    auto n = static_cast<uint16_t>(std::min<size_t>(out.size() - got, 8192));
    if (co_read(ctx, in.get(), out.data() + got, &n) != 0) return kIoError;
    if (n == 0) break;
    got += n;
  }
  if (got > UC_DESCR_MAX) {
    co_log2_save(ctx, KVXUC310W, "%s|%s|%hu", name.c_str(), file, line_no);
    got = UC_DESCR_MAX;
  }
  out.resize(got);
  return 0;
}

// The work product and fileset of one PRODUCT block.
class ProductBlock {
 public:
  ProductBlock(CO_CTX ctx, const char* file, S_READ_INFO* text, cf_summary* cf)
      : ctx_(ctx), file_(file), text_(text), cf_(cf) {}
  ~ProductBlock() { discard(); }
  ProductBlock(const ProductBlock&) = delete;
  ProductBlock& operator=(const ProductBlock&) = delete;

  uint16_t run();

 private:
  uint16_t take(const prof_entry& row, char* value);
  uint16_t take_description(const char* value);
  uint16_t end_fileset();
  uint16_t end_product();
  template <class... Inserts>
  uint16_t error(uint16_t msg, const char* format, Inserts... inserts) {
    co_log2_save(ctx_, msg, format, inserts...);
    return kBlockError;
  }
  // The offset is valid only for the structure of the table the row came from, so the row must
  // have been looked up under the same fileset_mode_.
  char* field(const prof_entry& row) {
    char* base = fileset_mode_ ? reinterpret_cast<char*>(&fileset_) : reinterpret_cast<char*>(&product_);
    return base + row.offset;
  }
  // Frees what the work product still owns. After end_product has handed the product on, both
  // pointers are null and nothing is freed twice.
  void discard() {
    if (product_.descr != nullptr) co_free_int(ctx_, product_.descr, "prod_parse");
    product_.descr = nullptr;
    if (product_.filesets.first != nullptr) co_free_list(ctx_, &product_.filesets);
  }

  CO_CTX ctx_;
  const char* file_;
  S_READ_INFO* text_;
  cf_summary* cf_;
  dc_product product_{};
  dc_fileset fileset_{};
  bool fileset_mode_ = false;
  // One flag per row of uc_prod_tbl, and below it one per row of uc_fileset_tbl, indexed by the
  // row's position in its table.
  bool used_product_[8] = {};
  bool used_fileset_[3] = {};
};

uint16_t ProductBlock::take_description(const char* value) {
  CommentsOff off(text_);
  // A copy, because the following reads may move the reader on while prod_descr_parse still works
  // from this first line.
  std::string first(uc_skip_blanks(value));
  // An empty value: the description begins on the next line.
  while (first.empty()) {
    char* line = nullptr;
    if (co_get_text(ctx_, CO_TEXT_NEXT, text_, &line) != 0) return kBlockError;
    if (line == nullptr) return error(KVXUC576E, "%s|%hu", file_, text_->line_count);
    compress_kw_blanks(ctx_, line);
    first = uc_skip_blanks(line);
  }
  char* descr = nullptr;
  uint16_t len = 0;
  if (prod_descr_parse(ctx_, text_, file_, first.c_str(), &descr, &len) != 0) return kBlockError;
  // A second DESCRIPTION replaces the first.
  if (product_.descr != nullptr) co_free_int(ctx_, product_.descr, "prod_parse");
  // Set only after the parse succeeded and the old text was freed, so a failed second DESCRIPTION
  // leaves the work product's pointer valid for discard.
  product_.descr = descr;
  product_.descr_len = len;
  return 0;
}

uint16_t ProductBlock::take(const prof_entry& row, char* value) {
  const std::string_view v(value);
  // DESCRIPTION may continue on the next line and FILESET has no value of its own; the other
  // keywords need one. This also makes v.front() valid in the number case below.
  if (v.empty() && row.datatype != UC_DT_DESCR && row.datatype != UC_DT_FILESET)
    return error(KVXUC006E, "%s|%s|%hu", row.name, file_, text_->line_count);
  switch (row.datatype) {
    case UC_DT_UCHAR:
      // The row size includes the end of the string: a TAG row of 145 takes at most 144
      // characters, and the message therefore gives size - 1.
      if (v.size() >= row.size)
        return error(KVXUC012E, "%s|%zu|%s|%hu|%hu", value, v.size(), file_, row.size - 1, text_->line_count);
      bytes::field_put(field(row), row.size, v);
      return 0;
    case UC_DT_ULONG: {
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole value must be digits and fit 32 bits: "12x" fails because parsing stops before
      // the x, and 4294967296 fails because it is one above UINT32_MAX.
      if (v.front() == '-' || ec != std::errc() || end != v.data() + v.size() || n > UINT32_MAX)
        return error(KVXUC003E, "%s|%s|%hu", value, file_, text_->line_count);
      product_.cost = static_cast<uint32_t>(n);
      return 0;
    }
    case UC_DT_FILESET:
      // From here on lines are looked up in the fileset table, so TAG, REVISION and TITLE now
      // describe the fileset and no longer the product.
      fileset_mode_ = true;
      return 0;
    case UC_DT_DESCR:
      return take_description(value);
    default:
      return error(KVXUC007E, "%hu|%s", row.datatype, file_);
  }
}

uint16_t ProductBlock::end_fileset() {
  if (fileset_.tag[0] == '\0') return error(KVXUC013E, "%s|%s|%hu", "TAG", file_, text_->line_count);
  // The key is the leading bytes of the structure up to title, so tag and revision must stay in
  // front of it in dc_fileset. Two filesets of one product may share a tag if their revisions
  // differ.
  constexpr uint16_t kKeyLen = offsetof(dc_fileset, title);  // tag and revision
  if (co_chkone_list(ctx_, product_.filesets.first, product_.filesets.last, 0, kKeyLen, &fileset_) != 0)
    return error(KVXUC250E, "%s|%s|%s|%s|%s|%s|%s", fileset_.tag, fileset_.revision, product_.tag, product_.revision,
                 product_.architecture, product_.vendor_tag, file_);
  if (co_add_element(ctx_, &product_.filesets, product_.filesets.last, &fileset_, sizeof fileset_, CO_LIST_AFTER))
    return kBlockError;
  ++product_.fileset_count;
  // The work fileset and its flags are cleared for the next one; otherwise an omitted REVISION
  // would keep the previous value and a second TAG would count as a duplicate.
  fileset_ = dc_fileset{};
  std::fill(std::begin(used_fileset_), std::end(used_fileset_), false);
  fileset_mode_ = false;
  return 0;
}

uint16_t ProductBlock::end_product() {
  if (product_.tag[0] == '\0') return error(KVXUC013E, "%s|%s|%hu", "TAG", file_, text_->line_count);
  auto names = [this](uint16_t msg) {
    return error(msg, "%s|%s|%s|%s|%s", product_.tag, product_.revision, product_.architecture, product_.vendor_tag,
                 file_);
  };
  // A product must have at least one fileset; the check comes after the last fileset has been
  // added by run.
  if (product_.filesets.first == nullptr) return names(KVXUC255E);
  constexpr uint16_t kKeyLen = offsetof(dc_product, title);  // tag, revision, architecture, vendor tag
  if (co_chkone_list(ctx_, cf_->products.first, cf_->products.last, 0, kKeyLen, &product_) != 0)
    return names(KVXUC251E);
  if (co_add_element(ctx_, &cf_->products, cf_->products.last, &product_, sizeof product_, CO_LIST_AFTER))
    return kBlockError;
  // The running length grows by the fixed image, the description's stored length and one fixed
  // length per fileset. With a descr_len of 11 and two filesets that is DC_PRODUCT_IMAGE_LEN + 11
  // + 2 * DC_FILESET_LEN.
  cf_->envelope.productslen += DC_PRODUCT_IMAGE_LEN + product_.descr_len + DC_FILESET_LEN * product_.fileset_count;
  // Must follow the successful add. The list element holds the same pointers, and without this
  // reset the destructor would free memory that the list is using.
  product_ = dc_product{};  // the list's copy owns the description and filesets now
  return 0;
}

uint16_t ProductBlock::run() {
  uc::SavedPosition saved(ctx_);
  for (;;) {
    char* line = nullptr;
    if (uint16_t rc = next_line(ctx_, file_, text_, saved.slot(), &line)) return rc;
    if (line == nullptr) {
      // The end of the text also ends an open fileset, which has to join the product before
      // end_product checks for one.
      if (fileset_mode_)
        if (uint16_t rc = end_fileset()) return rc;
      return end_product();
    }
    char* colon = std::strchr(line, ':');
    // A line without a colon is skipped. Otherwise the colon is overwritten, so that line is the
    // keyword alone for the lookups below.
    if (colon == nullptr) continue;
    *colon = '\0';
    std::string value(uc_skip_blanks(colon + 1));
    for (;;) {
      const prof_entry* table = fileset_mode_ ? uc_fileset_tbl : uc_prod_tbl;
      const prof_entry* row = uc_find_row(table, line);
      // A keyword unknown to filesets closes the fileset and is tried again as a product keyword.
      // A second FILESET line takes this path: the first fileset is stored, then the product row
      // opens a new one.
      if (row == nullptr && fileset_mode_) {
        if (uint16_t rc = end_fileset()) return rc;
        continue;  // the same line as a product keyword
      }
      if (row == nullptr) {
        // The line belongs to the main reader.
        if (uint16_t rc = end_product()) return rc;
        // The product is complete, so the reader goes back to the saved position and the caller
        // sees this line again as its own.
        return saved.restore(text_);
      }
      // The table and the flag array must be chosen by the same mode, since the row's distance
      // from its table's start is the index.
      bool& used = (fileset_mode_ ? used_fileset_ : used_product_)[row - table];
      if (used)
        return error(KVXUC032E, "%s|%s|%hu", uc_kw_for_message(ctx_, *row), file_, text_->line_count);
      // Only text and number keywords may appear once. FILESET repeats by design, and a repeated
      // DESCRIPTION replaces the earlier one.
      const bool marks = row->datatype == UC_DT_UCHAR || row->datatype == UC_DT_ULONG;
      if (uint16_t rc = take(*row, value.data())) return rc;
      used = marks;
      break;
    }
  }
}

}  // namespace

// Works in place, since the output index never passes the input index, and drops a back-slash only
// directly before a quote: a\"b shrinks from 4 characters to 3, while c:\dir stays as it is. No
// terminator is added; the caller must use the new length.
uint16_t delete_back_slash(CO_CTX, char* buffer, uint16_t* length) {
  uint16_t out = 0;
  for (uint16_t i = 0; i < *length; ++i)
    if (!(buffer[i] == '\\' && i + 1 < *length && buffer[i + 1] == '"')) buffer[out++] = buffer[i];
  *length = out;
  return 0;
}

// Room is the size of the whole buffer, terminator included. The result is built aside, so on
// 0xFFFF the text is unchanged; on success the cleared rest of the buffer ends the string.
uint16_t add_back_slash(CO_CTX, char* text, uint16_t room) {
  if (text == nullptr || room == 0) return 0xFFFF;
  std::string escaped;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"') escaped += '\\';
    escaped += *p;
  }
  if (escaped.size() >= room) return 0xFFFF;
  std::memset(text, 0, room);
  escaped.copy(text, escaped.size());
  return 0;
}

uint16_t prod_descr_parse(CO_CTX ctx, S_READ_INFO* text, const char* file, const char* value, char** descr,
                          uint16_t* descr_len) {
  CommentsOff off(text);
  // Taken before more lines are read, so that messages point to the start of the description.
  const uint16_t line_no = text->line_count;
  std::string out;
  uint16_t rc = 0;
  size_t quotes = 0;
  if (value[0] == '"') {
    rc = quoted_text(ctx, text, file, line_no, value + 1, out);
  } else if (value[0] == '<') {
    rc = file_text(ctx, file, line_no, value + 1, out);
  } else {
    co_log2_save(ctx, KVXUC254E, "%s|%hu", file, line_no);
    rc = kBadStart;
  }
  if (rc != 0) return rc;
  quotes = count_quotes(out);
  // Leaves room for a back-slash before each quote and for the terminator: say "hi" has 8
  // characters and 2 quotes, so 11 bytes are allocated. descr_len is this size, not the text's
  // length. On success the caller owns the memory.
  const size_t size = out.size() + quotes + 1;
  auto* p = static_cast<char*>(co_malloc(ctx, static_cast<uint32_t>(size), CO_TSKMEM, "UC_DESCR"));
  if (p == nullptr) return kNoMemory;
  std::memset(p, 0, size);
  out.copy(p, out.size());
  *descr = p;
  *descr_len = static_cast<uint16_t>(size);
  return 0;
}

uint16_t prod_parse(UC_PARSE_ARGS) {
  ProductBlock block(ctx, file, text, cf);
  return block.run();
}

uint16_t prod_unparse(UC_UNPARSE_ARGS) {
  auto line = [&](uint16_t indent, const prof_entry& r, const char* v) {
    return uc_prof_line(ctx, fh, indent, r, v, buf_size, buf);
  };
  for (const DC_LIST_ELEMENT* e = cf->products.first; e != nullptr; e = e->next) {
    const auto& p = *static_cast<const dc_product*>(e->data);
    if (uint16_t rc = line(0, *row, "")) return rc;
    for (const prof_entry* r = uc_prod_tbl; r->name[0] != '\0'; ++r) {
      const char* f = reinterpret_cast<const char*>(&p) + r->offset;
      uint16_t rc = 0;
      if (r->datatype == UC_DT_UCHAR) {
        const std::string v(bytes::field_get(f, r->size));
        // Empty values are left out, except for the first row: TAG is required when the block is
        // read.
        if (!v.empty() || r == uc_prod_tbl) rc = line(4, *r, v.c_str());
      } else if (r->datatype == UC_DT_ULONG) {
        // The cost is written even when it is 0, unlike empty texts.
        rc = line(4, *r, std::to_string(static_cast<unsigned long>(p.cost)).c_str());
      } else if (r->datatype == UC_DT_DESCR && p.descr_len != 0 && p.descr != nullptr) {
        // The description goes straight to the file with co_write, so the buffered lines must be
        // flushed first or they would land behind it.
        if ((rc = line(4, *r, "")) == 0) rc = prof_write(ctx, fh, UC_PROF_FLUSH, nullptr, nullptr, buf_size, buf);
        if (rc == 0) {
          // descr_len counts the spare bytes too, so the text's real end is found by its
          // terminator.
          std::string text(p.descr, strnlen(p.descr, p.descr_len));
          // If every character were a quote the text would double, hence twice the size plus the
          // terminator.
          std::vector<char> escaped(2 * text.size() + 1, '\0');
          text.copy(escaped.data(), text.size());
          if (add_back_slash(ctx, escaped.data(), static_cast<uint16_t>(escaped.size())) != 0) return UC_ERR_NO_MEMORY;
          const std::string out = "\"" + std::string(escaped.data()) + "\"\n";
          rc = co_write(ctx, fh, out.data(), static_cast<uint16_t>(out.size()));
        }
      }
      if (rc != 0) return rc;
    }
    for (const DC_LIST_ELEMENT* f = p.filesets.first; f != nullptr; f = f->next) {
      // Row 7 is FILESET in uc_prod_tbl; moving rows there would write another keyword here. The
      // loop above writes nothing for that row, so filesets come after all the product's own
      // lines, as the reader's modes need.
      if (uint16_t rc = line(4, uc_prod_tbl[7], "")) return rc;
      for (const prof_entry* r = uc_fileset_tbl; r->name[0] != '\0'; ++r) {
        const std::string v(bytes::field_get(static_cast<const char*>(f->data) + r->offset, r->size));
        if (!v.empty() || r == uc_fileset_tbl)
          if (uint16_t rc = line(8, *r, v.c_str())) return rc;
      }
    }
    uc_progress_step(progress, step, scale);
  }
  return 0;
}
