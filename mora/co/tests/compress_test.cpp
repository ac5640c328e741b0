// Compression dispatch: the kinds of a compression description and the user
// program, which runs only when the installation allows it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/compress.h"
#include "mora/co/tests/bare_task.h"
#include "platform/test_install.h"

namespace {

class Dispatch : public BareTaskTest {
 protected:
  void SetUp() override {
    // The run of 5000 equal letters gives the built-in kinds something to shrink, and the
    // different ending shows a copy that was cut short. The file has 5004 bytes, the bound used in
    // BuiltInKindsRoundTrip.
    std::ofstream(path("src")) << std::string(5000, 'a') << "tail";
    // A user program: copies its source to its destination, or fails with
    // the exit code of its first parameter.
    std::ofstream(path("kvxtestcomp")) << "#!/bin/sh\n"
                                           "echo \"$@\" > \"" << path("args") << "\"\n"
                                           "case \"$4\" in [1-9]*) exit \"$4\";; esac\n"
                                           "cp \"$2\" \"$3\"\n";
    chmod(path("kvxtestcomp").c_str(), 0755);
    // The script's directory goes in front, so its bare name is found, while the old entries stay
    // for the cp that the script calls.
    setenv("PATH", (install_.dir() + ":" + getenv("PATH")).c_str(), 1);
  }
  // Opening the stream truncates the file, so a call replaces the list and does not add to it.
  void allow(const char* names) const { std::ofstream(path("compress.allow")) << names; }
  // The description starts zeroed. strncpy fills the rest of a field with zeros, but leaves no
  // terminator when the text is as long as the field.
  static dc_compress named(const char* name, const char* parms = "") {
    dc_compress d{};
    d.kind = DC_COMP_NAMED;
    std::strncpy(d.name, name, sizeof d.name);
    std::strncpy(d.parms, parms, sizeof d.parms);
    d.ccsid = 0xFFFF;
    return d;
  }
  // Captures the messages of one call. log_ is overwritten each time, so logged() must be asked
  // before the next run.
  uint16_t run(uint16_t action, const dc_compress* d, const char* from = "src", const char* to = "dst") {
    testing::internal::CaptureStderr();
    uint16_t rc = co_de_compress(task_.ctx(), action, d, path(from).c_str(), path(to).c_str());
    log_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  bool logged(const char* name) const { return log_.find(name) != std::string::npos; }

  std::string log_;
};

TEST_F(Dispatch, KindsWithoutACompression) {
  dc_compress none{};
  EXPECT_EQ(run(1, &none), CO_RC_NO_COMPRESSION);
  EXPECT_TRUE(logged("KVXCO127E"));
  // A null description gives the same code as a zeroed one. This call bypasses run(), so log_
  // keeps the earlier messages.
  EXPECT_EQ(co_de_compress(task_.ctx(), 1, nullptr, "a", "b"), CO_RC_NO_COMPRESSION);
  dc_compress adaptive{};
  adaptive.kind = DC_COMP_ADAPTIVE;
  EXPECT_EQ(run(1, &adaptive), CO_RC_COMPRESS_UNSUPPORTED);
  EXPECT_TRUE(logged("KVXCO128E"));
  dc_compress bad{};
  // An unknown kind shares its return code with the adaptive kind; only the message tells them
  // apart.
  bad.kind = 9;
  EXPECT_EQ(run(2, &bad), CO_RC_COMPRESS_UNSUPPORTED);
  EXPECT_TRUE(logged("KVXCO064E"));
}

TEST_F(Dispatch, BuiltInKindsRoundTrip) {
  dc_compress scb{};
  scb.kind = DC_COMP_SCB;
  dc_compress lzw = named("QLONLZW");
  for (const dc_compress* d : {&scb, &lzw}) {
    ASSERT_EQ(run(CO_COMPRESS, d), CO_OK) << int(d->kind);
    // A plain copy would pass the round trip as well, so the size must prove that something was
    // compressed.
    EXPECT_LT(read("dst").size(), 5004u);
    ASSERT_EQ(run(CO_DECOMPRESS, d, "dst", "back"), CO_OK);
    EXPECT_EQ(read("back"), read("src"));
  }
}

TEST_F(Dispatch, UserProgramRunsOnlyWhenAllowed) {
  dc_compress user = named("kvxtestcomp", "0");
  EXPECT_EQ(run(CO_COMPRESS, &user), CO_RC_COMPRESS_UNSUPPORTED);
  EXPECT_TRUE(logged("KVXCO063E"));
  // The script writes args before anything else, so an empty result means that it never started.
  EXPECT_EQ(read("args"), "");  // not run

  allow("# programs that compression descriptions may name\nother\n  kvxtestcomp  \n");
  EXPECT_EQ(run(CO_COMPRESS, &user), CO_OK);
  EXPECT_EQ(read("args"), "COMP " + path("src") + " " + path("dst") + " 0\n");
  EXPECT_EQ(read("dst"), read("src"));
  EXPECT_TRUE(logged("KVXCO065I"));

  dc_compress with_path = named("/bin/true");
  EXPECT_EQ(run(CO_COMPRESS, &with_path), CO_RC_COMPRESS_UNSUPPORTED);
}

TEST_F(Dispatch, UserProgramParametersAreNotAShellCommand) {
  allow("kvxtestcomp\n");
  // A shell would end the command at the semicolon, and args would stop after the 0. The leading 0
  // also keeps the script from taking the text as an exit code.
  dc_compress user = named("kvxtestcomp", "0;touch /tmp/x");
  EXPECT_EQ(run(CO_DECOMPRESS, &user), CO_OK);
  EXPECT_EQ(read("args"), "DECOMP " + path("src") + " " + path("dst") + " 0;touch /tmp/x\n");
}

TEST_F(Dispatch, FailingAndMissingUserPrograms) {
  allow("kvxtestcomp\nkvxnoprog\n");
  dc_compress three = named("kvxtestcomp", "3");
  // The script exits with 3, but the message carries the return code 295 and not the exit code.
  EXPECT_EQ(run(CO_COMPRESS, &three), CO_RC_COMPRESS_CHECK);
  EXPECT_NE(log_.find("KVXCO063E: The user compression program failed, return code 295."), std::string::npos) << log_;
  dc_compress missing = named("kvxnoprog");
  EXPECT_EQ(run(CO_COMPRESS, &missing), CO_RC_COMPRESS_UNSUPPORTED);
  EXPECT_TRUE(logged("KVXCO004E")) << log_;
  // "QLONLZW " with a blank is not the built-in compression.
  dc_compress blank = named("QLONLZW ");
  EXPECT_EQ(run(CO_COMPRESS, &blank), CO_RC_COMPRESS_UNSUPPORTED);
  // The two blanks before COMP are the one in the name and the separator.
  EXPECT_TRUE(logged("KVXCO065I: Running the user compression program: QLONLZW  COMP")) << log_;
}

}  // namespace
