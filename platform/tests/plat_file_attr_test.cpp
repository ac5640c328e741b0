// The attribute word: read-only from the owner write bit, directory from
// the type, hidden, system and archive kept with the file, and a symbolic
// link described as itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_attr.h"
#include "platform/test_install.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

uint16_t word_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return attribute_word(p.c_str(), st);
}

TEST(AttributeWord, EachKindOfEntryGivesItsBits) {
  TestInstall install;
  const fs::path dir = install.dir();
  std::ofstream(dir / "plain") << "x";
  std::ofstream(dir / "readonly") << "x";
  ::chmod((dir / "readonly").c_str(), 0444);
  std::ofstream(dir / "hidden") << "x";
  ASSERT_EQ(store_attribute_bits((dir / "hidden").c_str(), kAttrHidden | kAttrArchive | kAttrReadonly), 0);
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "readonly", dir / "link");
  const struct {
    const char* name;
    uint16_t word;
  } cases[] = {
      {"plain", kAttrNormal},
      {"readonly", kAttrReadonly},
      {"hidden", kAttrHidden | kAttrArchive},  // read-only is the mode's, never stored
      {"sub", kAttrDirectory},
      {"link", kAttrNormal},  // not the read-only file it points to
  };
  for (const auto& c : cases) EXPECT_EQ(word_of(dir / c.name), c.word) << c.name;
  ASSERT_EQ(store_attribute_bits((dir / "hidden").c_str(), 0), 0);
  EXPECT_EQ(word_of(dir / "hidden"), kAttrNormal) << "no bits: the attribute is gone";
  EXPECT_EQ(store_attribute_bits((dir / "hidden").c_str(), 0), 0) << "removing what is not there is no error";
}

}  // namespace
}  // namespace plat
