// Program execution: argument vectors without a shell, the child's output
// redirected (never the caller's), the exit-code classification, modules.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/exec.h"
#include "mora/co/tests/bare_task.h"
#include "platform/process.h"
#include "platform/test_install.h"

namespace {

// Runs small shell scripts, written into the fixture's directory, through co_exec_pgm and checks
// three results apart from each other: the return code, the child's own exit code and the logged
// message. Scripts that print have their output sent to a file, which is then compared as a whole.
// The last two tests load a module by name and call into it; the very last one unloads it, so it
// has to stay behind the other.
class Exec : public BareTaskTest {
 protected:
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    std::string p = path(name);
    // The stream is a temporary and closes at the end of this statement. The text is then
    // complete, and the system does not refuse to run the file as one still open for writing.
    std::ofstream(p) << body;
    chmod(p.c_str(), mode);
    return p;
  }
  // The command is taken by value, so the pointer handed on leads into a copy and the caller's
  // string stays as it was.
  uint16_t exec(std::string command, uint32_t* code, const char* out = nullptr) {
    return co_exec_pgm(task_.ctx(), command.data(), code, out);
  }
};

TEST_F(Exec, ExitCodesAreClassified) {
  std::string prog = script("ex", "#!/bin/sh\nexit $1\n");
  struct Case {
    int code;
    uint16_t rc;
    const char* message;
  } cases[] = {{0, CO_OK, "KVXCO028I"},   {1, CO_RC_EXEC_FAILED, "KVXCO051E"}, {2, CO_OK, "KVXCO052I"},
               {50, CO_OK, "KVXCO052I"},  {60, CO_OK, "KVXCO028I"},        {100, CO_OK, "KVXCO028I"},
               {101, CO_RC_EXEC_FAILED, "KVXCO051E"}};
  for (const auto& c : cases) {
    // No exit status can be 999, so the check below proves that the code is stored in the failing
    // rows too.
    uint32_t code = 999;
    testing::internal::CaptureStderr();
    // The blanks in front of the program name must be skipped.
    EXPECT_EQ(exec("  " + prog + " " + std::to_string(c.code), &code), c.rc) << c.code;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, uint32_t(c.code));
    EXPECT_NE(log.find(c.message), std::string::npos) << c.code << ": " << log;
  }
}

TEST_F(Exec, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  std::string prog = script("args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  uint32_t code = 9;
  std::string out = path("out.txt");
  // Only the double quotes group words. The blank inside $(touch ...) splits it into two plain
  // arguments, and ;x and |y arrive as text.
  EXPECT_EQ(exec(prog + " one \"two words\" $(touch " + path("pwned") + ") ;x |y", &code, out.c_str()), CO_OK);
  EXPECT_EQ(read("out.txt"), "[one]\n[two words]\n[$(touch]\n[" + path("pwned") + ")]\n[;x]\n[|y]\n");
  struct stat st;
  EXPECT_NE(stat(path("pwned").c_str(), &st), 0);
}

TEST_F(Exec, OnlyTheChildsOutputIsRedirectedAndAppended) {
  std::string prog = script("talk", "#!/bin/sh\necho out\necho err >&2\n");
  std::string out = path("log.txt");
  std::ofstream(out) << "before\n";
  uint32_t code = 9;
  testing::internal::CaptureStdout();
  EXPECT_EQ(exec(prog, &code, out.c_str()), CO_OK);
  // Printed after the run, this line must still reach the caller's own standard output, and be the
  // only text there.
  std::printf("caller\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "caller\n");
  EXPECT_EQ(read("log.txt"), "before\nout\nerr\n");
}

TEST_F(Exec, AScriptWithoutExecuteBitRunsThroughTheInterpreter) {
  // The script has neither an execute bit nor an interpreter line.
  std::string prog = script("plain.bat", "echo ran $1\nexit 3\n", 0644);
  uint32_t code = 0;
  std::string out = path("o");
  EXPECT_EQ(exec(prog + " x", &code, out.c_str()), CO_OK);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(read("o"), "ran x\n");
}

TEST_F(Exec, ProgramFoundWithoutItsExeSuffix) {
  std::string prog = script("tool", "#!/bin/sh\nexit 7\n");
  uint32_t code = 0;
  EXPECT_EQ(exec(prog + ".exe", &code), CO_OK);
  EXPECT_EQ(code, 7u);
}

TEST_F(Exec, MissingProgramIsAClearError) {
  uint32_t code = 12345;
  testing::internal::CaptureStderr();
  EXPECT_EQ(exec(path("no-such-program") + " a b", &code), CO_RC_EXEC_FAILED);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("KVXCO004E"), std::string::npos) << log;
  EXPECT_NE(log.find("no-such-program"), std::string::npos) << log;
  // Nothing ran, so the caller's value is left as it was.
  EXPECT_EQ(code, 12345u);
}

TEST_F(Exec, InventoryErrorFileLogsNothingAndAlwaysSucceeds) {
  std::string prog = script("inv", "#!/bin/sh\nexit 200\n");
  std::string out = path("KVXHWSW.ERR");
  uint32_t code = 0;
  testing::internal::CaptureStderr();
  // Exit code 101 counts as a failure in the table above, yet 200 gives CO_OK with this output
  // file; the code itself is still handed back.
  EXPECT_EQ(exec(prog, &code, out.c_str()), CO_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("KVXCO051E"), std::string::npos);
  EXPECT_EQ(code, 200u);
}

TEST_F(Exec, LoadModuleByName) {
  void* entry = nullptr;
  EXPECT_EQ(co_load_module(task_.ctx(), "kvxplattm", nullptr, nullptr), CO_OK);
  ASSERT_EQ(co_load_module(task_.ctx(), "KVXPLATTM.DLL", "plat_test_module_answer", &entry), CO_OK);
  EXPECT_EQ(reinterpret_cast<int (*)()>(entry)(), 42);  // still loaded
  EXPECT_EQ(co_load_module(task_.ctx(), "kvxplattm", "no_such_entry", &entry), CO_RC_EXEC_FAILED);
  EXPECT_EQ(co_load_module(task_.ctx(), "kvxnothing", nullptr, nullptr), CO_RC_EXEC_FAILED);
}

// Repeated loads of one module leave the library with the one handle the
// base library keeps. Run last: it takes that handle away to prove there
// is no other, so the module must not be used afterwards.
TEST_F(Exec, RepeatedLoadsKeepOneHandleOfTheLibrary) {
  void* entry = nullptr;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(co_load_module(task_.ctx(), i % 2 ? "kvxplattm" : "KVXPLATTM.DLL", "plat_test_module_answer", &entry),
              CO_OK);
  const std::string file = plat::program_dir() + "/libkvxplattm.so";
  // RTLD_NOLOAD gives a handle only if the library is already loaded, and that handle counts as
  // one more reference.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  dlclose(handle);  // this test's own reference
  dlclose(handle);  // the one the base library keeps
  // Two references were released. Had the three loads kept more than one between them, the library
  // would still be found here.
  EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "an extra handle was left behind";
}

}  // namespace
