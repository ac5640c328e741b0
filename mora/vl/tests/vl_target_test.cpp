// The checks on a request's targets: defined targets, target and data
// access keys, target kind and mode, focal points, and the authorization of
// the destination or originator for the change file.
#include <gtest/gtest.h>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/vl/tests/vl_testenv.h"

namespace {

using vl_test::put_text;

constexpr const char* kCf = "ACME.TOOL.REF.V1";
constexpr const char* kGone = "ACME.GONE.REF.V1";  // never catalogued

class TargetChecks : public vl_test::VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    scene(kCf);
  }
  void set_config(uint8_t configuration) { static_cast<BN_CFG*>(co_croca(ctx(), 1))->configuration = configuration; }
  void drop_cms(const std::string& target, const std::string& cf) {
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, cf.c_str()), 0);
    CMS_KEY key{target.c_str(), &g};
    db_del(ctx(), DB_CMS, 0, &key);
  }
  // Stores `status` (negative: no record) for the target and file.
  void cms(const std::string& target, const std::string& cf, int status) {
    drop_cms(target, cf);
    if (status >= 0) put_cms(target, cf, static_cast<uint8_t>(status));
  }
  std::string refusal(const std::string& id, const std::string& text) { return id + ": " + kCor + " " + text; }
};

TEST_F(TargetChecks, TheDestinationAndTheFileDestinationMustBeDefinedTargets) {
  struct Case {
    const char* dest;
    const char* file_dest;
    uint32_t result;
    const char* named;
  };
  const Case cases[] = {
      {"ag1", nullptr, 0, nullptr}, {"ag1", "", 0, nullptr}, {"ag1", "rem1", 0, nullptr},
      {"nope", nullptr, VL_CHK_TARGETS, "nope"}, {"ag1", "fd9", VL_CHK_TARGETS, "fd9"},
  };
  for (const Case& c : cases) {
    auto q = request(Q_INSTALL_REQ, c.dest, kCf);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_TARGETS, 0, 0, c.file_dest);
    EXPECT_EQ(o.result, c.result) << c.dest;
    EXPECT_EQ(o.sense, c.result ? VL_SENSE_NO_TARGET : 0u) << c.dest;
    if (c.named) {
      EXPECT_TRUE(logged(refusal("KVXVL012W", "The install request names " + std::string(c.named) +
                                                   ", which is not a defined target."),
                         from))
          << log();
    }
  }
}

TEST_F(TargetChecks, TheUserMustHoldEveryTargetAccessKeyOfTheCheckedTarget) {
  for (auto [name, tak] : {std::pair{"t0", 0u}, {"t4", 4u}, {"t6", 6u}}) {
    Trg t;
    t.tak = tak;
    target(name, t);
  }
  struct Case {
    uint16_t type;
    uint32_t flag, user_tak;
    const char* dest;
    const char* file_dest;
    uint32_t result;
    const char* named;
  };
  const Case cases[] = {
      {Q_INSTALL_REQ, VL_CHK_TRGT_AK, 0, "t0", nullptr, 0, nullptr},
      {Q_INSTALL_REQ, VL_CHK_TRGT_AK, 0, "t4", nullptr, VL_CHK_TRGT_AK, "t4"},
      {Q_INSTALL_REQ, VL_CHK_TRGT_AK, 5, "t4", nullptr, 0, nullptr},
      {Q_INSTALL_REQ, VL_CHK_TRGT_AK, 5, "t6", nullptr, VL_CHK_TRGT_AK, "t6"},
      {Q_INSTALL_REQ, VL_CHK_SRC_TRGT_AK, 0, "t6", nullptr, 0, nullptr},
      // A fetch: the destination is where the file comes from.
      {QE_TYPE_FETCH, VL_CHK_TRGT_AK, 0, "t6", nullptr, 0, nullptr},
      {QE_TYPE_FETCH, VL_CHK_SRC_TRGT_AK, 0, "t6", nullptr, VL_CHK_SRC_TRGT_AK, "t6"},
      {QE_TYPE_FETCH, VL_CHK_SRC_TRGT_AK, 6, "t6", "t4", 0, nullptr},
      {QE_TYPE_FETCH, VL_CHK_TRGT_AK, 0, "t0", "t4", VL_CHK_TRGT_AK, "t4"},
      {QE_TYPE_FETCH, VL_CHK_TRGT_AK, 4, "t6", "t4", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto q = request(c.type, c.dest, kCf);
    const size_t from = log_size();
    const Outcome o = validate(*q, c.flag, c.user_tak, 0, c.file_dest);
    EXPECT_EQ(o.result, c.result) << c.type << " " << c.dest << " " << std::hex << c.flag;
    EXPECT_EQ(o.sense, c.result ? VL_SENSE_ACCESS_KEY : 0u);
    if (c.named) {
      EXPECT_TRUE(logged(refusal("KVXVL055E", "User alice does not hold the target access key of target " +
                                                  std::string(c.named)),
                         from))
          << log();
    }
  }
  // A file destination that cannot be read is a system error, without a
  // sense code or message of this check.
  auto q = request(QE_TYPE_FETCH, "t0", kCf);
  const size_t from = log_size();
  const Outcome o = validate(*q, VL_CHK_TRGT_AK, 0, 0, "fd9");
  EXPECT_EQ(o.result, VL_SYSTEM_ERROR);
  EXPECT_EQ(o.sense, 0u);
  EXPECT_FALSE(logged("KVXVL", from));
}

TEST_F(TargetChecks, TheUserMustHoldTheDataAccessKeyOfEveryFileOfTheRequest) {
  catalog("ACME.MAIN", 1);
  catalog("ACME.CO1", 2);
  catalog("ACME.CO2", 0);
  struct Case {
    uint16_t type;
    const char* file;
    std::vector<std::string> coreqs;
    uint32_t user_dak, result;
    const char* failing;
  };
  const Case cases[] = {
      {Q_INSTALL_REQ, "ACME.MAIN", {"ACME.CO2", "ACME.CO1"}, 1, VL_CHK_DATA_AK, "ACME.CO1"},
      {Q_INSTALL_REQ, "ACME.MAIN", {"ACME.CO2", "ACME.CO1"}, 2, VL_CHK_DATA_AK, "ACME.MAIN"},
      {Q_INSTALL_REQ, "ACME.MAIN", {"ACME.CO2", "ACME.CO1"}, 3, 0, ""},
      {Q_REMOVE_REQ, "ACME.MAIN", {}, 0, VL_CHK_DATA_AK, "ACME.MAIN"},
      {Q_UPDCM_REQ, "ACME.MAIN", {}, 1, 0, ""},
      {QE_TYPE_FETCH, "ACME.CO1", {}, 1, VL_CHK_DATA_AK, "ACME.CO1"},
      {QE_TYPE_FETCH, "ACME.CO1", {}, 2, 0, ""},
      // Types whose files are not checked here.
      {Q_DELETE_REQ, "ACME.MAIN", {}, 0, 0, ""},
      {Q_SINSTALL_REQ, "ACME.MAIN", {}, 0, 0, ""},
      {Q_RET_INV_REQ, "ACME.MAIN", {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    auto q = request(c.type, "ag1", c.file);
    set_coreqs(*q, c.coreqs);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_DATA_AK, 0, c.user_dak);
    EXPECT_EQ(o.result, c.result) << c.type << " " << c.user_dak;
    EXPECT_EQ(o.failing, c.failing) << c.type << " " << c.user_dak;
    EXPECT_EQ(o.sense, c.result ? VL_SENSE_ACCESS_KEY : 0u);
    if (c.result) {
      EXPECT_TRUE(logged(refusal("KVXVL054E", "User alice does not hold the data access key of " +
                                                  std::string(c.failing)),
                         from))
          << log();
    }
  }
  // A file that is not catalogued: a remove gets the catalog's code, an
  // install the catalog list's refusal.
  auto q = request(Q_REMOVE_REQ, "ag1", kGone);
  EXPECT_EQ(validate(*q, VL_CHK_DATA_AK).result, 0x5005u);
  q = request(Q_INSTALL_REQ, "ag1", "ACME.MAIN");
  set_coreqs(*q, {kGone});
  const Outcome o = validate(*q, VL_CHK_DATA_AK, 0, 0xFF);
  EXPECT_EQ(o.result, VL_CHK_DATA_AK);
  EXPECT_EQ(o.sense, VL_SENSE_NOT_FOUND);
  EXPECT_EQ(o.failing, kGone);
  EXPECT_TRUE(logged(refusal("KVXVL007E", "Sense 089a0001: the file ACME.GONE.REF.V1 of the install request")))
      << log();
}

TEST_F(TargetChecks, TheKindAndModeOfTheDestinationAllowTheRequest) {
  target("ui1", DB_TARGET_UI | DB_TARGET_LOCAL);
  target("pull1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PULL);
  target("fdisc1", DB_CLIENT | DB_TARGET_LOCAL, VL_MODE_FDISC);
  target("both1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PULL | VL_MODE_FDISC);
  target("mgr1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_FOCAL);
  remote("norgn", "", "NORGN");
  remote("noren", "NET", "-");
  remote("orgok", "NET", "ORGOK");
  Trg local_noren;  // a target of this server known by no REN
  local_noren.ren = "-";
  target("lnoren", local_noren);

  struct Case {
    const char* dest;
    uint16_t type;
    const char* originator;
    uint16_t local_origin;
    uint8_t config;
    const char* file_dest;
    const char* message;  // null: passes
    uint32_t sense;
  };
  constexpr uint32_t kKind = VL_SENSE_TARGET_KIND, kPull = VL_SENSE_PULL_MODE;
  const Case cases[] = {
      {"ui1", QE_TYPE_FETCH, "ws1", 1, 3, nullptr, "KVXVL018E", kKind},
      {"ui1", Q_INSTALL_REQ, "ws1", 1, 3, nullptr, "KVXVL018E", kKind},
      {"pull1", Q_INSTALL_REQ, "ws1", 1, 3, nullptr, "KVXVL005E", kPull},
      {"pull1", Q_RET_INV_REQ, "ws1", 1, 3, nullptr, nullptr, 0},
      {"pull1", Q_UPDCM_REQ, "ws1", 1, 3, nullptr, nullptr, 0},
      {"pull1", Q_INSTALL_REQ, "pull1", 1, 3, nullptr, nullptr, 0},
      {"fdisc1", Q_UPDCM_REQ, "ws1", 1, 3, nullptr, nullptr, 0},
      {"fdisc1", Q_RET_INV_REQ, "ws1", 1, 3, nullptr, "KVXVL140E", kPull},
      {"both1", Q_RET_INV_REQ, "ws1", 1, 3, nullptr, "KVXVL005E", kPull},
      // Change management of a target of another server.
      {"rem1", Q_INSTALL_REQ, "ws1", 1, 3, nullptr, "KVXVL032E", kKind},
      {"rem1", Q_INSTALL_REQ, "ws1", 1, 4, nullptr, nullptr, 0},
      {"rem1", Q_INSTALL_REQ, "ws1", 1, 5, nullptr, nullptr, 0},
      {"rem1", Q_INSTALL_REQ, "ws1", 0, 3, nullptr, nullptr, 0},
      {"mgr1", Q_INSTALL_REQ, "ws1", 1, 4, nullptr, "KVXVL032E", kKind},
      {"ag1", Q_INSTALL_REQ, "ws1", 1, 3, nullptr, nullptr, 0},
      // Distributions: only a fetch to a file destination is looked at.
      {"ag1", Q_DELETE_REQ, "norgn", 1, 3, nullptr, nullptr, 0},
      {"rem1", QE_TYPE_FETCH, "norgn", 1, 3, "ag1", "KVXVL030E", kKind},
      {"ag1", QE_TYPE_FETCH, "noren", 1, 3, "rem1", "KVXVL025E", kKind},
      {"ag1", QE_TYPE_FETCH, "orgok", 1, 3, "rem1", nullptr, 0},
      {"ag1", QE_TYPE_FETCH, "norgn", 1, 3, "ag1", nullptr, 0},
      // An originator of this server has this server's network name as its
      // RGN, however empty that name is; its REN it needs all the same.
      {"ag1", QE_TYPE_FETCH, "ag1", 1, 3, "rem1", nullptr, 0},
      {"rem1", QE_TYPE_FETCH, "ag1", 1, 3, "ag1", nullptr, 0},
      {"ag1", QE_TYPE_FETCH, "lnoren", 1, 3, "rem1", "KVXVL025E", kKind},
      {"rem1", QE_TYPE_FETCH, "norgn", 1, 3, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    set_config(c.config);
    auto q = request(c.type, c.dest, kCf, c.originator);
    q->local_origin = c.local_origin;
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_TRGT_TYPES, 0, 0, c.file_dest);
    const std::string what = std::string(c.dest) + " type " + std::to_string(c.type) + " from " + c.originator;
    EXPECT_EQ(o.result, c.message ? VL_CHK_TRGT_TYPES : 0u) << what;
    EXPECT_EQ(o.sense, c.sense) << what;
    if (c.message) {
      EXPECT_TRUE(logged(std::string(c.message) + ": " + kCor, from)) << what << "\n" << log();
    }
  }
  EXPECT_TRUE(logged(refusal("KVXVL025E", "The originator noren of the retrieve request has no REN"))) << log();
  EXPECT_TRUE(logged(refusal("KVXVL018E", "A target of type UI cannot receive a retrieve request."))) << log();
}

TEST_F(TargetChecks, AFocalPointIsFoundByItsAddressOrByItsNetworksOwnAddress) {
  remote("mgr", "NET", "MGR", DB_TARGET_FOCAL);
  remote("hub", "HUB", "HUB", DB_TARGET_FOCAL);
  remote("plain", "NET", "PLAIN");
  struct Case {
    const char* name;
    uint16_t rgn_ren;
    int16_t focal;
  };
  const Case cases[] = {
      {"mgr", 0, 1},       {"plain", 0, 0},  {"NET.MGR", 1, 1}, {"NET.PLAIN", 1, 0}, {"HUB.ANY", 1, 1},
      {"HUB", 1, 1},       {"nope", 0, 0},   {"NET.NOPE", 1, 0}, {"", 1, 0},         {"mgr", 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(vl_is_rem_admin(ctx(), c.name, c.rgn_ren), c.focal) << c.name;
}

TEST_F(TargetChecks, ARequestFromAnotherServerMustComeFromAFocalPoint) {
  remote("mgr", "NET", "MGR", DB_TARGET_FOCAL);
  remote("plain", "NET", "PLAIN");
  struct Case {
    uint16_t type;
    const char* originator;
    uint32_t flags;
    uint16_t store_mode;
    const char* message;
  };
  auto run = [&](const Case& c, uint16_t local_origin) {
    auto q = request(c.type, "ag1", kCf, c.originator);
    q->local_origin = local_origin;
    q->flags = c.flags;
    std::memcpy(q->type_data + 2, &c.store_mode, 2);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_FOCAL_PNT);
    const std::string what = std::to_string(c.type) + " from " + c.originator;
    EXPECT_EQ(o.result, c.message ? VL_CHK_FOCAL_PNT : 0u) << what;
    EXPECT_EQ(o.sense, c.message ? VL_SENSE_NOT_FOCAL : 0u) << what;
    if (c.message) {
      EXPECT_TRUE(logged(std::string(c.message) + ": " + kCor, from)) << what << "\n" << log();
    }
  };
  const Case while_no_focal_list[] = {
      {Q_INSTALL_REQ, "plain", 0, 0, "KVXVL053E"}, {Q_INSTALL_REQ, "mgr", 0, 0, nullptr},
      {Q_RET_INV_REQ, "NET.PLAIN", RR_RGN_REN_ORG, 0, "KVXVL053E"},
      {Q_RET_INV_REQ, "NET.MGR", RR_RGN_REN_ORG, 0, nullptr}, {Q_DELETE_REQ, "plain", 0, 0, "KVXVL052E"},
      {Q_DELETE_REQ, "mgr", 0, 0, nullptr}, {QE_TYPE_FETCH, "plain", 0, 0, nullptr},
      {QE_TYPE_STORE, "plain", 0, 0, nullptr}, {Q_AUTHORIZE_REQ, "plain", 0, 0, nullptr},
  };
  for (const Case& c : while_no_focal_list) {
    run(c, 0);
    run({c.type, c.originator, c.flags, c.store_mode, nullptr}, 1);  // submitted here: never checked
  }
  EXPECT_TRUE(logged(refusal("KVXVL053E", "The install request from plain is refused"))) << log();

  // With one focal point listed, a store is checked unless it only creates.
  remote("rt", "NET", "RT", DB_TARGET_RTFOCAL);
  const Case with_focal_list[] = {
      {QE_TYPE_STORE, "plain", 0, 0, "KVXVL052E"},
      {QE_TYPE_STORE, "plain", 0, 2, nullptr},
      {QE_TYPE_STORE, "mgr", 0, 0, nullptr},
  };
  for (const Case& c : with_focal_list) run(c, 0);
  EXPECT_TRUE(logged(refusal("KVXVL052E", "The send request from plain is refused"))) << log();
}

TEST_F(TargetChecks, TheDestinationOrOriginatorMustBeAuthorizedForTheFile) {
  constexpr int kNone = -1;
  constexpr int kAuth = CMS_AUTHORISED | CM_DISTRIBUTED, kUnauth = CM_DISTRIBUTED;
  struct Case {
    uint16_t type;
    uint32_t flags;
    const char* dest;
    int dest_cms, orig_cms;
    const char* file;
    const char* source;
    const char* refused;  // the refused target, "bounce" or null
  };
  const Case cases[] = {
      // Destination rule.
      {Q_INSTALL_REQ, 0, "ag1", kAuth, kNone, kCf, "", nullptr},
      {Q_INSTALL_REQ, 0, "ag1", kUnauth, kAuth, kCf, "", "ag1"},
      {Q_INSTALL_REQ, 0, "ag1", kNone, kNone, kCf, "", "ag1"},
      {Q_INSTALL_REQ, 0, "ag1", kNone, kNone, kGone, "", "bounce"},
      {Q_REMOVE_REQ, 0, "ag1", kUnauth, kNone, kCf, "", "ag1"},
      {Q_INITIATE_REQ, 0, "ag1", kUnauth, kNone, kCf, "", "ag1"},
      {Q_SINSTALL_REQ, 0, "ag1", kNone, kNone, kCf, "", "ag1"},
      // Delete: the destination unless it belongs to another server.
      {Q_DELETE_REQ, 0, "ag1", kUnauth, kNone, kCf, "", "ag1"},
      {Q_DELETE_REQ, 0, "rem1", kUnauth, kNone, kCf, "", nullptr},
      {Q_DELETE_REQ, 0, "rem1", kNone, kNone, kCf, "", nullptr},
      // A retrieve: the originator.
      {QE_TYPE_FETCH, RR_RETRIEVE, "ag1", kNone, kAuth, kCf, "", nullptr},
      {QE_TYPE_FETCH, RR_RETRIEVE, "ag1", kAuth, kUnauth, kCf, "", "ws1"},
      {QE_TYPE_FETCH, RR_RETRIEVE, "rem1", kNone, kNone, kGone, "", nullptr},
      {QE_TYPE_FETCH, RR_RETRIEVE, "ag1", kNone, kNone, kGone, "", "bounce"},
      // A send: the originator, unless it is the source.
      {QE_TYPE_FETCH, RR_SEND, "ag1", kAuth, kUnauth, kCf, "ws1", nullptr},
      {QE_TYPE_FETCH, RR_SEND, "ag1", kAuth, kUnauth, kCf, "ag1", "ws1"},
      // Types without a rule.
      {Q_RET_INV_REQ, 0, "ag1", kNone, kNone, kGone, "", nullptr},
      {QE_TYPE_STORE, 0, "ag1", kUnauth, kNone, kCf, "", nullptr},
  };
  for (const Case& c : cases) {
    if (std::string(c.file) == kCf) {
      cms(c.dest, kCf, c.dest_cms);
      cms("ws1", kCf, c.orig_cms);
    }
    for (uint32_t mode : {VL_CHK_TRGT_AUTH, VL_CHK_CF_AUTH}) {
      auto q = request(c.type, c.dest, c.file);
      q->flags = c.flags;
      put_text(q->source, c.source);
      const size_t from = log_size();
      const Outcome o = validate(*q, mode);
      const std::string what = std::to_string(c.type) + " to " + c.dest + " of " + c.file;
      EXPECT_EQ(o.result, c.refused ? mode : 0u) << what;
      if (!c.refused) continue;
      EXPECT_EQ(o.failing, c.file) << what;
      if (std::string(c.refused) == "bounce") {
        EXPECT_EQ(o.sense, VL_SENSE_NOT_FOUND) << what;
        EXPECT_TRUE(logged(refusal("KVXVL007E", "Sense 089a0001: the file " + std::string(c.file)), from)) << what;
      } else {
        EXPECT_EQ(o.sense, VL_SENSE_NOT_AUTH) << what;
        EXPECT_TRUE(logged(refusal("KVXVL026E", "Change file " + std::string(c.file) +
                                                    " is not authorized for target " + c.refused),
                           from))
            << what << "\n"
            << log();
      }
    }
  }
}

TEST_F(TargetChecks, AuthorizationIsNotAskedOfRequestsFromAnotherServer) {
  cms("ag1", kCf, CM_DISTRIBUTED);
  auto q = request(Q_INSTALL_REQ, "ag1", kCf);
  EXPECT_EQ(validate(*q, VL_CHK_TRGT_AUTH).result, VL_CHK_TRGT_AUTH);
  q->local_origin = 0;
  EXPECT_EQ(validate(*q, VL_CHK_TRGT_AUTH).result, 0u);
}

TEST_F(TargetChecks, OnlyTheServersOwnSuperuserMarkWaivesAuthorization) {
  add_user("alice", "OPERATOR");
  cms("ag1", kCf, CM_DISTRIBUTED);
  struct Case {
    uint32_t rights;
    uint32_t result;
  };
  for (const Case& c : {Case{0x0010, VL_CHK_TRGT_AUTH}, Case{0x0010 | VL_SUPERUSER_RIGHT, 0}}) {
    open_session("alice", c.rights);
    auto q = request(Q_INSTALL_REQ, "ag1", kCf);
    q->superuser = 1;  // as it arrived
    ASSERT_EQ(vl_read_sh_auth(ctx(), "SR", q.get()), 0);
    EXPECT_EQ(validate(*q, VL_CHK_TRGT_AUTH).result, c.result) << std::hex << c.rights;
  }
}

TEST_F(TargetChecks, UncatalogedFileFlagsWaiveAuthorizationOnlyForTypesWithUncatalogedForms) {
  cms("ag1", kCf, CM_DISTRIBUTED);
  cms("ws1", kCf, CM_DISTRIBUTED);
  struct Case {
    uint16_t type;
    uint32_t base_flags;
    uint32_t uncat_flag;
    bool waived;
  };
  const Case cases[] = {
      {Q_INITIATE_REQ, 0, RR_UNCAT_INITIATE, true},
      {Q_DELETE_REQ, 0, RR_UNCAT_DELETE, true},
      {QE_TYPE_FETCH, RR_RETRIEVE, RR_UNCAT_RETRIEVE, true},
      {QE_TYPE_FETCH, RR_RETRIEVE, RR_UNCAT_SEND, true},
      {Q_INSTALL_REQ, 0, RR_UNCAT_DELETE, false},
      {Q_INSTALL_REQ, 0, 0x3C0, false},
      {Q_REMOVE_REQ, 0, RR_UNCAT_INITIATE, false},
      {Q_ACCEPT_REQ, 0, RR_UNCAT_SEND, false},
      {Q_SINSTALL_REQ, 0, RR_UNCAT_RETRIEVE, false},
      {Q_SINITIATE_REQ, 0, RR_UNCAT_INITIATE, false},
  };
  for (const Case& c : cases) {
    auto q = request(c.type, "ag1", kCf);
    q->flags = c.base_flags;
    EXPECT_EQ(validate(*q, VL_CHK_TRGT_AUTH).result, VL_CHK_TRGT_AUTH) << c.type << " without the flag";
    q->flags |= c.uncat_flag;
    EXPECT_EQ(vl_uncat_only(q.get()), c.waived) << c.type;
    EXPECT_EQ(validate(*q, VL_CHK_TRGT_AUTH).result, c.waived ? 0u : VL_CHK_TRGT_AUTH) << c.type;
  }
  // The store, whose check has no rule, answers the same through the helper.
  auto q = request(QE_TYPE_STORE, "ag1", kCf);
  q->flags = RR_UNCAT_SEND;
  EXPECT_TRUE(vl_uncat_only(q.get()));
  q->flags = 0;
  EXPECT_FALSE(vl_uncat_only(q.get()));
}

}  // namespace
