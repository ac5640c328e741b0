// Whole change files built from the fixture's records, shared by the tests
// that read them and by the fuzz corpus (offsets worked out in comments).
#pragma once
#include <string>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"

namespace cf {

// Every common section: 2 software and 1 hardware prerequisites, 3 tokens,
// 1 remote directory, one product entry of 672 + 10 + 531 = 1213 bytes, a
// condition of two lines (6 + 7 bytes) and one dynamic section of
// 2848 + 2 + 1 = 2851 bytes; at 8131 a general driver part without objects.
inline Bytes full_file() {
  Envelope e;
  e.numswprereqs = 2, e.numhwprereqs = 1, e.numdeftokens = 3, e.numremotedirs = 1;
  e.productslen = 1213, e.cond_length = 13, e.cond_lines_num = 2, e.dys_length = 2851, e.numdynsects = 1;
  DynSection dys;
  dys.cond_lines = {"X"};
  return cat({e.image(), sw_prereq("ACME.BASE"), sw_prereq("ACME.LIB.FIX"), hw_prereq("MEMORY", 5, "64"),
              token("DIR", "/opt/acme", 11), token("USER", "ops", 99), token("MODE", "fast", 5),
              rdir("nfs1", "/export/tools", "/mnt/tools"), product("TOOL", 7, "0123456789", {{"CORE", "1", "Core files"}}),
              condition({"OS=WIN", "|OS=DOS"}), dys.image(), UnpackHeader().image()});
}

// A general driver part at 2752: 2 disk checks, then object headers at
// 2752 + 2866 + 2 x 280 = 6178 (3 names), 7398 (no names) and 8570 (1 name),
// the last names ending at 9758, where the first object's data lies. Its
// envelope is that of a catalogued software change file: a refresh name
// with its level token, the class, the subtree token's index (2) and the
// token kinds (4 the REF token, X'91' the level behind it), and a fully
// qualified local name.
inline Bytes general_file(uint32_t majorvers = 2) {
  Envelope e;
  e.majorvers = majorvers;
  e.global_name = "ACME.TOOL.REF.1";
  e.classification = 0x10300000;
  e.subtree_token = 2;
  e.glob_levels = {0, 0, 4, 0x91};
  e.local_name = "/var/kvx/cf/ACME.TOOL.REF.1";
  e.cat_byte1 = 2;
  UnpackHeader u;
  u.numdiskchecks = 2, u.numobjects = 2, u.totobjects = 3, u.totnumdys = 4, u.secure_package = 1;
  ObjectHeader a, b, c;
  a.source = "/src/a", a.numdys = 3, a.names_offset = 7350, a.obj_offset = 9758, a.obj_length = 5, a.size = 5;
  b.source = "/src/dir", b.objtype = 4, b.mode = 040755;
  c.source = "/src/c", c.numdys = 1, c.names_offset = 9742, c.crc = 0xDEADBEEF;
  return cat({e.image(), u.image(), disk_check("/opt", 100), disk_check("$(CMWORK)", 2000), a.image(),
              names({"SECT1", "SECT2", "SIXTEEN_CHARS_XX"}), b.image(), c.image(), names({"SECT2"}), str("hello")});
}

inline constexpr uint32_t kCidData = 2752 + 15228;  // where the response files begin

// A CID change file (type WINCID) whose response files are `contents` by
// entry (empty: none), end to end as the writer lays them out, with
// `maint` maintenance programs.
inline Bytes cid_file(const std::vector<std::string>& contents, size_t maint = 3) {
  Envelope e;
  e.cftype = 12;
  std::vector<uint32_t> offsets(9), lengths(9);
  std::string data;
  for (size_t i = 0; i < 9; ++i) {
    offsets[i] = kCidData + static_cast<uint32_t>(data.size());
    lengths[i] = i < contents.size() ? static_cast<uint32_t>(contents[i].size()) : 0;
    if (i < contents.size()) data += contents[i];
  }
  std::vector<CidProgram> maints;
  for (size_t i = 0; i < maint; ++i) maints.push_back({"fix" + std::to_string(i + 1) + ".exe", "/q", "/tmp", "fix.rsp"});
  return cat({e.image(), cid_unpack_header(), cid_info({"setup.exe", "/s /r", "/inst", "setup.rsp"}, maints),
              cid_rsp_header(offsets, lengths), str(data)});
}

// A file of the older format: `size` bytes, the magic at P + 8, P in the
// last four bytes.
inline Bytes qlon2_file(size_t size, uint32_t p, uint32_t magic = 0xAB020562) {
  Image f(size, Order::little);
  if (uint64_t{p} + 12 <= size) f.u32(p + 8, magic);
  f.u32(size - 4, p);
  return f;
}

}  // namespace cf
