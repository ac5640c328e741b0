// Routing table (db_id 1, file "routetab") and SNA/DS connections (db_id 2,
// one file per connection in "snadscon"): the records the transmission
// router reads, their keyword tables, text writers and defaults.
//
// DB_ROUTE_TABLE (64004 bytes; the router copies it whole into its shared
// routing segment):
//   0 num_routes u16   2 protocol u8 (1 APPC, 2 TCP/IP, 3 BOTH)   3 spare
//   4 route[1600], 40 bytes each:
//     0 rgn[8]  8 ren[8] (NUL-padded, no terminator at 8)  16 priority
//     17 protection  18 capacity  19 security  20 connection[16]
//     36 spare[2]  38 hop_count i16
// DB_SNADS_CONN (144 bytes; key and file name: the connection name):
//   0 name[16]  16 protocol u8 (1 APPC, 2 TCP/IP, 4 IPX, 5 NBI)
//   18 conn_type u8 (1 SNA, 2 STS)  20 send_tp[9]  32 recv_tp[9]
//   44 next_dsu[16] (RGN 8, REN 8)  60 trans_timeout u32  64 retry_limit u16
//   68 send_muid_timeout u32  72 recv_muid_timeout u32  76 server[64]
//   140 tcp_timeout u32
//
// Route text: "RGN.REN  PRIORITY  PROTECTION  CAPACITY  SECURITY  CONNECTION
// HOPS" (2, 3, 6 or 7 blank-separated fields: the service words and the hop
// count may be left out). A service word that is in no list is refused.
//
// Locks: both families are group 0 ("DBRFILE"), taken by the record API; a
// connection read that looks its next DSU up in the shared target table
// takes "DBR_MEM" besides for that read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"
#include "mora/db/db_kwparse.h"

inline constexpr int kMaxRoutes = 1600;

struct DB_ROUTE {
  char rgn[8];
  char ren[8];
  uint8_t priority;
  uint8_t protection;
  uint8_t capacity;
  uint8_t security;
  char connection[16];
  uint8_t spare[2];
  int16_t hop_count;
};
static_assert(sizeof(DB_ROUTE) == 40 && offsetof(DB_ROUTE, priority) == 16 &&
              offsetof(DB_ROUTE, connection) == 20 && offsetof(DB_ROUTE, hop_count) == 38);

struct DB_ROUTE_TABLE {
  uint16_t num_routes;
  uint8_t protocol;
  uint8_t spare;
  DB_ROUTE route[kMaxRoutes];
};
static_assert(sizeof(DB_ROUTE_TABLE) == 64004 && offsetof(DB_ROUTE_TABLE, route) == 4);

// Network protocols of the routing table.
inline constexpr uint8_t RTE_APPC = 1;
inline constexpr uint8_t RTE_TCPIP = 2;
inline constexpr uint8_t RTE_BOTH = 3;

struct DB_SNADS_CONN {
  char name[16];
  uint8_t protocol;
  uint8_t spare1;
  uint8_t conn_type;
  uint8_t spare2;
  char send_tp[9];
  uint8_t spare3[3];
  char recv_tp[9];
  uint8_t spare4[3];
  char next_dsu[16];
  uint32_t trans_timeout;
  uint16_t retry_limit;
  uint8_t spare5[2];
  uint32_t send_muid_timeout;
  uint32_t recv_muid_timeout;
  char server[64];
  uint32_t tcp_timeout;
};
static_assert(sizeof(DB_SNADS_CONN) == 144 && offsetof(DB_SNADS_CONN, protocol) == 16 &&
              offsetof(DB_SNADS_CONN, conn_type) == 18 && offsetof(DB_SNADS_CONN, send_tp) == 20 &&
              offsetof(DB_SNADS_CONN, recv_tp) == 32 && offsetof(DB_SNADS_CONN, next_dsu) == 44 &&
              offsetof(DB_SNADS_CONN, trans_timeout) == 60 && offsetof(DB_SNADS_CONN, retry_limit) == 64 &&
              offsetof(DB_SNADS_CONN, send_muid_timeout) == 68 && offsetof(DB_SNADS_CONN, recv_muid_timeout) == 72 &&
              offsetof(DB_SNADS_CONN, server) == 76 && offsetof(DB_SNADS_CONN, tcp_timeout) == 140);

// Connection protocols and types.
inline constexpr uint8_t SCN_APPC = 1;
inline constexpr uint8_t SCN_TCPIP = 2;
inline constexpr uint8_t SCN_IPX = 4;
inline constexpr uint8_t SCN_NBI = 5;
inline constexpr uint8_t SCN_SNA = 1;
inline constexpr uint8_t SCN_STS = 2;

// Word lists of the four service parameters (each ends with "NULL"; "ANY",
// 255, is the first word and the default).
extern const KW_WORD rte_priority_words[];
extern const KW_WORD rte_protection_words[];
extern const KW_WORD rte_capacity_words[];
extern const KW_WORD rte_security_words[];

// Record-API families (operations table slots).
uint16_t get_rte(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t put_rte(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t get_scn(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t get_next_scn(CO_CTX ctx, void* list, uint16_t index, void* record, uint32_t length);
uint16_t put_scn(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t del_scn(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t start_list_scn(CO_CTX ctx, void* selection, void* list, uint32_t list_size, uint16_t* count);

// Special function of the routing table's wildcard row: one route line.
uint16_t SNDS_RTE_PRS(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row, std::string_view value,
                      uint8_t* dest, uint8_t* record, const char* type_text);
// The value of a service word: 0 and *value, or DBE_BAD_RECORD (logged
// KVXDB024E) for a word in no row of the list.
uint16_t rte_str_to_num(CO_CTX ctx, const KW_WORD* list, std::string_view word, uint8_t* value,
                        const char* type_text);
// The first word with that value; the list's first word ("ANY") for none.
const char* rte_num_to_str(CO_CTX ctx, const KW_WORD* list, uint32_t value);

// Text writers. unparse_rte writes the routes in use that lie within `length`.
uint32_t unparse_rte(CO_CTX ctx, std::string& text, const void* record, uint32_t length);
uint32_t unparse_scn(CO_CTX ctx, std::string& text, const void* record, uint32_t length);
