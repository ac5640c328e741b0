// What the in-process notebook tests set up alike: the offscreen
// application, a connection that never logs on, a test installation, and
// the configuration notebook over a profile text; with the record saved
// back as a profile.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_record.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/tests/swp_offscreen.h"

namespace swp_test {

class NotebookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    offscreen_application("kvxvunls", std::getenv("KVX_BIN"));
    connection_ = std::make_unique<SwServerConnection>();
    dir_ = install_.dir().string();
    info_.setName("pkg");
  }
  void TearDown() override {
    book_.reset();
    record_.reset();
    connection_->disconnect();
  }
  CO_CTX ctx() const { return connection_->taskWS(); }

  // The record read from the profile text (a new general record when the
  // text is empty) and the notebook over it, not filled yet. A profile
  // that does not read fails the test and leaves no notebook made.
  void build(const std::string& profile, uint8_t kind, SWPConfigurationNotebook::Variant variant) {
    record_ = std::make_unique<uc_test::Record>(ctx());
    if (profile.empty()) {
      uc_new_cf(ctx(), record_->get(), 1, 11);
    } else {
      msg_test::write_file(dir_ + "/in.prf", profile);
      ASSERT_EQ(uc_read_prof(ctx(), (dir_ + "/in.prf").c_str(), record_->get(), nullptr, nullptr, 0, 0), 0);
    }
    info_.setPackageKind(kind);
    info_.setChangeFileRecord(record_->get());
    book_ = std::make_unique<SWPConfigurationNotebook>(info_, 15200, nullptr, *connection_, variant);
  }
  // The full notebook over the profile text, filled.
  void openFull(const std::string& profile) {
    build(profile, 1, SWPConfigurationNotebook::Variant::full);
    if (!HasFatalFailure()) book_->fillAllPages(record_->get());
  }

  // The record written as a profile.
  std::string written() {
    const std::string out = dir_ + "/out.prf";
    EXPECT_EQ(uc_write_prof(ctx(), out.c_str(), record_->get(), nullptr, 0, 0, 0, nullptr), 0);
    return msg_test::read_file(out);
  }
  // Its lines with the blanks of their columns squeezed to one.
  std::string squeezed() {
    std::string out;
    for (const char c : written())
      if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
  }

  msg_test::Install install_;
  std::string dir_;
  std::unique_ptr<SwServerConnection> connection_;
  std::unique_ptr<uc_test::Record> record_;
  SwpNewProfileInfo info_;
  std::unique_ptr<SWPConfigurationNotebook> book_;
};

}  // namespace swp_test
