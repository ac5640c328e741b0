// The OBJECT blocks of a general change-file profile (uc_ag.h): moh_parse
// reads every line from the first OBJECT line to the end of the profile,
// one object header per block, and check_moh_entry judges each completed
// block.
//
// A block is open without error, open with an error (its remaining lines
// are skipped without messages and its slot is reused by the next OBJECT),
// or closed by the next OBJECT line or the end of the profile. Only the
// first error of a block is counted.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "mora/co/attrstr.h"
#include "mora/co/bytes.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/db/db_rc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kObjectRows = 13;
constexpr size_t kRowSource = 0, kRowRemote = 1, kRowTarget = 2, kRowType = 3, kRowAction = 4;
constexpr size_t kRowOwner = 6, kRowGroup = 7, kRowGeneral = 8, kRowUnix = 9, kRowSize = 11, kRowDys = 12;
constexpr uint32_t kModeDir = 0x4000;

bool has_wild(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

// The mandatory slot of an object-table row, or UC_MOH_MANDATORY.
size_t mandatory_of(size_t row) {
  switch (row) {
    case kRowSource: return UC_MOH_SOURCE;
    case kRowTarget: return UC_MOH_TARGET;
    case kRowType: return UC_MOH_TYPE;
    case kRowAction: return UC_MOH_ACTION;
    default: return UC_MOH_MANDATORY;
  }
}

class ObjectBlocks {
 public:
  ObjectBlocks(CO_CTX ctx, const char* file, S_READ_INFO* text, cf_summary* cf, uc_progress_fn progress,
               uint32_t* step, uint32_t scale)
      : ctx_(ctx), file_(file), text_(text), cf_(cf), s_(*static_cast<ag_summary*>(cf->drv_summary)),
        progress_(progress), step_(step), scale_(scale) {}
  uint16_t run();

 private:
  uint16_t read_line(char** line);
  void check_block();
  void object_line(bool first_line);
  uint16_t keyword_line(const char* whole, const char* keyword, std::string_view value);
  void store_attr(size_t row, const char* value);
  void clear_block() {
    seen_.fill(0);
    counts_.fill(0);
    block_start_ = errors_;
  }
  uint16_t line_no() const { return text_->line_count; }
  template <class... Inserts>
  void error(uint16_t msg, const char* format, Inserts... inserts) {
    co_log2_save(ctx_, msg, format, inserts...);
    ++errors_;
  }
  bool stopped() const { return stop_; }

  CO_CTX ctx_;
  const char* file_;
  S_READ_INFO* text_;
  cf_summary* cf_;
  ag_summary& s_;
  uc_progress_fn progress_;
  uint32_t* step_;
  uint32_t scale_;
  ag_moh_info* cur_ = nullptr;
  std::array<uint16_t, UC_MOH_MANDATORY> seen_{};
  std::array<uint16_t, kObjectRows> counts_{};
  unsigned errors_ = 0;
  unsigned block_start_ = 0;
  bool stop_ = false;
};

uint16_t ObjectBlocks::read_line(char** line) {
  if (uint16_t rc = co_get_text(ctx_, CO_TEXT_NEXT, text_, line)) {
    *line = nullptr;
    if (rc != DBE_SMALL_BUF) return rc;
    co_log2_save(ctx_, KVXUC035E, "%s|%hd", file_, static_cast<short>(line_no() + 1));
    return UC_ERR_PROFILE;
  }
  return 0;
}

void ObjectBlocks::check_block() {
  if (check_moh_entry(ctx_, seen_.data(), file_, line_no(), cur_) != 0) ++errors_;
}

void ObjectBlocks::object_line(bool first_line) {
  if (errors_ == block_start_) check_block();
  if (errors_ != block_start_) {
    // The failed object is dropped: its slot takes the next one.
    std::memset(cur_, 0, sizeof *cur_);
    cc_ag_init_fhdr(ctx_, cur_);
    clear_block();
    return;
  }
  if (s_.header.numobjects >= s_.moh_count) {
    error(KVXUC011E, "%s|%s|%hu|%hu", "MOH", file_, s_.moh_count, line_no());
    stop_ = true;
    return;
  }
  ++cur_;
  cc_ag_init_fhdr(ctx_, cur_);
  ++s_.header.numobjects;
  ++s_.moh_number;
  s_.dys_counter = 0;
  clear_block();
  if (!first_line) uc_progress_step(progress_, step_, scale_);
}

void ObjectBlocks::store_attr(size_t row, const char* value) {
  AG_FILE_INFO& f = cur_->file_info;
  const uint16_t line = line_no();
  const auto len = static_cast<uint16_t>(std::strlen(value));
  uint16_t rc = 0;
  if (row == kRowGeneral) {
    uint8_t bits = 0;
    if ((rc = co_str_to_genatr(ctx_, value, &bits)) == 0) f.general_file_attr = bits, f.override_attrs |= CO_OVR_GENERAL;
  } else if (row == kRowUnix) {
    uint32_t mode = 0;
    if ((rc = co_str_to_uxatr(ctx_, value, &mode)) == 0) f.vantix_file_attr = mode, f.override_attrs |= CO_OVR_MODE;
  } else {
    uint16_t bits = 0;
    if ((rc = co_str_to_nwatr(ctx_, value, &bits)) == 0) f.nwext_file_attr = bits, f.override_attrs |= CO_OVR_NETWARE;
  }
  switch (rc) {
    case 0: return;
    case CO_RC_UXATR_LENGTH: return error(KVXUC206E, "%s|%hu|%s|%hu|%hu", value, len, file_, uint16_t{10}, line);
    case CO_RC_GENATR_LENGTH: return error(KVXUC012E, "%s|%hu|%s|%hu|%hu", value, len, file_, uint16_t{6}, line);
    case CO_RC_NWATR_LENGTH: return error(KVXUC012E, "%s|%hu|%s|%hu|%hu", value, len, file_, uint16_t{7}, line);
    case CO_RC_GENATR_TWICE:
    case CO_RC_NWATR_TWICE: return error(KVXUC202E, "%s|%hu|%s", file_, line, value);
    default: return error(KVXUC203E, "%s|%hu|%s", file_, line, value);
  }
}

// A line of the object table while the block has no error. A code other
// than 0 ends moh_parse at once.
uint16_t ObjectBlocks::keyword_line(const char* whole, const char* keyword, std::string_view value) {
  const prof_entry* row = uc_find_row(moh_tbl, keyword);
  const uint16_t line = line_no();
  if (row == nullptr) {
    error(KVXUC005E, "%s|%s|%hu", whole, file_, line);
    return 0;
  }
  const auto r = static_cast<size_t>(row - moh_tbl);
  if (counts_[r] != 0 && r != kRowDys) {
    error(KVXUC040E, "%s|%s|%hu", keyword, file_, line);
    return 0;
  }
  ++counts_[r];
  if (const size_t m = mandatory_of(r); m != UC_MOH_MANDATORY) seen_[m] = 1;
  if (value.empty()) {
    error(KVXUC006E, "%s|%s|%hu", keyword, file_, line);
    return 0;
  }
  const std::string v(value);
  char* field = reinterpret_cast<char*>(cur_) + row->offset;
  switch (row->datatype) {
    case UC_DT_PARSE: {
      std::string arg = v;
      const uint16_t rc = ag_dys_parse(ctx_, file_, text_, arg.data(), cf_, progress_, step_, scale_);
      if (rc == 0) {
        ++cur_->numdys;
        ++s_.header.totnumdys;
      }
      return rc == UC_DYS_TWICE ? 0 : rc;
    }
    case UC_DT_UCHAR:
      if (v.size() >= row->size) {
        error(KVXUC012E, "%s|%zu|%s|%hu|%hu", v.c_str(), v.size(), file_, static_cast<uint16_t>(row->size - 1), line);
        return 0;
      }
      bytes::field_put(field, row->size, std::string_view(v));
      if (r == kRowOwner) cur_->file_info.override_attrs |= CO_OVR_OWNER;
      if (r == kRowGroup) cur_->file_info.override_attrs |= CO_OVR_GROUP;
      return 0;
    case UC_DT_UCONST: {
      uint16_t c = 0;
      if (const_to_int(ctx_, file_, row->const_tbl, v.c_str(), line, &c) != 0) {
        ++errors_;
        return 0;
      }
      bytes::store16le(field, c);
      return 0;
    }
    case UC_DT_ATTR:
      store_attr(r, v.c_str());
      return 0;
    default:
      // SIZE (bytes) is the building machine's to say, never the profile's.
      if (r == kRowSize) error(KVXUC005E, "%s|%s|%hu", uc_kw_for_message(ctx_, *row), file_, line);
      else error(KVXUC007E, "%hu|%s", row->datatype, file_);
      return 0;
  }
}

uint16_t ObjectBlocks::run() {
  s_.header.numobjects = 1;
  s_.moh_number = 0;
  s_.dys_counter = 0;
  if (s_.moh_array != nullptr) {
    ag_free_moh(ctx_, s_.moh_count, s_.moh_array);
    co_free_int(ctx_, s_.moh_array, "moh_parse");
  }
  s_.moh_array = uc_alloc<ag_moh_info>(ctx_, uint32_t{AG_MOH_LEN} * s_.moh_count, "UC_MOH_PARSE");
  if (s_.moh_array == nullptr) return UC_ERR_NO_MEMORY;
  cur_ = s_.moh_array;
  cc_ag_init_fhdr(ctx_, cur_);
  clear_block();
  const prof_entry& object_row = ag_prof_tbl[uc_table_rows(ag_prof_tbl) - 1];
  for (bool first = true; !stopped(); first = false) {
    char* line = nullptr;
    if (uint16_t rc = read_line(&line)) return rc;
    if (line == nullptr) {
      if (errors_ == block_start_) check_block();
      break;
    }
    const std::string whole(line);
    char* colon = std::strchr(line, ':');
    if (colon == nullptr) {
      error(KVXUC004E, "%s|%s|%hu", whole.c_str(), file_, line_no());
      continue;
    }
    *colon = '\0';
    compress_kw_blanks(ctx_, line);
    if (uc_kw_is(object_row, line)) {
      object_line(first);
    } else if (errors_ == block_start_) {
      if (uint16_t rc = keyword_line(whole.c_str(), line, uc_skip_blanks(colon + 1))) return rc;
    }
  }
  if (errors_ > 1) return UC_ERR_PROFILES;
  return errors_ == 1 ? UC_ERR_PROFILE : 0;
}

}  // namespace

uint16_t moh_parse(UC_PARSE_ARGS) {
  if (cf->drv_summary == nullptr) return UC_ERR_NO_MEMORY;
  return ObjectBlocks(ctx, file, text, cf, progress, step, scale).run();
}

uint16_t moh_check_wcards(CO_CTX, const char* first, const char* second) {
  if (second[0] == '\0') return 0;
  for (const char *a = first, *b = second;; ++a, ++b) {
    a = std::strpbrk(a, "*?");
    b = std::strpbrk(b, "*?");
    if (a == nullptr && b == nullptr) return 0;
    if (a == nullptr || b == nullptr || *a != *b) return UC_ERR_WCARDS;
  }
}

uint16_t check_moh_entry(CO_CTX ctx, const uint16_t seen[UC_MOH_MANDATORY], const char* file, uint16_t line,
                         ag_moh_info* moh) {
  auto missing = [&](size_t row) {
    co_log2_save(ctx, KVXUC013E, "%s|%s|%hu", uc_kw_for_message(ctx, moh_tbl[row]), file, line);
    return UC_ERR_BAD_CONST;
  };
  if (!seen[UC_MOH_TYPE]) return missing(kRowType);
  if (!seen[UC_MOH_ACTION]) return missing(kRowAction);
  const uint16_t type = moh->objtype, action = moh->objaction;
  const bool dir = (type & UC_OT_DIR) != 0, remote = (type & UC_OT_REMOTE) != 0;
  const bool del = action == UC_OA_DELETE;
  if (!dir && !del) {
    if (!seen[UC_MOH_SOURCE]) return missing(kRowSource);
  } else {
    if (!seen[UC_MOH_TARGET]) return missing(kRowTarget);
    if (seen[UC_MOH_SOURCE]) co_log2_save(ctx, KVXUC211I, "%s|%s|%hu", moh->target_name, file, line);
    std::memcpy(moh->source_name, moh->target_name, sizeof moh->source_name);
  }
  moh->objclass = has_wild(moh->source_name) ? UC_OBJ_WILDCARD : UC_OBJ_SINGLE;
  const bool bad_pair = (action == UC_OA_COPY && dir) || (del && (type & (UC_OT_TOKENS | UC_OT_REMOTE))) ||
                        (action == UC_OA_CREATE && !dir);
  if (bad_pair) {
    co_log2_save(ctx, KVXUC207E, "%s|%hu|%hu|%hu", file, line, action, type);
    return UC_ERR_BAD_CONST;
  }
  if (dir && has_wild(moh->target_name)) {
    co_log2_save(ctx, KVXUC209E, "%s|%hu|%s", file, line, moh->target_name);
    return UC_ERR_BAD_CONST;
  }
  if (del && has_wild(moh->target_name) && moh->incsubdirs != 0) {
    co_log2_save(ctx, KVXUC210I, "%s|%hu|%s", file, line, moh->target_name);
    moh->incsubdirs = 0;
  }
  const AG_FILE_INFO& f = moh->file_info;
  if (f.override_attrs != 0 && (remote || del)) {
    co_log2_save(ctx, KVXUC208E, "%s|%hu", file, line);
    return UC_ERR_BAD_CONST;
  }
  if (moh_check_wcards(ctx, moh->source_name, moh->target_name) != 0) {
    co_log2_save(ctx, KVXUC028E, "%s|%s", moh->source_name, moh->target_name);
    return UC_ERR_WCARDS;
  }
  if (!remote) {
    if (moh->remote_source[0] != '\0') {
      co_log2_save(ctx, KVXUC155E, "%s|%s|%hu", file, moh->remote_source, type);
      return UC_ERR_BAD_CONST;
    }
    const bool dir_bit = (f.vantix_file_attr & kModeDir) != 0;
    if ((f.override_attrs & CO_OVR_MODE) && dir_bit == ((type & UC_OT_FILE) != 0)) {
      co_log2_save(ctx, KVXUC205E, "%hu|%s|%c|%s|%hu", type, moh->source_name, dir_bit ? 'd' : '-', file, line);
      return UC_ERR_BAD_CONST;
    }
  } else {
    if (moh_check_wcards(ctx, moh->source_name, moh->remote_source) != 0) {
      co_log2_save(ctx, KVXUC154E, "%s|%s", moh->source_name, moh->remote_source);
      return UC_ERR_WCARDS;
    }
    const char* from = moh->remote_source[0] != '\0' ? moh->remote_source : moh->source_name;
    const char* to = moh->target_name[0] != '\0' ? moh->target_name : moh->source_name;
    if (std::strcmp(from, to) == 0) {
      co_log2_save(ctx, KVXUC151E, "%s|%s|%s", file, from, to);
      return UC_ERR_BAD_CONST;
    }
  }
  if (action == UC_OA_CREATE && dir) moh->objaction = UC_OA_COPY;
  return 0;
}
