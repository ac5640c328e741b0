// The profile editor's write in-process, over a test installation and a
// connection that never logs on: killed at each write, flush or rename of
// the files under it, it leaves the old profile or the new one whole, and
// the profile's name goes into DESCRIPTION.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/tests/uc_proftest.h"
#include "swprep/notebook/swpedit.h"
#include "swprep/profiles/swpnewpi.h"

namespace {

TEST(SwpEditorWrite, AWriteKilledAtAnyPointLeavesTheOldProfileOrTheNewOneWhole) {
  msg_test::Install install;
  SwServerConnection connection;
  CO_CTX ctx = connection.taskWS();
  const std::string dir = install.dir().string();
  const std::string file = dir + "/edited.prf";
  const std::string source = dir + "/source.prf";
  msg_test::write_file(source, uc_test::kMinimal);
  uc_test::Record record(ctx);
  ASSERT_EQ(uc_read_prof(ctx, source.c_str(), record.get(), nullptr, nullptr, 0, 0), 0);
  SwpNewProfileInfo info;
  info.setName("Edited by the packager");
  info.setFileName(file);
  info.setChangeFileRecord(record.get());
  SwpProfileEditor editor(info, 1, SwpProfileEditor::kWindowId, nullptr, nullptr, connection);
  EXPECT_EQ(record.env().majorvers, 4u);
  EXPECT_EQ(record.env().minorvers, 0u);
  ASSERT_EQ(editor.writeProfile(false), 0);
  EXPECT_STREQ(record.env().description, "Edited by the packager");
  const std::string fresh = msg_test::read_file(file);
  ASSERT_NE(fresh.find("Edited by the packager"), std::string::npos) << fresh;
  const std::string old = "GLOBAL NAME: OLD.PROFILE.REF.1\nCHANGE FILE TYPE: GEN\n";
  uc_test::kill_at_each_point({[&] { msg_test::write_file(file, old); },
                               [&] { return int{editor.writeProfile(false)}; },
                               [&](bool finished) {
                                 const std::string now = msg_test::read_file(file);
                                 EXPECT_TRUE(now == old || now == fresh) << now;
                                 if (finished) { EXPECT_EQ(now, fresh); }
                               }},
                              4);
  connection.disconnect();
}

}  // namespace
