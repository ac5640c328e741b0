// Test generator of a database of the previous layout: the catalog file of
// 1024-byte entries, one keyword text file per target (with its hardware
// and installation parameters), per CM status owner and per target group,
// and user_config, written from the layouts the migration reads.
#pragma once
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_cmstat.h"

namespace mig_test {

namespace fs = std::filesystem;

struct OldCatEntry {
  std::string name;  // dotted; empty for a free entry
  std::string description;
  std::string local_name;
};

struct OldTarget {
  std::string name;
  std::string type;  // word of TARGET TYPE
  std::string net;   // NETWORK ID, empty for a local target
  std::string ren;   // SHORT NAME
  std::vector<std::string> users;
  std::vector<std::pair<std::string, std::string>> hw;   // its hardware parameter file
  std::vector<std::pair<std::string, std::string>> prm;  // its parameter file
};

struct OldGroup {
  std::string name;
  std::string type;
  std::vector<std::string> members;
};

inline void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The catalog file: entry n at n * 1024.
inline void write_catalog(CO_CTX ctx, const fs::path& db, const std::vector<OldCatEntry>& entries) {
  std::string data(entries.size() * 1024, '\0');
  for (size_t n = 0; n < entries.size(); ++n) {
    auto* e = reinterpret_cast<uint8_t*>(data.data() + n * 1024);
    const OldCatEntry& c = entries[n];
    if (c.name.empty()) {
      put_u32(e, UINT32_MAX);
      put_u32(e + 656, UINT32_MAX);
      continue;
    }
    dc_glob glob;
    co_dot_to_glob(ctx, &glob, c.name.c_str());
    std::memcpy(e, &glob, sizeof glob);
    put_u32(e + 76, CLASS_SOFTWARE | n);
    e[80] = co_find_subtree(ctx, &glob);
    e[81] = 0x11;
    std::memcpy(e + 92, c.description.c_str(), c.description.size());
    std::memcpy(e + 336, "850", 3);
    uint16_t a = 7, b = 9;
    std::memcpy(e + 340, &a, 2);
    std::memcpy(e + 342, &b, 2);
    put_u32(e + 344, 0x01020304);
    std::memcpy(e + 348, c.local_name.c_str(), c.local_name.size());
    e[604] = 0x42;
    e[652] = 1;
    e[653] = 2;
    e[654] = 3;
  }
  msg_test::write_file(db / "catalog", data);
}

inline std::string target_text(const OldTarget& t) {
  std::string s = "# target of the previous release\nDESCRIPTION: target " + t.name + "\nTARGET TYPE: " + t.type +
                  "\nTARGET OS: WINDOWS\n";
  if (!t.net.empty()) s += "NETWORK ID: " + t.net + "\n";
  s += "SHORT NAME: " + t.ren + "\nCM WINDOW START: 8:30\nCM WINDOW STOP: 17:45\nLOG LEVEL: d\n";
  s += "LAN ADDRESS: 10.0.0.1\nCUSTOMER NAME: Customer of " + t.name + "\nMANAGER ADDRESS: Street 1\n";
  s += "MANAGER ADDRESS: Town\nNUMBER OF PARMS: 1\nHARDWARE PARMS: CPU=486\n";
  s += "NUMBER OF USERS: " + std::to_string(t.users.size()) + "\n";
  for (const auto& u : t.users) s += "USER: " + u + "\n";
  return s;
}

inline std::string parms_text(const std::vector<std::pair<std::string, std::string>>& parms, const char* sep) {
  std::string s = "NUMBER OF PARMS: " + std::to_string(parms.size()) + "\n";
  for (const auto& [name, value] : parms)
    s += (std::string(sep) == "=" ? "HARDWARE PARMS: " + name + "=" : name + ": ") + value + "\n";
  return s;
}

inline void write_target(const fs::path& db, const OldTarget& t, const char* dir = "target_config") {
  fs::create_directories(db / dir);
  fs::create_directories(db / "target_hw");
  fs::create_directories(db / "parms");
  msg_test::write_file(db / dir / t.name, target_text(t));
  if (!t.hw.empty()) msg_test::write_file(db / "target_hw" / t.name, parms_text(t.hw, "="));
  if (!t.prm.empty()) msg_test::write_file(db / "parms" / t.name, parms_text(t.prm, ":"));
}

// The CM status file of a target: 38-byte entries {cat index, status, ...}.
inline std::string cms_bytes(const std::vector<std::pair<uint16_t, uint8_t>>& entries) {
  std::string data;
  for (auto [index, status] : entries) {
    cms_rec r = {};
    r.cat_index = index;
    r.status = status;
    r.data[0] = static_cast<uint8_t>(index + 1);
    data.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return data;
}

inline void write_cms(const fs::path& db, const std::string& target,
                      const std::vector<std::pair<uint16_t, uint8_t>>& entries) {
  fs::create_directories(db / "cm_status");
  msg_test::write_file(db / "cm_status" / target, cms_bytes(entries));
}

inline void write_group(const fs::path& db, const OldGroup& g) {
  fs::create_directories(db / "target_group");
  std::string s = "DESCRIPTION: group " + g.name + "\nSHORT NAME: " + "SG" + "\nTARGET TYPE: " + g.type +
                  "\nTARGET OS: DOS\nNUMBER OF TARGETS: " + std::to_string(g.members.size()) +
                  "\nNUMBER OF TSPS: 2\n";
  for (const auto& m : g.members) s += "TARGET: " + m + "\n";
  msg_test::write_file(db / "target_group" / g.name, s);
}

inline void write_user_config(const fs::path& db) {
  msg_test::write_file(db / "user_config",
                       "CONFIG_USER: VIEW\nCM_USER: INSTALL\nCONFIG_PREP: MODIFY\nPREP_PREP: MODIFY\n"
                       "CONFIG_ADMN: MODIFY\nCM_ADMN: ALL\nDIST_ADMN: ALL\nTARGET_ADMN: OWN_TARGET\n");
}

// The standard previous-layout database of the tests: this server ("ws1",
// the installation's workstation), a local client, a server and a client of
// another network, and a target whose network has no server there.
inline std::vector<OldTarget> standard_targets() {
  return {
      {"ws1", "push", "", "WS1", {"Administrator"}, {{"CPU", "486"}}, {}},
      {"alpha", "pull", "", "ALPHA", {"fred", "bad name"}, {{"RAM", "16"}, {"DISK", "540"}},
       {{"LANG", "EN"}, {"TZ", "CET"}}},
      {"remsrv", "remote", "NET2", "NET2", {}, {}, {}},
      {"remcli", "remote", "NET2", "C1", {"fred"}, {}, {}},
      {"orphan", "push", "NET3", "X", {}, {}, {}},
  };
}

inline void write_standard(CO_CTX ctx, const fs::path& db) {
  write_catalog(ctx, db, {{"A.B.REF", "first", "/opt/a"}, {"A.C", "second", ""}, {}, {"D.E.F", "fourth", ""},
                          {"X", "fifth", ""}});
  for (const auto& t : standard_targets()) write_target(db, t);
  write_cms(db, "alpha", {{0, 0x80}, {0xFFFF, 0}, {3, 0x20}});
  write_cms(db, "ws1", {{1, 0x80}});
  write_group(db, {"G1", "push", {"alpha", "remcli"}});
  write_group(db, {"G2", "focal", {}});
  write_user_config(db);
}

}  // namespace mig_test
