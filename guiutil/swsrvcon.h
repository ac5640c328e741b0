// The server connection of the secondary GUI programs: their task, its
// work area, the shared area shaped as the administration GUI's, the
// session with one server (start request 'ON', password check 'PW', stop
// 'OF'), every request block with one restart after a transport failure,
// and the display of messages and return codes (swmsg.h).
//
// Task work area of the task "Qlongi" (1888 bytes; the programs and the
// profile and change-file libraries read it by position):
//
//   offset width  field
//       16     8  session handle (zeros: none)
//       24   564  the last successful start answer, both password fields
//                 cleared (its target name at 52, authorisation flags at
//                 244, server name at 116, user at 180, user password at
//                 196)
//      588     4  the shared area: the index of its segment in the shared
//                 control area (never an address: one would not fit)
//      592    11  the shared area's name, "GI%08lx" of the process id
//     1640     4  restart under way (1)
//     1644     1  LAN-authorisation byte of the last answer
//     1646     2  the start answer's 16-bit value at its offset 230
//     1648     2  cleared after every request
//     1652   235  hand-off record: the three events' 32-bit indexes in the
//                 semaphore table (free, start, ended), their three 74-byte
//                 names, and at 1886 the async-connection flag
//
// The shared area is the administration GUI's (ui/framework/gi_area.h) up
// to its window table: 34,764 bytes. The connection writes its size at
// 256, one more attach at 292 and, after each start request, the answer at
// 300 with both password fields zero; nothing else.
//
// Secrets: the logon password is held in this object's memory only, for a
// restart; no trace, log line, work-area or shared-area byte holds it.
//
// Threads: a program may send from several threads at once (a query
// worker beside a save thread). Each request, with its restart, and each
// list that continues over several blocks holds the connection's request
// lock while it runs, so that one session never sees two threads' blocks
// interleaved; a thread that sends while another does waits its turn.
// A worker that holds the session for a whole task (the cataloguing,
// while the GUI thread waits in its modal progress window) takes a
// WorkerLoan: the GUI thread's work that may wait (the catalog browser's
// background steps) sees lentToWorker() and skips its turn, so that it
// neither blocks the window's loop on the request lock nor slips its
// blocks between the worker's.
//
// States: not connected (after construction, disconnect, a failed
// connect) -> connected (connect). Every session a call gives up (a
// refused password, a connect over a connected object, a restart) is ended
// with 'OF' first.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "guiutil/swmsg.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"

namespace corbel {
class Window;
}

// The task context every operation of the library traces through, set by
// the connection's constructor.
extern CO_CTX sw_task_context;

inline constexpr uint32_t SW_TWS_SIZE = 1888;
inline constexpr uint32_t SW_AREA_SIZE = 34764;
inline constexpr uint16_t SW_TRC_COMPONENT = TRC_INOUT;  // 39: entry, exit and values

struct SW_RBAPI_ACCESS {
  uint32_t free_sem;
  uint32_t start_sem;
  uint32_t ended_sem;
  char free_name[74];
  char start_name[74];
  char ended_name[74];
  uint8_t async_connection;
};
static_assert(sizeof(SW_RBAPI_ACCESS) == 235 + 1);  // its last byte is padding
static_assert(offsetof(SW_RBAPI_ACCESS, async_connection) == 234);

struct SW_TWS {
  uint8_t reserved0[16];
  uint8_t session[8];
  uint8_t start_answer[RB_START_API_LEN];
  uint32_t area_index;
  char area_name[11];
  uint8_t reserved603[1640 - 603];
  int32_t restarting;
  uint8_t lan_auth;
  uint8_t reserved1645;
  uint16_t answer_230;
  uint16_t cleared_1648;
  uint8_t reserved1650[2];
  SW_RBAPI_ACCESS rbapi_access;
};
static_assert(offsetof(SW_TWS, session) == 16);
static_assert(offsetof(SW_TWS, start_answer) == 24);
static_assert(offsetof(SW_TWS, start_answer) + RB_ON_SERVER == 116);
static_assert(offsetof(SW_TWS, start_answer) + RB_ON_USER == 180);
static_assert(offsetof(SW_TWS, start_answer) + RB_ON_USER_PWD == 196);
static_assert(offsetof(SW_TWS, start_answer) + RB_ON_AUTH == 244);
static_assert(offsetof(SW_TWS, area_index) == 588);
static_assert(offsetof(SW_TWS, area_name) == 592);
static_assert(offsetof(SW_TWS, restarting) == 1640);
static_assert(offsetof(SW_TWS, lan_auth) == 1644);
static_assert(offsetof(SW_TWS, answer_230) == 1646);
static_assert(offsetof(SW_TWS, cleared_1648) == 1648);
static_assert(offsetof(SW_TWS, rbapi_access) == 1652);
static_assert(offsetof(SW_TWS, rbapi_access) + offsetof(SW_RBAPI_ACCESS, async_connection) == 1886);
static_assert(sizeof(SW_TWS) == SW_TWS_SIZE);

// Logon information of one start request: each field NUL-terminated.
struct SW_LOGON_INFO {
  char server[64];
  char user[17];
  char password[17];
  char target_password[17];
};
static_assert(sizeof(SW_LOGON_INFO) == 115);

// Return codes of the connection itself.
inline constexpr uint16_t SW_RC_MYSELF = 0x3071;   // "MYSELF" is no server to log on to
inline constexpr uint16_t SW_RC_NO_AREA = 0x701A;  // the shared area is missing or too small
inline constexpr uint16_t SW_RC_NO_MEMORY = 0x7001;
inline constexpr uint16_t SW_RC_GUI_GONE = 0x701B; // answered without reaching the road: no LAN byte

// One start request with `logon`; on success the answer's two password
// fields come back into `logon` and the answer into the work area and the
// shared area (password fields cleared).
uint16_t rbapi_start_api(CO_CTX ctx, SW_LOGON_INFO* logon);

// Whether `rc` says the session's road failed (the link lost, the handle
// not the session's, no session): the codes after which a block is sent
// again once the session is started anew.
bool sw_transport_failure(uint16_t rc);

// Logs KVXGI031E for the corrupt answer to `what` (why it is) and gives
// RB_RC_INTERNAL, the code every reader of the library refuses one with.
uint16_t sw_corrupt_answer(CO_CTX ctx, const char* what, const char* why);

class SwServerConnection {
 public:
  SwServerConnection();
  ~SwServerConnection();
  SwServerConnection(const SwServerConnection&) = delete;
  SwServerConnection& operator=(const SwServerConnection&) = delete;

  uint16_t connect(const std::string& user, const std::string& password, const std::string& server,
                   corbel::Window* owner);
  // One 'PW' with the record's two password fields (the 'PW' layout).
  uint16_t checkPassword(const uint8_t* check, corbel::Window* owner, int flag);
  std::string getServersList() const;
  uint16_t disconnect();
  uint16_t submitRequest(void* block, corbel::Window* owner, int flag);
  uint16_t restartRBAPI();
  uint8_t userType() const;
  CO_CTX taskWS() const { return taskContext_; }
  // The session handle (8 bytes) by value.
  struct Handle {
    uint8_t bytes[8];
  };
  Handle connectionHandle() const;
  std::string getServerName() const;
  bool isConnected() const { return connected_ != 0; }

  class WorkerLoan {
   public:
    explicit WorkerLoan(SwServerConnection& connection) : connection_(connection) { ++connection_.loans_; }
    ~WorkerLoan() { --connection_.loans_; }
    WorkerLoan(const WorkerLoan&) = delete;
    WorkerLoan& operator=(const WorkerLoan&) = delete;

   private:
    SwServerConnection& connection_;
  };
  bool lentToWorker() const { return loans_.load() != 0; }

  void setOwner(corbel::Window* owner) { owner_ = owner; }
  corbel::Window* owner() const { return owner_; }
  void setTitleId(int titleId) { titleId_ = titleId; }
  int titleId() const { return titleId_; }
  const std::string& userName() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& serverName() const { return server_; }

  // Message display (swmsg.cpp): the box of the message's kind, owned by
  // owner() with the title titleId(); 1, or for a question 1 for yes and
  // 0 for any other answer. Arguments are numbers or texts.
  MessageTable* messageTable() const { return messageTable_.get(); }
  template <typename... A>
  int DisplayMessage(uint16_t number, const char* format, const A&... args) {
    return displayMessage(number, format, {sw_insert_text(args)...});
  }
  template <typename... A>
  int DisplayCatMessage(const MessageTableEntry* entry, const char* format, const A&... args) {
    return displayCat(*entry, format, {sw_insert_text(args)...});
  }
  uint16_t GetCatalogMessage(uint16_t number, std::string& text);
  // Shows the message of a return code of the profile, change-file or
  // request-block library; returns the code.
  uint16_t handle_uc_rc(int unused, uint16_t rc);

  // Catalog requests (swcatreq.cpp). Each ends with the owner window and
  // flag of submitRequest. A list answer whose counts pass its block or the
  // total is corrupt: KVXGI031E is logged and RB_RC_INTERNAL returned,
  // nothing of it kept. A list broken by a transport failure starts again
  // from its first block once a call; a second break returns its code.
  //
  // 'LC': every entry matching `glob` (null or empty: "*") into an array
  // of task memory that the caller frees with co_free_int (null for none).
  uint16_t rbapi_list_cat(const dc_glob* glob, const char* name, uint16_t view, short_cat_entry** entries,
                          uint16_t* count, corbel::Window* owner, int flag, uint32_t class_code);
  // 'VC' in blocks of 370: each name's result in place; without a list
  // handle every result is 2 and nothing is sent.
  uint16_t rbapi_view_cat(const void* list_handle, uint16_t view, uint16_t count, rb_vc_glob* globs,
                          corbel::Window* owner, int flag);
  uint16_t rbapi_match_cat(dc_glob glob, corbel::Window* owner, int flag);
  // 'LE': the records of `type` that `filter` (4,252 bytes) passes, each
  // cut or padded from `block_record_len` to `out_record_len` bytes, in an
  // array of task memory under `tag`; 0x2013 when the server cut it short.
  uint16_t rbapi_list_entry(void** records, uint16_t* count, const void* filter, uint16_t type,
                            uint16_t block_record_len, uint16_t out_record_len, const char* tag,
                            corbel::Window* owner, int flag);
  uint16_t rbapi_uncat(const dc_glob* glob, uint16_t mode, corbel::Window* owner, int flag);

 private:
  // A block of the catalog requests: zeroed, its code, length, session and
  // list mode.
  void beginBlock(uint8_t* block, uint16_t code, uint16_t length, uint16_t mode) const;
  int displayMessage(uint16_t number, const char* format, const std::vector<std::string>& args);
  int displayCat(const MessageTableEntry& entry, const char* format, const std::vector<std::string>& args);
  int showBox(const MessageTableEntry& entry, const std::string& text);
  SW_TWS& tws() const { return *static_cast<SW_TWS*>(taskContext_); }
  // The logon of `connect` and of a restart: 'ON' without passwords, then
  // the 'PW' that the answer's markers ask for with `password`.
  uint16_t logOn(const std::string& server, const std::string& user, const std::string& password);
  // 'OF' for the session in the work area, if there is one.
  uint16_t stopSession();
  uint16_t sendOnce(void* block);
  // The lock of one request or one continued list (recursive: a list's
  // requests and a request's restart take it again).
  std::unique_lock<std::recursive_mutex> holdRequests() const {
    return std::unique_lock<std::recursive_mutex>(requestLock_);
  }

  int connected_ = 0;
  CO_CTX taskContext_ = nullptr;
  BN_CFG* baseConfig_ = nullptr;
  corbel::Window* owner_ = nullptr;
  int titleId_ = 0;
  std::unique_ptr<MessageTable> messageTable_;
  std::string user_;
  std::string password_;
  std::string server_;
  uint8_t* area_ = nullptr;
  mutable std::recursive_mutex requestLock_;
  std::atomic<int> loans_{0};
};
