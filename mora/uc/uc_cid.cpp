// The CID change-file types (uc_cid.h): driver operations, the program
// section of a profile and the driver part of a change file. The driver
// part is little-endian, the building machine's order, written from the
// records as they are.
#include "mora/uc/uc_cid.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/object.h"
#include "mora/co/textread.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kTextLen = 256;
constexpr uint16_t kDriverRows = 9;

// Program kinds of the program table (its offset field).
enum Kind : uint16_t { kInstall = 1, kBackup = 2, kRemove = 3, kAccept = 4, kUninstall = 5, kMaintenance = 6 };
// Sub-keywords: their rows in the sub-keyword table.
enum Sub : size_t { kProgramName = 0, kParameters = 1, kWorkdir = 2, kRspFile = 3 };

constexpr prof_entry script_row(const char* name, uint16_t msg_no, size_t script) {
  return uc_kw_row(name, msg_no, UC_DT_UCHAR, UC_LOC_DRV, kTextLen,
                   offsetof(CID_SUMMARY, header) + offsetof(CID_UNPK_HEADER, scripts) + script * kTextLen);
}
constexpr prof_entry program_row(const char* name, uint16_t msg_no, Kind kind) {
  return uc_kw_row(name, msg_no, UC_DT_SECTION, UC_LOC_DRV, kTextLen, kind);
}
constexpr prof_entry sub_row(const char* name, uint16_t msg_no, size_t offset) {
  return uc_kw_row(name, msg_no, UC_DT_UCHAR, UC_LOC_DRV, kTextLen, offset);
}

prof_entry cid_program_tbl[] = {
    program_row("INSTALL PROGRAM", 41351, kInstall),   program_row("BACKUP PROGRAM", 41355, kBackup),
    program_row("REMOVE PROGRAM", 41356, kRemove),     program_row("ACCEPT PROGRAM", 41354, kAccept),
    program_row("UNINSTALL PROGRAM", 41357, kUninstall), program_row("MAINTENANCE SYSTEM", 41353, kMaintenance),
    {},
};
prof_entry cid_sub_tbl[] = {
    sub_row("PROGRAM NAME", 41352, offsetof(CID_PROG_RSP, program)),
    sub_row("PARAMETERS", 41358, offsetof(CID_PROG_RSP, parameters)),
    sub_row("WORKING DIRECTORY", 41359, offsetof(CID_PROG_RSP, workdir)),
    sub_row("RESPONSE FILE", 41360, offsetof(CID_PROG_RSP, rspfile)),
    {},
};

CID_SUMMARY* summary_of(const cf_summary* cf) { return static_cast<CID_SUMMARY*>(cf->drv_summary); }

// The program block of a kind (kinds 2 to 5) in the record.
CID_PROG& block_of(CID_PROFILE& p, uint16_t kind) {
  switch (kind) {
    case kBackup: return p.backup;
    case kRemove: return p.remove;
    case kAccept: return p.accept;
    default: return p.uninstall;
  }
}

// The program section of a profile, line by line.
class CidSection {
 public:
  CidSection(CO_CTX ctx, const char* file, S_READ_INFO* text, CID_PROFILE* profile)
      : ctx_(ctx), file_(file), text_(text), p_(*profile) {}
  uint16_t run();

 private:
  // One line; false ends the section at once.
  bool line(char* text);
  bool program(const prof_entry& row, const char* line);
  void sub_keyword(const prof_entry& row, const char* line, std::string_view value);
  void end_checks();
  uint16_t line_no() const { return text_->line_count; }
  const char* kw(const prof_entry& row) const { return uc_kw_for_message(ctx_, row); }
  template <class... Inserts>
  void error(uint16_t msg, const char* format, Inserts... inserts) {
    co_log2_save(ctx_, msg, format, inserts...);
    ++errors_;
  }
  // The block a sub-keyword of the current kind goes to (program kinds 1 to 5).
  char* current_block() {
    if (kind_ != kInstall) return reinterpret_cast<char*>(&block_of(p_, kind_));
    return reinterpret_cast<char*>(maint_count_ > 0 ? &p_.maint[maint_count_ - 1] : &p_.install);
  }

  CO_CTX ctx_;
  const char* file_;
  S_READ_INFO* text_;
  CID_PROFILE& p_;
  uint16_t kind_ = kInstall;
  bool maintenance_ = false;
  uint16_t maint_count_ = 0;
  unsigned errors_ = 0;
  bool seen_[4] = {};
  bool present_[kMaintenance + 1] = {};
};

bool CidSection::program(const prof_entry& row, const char* line) {
  const auto k = static_cast<Kind>(row.offset);
  if (k != kMaintenance && !seen_[kProgramName])
    error(KVXUC013E, "%s|%s|%hd", kw(cid_sub_tbl[kProgramName]), file_, static_cast<short>(line_no()));
  if (k == kMaintenance) {
    maintenance_ = true;
    return true;
  }
  kind_ = k;
  std::fill(std::begin(seen_), std::end(seen_), false);
  if (maintenance_) {
    if (k != kInstall) {
      error(KVXUC120E, "%s|%s|%hu", line, file_, line_no());
      return true;
    }
    if (++maint_count_ > CID_MAINT_MAX) {
      error(KVXUC011E, "%s|%s|%hu|%hu", kw(cid_program_tbl[5]), file_, CID_MAINT_MAX, line_no());
      return false;
    }
    return true;
  }
  if (k == kInstall) {
    error(KVXUC121E, "%s|%s|%s|%hu", kw(row), line, file_, line_no());
  } else if (present_[k]) {
    error(KVXUC123E, "%s|%s|%s|%hu", kw(row), line, file_, line_no());
  }
  return true;
}

void CidSection::sub_keyword(const prof_entry& row, const char* line, std::string_view value) {
  const auto sub = static_cast<size_t>(&row - cid_sub_tbl);
  if (seen_[sub]) {
    error(sub == kProgramName ? KVXUC121E : KVXUC123E, "%s|%s|%s|%hu", kw(row), line, file_, line_no());
    return;
  }
  seen_[sub] = true;
  if (value.empty()) {
    error(KVXUC006E, "%s|%s|%hu", kw(row), file_, line_no());
    return;
  }
  if (value.size() >= kTextLen) {
    error(KVXUC012E, "%.*s|%zu|%s|%hu|%hu", static_cast<int>(value.size()), value.data(), value.size(), file_,
          kTextLen - 1, line_no());
    return;
  }
  if (sub == kRspFile && kind_ != kInstall) {
    error(KVXUC120E, "%s|%s|%hu", line, file_, line_no());
    return;
  }
  bytes::field_put(current_block() + row.offset, kTextLen, value);
  if (kind_ != kInstall) present_[kind_] = true;
}

bool CidSection::line(char* text) {
  char* start = text + std::strspn(text, " \t");
  compress_kw_blanks(ctx_, start);
  const std::string whole(start);
  char* colon = std::strchr(start, ':');
  if (colon == nullptr) {
    error(KVXUC004E, "%s|%s|%hu", whole.c_str(), file_, line_no());
    return true;
  }
  *colon = '\0';
  compress_kw_blanks(ctx_, start);
  if (const prof_entry* row = uc_find_row(cid_sub_tbl, start)) {
    sub_keyword(*row, whole.c_str(), uc_skip_blanks(colon + 1));
    return true;
  }
  if (const prof_entry* row = uc_find_row(cid_program_tbl, start)) return program(*row, whole.c_str());
  error(KVXUC005E, "%s|%s|%hu", whole.c_str(), file_, line_no());
  return true;
}

void CidSection::end_checks() {
  if (!seen_[kProgramName])
    error(KVXUC013E, "%s|%s|%hd", kw(cid_sub_tbl[kProgramName]), file_, static_cast<short>(line_no()));
  const int bra = present_[kBackup] + present_[kRemove] + present_[kAccept];
  if (bra == 1 || bra == 2)
    error(KVXUC122E, "%s|%s|%s|%s", file_, kw(cid_program_tbl[1]), kw(cid_program_tbl[3]), kw(cid_program_tbl[2]));
  p_.maint_count = maint_count_;
}

uint16_t CidSection::run() {
  for (;;) {
    char* text = nullptr;
    if (uint16_t rc = co_get_text(ctx_, CO_TEXT_NEXT, text_, &text)) {
      co_trc2(ctx_, 5, TRC_UC, "cid_parse", "Error reading CF profile for CID information; rc = %hx", rc);
      if (rc != DBE_SMALL_BUF) return rc;
      co_log2_save(ctx_, KVXUC035E, "%s|%hd", file_, static_cast<short>(line_no() + 1));
      return UC_ERR_PROFILE;
    }
    if (text == nullptr) {
      end_checks();
      break;
    }
    if (!line(text)) break;
  }
  if (errors_ > 1) return UC_ERR_PROFILES;
  return errors_ == 1 ? UC_ERR_PROFILE : 0;
}

uint16_t line_of(CO_CTX ctx, int32_t fh, uint16_t indent, const prof_entry& row, const char* value,
                 uint16_t buf_size, char* buf) {
  return uc_prof_line(ctx, fh, indent, row, value, buf_size, buf);
}

// PROGRAM NAME, PARAMETERS and WORKING DIRECTORY of a block (and RESPONSE
// FILE when it has one), each only when set.
template <class P>
uint16_t write_cid_program(CO_CTX ctx, int32_t fh, uint16_t indent, const P& block, uint16_t buf_size, char* buf) {
  const char* base = reinterpret_cast<const char*>(&block);
  for (size_t sub = kProgramName; sub < sizeof(P) / kTextLen; ++sub) {
    const std::string v(bytes::field_get(base + cid_sub_tbl[sub].offset, kTextLen));
    if (v.empty()) continue;
    if (uint16_t rc = line_of(ctx, fh, indent, cid_sub_tbl[sub], v.c_str(), buf_size, buf)) return rc;
  }
  return 0;
}

uint16_t copy_rsp_file(CO_CTX ctx, int32_t fh, const char* name, uint32_t* length) {
  co::FileHandle in(ctx);
  if (uint16_t rc = co_open(ctx, name, CO_O_RDONLY | CO_O_QUIET, in.out())) {
    co_log2_save(ctx, KVXUC124E, "%s|%hx", name, rc);
    return rc;
  }
  int32_t end = 0, start = 0;
  if (uint16_t rc = co_lseek(ctx, in.get(), 0, 2, &end)) return rc;
  if (uint16_t rc = co_lseek(ctx, in.get(), 0, 0, &start)) return rc;
  if (uint16_t rc = co_copy_f_data(ctx, in.get(), fh, 1, 0)) return rc;
  *length = static_cast<uint32_t>(end);
  return 0;
}

}  // namespace

prof_entry cid_prof_tbl[] = {
    script_row("PRE-INSTALL", 41368, 0),   script_row("POST-INSTALL", 41367, 1),
    script_row("PRE-REMOVE", 41366, 2),    script_row("POST-REMOVE", 41365, 3),
    script_row("PRE-ACCEPT", 41364, 4),    script_row("POST-ACCEPT", 41363, 5),
    script_row("PRE-UNINSTALL", 41362, 6), script_row("POST-UNINSTALL", 41361, 7),
    uc_kw_row("INSTALL PROGRAM", 41351, UC_DT_SECTION, UC_LOC_DRV, CID_PROFILE_LEN, offsetof(CID_SUMMARY, profile), -1,
              nullptr, cid_unparse, cid_parse),
    {},
};
static_assert(sizeof cid_prof_tbl / sizeof cid_prof_tbl[0] == kDriverRows + 1);

void cid_clear_drv(CO_CTX ctx, cf_summary* cf) {
  CID_SUMMARY* s = summary_of(cf);
  if (s == nullptr) return;
  if (s->profile != nullptr) co_free_int(ctx, s->profile, "cid_clear_drv");
  co_free_int(ctx, s, "cid_clear_drv");
  cf->drv_summary = nullptr;
}

void cid_new_drv(CO_CTX ctx, cf_summary* cf) {
  if (cf->drv_summary == nullptr) cf->drv_summary = uc_alloc<CID_SUMMARY>(ctx, sizeof(CID_SUMMARY), "CIDSUMM");
  CID_SUMMARY* s = summary_of(cf);
  if (s != nullptr && s->profile == nullptr) s->profile = uc_alloc<CID_PROFILE>(ctx, CID_PROFILE_LEN, "CID");
  // A CID change file is never compressed.
  cf->envelope.compression.kind = 0;
}

void cid_open_drv(CO_CTX ctx, cfhandle* h) { cc_cid_open_drv(ctx, h); }
void cid_close_drv(CO_CTX ctx, cfhandle* h) { cc_cid_close_drv(ctx, h); }

uint16_t cid_prog_drv(CO_CTX ctx, cf_summary* cf) {
  cid_new_drv(ctx, cf);
  return kDriverRows;
}

uint16_t cid_read_drv(CO_CTX ctx, cfhandle* h, cf_summary* cf, uint16_t, uc_progress_fn progress, uint16_t start,
                      uint16_t end) {
  cc_cid_open_drv(ctx, h);
  CID_SUMMARY* s = summary_of(cf);
  if (s == nullptr) return UC_ERR_NO_MEMORY;
  if (uint16_t rc = cc_read_cid_unpk_hdr(ctx, h, &s->header)) {
    co_trc2(ctx, 5, TRC_UC, "cid_read_drv", "Error reading unpack header; rc = %hx", rc);
    return rc;
  }
  if (progress != nullptr) progress(nullptr, 0, static_cast<uint16_t>(start + (end - start) * 5 / 100));
  if (s->profile == nullptr && (s->profile = uc_alloc<CID_PROFILE>(ctx, CID_PROFILE_LEN, "CID")) == nullptr)
    return UC_ERR_NO_MEMORY;
  std::memset(s->profile, 0, CID_PROFILE_LEN);
  const uint16_t rc = cc_read_cid_info(ctx, h, s->profile);
  if (rc != 0) co_trc2(ctx, 5, TRC_UC, "cid_read_drv", "Error reading CID information; rc = %hx", rc);
  return rc;
}

uint16_t write_cid_unpk_hdr(CO_CTX ctx, cfhandle* h, const CID_SUMMARY* summary) {
  return seek_and_write(ctx, h->handle, &summary->header, h->drv_offset, CID_UNPK_HEADER_LEN);
}

uint16_t write_cid_info(CO_CTX ctx, cfhandle* h, const CID_PROFILE* profile) {
  const uint32_t d = h->drv_offset;
  if (uint16_t rc = seek_and_write(ctx, h->handle, profile, d + CID_PROFILE_AT, CID_PROFILE_LEN)) return rc;
  const std::array<uint8_t, CID_RSP_HEADER_LEN> zeros{};
  if (uint16_t rc = seek_and_write(ctx, h->handle, zeros.data(), d + CID_RSP_HEADER_AT, CID_RSP_HEADER_LEN)) return rc;
  // The response files end to end behind the header, in entry order.
  CID_RSP_HEADER rsp{};
  for (uint16_t e = 0; e < CID_RSP_ENTRIES; ++e) {
    rsp.offset[e] = e == 0 ? d + CID_RSP_DATA_AT : rsp.offset[e - 1] + rsp.length[e - 1];
    const char* name = e == 0 ? profile->install.rspfile : profile->maint[e - 1].rspfile;
    if (name[0] == '\0') continue;
    if (uint16_t rc = copy_rsp_file(ctx, h->handle, name, &rsp.length[e])) return rc;
  }
  std::array<uint8_t, CID_RSP_HEADER_LEN> image{};
  for (uint16_t e = 0; e < CID_RSP_ENTRIES; ++e) {
    bytes::store32le(&image[4u * e], rsp.offset[e]);
    bytes::store32le(&image[4u * (CID_RSP_ENTRIES + e)], rsp.length[e]);
  }
  return seek_and_write(ctx, h->handle, image.data(), d + CID_RSP_HEADER_AT, CID_RSP_HEADER_LEN);
}

uint16_t cid_write_drv(CO_CTX ctx, cfhandle* h, cf_summary* cf, uint32_t* part1_len, uc_progress_fn, uint16_t,
                       uint16_t) {
  const CID_SUMMARY* s = summary_of(cf);
  cc_cid_set_cfhand(ctx, s != nullptr ? &s->header : nullptr, h);
  if (s == nullptr || s->profile == nullptr || s->profile->install.program[0] == '\0') {
    co_trc2(ctx, 1, TRC_UC, "cid_write_drv", "CID Change file is empty");
    return UC_ERR_CID_EMPTY;
  }
  if (uint16_t rc = write_cid_unpk_hdr(ctx, h, s)) return rc;
  if (uint16_t rc = write_cid_info(ctx, h, s->profile)) return rc;
  // Everything but the response files, whatever sections lie before the
  // driver part: a fetch in two parts must not cut the CID part.
  *part1_len = h->drv_offset + CID_RSP_DATA_AT;
  CF_ENVELOPE& env = cf->envelope;
  bytes::field_put(env.install_drv, std::string_view("KVXCIDI"));
  bytes::field_put(env.accept_drv, std::string_view("KVXCIDA"));
  bytes::field_put(env.remove_drv, std::string_view("KVXCIDR"));
  bytes::field_put(env.uninstall_drv, std::string_view("KVXCIDU"));
  return 0;
}

uint16_t cid_read_keywords(CO_CTX ctx) {
  static std::once_flag once;
  std::call_once(once, [ctx] {
    for (prof_entry* table : {cid_prof_tbl, cid_program_tbl, cid_sub_tbl}) uc_load_keyword_table(ctx, table);
  });
  return 0;
}

uint16_t cid_parse(UC_PARSE_ARGS) {
  CID_SUMMARY* s = summary_of(cf);
  if (s == nullptr) return UC_ERR_NO_MEMORY;
  if (s->profile == nullptr && (s->profile = uc_alloc<CID_PROFILE>(ctx, CID_PROFILE_LEN, "CID")) == nullptr)
    return UC_ERR_NO_MEMORY;
  std::memset(s->profile, 0, CID_PROFILE_LEN);
  return CidSection(ctx, file, text, s->profile).run();
}

uint16_t cid_unparse(UC_UNPARSE_ARGS) {
  const CID_SUMMARY* s = summary_of(cf);
  if (s == nullptr || s->profile == nullptr || s->profile->install.program[0] == '\0') return 0;
  const CID_PROFILE& p = *s->profile;
  if (uint16_t rc = line_of(ctx, fh, 0, cid_program_tbl[0], "", buf_size, buf)) return rc;
  if (uint16_t rc = write_cid_program(ctx, fh, 4, p.install, buf_size, buf)) return rc;
  for (uint16_t k = kBackup; k <= kUninstall; ++k) {
    const CID_PROG& block = block_of(const_cast<CID_PROFILE&>(p), k);
    if (block.program[0] == '\0') continue;
    if (uint16_t rc = line_of(ctx, fh, 0, cid_program_tbl[k - 1], "", buf_size, buf)) return rc;
    if (uint16_t rc = write_cid_program(ctx, fh, 4, block, buf_size, buf)) return rc;
  }
  if (p.maint_count == 0) return 0;
  if (uint16_t rc = line_of(ctx, fh, 0, cid_program_tbl[5], "", buf_size, buf)) return rc;
  for (uint16_t i = 0; i < std::min<uint16_t>(p.maint_count, CID_MAINT_MAX); ++i) {
    if (uint16_t rc = line_of(ctx, fh, 4, cid_program_tbl[0], "", buf_size, buf)) return rc;
    if (uint16_t rc = write_cid_program(ctx, fh, 8, p.maint[i], buf_size, buf)) return rc;
  }
  return 0;
}

bool uc_cid_scripts_empty(const cf_summary* cf) {
  const CID_SUMMARY* s = summary_of(cf);
  if (s == nullptr || uc_drv_table(cf->envelope.cftype) != cid_prof_tbl) return false;
  const CF_SCRIPTS& sc = s->header.scripts;
  for (const char* f : {sc.preinstall, sc.postinstall, sc.preremove, sc.postremove, sc.preaccept, sc.postaccept,
                        sc.preuninstall, sc.postuninstall})
    if (f[0] != '\0') return false;
  return true;
}
