// The road of a request between two servers on one host, each an
// installation of its own (its kvxcfg, database and files): A catalogues a
// file, encodes a store request and streams it over a loopback socket with
// get/store; B stores and decodes it (the new name catalogued, the data file
// compressed as the target instruction says) and answers with a report that
// A decodes; fetch and delete requests from A resolve their names against
// B's catalog, an &SERVER entry among them. A process maps one installation
// for its life, so every step runs in processes of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mora/co/compress.h"
#include "mora/co/glob.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "outside/kvxng/kvxng.h"
#include "tests/support/servers.h"

namespace {

namespace fs = std::filesystem;

using servers::ended_well;
using servers::require;
using servers::require_ok;
using servers::Server;
using servers::start_in;

int listener(uint16_t* port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// The sender's half: the stored object of `obj` as one stream to the port.
void send_object(CO_CTX ctx, const FS_UFID& obj, uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  require(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "connect");
  GSI_TWS* gs = nullptr;
  require_ok(gs_initiate_svr(ctx, &gs), "gs_initiate_svr");
  require_ok(gs_init_read(ctx, gs, &obj, 1), "gs_init_read");
  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  for (uint16_t rc = 0; rc != GS_RC_EOF;) {
    uint16_t got = 0;
    rc = gs_read(ctx, gs, buf.data(), uint16_t(buf.size()), &got);
    require(rc == 0 || rc == GS_RC_EOF, "gs_read " + std::to_string(rc));
    for (size_t done = 0; done < got;) {
      const ssize_t n = ::send(s, buf.data() + done, got - done, 0);
      require(n > 0, "send");
      done += size_t(n);
    }
  }
  gs_term_read(ctx, gs);
  ::close(s);
}

// The receiver's half: the stream stored as a new object with its data object.
void receive_object(CO_CTX ctx, int listen_fd, FS_UFID* srv, FS_UFID* data) {
  GSI_TWS* gs = nullptr;
  require_ok(gs_initiate_svr(ctx, &gs), "gs_initiate_svr");
  require_ok(db_ufid_get(ctx, srv, nullptr, nullptr, "R", nullptr, nullptr, nullptr), "db_ufid_get");
  require_ok(db_ufid_get(ctx, data, nullptr, nullptr, "R", nullptr, nullptr, nullptr), "db_ufid_get");
  const uint8_t ref[8] = {};
  require_ok(gs_init_write(ctx, gs, 1, srv, data, ref), "gs_init_write");
  const int s = ::accept(listen_fd, nullptr, nullptr);
  std::vector<uint8_t> buf(GS_WRITE_BUF);
  for (ssize_t n; (n = ::recv(s, buf.data(), buf.size(), 0)) > 0;)
    require_ok(gs_write(ctx, gs, buf.data(), uint16_t(n), srv, data), "gs_write");
  ::close(s);
  require_ok(gs_term_write(ctx, gs, 1, srv, data), "gs_term_write");
}

// What a decoding gives back.
struct Decoded {
  SS_DECODED rec{};
  std::vector<uint8_t> snacr = std::vector<uint8_t>(SS_SNACR_MAX);
  uint8_t dist_snacr[NG_SNACR_LEN] = {};
  SS_DIST_REC dist{};
  dc_compress comp{};
  uint8_t user[SS_USER_DATA_MAX] = {};
  uint16_t user_len = 0;
  uint16_t rc = 0;
};
void decode(CO_CTX ctx, const FS_UFID& srv, const FS_UFID& data, const char* self, Decoded* d) {
  SSI_TWS* ss = nullptr;
  require_ok(ss_initiate_svr(ctx, &ss, "kvxniss"), "ss_initiate_svr");
  d->rec.snacr = d->snacr.data();
  d->dist.snacr = d->dist_snacr;
  d->rc = ss_decode_object(ctx, ss, &srv, &data, &d->rec, &d->comp, &d->dist, &d->user_len, d->user, self, self);
}

// Runs a sender in one server and, at once, a receiver in the other that
// stores and decodes the object, then checks what it decoded.
void transfer(const Server& from, const std::function<void(CO_CTX, uint16_t)>& sender, const Server& to,
              const std::function<void(CO_CTX, const FS_UFID&, const Decoded&)>& check) {
  uint16_t port = 0;
  const int l = listener(&port);
  const pid_t r = start_in(to, [&](CO_CTX ctx) {
    FS_UFID srv, data;
    receive_object(ctx, l, &srv, &data);
    Decoded d;
    decode(ctx, srv, data, to.name.c_str(), &d);
    if (d.rc != 0) std::fputs(msg_test::read_file(fs::path(to.inst.dir()) / "kvxlog").c_str(), stderr);
    require_ok(d.rc, "decoding in " + to.name);
    check(ctx, data, d);
  });
  const pid_t s = start_in(from, [&](CO_CTX ctx) { sender(ctx, port); });
  const bool sent = ended_well(s);
  EXPECT_TRUE(sent) << "sender in " << from.name;
  if (!sent) ::kill(r, SIGKILL);  // it would wait for the connection forever
  EXPECT_TRUE(ended_well(r)) << "receiver in " << to.name;
  ::close(l);
}

// An entry of this server's catalog; its technique (QLONLZW) is what a
// target compresses its file with.
void catalogue(CO_CTX ctx, const char* dotted, uint32_t cls) {
  cat_entry e{};
  dc_compress lzw{};
  lzw.kind = DC_COMP_NAMED;
  std::strcpy(lzw.name, DC_QLONLZW);
  std::memcpy(e.compress, &lzw, sizeof lzw);
  require_ok(co_dot_to_glob(ctx, &e.glob, dotted), "co_dot_to_glob");
  e.obj_type = cls;
  e.subtree = DC_GLOB_NONE;
  void* key = &e.glob;
  const uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &e, sizeof e);
  require(rc == 0 || rc == DBE_REPLACED, "db_put " + std::string(dotted));
}

FS_OBJ_PARM parm(CO_CTX ctx) {
  FS_OBJ_PARM p{};
  p.fetch_kind = p.store_kind = p.delete_kind = FS_NAME_NONE;
  co_init_glob(ctx, &p.report_name);
  return p;
}
dc_glob name(CO_CTX ctx, const char* dotted) {
  dc_glob g;
  require_ok(co_dot_to_glob(ctx, &g, dotted), "co_dot_to_glob");
  return g;
}
std::string dotted(CO_CTX ctx, const dc_glob& g) {
  char out[DC_GLOB_DOT_MAX + 1];
  return co_glob_to_dot(ctx, out, &g);
}

// Encodes with `encode` into a new object of this server and sends it.
void encode_and_send(CO_CTX ctx, uint16_t port, const std::function<uint16_t(SSI_TWS*, SS_DIST_REC*, FS_UFID*)>& encode) {
  SSI_TWS* ss = nullptr;
  require_ok(ss_initiate_svr(ctx, &ss, "kvxnoss"), "ss_initiate_svr");
  FS_UFID obj{};
  require_ok(db_ufid_get(ctx, &obj, nullptr, nullptr, "S", nullptr, nullptr, nullptr), "db_ufid_get");
  uint8_t snacr[16];
  SS_DIST_REC dist{};
  dist.snacr = snacr;
  require_ok(encode(ss, &dist, &obj), "encoding");
  send_object(ctx, obj, port);
}

std::string content() {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += "a line of the catalogued file " + std::to_string(i % 13) + "\n";
  return s;
}

TEST(Road, StoreReportFetchAndDeleteBetweenTwoServers) {
  Server a("SRVA"), b("SRVB");
  const std::string text = content();
  const std::string a_file = a.inst.dir() + "/editor.pkg";
  msg_test::write_file(a_file, text);
  // B's catalog: a file for the fetch through &SERVER, and one to delete.
  const pid_t setup = start_in(b, [&](CO_CTX ctx) {
    catalogue(ctx, "ACME.&SERVER.CFG", 0x10300000);
    catalogue(ctx, "ACME.OLD.PKG", 0x10300000);
  });
  ASSERT_TRUE(ended_well(setup));

  // A -> B: a store request with its data object, compressed on B.
  transfer(
      a,
      [&](CO_CTX ctx, uint16_t port) {
        catalogue(ctx, "ACME.EDITOR.PKG", 0x10300000);
        encode_and_send(ctx, port, [&](SSI_TWS* ss, SS_DIST_REC* dist, FS_UFID* obj) {
          FS_OBJ_PARM p = parm(ctx);
          p.fetch_kind = p.store_kind = FS_NAME_RESOLVE;
          p.fetch_name = name(ctx, "ACME.EDITOR.PKG");
          p.store_name = name(ctx, "ACME.EDITOR.COPY");
          require_ok(db_ufid_get(ctx, &p.data_ufid, nullptr, nullptr, "D", nullptr, nullptr, nullptr), "db_ufid_get");
          std::strcpy(p.data_file, a_file.c_str());
          p.data_file_len = uint16_t(a_file.size());
          uint8_t src[3] = {0x00, 0x10, 0x00}, tgt[3] = {0x31, 0x20, 0x01};
          return ss_encode_object(ctx, ss, src, tgt, &p, dist, obj, nullptr, 0, nullptr, a.name.c_str(),
                                  b.name.c_str(), 0);
        });
      },
      b,
      [&](CO_CTX ctx, const FS_UFID& data, const Decoded& d) {
        require(dotted(ctx, d.rec.parm.store_name) == "ACME.EDITOR.COPY", "store name");
        cat_entry e{};
        require_ok(fs_match_name(ctx, &d.rec.parm.store_name, &e), "the new name catalogued");
        require(e.caller91 == 1, "catalogued as compressed");
        const dc_glob senders = name(ctx, "ACME.EDITOR.PKG");
        require(fs_match_name(ctx, &senders, &e) != 0, "the sender's entry only in the sender's catalog");
        char path[256];
        require_ok(db_ufid_getname(ctx, &data, nullptr, nullptr, path), "data file");
        require(msg_test::read_file(path) != text && !msg_test::read_file(path).empty(), "data file compressed");
      });

  // B -> A: the report, carrying the stored name back.
  transfer(
      b,
      [&](CO_CTX ctx, uint16_t port) {
        encode_and_send(ctx, port, [&](SSI_TWS* ss, SS_DIST_REC* dist, FS_UFID* obj) {
          FS_OBJ_PARM p = parm(ctx);
          p.store_kind = FS_NAME_REPORT;
          p.store_name = name(ctx, "ACME.EDITOR.COPY");
          uint8_t dec[2] = {0x21, 0x30};
          return ss_enc_rpt_obj(ctx, ss, dec, nullptr, 0, &p, dist, obj, 0, nullptr, b.name.c_str(), a.name.c_str());
        });
      },
      a,
      [&](CO_CTX ctx, const FS_UFID&, const Decoded& d) {
        require(d.rec.parm.store_kind == FS_NAME_REPORT, "stored name carried back");
        require(dotted(ctx, d.rec.parm.store_name) == "ACME.EDITOR.COPY", "stored name");
      });

  // A -> B: a fetch through B's &SERVER entry, then a delete.
  transfer(
      a,
      [&](CO_CTX ctx, uint16_t port) {
        encode_and_send(ctx, port, [&](SSI_TWS* ss, SS_DIST_REC* dist, FS_UFID* obj) {
          FS_OBJ_PARM p = parm(ctx);
          p.fetch_kind = FS_NAME_AS_GIVEN;
          p.fetch_name = name(ctx, "ACME.SRVB.CFG");
          uint8_t src[3] = {0x11, 0x20, 0x00}, tgt[3] = {0x31, 0x20, 0x00}, dec[2] = {0x21, 0x20};
          return ss_enc_x_to_req(ctx, ss, src, tgt, dec, &p, dist, obj, nullptr);
        });
      },
      b,
      [&](CO_CTX ctx, const FS_UFID&, const Decoded& d) {
        require(dotted(ctx, d.rec.parm.fetch_name) == "ACME.&SERVER.CFG", "fetch through &SERVER");
      });
  transfer(
      a,
      [&](CO_CTX ctx, uint16_t port) {
        encode_and_send(ctx, port, [&](SSI_TWS* ss, SS_DIST_REC* dist, FS_UFID* obj) {
          catalogue(ctx, "ACME.OLD.PKG", 0x10300000);  // the delete encoder reads its class here
          FS_OBJ_PARM p = parm(ctx);
          p.delete_kind = FS_NAME_RESOLVE;
          p.delete_name = name(ctx, "ACME.OLD.PKG");
          uint8_t tgt[3] = {0x41, 0x10, 0x00};
          return ss_enc_delete(ctx, ss, tgt, &p, dist, obj);
        });
      },
      b,
      [&](CO_CTX, const FS_UFID&, const Decoded& d) {
        require(d.rec.parm.delete_kind == FS_NAME_RESOLVE && (d.rec.parm.delete_flags & 0x30) == 0x30,
                "delete name resolved");
        require(d.rec.parm.uncat_allowed == 1, "uncatalog allowed");
      });
}

}  // namespace
