// ccdump: the dump of a change file shows what the readers give, section by
// section, and stops at the first reader's error with its code.
#include "mora/cc/ccdump/dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mora/cc/tests/cc_testenv.h"
#include "mora/cc/tests/cf_samples.h"

namespace {

class Dump : public CcTest {
 protected:
  // The dump of the bytes written as a change file, and its code.
  std::string dump(const cf::Bytes& bytes, uint16_t* rc) {
    std::string path = file("dump.cf", bytes);
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    *rc = cc_dump(ctx(), path.c_str(), out);
    std::fclose(out);
    std::string s(text, len);
    std::free(text);
    return s;
  }
};

TEST_F(Dump, ShowsEverySectionAndTheDriverPart) {
  struct Case {
    const char* what;
    cf::Bytes bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"common sections",
       cf::full_file(),
       {"signature \"Quillon CF\"", "global_name \"ACME.TOOL.REF\"", "install_drv \"kvxcmi\"", "drv_offset 8131",
        "sw_prereq 1 \"ACME.LIB.FIX\"", "  name \"MEMORY\"", "  os 11", "  mounted_fs \"/mnt/tools\"",
        "product 0", "    tag \"CORE\"", "  text \"OS=WIN|OS=DOS\"", "dynamic_section 0", "  total_length 2851"}},
      {"general driver part",
       cf::general_file(),
       {"  comp_program \"QLONLZW\"", "disk_check 1", "  directory \"$(CMWORK)\"", "object 2", "  source_name \"/src/c\"",
        "  dynamic_sections \"SECT1\" \"SECT2\" \"SIXTEEN_CHARS_XX\""}},
      {"CID driver part",
       cf::cid_file({"abc"}),
       {"cid_info", "  install.program \"setup.exe\"", "  maint.3.program \"fix3.exe\"",
        "  entry 0 offset 17980 length 3"}},
      {"older format", cf::qlon2_file(100, 32), {"signature \"Quillon/2 CF\"", "cftype 170"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t rc = 1;
    std::string out = dump(c.bytes, &rc);
    EXPECT_EQ(rc, 0) << out;
    for (const std::string& l : c.lines) EXPECT_NE(out.find(l + "\n"), std::string::npos) << l << "\n" << out;
  }
}

TEST_F(Dump, StopsAtTheFirstErrorWithItsCode) {
  cf::Bytes cut = cf::general_file();
  cut.resize(6178 + 500);  // inside the first object header
  uint16_t rc = 0;
  std::string out = dump(cut, &rc);
  EXPECT_EQ(rc, CC_ERR_SHORT_READ);
  EXPECT_NE(out.find("disk_check 1"), std::string::npos);
  EXPECT_EQ(out.find("object 0"), std::string::npos);
  EXPECT_NE(out.find("error 24581\n"), std::string::npos);
}

}  // namespace
