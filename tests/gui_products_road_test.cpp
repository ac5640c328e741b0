// The products and remote directories of a general change file on the
// whole road: products, filesets and descriptions given in ProductsListWnd
// and a remote directory in MountWnd (opened from Export List... of the
// change-management options), each in kvxuitest's profile scene driven
// through the UI test port with a PNG and a dump of each step, written back
// to the profile, built and catalogued with BLD, listed with LSCF and with
// LS -L (the server's product catalog through 'LS'), and installed on the
// server's own agent with the remote directory mounted around the install
// driver: the pre-install script reads a file through the mount. And the
// GUI's own 'LS' of a catalogued change file's products and filesets,
// through the tests' executor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/uc_pending.h"
#include "tests/road.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_road.h"
#include "tests/support/ui_driver.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/framework/gi_tws.h"

namespace {

namespace fs = std::filesystem;
using kvxtest::gui_wait;
using kvxtest::Json;
using road::has;
using road::Ran;

constexpr const char* kServer = "PRDSRV";
constexpr const char* kFileServer = "FILESRV";
constexpr const char* kCf = "GUI.PRODUCTS.REF.1";
constexpr int kProducts = 1341, kSets = 1342, kDescr = 1343, kOptions = 207, kMount = 1350;
constexpr int kOk = 4001, kAdd = 4104, kTag = 5467, kRevision = 5469, kVendor = 5471, kArch = 5473, kTitle = 5475,
              kCost = 5477, kFilesets = 5481, kDescription = 5479, kSetTag = 5483, kSetRevision = 5484,
              kSetTitle = 5485, kDescrFile = 5486, kDescrText = 5464, kExportList = 5487, kExported = 5497,
              kFs = 5541, kServerName = 5352;

class GuiProductsRoad : public road_server::GuiRoadServer {
 protected:
  GuiProductsRoad()
      : GuiRoadServer({kServer, "PRDNET", "PRDALL", "PRDCLI", "prd-pw1", "PRDNONE", "PRDLOW", "prd-low1"}) {}

  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    // The network's exported directories for the installation exits'
    // mounts: <lan>/<server>/<exported directory>.
    lan_ = dir() / "lan";
    fs::create_directories(lan_ / kFileServer / "export");
    msg_test::write_file(lan_ / kFileServer / "export" / "marker", "through the mount\n");
    ::setenv("KVXCX_LAN", lan_.c_str(), 1);
  }
  void TearDown() override {
    GuiRoadServer::TearDown();
    ::unsetenv("KVXCX_LAN");
  }

  void open_scene(const std::string& dialog, int frame, int mode = 1) {
    std::string error;
    ASSERT_TRUE(gui_.start("kvxuitest", {journal().string(), "profile", "dialog=" + dialog,
                                         "profile=" + profile_.string(), "mode=" + std::to_string(mode)},
                           error))
        << error;
    ASSERT_TRUE(shown(frame)) << dialog;
  }
  fs::path journal() const { return dir() / "journal"; }
  bool shown(int frame) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 10);
  }
  std::string at(int frame, int id) const { return std::to_string(frame) + " " + std::to_string(id); }
  void type(int frame, int id, const std::string& text) {
    ASSERT_TRUE(gui_.act("key " + at(frame, id) + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + at(frame, id) + " Backspace"));
    if (!text.empty()) {
      ASSERT_TRUE(gui_.act("text " + at(frame, id) + " " + text));
    }
  }
  void click(int frame, int id) { ASSERT_TRUE(gui_.act("click " + at(frame, id))); }
  // Presses `id` of the dialog `frame` and waits for it to go.
  void press(int frame, int id) {
    click(frame, id);
    ASSERT_TRUE(gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 5)) << frame;
  }
  // A product typed with its two filesets.
  void product(const std::string& tag, const std::string& revision, const std::vector<std::string>& sets) {
    type(kProducts, kTag, tag);
    type(kProducts, kRevision, revision);
    type(kProducts, kVendor, "ACME");
    type(kProducts, kArch, "x86");
    type(kProducts, kTitle, "The " + tag);
    type(kProducts, kCost, "100");
    click(kProducts, kFilesets);
    ASSERT_TRUE(shown(kSets));
    for (const std::string& s : sets) {
      type(kSets, kSetTag, s);
      type(kSets, kSetRevision, revision);
      type(kSets, kSetTitle, s + " files");
      click(kSets, kAdd);
    }
    gui_.step(artifacts_, tag + " filesets");
    press(kSets, kOk);
  }
  // The scene's line that begins with `prefix` once its dialog ended (the
  // journal emptied for the next one).
  std::string journalled(const std::string& prefix) {
    std::string found;
    gui_wait(
        [&] {
          std::istringstream in(msg_test::read_file(journal()));
          for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) found = l;
          return !found.empty() && msg_test::read_file(journal()).find("profile result=") != std::string::npos;
        },
        30);
    return found;
  }
  std::string ended(const std::string& prefix) {
    const std::string line = journalled(prefix);
    const std::string result = journalled("profile result=");
    EXPECT_NE(result.find(" written=0"), std::string::npos) << result;
    fs::remove(journal());
    gui_.end();
    return line;
  }
  static std::string field_of(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return "missing";
    const auto from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }
  bool installed() const { return has(qlon({"LSCM", kCf, "-W", kServer, "-L"}).out, "Status: INSTALLED"); }

  fs::path lan_, profile_;
};

TEST_F(GuiProductsRoad, ProductsAndARemoteDirectoryGivenInTheDialogsAreBuiltListedAndMountedForTheInstall) {
  // The pre-install script lies on the agent's drive (the sandbox) and
  // copies what it reads through the mount beside itself.
  const fs::path mount = dir() / "mnt" / "app";
  const fs::path script = sandbox() / "pre.sh";
  msg_test::write_file(script, "#!/bin/sh\ncat '" + (mount / "marker").string() +
                                   "' >\"$(dirname \"$0\")/pre.trace\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path src = dir() / "src" / "app.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "app\n");
  const fs::path descr = dir() / "viewer.txt";
  msg_test::write_file(descr, "The viewer, read from a file.");
  profile_ = dir() / "products.prof";
  std::string text = road::one_file_profile(kCf, "Products and a mount", (repos() / "products.cf").string(),
                                            src.string(), "/opt/app.txt");
  text.insert(text.find("OBJECT:"), "PRE-INSTALL: /pre.sh\n");
  msg_test::write_file(profile_, text);

  // Two products with two filesets each: one description typed with two
  // double quotes, one read from a file.
  open_scene("products", kProducts);
  if (HasFatalFailure()) return;
  product("EDITOR", "1.0", {"core", "doc"});
  click(kProducts, kDescription);
  ASSERT_TRUE(shown(kDescr));
  type(kDescr, kDescrText, "An \"editor\"");
  gui_.step(artifacts_, "typed description");
  press(kDescr, kOk);
  click(kProducts, kAdd);
  product("VIEWER", "2.0", {"bin", "man"});
  click(kProducts, kDescription);
  ASSERT_TRUE(shown(kDescr));
  type(kDescr, kDescrFile, descr.string());
  ASSERT_TRUE(gui_.act("key " + at(kDescr, kDescrFile) + " Return"));
  EXPECT_TRUE(gui_wait([&] {
    return gui_.dump()["windows"].withId(kDescr)["controls"].withId(kDescrText)["text"].asString() ==
           "The viewer, read from a file.";
  }, 5));
  gui_.step(artifacts_, "description from a file");
  press(kDescr, kOk);
  click(kProducts, kAdd);
  gui_.step(artifacts_, "products");
  click(kProducts, kOk);
  const std::string products = ended("profile products ");
  if (HasFatalFailure()) return;
  // 2 x 672 + 14 + 30 + 4 x 531, as the library counts it.
  EXPECT_EQ(field_of(products, "productslen"), "3512") << products;
  EXPECT_EQ(field_of(products, "counted"), "3512");

  // One remote directory, through Export List... of the options.
  open_scene("options", kOptions);
  if (HasFatalFailure()) return;
  click(kOptions, kExportList);
  ASSERT_TRUE(shown(kMount));
  type(kMount, kExported, "/export");
  type(kMount, kFs, mount.string());
  type(kMount, kServerName, kFileServer);
  click(kMount, kAdd);
  gui_.step(artifacts_, "remote directory");
  press(kMount, kOk);
  click(kOptions, kOk);
  EXPECT_EQ(ended("profile options-mounts "), "profile options-mounts rdir=/export|" + mount.string() + "|" +
                                                  kFileServer + "||; rdir_count=1 numremotedirs=1");

  // The profile read back by the library gives the same products length.
  open_scene("products", kProducts, 3);
  if (HasFatalFailure()) return;
  click(kProducts, kOk);
  const std::string read = journalled("profile products ");
  EXPECT_EQ(field_of(read, "productslen"), "3512") << read;
  fs::remove(journal());
  gui_.end();

  const Ran bld = qlon({"BLD", profile_.string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  const Ran lscf = qlon({"LSCF", kCf, "-L"});
  ASSERT_EQ(lscf.rc, 0) << lscf.out;
  for (const std::string& shown : {std::string("EDITOR"), std::string("VIEWER"), std::string("/export"), mount.string()})
    EXPECT_TRUE(has(lscf.out, shown)) << shown << "\n" << lscf.out;
  const Ran ls = qlon({"LS", kCf, "-L"});
  ASSERT_EQ(ls.rc, 0) << ls.out;
  for (const char* shown : {"EDITOR", "VIEWER", "core", "doc", "bin", "man", "The EDITOR", "man files"})
    EXPECT_TRUE(has(ls.out, shown)) << shown << "\n" << ls.out;

  start_server_and_agent();
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  ASSERT_TRUE(road::wait_until([&] { return installed(); }, 120)) << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "pre.trace"), "through the mount\n") << log();
  EXPECT_TRUE(has(log(), "KVXCM503I")) << log();
  EXPECT_FALSE(fs::is_symlink(mount)) << "unmounted after the install";
}

// The products of a catalogued change file as the GUI reads them back from
// the server's product catalog: its own 'LS' of products and of filesets
// through the tests' executor, joined into products with their filesets.
class GuiProductsLs : public gui_session::GuiDialogSession {
 protected:
  GuiProductsLs()
      : GuiDialogSession({"PLSSRV", "PLSNET", "PLSALL", "PLSADM", "pls-pw-1", "PLSNONE", "PLSLOW", "low-pw-1"}) {}
};

TEST_F(GuiProductsLs, TheCataloguedProductsAndFilesetsComeBackThroughTheGuisOwnLs) {
  const fs::path src = dir() / "src" / "ls.txt";
  fs::create_directories(src.parent_path());
  msg_test::write_file(src, "ls\n");
  const fs::path profile = dir() / "ls.prof";
  std::string text = road::one_file_profile("GUI.LS.REF.1", "Products listed", (repos() / "ls.cf").string(),
                                            src.string(), "/opt/ls.txt");
  text.insert(text.find("OBJECT:"), "PRODUCT:\n    TAG: EDITOR\n    REVISION: 1.0\n    TITLE: The editor\n    DESCRIPTION: \"An \\\"editor\\\"\"\n"
          "    FILESET:\n        TAG: core\n        REVISION: 1.0\n    FILESET:\n        TAG: doc\n"
          "PRODUCT:\n    TAG: VIEWER\n    FILESET:\n        TAG: bin\n");
  msg_test::write_file(profile, text);
  const Ran bld = qlon({"BLD", profile.string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  dc_glob glob{};
  co_dot_to_glob(ctx_, &glob, "GUI.LS.REF.1");
  DC_LIST products{}, filesets{}, joined{};
  ASSERT_EQ(uc_list_products(ctx_, tws->session_handle, &glob, &products, 26), 0) << log();
  ASSERT_EQ(uc_list_products(ctx_, tws->session_handle, &glob, &filesets, 27), 0) << log();
  gi_build_prodlist(&joined, &products, &filesets);
  std::string listed;
  for (const DC_LIST_ELEMENT* e = joined.first; e != nullptr; e = e->next) {
    const auto& p = *static_cast<const dc_product*>(e->data);
    listed += std::string(p.tag) + "|" + p.revision + "|" + p.title + ":";
    for (const DC_LIST_ELEMENT* f = p.filesets.first; f != nullptr; f = f->next)
      listed += std::string(static_cast<const dc_fileset*>(f->data)->tag) + ",";
    listed += ";";
  }
  EXPECT_EQ(listed, "EDITOR|1.0|The editor:core,doc,;VIEWER||:bin,;");
  const auto sent = gui_session::of_code(gui_session::exchanges(record()), "LS");
  EXPECT_GE(sent.size(), 2u) << "both lists went through the executor";
  co_free_list(ctx_, &products);
  co_free_list(ctx_, &filesets);
  uc_products_free(ctx_, &joined);
}

}  // namespace
