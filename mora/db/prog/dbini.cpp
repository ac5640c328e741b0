// The local default target record of a new database (see dbini.h).
//
// The record I/O is the database library's (db_open, db_locate, db_read,
// db_write, db_update, db_close): the task gets an attach block of its own
// for it, and the file's control block in DBR_CNTL is filled here, since
// the program does not attach through the record API.
#include "mora/db/prog/dbini.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/file.h"
#include "mora/co/tls.h"
#include "mora/co/trace.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_files.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_route.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/db/prog/dbprog.h"
#include "mora/db/prog/first_admin.h"
#include "platform/file_replace.h"

namespace {

constexpr uint16_t kTrcDb = 2;
constexpr uint32_t kExtBufLen = 65535;
constexpr uint32_t kKeyLen = 12;
constexpr const char* kDescription = "AUTO REGISTERED";
constexpr const char* kAdminDescription = "The administrator of the server";
// A stored password that no password matches (a stored one is always
// CO_STORED_PWD_LEN characters): the built-in administrator gets no
// password of its own, and one that is empty would let anyone log on as it
// from anywhere. On the server machine the operating system's administrator
// logs on as it without a password and gives it one.
constexpr const char* kNoPasswordYet = "*";

// A bounded writer of the external record.
class ExtWriter {
 public:
  explicit ExtWriter(std::span<uint8_t> out) : out_(out) {}
  void bytes(const void* p, size_t n) {
    if (n > out_.size() - used_) {
      overflow_ = true;
      return;
    }
    std::memcpy(out_.data() + used_, p, n);
    used_ += n;
  }
  void zeros(size_t n) {
    static const uint8_t zero[8] = {};
    for (; n > 0; n -= std::min(n, sizeof zero)) bytes(zero, std::min(n, sizeof zero));
  }
  // A text field: its characters up to the field's end or a NUL, then a NUL.
  void text(const char* field, size_t width) {
    bytes(field, strnlen(field, width));
    zeros(1);
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  size_t used() const { return used_; }
  bool overflow() const { return overflow_; }

 private:
  std::span<uint8_t> out_;
  size_t used_ = 0;
  bool overflow_ = false;
};

void put_window(ExtWriter& w, const DB_TIME_WINDOW& win) {
  const uint8_t b[8] = {win.start.hour, win.start.minute, win.start.second, 0,
                        win.end.hour,   win.end.minute,   win.end.second,   0};
  w.bytes(b, sizeof b);
}

uint8_t type_flags(uint8_t configuration) {
  constexpr uint8_t kClient = 0x02, kBase = 0x04, kServer = 0x08, kDefaultTarget = 0x20;
  switch (configuration) {
    case 0: return kClient | kDefaultTarget;
    case 1: case 5: return kBase | kDefaultTarget;
    case 2: case 3: case 4: return kServer | kDefaultTarget;
    default: return kClient | kDefaultTarget;
  }
}

// The directory "db" under FILE PATH, made when a new installation lacks it.
void make_db_dir(CO_CTX ctx) {
  const std::string path = db_prog_table_path(ctx, nullptr);
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) co_mkdir(ctx, path.c_str());
}

// The sense-code table of a new installation. The level of a code the table
// does not list is UNRECOV, and code 0 is NORMAL without a line. A unit of
// work deleted at its destination, by a user's cancel (081F0000) or because
// its condition failed (081F0002), ended as it was told to: it is no failure
// of the request. An administrator adds the codes that deserve a milder level.
constexpr const char* kDefaultSenseTable =
    "# Sense codes and the error level each gives a failed request, one line\n"
    "# each: four hexadecimal digits, a colon, four hexadecimal digits, then\n"
    "# NORMAL, WARNING, ERROR, SEVERE or UNRECOV. A code not listed is UNRECOV.\n"
    "0000:0000 NORMAL\n"
    "# deleted at the destination by a cancel (DELRQ)\n"
    "081F:0000 NORMAL\n"
    "# deleted at the destination because its condition failed\n"
    "081F:0002 NORMAL\n"
    "# the execution window passed before the request could run\n"
    "0838:0009 ERROR\n"
    "# the target could not be reached in the calls the server makes\n"
    "8019:0004 ERROR\n";

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec;
}

// What the set-up made, on its standard output and in the log.
void say_made(CO_CTX ctx, const std::string& what) {
  co_log2(ctx, KVXDB154I, nullptr, CO_MSG_STDOUT, nullptr, "%s", what.c_str());
}

// Writes a table file of the database directory only when it is missing: an
// administrator's table is never replaced.
uint16_t put_table_if_missing(CO_CTX ctx, const char* name, const std::string& text) {
  const std::string path = db_prog_table_path(ctx, name);
  if (exists(path)) return 0;
  if (int err = plat::replace_file(path, text, 0644)) {
    co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, path.c_str(), "kvxdbini");
    return DBE_IO_ERROR;
  }
  say_made(ctx, path);
  return 0;
}

// The routing table of a server without routes: the network protocol is the
// default the routing table's reader gives an empty one (TCP/IP).
std::string default_routing_table(CO_CTX ctx) {
  static DB_ROUTE_TABLE table;  // 64004 bytes: not on the task's stack
  std::memset(&table, 0, sizeof table);
  table.protocol = RTE_TCPIP;
  std::string text;
  unparse_rte(ctx, text, &table, sizeof table);
  return text;
}

// The SNA/DS configuration as its writer gives a record of zeros.
std::string default_snads_config(CO_CTX ctx) {
  const DB_SNADS_CFG cfg{};
  std::string text;
  unparse_scf(ctx, text, &cfg, sizeof cfg);
  return text;
}

// The installation's TLS identity, made only when it has none: peers trust
// the certificate that is there, so it is never replaced here.
uint16_t make_identity_if_missing(CO_CTX ctx) {
  const std::string dir = co::tls::identity_dir(co_cfg_dir());
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const std::string name(co::bytes::field_get(cfg->name, sizeof cfg->name));
  const int err = co::tls::make_identity(dir, name);
  if (err == 0 || err == EEXIST) return 0;
  co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, dir.c_str(), "kvxdbini");
  return DBE_IO_ERROR;
}

uint16_t make_dirs(CO_CTX ctx, const std::string& path) {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(path, ec);
  if (!ec && std::filesystem::is_directory(path, ec)) {
    if (made) say_made(ctx, path);
    return 0;
  }
  co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", ec ? ec.value() : ENOTDIR, path.c_str(),
          "kvxdbini");
  return DBE_IO_ERROR;
}

}  // namespace

uint16_t ini_install_files(CO_CTX ctx) {
  const CO_AREA_DIRS areas = co_area_dirs(ctx);
  char uicfg[256] = {};
  co_get_qlon_path(ctx, uicfg, nullptr);
  co_build_objname(ctx, uicfg, "uicfg", nullptr, sizeof uicfg);
  const std::string dirs[] = {db_prog_table_path(ctx, nullptr), areas.repository, areas.work, areas.service,
                              areas.backup, uicfg};
  for (const std::string& dir : dirs)
    if (uint16_t rc = make_dirs(ctx, dir)) return rc;
  if (uint16_t rc = make_identity_if_missing(ctx)) return rc;
  if (uint16_t rc = put_table_if_missing(ctx, "errtolvl", kDefaultSenseTable)) return rc;
  if (uint16_t rc = put_table_if_missing(ctx, "routetab", default_routing_table(ctx))) return rc;
  return put_table_if_missing(ctx, "snadscfg", default_snads_config(ctx));
}

void fill_default_target(const BN_CFG& cfg, DB_TARGET_CONFIG* rec) {
  std::memset(rec, 0, sizeof *rec);
  TRG_CNTL& t = rec->fixed;
  std::memcpy(t.target_name, cfg.name, std::min(sizeof t.target_name, sizeof cfg.name));
  std::strcpy(t.description, kDescription);
  std::memcpy(t.rr.rgn, cfg.target_address, sizeof t.rr.rgn);
  std::memcpy(t.rr.ren, cfg.target_address, sizeof t.rr.ren);
  t.type = type_flags(cfg.configuration);
  t.os_code = cfg.machine_type;
  t.mode = cfg.target_mode;
  for (DB_TIME_WINDOW& w : t.windows) w = {{0, 0, 0, 0}, {23, 59, 59, 0}};
  t.log[1] = static_cast<uint8_t>(cfg.log_level & 0xff);  // the value's first byte
  t.srv_num = 1;
  std::memcpy(rec->server_name, cfg.server[0].name, std::min(sizeof rec->server_name, sizeof cfg.server[0].name));
  rec->network_config = cfg.protocol[0];
  rec->num_hw = 0;
}

uint16_t bld_ext_rec(CO_CTX, int32_t db_id, const void* key, void* ext, const void* internal, uint32_t* length,
                     uint32_t internal_len) {
  if (db_id != DB_TRG || internal_len < sizeof(DB_TARGET_CONFIG)) return DBE_IO_ERROR;
  const auto* rec = static_cast<const DB_TARGET_CONFIG*>(internal);
  if (rec->num_hw != 0) return DBE_IO_ERROR;
  std::span<uint8_t> out(static_cast<uint8_t*>(ext), *length);
  std::fill(out.begin(), out.end(), 0);
  const TRG_CNTL& t = rec->fixed;
  ExtWriter w(out);
  w.bytes(key, kKeyLen);
  w.bytes(t.target_name, sizeof t.target_name);
  w.text(t.description, sizeof t.description);
  w.zeros(4);
  w.value(t.type);
  w.value(t.os_code);
  w.value(t.mode);
  w.value(t.rr);
  put_window(w, t.windows[0]);
  put_window(w, t.windows[1]);
  w.value(t.log);
  w.text(t.password, sizeof t.password);
  w.value(t.srv_num);
  w.text(rec->lan_address, sizeof rec->lan_address);
  w.text(rec->customer, sizeof rec->customer);
  w.text(rec->contact_name, sizeof rec->contact_name);
  w.text(rec->contact_phone, sizeof rec->contact_phone);
  w.text(rec->manager_name, sizeof rec->manager_name);
  w.text(rec->manager_address, sizeof rec->manager_address);
  w.value(rec->network_config);
  w.value(rec->num_hw);
  if (w.overflow()) return DBE_IO_ERROR;
  *length = static_cast<uint32_t>(w.used());
  return 0;
}

uint16_t ini_open_keyed(CO_CTX ctx, int32_t db_id, idxfp** handle) {
  if (uint16_t rc = db_prog_file_block(ctx, db_id)) return rc;
  make_db_dir(ctx);
  return db_open(ctx, db_id, handle);
}

void fill_builtin_admin(const BN_CFG& cfg, USER_DEFINITION* user) {
  std::memset(user, 0, sizeof *user);
  std::strcpy(user->name, "Administrator");
  std::strcpy(user->descr, kAdminDescription);
  std::strcpy(user->profile, "KVXADMN");
  std::strcpy(user->password, kNoPasswordYet);
  user->tak = user->dak = 0xFFFFFFFF;
  user->all_trg = 1;
  user->attempts_left = cfg.max_attempts;
}

uint16_t ini_builtin_admin(CO_CTX ctx) {
  static constexpr char kFn[] = "ini_builtin_admin";
  USER_DEFINITION user;
  fill_builtin_admin(*static_cast<const BN_CFG*>(co_croca(ctx, 1)), &user);
  // The key: db_id, the name, the piece number.
  uint8_t key[24] = {};
  const uint32_t id = DB_USR;
  std::memcpy(key, &id, sizeof id);
  std::memcpy(key + sizeof id, user.name, sizeof user.name);
  idxfp* handle = nullptr;
  uint16_t rc = ini_open_keyed(ctx, DB_USR, &handle);
  if (rc != 0) return DBE_IO_ERROR;
  uint8_t found[sizeof key];
  std::memcpy(found, key, sizeof key);
  rc = db_locate(ctx, handle, found, KEY_EQ);
  // The administrator's record, once there, holds its password and its
  // request numbers: it is never written again.
  if (rc == DBE_NOT_FOUND) rc = put_keyed(ctx, DB_USR, handle, key, &user, sizeof user);
  db_close(ctx, handle);
  if (rc == 0) co_trc2(ctx, 1, kTrcDb, kFn, "The user %s is in the database", user.name);
  else co_trc2(ctx, 1, kTrcDb, kFn, "The user %s could not be written, return code %hx", user.name, rc);
  return rc;
}

uint16_t add_keyed_rec(CO_CTX ctx, int32_t db_id, void* key, const void* internal, uint32_t length) {
  auto* ext = static_cast<uint8_t*>(co_malloc(ctx, kExtBufLen, 1, "temp ext buffer"));
  if (!ext) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "temp ext buffer");
    return DBE_IO_ERROR;
  }
  uint32_t ext_len = kExtBufLen;
  uint16_t rc = bld_ext_rec(ctx, db_id, key, ext, internal, &ext_len, length);
  idxfp* handle = nullptr;
  if (rc == 0) rc = ini_open_keyed(ctx, db_id, &handle);
  if (rc == 0) {
    uint8_t found[kKeyLen];
    std::memcpy(found, key, kKeyLen);
    rc = db_locate(ctx, handle, found, KEY_EQ);
    if (rc == 0) {
      rc = db_update(ctx, handle, key, ext, ext_len);
      if (rc == 0) rc = DBE_REPLACED;
    } else if (rc == DBE_NOT_FOUND) {
      rc = db_write(ctx, handle, key, ext, ext_len);
    }
    db_close(ctx, handle);
  } else if (rc != DBE_IO_ERROR) {
    rc = DBE_IO_ERROR;
  }
  co_free_int(ctx, ext, "add_keyed_rec");
  return rc;
}

namespace {

// The words of the command line: none, or "--first-admin" and a user id
// (checked before anything is written). 0, or 0x2003 after its message.
uint16_t take_words(CO_CTX ctx, int argc, char** argv, const char** first_admin) {
  *first_admin = nullptr;
  if (argc <= 1) return 0;
  if (argc == 3 && std::strcmp(argv[1], "--first-admin") == 0) {
    *first_admin = argv[2];
    return first_admin_check_id(ctx, argv[2]);
  }
  const char* wrong = argc >= 2 && std::strcmp(argv[1], "--first-admin") != 0 ? argv[1] : argv[argc - 1];
  co_log2(ctx, KVXDB188E, nullptr, CO_MSG_STDERR, nullptr, "%s", wrong);
  return DBE_BAD_RECORD;
}

// Whether trgcfg holds the local default target already.
bool has_default_target(CO_CTX ctx, const uint32_t (&key)[3]) {
  idxfp* handle = nullptr;
  if (ini_open_keyed(ctx, DB_TRG, &handle) != 0) return false;
  uint32_t found[3] = {key[0], key[1], key[2]};
  const bool there = db_locate(ctx, handle, found, KEY_EQ) == 0;
  db_close(ctx, handle);
  return there;
}

}  // namespace

uint16_t ini_das_rec(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  static constexpr char kFn[] = "ini_das_rec";
  const char* first_admin = nullptr;
  if (uint16_t rc = take_words(ctx, argc, argv, &first_admin)) return rc;
  if (uint16_t rc = db_prog_attach_block(ctx)) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "DBR_TCB");
    return rc;
  }
  DB_TARGET_CONFIG rec;
  fill_default_target(*static_cast<const BN_CFG*>(co_croca(ctx, 1)), &rec);
  uint32_t key[3] = {static_cast<uint32_t>(DB_TRG), 1, 0};
  // The first administrator of an installation made before keeps the
  // server's own target as its administrator left it.
  uint16_t rc = first_admin != nullptr && has_default_target(ctx, key) ? DBE_REPLACED
                                                                        : add_keyed_rec(ctx, DB_TRG, key, &rec, sizeof rec);
  if (rc == 0) say_made(ctx, "the server's own target " + std::string(rec.fixed.target_name) + " in the database");
  if (rc == 0 || rc == DBE_REPLACED)
    co_trc2(ctx, 1, kTrcDb, kFn, "Default target added to trgcfg with name %s", rec.fixed.target_name);
  else
    co_trc2(ctx, 1, kTrcDb, kFn, "add_keyed_rec failed with return code %hx", rc);
  if (rc != 0 && rc != DBE_REPLACED) return rc;
  if (uint16_t admin_rc = ini_builtin_admin(ctx)) return admin_rc;
  if (uint16_t files_rc = ini_install_files(ctx)) return files_rc;
  if (uint16_t service_rc = ini_service(ctx)) return service_rc;
  if (first_admin != nullptr)
    if (uint16_t admin_rc = ini_first_admin(ctx, first_admin)) return admin_rc;
  return rc;
}
