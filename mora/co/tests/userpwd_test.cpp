// Users, rights and passwords: authority from group memberships, stored
// passwords and their check, the scrambler for every kind of key, and the
// console prompts driven through a pseudo-terminal.
#include "mora/co/userpwd.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mora/co/tests/task_env.h"

namespace {

TEST(Authority, TheHighestRightOfTheGroupsWins) {
  using G = std::vector<std::string>;
  struct Case {
    G groups;
    uint16_t want;
  } cases[] = {
      {{}, CO_AUTH_NONE},
      {{"users", "staff"}, CO_AUTH_NONE},
      {{"KVXUSER"}, CO_AUTH_USER},
      {{"KVXUSER", "KVXBLD"}, CO_AUTH_BUILDER},
      {{"KVXBLD", "KVXUSER"}, CO_AUTH_BUILDER},
      {{"KVXADMN", "KVXBLD", "KVXUSER"}, CO_AUTH_ADMIN},
      {{"KVXUSER", "KVXADMN"}, CO_AUTH_ADMIN},
      {{"kvxadmn"}, CO_AUTH_NONE},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& g : c.groups) shown += g + " ";
    EXPECT_EQ(co_internal::authority_of_groups(c.groups), c.want) << shown;
  }
}

class UserPwd : public TaskTest {};

TEST_F(UserPwd, TheAdministratorAndUnknownUsers) {
  uint16_t a = 0;
  co_get_uauth(ctx(), "root", nullptr, &a);
  EXPECT_EQ(a, CO_AUTH_ADMIN);
  co_get_uauth(ctx(), "no-such-user-kvx", nullptr, &a);
  EXPECT_EQ(a, CO_AUTH_NONE);
  EXPECT_LOGGED("KVXCO008E");
}

TEST_F(UserPwd, AStoredPasswordAcceptsThatPasswordOnly) {
  char first[16] = "secret1", second[16] = "secret1";
  co_crypt_pwd(ctx(), first);
  co_crypt_pwd(ctx(), second);
  EXPECT_EQ(std::strlen(first), CO_STORED_PWD_LEN);
  EXPECT_EQ(std::string(first).find("secret"), std::string::npos);
  for (char c : std::string(first)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/');
  EXPECT_EQ(co_check_pwd(ctx(), "secret1", first), 0);
  EXPECT_EQ(co_check_pwd(ctx(), "secret1", second), 0);
  for (const char* wrong : {"secret2", "Secret1", "secret", "secret11", ""})
    EXPECT_EQ(co_check_pwd(ctx(), wrong, first), CO_RC_BAD_PWD) << wrong;
  EXPECT_EQ(co_check_pwd(ctx(), "", ""), CO_RC_BAD_PWD) << "an empty stored form matches nothing";
  EXPECT_EQ(co_check_pwd(ctx(), "secret1", "secret1"), CO_RC_BAD_PWD) << "a clear password is no stored form";
  // Fresh salts: stores of one password differ (with 4096 salts, a few tries
  // find two that differ even if a pair collides).
  std::vector<std::string> stores;
  for (int i = 0; i < 4; ++i) {
    char p[16] = "secret1";
    co_crypt_pwd(ctx(), p);
    stores.emplace_back(p);
  }
  EXPECT_FALSE(std::all_of(stores.begin(), stores.end(), [&](const std::string& s) { return s == stores[0]; }));
}

TEST_F(UserPwd, TheScramblerRoundTripsForEveryKindOfKey) {
  std::mt19937 rng(3);
  std::vector<uint32_t> keys = {0, 0xFFFFFFFF, 0x0F00F0F0, 0xF0FF0F0F, 0x00000010, 0x01000000, 0x00001000};
  for (int i = 0; i < 200; ++i) keys.push_back(rng());
  for (uint32_t key : keys) {
    uint8_t block[8], orig[8];
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    std::memcpy(orig, block, 8);
    co_hyde_pwd(ctx(), key, block, 0);
    EXPECT_NE(std::memcmp(block, orig, 8), 0) << std::hex << key;
    co_hyde_pwd(ctx(), key, block, 1);
    EXPECT_EQ(std::memcmp(block, orig, 8), 0) << std::hex << key;
  }
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  co_hyde_pwd(ctx(), 1234, block, 2);
  EXPECT_EQ(block[0], 1) << "another mode leaves the block";
}

// Runs fn in a child on a pseudo-terminal, types `input` into it and
// returns what the child wrote to the terminal and what it answered.
struct PtyRun {
  std::string screen, answer;
};

template <class Fn>
PtyRun on_terminal(const std::string& input, Fn fn, const std::string& prompt = ": ") {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::close(fds[0]);
    std::string got = fn();
    (void)!::write(fds[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  PtyRun r;
  char buf[512];
  // Type only once the prompt shows, as a user would.
  while (r.screen.find(prompt) == std::string::npos) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.screen.append(buf, static_cast<size_t>(n));
  }
  (void)!::write(master, input.data(), input.size());
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.screen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::close(master);
  return r;
}

TEST_F(UserPwd, ThePasswordPromptTakesSixToEightCharactersWithoutEcho) {
  struct Case {
    std::string typed, answer;
    int refusals;
  } cases[] = {
      {"abcdef\n", "abcdef", 0},
      {"abcdefgh\n", "abcdefgh", 0},
      {"abcde\nabcdefghi\nabcdefg\n", "abcdefg", 2},
  };
  for (const Case& c : cases) {
    PtyRun r = on_terminal(c.typed, [&] {
      char out[16];
      co_get_usr_pwd(ctx(), out, "KVXCLC01I: Enter password: ");
      return std::string(out);
    });
    EXPECT_EQ(r.answer, c.answer) << c.typed;
    EXPECT_EQ(r.screen.find("abcd"), std::string::npos) << "no echo: " << r.screen;
    size_t refusals = 0;
    for (size_t at = r.screen.find("6 to 8"); at != std::string::npos; at = r.screen.find("6 to 8", at + 1))
      ++refusals;
    EXPECT_EQ(refusals, static_cast<size_t>(c.refusals)) << r.screen;
    EXPECT_NE(r.screen.find("Enter password: "), std::string::npos);
  }
}

TEST_F(UserPwd, TheUserIdPromptAsksAgainForShortIdsAndCutsLongOnes) {
  PtyRun r = on_terminal("ab\nabcdefghij\n", [&] {
    char out[16];
    co_get_usr_uid(ctx(), out);
    return std::string(out);
  });
  EXPECT_EQ(r.answer, "abcdefgh");
  EXPECT_NE(r.screen.find("longer than 8"), std::string::npos) << r.screen;
}

TEST_F(UserPwd, AClosedInputEndsThePromptEmpty) {
  PtyRun r = on_terminal("abc\x04", [&] {
    ::close(STDIN_FILENO);
    char out[16] = "x";
    co_get_usr_pwd(ctx(), out, "P: ");
    return std::string(out) + "|";
  });
  EXPECT_EQ(r.answer, "|");
}

}  // namespace
