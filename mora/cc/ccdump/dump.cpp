// The change-file dump (dump.h). It reads only through kvxcc's readers, in
// the order a driver does: envelope and section offsets, the common
// sections, products, condition, dynamic sections, then the driver part of
// the file's type (general or CID; the other types have none).
#include "mora/cc/ccdump/dump.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_cid.h"
#include "mora/cc/cc_dys.h"
#include "mora/cc/cc_handle.h"
#include "mora/cc/cc_prd.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"

namespace {

using co::bytes::field_get;

class Dump {
 public:
  Dump(CO_CTX ctx, FILE* out) : ctx_(ctx), out_(out) {}

  uint16_t file(const char* path);

 private:
  template <size_t N>
  void text(const char* name, const char (&field)[N]) {
    std::fprintf(out_, "%s%s \"%.*s\"\n", indent_.c_str(), name, int(field_get(field).size()), field);
  }
  void num(const char* name, uint64_t v) { std::fprintf(out_, "%s%s %" PRIu64 "\n", indent_.c_str(), name, v); }
  void hex(const char* name, uint64_t v) { std::fprintf(out_, "%s%s 0x%" PRIx64 "\n", indent_.c_str(), name, v); }
  void line(const std::string& s) { std::fprintf(out_, "%s%s\n", indent_.c_str(), s.c_str()); }
  void open_block(const std::string& s) {
    line(s);
    indent_ += "  ";
  }
  void close_block() { indent_.resize(indent_.size() - 2); }

  void glob(const char* name, const dc_glob& g);
  void envelope(const CF_ENVELOPE& e);
  void offsets();
  uint16_t sections();
  uint16_t products();
  uint16_t condition();
  uint16_t dynamic_sections();
  uint16_t general_part();
  uint16_t cid_part();
  void moh(const ag_moh_info& m);

  CO_CTX ctx_;
  FILE* out_;
  std::string indent_;
  cfhandle h_{};
  CF_ENVELOPE env_{};
};

void Dump::glob(const char* name, const dc_glob& g) {
  char dotted[DC_GLOB_DOT_MAX + 2] = {};
  co_glob_to_dot(ctx_, dotted, &g);
  std::fprintf(out_, "%s%s \"%s\"\n", indent_.c_str(), name, dotted);
}

void Dump::envelope(const CF_ENVELOPE& e) {
  open_block("envelope");
  text("signature", e.signature);
  num("majorvers", e.majorvers);
  num("minorvers", e.minorvers);
  glob("global_name", e.global_name);
  hex("classification", e.classification);
  text("description", e.description);
  num("ccsid", e.ccsid);
  num("utc_ccsid", e.utc_ccsid);
  text("local_name", e.local_name);
  num("compression.kind", e.compression.kind);
  text("compression.name", e.compression.name);
  num("compression.ccsid", e.compression.ccsid);
  num("cftype", e.cftype);
  text("install_drv", e.install_drv);
  text("accept_drv", e.accept_drv);
  text("remove_drv", e.remove_drv);
  text("uninstall_drv", e.uninstall_drv);
  text("activate_drv", e.activate_drv);
  text("prereq_cmd", e.prereq_cmd);
  text("postreq_cmd", e.postreq_cmd);
  num("numswprereqs", e.numswprereqs);
  num("numhwprereqs", e.numhwprereqs);
  num("numdeftokens", e.numdeftokens);
  num("numremotedirs", e.numremotedirs);
  num("split_flag", e.split_flag);
  num("part1_len", e.part1_len);
  num("reboot_required", e.reboot_required);
  hex("flags", e.flags);
  std::fprintf(out_, "%sinst_duration %02u:%02u:%02u\n", indent_.c_str(), e.inst_duration[0], e.inst_duration[1],
               e.inst_duration[2]);
  for (auto [name, d] : {std::pair{"creation_date", &e.creation_date}, {"date2", &e.date2}})
    std::fprintf(out_, "%s%s %04u-%02u-%02u %02u:%02u:%02u\n", indent_.c_str(), name, d->year, d->month, d->day,
                 d->hour, d->minute, d->second);
  num("cost", e.cost);
  num("productslen", e.productslen);
  hex("dak", e.dak);
  text("dak_name", e.dak_name);
  num("to_be_cut", e.to_be_cut);
  num("cond_length", e.cond_length);
  num("cond_lines_num", e.cond_lines_num);
  num("dys_length", e.dys_length);
  num("numdynsects", e.numdynsects);
  text("secure_key", e.secure_key);
  close_block();
}

void Dump::offsets() {
  open_block("offsets");
  num("swp_offset", h_.swp_offset);
  num("hwp_offset", h_.hwp_offset);
  num("tok_offset", h_.tok_offset);
  num("rdir_offset", h_.rdir_offset);
  num("prd_offset", h_.prd_offset);
  num("cond_lines", h_.cond_lines);
  num("cond_offset", h_.cond_offset);
  num("dys_offset", h_.dys_offset);
  num("drv_offset", h_.drv_offset);
  close_block();
}

uint16_t Dump::sections() {
  std::vector<SW_PREREQ> swp(h_.swp_count);
  std::vector<HW_PREREQ> hwp(h_.hwp_count);
  std::vector<DC_TOKEN> tok(h_.tok_count);
  std::vector<RDIR> rdir(h_.rdir_count);
  uint16_t rc = cc_read_sw_pre(ctx_, &h_, swp.data());
  for (size_t i = 0; rc == 0 && i < swp.size(); ++i) glob(("sw_prereq " + std::to_string(i)).c_str(), swp[i].global_name);
  if (rc == 0) rc = cc_read_hw_pre(ctx_, &h_, hwp.data());
  for (size_t i = 0; rc == 0 && i < hwp.size(); ++i) {
    open_block("hw_prereq " + std::to_string(i));
    text("name", hwp[i].name);
    num("op", hwp[i].op);
    text("value", hwp[i].value);
    close_block();
  }
  if (rc == 0) rc = cc_read_tokens(ctx_, &h_, tok.data());
  for (size_t i = 0; rc == 0 && i < tok.size(); ++i) {
    open_block("token " + std::to_string(i));
    text("name", tok[i].name);
    text("value", tok[i].value);
    num("os", tok[i].os);
    close_block();
  }
  if (rc == 0) rc = cc_read_rem_dir(ctx_, &h_, rdir.data());
  for (size_t i = 0; rc == 0 && i < rdir.size(); ++i) {
    open_block("remote_dir " + std::to_string(i));
    text("server", rdir[i].server);
    text("exported_dir", rdir[i].exported_dir);
    text("export_options", rdir[i].export_options);
    text("mounted_fs", rdir[i].mounted_fs);
    text("mount_options", rdir[i].mount_options);
    close_block();
  }
  return rc;
}

uint16_t Dump::products() {
  if (env_.productslen == 0) return 0;
  DC_LIST list{};
  uint16_t rc = cc_read_products(ctx_, &h_, &list);
  size_t n = 0;
  for (DC_LIST_ELEMENT* e = list.first; e; e = e->next, ++n) {
    const auto& p = *static_cast<const dc_product*>(e->data);
    open_block("product " + std::to_string(n));
    text("tag", p.tag);
    text("revision", p.revision);
    text("architecture", p.architecture);
    text("vendor_tag", p.vendor_tag);
    text("title", p.title);
    num("cost", p.cost);
    num("descr_len", p.descr_len);
    if (p.descr) line("descr \"" + std::string(p.descr, strnlen(p.descr, p.descr_len)) + "\"");
    size_t k = 0;
    for (DC_LIST_ELEMENT* f = p.filesets.first; f; f = f->next, ++k) {
      const auto& fs = *static_cast<const dc_fileset*>(f->data);
      open_block("fileset " + std::to_string(k));
      text("tag", fs.tag);
      text("revision", fs.revision);
      text("title", fs.title);
      close_block();
    }
    close_block();
  }
  cc_products_free(ctx_, &list);
  return rc;
}

uint16_t Dump::condition() {
  if (h_.cond_lines_num == 0 && h_.cond_length == 0) return 0;
  std::vector<uint16_t> lens(h_.cond_lines_num);
  std::string text(h_.cond_length, '\0');
  uint16_t rc = cc_read_condition(ctx_, &h_, text.data(), lens.data());
  if (rc != 0) return rc;
  open_block("condition");
  std::string s = "line_lengths";
  for (uint16_t l : lens) s += " " + std::to_string(l);
  line(s);
  line("text \"" + text + "\"");
  close_block();
  return 0;
}

uint16_t Dump::dynamic_sections() {
  if (h_.dys_length == 0) return 0;
  DC_LIST list{};
  uint16_t rc = cc_read_dyn_sec(ctx_, &h_, &list);
  size_t n = 0;
  for (DC_LIST_ELEMENT* e = list.first; e; e = e->next, ++n) {
    const auto& s = *static_cast<const dys_summary*>(e->data);
    open_block("dynamic_section " + std::to_string(n));
    text("name", s.name);
    text("prereq_cmd", s.prereq_cmd);
    text("postreq_cmd", s.postreq_cmd);
    text("pre_install", s.pre_install);
    text("post_install", s.post_install);
    text("pre_activate", s.pre_activate);
    num("total_length", s.total_length);
    line("condition \"" + std::string(s.cond) + "\"");
    for (uint16_t i = 0; i < s.numswprereqs; ++i) glob("sw_prereq", s.swp[i].global_name);
    for (uint16_t i = 0; i < s.numremotedirs; ++i) text("remote_dir.server", s.rdir[i].server);
    std::string mohs = "mohs";
    for (uint16_t i = 0; i < s.nummohs; ++i) mohs += " " + std::to_string(s.mohs[i]);
    line(mohs);
    close_block();
  }
  cc_free_dys_list(ctx_, &list);
  return rc;
}

void Dump::moh(const ag_moh_info& m) {
  text("source_name", m.source_name);
  text("target_name", m.target_name);
  num("objclass", m.objclass);
  hex("objtype", m.objtype);
  num("objaction", m.objaction);
  num("incsubdirs", m.incsubdirs);
  num("obj_offset", m.obj_offset);
  num("obj_length", m.obj_length);
  num("src_length", m.src_length);
  num("numobj", m.numobj);
  num("numdys", m.numdys);
  hex("crc", m.crc);
  hex("crc_in_cf", m.crc_in_cf);
  text("remote_source", m.remote_source);
  num("names_offset", m.names_offset);
  num("size", m.file_info.size);
  std::fprintf(out_, "%smode 0%o\n", indent_.c_str(), m.file_info.vantix_file_attr);
  text("owner", m.file_info.owner_name);
  text("group", m.file_info.group_name);
}

uint16_t Dump::general_part() {
  uint16_t rc = cc_ag_open_drv(ctx_, &h_);
  AG_UNPK_HEADER hdr{};
  if (rc == 0) rc = cc_ag_read_hdr(ctx_, &h_, &hdr);
  if (rc == 0) {
    open_block("unpack_header");
    num("comp_type", hdr.comp.kind);
    text("comp_program", hdr.comp.name);
    num("codepage", hdr.comp.ccsid);
    text("preinstall", hdr.scripts.preinstall);
    text("postinstall", hdr.scripts.postinstall);
    num("numdiskchecks", hdr.numdiskchecks);
    num("numobjects", hdr.numobjects);
    num("totobjects", hdr.totobjects);
    num("secure_package", hdr.secure_package);
    num("totnumdys", hdr.totnumdys);
    close_block();
  }
  for (uint16_t i = 0; rc == 0 && i < hdr.numdiskchecks; ++i) {
    AG_DR_CHECK c{};
    rc = cc_ag_read_dsr(ctx_, &h_, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &c);
    if (rc != 0) break;
    open_block("disk_check " + std::to_string(i));
    text("directory", c.directory);
    num("reqdspace", c.reqdspace);
    close_block();
  }
  DC_LIST names{};
  for (uint16_t i = 0; rc == 0 && i < hdr.totobjects; ++i) {
    ag_moh_info m{};
    rc = cc_ag_read_moh(ctx_, &h_, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &m);
    if (rc != 0) break;
    open_block("object " + std::to_string(i));
    moh(m);
    if (m.numdys != 0) rc = cc_ag_read_dys(ctx_, &h_, &names, &m, i);
    if (rc == 0 && m.numdys != 0) {
      const auto& el = *static_cast<const MOH_DYS_NAME*>(names.last->data);
      std::string s = "dynamic_sections";
      for (DC_LIST_ELEMENT* e = el.names.first; e; e = e->next)
        s += " \"" + std::string(field_get(static_cast<const char*>(e->data), AG_DYS_NAME_LEN)) + "\"";
      line(s);
    }
    close_block();
  }
  if (names.first) cc_ag_free_dys_list(ctx_, &names);
  cc_ag_close_drv(ctx_, &h_);
  return rc;
}

uint16_t Dump::cid_part() {
  CID_UNPK_HEADER hdr{};
  CID_PROFILE prof{};
  CID_RSP_HEADER rsp{};
  uint16_t rc = cc_cid_open_drv(ctx_, &h_);
  if (rc == 0) rc = cc_read_cid_unpk_hdr(ctx_, &h_, &hdr);
  if (rc == 0) {
    open_block("cid_unpack_header");
    text("preinstall", hdr.scripts.preinstall);
    text("postinstall", hdr.scripts.postinstall);
    text("preremove", hdr.scripts.preremove);
    text("postremove", hdr.scripts.postremove);
    text("preaccept", hdr.scripts.preaccept);
    text("postaccept", hdr.scripts.postaccept);
    text("preuninstall", hdr.scripts.preuninstall);
    text("postuninstall", hdr.scripts.postuninstall);
    close_block();
    rc = cc_read_cid_info(ctx_, &h_, &prof);
  }
  if (rc == 0) {
    open_block("cid_info");
    text("install.program", prof.install.program);
    text("install.parameters", prof.install.parameters);
    text("install.workdir", prof.install.workdir);
    text("install.rspfile", prof.install.rspfile);
    text("backup.program", prof.backup.program);
    text("remove.program", prof.remove.program);
    text("accept.program", prof.accept.program);
    text("uninstall.program", prof.uninstall.program);
    num("maint_count", prof.maint_count);
    for (int i = 0; i < CID_MAINT_MAX; ++i)
      if (prof.maint[i].program[0]) {
        text(("maint." + std::to_string(i + 1) + ".program").c_str(), prof.maint[i].program);
        text(("maint." + std::to_string(i + 1) + ".rspfile").c_str(), prof.maint[i].rspfile);
      }
    close_block();
    rc = cc_read_cid_rsphdr(ctx_, &h_, &rsp);
  }
  if (rc == 0) {
    open_block("cid_rsp_header");
    for (int i = 0; i < CID_RSP_ENTRIES; ++i)
      line("entry " + std::to_string(i) + " offset " + std::to_string(rsp.offset[i]) + " length " +
           std::to_string(rsp.length[i]));
    close_block();
  }
  cc_cid_close_drv(ctx_, &h_);
  return rc;
}

bool is_cid_type(uint16_t cftype) { return cftype == 3 || cftype == 10 || cftype == 12; }
bool is_general_type(uint16_t cftype) { return cftype == 0 || cftype == 13 || cc_general_driver_type(cftype); }

uint16_t Dump::file(const char* path) {
  uint16_t rc = cc_open(ctx_, path, CO_O_DENYWR, CC_OPEN_READ, nullptr, &h_, &env_);
  bool older = false;
  if (rc == CC_ERR_SIGNATURE) {
    rc = cc_open_qlon2_cf(ctx_, path, CO_O_DENYWR, CC_OPEN_READ, nullptr, &h_, &env_);
    older = rc == 0;
  }
  if (rc == 0) {
    envelope(env_);
    if (!older) {
      offsets();
      rc = sections();
      if (rc == 0) rc = products();
      if (rc == 0) rc = condition();
      if (rc == 0) rc = dynamic_sections();
      if (rc == 0 && is_general_type(env_.cftype)) rc = general_part();
      if (rc == 0 && is_cid_type(env_.cftype)) rc = cid_part();
    }
    cc_close(ctx_, &h_);
  }
  if (rc != 0) std::fprintf(out_, "error %u\n", rc);
  return rc;
}

}  // namespace

uint16_t cc_dump(CO_CTX ctx, const char* path, FILE* out) { return Dump(ctx, out).file(path); }
