// Fixture of the report-services tests: the validation library's test
// installation (targets "ag1" of this server and "rem1" of server "srv2",
// catalog entries, CM status records), an open report-services handle, the
// process's vector file, and reports and requests built in a buffer as long
// as the longest queue record.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/vector.h"
#include "mora/rs/rs_int.h"
#include "mora/rs/rs_state.h"
#include "mora/vl/tests/vl_testenv.h"

namespace rs_test {

using sf_test::put_text;

// An entry in a buffer of its own, with its real length.
struct Entry {
  std::vector<uint8_t> buf = std::vector<uint8_t>(QE_MAX_LEN, 0);
  uint16_t len = QE_EMPTY_LEN;
  QUEUE_ENTRY* q() { return reinterpret_cast<QUEUE_ENTRY*>(buf.data()); }
  template <class T>
  void set(size_t off, T v) {
    std::memcpy(buf.data() + off, &v, sizeof v);
  }
  void set_glob(CO_CTX ctx, size_t off, const std::string& name) {
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx, &g, name.c_str()), 0) << name;
    std::memcpy(buf.data() + off, &g, sizeof g);
  }
  // Appends a vector within the longest record.
  void add_vector(CO_CTX ctx, uint16_t id, const void* data, uint16_t n) {
    void* at = co_qadd_vect(ctx, q(), QE_MAX_LEN, id, n);
    ASSERT_NE(at, nullptr);
    std::memcpy(at, data, n);
    len = static_cast<uint16_t>(len + 4 + n);
  }
  // The names of the first vector `id`, dotted.
  std::vector<std::string> names(CO_CTX ctx, uint16_t id) {
    std::vector<std::string> out;
    auto* data = static_cast<uint8_t*>(co_v_struc_ptr(ctx, q(), len, id));
    if (!data) return out;
    uint16_t n;
    std::memcpy(&n, data - 2, 2);
    for (size_t at = 0; at + sizeof(dc_glob) <= n; at += sizeof(dc_glob)) {
      char dotted[80];
      out.push_back(co_glob_to_dot(ctx, dotted, reinterpret_cast<const dc_glob*>(data + at)));
    }
    return out;
  }
};

// Three levels of one family and a change file of another.
inline constexpr const char* kFix = "APP.PKG.FIX.1.0";
inline constexpr const char* kUpd = "APP.PKG.UPD.1.1";
inline constexpr const char* kRef = "APP.PKG.REF.2.0";
inline constexpr const char* kOther = "OTHER.PKG.REF.1.0";

class RsTest : public vl_test::VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(rs_open(ctx(), &handle_), 0);
    vec_file_ = (dir() / "rsvec").string();
  }
  void TearDown() override {
    if (handle_.sem) rs_close(ctx(), &handle_);
    VlTest::TearDown();
  }

  // "ag1", "rem1" of server "srv2", and the family's levels catalogued.
  void family() {
    scene(kFix);
    for (const char* cf : {kUpd, kRef, kOther}) catalog(cf);
  }

  // A CM status record; `tg` 0 leaves its togen clear.
  void cms(const std::string& target, const std::string& cf, uint8_t state_byte, uint16_t tg = 0) {
    RsCms r;
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, cf.c_str()), 0);
    rs_cms_new(ctx(), target.c_str(), &g, state_byte, &r);
    r.d.tg.token = tg;
    r.d.tg.gen = tg ? 1 : 0;
    ASSERT_TRUE(rs_written(rs_cms_write(ctx(), &r))) << cf;
  }
  // The record, or none (found false).
  struct Got {
    bool found;
    RsCms rec;
    uint8_t state() const { return rec.rec.status; }
  };
  Got get(const std::string& target, const std::string& cf) {
    Got g{};
    dc_glob name;
    EXPECT_EQ(co_dot_to_glob(ctx(), &name, cf.c_str()), 0);
    g.found = rs_cms_read(ctx(), target.c_str(), &name, &g.rec) == 0;
    return g;
  }

  // A report of `type` for `target` (empty: none, the address list gives
  // them) naming `cf`, status 0, its corequisite list empty.
  std::unique_ptr<Entry> report(uint16_t type, const std::string& target, const std::string& cf) {
    auto e = std::make_unique<Entry>();
    QUEUE_ENTRY* q = e->q();
    q->category = QE_REPORT;
    q->type = type;
    put_text(q->destination, target);
    put_text(q->user, "alice");
    put_text(q->originator, "ws1");
    q->status_date_time = {{2026, 3, 4}, {10, 20, 30, 0}};
    q->dc_names.fetch_kind = DC_NAME_NONE;
    q->dc_names.stored_kind = DC_NAME_NONE;
    q->dc_names.delete_kind = DC_NAME_NONE;
    e->set_glob(ctx(), RS_PRIMARY_OFF, cf);
    for (size_t at : {size_t{1928}, size_t{1944}}) std::memset(e->buf.data() + at, 0xFF, 1);
    const uint16_t end[2] = {V_LAST_VECTOR, 0};
    std::memcpy(e->buf.data() + QE_FIXED_LEN, end, sizeof end);
    return e;
  }
  // Install report fields: effective state and removability.
  static void install_result(Entry& e, uint16_t effective, uint16_t removability) {
    e.set<uint16_t>(2384, effective);
    e.set<uint16_t>(2396, removability);
  }
  static void status(Entry& e, uint16_t s, uint16_t destructive = 0) {
    e.set<uint16_t>(RS_STATUS_OFF, s);
    e.set<uint16_t>(RS_STATUS_OFF + 2, destructive);
  }
  // V_ADDRESS_LIST naming targets of this server by REN (an empty RGN is
  // this server's own).
  static void address_list(CO_CTX c, Entry& e, const std::vector<std::string>& rens) {
    std::vector<uint8_t> v(sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + 8 * rens.size(), 0);
    uint16_t one = 1, n = static_cast<uint16_t>(rens.size());
    std::memcpy(v.data() + offsetof(V_ADDRESS_HEAD, count), &one, 2);
    std::memcpy(v.data() + sizeof(V_ADDRESS_HEAD) + offsetof(V_ADDR_STRUCT, count), &n, 2);
    for (size_t i = 0; i < rens.size(); ++i)
      std::memcpy(v.data() + sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + 8 * i, rens[i].data(),
                  std::min<size_t>(8, rens[i].size()));
    e.add_vector(c, V_ADDRESS_LIST, v.data(), static_cast<uint16_t>(v.size()));
  }

  uint16_t apply(Entry& e, uint16_t token = 7, CO_QUEUE_REC* queue = nullptr, uint32_t element = 0) {
    togen tg{};
    tg.token = token;
    tg.gen = 1;
    uint16_t result = 99;
    rs_report(ctx(), e.q(), &tg, vec_file_.c_str(), queue, element, &e.len, static_cast<uint32_t>(e.buf.size()),
              &handle_, &result);
    EXPECT_EQ(handle_.locked, 0) << "the lock is given back";
    return result;
  }
  size_t count(const std::string& text) const {
    std::string l = log();
    size_t n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  RS_HANDLE handle_{};
  std::string vec_file_;
};

}  // namespace rs_test
