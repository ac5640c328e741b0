// The base configuration record `bn_cfg` and its reader co_get_cfg.
//
// "qlon.cfg" in the configuration directory (`kvxcfg`) is a short text file
// of keyword lines. co_get_cfg reads and checks it into `bn_cfg` followed by
// the port table; the set-up of croca copies both into the shared area (parts
// 1 and 23), where every process reads them. The layouts below are shared
// memory layouts: sizes and offsets are fixed and checked.
//
// BN_CFG (4640 bytes, little-endian, text fields zero-terminated):
//   0 name[64]            64 log_level u16        66 lan_auth u16
//   68 log_size u32       72 api_log_size u32     76 trc_size u32
//   80 port u16           82 file_system u16      84 machine_type u8
//   85 configuration u8   86 max_attempts u16     88 file_path[256]
//   344 repository[256]   600 service_area[256]   856 backup_area[256]
//   1112 work_area[256]   1368 server[5] (350)    3118 protocol[4] (286)
//   4264 max_conn .. 4636 conn_window_duration: see the static_asserts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "mora/co/co_rc.h"

// Protocol codes of server and protocol entries.
inline constexpr uint16_t CO_PROT_TCP = 1;
inline constexpr uint16_t CO_PROT_SNA = 2;
inline constexpr uint16_t CO_PROT_NBI = 3;
inline constexpr uint16_t CO_PROT_IPX = 4;
inline constexpr uint16_t CO_PROT_ASY = 7;

// Values of the mobile-mode byte (BN_CFG::mobile_mode).
inline constexpr uint8_t CO_MOBILE_FULLY_DISC = 1;
inline constexpr uint8_t CO_MOBILE_DISC = 2;

struct CFG_SERVER {        // 350 bytes
  char name[64];
  uint16_t protocol;
  char address[284];       // up to 256 characters (ASY: 39)
};
static_assert(sizeof(CFG_SERVER) == 350);
static_assert(offsetof(CFG_SERVER, address) == 66);

struct CFG_PROTOCOL {      // 286 bytes
  uint16_t protocol;
  union {
    char address[272];     // up to 256 characters (ASY: 39)
    struct {
      char name[18];       // NetBIOS name
      uint16_t num1;       // first NBI number
      uint16_t num2;       // second NBI number
    } nbi;
  };
  uint16_t tcp_port;
  uint16_t tcp_num2;       // second TCP number
  uint8_t zero[8];
};
static_assert(sizeof(CFG_PROTOCOL) == 286);
static_assert(offsetof(CFG_PROTOCOL, nbi.num1) == 20);
static_assert(offsetof(CFG_PROTOCOL, nbi.num2) == 22);
static_assert(offsetof(CFG_PROTOCOL, tcp_port) == 274);
static_assert(offsetof(CFG_PROTOCOL, tcp_num2) == 276);

struct CFG_PORT {          // 64 bytes; part 23 of croca holds 512 of them
  char name[20];
  char init[20];
  char dial[20];
  uint16_t type;           // 2 listen port, 1 send port (bit 4: send port in use)
  uint16_t listen;         // 1 listen port, 0 send port
};
static_assert(sizeof(CFG_PORT) == 64);

inline constexpr int kCfgServers = 5;
inline constexpr int kCfgProtocols = 4;
inline constexpr int kCfgPorts = 512;

struct BN_CFG {
  char name[64];
  uint16_t log_level;
  uint16_t lan_auth;
  uint32_t log_size;
  uint32_t api_log_size;
  uint32_t trc_size;
  uint16_t port;
  uint16_t file_system;
  uint8_t machine_type;
  uint8_t configuration;
  uint16_t max_attempts;
  char file_path[256];
  char repository[256];
  char service_area[256];
  char backup_area[256];
  char work_area[256];
  CFG_SERVER server[kCfgServers];
  CFG_PROTOCOL protocol[kCfgProtocols];
  uint8_t reserved1[2];
  uint32_t max_conn;
  uint32_t max_targets;
  uint32_t max_ui;
  uint8_t authorize;
  uint8_t aut_cli_upgrade;
  uint8_t target_pwd_authentication;
  uint8_t reserved2;
  uint32_t max_requests;
  uint32_t max_local_targets;
  uint32_t max_server_conns;
  uint32_t max_sts;
  uint32_t daca_idle_time;
  uint32_t daca_retry_time;
  uint32_t sts_idle_time;
  uint32_t sts_retry_time;
  char inventory_program[256];
  uint32_t max_server_tgts;
  uint32_t max_snads_routes;
  uint32_t max_sts_routes;
  uint8_t plan_feature;
  uint8_t autom_targ_reg;
  uint8_t autom_targ_inv;
  uint8_t target_mode;
  char target_address[9];
  uint8_t extend_jfs_onstore;
  char os_user[16];
  uint8_t autom_trg_update;
  uint8_t autom_trg_delete;
  uint8_t reserved3[2];
  uint16_t num_dial_ports;
  uint16_t max_dial_retries;
  uint8_t reserved4[2];
  uint32_t dial_retry_period;
  uint8_t alerting_welkin;
  // The mobile-mode byte (FULLY DISCONNECTED): 1 a fully disconnected client,
  // whose agent never connects and neither sends nor queues its reports;
  // 2 a disconnected mobile client; 0 neither (the keyword absent).
  uint8_t mobile_mode;
  uint8_t reserved5[10];
  uint32_t conn_window_duration;
};
static_assert(sizeof(BN_CFG) == 4640);
static_assert(offsetof(BN_CFG, log_level) == 64);
static_assert(offsetof(BN_CFG, log_size) == 68);
static_assert(offsetof(BN_CFG, port) == 80);
static_assert(offsetof(BN_CFG, machine_type) == 84);
static_assert(offsetof(BN_CFG, max_attempts) == 86);
static_assert(offsetof(BN_CFG, file_path) == 88);
static_assert(offsetof(BN_CFG, work_area) == 1112);
static_assert(offsetof(BN_CFG, server) == 1368);
static_assert(offsetof(BN_CFG, protocol) == 3118);
static_assert(offsetof(BN_CFG, max_conn) == 4264);
static_assert(offsetof(BN_CFG, authorize) == 4276);
static_assert(offsetof(BN_CFG, max_requests) == 4280);
static_assert(offsetof(BN_CFG, sts_retry_time) == 4308);
static_assert(offsetof(BN_CFG, inventory_program) == 4312);
static_assert(offsetof(BN_CFG, max_server_tgts) == 4568);
static_assert(offsetof(BN_CFG, plan_feature) == 4580);
static_assert(offsetof(BN_CFG, target_address) == 4584);
static_assert(offsetof(BN_CFG, extend_jfs_onstore) == 4593);
static_assert(offsetof(BN_CFG, os_user) == 4594);
static_assert(offsetof(BN_CFG, autom_trg_update) == 4610);
static_assert(offsetof(BN_CFG, num_dial_ports) == 4614);
static_assert(offsetof(BN_CFG, max_dial_retries) == 4616);
static_assert(offsetof(BN_CFG, dial_retry_period) == 4620);
static_assert(offsetof(BN_CFG, alerting_welkin) == 4624);
static_assert(offsetof(BN_CFG, conn_window_duration) == 4636);

// The record co_get_cfg fills at process start: bn_cfg and the port table.
struct CFG_RECORD {
  BN_CFG cfg;
  CFG_PORT ports[kCfgPorts];
};
static_assert(sizeof(CFG_RECORD) == 37408);

// Reads and checks "qlon.cfg" of the configuration directory into `record`
// (`size` bytes; the system passes sizeof(CFG_RECORD)). Returns 0, or
// CO_RC_CFG_ERROR after the error has been shown (co_init_log). Takes no task
// context: it runs before any task exists.
uint16_t co_get_cfg(void* record, uint16_t size);

// The configuration directory: `kvxcfg` (or the current directory when unset)
// ending in the directory separator. Empty when `kvxcfg` is set but empty.
std::string co_cfg_dir();

// Temporary name of a file being replaced: <cfg dir>tmp/<index>[exists]<path
// with every separator replaced by '?'>. Returns 0.
uint16_t co_db_get_tmpnam(const char* path, char* name_out, size_t name_size, int index,
                          int exists);
// Decodes the file-name part of a temporary name: 2 when its number is not
// `index` (outputs untouched), else 1 with the path and the exists mark.
uint16_t co_db_get_name(char* path_out, size_t path_size, const char* name, int index,
                        int* exists_out);
