// The protocol dialog of the target definition as a user meets it:
// kvxuitest's protocol scene (the dialog over a target record given on its
// command line) driven through the UI test port, a PNG and a dump of each
// step: what each stored address opens with, what choosing a protocol
// enables and empties, what OK stores, and the SNA texts it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tests/scene_port.h"

namespace {

using kvxtest::ScenePort;
using kvxtest::Json;

constexpr int kFrame = 1400, kOk = 4001, kCancel = 2;
constexpr int kTcp = 6008, kAppc = 6009, kNetBios = 6056, kIpx = 6059, kAsync = 6101, kNetIdChoice = 6013,
              kProfileChoice = 6015;
constexpr int kHost = 6010, kNetId = 6012, kProfile = 6014, kNetBiosName = 6058, kIpxName = 6061, kPhone = 6103;

class ProtocolPort : public ScenePort {
 protected:
  ProtocolPort() : ScenePort("protocol", kFrame) {}
  // Waits (bounded) for the focus to reach control `id`.
  bool focused(int id) {
    for (int i = 0; i < 250; ++i) {
      if (control(gui_.dump(), id)["focus"].asBool()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(ProtocolPort, EachStoredAddressOpensOnItsProtocol) {
  const struct {
    std::vector<std::string> args;
    int radio, field;
    std::string shown;
  } cases[] = {
      // No protocol: TCP with the target name.
      {{"name=AG9"}, kTcp, kHost, "AG9"},
      {{"prot=1", "host=ag9.example.org"}, kTcp, kHost, "ag9.example.org"},
      {{"prot=2", "netid=NET1", "luname=LU1", "lumode=MODE1"}, kAppc, kNetId, "NET1.LU1.MODE1"},
      {{"prot=2", "netid=NET1", "luname=LU1", "lumode= "}, kAppc, kNetId, "NET1.LU1"},
      {{"prot=2", "profile=PROF1"}, kAppc, kProfile, "PROF1"},
      // Neither: the defaults from the domain and target addresses.
      {{"prot=2", "domain=DOM", "address=ADDR"}, kAppc, kNetId, "DOM.ADDR"},
      {{"prot=2"}, kAppc, kNetId, "."},
      {{"prot=7", "phone=0301234", "type=2"}, kAsync, kPhone, "0301234"},
      // A server is never reached over a line: TCP with its name.
      {{"prot=7", "phone=0301234", "type=8", "name=SRV9"}, kTcp, kHost, "SRV9"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const Json dump = open(c.args);
    step("opened " + std::to_string(++n));
    EXPECT_TRUE(control(dump, c.radio)["checked"].asBool());
    EXPECT_EQ(control(dump, c.field)["text"].asString(), c.shown);
    EXPECT_TRUE(control(dump, c.field)["enabled"].asBool());
    EXPECT_TRUE(focused(kOk));
    const bool server = std::find(c.args.begin(), c.args.end(), "type=8") != c.args.end() ||
                        std::none_of(c.args.begin(), c.args.end(), [](auto& a) { return a.rfind("type=", 0) == 0; });
    EXPECT_EQ(control(dump, kAsync)["enabled"].asBool(), !server);
  }
  // Cancel leaves the record as it was.
  open({"prot=1", "host=kept", "type=2"});
  click(kAppc);
  EXPECT_EQ(end_line(kCancel), "protocol result=2 prot=1 host=kept netid= luname= lumode= profile= netbios= ipx= phone=");
}

TEST_F(ProtocolPort, AChosenProtocolEnablesItsFieldAndOkStoresOnlyItsAddress) {
  Json dump = open({"prot=1", "host=ag9.example.org", "type=2"});
  click(kNetBios);
  dump = step("netbios chosen");
  // The host name stays, greyed; the other fields are empty and greyed.
  EXPECT_EQ(control(dump, kHost)["text"].asString(), "ag9.example.org");
  EXPECT_FALSE(control(dump, kHost)["enabled"].asBool());
  EXPECT_TRUE(control(dump, kNetBiosName)["enabled"].asBool());
  EXPECT_TRUE(focused(kNetBiosName));
  for (int id : {kNetId, kProfile, kIpxName, kPhone, kNetIdChoice, kProfileChoice})
    EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_FALSE(control(dump, kTcp)["checked"].asBool());
  type(kNetBiosName, "AG9NB");
  EXPECT_EQ(end_line(kOk), "protocol result=4001 prot=3 host= netid= luname= lumode= profile= netbios=AG9NB ipx= phone=");

  open({"prot=1", "host=old", "type=2"});
  click(kAsync);
  dump = step("async chosen");
  EXPECT_EQ(control(dump, kHost)["text"].asString(), "");
  type(kPhone, "0301234567");
  EXPECT_EQ(end_line(kOk), "protocol result=4001 prot=7 host= netid= luname= lumode= profile= netbios= ipx= phone=0301234567");

  open({"prot=1", "host=old"});
  click(kAppc);
  dump = step("appc chosen");
  EXPECT_TRUE(control(dump, kNetIdChoice)["checked"].asBool());
  EXPECT_FALSE(control(dump, kProfileChoice)["checked"].asBool());
  EXPECT_FALSE(control(dump, kProfile)["enabled"].asBool());
  EXPECT_EQ(control(dump, kHost)["text"].asString(), "");
  type(kNetId, "NET1.LU1.MODE1");
  step("typed");
  EXPECT_EQ(end_line(kOk), "protocol result=4001 prot=2 host= netid=NET1 luname=LU1 lumode=MODE1 profile= netbios= ipx= phone=");
}

TEST_F(ProtocolPort, EnterInAnAddressFieldIsOk) {
  open({"prot=1", "host=old", "type=2"});
  type(kHost, "ag9.example.org");
  EXPECT_EQ(end_by_key(kHost), "protocol result=4001 prot=1 host=ag9.example.org netid= luname= lumode= profile= netbios= "
                               "ipx= phone=");
}

TEST_F(ProtocolPort, TheSnaTextsItRefusesKeepTheDialogOpen) {
  open({"prot=2", "domain=DOM", "address=ADDR"});
  type(kNetId, "NET1.LU1");
  EXPECT_EQ(refusal(), "Valid format for NETID_LU is netid.luname.lumode");
  type(kNetId, "NET1.LU1.");
  EXPECT_EQ(refusal(), "Valid format for NETID_LU is netid.luname.lumode");
  // The defaults themselves pass, without a mode.
  type(kNetId, "DOM.ADDR");
  EXPECT_EQ(end_line(kOk), "protocol result=4001 prot=2 host= netid=DOM luname=ADDR lumode= profile= netbios= ipx= phone=");

  open({"prot=2", "profile=OLD"});
  type(kProfile, "");
  EXPECT_EQ(refusal(), "Profile does not exist.");
  click(kNetIdChoice);
  const Json dump = step("netid chosen");
  EXPECT_FALSE(control(dump, kProfile)["enabled"].asBool());
  EXPECT_TRUE(focused(kNetId));
  click(kProfileChoice);
  type(kProfile, "PROF2");
  EXPECT_EQ(end_line(kOk), "protocol result=4001 prot=2 host= netid= luname= lumode= profile=PROF2 netbios= ipx= phone=");
}

TEST_F(ProtocolPort, InDisplayModeNothingCanBeChosen) {
  const Json dump = open({"prot=1", "host=seen", "mode=3"});
  step("display");
  for (int id : {kTcp, kAppc, kNetBios, kIpx, kAsync, kNetIdChoice, kProfileChoice})
    EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_FALSE(has_control(dump, kCancel));
  EXPECT_EQ(end_line(kOk), "protocol result=4001 prot=1 host=seen netid= luname= lumode= profile= netbios= ipx= phone=");
}

}  // namespace
