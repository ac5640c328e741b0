// Fixture of the install tests: the change-management process of
// cmps_cf_testenv.h with change files offered by its scripted server ('GL'
// gives a change file's catalog entry and its local name there,
// "D:\repo\<name>"; 'GF' by global name gives its bytes), the scripted
// driver installed as kvxcmi in the test programs' directory (its script in
// the work area), and install requests built field by field.
#pragma once
#include <array>

#include "agent/cmps_install.h"
#include "agent/tests/cmps_cf_testenv.h"
#include "mora/cc/tests/cf_fixture.h"
#include "platform/process.h"

namespace cmps_test {

// Offsets of the install part (request data) and the install report.
inline constexpr size_t kRemovability = 462, kAutoAccept = 464, kAlterActive = 468, kForceExec = 476,
                        kExtendFs = 478;
inline constexpr size_t kEffective = 464, kArStatus = 470, kArEffective = 472, kAcceptStatus = 474,
                        kRStatus = 476, kAllInstalled = 478, kForceStatus = 482, kExtension = 484, kFailingCf = 496;
inline constexpr size_t kCfName = 1522;

// A change file for the tests: its envelope fields as the tests set them.
struct TestCf {
  explicit TestCf(std::string name) : dotted(std::move(name)) {}
  std::string dotted;
  uint16_t cftype = 11;          // generic: change-file access names the system's drivers
  std::string install_drv = "kvxcmi";
  std::string remove_drv = "kvxcmr";
  std::string accept_drv = "kvxcma";
  std::string activate_drv = "";
  std::string prereq = "";
  uint16_t reboot = 0;
  std::vector<std::tuple<std::string, std::string, uint16_t>> tokens;  // name, value, system
  std::vector<cf::DynSection> sections;
  cf::Bytes extra_sections;     // section images appended after `sections`
  uint16_t n_extra_sections = 1;
  size_t payload = 1000;        // bytes after the envelope
  uint32_t split_at = 0;        // non-zero: a two-part change file whose first part ends there
  std::vector<std::array<std::string, 3>> rdirs;  // server, exported directory, mount point
  std::string secure_key;       // empty: none

  cf::Bytes image() const {
    cf::Envelope e;
    e.global_name = dotted;
    e.cftype = cftype;
    e.drivers[0] = install_drv;
    e.drivers[1] = accept_drv;
    e.drivers[2] = remove_drv;
    e.drivers[3] = "kvxcmu";
    e.drivers[4] = activate_drv;
    e.drivers[5] = prereq;
    e.drivers[6] = "";
    e.numdeftokens = static_cast<uint16_t>(tokens.size());
    e.numremotedirs = static_cast<uint16_t>(rdirs.size());
    cf::Bytes body;
    for (const auto& [n, v, os] : tokens) body = cf::cat({body, cf::token(n, v, os)});
    for (const auto& r : rdirs) body = cf::cat({body, cf::rdir(r[0], r[1], r[2])});
    cf::Bytes dys;
    for (const cf::DynSection& s : sections) dys = cf::cat({dys, s.image()});
    dys = cf::cat({dys, extra_sections});
    e.dys_length = static_cast<uint32_t>(dys.size());
    e.numdynsects = static_cast<uint16_t>(sections.size() + (extra_sections.empty() ? 0 : n_extra_sections));
    cf::Image env(2752);
    env.raw(0, e.image());
    env.u16(2484, split_at != 0 ? 1 : 0).u32(2488, split_at).u16(2492, reboot);
    if (!secure_key.empty()) env.text(2554, 32, secure_key);
    cf::Bytes rest(payload);
    for (size_t i = 0; i < payload; ++i) rest[i] = std::byte(static_cast<uint8_t>(i * 13 + 5));
    // A general driver part without objects: the process reads its header
    // before anything of the change file runs.
    rest = cf::cat({cf::UnpackHeader().image(), rest});
    return cf::cat({env, body, dys, rest});
  }
};

class CmpsInstallTest : public CmpsFileTest {
 protected:
  void SetUp() override {
    CmpsFileTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(fs::exists(plat::program_dir() + "/kvxcmi")) << "the scripted driver as kvxcmi";
  }

  // The server offers the change file; returns its bytes.
  std::string offer(const TestCf& cf) {
    const cf::Bytes b = cf.image();
    std::string bytes(reinterpret_cast<const char*>(b.data()), b.size());
    server_cfs_[cf.dotted] = bytes;
    return bytes;
  }
  // 'GL' and 'GF' from the offered change files; `before_chunk` as in serve_files.
  void script_cfs(ChunkHook before_chunk = {}) {
    peer().answer(rb_code('G', 'L'), [this](std::span<uint8_t> b) {
      const std::string name = dotted_at(b.data() + 28);
      if (!server_cfs_.count(name)) return uint16_t(0x5005);
      std::string local = server_local_.count(name) ? server_local_[name] : "D:\\repo\\" + name;
      Entry e(ctx(), name, local);
      bytes::field_put(reinterpret_cast<char*>(e.bytes.data() + 102), 244, "catalog text of " + name);
      std::memcpy(b.data() + 104, e.bytes.data(), CE_LEN);
      bytes::store16le(b.data() + 2568, 0);
      return uint16_t(0);
    });
    auto chunks = std::make_shared<int>(0);
    peer().answer(rb_code('G', 'F'), [this, chunks, before_chunk](std::span<uint8_t> b) {
      if (before_chunk) {
        if (uint16_t rc = before_chunk(++*chunks)) return rc;
      }
      const auto it = server_cfs_.find(dotted_at(b.data() + 284));
      if (it == server_cfs_.end()) return uint16_t(0x5005);
      return rb_peer::answer_get_file(b, it->second);
    });
  }
  std::string dotted_at(const uint8_t* at) {
    dc_glob g;
    std::memcpy(&g, at, sizeof g);
    char dotted[DC_GLOB_DOT_MAX + 8] = {};
    return co_glob_to_dot(ctx(), dotted, &g);
  }

  // The agent's own target with 64 of MEMORY, for conditions.
  void add_target_hw() {
    const char* key = "ws1";
    ASSERT_EQ(db_del(ctx(), DB_TRG, 1, &key), 0);
    add_target("ws1", 11, {{"MEMORY", "64"}});
  }
  void driver_script(const std::string& text) { msg_test::write_file(work("kvxtdrv.script"), text); }
  // The change-file indexes the driver was called for, in order.
  std::vector<int> driver_order() const {
    std::vector<int> out;
    std::istringstream in(msg_test::read_file(work("kvxtdrv.order")));
    for (int n; in >> n;) out.push_back(n);
    return out;
  }

  // An install of `main` with its corequisites.
  FileReq install(uint16_t token, const std::string& main, const std::vector<std::string>& coreqs = {}) {
    FileReq req(INSTALL_REQ, token);
    dc_glob g;
    co_dot_to_glob(ctx(), &g, main.c_str());
    std::memcpy(req.rec.data() + kCfName, &g, sizeof g);
    for (size_t i = 0; i < coreqs.size(); ++i) {
      co_dot_to_glob(ctx(), &g, coreqs[i].c_str());
      std::memcpy(req.data() + 76 * i, &g, sizeof g);
    }
    return req;
  }
  // Leaves `req` in progress in `minst` with `cf_offset` recorded, its token
  // and hardware files written, as a process stopped there leaves it.
  void leave_install(const FileReq& req, uint16_t minst, uint32_t cf_offset) {
    ASSERT_EQ(init(), 0);
    RRS& r = w()->rrs;
    std::memset(&r, 0, sizeof r);
    bytes::store16le(r.togen, req.token);
    bytes::store32le(r.togen + 4, req.gen);
    r.reqtype = INSTALL_REQ;
    r.majst = 1;
    r.minst = minst;
    r.cf_offset = cf_offset;
    r.file_from = CM_FROM_COPY;
    std::memcpy(r.reqdata, req.rec.data() + CMPS_RQ_DATA, sizeof r.reqdata);
    init_install_rpt(cm(), r.reqdata, r.report);
    cm_save_status(cm(), w()->process.rrs_path, &r);
    CM_RESULT none{};
    std::vector<uint8_t> no_hardware(CM_HWP_SIZE, 0);
    ASSERT_EQ(write_tokens(cm(), w()->tokens, &none), 0);
    ASSERT_EQ(write_hwp(cm(), no_hardware.data(), &none), 0);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
  }
  static uint16_t report_word(const Outcome& o, size_t at) { return bytes::load16le(o.report() + at); }
  std::string failing_cf(const Outcome& o) { return dotted_at(o.report() + kFailingCf); }

  std::map<std::string, std::string> server_cfs_;
  std::map<std::string, std::string> server_local_;  // a local name on the server other than D:\repo\<name>
};

}  // namespace cmps_test
