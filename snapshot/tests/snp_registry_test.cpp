// The registry snapshot: the dump and its index as golden text, the
// difference after each kind of change (every type found unchanged when
// nothing changed, a new value, a new key, "@", the PATH's new parts, a
// deleted value or key, type 3 in hex, names and data with line ends left
// out), and the difference imported by the update pass giving the machine
// after the install.
#include <algorithm>
#include <fstream>

#include "platform/registry.h"
#include "snapshot/snp_log.h"
#include "snapshot/tests/snap_testenv.h"
#include "snapshot/win95/reg_import.h"
#include "snapshot/win95/snp_registry.h"

namespace {

namespace fs = std::filesystem;
using snap_test::log_lines;
using snap_test::read_file;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view kHklm = plat::kHiveLocalMachine;
// PATH under this key is the one value whose difference holds just the added directories, where
// other values are taken whole.
const std::string kEnv = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// A string_view made from a bare literal ends at the first zero, so callers build a std::string
// with an explicit length: ("Acme\0", 5) keeps the terminator as the fifth byte.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An empty name means the key's default value, which the dump writes as "@".
struct Value {
  std::string key, name;
  uint32_t type;
  Bytes data;
};

// One value of every type the dump writes.
const std::vector<Value> kBase = {
    {"SOFTWARE\\Vendor", "Name", plat::kRegSz, bytes(std::string("Acme\0", 5))},
    {"SOFTWARE\\Vendor", "", plat::kRegSz, bytes(std::string("dflt\0", 5))},
    {"SOFTWARE\\Vendor", "Blank", plat::kRegSz, bytes(std::string("\0", 1))},
    {"SOFTWARE\\Vendor", "Nothing", plat::kRegSz, {}},
    {"SOFTWARE\\Vendor", "Home", plat::kRegExpandSz, bytes(std::string("%HOME%\\x\0", 9))},
    {"SOFTWARE\\Vendor", "Count", plat::kRegDword, {5, 0, 0, 0}},
    {"SOFTWARE\\Vendor", "Big", plat::kRegDwordBigEndian, {0, 0, 1, 2}},
    {"SOFTWARE\\Vendor", "List", plat::kRegMultiSz, bytes(std::string("a\0bc\0\0", 6))},
    {"SOFTWARE\\Vendor", "NoList", plat::kRegMultiSz, {0, 0}},
    {"SOFTWARE\\Vendor", "Raw", plat::kRegBinary, {}},
    {"SOFTWARE\\Vendor", "Wide", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"SOFTWARE\\Vendor\\Old", "Gone", plat::kRegSz, bytes(std::string("x\0", 2))},
    {kEnv, "PATH", plat::kRegExpandSz, bytes(std::string("C:\\WINDOWS;C:\\BIN\0", 18))},
};

// The helpers that change the registry are public because the table's functions reach them through
// a const Registry&, and protected members of a base cannot be used that way from a derived test
// class.
class Registry : public snap_test::LoggedMachine {
 protected:
  std::string hive_file() const { return install_->dir() + "/.platform/registry/HKLM"; }

 public:
  // The changes the table's rows make.
  void set(const Value& v) const {
    ASSERT_EQ(plat::reg_create_key(kHklm, v.key), 0);
    ASSERT_EQ(plat::reg_set_value(kHklm, v.key, v.name, v.type, v.data), 0);
  }
  // Deleting the hive's file also takes away what a test added, so every row, and the import
  // test's target machine, starts from the same state.
  void lay_base() const {
    fs::remove(hive_file());
    for (const Value& v : kBase) set(v);
  }
  // Takes the lines of the hive's file that hold `text` away (the registry
  // has no deletion of its own).
  void drop_from_hive(const std::string& text) const {
    // The match is a plain substring over the whole line, so `text` must be chosen to occur only
    // in lines that should go. The stream is closed before the same file is written again.
    std::ifstream in(hive_file());
    std::string kept;
    for (std::string line; std::getline(in, line);)
      if (line.find(text) == std::string::npos) kept += line + "\n";
    in.close();
    snap_test::write_file(hive_file(), kept);
  }

 protected:
  std::vector<std::string> logged() const { return log_lines(read_file(log_)); }
  // The work directory and its install directory below it.
  static SnpPass pass_in(const std::string& install_dir) {
    SnpPass pass;
    pass.work_dir = "C:\\WORK";
    pass.install_dir = install_dir;
    return pass;
  }
  const SnpPass pass_ = pass_in("C:\\WORK\\INST");
};

TEST_F(Registry, TheDumpHoldsEveryKeyAndValueAndTheIndexPointsAtEachKeyLine) {
  lay_base();
  ASSERT_EQ(snp_registry_pre(pass_), 0);
  const std::string k = "[HKEY_LOCAL_MACHINE\\";
  // Each value is a "name=type=size" line and its data. Blank, one zero byte, has an empty data
  // line, whereas Nothing, zero bytes, has none. Both DWORD types are read low byte first, so {0,
  // 0, 1, 2} gives 0x02010000. In a list each string follows its four-digit length: "a" and "bc"
  // give 0x0001a0x0002bc. Type 11 is written as hex bytes. Keys outside kBase come with a fresh
  // hive.
  EXPECT_EQ(get("WORK/PREREG"),
            "REGEDIT\r\n" + k + "SOFTWARE]\r\n\r\n" + k + "SOFTWARE\\Microsoft]\r\n\r\n" + k +
                "SOFTWARE\\Microsoft\\Windows NT]\r\n\r\n" + k + "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n\r\n" +
                k + "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList]\r\n\r\n" + k +
                "SOFTWARE\\Vendor]\r\n"
                "Name=1=5\r\nAcme\r\n"
                "@=1=5\r\ndflt\r\n"
                "Blank=1=1\r\n\r\n"
                "Nothing=1=0\r\n"
                "Home=2=9\r\n%HOME%\\x\r\n"
                "Count=4=4\r\n0x00000005\r\n"
                "Big=5=4\r\n0x02010000\r\n"
                "List=7=6\r\n0x0001a0x0002bc\r\n"
                "NoList=7=2\r\n0x0000\r\n"
                "Raw=3=0\r\n\r\n"
                "Wide=11=8\r\n0102030405060708\r\n\r\n" +
                k + "SOFTWARE\\Vendor\\Old]\r\nGone=1=2\r\nx\r\n\r\n" + k + "SYSTEM\\CurrentControlSet]\r\n\r\n" + k +
                "SYSTEM\\CurrentControlSet\\Control]\r\n\r\n" + k +
                "SYSTEM\\CurrentControlSet\\Control\\Session Manager]\r\n\r\n" + k +
                "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management]\r\n"
                "PagingFiles=7=1\r\n0x0000\r\n\r\n" +
                k + kEnv + "]\r\nPATH=2=18\r\nC:\\WINDOWS;C:\\BIN\r\n\r\n");
  const std::string dump = get("WORK/PREREG");
  std::istringstream index(get("WORK/PREKEY"));
  size_t keys = 0;
  for (std::string line; std::getline(index, line); ++keys) {
    ASSERT_EQ(line.substr(line.size() - 1), "\r");
    // An index line is the key line, its byte offset in the dump and "\r". The search runs from
    // the end because a key's name may itself hold a bracket, and stoul stops at the "\r". The
    // first offset is 9, the length of "REGEDIT\r\n".
    const size_t close = line.rfind(']');
    const std::string key = line.substr(0, close + 1);
    const size_t offset = std::stoul(line.substr(close + 1));
    EXPECT_EQ(dump.substr(offset, key.size() + 2), key + "\r\n") << line;
    if (keys == 0) {
      EXPECT_EQ(line, "[HKEY_LOCAL_MACHINE\\SOFTWARE]9\r");
    }
  }
  EXPECT_EQ(keys, 12u);
}

TEST_F(Registry, TheDifferenceHoldsWhatIsNewOrChanged) {
  const std::string vendor = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n";
  const struct {
    const char* what;
    std::function<void(const Registry&)> change;
    std::string delta;  // "" : no DELTAREG
  } cases[] = {
      {"nothing changed: every type compares unchanged", [](const Registry&) {}, ""},
      {"a new value in an existing key",
       [](const Registry& r) { r.set({"SOFTWARE\\Vendor", "New", plat::kRegSz, bytes(std::string("x\0", 2))}); },
       vendor + "New=1=2\r\nx\r\n\r\n"},
      {"a new key with two values, before keys that are found again",
       [](const Registry& r) {
         // The new key comes between keys that the pre pass recorded, so the comparison must find
         // its place again afterwards and not report the following keys as new.
         r.set({"SOFTWARE\\Microsoft\\Acme", "A", plat::kRegSz, bytes(std::string("1\0", 2))});
         r.set({"SOFTWARE\\Microsoft\\Acme", "B", plat::kRegDword, {2, 0, 0, 0}});
       },
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Acme]\r\nA=1=2\r\n1\r\nB=4=4\r\n0x00000002\r\n\r\n"},
      {"a new key without values", [](const Registry&) { ASSERT_EQ(plat::reg_create_key(kHklm, "SOFTWARE\\Empty"), 0); },
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\r\n\r\n"},
      {"the default value changed",
       [](const Registry& r) { r.set({"SOFTWARE\\Vendor", "", plat::kRegSz, bytes(std::string("other\0", 6))}); },
       vendor + "@=1=6\r\nother\r\n\r\n"},
      {"a value changed its type",
       [](const Registry& r) { r.set({"SOFTWARE\\Vendor", "Count", plat::kRegBinary, {5, 0, 0, 0}}); },
       vendor + "Count=3=4\r\n05000000\r\n\r\n"},
      {"the system path gained a directory",
       [](const Registry& r) {
         // The size belongs to the shortened data: ";C:\NEWAPP" is ten characters, and the
         // terminating zero makes 11.
         r.set({kEnv, "PATH", plat::kRegExpandSz, bytes(std::string("C:\\WINDOWS;C:\\NEWAPP;C:\\BIN\0", 28))});
       },
       "[HKEY_LOCAL_MACHINE\\" + kEnv + "]\r\nPATH=2=11\r\n;C:\\NEWAPP\r\n\r\n"},
      {"a deleted value and a deleted key leave no trace",
       [](const Registry& r) {
         // The key's line and the line of its value are removed separately, since the filter works
         // line by line.
         r.drop_from_hive("=Count");
         r.drop_from_hive("Vendor\\Old");
         r.drop_from_hive("=Gone");
       },
       ""},
      {"type 3 as hex", [](const Registry& r) { r.set({"SOFTWARE\\Vendor", "Bin", plat::kRegBinary, {1, 171}}); },
       vendor + "Bin=3=2\r\n01ab\r\n\r\n"},
      {"names and data with line ends are left out",
       [](const Registry& r) {
         // A line end inside a name or data would break the line format of the dump. Such entries
         // are logged, and the pass still returns 0.
         r.set({"SOFTWARE\\Vendor", "Bad\nName", plat::kRegSz, bytes(std::string("x\0", 2))});
         r.set({"SOFTWARE\\Vendor", "Lines", plat::kRegSz, bytes(std::string("two\r\nlines\0", 11))});
         r.set({"SOFTWARE\\Bad\nKey", "A", plat::kRegSz, bytes(std::string("x\0", 2))});
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_base();
    ASSERT_EQ(snp_registry_pre(pass_), 0);
    c.change(*this);
    // This failure must leave PREREG and PREKEY in place, because the next call succeeds with the
    // same records once the directory exists.
    ASSERT_EQ(snp_registry_post(pass_), 24) << "no install directory";
    fs::create_directories(work() / "INST");
    ASSERT_EQ(snp_registry_post(pass_), 0);
    if (c.delta.empty()) EXPECT_FALSE(fs::exists(work() / "INST/DELTAREG"));
    else EXPECT_EQ(get("WORK/INST/DELTAREG"), "REGEDIT\r\n" + c.delta);
    EXPECT_FALSE(fs::exists(work() / "PREKEY"));
    EXPECT_FALSE(fs::exists(work() / "PREREG"));
    // Without this the next row would find the install directory and its expected 24 would not
    // come.
    fs::remove_all(work() / "INST");
  }
  // The log collects the lines of all rows, so it is read once after the loop. A line end in a
  // name is logged as a backslash and an "n".
  const std::vector<std::string> log = logged();
  for (const char* left : {"SOFTWARE\\Vendor\\Bad\\nName", "SOFTWARE\\Vendor\\Lines", "SOFTWARE\\Bad\\nKey"})
    EXPECT_NE(std::find(log.begin(), log.end(), left), log.end()) << left;
  EXPECT_NE(std::find(log.begin(), log.end(), "(E) Unexpected error detected"), log.end());
  // C:\WORK exists, so here the 24 can only come from the missing records, not from a missing
  // install directory.
  EXPECT_EQ(snp_registry_post(pass_in("C:\\WORK")), 24) << "no records of the pre pass";
}

TEST_F(Registry, TheImportedDifferenceGivesTheMachineAfterTheInstall) {
  lay_base();
  ASSERT_EQ(snp_registry_pre(pass_), 0);
  std::vector<Value> added;
  // Copying Vendor's values to a key unknown to the pre pass sends every type of kBase through
  // dump, difference and import, including data of zero length.
  for (const Value& v : kBase)
    if (v.key == "SOFTWARE\\Vendor") added.push_back({"SOFTWARE\\Acme", v.name, v.type, v.data});
  added.push_back({"SOFTWARE\\Vendor", "", plat::kRegSz, bytes(std::string("new default\0", 12))});
  added.push_back({kEnv, "PATH", plat::kRegExpandSz, bytes(std::string("C:\\NEWAPP;C:\\WINDOWS;C:\\BIN;C:\\TOOLS\0", 37))});
  for (const Value& v : added) set(v);
  fs::create_directories(work() / "INST");
  ASSERT_EQ(snp_registry_post(pass_), 0);
  // The machine is set back to its state before the install, so that whatever is found below can
  // only have come from the import.
  lay_base();
  ASSERT_EQ(upd_import_registry((work() / "INST/DELTAREG").string(), "DELTAREG"), 0);
  for (const Value& v : added) {
    plat::RegValue got;
    ASSERT_EQ(plat::reg_query_value(kHklm, v.key, v.name, got), 0) << v.key << "\\" << v.name;
    EXPECT_EQ(got.type, v.type) << v.name;
    // PATH is left out here because its parts are joined in another order than on the installed
    // machine. C:\NEWAPP stood first there, but the difference holds only ";C:\NEWAPP;C:\TOOLS",
    // which goes behind the target's own path.
    if (v.key != kEnv) {
      EXPECT_EQ(got.data, v.data) << v.name;
    }
  }
  std::string path;
  ASSERT_EQ(plat::reg_query_string(kHklm, kEnv, "PATH", path), 0);
  EXPECT_EQ(path, "C:\\WINDOWS;C:\\BIN;C:\\NEWAPP;C:\\TOOLS") << "the new parts joined to the target's own";
}

TEST(NewPathParts, OnlyComponentsTheStoredPathLacks) {
  const struct {
    const char* current;
    const char* stored;
    const char* parts;
  } cases[] = {
      {"C:\\WINDOWS;C:\\NEWAPP;C:\\BIN", "C:\\WINDOWS;C:\\BIN", ";C:\\NEWAPP"},
      {"C:\\A;C:\\NEWAPP;C:\\TOOLS", "C:\\A", ";C:\\NEWAPP;C:\\TOOLS"},
      {"C:\\A", "C:\\A;C:\\GONE", ""},
      {"C:\\A;C:\\B", "", ";C:\\A;C:\\B"},  // each with its separator, to join any target's path
      {"c:\\a", "C:\\A", ";c:\\a"},          // compared exactly
  };
  // In the first row C:\WINDOWS and C:\BIN are both stored, so just ";C:\NEWAPP" is left. A
  // directory that only the stored path has, such as C:\GONE, adds nothing.
  for (const auto& c : cases) EXPECT_EQ(snp_new_path_parts(c.current, c.stored), c.parts) << c.current;
}

}  // namespace
