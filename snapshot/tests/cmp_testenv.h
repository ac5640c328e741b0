// What the comparisons' tests share: the sandbox machine of snap_testenv.h
// with the saved copies in C:\WORK\SAVED, the test driver `snpcmp` run as a
// process into C:\PKG\SNAPUPD.MOD (the log without error blocks), and the
// round trip: the old state laid again at the live file and the written
// modification file replayed on it by `snapupd`.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "snapshot/tests/snap_testenv.h"

namespace cmp_test {

namespace fs = std::filesystem;

inline constexpr const char* kModName = "C:\\PKG\\SNAPUPD.MOD";

struct Compared {
  int code = -1;
  std::optional<std::string> mod;  // none: no modification file was written
  std::vector<std::string> log;
};

// One row of a round-trip table: the saved and the live text, the
// modification file ("" none), and the live text after the replay where
// the statements cannot rebuild the new one (none: the new text).
struct Row {
  const char* what;
  std::string old_text, new_text, mod;
  std::optional<std::string> replayed = std::nullopt;
  std::vector<std::string> log = {};
};

class Compare : public snap_test::Machine {
 protected:
  // A fresh pair: no modification file, no saved copies, no old log.
  void clear() {
    fs::remove(at("PKG/SNAPUPD.MOD"));
    fs::remove_all(work() / "SAVED");
    fs::create_directories(work() / "SAVED");
    fs::create_directories(at("PKG"));
  }
  void save(const std::string& file, const std::string& text) const { put("WORK/SAVED/" + file, text); }

  Compared compare(const std::string& kind, const std::string& old_name, const std::string& new_name,
                   const std::vector<std::string>& options = {}) {
    fs::remove(work() / "SHTBX.LOG");
    std::vector<std::string> words{kind, old_name, new_name, kModName};
    words.insert(words.end(), options.begin(), options.end());
    Compared c;
    c.code = run_program("snpcmp", words, {"SHTBXTRC=off"});
    if (fs::exists(at("PKG/SNAPUPD.MOD"))) c.mod = get("PKG/SNAPUPD.MOD");
    c.log = snap_test::log_lines(snap_test::read_file(work() / "SHTBX.LOG"));
    return c;
  }

  // A fresh pair and a first comparison's statement, which a comparison
  // that stops after it must leave in place: the modification file then.
  std::string compare_first() {
    clear();
    save("WIN.INI", "[windows]\nspooler=yes\n");
    put("WINDOWS/WIN.INI", "[windows]\nspooler=no\n");
    EXPECT_EQ(compare("ini", "C:\\WORK\\SAVED\\WIN.INI", "C:\\WINDOWS\\WIN.INI").code, 0);
    return "[WIN.INI]\nAddUniqueKeyPrf(windows,spooler)\nno\n";
  }

  // Lays `old_text` at the live file again and replays the modification
  // file: the live file afterwards.
  std::string replay(const std::string& live, const std::string& old_text) {
    put(live, old_text);
    const snap_test::Ran r = snapupd({std::string("/MOD:") + kModName, "/DRIVE:C:\\PKG"});
    EXPECT_EQ(r.code, 0) << snap_test::joined(r.log);
    return get(live);
  }

  // Compares each row's pair and replays what it wrote; `run` does one
  // comparison of the pair laid by `lay`.
  template <typename Lay, typename Run>
  void round_trips(const std::vector<Row>& rows, const std::string& live, Lay lay, Run run) {
    for (const Row& row : rows) {
      clear();
      lay(row);
      const Compared c = run(row);
      EXPECT_EQ(c.code, 0) << row.what << "\n" << snap_test::joined(c.log);
      EXPECT_EQ(c.log, row.log) << row.what;
      EXPECT_EQ(c.mod.value_or(""), row.mod) << row.what;
      EXPECT_EQ(c.mod.has_value(), !row.mod.empty()) << row.what << ": no statement, no file";
      if (row.mod.empty()) continue;
      EXPECT_EQ(replay(live, row.old_text), row.replayed.value_or(row.new_text)) << row.what;
    }
  }
};

}  // namespace cmp_test
