// Dynamic sections of a change-file profile (uc_dynsec.h). A block is read
// twice: the first pass counts its list keywords in a work record of its
// own (the capacities of its arrays), the second runs the keyword handlers
// on that record; the section takes the results from it only when the
// whole block is valid.
#include "mora/uc/uc_dynsec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_cond.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kValueMissing = 6;
constexpr uint16_t kVantixInstp = 1;
constexpr uint16_t kNoCommandRows = 3;  // CONDITION, SOFTWARE PREREQUISITE, REMOTE DIRECTORY
constexpr size_t kPreActivateRow = 13;

// An entry of the task's dyn_obj_list: the objects that name a section.
struct DynObj {
  char name[16];
  uint16_t count;
  uint16_t used;
};

enum class Pass { count, read };

constexpr prof_entry text_row(const char* name, uint16_t msg_no, size_t offset) {
  return uc_kw_row(name, msg_no, UC_DT_UCHAR, UC_LOC_SECTION, 256, offset);
}

}  // namespace

prof_entry dys_tbl[] = {
    uc_kw_row("CONDITION", 41376, UC_DT_SECTION, UC_LOC_CF, 4096, offsetof(cf_summary, cond), -1, nullptr,
              cond_unparse, cond_parse),
    uc_kw_row("SOFTWARE PREREQUISITE", 41208, UC_DT_PARSE, UC_LOC_CF, 96, offsetof(cf_summary, swp),
              static_cast<int16_t>(offsetof(cf_summary, swp_count)), nullptr, swp_unparse, swp_parse),
    uc_kw_row("REMOTE DIRECTORY", 41220, UC_DT_SECTION, UC_LOC_CF, 720, offsetof(cf_summary, rdir),
              static_cast<int16_t>(offsetof(cf_summary, rdir_count)), nullptr, rdir_unparse, rdir_parse),
    text_row("PREREQ COMMAND", 41211, offsetof(dyn_section, prereq_cmd)),
    text_row("POSTREQ COMMAND", 41212, offsetof(dyn_section, postreq_cmd)),
    text_row("PRE-INSTALL", 41368, offsetof(dyn_section, pre_install)),
    text_row("POST-INSTALL", 41367, offsetof(dyn_section, post_install)),
    text_row("PRE-REMOVE", 41366, offsetof(dyn_section, pre_remove)),
    text_row("POST-REMOVE", 41365, offsetof(dyn_section, post_remove)),
    text_row("PRE-ACCEPT", 41364, offsetof(dyn_section, pre_accept)),
    text_row("POST-ACCEPT", 41363, offsetof(dyn_section, post_accept)),
    text_row("PRE-UNINSTALL", 41362, offsetof(dyn_section, pre_uninstall)),
    text_row("POST-UNINSTALL", 41361, offsetof(dyn_section, post_uninstall)),
    text_row("PRE-ACTIVATE", 0, offsetof(dyn_section, pre_activate)),
    {},
};

namespace {

uint16_t line_error(CO_CTX ctx, uint16_t msg, std::string_view text, const char* file, const S_READ_INFO* t) {
  co_log2_save(ctx, msg, "%.*s|%s|%hu", static_cast<int>(text.size()), text.data(), file, t->line_count);
  return UC_ERR_PROFILE;
}

uint16_t too_long(CO_CTX ctx, std::string_view value, const char* file, size_t max, const S_READ_INFO* t) {
  co_log2_save(ctx, KVXUC012E, "%.*s|%zu|%s|%zu|%hu", static_cast<int>(value.size()), value.data(), value.size(),
               file, max, t->line_count);
  return UC_ERR_PROFILE;
}

// One object more for the section `name` (empty: no section).
uint16_t update_dyn_obj_list(CO_CTX ctx, DC_LIST* list, std::string_view name) {
  DynObj key{};
  name.copy(key.name, sizeof key.name - 1);
  DC_LIST_ELEMENT* e = nullptr;
  if (co_seek_list(ctx, list->first, list->last, 0, sizeof key.name, key.name, &e) == 0) {
    ++static_cast<DynObj*>(e->data)->count;
    return 0;
  }
  key.count = 1;
  co_trc2(ctx, 1, TRC_UC, "update_dyn_obj_list", "Add new entry for %s to tcb->dyn_obj_list", key.name);
  return co_add_element(ctx, list, list->last, &key, sizeof key, CO_LIST_AFTER) == 0 ? 0 : UC_ERR_NO_MEMORY;
}

bool is_object_line(const cf_summary* cf, const char* keyword) {
  if (const prof_entry* drv = uc_drv_table(cf->envelope.cftype))
    if (const prof_entry* row = uc_find_row(drv, "OBJECT")) return uc_kw_is(*row, keyword);
  return std::strcmp(keyword, "OBJECT") == 0;
}

// Counts, from the current line to the end of the profile, the OBJECT
// blocks per section name they give. An object counts once for a section
// it names twice: the object reader keeps one name (KVXUC565W), and the
// section must hold exactly one slot per object that names it.
uint16_t count_obj_per_dys(CO_CTX ctx, const char* file, S_READ_INFO* text, const cf_summary* cf, DC_LIST* list) {
  const prof_entry& dys_row = prof_tbl[UC_ROW_DYNAMIC_SECTION];
  uc::SavedPosition saved(ctx);
  bool in_object = false;
  std::vector<std::string> named;  // the sections the current object names
  for (;;) {
    char* line = nullptr;
    if (uint16_t rc = next_line(ctx, file, text, saved.slot(), &line)) return rc;
    if (line == nullptr) break;
    char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;
    *colon = '\0';
    if (is_object_line(cf, line)) {
      if (in_object && named.empty())
        if (uint16_t rc = update_dyn_obj_list(ctx, list, {})) return rc;
      in_object = true;
      named.clear();
    } else if (in_object && uc_kw_is(dys_row, line)) {
      const std::string_view name = uc_skip_blanks(colon + 1);
      if (name.size() > UC_DYS_NAME_MAX) return too_long(ctx, name, file, UC_DYS_NAME_MAX, text);
      if (std::find(named.begin(), named.end(), name) != named.end()) continue;
      if (uint16_t rc = update_dyn_obj_list(ctx, list, name)) return rc;
      named.emplace_back(name);
    }
  }
  if (in_object && named.empty()) return update_dyn_obj_list(ctx, list, {});
  return 0;
}

class Block {
 public:
  Block(CO_CTX ctx, const char* file, S_READ_INFO* text, cf_summary* work, dys_summary* section, uc_progress_fn progress,
        uint32_t* step, uint32_t scale)
      : ctx_(ctx), file_(file), text_(text), work_(work), section_(section), progress_(progress), step_(step),
        scale_(scale) {}

  // One pass over the block: 0, or the first error (UC_INVAL_DYS for a
  // keyword the record's type does not allow).
  uint16_t scan(Pass pass);

 private:
  uint16_t count_keywords(const char* keyword, bool* matched);
  uint16_t read_section(const char* keyword, char* value, bool* matched);

  CO_CTX ctx_;
  const char* file_;
  S_READ_INFO* text_;
  cf_summary* work_;
  dys_summary* section_;
  uc_progress_fn progress_;
  uint32_t* step_;
  uint32_t scale_;
  bool seen_[sizeof dys_tbl / sizeof dys_tbl[0]] = {};
};

uint16_t Block::count_keywords(const char* keyword, bool* matched) {
  const prof_entry* row = uc_find_row(dys_tbl, keyword);
  if (row == nullptr) row = uc_find_row(rdir_tbl, keyword);
  *matched = row != nullptr;
  if (row == nullptr) return 0;
  if (row == &dys_tbl[kPreActivateRow] && work_->envelope.cftype == kVantixInstp) {
    line_error(ctx_, KVXUC005E, keyword, file_, text_);
    return UC_INVAL_DYS;
  }
  if (row->count_index >= 0) {
    char* counter = reinterpret_cast<char*>(work_) + row->count_index;
    bytes::store16le(counter, static_cast<uint16_t>(bytes::load16le(counter) + 1));
  }
  return 0;
}

uint16_t Block::read_section(const char* keyword, char* value, bool* matched) {
  const prof_entry* row = uc_find_row(dys_tbl, keyword);
  *matched = row != nullptr;
  if (row == nullptr) {
    co_trc2(ctx_, 1, TRC_UC, "read_section", "%s is not a keyword of a dynamic section", keyword);
    return 0;
  }
  const size_t index = static_cast<size_t>(row - dys_tbl);
  if (row->count_index < 0 && seen_[index]) return line_error(ctx_, KVXUC032E, keyword, file_, text_);
  seen_[index] = true;
  if (value[0] == '\0' && row->datatype != UC_DT_SECTION) return line_error(ctx_, KVXUC006E, keyword, file_, text_);
  if (row->parse != nullptr) {
    const uint16_t rc = row->parse(ctx_, file_, text_, value, work_, progress_, step_, scale_);
    return rc == kValueMissing ? line_error(ctx_, KVXUC006E, keyword, file_, text_) : rc;
  }
  if (row->datatype == UC_DT_UCHAR) {
    const std::string_view v(value);
    if (v.size() >= row->size) return too_long(ctx_, v, file_, row->size - 1u, text_);
    bytes::field_put(reinterpret_cast<char*>(static_cast<dyn_section*>(section_)) + row->offset, row->size, v);
    return 0;
  }
  co_log2_save(ctx_, KVXUC007E, "%hu|%s", row->datatype, file_);
  return UC_ERR_PROFILE;
}

uint16_t Block::scan(Pass pass) {
  uc::SavedPosition saved(ctx_);
  for (;;) {
    char* line = nullptr;
    if (uint16_t rc = next_line(ctx_, file_, text_, saved.slot(), &line)) return rc;
    if (line == nullptr) {
      co_trc2(ctx_, 1, TRC_UC, "scan_dyn_section", "file ended");
      return 0;
    }
    char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;
    *colon = '\0';
    std::string value(uc_skip_blanks(colon + 1));
    bool matched = false;
    const uint16_t rc =
        pass == Pass::count ? count_keywords(line, &matched) : read_section(line, value.data(), &matched);
    if (rc != 0) return rc;
    if (!matched) {
      co_trc2(ctx_, 1, TRC_UC, "scan_dyn_section", "dynamic section ended");
      return saved.restore(text_);
    }
  }
}

bool any_command(const dyn_section& s) {
  for (const prof_entry* row = dys_tbl + kNoCommandRows; row->name[0] != '\0'; ++row)
    if (reinterpret_cast<const char*>(&s)[row->offset] != '\0') return true;
  return false;
}

uint16_t val_dyn_section(CO_CTX ctx, const char* file, const cf_summary* cf, const dys_summary& s) {
  if (s.cond_length == 0) {
    co_log2_save(ctx, KVXUC561E, "%s|%s|%s|%s", s.name, prof_tbl[UC_ROW_DYNAMIC_SECTION].name, file, dys_tbl[0].name);
    return UC_ERR_PROFILE;
  }
  if (!any_command(s) && s.numremotedirs == 0 && s.nummohs == 0) {
    co_log2_save(ctx, KVXUC562E, "%s|%s", s.name, file);
    return UC_ERR_PROFILE;
  }
  for (const DC_LIST_ELEMENT* e = cf->dys.first; e != nullptr; e = e->next)
    if (std::strncmp(static_cast<const dys_summary*>(e->data)->name, s.name, sizeof s.name) == 0) {
      co_log2_save(ctx, KVXUC563E, "%s|%s", s.name, file);
      return UC_ERR_PROFILE;
    }
  return 0;
}

// The section's parts from the work record, copied into its own buffers.
uint16_t take_parts(CO_CTX ctx, const cf_summary& work, uint16_t n_objects, dys_summary& s) {
  const CF_ENVELOPE& w = work.envelope;
  s.cond_length = w.cond_length;
  s.cond_lines_num = w.cond_lines_num;
  s.numswprereqs = w.numswprereqs;
  s.numremotedirs = w.numremotedirs;
  s.nummohs = n_objects;
  if (cc_allocate_dys_summ(ctx, &s) != 0) {
    co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(s.cond_length + 1));
    return UC_ERR_NO_MEMORY;
  }
  if (s.cond_lines_num != 0) std::memcpy(s.cond_lens, work.cond_lens, 2u * s.cond_lines_num);
  if (s.cond_length != 0) std::memcpy(s.cond, work.cond, s.cond_length);
  s.cond[s.cond_length] = '\0';
  if (s.numswprereqs != 0) std::memcpy(s.swp, work.swp, SW_PREREQ_LEN * s.numswprereqs);
  if (s.numremotedirs != 0) std::memcpy(s.rdir, work.rdir, RDIR_LEN * s.numremotedirs);
  if (s.nummohs != 0) std::memset(s.mohs, 0, 4u * s.nummohs);
  return 0;
}

uint32_t total_length(const dys_summary& s) {
  return DYN_SECTION_LEN + RDIR_LEN * s.numremotedirs + 2u * s.cond_lines_num + SW_PREREQ_LEN * s.numswprereqs +
         s.cond_length + 4u * s.nummohs;
}

// The objects that name the section, and its used mark.
uint16_t objects_of(CO_CTX ctx, const char* name) {
  const DC_LIST* list = uc_dyn_obj_list(ctx);
  if (list == nullptr) return 0;
  for (DC_LIST_ELEMENT* e = list->first; e != nullptr; e = e->next) {
    auto* entry = static_cast<DynObj*>(e->data);
    if (std::strncmp(entry->name, name, sizeof entry->name) != 0) continue;
    entry->used = 1;
    co_trc2(ctx, 1, TRC_UC, "dys_parse", "found match in the dyn_obj_list. name %s, count %d", name, entry->count);
    return entry->count;
  }
  return 0;
}

// A cf_summary of the section's own, freed with what the handlers put in it.
struct WorkRecord {
  explicit WorkRecord(CO_CTX c) : ctx(c), cf(new (std::nothrow) cf_summary{}) {}
  ~WorkRecord() {
    if (cf != nullptr) uc_clear_cf(ctx, cf.get());
  }
  CO_CTX ctx;
  std::unique_ptr<cf_summary> cf;
};

uint16_t parse_block(CO_CTX ctx, const char* file, S_READ_INFO* text, std::string_view name, cf_summary* cf,
                     uc_progress_fn progress, uint32_t* step, uint32_t scale) {
  WorkRecord work(ctx);
  if (work.cf == nullptr) {
    co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(sizeof(cf_summary)));
    return UC_ERR_NO_MEMORY;
  }
  uc_new_cf(ctx, work.cf.get(), 0, 0);
  if (name.empty()) return line_error(ctx, KVXUC006E, name, file, text);
  if (name.size() > UC_DYS_NAME_MAX) return too_long(ctx, name, file, UC_DYS_NAME_MAX, text);

  uc::SavedPosition start(ctx);
  if (uint16_t rc = start.save(text)) return rc;
  DC_LIST* objects = uc_dyn_obj_list(ctx);
  if (objects == nullptr) return UC_ERR_NO_MEMORY;
  if (objects->first == nullptr) {
    if (uint16_t rc = count_obj_per_dys(ctx, file, text, cf, objects)) return rc;
    if (uint16_t rc = start.restore(text)) return rc;
    if (uint16_t rc = start.save(text)) return rc;
  }
  work.cf->envelope.cftype = cf->envelope.cftype;
  dys_summary s{};
  if (uint16_t rc = Block(ctx, file, text, work.cf.get(), &s, progress, step, scale).scan(Pass::count)) return rc;
  const uint16_t n_objects = objects_of(ctx, std::string(name).c_str());
  if (uint16_t rc = start.restore(text)) return rc;
  if (uint16_t rc = Block(ctx, file, text, work.cf.get(), &s, progress, step, scale).scan(Pass::read)) return rc;

  name.copy(s.name, sizeof s.name - 1);
  if (uint16_t rc = take_parts(ctx, *work.cf, n_objects, s)) return rc;
  uint16_t rc = val_dyn_section(ctx, file, cf, s);
  s.total_length = total_length(s);
  co_trc2(ctx, 1, TRC_UC, "dys_parse", "real dyn_section_size = %d", static_cast<int>(s.total_length));
  // Every reader finds the driver part behind sections of 16-bit length.
  const uint32_t total = cf->envelope.dys_length + s.total_length;
  if (rc == 0 && total > UC_DYS_TOTAL_MAX) {
    co_log2_save(ctx, KVXUC575E, "%s|%u|%hu|%u", file, total, text->line_count, UC_DYS_TOTAL_MAX);
    rc = UC_INVAL_DYS;
  }
  if (rc == 0 && co_add_element(ctx, &cf->dys, cf->dys.last, &s, sizeof s, CO_LIST_AFTER) != 0)
    rc = UC_ERR_NO_MEMORY;
  if (rc != 0) {
    cc_clear_dys(ctx, &s);
    return rc;
  }
  cf->envelope.dys_length = total;
  ++cf->envelope.numdynsects;
  return 0;
}

}  // namespace

bool uc_dys_defined(CO_CTX ctx, std::string_view name) {
  const DC_LIST* list = uc_dyn_obj_list(ctx);
  for (const DC_LIST_ELEMENT* e = list != nullptr ? list->first : nullptr; e != nullptr; e = e->next) {
    const auto* entry = static_cast<const DynObj*>(e->data);
    if (entry->used != 0 && bytes::field_get(entry->name) == name) return true;
  }
  return false;
}

uint16_t dys_parse(UC_PARSE_ARGS) {
  const std::string_view name = uc_skip_blanks(value);
  const uint16_t rc = parse_block(ctx, file, text, name, cf, progress, step, scale);
  if (rc != UC_ERR_PROFILE) return rc;
  co_trc2(ctx, 1, TRC_UC, "dys_parse", "rc changed from UC_BAD_PROF_ONE to UC_INVAL_DYS");
  return UC_INVAL_DYS;
}

uint16_t dys_unparse(UC_UNPARSE_ARGS) {
  if (cf->dys.first == nullptr) {
    co_trc2(ctx, 1, TRC_UC, "dys_unparse", "No dynamic sections in change file");
    return 0;
  }
  for (const DC_LIST_ELEMENT* e = cf->dys.first; e != nullptr; e = e->next) {
    const auto& s = *static_cast<const dys_summary*>(e->data);
    // The section's parts lent to a record of its own, so that the writers
    // of the top level write them indented.
    cf_summary work{};
    work.envelope.cftype = cf->envelope.cftype;
    work.envelope.cond_length = s.cond_length;
    work.envelope.cond_lines_num = s.cond_lines_num;
    work.envelope.numswprereqs = s.numswprereqs;
    work.envelope.numremotedirs = s.numremotedirs;
    work.cond = s.cond;
    work.cond_lens = s.cond_lens;
    work.swp = s.swp;
    work.rdir = s.rdir;
    work.indent = 4;
    const std::string name(bytes::field_get(s.name));
    if (uint16_t rc = uc_prof_line(ctx, fh, 0, *row, name.c_str(), buf_size, buf)) return rc;
    for (const prof_entry* r = dys_tbl; r->name[0] != '\0'; ++r) {
      if (r->unparse != nullptr) {
        if (uint16_t rc = r->unparse(ctx, file, fh, r, buf_size, buf, &work, progress, step, scale)) return rc;
      } else if (r->datatype == UC_DT_UCHAR) {
        const std::string v(bytes::field_get(reinterpret_cast<const char*>(&s) + r->offset, r->size));
        if (!v.empty()) {
          if (uint16_t rc = uc_prof_line(ctx, fh, work.indent, *r, v.c_str(), buf_size, buf)) return rc;
        } else {
          uc_progress_step(progress, step, scale);
        }
      } else {
        co_log2_save(ctx, KVXUC008E, "%hu|%s", r->datatype, file);
        return UC_ERR_NO_CONST;
      }
    }
    uc_progress_step(progress, step, scale);
  }
  return 0;
}
