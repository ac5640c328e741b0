// The disk-space requirements window in-process and offscreen, over the
// program's own resource library and a test installation: what Calculate
// measures below a directory (as a table of packages), the record's object
// list collapsed again, the list lines, Add's lines, OK storing the list
// into the record and a profile written and read back, Cancel after adding
// and removing lines, and the full notebook's button storing the Objects
// page before the window measures it. What shows a box (6014, 6016, 6017)
// is driven through kvxswptest in gui_swp_diskspace_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/window.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swdiskspc.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/tests/swp_offscreen.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace swdiskspc_tests {

namespace fs = std::filesystem;
using swp_test::WhenShown;

// A control of the disk-space window (the notebook has ids of the same
// numbers).
corbel::Window* window(uint16_t id) {
  for (corbel::Window* w : corbel::Application::current().windows())
    if (w->id() == id && w->frame() != nullptr && w->frame()->id() == DiskSpace::kWindowId) return w;
  return nullptr;
}

constexpr uint16_t kList = 15503, kDirectory = 15505, kSize = 15508, kAdd = 15509, kCalculate = 15510;

std::string object(const std::string& source, const std::string& target, const std::string& more = {}) {
  return "OBJECT:\n  SOURCE NAME: " + source + "\n  TARGET NAME: " + target + "\n  TYPE: FILE\n  ACTION: COPY\n" +
         more;
}

class SwDiskSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    swp_test::offscreen_application("kvxvunls", std::getenv("KVX_BIN"));
    connection_ = std::make_unique<SwServerConnection>();
    dir_ = install_.dir().string();
  }
  void TearDown() override {
    window_.reset();
    record_.reset();
    connection_->disconnect();
  }
  void file(const std::string& name, uint64_t bytes) {
    fs::create_directories(fs::path(dir_ + name).parent_path());
    msg_test::write_file(dir_ + name, "");
    fs::resize_file(dir_ + name, bytes);
  }
  // The record of the profile (the common lines first) and the window
  // over its general part.
  void open(const std::string& body) {
    record_ = std::make_unique<uc_test::Record>(connection_->taskWS());
    msg_test::write_file(dir_ + "/in.prf", uc_test::kMinimal + body);
    ASSERT_EQ(uc_read_prof(connection_->taskWS(), (dir_ + "/in.prf").c_str(), record_->get(), nullptr, nullptr, 0, 0), 0);
    window_ = std::make_unique<DiskSpace>(&general(), general().header.numobjects, DiskSpace::kWindowId, nullptr);
  }
  ag_summary& general() { return *static_cast<ag_summary*>(record_->get()->drv_summary); }
  std::string calculated(const std::string& directory) {
    window(kDirectory)->setText(directory);
    window_->calculate();
    return window(kSize)->text();
  }
  void add(const std::string& directory, const std::string& size) {
    window(kDirectory)->setText(directory);
    window(kSize)->setText(size);
    window_->addCheck();
  }
  std::vector<std::string> lines() {
    auto* list = static_cast<corbel::ListBox*>(window(kList));
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->itemText(i));
    return out;
  }
  std::vector<std::string> recordChecks() {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < general().header.numdiskchecks; ++i)
      out.push_back(std::string(general().dsr_array[i].directory) + " " +
                    std::to_string(general().dsr_array[i].reqdspace));
    return out;
  }

  msg_test::Install install_;
  std::string dir_;
  std::unique_ptr<SwServerConnection> connection_;
  std::unique_ptr<uc_test::Record> record_;
  std::unique_ptr<DiskSpace> window_;
};

TEST_F(SwDiskSpace, CalculateMeasuresTheCopiedFilesBelowTheDirectoryAndLeavesTheObjectsCollapsed) {
  // A directory object of a tree: 3,000 + 2,000 + 100 bytes in three
  // levels; beside it single files and objects that do not count.
  file("/tree/top.dat", 3000);
  file("/tree/sub/mid.dat", 2000);
  file("/tree/sub/deep/low.dat", 100);
  file("/one.bin", 1);
  file("/kilo.bin", 1024);
  file("/x.bin", 4096);
  file("/gone.bin", 50000);
  file("/exact.bin", uint64_t{999999} * 1024);
  const std::string s = dir_;
  open(object(s + "/tree/*", "/opt/app/*", "  INCLUDE SUBDIRS: YES\n") +  //
       object(s + "/one.bin", "/srv/two/one.bin") + object(s + "/kilo.bin", "/srv/two/kilo.bin") +
       object(s + "/x.bin", "/opt/apps/x.bin") + object(s + "/exact.bin", "/big/exact.bin") +
       "OBJECT:\n  SOURCE NAME: " + s + "/gone.bin\n  TARGET NAME: /srv/two/gone.bin\n  TYPE: FILE\n  ACTION: DELETE\n");
  struct Case {
    const char* directory;
    const char* kilobytes;
  };
  const Case cases[] = {
      {"/opt/app", "9"},          // the tree (5,100 bytes) and /opt/apps/x.bin: 9,196 bytes
      {"/opt/app/sub", "0"},      // below the directory object's own target: its files do not count
      {"/opt/apps", "4"},         // the one file
      {"/OPT/APP", "9"},          // letters compared without case, no separator needed
      {"/srv/two", "2"},          // 1 and 1,024 bytes: the total is rounded, not each file
      {"/srv/none", "0"},         // nothing below
      {"/big", "999999"},         // exactly 999,999 x 1,024 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(calculated(c.directory), c.kilobytes);
    for (uint16_t i = 0; i < general().header.numobjects; ++i)
      EXPECT_EQ(uc_moh_subobjects(&general().moh_array[i]), nullptr) << i;
  }
  // A relative name is qualified against the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path("/");
  window(kDirectory)->setText("opt/app");
  window_->calculate();
  fs::current_path(cwd);
  EXPECT_EQ(window(kDirectory)->text(), "/opt/app");
  EXPECT_EQ(window(kSize)->text(), "9");
}

TEST_F(SwDiskSpace, TheWalkSumsInSixtyFourBitsAndMeasuresAFileOfFourGibibytesWhole) {
  file("/a.bin", uint64_t{3} << 30);
  file("/b.bin", uint64_t{3} << 30);
  file("/c.bin", (uint64_t{4} << 30) + 512);
  open(object(dir_ + "/a.bin", "/d/a.bin") + object(dir_ + "/b.bin", "/d/b.bin") + object(dir_ + "/c.bin", "/e/c.bin"));
  uint64_t total = 0;
  EXPECT_EQ(calc_moh_list_size(connection_->taskWS(), "/d", total, general().moh_array, 3, false), 0);
  EXPECT_EQ(total, uint64_t{6} << 30);
  total = 0;
  EXPECT_EQ(calc_moh_list_size(connection_->taskWS(), "/e", total, general().moh_array, 3, false), 0);
  EXPECT_EQ(total, (uint64_t{4} << 30) + 512);
  // A source that has gone ends the walk with its code.
  fs::remove(dir_ + "/b.bin");
  total = 0;
  EXPECT_EQ(calc_moh_list_size(connection_->taskWS(), "/d", total, general().moh_array, 3, false), 0x2101);
}

TEST_F(SwDiskSpace, AddShowsTheLineAndTheFigureOfTheDirectoryAgain) {
  file("/x.bin", 2048);
  open(object(dir_ + "/x.bin", "/data/x.bin"));
  add("/data", "512");
  // The directory handled back in the field, with its measured figure.
  EXPECT_EQ(window(kDirectory)->text(), "/data");
  EXPECT_EQ(window(kSize)->text(), "2");
  add("/opt/app", "999999");
  add("/OPT/APP", "1");
  add("/opt/my app", " +20 KB");
  EXPECT_EQ(lines(), (std::vector<std::string>{"512    KB     /data", "999999 KB     /opt/app",
                                               "1      KB     /OPT/APP", "20     KB     /opt/my app"}));
  // A directory that cannot be qualified adds nothing.
  add(std::string(300, 'd'), "5");
  EXPECT_EQ(lines().size(), 4u);
}

TEST_F(SwDiskSpace, OkHandsTheListToTheRecordAndTheProfileKeepsADirectoryWithABlank) {
  open("DISK SPACE CHECK: /var/old 7\n");
  EXPECT_EQ(lines(), std::vector<std::string>{"7      KB     /var/old"});
  {
    WhenShown act(*window_, DiskSpace::kWindowId, [&] {
      add("/opt/my app", "20");
      add("/data", "512");
      static_cast<corbel::ListBox*>(window(kList))->select(0);
      window_->removeChecks();
      swp_test::press(DiskSpace::kWindowId, DiskSpace::kOk);
    });
    EXPECT_EQ(window_->showModally(), DiskSpace::kOk);
  }
  EXPECT_EQ(recordChecks(), (std::vector<std::string>{"/opt/my app 20", "/data 512"}));
  EXPECT_EQ(general().dsr_count, 2);
  window_.reset();
  const std::string out = dir_ + "/out.prf";
  ASSERT_EQ(uc_write_prof(connection_->taskWS(), out.c_str(), record_->get(), nullptr, 0, 0, 0, nullptr), 0);
  uc_test::Record again(connection_->taskWS());
  ASSERT_EQ(uc_read_prof(connection_->taskWS(), out.c_str(), again.get(), nullptr, nullptr, 0, 0), 0);
  const auto& read = *static_cast<const ag_summary*>(again.get()->drv_summary);
  ASSERT_EQ(read.header.numdiskchecks, 2);
  EXPECT_STREQ(read.dsr_array[0].directory, "/opt/my app");
  EXPECT_EQ(read.dsr_array[0].reqdspace, 20u);
  EXPECT_STREQ(read.dsr_array[1].directory, "/data");
}

TEST_F(SwDiskSpace, CancelAfterAddingAndRemovingLinesLeavesTheRecordsChecks) {
  open("DISK SPACE CHECK: /var/old 7\nDISK SPACE CHECK: /var/two 9\n");
  const AG_DR_CHECK* before = general().dsr_array;
  WhenShown act(*window_, DiskSpace::kWindowId, [&] {
    add("/data", "512");
    static_cast<corbel::ListBox*>(window(kList))->select(0);
    window_->removeChecks();
    EXPECT_EQ(lines(), (std::vector<std::string>{"9      KB     /var/two", "512    KB     /data"}));
    swp_test::press(DiskSpace::kWindowId, DiskSpace::kCancel);
  });
  EXPECT_EQ(window_->showModally(), DiskSpace::kCancel);
  EXPECT_EQ(general().dsr_array, before);
  EXPECT_EQ(recordChecks(), (std::vector<std::string>{"/var/old 7", "/var/two 9"}));
  EXPECT_EQ(general().dsr_count, 2);
}

TEST_F(SwDiskSpace, TheFullNotebooksButtonStoresTheObjectsPageBeforeTheWindowMeasuresIt) {
  file("/typed.bin", 3000);
  record_ = std::make_unique<uc_test::Record>(connection_->taskWS());
  uc_new_cf(connection_->taskWS(), record_->get(), 1, 11);
  SwpNewProfileInfo info;
  info.setName("pkg");
  info.setPackageKind(1);
  info.setChangeFileRecord(record_->get());
  {
    SWPConfigurationNotebook reduced(info, 15200, nullptr, *connection_, SWPConfigurationNotebook::Variant::reduced);
    EXPECT_EQ(swp_test::window(15384), nullptr);
  }
  SWPConfigurationNotebook book(info, 15200, nullptr, *connection_, SWPConfigurationNotebook::Variant::full);
  book.fillObjectsPage();
  swp_test::window(15230)->setText(dir_ + "/typed.bin");
  book.addTypedObject();
  std::string measured;
  WhenShown act(book, DiskSpace::kWindowId, [&] {
    auto* space = dynamic_cast<DiskSpace*>(swp_test::window(DiskSpace::kWindowId));
    ASSERT_NE(space, nullptr);
    window(kDirectory)->setText(dir_);
    space->calculate();
    measured = window(kSize)->text();
    window(kSize)->setText("5");
    space->addCheck();
    swp_test::press(DiskSpace::kWindowId, DiskSpace::kOk);
  });
  // The Commands page's label has the button's id as well.
  corbel::PushButton* button = nullptr;
  for (corbel::Window* w : corbel::Application::current().windows())
    if (w->id() == 15384 && button == nullptr) button = dynamic_cast<corbel::PushButton*>(w);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->press());
  EXPECT_EQ(measured, "3");
  EXPECT_EQ(recordChecks(), std::vector<std::string>{dir_ + " 5"});
  EXPECT_EQ(swp_test::window(DiskSpace::kWindowId), nullptr);
}

}  // namespace swdiskspc_tests
}  // namespace
