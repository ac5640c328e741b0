// The database of the migration tests: every record type that the
// migration copies, written through the record API, and read back into a
// dump that names each record with a hash of the structure it reads as.
//
// The same source is compiled against kvxdb31 (the generator and the dump
// of the previous layout, in the test) and against kvxdb (the dump of the
// migrated database, in the program db31read): the two dumps must be equal.
//
// The numbers in the keys are chosen so that the two byte orders sort them
// differently (product 1 before 256 in network order, after it in the
// machine's), and the dump walks the product list in key order too.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_request.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"

namespace db31_records {

// "ws1" is the server's own target (the WORKSTATION NAME of the tests'
// installation), the origin of the correlators it generates.
inline const char* const kTargets[] = {"PC1", "PC2", "HUB", "ws1"};
inline const char* const kChangeFiles[] = {"PKG.REF.1", "APP.UPD.2"};
struct Product {
  uint16_t prod_id;
  uint16_t fileset_id;  // 0: the product record
};
inline constexpr Product kProducts[] = {{1, 0}, {2, 0}, {256, 0}, {1, 1}, {256, 1}, {256, 300}};
struct Status {
  const char* target;
  const char* cf;
  uint8_t status;
};
inline constexpr Status kStatuses[] = {{"PC1", "PKG.REF.1", 0x80}, {"PC2", "PKG.REF.1", 0x20}, {"PC1", "APP.UPD.2", 0x81}};
struct Group {
  int32_t db_id;
  const char* name;
  std::vector<const char*> members;
};
inline const Group kGroups[] = {{DB_TG, "GRP1", {"PC1", "PC2"}}, {DB_TG, "GRP2", {"HUB"}}, {DB_DTG, "DYN1", {"PC2"}}};

inline dc_glob glob(CO_CTX ctx, const char* text) {
  dc_glob g{};
  co_dot_to_glob(ctx, &g, text);
  return g;
}

// Calls put(what, rc) for every write; returns the first failing code.
class Writer {
 public:
  explicit Writer(CO_CTX ctx) : ctx_(ctx) {}
  uint16_t rc() const { return rc_; }
  const std::string& failed() const { return failed_; }

  void put(const std::string& what, int32_t db_id, void* key, void* rec, uint32_t len) {
    if (rc_ != 0) return;
    uint16_t rc = db_put(ctx_, db_id, 1, key, rec, len);
    if (rc != 0) {
      rc_ = rc;
      failed_ = what;
    }
  }

 private:
  CO_CTX ctx_;
  uint16_t rc_ = 0;
  std::string failed_;
};

inline void write_targets(Writer& w) {
  int n = 0;
  for (const char* name : kTargets) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    co::bytes::field_put(rec->fixed.target_name, name);
    std::snprintf(rec->fixed.description, sizeof rec->fixed.description, "target %s", name);
    std::memcpy(rec->fixed.rr.rgn, "NET1", 4);
    co::bytes::field_put_padded(rec->fixed.rr.ren, name, '\0');
    rec->fixed.type = std::strcmp(name, "ws1") == 0 ? DB_SERVER | DB_BASE_SYS : DB_CLIENT | DB_TARGET_LOCAL;
    rec->fixed.mode = DB_TARGET_PUSH;
    rec->fixed.os_code = static_cast<uint8_t>(1 + n);
    std::snprintf(rec->customer, sizeof rec->customer, "customer %d", n);
    rec->num_hw = 1;
    std::strcpy(rec->hw[0].name, "CPU");
    std::snprintf(rec->hw[0].value, sizeof rec->hw[0].value, "%d86", 3 + n);
    const char* key = rec->fixed.target_name;
    w.put(std::string("trg ") + name, DB_TRG, &key, rec.get(), sizeof *rec);
    ++n;
  }
  auto prm = std::make_unique<DB_TARGET_PARMS>();
  std::strcpy(prm->target_name, "PC1");
  prm->num_parms = 2;
  std::strcpy(prm->parm[0].name, "DRIVE");
  std::strcpy(prm->parm[0].value, "C");
  std::strcpy(prm->parm[1].name, "LANG");
  std::strcpy(prm->parm[1].value, "EN");
  const char* pc1 = "PC1";
  w.put("prm PC1", DB_PRM, &pc1, prm.get(), sizeof *prm);
  std::strcpy(prm->target_name, "HUB");
  std::strcpy(prm->parm[1].value, "DE");
  const char* hub = "HUB";
  w.put("sht HUB", DB_SHT, &hub, prm.get(), sizeof *prm);
  auto hw = std::make_unique<DB_TARGET_HW>();
  std::strcpy(hw->target_name, "PC2");
  hw->num_hw = 2;
  std::strcpy(hw->hw[0].name, "RAM");
  std::strcpy(hw->hw[0].value, "16MB");
  std::strcpy(hw->hw[1].name, "DISK");
  std::strcpy(hw->hw[1].value, "540MB");
  const char* pc2 = "PC2";
  w.put("thw PC2", DB_THW, &pc2, hw.get(), sizeof *hw);
}

inline void write_catalog(CO_CTX ctx, Writer& w) {
  for (const char* cf : kChangeFiles) {
    auto rec = std::make_unique<cat_entry>();
    rec->glob = glob(ctx, cf);
    rec->obj_type = 0x10300000;
    std::snprintf(rec->description, sizeof rec->description, "change file %s", cf);
    std::strcpy(rec->local_names[0], "/pkg/file");
    const dc_glob* key = &rec->glob;
    w.put(std::string("cat ") + cf, DB_CAT, &key, rec.get(), sizeof *rec);
  }
  for (const Product& p : kProducts) {
    std::string what = "prd " + std::to_string(p.prod_id) + "." + std::to_string(p.fileset_id);
    if (p.fileset_id == 0) {
      prd_record rec{};
      rec.glob = glob(ctx, kChangeFiles[0]);
      rec.product_id = p.prod_id;
      std::snprintf(rec.tag, sizeof rec.tag, "prod%u", p.prod_id);
      void* key = &rec;
      w.put(what, DB_PRD, &key, &rec, sizeof rec);
    } else {
      fst_record rec{};
      rec.glob = glob(ctx, kChangeFiles[0]);
      rec.product_id = p.prod_id;
      rec.fileset_id = p.fileset_id;
      std::snprintf(rec.tag, sizeof rec.tag, "fs%u.%u", p.prod_id, p.fileset_id);
      void* key = &rec;
      w.put(what, DB_FST, &key, &rec, sizeof rec);
    }
  }
  for (const Status& s : kStatuses) {
    CM_STATUS rec{};
    std::strncpy(rec.target, s.target, 63);
    rec.glob = glob(ctx, s.cf);
    rec.status = s.status;
    std::memset(rec.data, s.status, sizeof rec.data);
    CMS_KEY key{rec.target, &rec.glob};
    w.put(std::string("cms ") + s.target + " " + s.cf, DB_CMS, &key, &rec, sizeof rec);
  }
}

inline uint32_t group_len(int32_t db_id) {
  return db_id == DB_TG ? sizeof(DB_TARGET_GROUP) : sizeof(DB_DYN_TARGET_GROUP);
}

inline void write_groups(Writer& w) {
  for (const Group& g : kGroups) {
    std::vector<uint8_t> buf(group_len(g.db_id));
    auto* rec = reinterpret_cast<DB_TARGET_GROUP*>(buf.data());
    std::strncpy(rec->name, g.name, 63);
    std::snprintf(rec->description, sizeof rec->description, "about %s", g.name);
    char(*slots)[64] = g.db_id == DB_TG ? rec->members : reinterpret_cast<DB_DYN_TARGET_GROUP*>(rec)->members;
    for (size_t i = 0; i < g.members.size(); ++i) std::strncpy(slots[i], g.members[i], 63);
    auto n = static_cast<uint16_t>(g.members.size());
    std::memcpy(buf.data() + TG_COUNT_OFF, &n, 2);
    if (g.db_id == DB_DTG) std::strcpy(reinterpret_cast<char*>(buf.data()) + DTG_RULE_OFF, "OS = 1");
    const char* key = rec->name;
    w.put(std::string("grp ") + g.name, g.db_id, &key, buf.data(), group_len(g.db_id));
  }
}

// The request that the request records belong to: its sequence number
// differs in its two byte orders.
inline req_id request() {
  req_id id{};
  std::strcpy(id.user, "ALICE");
  std::strcpy(id.server, "HUB");
  id.seq_no = 300;
  id.recursion_no = 1;
  return id;
}

// The request records of one function, its destination server and target.
struct Requests {
  DB_REQ root{};
  DB_SUBREQ function{};
  DB_SERVER_SUBREQ domain{};
  DB_TARGET_SUBREQ target{};
  Requests() {
    root.id = function.id = domain.id = target.id = request();
    std::strcpy(root.req_text, "install PKG.REF.1");
    for (char* sub : {function.subreq_id, domain.subreq_id, target.subreq_id}) std::strcpy(sub, "FUNC1");
    std::strcpy(function.sub_text, "function one");
    std::strcpy(domain.dest_server, "HUB");
    std::strcpy(domain.dom_text, "domain");
    std::strcpy(target.dest_server, "HUB");
    std::strcpy(target.target, "PC1");
    std::strcpy(target.trg_text, "target");
    target.report.type = 0xFFFF;
  }
};

inline void write_requests(Writer& w) {
  auto r = std::make_unique<Requests>();
  void* key = &r->root;
  w.put("rqr", DB_RQR, &key, &r->root, sizeof r->root);
  key = &r->function;
  w.put("rqf", DB_RQF, &key, &r->function, sizeof r->function);
  key = &r->domain;
  w.put("rqd", DB_RQD, &key, &r->domain, sizeof r->domain);
  key = &r->target;
  w.put("rqt", DB_RQT, &key, &r->target, sizeof r->target);
}

inline void write_users(Writer& w) {
  USER_DEFINITION user{};
  std::strcpy(user.name, "ALICE");
  std::strcpy(user.descr, "the first user");
  std::strcpy(user.profile, "ADMIN");
  user.tak = 0x3;
  user.last_seqno = 300;
  const char* key = user.name;
  w.put("usr ALICE", DB_USR, &key, &user, sizeof user);
  AUTH_PROFILE profile{};
  std::strcpy(profile.name, "ADMIN");
  std::memset(profile.flags, 1, sizeof profile.flags);
  key = profile.name;
  w.put("apr ADMIN", DB_APR, &key, &profile, sizeof profile);
  auto keys = std::make_unique<ak_table>();
  std::strcpy(keys->entry[0].short_name, "ALL");
  keys->entry[0].acc_key = 1;
  w.put("tak", DB_TAK, &key, keys.get(), sizeof *keys);
  keys->entry[1].acc_key = 2;
  std::strcpy(keys->entry[1].short_name, "SECRET");
  w.put("dak", DB_DAK, &key, keys.get(), sizeof *keys);
}

// A correlator of the request: correlators are not carried over.
inline DB_SNA_CORR correlator() {
  DB_SNA_CORR c{};
  c.id = request();
  std::strcpy(c.subreq_id, "FUNC1");
  std::strcpy(c.sna_origin, "REMOTE.NODE");
  c.sna_date = {1997, 3, 5};
  c.sna_time = {10, 11, 12, 0};
  c.sna_seq = 70000;
  return c;
}

// Writes the whole database: 0, or the first failing code (*failed names
// the record).
inline uint16_t write_all(CO_CTX ctx, std::string* failed) {
  Writer w(ctx);
  write_targets(w);
  write_catalog(ctx, w);
  write_groups(w);
  write_requests(w);
  write_users(w);
  DB_SNA_CORR corr = correlator();
  void* key = &corr;
  w.put("coo", DB_COO, &key, &corr, sizeof corr);
  *failed = w.failed();
  return w.rc();
}

// ---- the dump ----------------------------------------------------------------

inline uint64_t fnv1a(const void* data, size_t len) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  return h;
}

class Dump {
 public:
  explicit Dump(CO_CTX ctx) : ctx_(ctx) {}
  const std::string& text() const { return text_; }

  // One record read by key: "<what> rc=<code> <hash>".
  void get(const std::string& what, int32_t db_id, void* key, uint32_t len) {
    std::vector<uint8_t> buf(len);
    uint16_t rc = db_get(ctx_, db_id, 1, key, buf.data(), len);
    line(what, rc, rc == 0 ? fnv1a(buf.data(), len) : 0);
  }
  void line(const std::string& what, uint16_t rc, uint64_t hash) {
    char l[256];
    std::snprintf(l, sizeof l, "%s rc=%04x %016llx\n", what.c_str(), rc, static_cast<unsigned long long>(hash));
    text_ += l;
  }

 private:
  CO_CTX ctx_;
  std::string text_;
};

// Reads back every record that write_all wrote, one line each, and last the
// product list of the first change file in key order.
inline std::string dump_all(CO_CTX ctx) {
  Dump d(ctx);
  auto r = std::make_unique<Requests>();
  void* key = &r->root;
  d.get("rqr", DB_RQR, &key, sizeof r->root);
  key = &r->function;
  d.get("rqf", DB_RQF, &key, sizeof r->function);
  key = &r->domain;
  d.get("rqd", DB_RQD, &key, sizeof r->domain);
  key = &r->target;
  d.get("rqt", DB_RQT, &key, sizeof r->target);
  const char* alice = "ALICE";
  const char* admin = "ADMIN";
  d.get("usr ALICE", DB_USR, &alice, sizeof(USER_DEFINITION));
  d.get("apr ADMIN", DB_APR, &admin, sizeof(AUTH_PROFILE));
  d.get("tak", DB_TAK, &admin, sizeof(ak_table));
  d.get("dak", DB_DAK, &admin, sizeof(ak_table));
  for (const char* name : kTargets) {
    const char* key = name;
    d.get(std::string("trg ") + name, DB_TRG, &key, sizeof(DB_TARGET_CONFIG));
  }
  const char* pc1 = "PC1";
  const char* pc2 = "PC2";
  const char* hub = "HUB";
  d.get("prm PC1", DB_PRM, &pc1, sizeof(DB_TARGET_PARMS));
  d.get("sht HUB", DB_SHT, &hub, sizeof(DB_TARGET_PARMS));
  d.get("thw PC2", DB_THW, &pc2, sizeof(DB_TARGET_HW));
  for (const char* cf : kChangeFiles) {
    dc_glob g = glob(ctx, cf);
    const dc_glob* key = &g;
    d.get(std::string("cat ") + cf, DB_CAT, &key, sizeof(cat_entry));
  }
  for (const Product& p : kProducts) {
    std::string what = "prd " + std::to_string(p.prod_id) + "." + std::to_string(p.fileset_id);
    CAT_FST_KEY k{glob(ctx, kChangeFiles[0]), p.prod_id, p.fileset_id};
    void* key = &k;
    d.get(what, p.fileset_id == 0 ? DB_PRD : DB_FST, &key, p.fileset_id == 0 ? sizeof(prd_record) : sizeof(fst_record));
  }
  for (const Status& s : kStatuses) {
    dc_glob g = glob(ctx, s.cf);
    CMS_KEY key{s.target, &g};
    d.get(std::string("cms ") + s.target + " " + s.cf, DB_CMS, &key, sizeof(CM_STATUS));
  }
  for (const Group& g : kGroups) {
    const char* key = g.name;
    d.get(std::string("grp ") + g.name, g.db_id, &key, group_len(g.db_id));
  }
  // The product list walks the file's keys, so it comes in key order: the
  // last line, "prd list: <product ids>".
  CAT_FST_KEY sel{glob(ctx, kChangeFiles[0]), 0, 0};
  std::vector<uint8_t> block(CAT_LIST_CB_LEN);
  uint16_t rc = db_init_list(ctx, DB_PRD, &sel, block.data(), CAT_LIST_CB_LEN);
  std::string order = "prd list:";
  prd_record p;
  while (rc == 0 && (rc = db_get_more(ctx, DB_PRD, block.data(), &p, sizeof p)) == 0)
    order += " " + std::to_string(p.product_id);
  d.line(order, rc, 0);
  return d.text();
}

// The correlator registered for a function of the test's request, found by
// its request key: "coo <function> rc=<code> <origin>".
inline std::string dump_corr(CO_CTX ctx, const char* subreq) {
  DB_SNA_CORR rec{};
  rec.id = request();
  co::bytes::field_put_padded(rec.subreq_id, subreq, '\0');
  void* key = &rec;
  uint16_t rc = db_get(ctx, DB_COO, 0, &key, &rec, sizeof rec);
  char line[160];
  std::snprintf(line, sizeof line, "coo %s rc=%04x %.64s\n", subreq, rc, rc == 0 ? rec.sna_origin : "");
  return line;
}

}  // namespace db31_records
