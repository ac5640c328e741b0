// The general driver part read back (uc_ag.h): from a change file into the
// record (ag_read_drv), and from the record into profile text (the unparse
// functions of the DISK SPACE CHECK, OBJECT and DYNAMIC SECTION rows).
//
// Everything read from a change file is bounded by what was allocated for
// it: the header array holds at least every count the file's unpack header
// names, so a header that lies about its counts cannot make a later walk
// over the array leave it.
#include <algorithm>
#include <cstring>
#include <string>

#include "mora/co/attrstr.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kObjectIndent = 4, kSubLineIndent = 8, kSubIndent = 12;
// These are positions in the object table, used as fixed offsets: the five attribute rows are 6 to
// 10 and the size row is 11. Moving a row in that table without changing these numbers would apply
// the rules below to the wrong row.
constexpr size_t kRowSourceName = 0, kRowRemote = 1, kRowSubdirs = 5, kRowOwner = 6, kRowSize = 11;

ag_summary* summary_of(const cf_summary* cf) { return static_cast<ag_summary*>(cf->drv_summary); }

// The old array is freed before the new one is requested, so its contents are lost even when the
// allocation fails. Callers must test the pointer afterwards.
template <class T>
void replace_array(CO_CTX ctx, T*& array, uint32_t count, const char* label) {
  if (array != nullptr) co_free_int(ctx, array, "ag_read_drv");
  array = uc_alloc<T>(ctx, uint32_t{sizeof(T)} * count, label);
}

uint16_t read_disk_checks(CO_CTX ctx, cfhandle* h, ag_summary& s) {
  const uint16_t n = s.header.numdiskchecks;
  // The array gets the larger of the record's count and the file's, but just the file's checks are
  // read. With dsr_count 4 and numdiskchecks 2, four slots are allocated and two are filled.
  s.dsr_count = std::max(s.dsr_count, n);
  if (s.dsr_count == 0) return 0;
  replace_array(ctx, s.dsr_array, s.dsr_count, "UC_RCF_DSR");
  if (s.dsr_array == nullptr) return UC_ERR_NO_MEMORY;
  for (uint16_t i = 0; i < n; ++i)
    if (uint16_t rc = cc_ag_read_dsr(ctx, h, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &s.dsr_array[i])) return rc;
  return 0;
}

// The attribute row's field as text, or the converter's code.
uint16_t attr_text(CO_CTX ctx, const char* file, size_t row, const ag_moh_info& m, std::string& out) {
  char text[16] = {};
  const AG_FILE_INFO& f = m.file_info;
  if (row == kRowOwner + 2) {
    co_genatr_to_str(ctx, f.general_file_attr, text);
  } else if (row == kRowOwner + 3) {
    // A mode that cannot be put into words ends the unparse with the converter's code, after a
    // message naming the object and the profile.
    if (uint16_t rc = co_uxatr_to_str(ctx, f.vantix_file_attr, text)) {
      co_log2_save(ctx, KVXUC204W, "%s|%s", m.source_name, file);
      return rc;
    }
  } else {
    co_nwatr_to_str(ctx, f.nwext_file_attr, text);
  }
  out = text;
  return 0;
}

// The rows of one header written back.
class ObjectWriter {
 public:
  ObjectWriter(CO_CTX ctx, const char* file, int32_t fh, uint16_t buf_size, char* buf, cf_summary* cf,
               uc_progress_fn progress, uint32_t* step, uint32_t scale)
      : ctx_(ctx), file_(file), fh_(fh), buf_size_(buf_size), buf_(buf), cf_(cf), progress_(progress), step_(step),
        scale_(scale) {}
  uint16_t write(const ag_moh_info& m, uint16_t position);

 private:
  bool wanted(const ag_moh_info& m, size_t row) const;
  uint16_t row_line(const ag_moh_info& m, const prof_entry& row, size_t index, uint16_t indent);

  CO_CTX ctx_;
  const char* file_;
  int32_t fh_;
  uint16_t buf_size_;
  char* buf_;
  cf_summary* cf_;
  uc_progress_fn progress_;
  uint32_t* step_;
  uint32_t scale_;
  // Set by write() for each header before its rows are looked at; wanted() reads it to tell a
  // sub-object's source name from an object's.
  bool generated_ = false;
};

// Whether row `row` (of the object table, or the same row of the sub-object
// table) is written for the header at all.
bool ObjectWriter::wanted(const ag_moh_info& m, size_t row) const {
  // A deletion or a directory has no subdirectory or size row, and its source name is written just
  // for a generated sub-object, where that name is the line that opens the entry.
  const bool del = m.objaction == UC_OA_DELETE, dir = (m.objtype & UC_OT_DIR) != 0;
  if ((del || dir) && (row == kRowSubdirs || row == kRowSize || (row == kRowSourceName && !generated_))) return false;
  // In these cases the attributes are written only as far as they were overridden, and the size is
  // left out. Rows outside 6 to 11 are not affected.
  const bool own_attrs_only = cf_->envelope.majorvers == 1 || cf_->verbose == 0 || m.objclass == UC_OBJ_WILDCARD ||
                              del || (m.objtype & UC_OT_REMOTE);
  if (!own_attrs_only || row < kRowOwner || row > kRowSize) return true;
  if (row == kRowSize) return false;
  // The bits stand in row order, not in bit order: row 8 (general attributes) takes entry 8 - 6 =
  // 2, which is 0x02. A new attribute row needs its bit at the matching place.
  static constexpr uint8_t kBits[] = {0x08, 0x10, 0x02, 0x01, 0x04};  // OWNER GROUP GENERAL UNIX NETWARE
  return (m.file_info.override_attrs & kBits[row - kRowOwner]) != 0;
}

uint16_t ObjectWriter::row_line(const ag_moh_info& m, const prof_entry& row, size_t index, uint16_t indent) {
  const char* field = reinterpret_cast<const char*>(&m) + row.offset;
  std::string value;
  switch (row.datatype) {
    case UC_DT_UCHAR:
      value = bytes::field_get(field, row.size);
      if (value.empty() || (index == kRowRemote && !(m.objtype & UC_OT_REMOTE))) {
        uc_progress_step(progress_, step_, scale_);
        return 0;
      }
      break;
    case UC_DT_UCONST: {
      char text[UC_CONST_LEN] = {};
      if (uint16_t rc = int_to_const(ctx_, file_, row.const_tbl, bytes::load16le(field), text)) return rc;
      value = text;
      break;
    }
    case UC_DT_ATTR:
      if (uint16_t rc = attr_text(ctx_, file_, index, m, value)) return rc;
      break;
    case UC_DT_ULONG:
      value = std::to_string(bytes::load32le(field));
      break;
    // Such a row writes its own lines through its function, so it returns here and never reaches
    // the common uc_prof_line below.
    case UC_DT_PARSE:
      return row.unparse(ctx_, file_, fh_, &row, buf_size_, buf_, cf_, progress_, step_, scale_);
    default:
      co_log2_save(ctx_, KVXUC008E, "%hu|%s", row.datatype, file_);
      return UC_ERR_NO_CONST;
  }
  return uc_prof_line(ctx_, fh_, indent, row, value.c_str(), buf_size_, buf_);
}

uint16_t ObjectWriter::write(const ag_moh_info& header, uint16_t position) {
  // The action may be changed below for the output, so the work is done on a copy and the record's
  // header keeps its stored action.
  ag_moh_info m = header;
  generated_ = m.objclass == UC_OBJ_GENERATED;
  if (generated_ && cf_->verbose == 0) return 0;
  // A directory to create is kept as a copy.
  if ((m.objtype & UC_OT_DIR) && m.objaction == UC_OA_COPY) m.objaction = UC_OA_CREATE;
  // This hands the header's position to ag_dys_unparse, which has no parameter for it. It must be
  // set before the rows are walked, or the section names of another header would be written.
  summary_of(cf_)->dys_counter = position;
  const prof_entry* table = generated_ ? sub_moh_tbl : moh_tbl;
  // A generated header gets no opening line of its own; its rows simply continue the block of the
  // object written before it.
  if (!generated_)
    if (uint16_t rc = uc_prof_line(ctx_, fh_, 0, ag_prof_tbl[uc_table_rows(ag_prof_tbl) - 1], "", buf_size_, buf_))
      return rc;
  // The index is translated so that both tables share the rules of wanted() and attr_text():
  // sub-object row 0 stays 0, row 1 becomes 6 (owner) and row 3 becomes 8 (general attributes).
  for (const prof_entry* row = table; row->name[0] != '\0'; ++row) {
    // The sub-object rows are the object table's source name and attributes.
    const size_t index = generated_ ? (row == table ? kRowSourceName : kRowOwner + static_cast<size_t>(row - table) - 1)
                                    : static_cast<size_t>(row - table);
    if (!wanted(m, index)) continue;
    const uint16_t indent = !generated_ ? kObjectIndent : row == table ? kSubLineIndent : kSubIndent;
    if (uint16_t rc = row_line(m, *row, index, indent)) return rc;
  }
  uc_progress_step(progress_, step_, scale_);
  return 0;
}

}  // namespace

uint16_t ag_read_drv(CO_CTX ctx, cfhandle* h, cf_summary* cf, uint16_t verbose, uc_progress_fn progress,
                     uint16_t start, uint16_t end) {
  ag_new_drv(ctx, cf);
  ag_summary* s = summary_of(cf);
  if (s == nullptr) return UC_ERR_NO_MEMORY;
  if (uint16_t rc = cc_ag_open_drv(ctx, h)) return rc;
  AG_UNPK_HEADER& hdr = s->header;
  if (uint16_t rc = cc_ag_read_hdr(ctx, h, &hdr)) return rc;
  // The first five percent of the progress range cover the header and the disk checks, the rest
  // the objects. For a range of 20 to 60 this gives 20 + 40 * 5 / 100 = 22.
  const auto first = static_cast<uint16_t>(start + (end - start) * 5 / 100);
  if (progress != nullptr) progress(nullptr, 0, first);
  if (uint16_t rc = read_disk_checks(ctx, h, *s)) return rc;
  // With verbose set the generated headers are kept as entries of the same flat array, so the
  // object count has to grow to the total or moh_unparse would stop before the last ones.
  if (verbose != 0) {
    hdr.numobjects = hdr.totobjects;
    static_cast<AGCFHND*>(h->drv)->moh_count = hdr.totobjects;
  }
  // The largest count decides, since the loop below fills up to totobjects slots while moh_unparse
  // walks numobjects. With counts of 0, 3 and 10 there are ten slots, even if generated headers
  // are then skipped.
  const uint16_t slots = std::max({s->moh_count, hdr.numobjects, hdr.totobjects});
  s->moh_count = std::max(s->moh_count, hdr.numobjects);
  if (s->moh_array != nullptr) ag_free_moh(ctx, s->moh_count, s->moh_array);
  // A package without objects is valid: the old array goes, the pointer becomes null, and
  // moh_unparse then writes nothing.
  if (slots == 0) {
    if (s->moh_array != nullptr) co_free_int(ctx, s->moh_array, "ag_read_drv");
    s->moh_array = nullptr;
    return 0;
  }
  replace_array(ctx, s->moh_array, slots, "UC_RCF_MOH");
  if (s->moh_array == nullptr) return UC_ERR_NO_MEMORY;
  uc_moh_forget(s->moh_array, slots);
  // Names are found by header position, so entries left from an earlier read could be taken for
  // those of the new headers.
  if (s->dys_names.first != nullptr) cc_ag_free_dys_list(ctx, &s->dys_names);
  uint32_t step = 0, scale = 0;
  uc_progress_begin(first, end, hdr.totobjects, &step, &scale);
  ag_moh_info moh{};
  // Every header is read, also the ones not kept, because the reads after the first just ask for
  // the next one. The progress step comes before the skip for the same reason: its scale was set
  // for totobjects.
  for (uint16_t i = 0, kept = 0; i < hdr.totobjects; ++i) {
    if (uint16_t rc = cc_ag_read_moh(ctx, h, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &moh)) return rc;
    uc_progress_step(progress, &step, scale);
    if (verbose == 0 && moh.objclass == UC_OBJ_GENERATED) continue;
    s->moh_array[kept] = moh;
    // The names are tied to the slot, not to the place in the file. If two generated headers are
    // skipped after the first object, the next object has i = 3 but slot 1, and 1 is the position
    // moh_unparse later passes to the writer.
    if (moh.numdys != 0)
      if (uint16_t rc = cc_ag_read_dys(ctx, h, &s->dys_names, &moh, kept)) return rc;
    ++kept;
  }
  return 0;
}

// Each check becomes one line of directory, blank and space, such as "/opt 2048". The walk follows
// the file's count, which read_disk_checks made sure the array can hold.
uint16_t dsr_unparse(UC_UNPARSE_ARGS) {
  const ag_summary* s = summary_of(cf);
  if (s == nullptr) return 0;
  for (uint16_t i = 0; i < s->header.numdiskchecks && s->dsr_array != nullptr; ++i) {
    const AG_DR_CHECK& d = s->dsr_array[i];
    const std::string value = std::string(bytes::field_get(d.directory)) + " " + std::to_string(d.reqdspace);
    if (uint16_t rc = uc_prof_line(ctx, fh, 0, *row, value.c_str(), buf_size, buf)) return rc;
    uc_progress_step(progress, step, scale);
  }
  return 0;
}

uint16_t moh_unparse(UC_UNPARSE_ARGS) {
  const ag_summary* s = summary_of(cf);
  if (s == nullptr || s->moh_array == nullptr) return 0;
  ObjectWriter writer(ctx, file, fh, buf_size, buf, cf, progress, step, scale);
  for (uint16_t i = 0; i < s->header.numobjects; ++i)
    if (uint16_t rc = writer.write(s->moh_array[i], i)) return rc;
  return 0;
}

// Runs for the header whose position ObjectWriter::write left in dys_counter. The first element
// with that number supplies all the names, one line each; a header without an element writes
// nothing and is no error.
uint16_t ag_dys_unparse(UC_UNPARSE_ARGS) {
  const ag_summary* s = summary_of(cf);
  for (const DC_LIST_ELEMENT* e = s->dys_names.first; e != nullptr; e = e->next) {
    const auto* element = static_cast<const MOH_DYS_NAME*>(e->data);
    if (element->moh_number != s->dys_counter) continue;
    for (const DC_LIST_ELEMENT* n = element->names.first; n != nullptr; n = n->next) {
      const std::string name(bytes::field_get(static_cast<const char*>(n->data), AG_DYS_NAME_LEN));
      if (uint16_t rc = uc_prof_line(ctx, fh, kObjectIndent, *row, name.c_str(), buf_size, buf)) return rc;
    }
    return 0;
  }
  return 0;
}
