// Modules and message boxes: a module is found by the system's name for it
// in the program's directory and its entry is called; a missing module or
// entry is reported, not fatal. A message box is one line on stderr.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/test_install.h"

namespace plat {
namespace {

TEST(ModuleTest, LoadsByTheSystemsNameAndFindsTheEntry) {
  for (const char* name : {"kvxplattm", "kvxplattm.dll", "KVXPLATTM.DLL"}) {
    Module m;
    ASSERT_EQ(m.load(name), 0) << name;
    auto* answer = reinterpret_cast<int (*)()>(m.symbol("plat_test_module_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(m.symbol("no_such_entry"), nullptr);
  }
  Module missing;
  EXPECT_EQ(missing.load("kvxnosuchmodule"), ENOENT);
  EXPECT_FALSE(missing.is_loaded());
  EXPECT_EQ(missing.symbol("plat_test_module_answer"), nullptr);
  EXPECT_EQ(missing.load("../kvxplattm"), ENOENT) << "a name, not a path";
}

TEST(MessageBoxTest, CaptionAndTextAsOneLineOnStandardError) {
  TestInstall install;
  const std::string file = install.dir() + "/stderr.txt";
  int saved = dup(STDERR_FILENO);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  close(fd);
  message_box("KVXCO", "KVXCO014E: Task kvxfoo not found.");
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "KVXCO: KVXCO014E: Task kvxfoo not found.\n");
}

}  // namespace
}  // namespace plat
