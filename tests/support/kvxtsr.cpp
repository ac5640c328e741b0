// A submitter of requests for the demonstration and the tests, standing in
// for the command that will submit them: it talks to the request-block API
// server of this installation on the local road, as a client on the server
// machine does, and reads request trees back from the request-handler
// database.
//
//   kvxtsr submit [--make-user] [--released] [--send <name> | --install <name>] <user> <target>...
//       (at most 941 targets) Starts a command-line session of <user> on the server's own target
//       ('ON'), proves the user's password read from the first line of
//       standard input ('PW'), submits a held inventory request for the
//       targets ('SR') and prints its request id as "server user seq
//       recursion". An inventory needs no catalogued change file; held, it
//       keeps the statuses of its explosion until it is released.
//       --released submits it released instead: once exploded it is due at
//       once and its targets are handed to the scheduler's input queue.
//       --send submits a send of the catalogued object <name> (a dotted
//       global name) instead: its source is the submitting session's
//       target, this server, whose own agent fetches it before each target
//       stores it; --install an install of the catalogued change file
//       <name> with the command line's default options (removable, not
//       accepted, not forced).
//       --make-user is set-up for a fresh demonstration or test
//       installation, which knows no user: it first writes the profile
//       SUBMITTER (every right) and <user> with that password (stored in
//       its one-way form, every target) into the server database, and the
//       access key tables TAK1 .. TAK32 and DAK1 .. DAK32 when it has none.
//   kvxtsr tree <server> <user> <seq> [<recursion>]
//       Prints the request's tree: the root, each function, its domains
//       and their targets, each with its status number and text.
//   kvxtsr report <server> <user> <seq> [<recursion>]
//       Plays the agent: the request's first entry on the scheduler's input
//       queue KVXSHIPT becomes its report of success, which goes to the
//       request handler's input queue KVXRHIPT (the entry stays on KVXSHIPT).
//
// The password is never taken from the command line and never printed or
// logged. Exit code 0, or 1 with the step and its return code on standard
// error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/reqid.h"
#include "mora/co/secq.h"
#include "mora/co/start/start.h"
#include "mora/co/sysquery.h"
#include "mora/fs/kvxfs.h"
#include "mora/rq/rq.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rq_tree.h"
#include "tests/support/sr_block.h"

namespace {

using rb_blocks::Bytes;

constexpr const char* kProfile = "SUBMITTER";
constexpr size_t kPwdMax = 16;
// The targets whose list (64 bytes each behind its 8-byte head) still fits
// a block, whose length has 16 bits (the entry then fits QE_MAX_LEN too).
constexpr size_t kMostTargets = (0xFFFF - RB_SR_ENTRY - QE_EMPTY_LEN - 8) / 64;
static_assert(QE_EMPTY_LEN + 8 + 64 * kMostTargets <= QE_MAX_LEN);

int fail(const char* step, unsigned rc) {
  std::fprintf(stderr, "kvxtsr: %s answered 0x%04X\n", step, rc);
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: kvxtsr submit [--make-user] [--released] [--send <name> | --install <name>] <user> <target>...\n"
               "       (the password on standard input)\n"
               "       kvxtsr tree <server> <user> <seq> [<recursion>]\n"
               "       kvxtsr report <server> <user> <seq> [<recursion>]\n");
  return 1;
}

// The password of the first line of standard input; wiped on destruction.
class Password {
 public:
  Password() {
    if (std::fgets(buf_, sizeof buf_, stdin) == nullptr) buf_[0] = '\0';
    buf_[std::strcspn(buf_, "\r\n")] = '\0';
  }
  ~Password() { std::memset(buf_, 0, sizeof buf_); }
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  bool ok() const { return buf_[0] != '\0' && std::strlen(buf_) <= kPwdMax; }
  const char* text() const { return buf_; }

 private:
  char buf_[kPwdMax + 2] = {};
};

void wipe(Bytes& b) { std::memset(b.data(), 0, b.size()); }

std::string own_server(CO_CTX ctx) {
  char own[64] = {};
  co_get_target(ctx, own, nullptr);
  return std::string(co::bytes::field_get(own, sizeof own));
}

int make_user(CO_CTX ctx, const std::string& user, const Password& pwd) {
  // R3 = 7 holds the right to replace a stored change file (0x40) besides
  // the catalog rights of 3.
  uint16_t rc = rb_blocks::put_profile(ctx, kProfile, {3, 3, 7, 3, 3, 3, 0, 1, 1});
  if (rc != 0 && rc != DBE_REPLACED) return fail("writing the profile", rc);
  rc = rb_blocks::put_user(ctx, user, pwd.text(), kProfile, 3, true, {});
  if (rc != 0 && rc != DBE_REPLACED) return fail("writing the user", rc);
  if (rc = rb_blocks::put_key_tables(ctx); rc != 0) return fail("writing the access key tables", rc);
  return 0;
}

// 'ON' and 'PW': the session's handle, or 0.
uint32_t open_session(CO_CTX ctx, const std::string& user, const Password& pwd) {
  const std::string server = own_server(ctx);
  rb_blocks::On on(server, user, RB_CLIENT_CLI, 2, 0);
  on.server = server;
  Bytes start = rb_blocks::on_block(on);
  if (uint16_t rc = rb_api(ctx, start.data()); rc != 0) {
    fail("the session start", rc);
    return 0;
  }
  const uint32_t handle = rb_blocks::u32(start, RB_OFF_HANDLE);
  Bytes check = rb_blocks::pw_block(ctx, handle, pwd.text(), RB_NOPW_FLG, co_tcb(ctx)->rbh_scramble_key);
  const uint16_t rc = rb_api(ctx, check.data());
  wipe(check);
  if (rc != 0) {
    fail("the password check", rc);
    return 0;
  }
  return handle;
}

enum class Kind { inventory, send, install };

constexpr size_t kCoreqs = 6;  // an install's corequisites, at the start of its type data

// The install options as the command line's INST gives them by default:
// removable, not accepted, not forced; (offset in the type data, value).
constexpr std::pair<size_t, uint16_t> kInstallOptions[] = {{456, 32}, {458, 32}, {460, 16}, {462, 16},
                                                           {464, 48}, {466, 32}, {476, 48}, {478, 255}};

// The 'SR' block of an inventory; of a send of the object `name` (a fetch
// from its source, this server, that every target then stores); or of an
// install of the change file `name`.
Bytes request_block(CO_CTX ctx, uint32_t handle, Kind kind, const dc_glob& name,
                    const std::vector<std::string>& targets) {
  if (kind == Kind::inventory) return rb_blocks::sr_block(handle, Q_RET_INV_REQ, RB_SR_FULL, targets);
  Bytes b = rb_blocks::sr_block(handle, kind == Kind::send ? QE_TYPE_FETCH : Q_INSTALL_REQ, RB_SR_FULL, targets);
  uint8_t* e = b.data() + RB_SR_ENTRY;
  uint8_t* names = e + offsetof(QUEUE_ENTRY, dc_names);
  if (kind == Kind::install) {
    // Every name the install does not use is an empty one, the corequisites too.
    auto* n = reinterpret_cast<DC_NAMES*>(names);
    for (dc_glob* unused : {&n->fetch_name, &n->delete_name, &n->fourth_name.glob}) co_init_glob(ctx, unused);
    for (size_t i = 0; i < kCoreqs; ++i)
      co_init_glob(ctx, reinterpret_cast<dc_glob*>(e + QE_TYPE_DATA_OFF + i * sizeof(dc_glob)));
    std::memcpy(names + offsetof(DC_NAMES, stored_name) + offsetof(DC_HEADED_NAME, glob), &name, sizeof name);
    co::bytes::store16le(names + offsetof(DC_NAMES, stored_kind), DC_NAME_DONE);
    for (const auto& [at, value] : kInstallOptions) co::bytes::store16le(e + QE_TYPE_DATA_OFF + at, value);
    return b;
  }
  co::bytes::store32le(e + offsetof(QUEUE_ENTRY, flags), RR_SEND);
  rb_blocks::put_text(b, RB_SR_ENTRY + offsetof(QUEUE_ENTRY, source), 64, own_server(ctx));
  std::memcpy(names + offsetof(DC_NAMES, fetch_name), &name, sizeof name);
  co::bytes::store16le(names + offsetof(DC_NAMES, fetch_kind), FS_NAME_RESOLVE);
  return b;
}

int submit(CO_CTX ctx, int argc, char** argv) {
  int at = 2;
  bool make = false, released = false;
  Kind kind = Kind::inventory;
  const char* object = nullptr;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    if (std::strcmp(argv[at], "--make-user") == 0) {
      make = true;
    } else if (std::strcmp(argv[at], "--released") == 0) {
      released = true;
    } else if ((std::strcmp(argv[at], "--send") == 0 || std::strcmp(argv[at], "--install") == 0) && at + 1 < argc &&
               kind == Kind::inventory) {
      kind = argv[at][2] == 's' ? Kind::send : Kind::install;
      object = argv[++at];
    } else {
      return usage();
    }
  }
  if (argc - at < 2) return usage();
  const std::string user = argv[at++];
  const std::vector<std::string> targets(argv + at, argv + argc);
  if (targets.size() > kMostTargets) {
    std::fprintf(stderr, "kvxtsr: one request names at most %zu targets\n", kMostTargets);
    return 1;
  }
  dc_glob name{};
  if (object != nullptr && co_dot_to_glob(ctx, &name, object) != 0) {
    std::fprintf(stderr, "kvxtsr: %s is not a global name\n", object);
    return 1;
  }
  uint32_t handle = 0;
  {
    Password pwd;
    if (!pwd.ok()) {
      std::fprintf(stderr, "kvxtsr: the password (1 to %zu characters) is read from standard input\n", kPwdMax);
      return 1;
    }
    if (make)
      if (int rc = make_user(ctx, user, pwd); rc != 0) return rc;
    handle = open_session(ctx, user, pwd);
  }
  if (handle == 0) return 1;
  Bytes request = request_block(ctx, handle, kind, name, targets);
  co::bytes::store32le(request.data() + RB_SR_ENTRY + offsetof(QUEUE_ENTRY, req_flags),
                       released ? RQ_FLAG_RELEASED : RQ_FLAG_HELD);
  // Taken while no scheduler runs (0x4005) is submitted all the same: the
  // driver often stands in for the scheduler's side itself.
  constexpr uint16_t kTakenNoScheduler = 0x4005;
  if (uint16_t rc = rb_api(ctx, request.data()); rc != 0 && rc != kTakenNoScheduler)
    return fail("the submission", rc);
  const QUEUE_ENTRY e = rb_blocks::entry_of(request);
  char id[CO_REQID_TEXT_LEN] = {};
  co_bld_reqid(ctx, &e.req_id, id);
  std::printf("%s\n", id);
  Bytes stop = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle, 0);
  rb_api(ctx, stop.data());
  return 0;
}

std::string status_text(CO_CTX ctx, uint16_t status) {
  char text[RQ_STAT_STR_LEN] = {};
  rq_get_stat_str(ctx, status, text);
  return std::to_string(status) + (text[0] ? std::string(" ") + text : std::string());
}

// The request id of the words "<server> <user> <seq> [<recursion>]" from argv[2].
::req_id request_id(int argc, char** argv) {
  ::req_id id{};
  co::bytes::field_put(id.server, sizeof id.server, argv[2]);
  co::bytes::field_put(id.user, sizeof id.user, argv[3]);
  id.seq_no = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  id.recursion_no = argc > 5 ? static_cast<uint16_t>(std::strtoul(argv[5], nullptr, 10)) : 0;
  return id;
}

bool same_request(const ::req_id& a, const ::req_id& b) {
  return std::strncmp(a.server, b.server, sizeof a.server) == 0 && std::strncmp(a.user, b.user, sizeof a.user) == 0 &&
         a.seq_no == b.seq_no && a.recursion_no == b.recursion_no;
}

// Closes a queue on every way out.
struct OpenQueue {
  CO_CTX ctx;
  CO_QUEUE_REC* q = nullptr;
  ~OpenQueue() {
    if (q) co_close_secq(ctx, q);
  }
};

int report(CO_CTX ctx, int argc, char** argv) {
  if (argc < 5) return usage();
  const ::req_id id = request_id(argc, argv);
  OpenQueue sched{ctx}, input{ctx};
  if (uint16_t rc = co_open_secq(ctx, "KVXSHIPT", &sched.q, 128, 512, "F "); rc != 0)
    return fail("opening KVXSHIPT", rc);
  Bytes entry(QE_MAX_LEN, 0);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(entry.data());
  uint16_t recid = SECQ_START;
  for (size_t n = 0;; ++n) {
    uint16_t len = static_cast<uint16_t>(entry.size());
    if (n == 10000 || co_getnxt_secq(ctx, sched.q, entry.data(), &len, &recid, nullptr) != 0)
      return fail("finding the request on KVXSHIPT", 0);
    std::memset(entry.data() + len, 0, entry.size() - len);
    if (e->category == QE_REQUEST && same_request(e->req_id, id)) break;
  }
  if (rq_report(ctx, e) != 1) return fail("building the report", 0);
  e->status = 17;
  uint16_t len = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &len);
  if (uint16_t rc = co_open_secq(ctx, "KVXRHIPT", &input.q, 10, 512, "F "); rc != 0)
    return fail("opening KVXRHIPT", rc);
  if (uint16_t rc = co_put_secq(ctx, input.q, entry.data(), len, &recid, nullptr); rc != 0)
    return fail("queueing the report", rc);
  return 0;
}

int tree(CO_CTX ctx, int argc, char** argv) {
  if (argc < 5) return usage();
  const ::req_id id = request_id(argc, argv);
  uint16_t rc = 0;
  const Bytes root = rq_tree::record(ctx, DB_RQR, id, nullptr, nullptr, nullptr, &rc);
  if (root.empty()) return fail("reading the request", rc);
  std::printf("request %s %s %u: type %u, status %s\n", argv[2], argv[3], id.seq_no,
              co::bytes::load16le(&root[rhdb_root::type]), status_text(ctx, rq_tree::status_of(DB_RQR, root)).c_str());
  for (const rq_tree::Node& f : rq_tree::level(ctx, DB_RQF, id, nullptr, nullptr)) {
    std::printf("  function '%s': status %s\n", f.name.c_str(), status_text(ctx, f.status).c_str());
    for (const rq_tree::Node& d : rq_tree::level(ctx, DB_RQD, id, f.name.c_str(), nullptr)) {
      std::printf("    domain %s: status %s\n", d.name.c_str(), status_text(ctx, d.status).c_str());
      for (const rq_tree::Node& t : rq_tree::level(ctx, DB_RQT, id, f.name.c_str(), d.name.c_str()))
        std::printf("      target %s: status %s\n", t.name.c_str(), status_text(ctx, t.status).c_str());
    }
  }
  return 0;
}

uint16_t run(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  int rc = 1;
  if (argc >= 2 && std::strcmp(argv[1], "submit") == 0)
    rc = submit(ctx, argc, argv);
  else if (argc >= 2 && std::strcmp(argv[1], "tree") == 0)
    rc = tree(ctx, argc, argv);
  else if (argc >= 2 && std::strcmp(argv[1], "report") == 0)
    rc = report(ctx, argc, argv);
  else
    rc = usage();
  std::fflush(stdout);
  return static_cast<uint16_t>(rc);
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxtsr", run, 65536, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
