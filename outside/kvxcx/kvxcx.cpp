// The installation's user exits: the four entries that the base library
// calls with the request information record (RR_INFO, mora/co/uexit.h).
// This installation does nothing at those points: every exit returns, and
// a request exit answers 0 ("go on") in its result word. While
// KVXCX_RECORD names a file, each call is recorded there (kvxcx_record.h),
// so that tests of the programs that call the exits see them.
//
// It also holds the change-management process's file-name exit, which
// keeps the resolved local name as it is, and the secure key of change
// files (kvxcx.h): made by the build from the objects' checksums, checked
// by the install driver against the checksums it finds.
//
// Verification (cx_vercm): this installation knows what is on the machine
// from its fileset table "kvxvercm.tbl" in the installation directory
// (`kvxcfg`), one line per fileset:
//   <fileset tag> <state byte> <flag> <state out>     (bytes hexadecimal)
//   <fileset tag> fail <code>                          (the exit fails)
// A fileset the table does not name is left as it is, and so is the state
// out; without a table every fileset is.
//
// Mounts (cx_mount_fs, cx_unmount_fs): this host's stand-in for a network
// file system is a symbolic link. The directory KVXCX_LAN (unset: "/")
// holds one directory per server of the network; mounting a remote
// directory links the mount point to <LAN>/<server>/<exported directory>.
// The exported name is taken as components below its server's directory
// ("." and ".." dropped), so a mount never reaches outside it.
//   mount:   0 linked; 4 the link is there already; 8 the mount point is
//            something else that is not an empty directory; 12 nothing is
//            exported there (or the link cannot be made).
//   unmount: 0 the link removed; 4 nothing mounted there; 16 the mount
//            point is not a link of ours.
#include "outside/kvxcx/kvxcx.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mora/co/glob.h"
#include "mora/co/uexit.h"
#include "outside/kvxcx/kvxcx_record.h"

#define KVXCX_EXPORT extern "C" __attribute__((visibility("default")))

KVXCX_EXPORT void sx_server_request(RR_INFO* info, uint16_t* result) {
  kvxcx::record_call(__func__, info, result);
  if (result != nullptr) *result = 0;
}

KVXCX_EXPORT void sx_server_report(RR_INFO* info) { kvxcx::record_call(__func__, info, nullptr); }

KVXCX_EXPORT void cx_daca_request(RR_INFO* info, uint16_t* result) {
  kvxcx::record_call(__func__, info, result);
  if (result != nullptr) *result = 0;
}

KVXCX_EXPORT void cx_daca_report(RR_INFO* info) { kvxcx::record_call(__func__, info, nullptr); }

KVXCX_EXPORT void cx_daca_filename(dc_glob*, char*) {}

namespace {

constexpr size_t kKeyChars = 31;

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// The key text of the checksums: 31 hexadecimal digits of two folds.
void key_of(const uint32_t* crcs, uint16_t count, char (&out)[kKeyChars + 1]) {
  uint64_t a = mix(1, count), b = mix(2, count);
  for (uint16_t i = 0; i < count; ++i) {
    a = mix(a, crcs[i]);
    b = mix(b, uint64_t{crcs[i]} << 32 | i);
  }
  std::snprintf(out, sizeof out, "%016llx%015llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b >> 4));
}

bool no_key(const char* key, uint16_t key_len) {
  return key == nullptr || std::all_of(key, key + key_len, [](char c) { return c == 0; });
}

bool well_formed(const char* key, uint16_t key_len) {
  if (key_len <= kKeyChars || key[kKeyChars] != '\0') return false;
  return std::all_of(key, key + kKeyChars, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

KVXCX_EXPORT void cx_set_secure_key(const uint32_t* crcs, uint16_t count, char* key, uint16_t key_len) {
  if (count == 0 || crcs == nullptr || key == nullptr || key_len <= kKeyChars) return;
  char text[kKeyChars + 1];
  key_of(crcs, count, text);
  std::memcpy(key, text, sizeof text);
}

KVXCX_EXPORT void cx_check_secure_key(const char* key, uint16_t key_len, uint16_t* refuse) {
  if (refuse != nullptr && !no_key(key, key_len) && !well_formed(key, key_len)) *refuse = 1;
}

KVXCX_EXPORT void cx_check_crcs(const uint32_t* crcs, uint16_t count, const char* key, uint16_t key_len,
                                uint16_t* refuse) {
  if (refuse == nullptr || no_key(key, key_len)) return;
  char text[kKeyChars + 1];
  key_of(crcs, count, text);
  if (!well_formed(key, key_len) || std::memcmp(key, text, sizeof text) != 0) *refuse = 1;
}

namespace {

namespace fs = std::filesystem;

std::string field(const void* record, size_t at, size_t size) {
  const char* p = static_cast<const char*>(record) + at;
  return std::string(p, strnlen(p, size));
}

// <LAN>/<server>/<exported>, the exported name kept below its server.
fs::path exported_path(const void* record) {
  const char* lan = std::getenv("KVXCX_LAN");
  fs::path out = fs::path(lan != nullptr && lan[0] != '\0' ? lan : "/") / fs::path(field(record, 0, 64)).filename();
  for (const fs::path& part : fs::path(field(record, 64, 256)).relative_path())
    if (part != "." && part != "..") out /= part;
  return out;
}

}  // namespace

KVXCX_EXPORT uint32_t cx_mount_fs(const void* record, uint32_t* handle, uint16_t) {
  const fs::path mount = field(record, 384, 256);
  const fs::path source = exported_path(record);
  std::error_code ec;
  if (fs::is_symlink(mount, ec)) return fs::read_symlink(mount, ec) == source ? 4 : 8;
  if (fs::exists(mount, ec)) {
    if (!fs::is_directory(mount, ec) || !fs::is_empty(mount, ec)) return 8;
    fs::remove(mount, ec);
  }
  if (!fs::is_directory(source, ec)) return 12;
  fs::create_directories(mount.parent_path(), ec);
  fs::create_directory_symlink(source, mount, ec);
  if (ec) return 12;
  if (handle != nullptr) *handle = 1;
  return 0;
}

KVXCX_EXPORT uint32_t cx_unmount_fs(const void* record, uint32_t* handle, uint16_t) {
  const fs::path mount = field(record, 384, 256);
  std::error_code ec;
  if (!fs::is_symlink(mount, ec)) return fs::exists(mount, ec) ? 16 : 4;
  if (!fs::remove(mount, ec)) return 16;
  if (handle != nullptr) *handle = 0;
  return 0;
}

namespace {

constexpr size_t kFilesetTag = 145;
constexpr size_t kFilesetState = 467;
constexpr size_t kFilesetFlag = 468;

struct TableRow {
  bool found = false;
  bool fails = false;
  unsigned state = 0, flag = 0, out = 0, code = 0;
};

TableRow table_row(const std::string& tag) {
  TableRow row;
  const char* dir = std::getenv("kvxcfg");
  if (dir == nullptr) return row;
  std::ifstream in(fs::path(dir) / "kvxvercm.tbl");
  for (std::string text; std::getline(in, text);) {
    std::istringstream line(text);
    std::string name, first;
    if (!(line >> name >> first) || name != tag) continue;
    row.found = true;
    if (first == "fail") {
      row.fails = true;
      line >> std::hex >> row.code;
      if (row.code == 0) row.code = 1;
    } else {
      row.state = static_cast<unsigned>(std::strtoul(first.c_str(), nullptr, 16));
      line >> std::hex >> row.flag >> row.out;
    }
    return row;
  }
  return row;
}

uint16_t answer_vercm(uint8_t* rec, uint8_t* state_out) {
  const TableRow row = table_row(field(rec, 0, kFilesetTag));
  if (!row.found) return 0;
  if (row.fails) return static_cast<uint16_t>(row.code);
  rec[kFilesetState] = static_cast<uint8_t>(row.state);
  const uint16_t flag = static_cast<uint16_t>(row.flag);
  std::memcpy(rec + kFilesetFlag, &flag, sizeof flag);
  if (state_out != nullptr) *state_out = static_cast<uint8_t>(row.out);
  return 0;
}

}  // namespace

KVXCX_EXPORT uint16_t cx_vercm(const char* type_name, const void* product, void* fileset, uint8_t* state_out) {
  if (fileset == nullptr) return 0;
  auto* rec = static_cast<uint8_t*>(fileset);
  const uint16_t rc = answer_vercm(rec, state_out);
  uint16_t flag;
  std::memcpy(&flag, rec + kFilesetFlag, sizeof flag);
  char line[512];
  std::snprintf(line, sizeof line, "cx_vercm type=%s product=%s fileset=%s state=%02x flag=%u out=%02x result=%u",
                type_name != nullptr ? type_name : "", product != nullptr ? field(product, 0, 145).c_str() : "",
                field(rec, 0, kFilesetTag).c_str(), unsigned{rec[kFilesetState]}, unsigned{flag},
                state_out != nullptr ? unsigned{*state_out} : 0u, unsigned{rc});
  kvxcx::record_line(line);
  return rc;
}
