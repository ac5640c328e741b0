// General change files for the agent's tests, written byte by byte from the
// change-file fixture's records: the envelope (with its secure key), the
// unpack header with its scripts, the disk-space checks, one header per
// object (with its dynamic-section names and next-in-list mark) and the
// objects' bytes stored plainly behind the headers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/objcrc.h"
#include "outside/kvxcx/kvxcx.h"

namespace cm_cf {

using cf::Bytes;

inline constexpr uint16_t kFile = 1, kDir = 4, kRemote = 0x20;
inline constexpr uint16_t kCopy = 1, kDelete = 2;

struct Object {
  std::string target;
  std::string data;  // a file's content; a remote object's lies elsewhere and only its checksum is written
  uint16_t objclass = 1, objtype = kFile, objaction = kCopy;
  std::string remote;                 // the remote source name
  std::vector<std::string> sections;  // the dynamic sections that condition it
  bool next_in_list = false;          // the next header follows this one's verdict
  uint32_t mode = 0100644, mtime = 1700000000;
  bool no_data_crc = false;           // the header carries no checksum of the content
};

inline Object file(const std::string& target, const std::string& data) {
  Object o;
  o.target = target;
  o.data = data;
  return o;
}
inline Object directory(const std::string& target) {
  Object o;
  o.target = target;
  o.objtype = kDir;
  return o;
}
inline Object removal(const std::string& target, uint16_t type = kFile, uint16_t objclass = 1) {
  Object o;
  o.target = target;
  o.objtype = type;
  o.objaction = kDelete;
  o.objclass = objclass;
  return o;
}
// Its content lies at `source`; `data` gives the checksum it must have.
inline Object remote(const std::string& target, const std::string& source, const std::string& data) {
  Object o = file(target, data);
  o.objtype = kFile | kRemote;
  o.remote = source;
  return o;
}

// Script names of the unpack header, in its order.
enum Script { kPreInstall, kPostInstall, kPreRemove, kPostRemove, kPreAccept, kPostAccept, kPreUninstall,
              kPostUninstall, kPreActivate, kScripts };

struct ChangeFile {
  std::string global_name = "ACME.TOOL.REF";
  uint16_t cftype = 11;
  bool secure = false;
  std::string scripts[kScripts];
  std::vector<std::pair<std::string, uint32_t>> disk_checks;  // directory, kilobytes
  std::vector<Object> objects;
  std::vector<cf::DynSection> dynamic_sections;  // written between the envelope and the driver part
  // The commands the driver call runs before and after the driver.
  std::string pre_request = "prereq", post_request = "postreq";

  static uint32_t crc_of(const std::string& data) {
    return co_crc_fold(0, {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  }

  Bytes image() const {
    Bytes sections;
    for (const cf::DynSection& d : dynamic_sections) sections = cf::cat({sections, d.image()});
    const uint32_t drv = 2752 + uint32_t(sections.size());
    uint32_t headers = drv + 2866 + 280 * uint32_t(disk_checks.size());
    for (const Object& o : objects) headers += 1172 + 16 * uint32_t(o.sections.size());
    std::vector<uint32_t> crcs;
    Bytes mohs, data;
    uint32_t at = drv + 2866 + 280 * uint32_t(disk_checks.size());
    for (const Object& o : objects) {
      const uint32_t crc = crc_of(o.data);
      const std::string stored = o.objtype & kRemote ? "" : o.data;
      crcs.push_back(crc);
      cf::Image m(1172);
      m.u32(0, 1024).u32(4, 108).text(24, 256, o.target).text(280, 256, o.target);
      m.u16(536, o.objclass).u16(538, o.objtype).u16(540, o.objaction);
      m.u32(544, headers + uint32_t(data.size())).u32(552, uint32_t(o.data.size())).u32(556, uint32_t(o.data.size()));
      m.u32(560, o.next_in_list ? 1 : 0).u16(566, uint16_t(o.sections.size())).u32(568, o.no_data_crc ? 0 : crc);
      m.text(572, 256, o.remote).u32(828, at + 1172).u32(832, crc);
      m.u32(1048 + 4, o.mtime).u32(1048 + 8, o.mtime).u32(1048 + 12, o.mtime).u32(1048 + 16, uint32_t(o.data.size()));
      m.u32(1048 + 20, o.objtype & kDir ? 040755 : o.mode).text(1048 + 28, 9, "root").text(1048 + 37, 9, "root");
      mohs = cf::cat({mohs, m, cf::names(o.sections)});
      data = cf::cat({data, cf::str(stored)});
      at += 1172 + 16 * uint32_t(o.sections.size());
    }
    cf::Envelope e;
    e.cftype = cftype;
    e.global_name = global_name;
    e.numdynsects = uint16_t(dynamic_sections.size());
    e.dys_length = uint32_t(sections.size());
    e.drivers[5] = pre_request;
    e.drivers[6] = post_request;
    cf::Image env(2752);
    env.raw(0, e.image());
    if (secure) {
      char key[32] = {};
      cx_set_secure_key(crcs.data(), uint16_t(crcs.size()), key, sizeof key);
      env.raw(2554, cf::str(std::string(key, sizeof key)));
    }
    cf::Image hdr(2866);
    for (int i = 0; i < kScripts; ++i) hdr.text(48 + 256 * i, 256, scripts[i]);
    hdr.u16(2352, uint16_t(disk_checks.size())).u16(2354, uint16_t(objects.size()));
    hdr.u16(2356, uint16_t(objects.size())).u16(2358, secure ? 1 : 0);
    Bytes checks;
    for (const auto& [dir, kb] : disk_checks) checks = cf::cat({checks, cf::disk_check(dir, kb)});
    return cf::cat({env, sections, hdr, checks, mohs, data});
  }
  void write(const std::filesystem::path& p) const { cf::write(p, image()); }
};

}  // namespace cm_cf
