// Fixture of the validation library's tests: the selection library's test
// installation (targets, catalog entries, CM status records, users), plus a
// session whose user and rights the tests choose, and requests built as the
// request-block API server builds them.
//
// The session: until the API server's session start is in place, the
// fixture attaches an RBH_CONN to the task block the way that start does
// (task memory "RBH_CONN", reached through the TCB's rbh_conn).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/qentry.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sf/tests/sf_testenv.h"
#include "mora/vl/kvxvl.h"

namespace vl_test {

using sf_test::put_text;

class VlTest : public sf_test::SfTest {
 protected:
  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    server_target();
    // Refusals name the request they refuse by the task's correlator.
    std::strcpy(co_tcb(ctx())->cor, kCor);
  }
  static constexpr const char* kCor = "@COR7";
  void TearDown() override {
    if (conn_) {
      co_tcb(ctx())->rbh_conn = nullptr;
      co_free_int(ctx(), conn_, "RBH_CONN");
      conn_ = nullptr;
    }
    SfTest::TearDown();
  }

  // Opens the session of `user` with the rights mask `auth` on `target`.
  RBH_CONN* open_session(const std::string& user, uint32_t auth, const std::string& target = "ws1") {
    if (!conn_) {
      conn_ = static_cast<RBH_CONN*>(co_malloc(ctx(), sizeof(RBH_CONN), 1, "RBH_CONN"));
      co_tcb(ctx())->rbh_conn = conn_;
    }
    put_text(conn_->user, user);
    put_text(conn_->target, target);
    conn_->auth = auth;
    return conn_;
  }

  // A target: its kind (type byte), mode byte, RGN and REN (REN defaults
  // to the name; "-" leaves it empty), access keys and server (empty: its
  // own server).
  struct Trg {
    uint8_t type = DB_CLIENT | DB_TARGET_LOCAL;
    uint8_t mode = 0;
    std::string rgn = "NET";
    std::string ren;
    uint32_t tak = 0;
    std::string server = sf_test::kServer;
  };
  void target(const std::string& name, const Trg& t) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    put_text(rec->fixed.target_name, name);
    std::memcpy(rec->fixed.rr.rgn, t.rgn.data(), std::min<size_t>(t.rgn.size(), 8));
    const std::string r = t.ren.empty() ? name : t.ren == "-" ? "" : t.ren;
    std::memcpy(rec->fixed.rr.ren, r.data(), std::min<size_t>(r.size(), 8));
    rec->fixed.type = t.type;
    rec->fixed.mode = t.mode;
    rec->fixed.trg_acc_keys = t.tak;
    if (t.server != name) put_text(rec->server_name, t.server);
    const char* key = rec->fixed.target_name;
    uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name << " " << rc;
  }
  void target(const std::string& name, uint8_t type = DB_CLIENT | DB_TARGET_LOCAL, uint8_t mode = 0) {
    Trg t;
    t.type = type;
    t.mode = mode;
    target(name, t);
  }
  // A target of another server "srv2" (this server's own targets take its
  // network name as their RGN).
  void remote(const std::string& name, const std::string& rgn, const std::string& ren, uint8_t mode = 0) {
    Trg t;
    t.type = DB_CLIENT | DB_TARGET_REMOTE;
    t.server = "srv2";
    t.rgn = rgn;
    t.ren = ren;
    t.mode = mode;
    target(name, t);
  }
  // The usual scene: "ag1" of this server, "rem1" of the server "srv2",
  // and the catalogued change file `cf`.
  void scene(const std::string& cf) {
    target("ag1");
    target("srv2", DB_SERVER | DB_TARGET_REMOTE);
    remote("rem1", "NET", "");
    catalog(cf);
  }
  // This server's own target, which the others name as their server.
  void server_target() { target(sf_test::kServer, Trg{DB_SERVER | DB_TARGET_LOCAL, 0, "NET", "", 0, sf_test::kServer}); }

  // Results of one vl_validate call.
  struct Outcome {
    uint32_t result;
    uint32_t sense;
    std::string failing;
  };
  Outcome validate(QUEUE_ENTRY& q, uint32_t flags, uint32_t tak = 0, uint32_t dak = 0, const char* file_dest = nullptr) {
    Outcome o{};
    dc_glob failing;
    std::memset(&failing, 0x5A, sizeof failing);
    o.result = vl_validate(ctx(), &q, &o.sense, &failing, flags, tak, dak, file_dest);
    o.failing = dotted(ctx(), failing);
    return o;
  }
  static void reset_counts() { vl_read_counts() = VL_READ_COUNTS{}; }

  // A catalog entry with its data access key and classification.
  void catalog(const std::string& name, uint32_t dak = 0, uint32_t classification = CLASS_SOFTWARE,
               const std::string& local = "") {
    auto rec = std::make_unique<cat_entry>();
    std::memset(rec.get(), 0, sizeof *rec);
    ASSERT_EQ(co_dot_to_glob(ctx(), &rec->glob, name.c_str()), 0) << name;
    rec->subtree = co_find_subtree(ctx(), &rec->glob);
    rec->dak_mask = dak;
    rec->obj_type = classification;
    if (!local.empty()) put_text(rec->local_names[0], local);
    const dc_glob* key = &rec->glob;
    uint16_t rc = db_put(ctx(), DB_CAT, 0, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }

  // A request of `type` from `originator` to `destination`, submitted here,
  // by `user`; its file is `cf` (main, fetch or delete name by type).
  std::unique_ptr<QUEUE_ENTRY> request(uint16_t type, const std::string& destination, const std::string& cf = "",
                                       const std::string& originator = "ws1", const std::string& user = "alice") {
    auto q = std::make_unique<QUEUE_ENTRY>();
    std::memset(q.get(), 0, sizeof *q);
    q->category = QE_REQUEST;
    q->type = type;
    q->local_origin = 1;
    put_text(q->req_id.user, user);
    put_text(q->user, user);
    put_text(q->originator, originator);
    put_text(q->destination, destination);
    co_init_glob(ctx(), &q->dc_names.fetch_name);
    co_init_glob(ctx(), &q->dc_names.stored_name.glob);
    co_init_glob(ctx(), &q->dc_names.delete_name);
    co_init_glob(ctx(), &q->term_procedure);
    // No corequisites, wherever the type keeps them.
    std::memset(q->type_data, 0xFF, 6 * sizeof(dc_glob));
    std::memset(q->type_data + kSecondPart, 0xFF, 6 * sizeof(dc_glob));
    if (!cf.empty()) set_file(*q, cf);
    return q;
  }
  void set_file(QUEUE_ENTRY& q, const std::string& cf) {
    dc_glob* g = q.type == QE_TYPE_FETCH ? &q.dc_names.fetch_name
                 : q.type == Q_DELETE_REQ ? &q.dc_names.delete_name
                                          : &q.dc_names.stored_name.glob;
    ASSERT_EQ(co_dot_to_glob(ctx(), g, cf.c_str()), 0) << cf;
  }
  // Corequisite names of an install or send-and-install request.
  void set_coreqs(QUEUE_ENTRY& q, const std::vector<std::string>& names) {
    const size_t at = q.type == Q_SINSTALL_REQ ? kSecondPart : 0;
    for (size_t i = 0; i < names.size(); ++i) {
      dc_glob g;
      ASSERT_EQ(co_dot_to_glob(ctx(), &g, names[i].c_str()), 0);
      std::memcpy(q.type_data + at + i * sizeof g, &g, sizeof g);
    }
  }
  static constexpr size_t kSecondPart = QE_SECOND_PART_OFF - QE_TYPE_DATA_OFF;
  static std::string dotted(CO_CTX c, const dc_glob& g) {
    char buf[80];
    return co_glob_to_dot(c, buf, &g);
  }

 private:
  RBH_CONN* conn_ = nullptr;
};

}  // namespace vl_test
