// The general driver part of a change-file record (uc_ag.h): its keyword
// and constant tables, its life in the record, the DISK SPACE CHECK lines
// and the DYNAMIC SECTION lines of an object. The OBJECT blocks themselves
// are read in uc_moh_parse.cpp.
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "mora/cc/cc_dys.h"
#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_dynsec.h"

namespace {

namespace bytes = co::bytes;

// Both the field size of a command row and the distance between two entries of the script block,
// so script() depends on it.
constexpr uint16_t kCmdLen = 256;
// Rows of ag_prof_tbl without the empty one that ends it; the static_assert below the table fails
// when a row is added without changing this.
constexpr uint16_t kDriverRows = 13;
// Row offsets count from the start of ag_summary, so offsets within the header need this added.
constexpr size_t kHeader = offsetof(ag_summary, header);

prof_const pack_const[] = {uc_const_row("YES", 41224, DC_COMP_NAMED), uc_const_row("NO", 41225, DC_COMP_NONE), {}};
// The values are bit combinations: REMOTE_FILE_WITH_TOKENS is the file, token and remote bits
// together. The empty entry ends the table.
prof_const type_const[] = {uc_const_row("FILE", 41226, UC_OT_FILE),
                           uc_const_row("FILE_WITH_TOKENS", 41227, UC_OT_FILE | UC_OT_TOKENS),
                           uc_const_row("REMOTE_FILE", 41228, UC_OT_FILE | UC_OT_REMOTE),
                           uc_const_row("REMOTE_FILE_WITH_TOKENS", 41229, UC_OT_FILE | UC_OT_TOKENS | UC_OT_REMOTE),
                           uc_const_row("DIRECTORY", 41230, UC_OT_DIR),
                           {}};
prof_const action_const[] = {uc_const_row("COPY", 41231, UC_OA_COPY), uc_const_row("DELETE", 41232, UC_OA_DELETE),
                             uc_const_row("CREATE", 41233, UC_OA_CREATE), {}};
// INCLUDE SUBDIRS and SECURE PACKAGE.
prof_const yes_no_const[] = {uc_const_row("YES", 41323, 1), uc_const_row("NO", 41324, 0), {}};

// Takes an offset within AG_UNPK_HEADER and adds kHeader itself; a caller that added it too would
// address the wrong field.
constexpr prof_entry command_row(const char* name, uint16_t msg_no, size_t offset) {
  return uc_kw_row(name, msg_no, UC_DT_UCHAR, UC_LOC_DRV, kCmdLen, kHeader + offset);
}
// Offset of the i-th command of the script block: script(2) lies 512 bytes after its start.
constexpr size_t script(size_t i) { return offsetof(AG_UNPK_HEADER, scripts) + i * kCmdLen; }

// Unlike command_row, the offset is used as given, counted from the start of an ag_moh_info.
constexpr prof_entry moh_text(const char* name, uint16_t msg_no, uint16_t size, size_t offset) {
  return uc_kw_row(name, msg_no, UC_DT_UCHAR, UC_LOC_DRV, size, offset);
}
constexpr size_t fi(size_t offset) { return offsetof(ag_moh_info, file_info) + offset; }
// This row and the five after it are used in both moh_tbl and sub_moh_tbl, so an object and a
// sub-object fill the same fields under the same keywords.
constexpr prof_entry owner_row = moh_text("OWNER", 41253, 9, fi(offsetof(AG_FILE_INFO, owner_name)));
constexpr prof_entry group_row = moh_text("GROUP", 41254, 9, fi(offsetof(AG_FILE_INFO, group_name)));
constexpr prof_entry general_row = uc_kw_row("GENERAL ATTR", 41255, UC_DT_ATTR, UC_LOC_DRV, 1,
                                             fi(offsetof(AG_FILE_INFO, general_file_attr)));
constexpr prof_entry unix_row =
    uc_kw_row("UNIX ATTR", 41256, UC_DT_ATTR, UC_LOC_DRV, 4, fi(offsetof(AG_FILE_INFO, vantix_file_attr)));
constexpr prof_entry netware_row =
    uc_kw_row("NETWARE ATTR", 41257, UC_DT_ATTR, UC_LOC_DRV, 2, fi(offsetof(AG_FILE_INFO, nwext_file_attr)));
constexpr prof_entry size_row =
    uc_kw_row("SIZE (bytes)", 41258, UC_DT_ULONG, UC_LOC_DRV, 4, fi(offsetof(AG_FILE_INFO, size)));

// Null until ag_new_drv has run. The cast is unchecked, so it may be used only on a record whose
// driver part is of this kind.
ag_summary* summary_of(const cf_summary* cf) { return static_cast<ag_summary*>(cf->drv_summary); }

// The pointer is set to null after the free, so clearing twice does no harm.
template <class T>
void free_task(CO_CTX ctx, T*& p, const char* fn) {
  if (p != nullptr) co_free_int(ctx, p, fn);
  p = nullptr;
}

}  // namespace

// Offsets here count from ag_summary. DISK SPACE CHECK and OBJECT also name the offset of their
// capacity field beside that of their array, and have their own parse and unparse functions.
prof_entry ag_prof_tbl[] = {
    uc_kw_row("PACK FILES", 41234, UC_DT_UCHARCONST, UC_LOC_DRV, 1, kHeader + offsetof(dc_compress, kind), -1,
              pack_const),
    uc_kw_row("SECURE PACKAGE", 41235, UC_DT_UCONST, UC_LOC_DRV, 2,
              kHeader + offsetof(AG_UNPK_HEADER, secure_package), -1, yes_no_const),
    command_row("PRE-INSTALL", 41236, script(0)),
    command_row("POST-INSTALL", 41237, script(1)),
    command_row("PRE-REMOVE", 41238, script(2)),
    command_row("POST-REMOVE", 41239, script(3)),
    command_row("PRE-ACCEPT", 41240, script(4)),
    command_row("POST-ACCEPT", 41241, script(5)),
    command_row("PRE-UNINSTALL", 41242, script(6)),
    command_row("POST-UNINSTALL", 41243, script(7)),
    command_row("PRE-ACTIVATE", 41244, offsetof(AG_UNPK_HEADER, preactivate)),
    uc_kw_row("DISK SPACE CHECK", 41245, UC_DT_PARSE, UC_LOC_DRV, AG_DR_CHECK_LEN, offsetof(ag_summary, dsr_array),
              static_cast<int16_t>(offsetof(ag_summary, dsr_count)), nullptr, dsr_unparse, dsr_parse),
    uc_kw_row("OBJECT", 41246, UC_DT_SECTION, UC_LOC_DRV, AG_MOH_LEN, offsetof(ag_summary, moh_array),
              static_cast<int16_t>(offsetof(ag_summary, moh_count)), nullptr, moh_unparse, moh_parse),
    {},
};
static_assert(sizeof ag_prof_tbl / sizeof ag_prof_tbl[0] == kDriverRows + 1);

// Offsets count from the ag_moh_info of one object. DYNAMIC SECTION has no field there, hence its
// offset of 0; ag_dys_parse stores the name in a list of the driver summary instead.
prof_entry moh_tbl[] = {
    moh_text("SOURCE NAME", 41247, 256, offsetof(ag_moh_info, source_name)),
    moh_text("SOURCE NAME AT INSTALL", 41248, 256, offsetof(ag_moh_info, remote_source)),
    moh_text("TARGET NAME", 41249, 256, offsetof(ag_moh_info, target_name)),
    uc_kw_row("TYPE", 41250, UC_DT_UCONST, UC_LOC_DRV, 2, offsetof(ag_moh_info, objtype), -1, type_const),
    uc_kw_row("ACTION", 41251, UC_DT_UCONST, UC_LOC_DRV, 2, offsetof(ag_moh_info, objaction), -1, action_const),
    uc_kw_row("INCLUDE SUBDIRS", 41252, UC_DT_UCONST, UC_LOC_DRV, 2, offsetof(ag_moh_info, incsubdirs), -1,
              yes_no_const),
    owner_row,
    group_row,
    general_row,
    unix_row,
    netware_row,
    size_row,
    uc_kw_row("DYNAMIC SECTION", 41375, UC_DT_PARSE, UC_LOC_DRV, 16, 0, -1, nullptr, ag_dys_unparse, ag_dys_parse),
    {},
};

// SUB-OBJECT fills source_name, the field SOURCE NAME fills for an object.
prof_entry sub_moh_tbl[] = {
    moh_text("SUB-OBJECT", 41259, 256, offsetof(ag_moh_info, source_name)),
    owner_row, group_row, general_row, unix_row, netware_row, size_row, {},
};

uint16_t ag_read_keywords(CO_CTX ctx) {
  static std::once_flag once;
  // The tables are shared by the whole process and loading changes them, so it happens once even
  // when several threads arrive together. Later calls return 0 without touching them.
  std::call_once(once, [ctx] {
    for (prof_entry* table : {ag_prof_tbl, moh_tbl, sub_moh_tbl}) uc_load_keyword_table(ctx, table);
    for (prof_const* table : {pack_const, type_const, action_const, yes_no_const}) uc_load_const_table(ctx, table);
  });
  return 0;
}

uint16_t ag_new_drv(CO_CTX ctx, cf_summary* cf) {
  uc_ver_reg(ctx);
  // An existing driver part is kept, along with the driver names in the envelope, so the function
  // can be called again at any time.
  if (cf->drv_summary != nullptr) return 0;
  auto* s = uc_alloc<ag_summary>(ctx, sizeof(ag_summary), "AGSUMM");
  if (s == nullptr) return UC_ERR_NO_MEMORY;
  bytes::field_put(s->header.comp.name, std::string_view(DC_QLONLZW));
  s->header.comp.ccsid = co_get_ccsid(ctx);
  cf->drv_summary = s;
  CF_ENVELOPE& env = cf->envelope;
  // The names are set only after the allocation succeeded; without memory the envelope stays as it
  // was.
  bytes::field_put(env.install_drv, std::string_view("kvxcmi"));
  bytes::field_put(env.accept_drv, std::string_view("kvxcma"));
  bytes::field_put(env.remove_drv, std::string_view("kvxcmr"));
  bytes::field_put(env.uninstall_drv, std::string_view("kvxcmu"));
  bytes::field_put(env.activate_drv, std::string_view("kvxcmt"));
  return 0;
}

uint16_t ag_clear_drv(CO_CTX ctx, cf_summary* cf) {
  ag_summary* s = summary_of(cf);
  if (s == nullptr) return 0;
  // Lists a caller expanded and did not clear go with their headers.
  if (s->moh_array != nullptr) ag_free_moh(ctx, s->moh_count, s->moh_array);
  free_task(ctx, s->moh_array, "ag_clear_drv");
  free_task(ctx, s->dsr_array, "ag_clear_drv");
  if (s->dys_names.first != nullptr) cc_ag_free_dys_list(ctx, &s->dys_names);
  co_free_int(ctx, s, "ag_clear_drv");
  cf->drv_summary = nullptr;
  return 0;
}

uint16_t ag_prog_drv(CO_CTX ctx, cf_summary* cf) {
  ag_new_drv(ctx, cf);
  const ag_summary* s = summary_of(cf);
  // Each disk check and each object counts as one more row: 2 checks and 5 objects add 7. If
  // ag_new_drv found no memory, the summary is null and nothing is added.
  const uint32_t extra = s != nullptr ? uint32_t{s->header.numdiskchecks} + s->header.numobjects : 0;
  return static_cast<uint16_t>(uc_table_rows(ag_prof_tbl) + extra);
}

void uc_ag_new_moh(CO_CTX ctx, ag_moh_info* moh) {
  uc_ver_reg(ctx);
  cc_ag_init_fhdr(ctx, moh);
}

bool uc_ag_commands_empty(const cf_summary* cf) {
  const ag_summary* s = summary_of(cf);
  // A record without this driver part answers false, so false alone does not prove that a command
  // is set.
  if (s == nullptr || uc_drv_table(cf->envelope.cftype) != ag_prof_tbl) return false;
  const CF_SCRIPTS& sc = s->header.scripts;
  // PRE-ACTIVATE is listed apart because its field lies in the header, outside the script block. A
  // new command row must be added here as well, or it would not be looked at.
  for (const char* f : {sc.preinstall, sc.postinstall, sc.preremove, sc.postremove, sc.preaccept, sc.postaccept,
                        sc.preuninstall, sc.postuninstall, s->header.preactivate})
    if (f[0] != '\0') return false;
  return true;
}

// "directory blanks kilobytes": the directory may hold blanks, the size is
// the last word.
uint16_t dsr_parse(UC_PARSE_ARGS) {
  ag_summary* s = summary_of(cf);
  if (s == nullptr) return UC_ERR_NO_MEMORY;
  AG_UNPK_HEADER& hdr = s->header;
  const uint16_t line = text->line_count;
  // The first line allocates the array for all lines, sized by dsr_count, the capacity counted
  // before. A capacity of 0 is refused, as there would be nothing to store into.
  if (hdr.numdiskchecks == 0 && s->dsr_array == nullptr) {
    if (s->dsr_count == 0) {
      co_log2_save(ctx, KVXUC041E, "%s|%hu", file, line);
      return UC_ERR_PROFILE;
    }
    s->dsr_array = uc_alloc<AG_DR_CHECK>(ctx, uint32_t{AG_DR_CHECK_LEN} * s->dsr_count, "UC_DSR_PARSE");
    if (s->dsr_array == nullptr) return UC_ERR_NO_MEMORY;
  }
  // Guards the index used below: with a capacity of 3, a fourth line is refused.
  if (hdr.numdiskchecks >= s->dsr_count) {
    co_log2_save(ctx, KVXUC011E, "%s|%s|%hu|%hu", "DSR", file, s->dsr_count, line);
    return UC_ERR_PROFILE;
  }
  const std::string_view v(value);
  // Splitting at the last blank keeps blanks inside the directory: "C:\My Files 500" gives "C:\My
  // Files" and 500. A value that ends in a blank leaves no number and is refused further down.
  const size_t last_blank = v.find_last_of(' ');
  if (last_blank == std::string_view::npos) {
    co_log2_save(ctx, KVXUC006E, "%s|%s|%hu", value, file, line);
    return UC_ERR_PROFILE;
  }
  // Blanks and tabs before the number are dropped. If nothing else precedes it, npos + 1 wraps to
  // 0 and the directory is empty.
  const std::string_view directory = v.substr(0, v.find_last_not_of(" \t", last_blank) + 1);
  if (directory.size() >= sizeof AG_DR_CHECK::directory) {
    co_log2_save(ctx, KVXUC012E, "%.*s|%zu|%s|%hu|%hu", static_cast<int>(directory.size()), directory.data(),
                 directory.size(), file, uint16_t{255}, line);
    return UC_ERR_PROFILE;
  }
  const std::string_view size_text = uc_skip_blanks(v.substr(last_blank));
  uint64_t kilobytes = 0;
  for (char c : size_text) {
    // Reading stops at the first character that is not a digit, so "500KB" counts as 500.
    if (c < '0' || c > '9') break;
    // The cap keeps the next step, times 10 plus a digit, from overflowing 64 bits. It is still
    // far above UINT32_MAX, so a capped number is refused below.
    kilobytes = std::min<uint64_t>(kilobytes * 10 + static_cast<uint64_t>(c - '0'), UINT64_MAX / 20);
  }
  // A number that does not fit the record is refused, not cut.
  if (size_text.starts_with('-') || kilobytes == 0 || kilobytes > UINT32_MAX) {
    co_log2_save(ctx, KVXUC003E, "%.*s|%s|%hu", static_cast<int>(size_text.size()), size_text.data(), file, line);
    return UC_ERR_PROFILE;
  }
  AG_DR_CHECK& d = s->dsr_array[hdr.numdiskchecks];
  bytes::field_put(d.directory, directory);
  d.reqdspace = static_cast<uint32_t>(kilobytes);
  // Counted only once the entry is complete; a refused line leaves the count alone, and the next
  // good line uses the same slot.
  ++hdr.numdiskchecks;
  return 0;
}

// Enters `index` in the first free slot of the section called `name`, where 0 means free. With
// {500, 0, 0}, an index of 700 gives {500, 700, 0}, and 500 changes nothing. An unknown name or a
// full array is passed over silently. Only the first section of that name is looked at.
void fill_in_moh_offset(CO_CTX, DC_LIST* dys, uint32_t index, const char* name) {
  for (DC_LIST_ELEMENT* e = dys->first; e != nullptr; e = e->next) {
    auto* s = static_cast<dys_summary*>(e->data);
    if (std::strncmp(s->name, name, sizeof s->name) != 0) continue;
    for (uint16_t i = 0; i < s->nummohs && s->mohs != nullptr; ++i) {
      if (s->mohs[i] == index) return;
      if (s->mohs[i] == 0) {
        s->mohs[i] = index;
        return;
      }
    }
    return;
  }
}

namespace {

// Where the driver part will begin, from the record's section sizes.
uint32_t drv_offset_of(const cf_summary* cf) {
  // The sum has to cover the same sections as the writer puts before the driver part. It is right
  // only once their counts and lengths are final. A record with just a condition of 2 lines and 50
  // bytes gives CF_ENVELOPE_LEN + 54.
  const CF_ENVELOPE& env = cf->envelope;
  return CF_ENVELOPE_LEN + SW_PREREQ_LEN * uint32_t{env.numswprereqs} + HW_PREREQ_LEN * uint32_t{env.numhwprereqs} +
         DC_TOKEN_LEN * uint32_t{env.numdeftokens} + RDIR_LEN * uint32_t{env.numremotedirs} + env.productslen +
         2u * env.cond_lines_num + env.cond_length + env.dys_length;
}

// The name's element of the object being read: a new one for its first
// name. 0, UC_DYS_TWICE, or the list's code.
uint16_t add_dys_name(CO_CTX ctx, ag_summary& s, const char (&name)[AG_DYS_NAME_LEN]) {
  // A dys_counter of 0 means that the current object has no name yet, so it must be back at 0 when
  // a new object begins; otherwise the name would join the previous object's element.
  if (s.dys_counter == 0) {
    MOH_DYS_NAME element{s.moh_number, 1, {}};
    if (uint16_t rc = co_add_element(ctx, &element.names, nullptr, name, AG_DYS_NAME_LEN, CO_LIST_AFTER)) return rc;
    const uint16_t rc = co_add_element(ctx, &s.dys_names, s.dys_names.last, &element, sizeof element, CO_LIST_AFTER);
    // On failure nothing else holds the inner list, so it is freed here; on success it belongs to
    // the element in s.dys_names.
    if (rc != 0) co_free_list(ctx, &element.names);
    return rc;
  }
  // The last element is the current object's, because its first name appended it.
  auto* element = static_cast<MOH_DYS_NAME*>(s.dys_names.last->data);
  // A repeated name is reported before anything is added, so the list and numdys stay unchanged.
  if (co_chkone_list(ctx, element->names.first, element->names.last, 0, AG_DYS_NAME_LEN, name)) return UC_DYS_TWICE;
  if (uint16_t rc = co_add_element(ctx, &element->names, element->names.last, name, AG_DYS_NAME_LEN, CO_LIST_AFTER))
    return rc;
  ++element->numdys;
  return 0;
}

}  // namespace

uint16_t ag_dys_parse(UC_PARSE_ARGS) {
  ag_summary* s = summary_of(cf);
  if (s == nullptr) return UC_ERR_NO_MEMORY;
  const std::string_view v = uc_skip_blanks(value);
  const uint16_t line = text->line_count;
  // A length equal to AG_DYS_NAME_LEN is refused too, which leaves room for the terminator in
  // `name`.
  if (v.size() >= AG_DYS_NAME_LEN) {
    co_log2_save(ctx, KVXUC012E, "%.*s|%zu|%s|%hu|%hu", static_cast<int>(v.size()), v.data(), v.size(), file,
                 uint16_t{AG_DYS_NAME_LEN - 1}, line);
    return UC_ERR_PROFILE;
  }
  char name[AG_DYS_NAME_LEN] = {};
  v.copy(name, v.size());
  // The name must already be known as a dynamic section when the object refers to it.
  if (!uc_dys_defined(ctx, v)) {
    co_log2_save(ctx, KVXUC564E, "%s|%hu|%s", name, line, file);
    return UC_ERR_PROFILE;
  }
  const uint16_t rc = add_dys_name(ctx, *s, name);
  if (rc == UC_DYS_TWICE) co_log2_save(ctx, KVXUC565W, "%s|%hu|%s", name, line, file);
  // A repeated name gets only a warning message, yet UC_DYS_TWICE is still returned; the caller
  // has to tell it from an error. Neither the counter nor the section's entries change in that
  // case.
  if (rc != 0) return rc;
  ++s->dys_counter;
  const AG_UNPK_HEADER& hdr = s->header;
  // The object's place in the file: the start of the driver part plus the objects and section
  // names before it. Both counts are taken less one, as numobjects already includes the object
  // being read. With 3 objects and 4 names it is the start plus 2 * AG_MOH_LEN plus 3 *
  // AG_DYS_NAME_LEN.
  const uint32_t index = drv_offset_of(cf) + AG_MOH_LEN * (uint32_t{hdr.numobjects} - 1) +
                         AG_DYS_NAME_LEN * (hdr.totnumdys - 1);
  // Links the other way round: the section in the common part learns which object refers to it.
  // These are the entries write_mohs later puts in the file.
  fill_in_moh_offset(ctx, &cf->dys, index, name);
  return 0;
}
