// The installation's first administrator (see first_admin.h).
#include "mora/db/prog/first_admin.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_files.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/db/prog/dbini.h"

namespace {

constexpr uint16_t kTrcDb = 2;
constexpr const char* kProfile = "KVXADMN";
constexpr const char* kDescription = "The installation's first administrator";
constexpr std::array<std::string_view, 3> kBuiltinUsers = {"Administrator", "remuser", "sk6k_usr"};
constexpr size_t kNameLen = 16;

// A password buffer wiped on every way out.
struct Secret {
  char text[16] = {};
  ~Secret() { explicit_bzero(text, sizeof text); }
};

// Asks for the password with the prompt message (its insert the user id).
void ask(CO_CTX ctx, uint16_t prompt_msg, const char* id, Secret& out) {
  char prompt[CO_LOG_TEXT_MAX] = {};
  co_log2_notest(ctx, prompt_msg, prompt, CO_MSG_LOG, nullptr, "%s", id);
  co_get_usr_pwd(ctx, out.text, prompt);
}

// The password, asked twice at a terminal, else the first line: 0, or
// 0x2003 after its message.
uint16_t read_password(CO_CTX ctx, const char* id, Secret& pwd) {
  ask(ctx, KVXDB186I, id, pwd);
  if (pwd.text[0] == '\0') {
    co_log2(ctx, KVXDB184E, nullptr, CO_MSG_STDERR, nullptr, nullptr);
    return DBE_BAD_RECORD;
  }
  if (!::isatty(STDIN_FILENO)) return 0;
  Secret again;
  ask(ctx, KVXDB187I, id, again);
  if (std::memcmp(pwd.text, again.text, sizeof pwd.text) == 0) return 0;
  co_log2(ctx, KVXDB185E, nullptr, CO_MSG_STDERR, nullptr, nullptr);
  return DBE_BAD_RECORD;
}

// The 24-byte key of a user, a profile or (empty name) an access key table.
std::array<uint8_t, 24> name_key(int32_t db_id, std::string_view name) {
  std::array<uint8_t, 24> key{};
  const uint32_t id = static_cast<uint32_t>(db_id);
  std::memcpy(key.data(), &id, sizeof id);
  if (!name.empty()) std::memcpy(key.data() + sizeof id, name.data(), std::min(name.size(), kNameLen));
  return key;
}

// A keyed file of the database, closed on every way out.
class KeyedFile {
 public:
  KeyedFile(CO_CTX ctx, int32_t db_id) : ctx_(ctx) { rc_ = ini_open_keyed(ctx, db_id, &handle_); }
  ~KeyedFile() {
    if (handle_) db_close(ctx_, handle_);
  }
  KeyedFile(const KeyedFile&) = delete;
  KeyedFile& operator=(const KeyedFile&) = delete;
  uint16_t rc() const { return rc_; }
  idxfp* handle() const { return handle_; }

  // Writes the record when its key is not there: 0 written or kept.
  uint16_t put_if_missing(int32_t db_id, std::array<uint8_t, 24> key, const void* record, uint32_t length) {
    std::array<uint8_t, 24> found = key;
    uint16_t rc = db_locate(ctx_, handle_, found.data(), KEY_EQ);
    if (rc == DBE_NOT_FOUND) rc = put_keyed(ctx_, db_id, handle_, key.data(), record, length);
    return rc;
  }

 private:
  CO_CTX ctx_;
  idxfp* handle_ = nullptr;
  uint16_t rc_ = 0;
};

// A user of the file besides the built-in ones and the deleted: its name,
// or empty. *rc: 0 or the list's failing code.
std::string other_user(CO_CTX ctx, KeyedFile& users, uint16_t* rc) {
  alignas(DB_LIST_CB) uint8_t area[db_list_cb_len(24)] = {};
  auto* list = reinterpret_cast<DB_LIST_CB*>(area);
  const auto start = name_key(DB_USR, {});
  std::memcpy(list->start_key, start.data(), start.size());
  list->key_match = 4;  // every key of the user records
  list->key_no = 1;
  list->key_len = 24;
  list->first_call = 1;
  list->init_ok = 1;
  USER_DEFINITION user{};
  for (;;) {
    *rc = get_more_keyed(ctx, DB_USR, users.handle(), list, &user, sizeof user);
    if (*rc == DBE_END_OF_LIST) {
      *rc = 0;
      return {};
    }
    if (*rc != 0) return {};
    const std::string_view name(user.name, strnlen(user.name, sizeof user.name));
    if (user.deleted == 0 && std::find(kBuiltinUsers.begin(), kBuiltinUsers.end(), name) == kBuiltinUsers.end())
      return std::string(name);
  }
}

// The access key tables of a new database (entry i: "TAK<i>", bit i - 1).
uint16_t put_key_tables(KeyedFile& auth) {
  for (const auto& [db_id, prefix] : {std::pair{DB_TAK, "TAK"}, std::pair{DB_DAK, "DAK"}}) {
    ak_table table{};
    for (int i = 0; i < DB_AK_KEYS; ++i) {
      const std::string name = prefix + std::to_string(i + 1);
      std::strcpy(table.entry[i].short_name, name.c_str());
      std::strcpy(table.entry[i].descr, ("This is " + name).c_str());
      table.entry[i].acc_key = 1u << i;
    }
    if (uint16_t rc = auth.put_if_missing(db_id, name_key(db_id, {}), &table, sizeof table)) return rc;
  }
  return 0;
}

}  // namespace

bool first_admin_id_ok(std::string_view id) {
  if (id.size() < 3 || id.size() > 8) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

AUTH_PROFILE every_right_profile() {
  AUTH_PROFILE p{};
  std::strcpy(p.name, kProfile);
  // Configuration, preparation: modify; install, execute, authorize,
  // activate; send, retrieve; queues: manage; system: modify; not held to
  // its own target; the F and L rights.
  const uint8_t rights[] = {2, 2, 0x0F, 0x03, 2, 2, 0, 1, 1};
  std::memcpy(p.flags, rights, sizeof rights);
  return p;
}

uint16_t first_admin_check_id(CO_CTX ctx, const char* id) {
  if (first_admin_id_ok(id)) return 0;
  co_log2(ctx, KVXDB183E, nullptr, CO_MSG_STDERR, nullptr, "%s", id);
  return DBE_BAD_RECORD;
}

uint16_t ini_first_admin(CO_CTX ctx, const char* id) {
  static constexpr char kFn[] = "ini_first_admin";
  uint16_t rc = 0;
  {
    KeyedFile users(ctx, DB_USR);
    if (users.rc() != 0) return DBE_IO_ERROR;
    const std::string other = other_user(ctx, users, &rc);
    if (rc != 0) return rc;
    if (!other.empty()) {
      co_log2(ctx, KVXDB182E, nullptr, CO_MSG_STDERR, nullptr, "%s", other.c_str());
      return DBE_MAX_EXCEEDED;
    }
  }
  USER_DEFINITION user;
  fill_builtin_admin(*static_cast<const BN_CFG*>(co_croca(ctx, 1)), &user);
  std::memset(user.name, 0, sizeof user.name);
  std::memcpy(user.name, id, std::strlen(id));
  std::memset(user.descr, 0, sizeof user.descr);
  std::strcpy(user.descr, kDescription);
  {
    Secret pwd;
    if ((rc = read_password(ctx, id, pwd))) return rc;
    co_crypt_pwd(ctx, pwd.text);
    std::memcpy(user.password, pwd.text, sizeof user.password);
  }
  {
    KeyedFile auth(ctx, DB_APR);
    if (auth.rc() != 0) return DBE_IO_ERROR;
    const AUTH_PROFILE profile = every_right_profile();
    if ((rc = auth.put_if_missing(DB_APR, name_key(DB_APR, kProfile), &profile, sizeof profile))) return rc;
    if ((rc = put_key_tables(auth))) return rc;
  }
  KeyedFile users(ctx, DB_USR);
  if (users.rc() != 0) return DBE_IO_ERROR;
  auto key = name_key(DB_USR, user.name);
  rc = put_keyed(ctx, DB_USR, users.handle(), key.data(), &user, sizeof user);
  explicit_bzero(user.password, sizeof user.password);
  if (rc != 0 && rc != DBE_REPLACED) {
    co_trc2(ctx, 1, kTrcDb, kFn, "The user %s could not be written, return code %hx", id, rc);
    return rc;
  }
  co_log2(ctx, KVXDB181I, nullptr, CO_MSG_STDOUT, nullptr, "%s|%s", id, kProfile);
  return 0;
}
