// The token-definition and hardware-parameter files: complete files read,
// and missing, incomplete or damaged ones restored once from their backup.
#include <cstring>
#include <optional>

#include "cm_testenv.h"
#include "mora/co/co_rc.h"

using namespace cm_test;

namespace {

struct Token {
  std::string name, value;
};

// A token-definition file: target name, count, the definitions.
std::string tokens_file(const std::string& target, const std::vector<Token>& defs, int count = -1) {
  // The header takes 68 bytes and each definition 62: the target name starts at byte 0, the count
  // is at 64, two zero bytes follow, and the definitions start at 68. Three definitions make 68 +
  // 3 * 62 = 254 bytes.
  std::string f(68 + 62 * defs.size(), '\0');
  std::memcpy(&f[0], target.data(), target.size());
  // A negative count stands for the true number of definitions. Any other is written as given, so
  // the header can promise more than the file holds: count 2 over one definition gives 130 bytes
  // where 192 are needed.
  uint16_t n = uint16_t(count < 0 ? defs.size() : size_t(count));
  std::memcpy(&f[64], &n, 2);
  for (size_t i = 0; i < defs.size(); ++i) {
    // Name and value are cut to their 12 and 50 bytes so that neither runs into the next field.
    // Shorter text is terminated by the zeros already in the buffer.
    std::memcpy(&f[68 + 62 * i], defs[i].name.data(), std::min<size_t>(defs[i].name.size(), 12));
    std::memcpy(&f[68 + 62 * i + 12], defs[i].value.data(), std::min<size_t>(defs[i].value.size(), 50));
  }
  return f;
}

const std::string kGood = tokens_file("AGENT1", {{"ALPHA", "1"}, {"BETA", "two"}, {"GAMMA", "/x"}});

// The keyword starts at byte 0 and the value at byte 81. Neither is cut to its field, so the
// caller must pass text that fits.
std::string hwp_entry(const std::string& keyword, const std::string& value) {
  std::string e(CM_HWP_ENTRY_SIZE, '\0');
  std::memcpy(&e[0], keyword.data(), keyword.size());
  std::memcpy(&e[81], value.data(), value.size());
  return e;
}

// Builds the image at full size, with both counts in the first four bytes, and shortens it to
// `size` only at the end, so a truncated file still has the counts and entries of a complete one
// up to the cut.
std::string hwp_file(uint16_t d, uint16_t u, size_t size = CM_HWP_SIZE) {
  std::string f(CM_HWP_SIZE, '\0');
  std::memcpy(&f[0], &d, 2);
  std::memcpy(&f[2], &u, 2);
  // The count in the header stays as given while the entries stop at CM_HWP_MAX, so a count that
  // is too large can be tested without writing past the table.
  for (uint16_t i = 0; i < std::min<uint16_t>(d, CM_HWP_MAX); ++i)
    f.replace(4 + CM_HWP_ENTRY_SIZE * i, CM_HWP_ENTRY_SIZE, hwp_entry("D" + std::to_string(i), "dv"));
  for (uint16_t i = 0; i < std::min<uint16_t>(u, CM_HWP_MAX); ++i)
    f.replace(CM_HWP_USER_OFFSET + CM_HWP_ENTRY_SIZE * i, CM_HWP_ENTRY_SIZE, hwp_entry("U" + std::to_string(i), "uv"));
  f.resize(size);
  return f;
}

// An absent `file` or `backup` means that the file does not exist before the call. An absent
// `file_after` means that the content afterwards is not compared, and `logged` lists messages that
// must appear without ruling out others.
struct FileCase {
  const char* what;
  std::optional<std::string> file, backup;
  uint16_t rc;
  std::string senses;             // after the call; "0000/0000": untouched
  std::vector<std::string> logged;
  std::optional<std::string> file_after;  // the file's content afterwards
};

class TokenAndHardwareFiles : public CmTest {
 protected:
  template <class Read>
  void check(const FileCase& c, const std::string& name, const std::string& backup_name, Read read) {
    SCOPED_TRACE(c.what);
    // Both files go first, since a case may leave a restored file behind that the next one would
    // read.
    fs::remove(at(name));
    fs::remove(at(backup_name));
    if (c.file) write_file(at(name), *c.file);
    if (c.backup) write_file(at(backup_name), *c.backup);
    // The log grows over all cases, so only the text added after this length is searched for the
    // case's messages.
    const size_t log_before = log().size();
    CM_RESULT result{};
    EXPECT_EQ(read(&result), c.rc);
    char senses[16];
    std::snprintf(senses, sizeof senses, "%04X/%04X", result.sense1, result.sense2);
    EXPECT_EQ(senses, c.senses);
    // A successful restore must leave the result all zero even though it logs the damage; only a
    // call that fails in the end sets status 2 and senses.
    EXPECT_EQ(result.status, c.senses == "0000/0000" ? 0 : 2);
    std::string new_log = log().substr(log_before);
    for (const auto& m : c.logged) EXPECT_NE(new_log.find(m), std::string::npos) << "not logged: " << m;
    if (c.file_after) {
      EXPECT_EQ(read_file(at(name)), *c.file_after);
    }
  }
};

TEST_F(TokenAndHardwareFiles, TokenDefinitions) {
  std::string zero_first = kGood;
  zero_first[0] = '\0';
  std::string unterminated = kGood;
  std::memset(&unterminated[68], 'N', 12);
  // The backup is tried once. With the file missing and a backup whose first byte is zero, the
  // backup is put in place, found incomplete too, and the answer is 8455 for the damaged content,
  // not 8449 for the missing file.
  const FileCase cases[] = {
      {"complete", kGood, std::nullopt, 0, "0000/0000", {}, kGood},
      {"zero first byte, good backup", zero_first, kGood, 0, "0000/0000", {"KVXCM174E", "KVXCM050W"}, kGood},
      {"63 bytes", kGood.substr(0, 63), std::nullopt, 8455, "0879/0001", {"KVXCM174E"}, std::nullopt},
      {"no file, no backup", std::nullopt, std::nullopt, 8449, "089A/0001", {"KVXCM182E"}, std::nullopt},
      {"missing, backup incomplete", std::nullopt, zero_first, 8455, "0879/0001", {"KVXCM182E", "KVXCM050W"},
       zero_first},
      {"count above 1012", tokens_file("AGENT1", {}, 1013), std::nullopt, 8455, "0879/0001", {}, std::nullopt},
      {"count past the definitions", tokens_file("AGENT1", {{"A", "1"}}, 2), std::nullopt, 8455, "0879/0001", {},
       std::nullopt},
      {"name without terminator", unterminated, std::nullopt, 8455, "0879/0001", {}, std::nullopt},
  };
  std::vector<char> list(CM_TOKENS_SIZE);
  for (const auto& c : cases)
    check(c, "tokendef.lst", "tokendef.bak",
          [&](CM_RESULT* r) { return cm_read_tokens(ctx(), work().c_str(), list.data(), r); });
  // The cases share `list` and the last one is refused, so the complete file is read again before
  // the buffer is compared.
  check(cases[0], "tokendef.lst", "tokendef.bak",
        [&](CM_RESULT* r) { return cm_read_tokens(ctx(), work().c_str(), list.data(), r); });
  EXPECT_EQ(std::string(list.data(), kGood.size()), kGood);
  // Reading a complete file must not create a backup.
  EXPECT_FALSE(fs::exists(at("tokendef.bak")));
}

TEST_F(TokenAndHardwareFiles, HardwareParameters) {
  const FileCase cases[] = {
      {"3 discovered, 2 user-defined", hwp_file(3, 2), std::nullopt, 0, "0000/0000", {}, std::nullopt},
      {"3 bytes", hwp_file(3, 2).substr(0, 3), std::nullopt, 8455, "0879/0001", {"KVXCM174E"}, std::nullopt},
      {"missing, good backup", std::nullopt, hwp_file(1, 0), 0, "0000/0000", {"KVXCM182E", "KVXCM626W"},
       hwp_file(1, 0)},
      {"129 discovered", hwp_file(129, 0), std::nullopt, 8455, "0879/0001", {}, std::nullopt},
      {"short of its user-defined entries", hwp_file(0, 2, 20800), std::nullopt, 8455, "0879/0001", {},
       std::nullopt},
  };
  std::vector<char> list(CM_HWP_SIZE);
  for (const auto& c : cases)
    check(c, "hwp.lst", "hwp.bak", [&](CM_RESULT* r) { return cm_read_hwp(ctx(), work().c_str(), list.data(), r); });
  check(cases[0], "hwp.lst", "hwp.bak",
        [&](CM_RESULT* r) { return cm_read_hwp(ctx(), work().c_str(), list.data(), r); });
  std::string got(list.data(), list.size());
  // The first four bytes are the two counts. The next checks take the last entry of each table, D2
  // of three and U1 of two, which also proves where each table starts and how far apart its
  // entries are.
  EXPECT_EQ(got.substr(0, 4), hwp_file(3, 2).substr(0, 4));
  EXPECT_EQ(got.substr(4 + 2 * CM_HWP_ENTRY_SIZE, CM_HWP_ENTRY_SIZE), hwp_entry("D2", "dv"));
  EXPECT_EQ(got.substr(CM_HWP_USER_OFFSET + CM_HWP_ENTRY_SIZE, CM_HWP_ENTRY_SIZE), hwp_entry("U1", "uv"));
}

}  // namespace
