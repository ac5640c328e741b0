// The configuration exits of target and user definitions (what of an
// exit's proposals is taken and written) and the change records of a local
// target's update (what a registration report carries).
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/rh_testenv.h"
#include "mora/rh/tests/token_lists.h"

namespace {

using namespace rh_test;
using token_lists::fill;
using token_lists::numbered;
using token_lists::pairs;
using token_lists::Pairs;

// Whatever is not set here is zero, so description, contact, customer, password and both list
// counts start empty. The name goes into rr.ren by length; the memset supplies the zero bytes
// behind it.
std::unique_ptr<DB_TARGET_CONFIG> target_record(const std::string& name) {
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(r.get(), 0, sizeof *r);
  bytes::field_put(r->fixed.target_name, name);
  std::memcpy(r->fixed.rr.rgn, "NET", 3);
  std::memcpy(r->fixed.rr.ren, name.data(), name.size());
  r->fixed.type = DB_CLIENT | DB_TARGET_LOCAL;
  r->fixed.mode = DB_TARGET_PUSH;
  r->fixed.os_code = 2;
  bytes::field_put(r->server_name, "ws1");
  return r;
}


class CfgExitTest : public RhTest {
 protected:
  // Each line is one proposal, such as "customer ACME" or "hw CPU=486"; a "result" line with a
  // non-zero number makes the exit fail.
  void exit_file(const std::string& name, const std::string& text) {
    msg_test::write_file(dir() / ".platform" / name, text);
  }
  std::unique_ptr<DB_TARGET_CONFIG> read_target(const std::string& name) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, r.get(), sizeof *r), 0);
    return r;
  }
  // 0x2002 when the target has no parameter record.
  uint16_t read_parms(const std::string& name, DB_TARGET_PARMS& p) {
    const char* key = name.c_str();
    return db_get(ctx(), DB_PRM, 1, &key, &p, sizeof p);
  }
  // 0 is a first write, DBE_REPLACED a second one, as when an update test stores the old record
  // and then the request over it.
  void put(DB_TARGET_CONFIG& r) {
    const char* key = r.fixed.target_name;
    const uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, &r, sizeof r);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
};

// The request's description is empty and still stays so on an add, while both lists are taken.
// `old` is a copy of the request, so the two records do not differ when the exit step runs.
TEST_F(CfgExitTest, AnAddTakesTheExitsListsButNoFieldItLeftToTheRequest) {
  exit_file("trgcfg.exit", "description from exit\nhw CPU=486\nparm LANG=DE\nparm TZ=CET\n");
  auto rec = target_record("NEWT");
  put(*rec);
  auto old = std::make_unique<DB_TARGET_CONFIG>(*rec);
  ASSERT_EQ(rb_trgcfg_usrx(ctx(), 1, rec.get(), old.get()), 0);
  auto stored = read_target("NEWT");
  EXPECT_EQ(bytes::field_get(stored->fixed.description), "");
  EXPECT_EQ(pairs(stored->hw, stored->num_hw), (Pairs{{"CPU", "486"}}));
  // Parameters sit in a record of their own, apart from the hardware list in the target record.
  // The test stored none for this target, so the one found was written by the call.
  DB_TARGET_PARMS p{};
  ASSERT_EQ(read_parms("NEWT", p), 0);
  EXPECT_EQ(pairs(p.parm, p.num_parms), (Pairs{{"LANG", "DE"}, {"TZ", "CET"}}));
}

// Open is judged on the request: its own contact keeps the exit's contact out, the empty customer
// is filled, and system 0 lets 13 through while system 5 does not. A failing exit loses its valid
// customer line too, yet the call still returns 0.
TEST_F(CfgExitTest, AnUpdateTakesOnlyProposalsForFieldsTheRequestLeftOpen) {
  struct Case {
    const char* what;
    std::string exit;
    uint8_t request_os;  // the operating system the update carries
    std::string want_contact, want_customer;
    uint8_t want_os;
  };
  const Case cases[] = {
      {"request's contact stays, open customer taken", "contact exit-contact\ncustomer ACME\n", 2, "req-contact",
       "ACME", 2},
      {"system 15 is no valid code", "os 15\n", 0, "req-contact", "", 0},
      {"system 13 taken where the request left it open", "os 13\n", 0, "req-contact", "", 13},
      {"system 13 not taken over the request's own", "os 13\n", 5, "req-contact", "", 5},
      {"a failing exit changes nothing", "result 7\ncustomer ACME\n", 2, "req-contact", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exit_file("trgcfg.exit", c.exit);
    auto old = target_record("UPD");
    put(*old);
    auto rec = std::make_unique<DB_TARGET_CONFIG>(*old);
    bytes::field_put(rec->contact_name, "req-contact");
    rec->fixed.os_code = c.request_os;
    put(*rec);
    ASSERT_EQ(rb_trgcfg_usrx(ctx(), 2, rec.get(), old.get()), 0);
    auto stored = read_target("UPD");
    EXPECT_EQ(bytes::field_get(stored->contact_name), c.want_contact);
    EXPECT_EQ(bytes::field_get(stored->customer), c.want_customer);
    EXPECT_EQ(stored->fixed.os_code, c.want_os);
  }
  EXPECT_NE(log().find("KVXRB161E"), std::string::npos);
}

TEST_F(CfgExitTest, AProposedPasswordIsKeptOnlyInItsStoredForm) {
  exit_file("trgcfg.exit", "password exitpw1\n");
  auto old = target_record("PWT");
  put(*old);
  auto rec = std::make_unique<DB_TARGET_CONFIG>(*old);
  bytes::field_put(rec->customer, "changed");
  put(*rec);
  ASSERT_EQ(rb_trgcfg_usrx(ctx(), 2, rec.get(), old.get()), 0);
  auto stored = read_target("PWT");
  // The 7 bytes are the length of "exitpw1". This check alone would also pass if no password had
  // been stored; the next one rules that out by matching the proposed password against the stored
  // form.
  EXPECT_EQ(std::string(stored->fixed.password, 7).find("exitpw1"), std::string::npos);
  EXPECT_EQ(co_check_pwd(ctx(), "exitpw1", stored->fixed.password), 0);
}

// An empty name or value ends the list and keeps what came before; a repeated or reserved token
// discards the whole list and logs a message. In the first row A=1 stays and C=3 is lost although
// it is well formed; in the second neither A entry is kept.
TEST_F(CfgExitTest, ExitListsWithGapsDuplicatesOrReservedTokensAreCutOrDropped) {
  struct Case {
    const char* what;
    std::string exit;
    Pairs want_hw, want_parms;
    const char* message;
  };
  const Case cases[] = {
      {"an empty value ends the hardware list", "hw A=1\nhw B=\nhw C=3\n", {{"A", "1"}}, {}, nullptr},
      {"a repeated hardware token drops the list", "hw A=1\nhw A=2\n", {}, {}, "KVXRB163E"},
      {"a repeated parameter token drops the list", "parm P=1\nparm P=2\n", {}, {}, "KVXRB164E"},
      {"a reserved token drops the list", "parm OK=1\nparm FILEPATH=/x\n", {}, {}, "KVXRB167E"},
      {"an empty token ends the parameter list", "parm Q=1\nparm =2\nparm R=3\n", {}, {{"Q", "1"}}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exit_file("trgcfg.exit", c.exit);
    // Each row gets its own target, L0 to L4, because an exit does not replace parameters that a
    // target already has.
    const std::string name = "L" + std::to_string(n++);
    auto rec = target_record(name);
    put(*rec);
    auto old = std::make_unique<DB_TARGET_CONFIG>(*rec);
    ASSERT_EQ(rb_trgcfg_usrx(ctx(), 1, rec.get(), old.get()), 0);
    auto stored = read_target(name);
    EXPECT_EQ(pairs(stored->hw, stored->num_hw), c.want_hw);
    DB_TARGET_PARMS p{};
    const uint16_t rc = read_parms(name, p);
    EXPECT_EQ(rc == 0 ? pairs(p.parm, p.num_parms) : Pairs{}, c.want_parms);
    if (c.message) {
      EXPECT_NE(log().find(c.message), std::string::npos);
    }
  }
}

// The hardware list is at its capacity, so NEW=1 finds no room, and the target has parameters, so
// P=2 is refused as a whole and not added behind MINE.
TEST_F(CfgExitTest, AnExitDoesNotReplaceParametersTheTargetHasAndStopsAtFullLists) {
  auto rec = target_record("FULL");
  fill(rec->hw, rec->num_hw, numbered("H", 0, DB_MAX_HW_PARMS));
  put(*rec);
  auto own = std::make_unique<DB_TARGET_PARMS>();
  bytes::field_put(own->target_name, "FULL");
  fill(own->parm, own->num_parms, {{"MINE", "1"}});
  const char* key = "FULL";
  ASSERT_EQ(db_put(ctx(), DB_PRM, 1, &key, own.get(), sizeof *own), 0);
  exit_file("trgcfg.exit", "hwclear\nhw NEW=1\nparm P=2\n");
  auto old = std::make_unique<DB_TARGET_CONFIG>(*rec);
  ASSERT_EQ(rb_trgcfg_usrx(ctx(), 1, rec.get(), old.get()), 0);
  EXPECT_NE(log().find("KVXRB165E"), std::string::npos);
  EXPECT_EQ(read_target("FULL")->num_hw, DB_MAX_HW_PARMS);
  DB_TARGET_PARMS p{};
  ASSERT_EQ(read_parms("FULL", p), 0);
  EXPECT_EQ(pairs(p.parm, p.num_parms), (Pairs{{"MINE", "1"}}));
}

TEST_F(CfgExitTest, TheUserExitMayOnlyFillAnOpenDescription) {
  exit_file("usrcfg.exit", "description from exit\nprofile OTHER\n");
  USER_DEFINITION old{};
  const char* key = "ALICE";
  ASSERT_EQ(db_get(ctx(), DB_USR, 1, &key, &old, sizeof old), 0);
  USER_DEFINITION rec = old;
  rec.tak = 0x1;  // the request changed something else
  // The test never stores `rec` itself, so a description found in the database afterwards was
  // written by this call. The profile ADMIN is already set and keeps OTHER out.
  ASSERT_EQ(rb_usrcfg_usrx(ctx(), 2, &rec, &old), 0);
  USER_DEFINITION stored{};
  ASSERT_EQ(db_get(ctx(), DB_USR, 1, &key, &stored, sizeof stored), 0);
  EXPECT_EQ(bytes::field_get(stored.descr), "from exit");
  EXPECT_EQ(bytes::field_get(stored.profile), "ADMIN");
  exit_file("usrcfg.exit", "result 3\n");
  ASSERT_EQ(rb_usrcfg_usrx(ctx(), 2, &rec, &old), 0);
  EXPECT_NE(log().find("KVXRB162E"), std::string::npos);
}

// ---- change records ------------------------------------------------------------------

TEST_F(CfgExitTest, AChangeRecordCarriesTheNamesAndOnlyWhatChanged) {
  // get_trg_changes works in place: `change` goes in as the complete new record and comes out as
  // the difference to `old`. Target name, server name and rr stay although they are equal. Other
  // equal fields are blanked in one of two ways: strings, keys, type, mode and protocol become
  // empty or 0, while log entries, operating system and window hours become 0xFF, so that log[0],
  // which is 0 on both sides, does not read as a change to 0.
  auto old = target_record("T9");
  bytes::field_put(old->fixed.description, "same");
  bytes::field_put(old->customer, "ACME");
  old->fixed.trg_acc_keys = 4;
  old->fixed.log[1] = 1;
  old->network_config.protocol = CO_PROT_TCP;
  fill(old->hw, old->num_hw, {{"CPU", "486"}});
  auto change = std::make_unique<DB_TARGET_CONFIG>(*old);
  change->fixed.log[1] = 3;
  get_trg_changes(ctx(), change.get(), old.get());
  EXPECT_EQ(bytes::field_get(change->fixed.target_name), "T9");
  EXPECT_EQ(bytes::field_get(change->server_name), "ws1");
  EXPECT_EQ(std::memcmp(&change->fixed.rr, &old->fixed.rr, sizeof old->fixed.rr), 0);
  EXPECT_EQ(change->fixed.log[1], 3);
  EXPECT_EQ(change->fixed.log[0], 0xFF);
  EXPECT_EQ(change->fixed.os_code, 0xFF);
  for (const DB_TIME_WINDOW& w : change->fixed.windows) {
    EXPECT_EQ(w.start.hour, 0xFF);
    EXPECT_EQ(w.end.hour, 0xFF);
  }
  EXPECT_EQ(bytes::field_get(change->fixed.description), "");
  EXPECT_EQ(bytes::field_get(change->customer), "");
  EXPECT_EQ(change->fixed.trg_acc_keys, 0u);
  EXPECT_EQ(change->fixed.type, 0);
  EXPECT_EQ(change->fixed.mode, 0);
  EXPECT_EQ(change->network_config.protocol, 0);
  EXPECT_EQ(change->num_hw, 0);
}

// The first argument is input and output: the fresh list is replaced by its changes against the
// stored one. With A=1 and B=2 stored and B=3 fresh, the result is B=3, then a deletion entry
// whose value is the removed name, A.
TEST_F(CfgExitTest, ChangeListsHoldNewAndChangedEntriesThenDeletions) {
  struct Case {
    const char* what;
    Pairs stored, fresh, want;
  };
  const Case cases[] = {
      {"unchanged", {{"A", "1"}}, {{"A", "1"}}, {}},
      {"new and changed", {{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "3"}, {"C", "4"}}, {{"B", "3"}, {"C", "4"}}},
      {"one changed, one removed", {{"A", "1"}, {"B", "2"}}, {{"B", "3"}}, {{"B", "3"}, {"@", "A"}}},
      {"all new", {}, {{"X", "9"}}, {{"X", "9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "@" in the table stands for the deletion token, which differs between the two lists:
    // "__Deleted" for parameters, "__Deleted__" for hardware. The lambda puts the right one into a
    // copy of the wanted list.
    auto mark = [&](const std::string& deleted) {
      Pairs want = c.want;
      for (auto& [token, value] : want)
        if (token == "@") token = deleted;
      return want;
    };
    auto sp = std::make_unique<DB_TARGET_PARMS>(), fp = std::make_unique<DB_TARGET_PARMS>();
    fill(sp->parm, sp->num_parms, c.stored);
    fill(fp->parm, fp->num_parms, c.fresh);
    ASSERT_EQ(get_trg_tk_changes(ctx(), fp.get(), sp.get()), 0);
    EXPECT_EQ(pairs(fp->parm, fp->num_parms), mark("__Deleted"));
    // This is the entry just behind the list. In the unchanged row the list shrinks from one entry
    // to none, so entry 0, which held A, must have been cleared.
    EXPECT_EQ(fp->parm[fp->num_parms].name[0], '\0') << "nothing of the new list stays behind";
    auto sh = std::make_unique<DB_TARGET_HW>(), fh = std::make_unique<DB_TARGET_HW>();
    fill(sh->hw, sh->num_hw, c.stored);
    fill(fh->hw, fh->num_hw, c.fresh);
    ASSERT_EQ(get_trg_hw_changes(ctx(), fh.get(), sh.get()), 0);
    EXPECT_EQ(pairs(fh->hw, fh->num_hw), mark("__Deleted__"));
  }
}

// With a second record to spill into, the order turns round compared with the short lists above:
// the deletions fill the first record and the new entries go to `rest`. 128 + 128 entries fill
// both records exactly.
TEST_F(CfgExitTest, AChangeListLongerThanItsRecordIsSplitDeletionsFirst) {
  // Every hardware token replaced: 128 deletions and 128 new entries.
  auto old = target_record("BIG");
  fill(old->hw, old->num_hw, numbered("OLD", 0, DB_MAX_HW_PARMS));
  auto change = std::make_unique<DB_TARGET_CONFIG>(*old);
  fill(change->hw, change->num_hw, numbered("NEW", 0, DB_MAX_HW_PARMS));
  auto rest = std::make_unique<DB_TARGET_CONFIG>();
  get_trg_changes(ctx(), change.get(), old.get(), rest.get());
  ASSERT_EQ(change->num_hw, DB_MAX_HW_PARMS);
  EXPECT_EQ(bytes::field_get(change->hw[0].name), "__Deleted__");
  EXPECT_EQ(bytes::field_get(change->hw[127].value), "OLD127");
  ASSERT_EQ(rest->num_hw, DB_MAX_HW_PARMS);
  EXPECT_EQ(bytes::field_get(rest->hw[0].name), "NEW0");
  EXPECT_EQ(bytes::field_get(rest->fixed.target_name), "BIG");
  EXPECT_EQ(rest->fixed.os_code, 0xFF) << "the second part changes no field";

  // Parameters: 1000 replaced by 1000 others.
  auto sp = std::make_unique<DB_TARGET_PARMS>(), fp = std::make_unique<DB_TARGET_PARMS>();
  auto rp = std::make_unique<DB_TARGET_PARMS>();
  fill(sp->parm, sp->num_parms, numbered("O", 0, DB_MAX_TRG_PARMS));
  fill(fp->parm, fp->num_parms, numbered("N", 0, DB_MAX_TRG_PARMS));
  // The pattern shows a write beyond the list: there are 2000 changes for 1000 places, so a copy
  // that ran on after entry 999 would alter it.
  std::memset(fp->spare, 0x5A, sizeof fp->spare);
  ASSERT_EQ(get_trg_tk_changes(ctx(), fp.get(), sp.get(), rp.get()), 0);
  EXPECT_EQ(fp->num_parms, DB_MAX_TRG_PARMS);
  EXPECT_EQ(bytes::field_get(fp->parm[999].value), "O999");
  EXPECT_EQ(rp->num_parms, DB_MAX_TRG_PARMS);
  EXPECT_EQ(bytes::field_get(rp->parm[999].name), "N999");
  EXPECT_EQ(fp->spare[0], 0x5A) << "nothing written past the list";

  // Without a second record the list is cut at the capacity.
  fill(fp->parm, fp->num_parms, numbered("N", 0, DB_MAX_TRG_PARMS));
  ASSERT_EQ(get_trg_tk_changes(ctx(), fp.get(), sp.get()), 0);
  EXPECT_EQ(fp->num_parms, DB_MAX_TRG_PARMS);
  // Without `rest` the new entries come first again. They take all 1000 places, so the deletions
  // are what is cut.
  EXPECT_EQ(bytes::field_get(fp->parm[0].name), "N0");
}

}  // namespace
