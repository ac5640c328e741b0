// Change files for the tests, built byte by byte at offsets worked out by
// hand from the format, independent of the library's own codecs and of any
// change-file writer. Each helper returns one record's file image; a test
// strings images together into a file.
//
// Byte order: envelope, common sections, dynamic sections and the general
// driver part are big-endian; the CID driver part is little-endian.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/reader.h"

namespace cf {

using Bytes = std::vector<std::byte>;
using co::bytes::Order;

// One record image of a fixed length, written field by field.
class Image {
 public:
  explicit Image(size_t len, Order order = Order::big) : bytes_(len), order_(order) {}
  Image& u8(size_t at, uint8_t v) { return put(at, [&](co::ByteWriter& w) { w.u8(v); }); }
  Image& u16(size_t at, uint16_t v) { return put(at, [&](co::ByteWriter& w) { w.u16(v); }); }
  Image& u32(size_t at, uint32_t v) { return put(at, [&](co::ByteWriter& w) { w.u32(v); }); }
  // A terminated text in a field of `size` bytes.
  Image& text(size_t at, size_t size, std::string_view v) {
    return put(at, [&](co::ByteWriter& w) { w.text(size, v); });
  }
  Image& raw(size_t at, const Bytes& b) { return put(at, [&](co::ByteWriter& w) { w.bytes(b.data(), b.size()); }); }
  operator Bytes() const { return bytes_; }

 private:
  template <class F>
  Image& put(size_t at, F f) {
    co::ByteWriter w(bytes_.data(), bytes_.size(), order_);
    w.seek(at);
    f(w);
    EXPECT_TRUE(w.ok()) << "fixture field at " << at << ": " << w.error();
    return *this;
  }
  Bytes bytes_;
  Order order_;
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes repeat(const Bytes& b, size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}
inline Bytes str(std::string_view s) {
  Bytes out(s.size());
  if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
  return out;
}

inline void write(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline Bytes read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return str(s);
}

// A dc_glob of a dotted name: token offsets (0xFF unused), then the
// upper-case text with NULs in place of the dots.
inline Bytes glob(std::string_view dotted) {
  Image g(76);
  for (int i = 0; i < 11; ++i) g.u8(i, 0xFF);
  size_t token = 0, start = 0;
  for (size_t i = 0; i <= dotted.size(); ++i) {
    if (i == dotted.size() || dotted[i] == '.') {
      g.u8(token++, static_cast<uint8_t>(start));
      start = i + 1;
    } else {
      g.u8(11 + i, static_cast<uint8_t>(dotted[i]));
    }
  }
  return g;
}

// The envelope's fields that the tests set; the rest stays zero.
struct Envelope {
  std::string signature = "Quillon CF";
  uint32_t majorvers = 2;
  uint16_t cftype = 11;
  std::string global_name = "ACME.TOOL.REF";
  // The catalog fields that cataloguing gives a name (class, index of the
  // REF, UPD or FIX token, the kind of each token), and the local name.
  uint32_t classification = 0;
  uint8_t subtree_token = 0;
  std::vector<uint8_t> glob_levels;  // up to 10
  std::string local_name = "tool.cf";
  uint8_t cat_byte1 = 0;
  std::string description = "a change file";
  std::string drivers[7] = {"inst.exe", "acc.exe", "rem.exe", "unin.exe", "act.exe", "prereq", "postreq"};
  uint16_t numswprereqs = 0, numhwprereqs = 0, numdeftokens = 0, numremotedirs = 0;
  uint32_t productslen = 0;
  uint16_t cond_length = 0, cond_lines_num = 0;
  uint32_t dys_length = 0;
  uint16_t numdynsects = 0;
  uint32_t cost = 0;
  uint16_t flags = 0;
  uint8_t comp_kind = 0;
  uint16_t comp_ccsid = 0;

  Bytes image() const {
    Image e(2752);
    e.text(0, 16, signature).u32(16, majorvers).raw(24, glob(global_name)).text(116, 244, description);
    e.u32(100, classification).u8(104, subtree_token).u8(676, cat_byte1);
    for (size_t i = 0; i < glob_levels.size() && i < 10; ++i) e.u8(106 + i, glob_levels[i]);
    e.text(372, 256, local_name).u8(628, comp_kind).u16(684, cftype);
    // The compression code page is big-endian only for kind 2.
    if (comp_kind == 2)
      e.u16(674, comp_ccsid);
    else
      e.u8(674, static_cast<uint8_t>(comp_ccsid)).u8(675, static_cast<uint8_t>(comp_ccsid >> 8));
    for (int i = 0; i < 7; ++i) e.text(686 + 256 * i, 256, drivers[i]);
    e.u16(2478, numswprereqs).u16(2480, numhwprereqs).u16(2482, numdeftokens).u16(2494, numremotedirs);
    e.u16(2496, flags).u32(2520, cost).u32(2524, productslen);
    e.u16(2544, cond_length).u16(2546, cond_lines_num).u32(2548, dys_length).u16(2552, numdynsects);
    return e;
  }
};

inline Bytes sw_prereq(std::string_view dotted) { return Image(96).raw(0, glob(dotted)); }
// A change file of its envelope and the software prerequisites it names.
inline Bytes with_prereqs(const std::string& name, const std::vector<std::string>& needs) {
  Envelope env;
  env.global_name = name;
  env.numswprereqs = static_cast<uint16_t>(needs.size());
  Bytes image = env.image();
  for (const std::string& n : needs) image = cat({image, sw_prereq(n)});
  return image;
}
inline Bytes hw_prereq(std::string_view name, uint16_t op, std::string_view value) {
  return Image(188).text(0, 82, name).u16(82, op).text(86, 102, value);
}
inline Bytes token(std::string_view name, std::string_view value, uint16_t os) {
  return Image(66).text(0, 12, name).text(12, 50, value).u16(62, os);
}
inline Bytes parm(std::string_view name, std::string_view value) {
  return Image(62).text(0, 12, name).text(12, 50, value);
}
inline Bytes rdir(std::string_view server, std::string_view exported, std::string_view mounted) {
  return Image(720).text(0, 64, server).text(64, 256, exported).text(320, 64, "ro").text(384, 256, mounted).text(
      640, 64, "soft");
}

// The condition: line lengths (big-endian), then the text without a NUL.
inline Bytes condition(const std::vector<std::string>& lines) {
  Image lens(2 * lines.size());
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    lens.u16(2 * i, static_cast<uint16_t>(lines[i].size()));
    text += lines[i];
  }
  return cat({lens, str(text)});
}

struct Fileset {
  std::string tag, revision, title;
};
inline Bytes product(std::string_view tag, uint32_t cost, std::string_view descr, const std::vector<Fileset>& filesets) {
  Image p(672);
  p.text(0, 145, tag).text(145, 65, "1.2").text(210, 65, "x86").text(275, 65, "acme").text(340, 257, "The tool");
  p.u32(600, cost).u16(604, static_cast<uint16_t>(filesets.size())).u16(606, static_cast<uint16_t>(descr.size()));
  Bytes out = cat({p, str(descr)});
  for (const Fileset& f : filesets)
    out = cat({out, Image(531).text(0, 145, f.tag).text(145, 65, f.revision).text(210, 257, f.title)});
  return out;
}

// A dynamic section; total_length is the sum of its parts unless given.
struct DynSection {
  std::string name = "SECT";
  std::string pre_install = "pre.sh";
  std::vector<std::string> cond_lines;
  std::vector<std::string> swp;
  size_t n_rdir = 0;
  std::vector<uint32_t> mohs;
  int64_t total_length = -1;

  Bytes image() const {
    Bytes parts = condition(cond_lines);
    std::string cond;
    for (const auto& l : cond_lines) cond += l;
    for (const auto& s : swp) parts = cat({parts, sw_prereq(s)});
    for (size_t i = 0; i < n_rdir; ++i) parts = cat({parts, rdir("srv", "/exp", "/mnt")});
    Image m(4 * mohs.size(), Order::little);
    for (size_t i = 0; i < mohs.size(); ++i) m.u32(4 * i, mohs[i]);
    parts = cat({parts, m});
    Image h(2848);
    h.text(0, 16, name).text(16 + 2 * 256, 256, pre_install);
    h.u32(2832, total_length >= 0 ? static_cast<uint32_t>(total_length) : static_cast<uint32_t>(2848 + parts.size()));
    h.u16(2836, static_cast<uint16_t>(cond.size())).u16(2838, static_cast<uint16_t>(cond_lines.size()));
    h.u16(2840, static_cast<uint16_t>(swp.size())).u16(2842, static_cast<uint16_t>(n_rdir));
    h.u16(2844, static_cast<uint16_t>(mohs.size()));
    return cat({h, parts});
  }
};

// The general driver part's records.
struct UnpackHeader {
  uint8_t comp_type = 2;
  uint16_t codepage = 850;
  uint16_t numdiskchecks = 0, numobjects = 0, totobjects = 0, secure_package = 0;
  uint32_t totnumdys = 0;
  Bytes image() const {
    Image h(2866);
    h.u8(0, comp_type).text(4, 13, "QLONLZW").text(17, 28, "-fast");
    if (comp_type == 2)
      h.u16(46, codepage);
    else
      h.u8(46, static_cast<uint8_t>(codepage)).u8(47, static_cast<uint8_t>(codepage >> 8));
    h.text(48, 256, "preinst.cmd").text(48 + 8 * 256, 256, "preact.cmd");
    h.u16(2352, numdiskchecks).u16(2354, numobjects).u16(2356, totobjects).u16(2358, secure_package);
    h.u32(2360, totnumdys);
    return h;
  }
};
inline Bytes disk_check(std::string_view dir, uint32_t kb) { return Image(280).text(0, 256, dir).u32(256, kb); }

struct ObjectHeader {
  std::string source = "/src/a.txt", target = "/opt/a.txt";
  uint16_t objclass = 1, objtype = 1, objaction = 1;
  uint32_t obj_offset = 0, obj_length = 0, crc = 0;
  uint16_t numdys = 0;
  uint32_t names_offset = 0;
  uint32_t size = 0, mode = 0100644;
  // The full 1172-byte header; R1.0 files hold its bytes 24 to 663.
  Bytes image() const {
    Image m(1172);
    m.u32(0, 1024).u32(4, 108).text(24, 256, source).text(280, 256, target);
    m.u16(536, objclass).u16(538, objtype).u16(540, objaction).u32(544, obj_offset).u32(552, obj_length);
    m.u32(556, obj_length).u16(566, numdys).u32(568, crc).text(572, 256, "").u32(828, names_offset);
    m.u32(1048 + 16, size).u32(1048 + 20, mode).text(1048 + 28, 9, "root").text(1048 + 37, 9, "staff");
    return m;
  }
  Bytes r10_image() const {
    Bytes full = image();
    return Bytes(full.begin() + 24, full.begin() + 664);
  }
};
// Dynamic-section names: 16 bytes each, NUL-terminated only when shorter.
inline Bytes names(const std::vector<std::string>& list) {
  Image n(16 * list.size());
  for (size_t i = 0; i < list.size(); ++i) n.raw(16 * i, str(list[i]));
  return n;
}

// The CID driver part (little-endian).
inline Bytes cid_unpack_header() {
  Image h(2866, Order::little);
  for (int i = 0; i < 8; ++i) h.text(48 + 256 * i, 256, "script" + std::to_string(i));
  return h;
}
struct CidProgram {
  std::string program, parameters, workdir, rspfile;
};
inline Bytes cid_info(const CidProgram& install, const std::vector<CidProgram>& maint) {
  Image p(12290, Order::little);
  auto block = [&](size_t at, const CidProgram& b, bool with_rsp) {
    p.text(at, 256, b.program).text(at + 256, 256, b.parameters).text(at + 512, 256, b.workdir);
    if (with_rsp) p.text(at + 768, 256, b.rspfile);
  };
  block(0, install, true);
  block(1024, {"backup.exe", "/b", "/w", ""}, false);
  block(3328, {"uninst.exe", "", "", ""}, false);
  for (size_t i = 0; i < maint.size(); ++i) block(4096 + 1024 * i, maint[i], true);
  p.u16(12288, static_cast<uint16_t>(maint.size()));
  return p;
}
// Offsets are absolute; lengths 0 mean no response file.
inline Bytes cid_rsp_header(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& lengths) {
  Image r(72, Order::little);
  for (size_t i = 0; i < offsets.size(); ++i) r.u32(4 * i, offsets[i]);
  for (size_t i = 0; i < lengths.size(); ++i) r.u32(36 + 4 * i, lengths[i]);
  return r;
}

}  // namespace cf
