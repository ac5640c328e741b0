// Fixture of the general change-file tests: profiles read into records,
// change files built from them (the workstation without token
// definitions), and a built file taken apart again through kvxcc's readers.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/bytes.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/db/db_rc.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_local.h"

namespace uc_test {

// A general change file as kvxcc's readers give it back.
struct BuiltFile {
  CF_ENVELOPE env{};
  uint32_t drv_offset = 0;
  AG_UNPK_HEADER hdr{};
  std::vector<AG_DR_CHECK> checks;
  std::vector<ag_moh_info> mohs;                // file order
  std::vector<std::vector<std::string>> names;  // section names per header
  std::string bytes;                            // the whole file
};

// A profile line as the writer makes it: the keyword behind its
// indentation, ":" and blanks up to column 31, the value.
inline std::string prof_line(const std::string& keyword, const std::string& value, size_t indent = 0) {
  const std::string k = std::string(indent, ' ') + keyword;
  return k + ":" + std::string(k.size() < 30 ? 30 - k.size() : 0, ' ') + value + "\n";
}

class AgTest : public UcTest {
 protected:
  void SetUp() override {
    UcTest::SetUp();
    peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) -> uint16_t { return DBE_NOT_FOUND; });
  }
  std::string path(const std::string& name) const { return dir() + "/" + name; }
  uint16_t read(const std::string& text, Record& cf) {
    co_test::write_file(path("p.prof"), text);
    return uc_read_prof(ctx(), path("p.prof").c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
  uint16_t build(Record& cf, const std::string& name) {
    std::string buf = path(name);
    buf.resize(UC_NAME_MAX, '\0');
    return uc_write_local(ctx(), kSession, buf.data(), cf.get(), nullptr, 0, 0);
  }
  uint16_t read_back(const std::string& name, Record& cf, uint16_t verbose) {
    return uc_read_local(ctx(), path(name).c_str(), cf.get(), verbose, nullptr, nullptr, 0, 0);
  }
  std::string profile_of(Record& cf) {
    EXPECT_EQ(uc_write_prof(ctx(), path("out.prof").c_str(), cf.get(), nullptr, 0, 0, 0, nullptr), 0) << logged();
    return co_test::read_file(path("out.prof"));
  }
  static ag_summary& summary(const Record& cf) { return *static_cast<ag_summary*>(cf->drv_summary); }

  BuiltFile take_apart(const std::string& name) {
    BuiltFile b;
    b.bytes = co_test::read_file(path(name));
    cfhandle h{};
    EXPECT_EQ(cc_open(ctx(), path(name).c_str(), CO_O_RDONLY, CC_OPEN_READ, nullptr, &h, &b.env), 0);
    b.drv_offset = h.drv_offset;
    EXPECT_EQ(cc_ag_read_hdr(ctx(), &h, &b.hdr), 0);
    for (uint16_t i = 0; i < b.hdr.numdiskchecks; ++i) {
      AG_DR_CHECK c{};
      EXPECT_EQ(cc_ag_read_dsr(ctx(), &h, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &c), 0);
      b.checks.push_back(c);
    }
    DC_LIST list{};
    for (uint16_t i = 0; i < b.hdr.totobjects; ++i) {
      ag_moh_info m{};
      const uint16_t rc = cc_ag_read_moh(ctx(), &h, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &m);
      EXPECT_EQ(rc, 0) << logged();
      if (rc != 0) break;
      b.mohs.push_back(m);
      b.names.emplace_back();
      if (m.numdys == 0) continue;
      EXPECT_EQ(cc_ag_read_dys(ctx(), &h, &list, &m, i), 0);
      const auto& el = *static_cast<const MOH_DYS_NAME*>(list.last->data);
      for (const DC_LIST_ELEMENT* e = el.names.first; e != nullptr; e = e->next)
        b.names.back().emplace_back(co::bytes::field_get(static_cast<const char*>(e->data), AG_DYS_NAME_LEN));
    }
    if (list.first != nullptr) cc_ag_free_dys_list(ctx(), &list);
    cc_ag_close_drv(ctx(), &h);
    cc_close(ctx(), &h);
    return b;
  }
};

}  // namespace uc_test
