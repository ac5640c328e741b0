// Token substitution in names and in files, and the default tokens.
#include "mora/co/token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/tests/task_env.h"

namespace {

// A token list, sorted by name as the substitution needs it, with room for
// the default tokens.
class TokenList {
 public:
  using Defs = std::vector<std::pair<std::string, std::string>>;
  explicit TokenList(Defs defs = {}) : bytes_(co_token_list_size(defs.size() + CO_DEF_TOKS)) {
    std::sort(defs.begin(), defs.end());
    for (const auto& [name, value] : defs) {
      CO_TOKEN_DEF& d = co_token_defs(get())[get()->count++];
      std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
      std::strncpy(d.value, value.c_str(), sizeof d.value - 1);
    }
  }
  CO_TOKEN_LIST* get() { return reinterpret_cast<CO_TOKEN_LIST*>(bytes_.data()); }
  std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> m;
    for (uint16_t i = 0; i < get()->count; ++i) {
      const CO_TOKEN_DEF& d = co_token_defs(get())[i];
      m[d.name] = d.value;
    }
    return m;
  }
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (uint16_t i = 0; i < get()->count; ++i) v.emplace_back(co_token_defs(get())[i].name);
    return v;
  }

 private:
  std::vector<unsigned char> bytes_;
};

class Tokens : public TaskTest {
 protected:
  // Substitutes in a buffer of max bytes; the text after and the result.
  struct Result {
    std::string text;
    uint16_t rc, done;
  };
  Result subst(const std::string& text, TokenList& list, uint16_t max = 256) {
    std::vector<char> buf(std::max<size_t>(max, 1));
    std::memcpy(buf.data(), text.data(), text.size());
    uint16_t len = static_cast<uint16_t>(text.size()), done = 0xEEEE;
    uint16_t rc = co_subst_tokens(ctx(), buf.data(), &len, max, &done, list.get());
    return {std::string(buf.data(), len), rc, done};
  }
};

TEST_F(Tokens, FindToken) {
  const char* s = "a$b$(c";
  EXPECT_EQ(co_find_token(ctx(), s, 6), s + 3);
  EXPECT_EQ(co_find_token(ctx(), s, 4), nullptr);  // "$" the last character
  EXPECT_EQ(co_find_token(ctx(), "a$b", 3), nullptr);
  EXPECT_EQ(co_find_token(ctx(), "", 0), nullptr);
}

TEST_F(Tokens, SubstituteInNames) {
  TokenList list(TokenList::Defs{{"CMWORK", "D:\\w"},
                  {"X", "$(Y)"},
                  {"Y", "never"},
                  {"SELF", "<$(SELF)>"},
                  {"E", ""},
                  {"ABCDEFGHIJK", "eleven"},
                  {"DOLLAR", "v$"}});
  struct Case {
    std::string in, out;
    uint16_t rc, done;
  } cases[] = {
      {"cd $(CMWORK)\\x", "cd D:\\w\\x", 0, 9},
      {"a$b", "a$b", 0, 3},
      {"a$", "a$", CO_RC_TOKEN_PARTIAL, 1},
      {"xx$(CMW", "xx$(CMW", CO_RC_TOKEN_PARTIAL, 2},         // may close in the next data
      {"$(CMWORK and much more text", "$(CMWORK and much more text", 0, 27},  // cannot
      {"$(ABCDEFGHIJKL)", "$(ABCDEFGHIJKL)", 0, 15},          // a 12-character name
      {"$(ABCDEFGHIJK)", "eleven", 0, 6},
      {"$(NONE)$(CMWORK)", "$(NONE)D:\\w", 0, 11},            // search goes on behind it
      {"$($(CMWORK))", "$($(CMWORK))", 0, 12},                // name "$(CMWORK" is not defined
      {"$(X)", "$(Y)", 0, 4},                                  // a value is not expanded again
      {"$(SELF)$(SELF)", "<$(SELF)><$(SELF)>", 0, 18},         // nor one that holds itself
      {"[$(E)]", "[]", 0, 2},
      {"$(DOLLAR)", "v$", 0, 2},                               // a value's "$" is final
      {"$(cmwork)", "$(cmwork)", 0, 9},                        // names are case-sensitive
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    Result r = subst(c.in, list);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.rc, c.rc) << c.in;
    EXPECT_EQ(r.done, c.done) << c.in;
  }
}

TEST_F(Tokens, ValueThatDoesNotFit) {
  TokenList list(TokenList::Defs{{"V", "0123456789"}});
  // "ab$(V)cd" grows from 8 to 14 bytes.
  Result fits = subst("ab$(V)cd", list, 14);
  EXPECT_EQ(fits.rc, 0);
  EXPECT_EQ(fits.text, "ab0123456789cd");
  Result too_long = subst("ab$(V)cd", list, 13);
  EXPECT_EQ(too_long.rc, CO_RC_TOKEN_NO_ROOM);
  EXPECT_EQ(too_long.done, 2);
  EXPECT_EQ(too_long.text, "ab$(V)cd");
  // Tokens before the one that does not fit are substituted.
  Result part = subst("$(V)$(V)", list, 16);
  EXPECT_EQ(part.rc, CO_RC_TOKEN_NO_ROOM);
  EXPECT_EQ(part.text, "0123456789$(V)");
  EXPECT_EQ(part.done, 10);
}

// Random buffers: the substitution never writes past the maximum, its done
// count never passes the length, and what it leaves undone is the input's
// own tail.
TEST_F(Tokens, RandomBuffers) {
  TokenList list(TokenList::Defs{{"A", "alpha"}, {"B", ""}, {"C", "$(A)"}, {"D", "$"}});
  const std::string alphabet = "$()ABCDx";
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t n = next() % 30;
    for (size_t i = 0; i < n; ++i) text += alphabet[next() % alphabet.size()];
    uint16_t max = static_cast<uint16_t>(n + next() % 20);
    Result r = subst(text, list, max);
    ASSERT_LE(r.text.size(), max) << text;
    ASSERT_LE(r.done, r.text.size()) << text;
    if (r.rc != 0) {
      std::string tail = r.text.substr(r.done);
      ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    } else {
      ASSERT_EQ(r.done, r.text.size()) << text;
    }
  }
}

TEST_F(Tokens, SubstituteInFiles) {
  TokenList list(TokenList::Defs{{"A", "alpha"}, {"SELF", "$(SELF)"}, {"D", "x$"}, {"LONG", std::string(49, 'L')}});
  std::string big, expected_big;
  for (int i = 0; big.size() < 200000; ++i) {
    std::string n = "line " + std::to_string(i) + " ";
    big += n + "$(A) $(LONG) $(NONE)\n";
    expected_big += n + "alpha " + std::string(49, 'L') + " $(NONE)\n";
  }
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"simple", "x=$(A);\n", "x=alpha;\n"},
      {"token at the very end", "x=$(A)", "x=alpha"},
      {"source ends with $", "cost 5$", "cost 5$"},
      {"source ends with an unclosed token", "go $(A", "go $(A"},
      {"source ends with $(", "go $(", "go $("},
      {"value that holds itself", "$(SELF) and $(SELF)", "$(SELF) and $(SELF)"},
      {"value ending with $ at the end", "$(D)", "x$"},
      {"empty file", "", ""},
      {"pieces of 32767 bytes, tokens across their borders", big, expected_big},
      {"only $ signs", std::string(70000, '$'), std::string(70000, '$')},
  };
  for (const auto& c : cases) {
    std::string src = dir() + "/src", dst = dir() + "/dst";
    std::ofstream(src, std::ios::binary) << c.in;
    std::ofstream(dst, std::ios::binary) << "old content that must go";
    ASSERT_EQ(co_toksubst_file(ctx(), src.c_str(), dst.c_str(), list.get()), 0) << c.what;
    std::ifstream f(dst, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_TRUE(ss.str() == c.out) << c.what << ": got " << ss.str().size() << " bytes, want "
                                   << c.out.size();
  }
}

TEST_F(Tokens, TokenAcrossThePieceBorder) {
  TokenList list(TokenList::Defs{{"A", "alpha"}});
  for (size_t at : {32760u, 32763u, 32765u, 32766u, 32767u}) {
    std::string in = std::string(at, '.') + "$(A)" + std::string(10, '.');
    std::string out = std::string(at, '.') + "alpha" + std::string(10, '.');
    std::string src = dir() + "/src", dst = dir() + "/dst";
    std::ofstream(src, std::ios::binary) << in;
    ASSERT_EQ(co_toksubst_file(ctx(), src.c_str(), dst.c_str(), list.get()), 0);
    std::ifstream f(dst, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_TRUE(ss.str() == out) << "token at " << at;
  }
}

TEST_F(Tokens, MissingSourceFile) {
  TokenList list;
  EXPECT_EQ(co_toksubst_file(ctx(), (dir() + "/none").c_str(), (dir() + "/dst").c_str(), list.get()),
            CO_RC_FILE_NOT_FOUND);
  EXPECT_LOGGED("KVXCO012E");
}

TEST_F(Tokens, DefaultTokens) {
  TokenList list(TokenList::Defs{{"SERVER", "mine"}, {"ZZZ", "z"}, {"AAA", "a"}});
  ASSERT_EQ(co_add_def_toks(ctx(), list.get(), "TGT1", nullptr), 0);
  auto names = list.names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // 3 of the caller's, of which SERVER takes the default, and 17 added.
  EXPECT_EQ(names.size(), 20u);
  auto m = list.entries();
  const BN_CFG& cfg = croca->bn_cfg;
  std::string fp = cfg.file_path;
  EXPECT_EQ(m["AAA"], "a");
  EXPECT_EQ(m["ZZZ"], "z");
  EXPECT_EQ(m["TARGET"], "TGT1");
  EXPECT_EQ(m["SERVER"], std::string(co_tcb(ctx())->server));
  EXPECT_EQ(m["FILEPATH"], fp.substr(0, 49));
  EXPECT_EQ(m["CFGPATH"], std::string(croca->cfg_dir).substr(0, 49));
  EXPECT_EQ(m["REQ_ORI_TGT"], "");
  EXPECT_EQ(m["GLOBALNAME"], "");
  EXPECT_EQ(m["LOG3"], "EXTLOG3");
  EXPECT_TRUE(m.count("CATDESCR") && m.count("REQ_ORI_USR") && m.count("LOG1") && m.count("LOG5"));
  // The areas default to directories under FILE PATH when not configured.
  auto under = [&](const char* name, const char* configured) {
    return std::string(configured).empty() ? (fp.back() == '/' ? fp : fp + "/") + name
                                           : std::string(configured);
  };
  EXPECT_EQ(m["REPOSITORY"], under("repos", cfg.repository).substr(0, 49));
  EXPECT_EQ(m["CMWORK"], under("work", cfg.work_area).substr(0, 49));
  EXPECT_EQ(m["CMSVCE"], under("service", cfg.service_area).substr(0, 49));
  EXPECT_EQ(m["CMBKUP"], under("backup", cfg.backup_area).substr(0, 49));
  EXPECT_EQ(m["RSPFILE"], (under("work", cfg.work_area) + "/RSPFILE").substr(0, 49));

  // The list is ready for the substitution.
  Result r = subst("$(TARGET).$(AAA).$(SERVER)", list);
  EXPECT_EQ(r.text, "TGT1.a." + m["SERVER"]);

  // An empty list gets the 18 default tokens this system sets.
  TokenList empty;
  ASSERT_EQ(co_add_def_toks(ctx(), empty.get(), nullptr, "SRV"), 0);
  EXPECT_EQ(empty.get()->count, 18);
  EXPECT_EQ(empty.entries()["SERVER"], "SRV");
}

// A list entry holds 49 characters; a repository of a longer path is still
// what $(REPOSITORY) stands for, while a value a target defines itself, or a
// path that does not fit the buffer, is handled as before.
TEST_F(Tokens, PathDefaultsLongerThanAnEntryStandForTheWholePath) {
  char* repository = croca->bn_cfg.repository;
  const std::string saved = repository;
  const std::string whole = dir() + "/" + std::string(150, 'r') + "/repos";
  std::snprintf(repository, sizeof croca->bn_cfg.repository, "%s", whole.c_str());
  TokenList list;
  ASSERT_EQ(co_add_def_toks(ctx(), list.get(), "TGT1", nullptr), 0);
  EXPECT_EQ(list.entries()["REPOSITORY"], whole.substr(0, 49));
  EXPECT_EQ(subst("$(REPOSITORY)/a.cf", list).text, whole + "/a.cf");
  const Result no_room = subst("$(REPOSITORY)/a.cf", list, static_cast<uint16_t>(whole.size() + 4));
  EXPECT_EQ(no_room.rc, CO_RC_TOKEN_NO_ROOM);
  EXPECT_EQ(no_room.done, 0);

  TokenList own(TokenList::Defs{{"REPOSITORY", whole.substr(0, 48) + "x"}});
  EXPECT_EQ(subst("$(REPOSITORY)", own).text, whole.substr(0, 48) + "x");
  std::snprintf(repository, sizeof croca->bn_cfg.repository, "%s", saved.c_str());
}

}  // namespace
