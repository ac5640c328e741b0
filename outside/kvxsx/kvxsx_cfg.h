// The configuration exits: an installation may propose values for a
// target or user definition that a client has just added or updated. Plain
// C entries, called by the request-block API server after it stored the
// record.
//
// Both exits take the kind (1 add, 2 update), the current record and a
// second record that comes in equal to it; they write their proposals into
// the second and answer 0 when they ran. What the server takes of them is
// its own decision.
//
// TRGCFG_EXIT_DATA (22320 bytes; texts zero-terminated, unused bytes zero):
//   0 name[64]  64 description[60]  124 rgn[8]  132 ren[8]  140 type
//   141 os  142 mode  143 reserved  144 windows[4][4]  160 log level
//   161 password[9] (the stored form, cut)  170 server[64]  234 lan[32]
//   266 customer[60]  326 contact[60]  386 phone[32]  418 manager[60]
//   478 address[200]  678 network configuration[282]  960 num_hw u16
//   962 hw[128] (token 81, value 81)  21698 num_parms u16
//   21700 parms[10] (token 12, value 50)
// USRCFG_EXIT_DATA (1108 bytes):
//   0 user[9]  9 description[60]  69 profile[9]  78 all_trg u16
//   80 excl_trg u16  82 num_trgs u16  84 trgs[16][64]
#pragma once
#include <stddef.h>
#include <stdint.h>

#define SX_EXIT_HW_MAX 128
#define SX_EXIT_PARMS_MAX 10
#define SX_EXIT_TRGS_MAX 16

struct SX_HW_ENTRY {
  char token[81];
  char value[81];
};

struct SX_PARM_ENTRY {
  char token[12];
  char value[50];
};

struct TRGCFG_EXIT_DATA {
  char name[64];
  char description[60];
  char rgn[8];
  char ren[8];
  uint8_t type;
  uint8_t os;
  uint8_t mode;
  uint8_t reserved;
  uint8_t windows[4][4];
  uint8_t log_level;
  char password[9];
  char server[64];
  char lan_address[32];
  char customer[60];
  char contact_name[60];
  char contact_phone[32];
  char manager_name[60];
  char manager_address[200];
  uint8_t network_config[282];
  uint16_t num_hw;
  struct SX_HW_ENTRY hw[SX_EXIT_HW_MAX];
  uint16_t num_parms;
  struct SX_PARM_ENTRY parms[SX_EXIT_PARMS_MAX];
};

struct USRCFG_EXIT_DATA {
  char user[9];
  char description[60];
  char profile[9];
  uint16_t all_trg;
  uint16_t excl_trg;
  uint16_t num_trgs;
  char trgs[SX_EXIT_TRGS_MAX][64];
};

#ifdef __cplusplus
static_assert(sizeof(TRGCFG_EXIT_DATA) == 22320);
static_assert(offsetof(TRGCFG_EXIT_DATA, type) == 140 && offsetof(TRGCFG_EXIT_DATA, windows) == 144);
static_assert(offsetof(TRGCFG_EXIT_DATA, log_level) == 160 && offsetof(TRGCFG_EXIT_DATA, password) == 161);
static_assert(offsetof(TRGCFG_EXIT_DATA, server) == 170 && offsetof(TRGCFG_EXIT_DATA, lan_address) == 234);
static_assert(offsetof(TRGCFG_EXIT_DATA, customer) == 266 && offsetof(TRGCFG_EXIT_DATA, contact_name) == 326);
static_assert(offsetof(TRGCFG_EXIT_DATA, contact_phone) == 386 && offsetof(TRGCFG_EXIT_DATA, manager_name) == 418);
static_assert(offsetof(TRGCFG_EXIT_DATA, manager_address) == 478);
static_assert(offsetof(TRGCFG_EXIT_DATA, network_config) == 678 && offsetof(TRGCFG_EXIT_DATA, num_hw) == 960);
static_assert(offsetof(TRGCFG_EXIT_DATA, hw) == 962 && offsetof(TRGCFG_EXIT_DATA, num_parms) == 21698);
static_assert(offsetof(TRGCFG_EXIT_DATA, parms) == 21700);
static_assert(sizeof(USRCFG_EXIT_DATA) == 1108);
static_assert(offsetof(USRCFG_EXIT_DATA, profile) == 69 && offsetof(USRCFG_EXIT_DATA, all_trg) == 78);
static_assert(offsetof(USRCFG_EXIT_DATA, num_trgs) == 82 && offsetof(USRCFG_EXIT_DATA, trgs) == 84);
extern "C" {
#endif

uint16_t sx_usrexit_trgcfg(uint16_t kind, const struct TRGCFG_EXIT_DATA* current, struct TRGCFG_EXIT_DATA* change);
uint16_t sx_usrexit_usrcfg(uint16_t kind, const struct USRCFG_EXIT_DATA* current, struct USRCFG_EXIT_DATA* change);

#ifdef __cplusplus
}
#endif

// This installation's exits propose what the settings file
// `$kvxcfg/.platform/trgcfg.exit` (targets) or `usrcfg.exit` (users) says,
// one proposal a line, "keyword value":
//   result <n>       answer n and propose nothing
//   description, password, lan, customer, contact, phone, manager, address,
//   name, rgn, ren, server <text>     the text field
//   os, type, mode, log <n>           the byte field
//   hw <token>=<value>                one more hardware entry
//   hwclear                           no hardware entry (those of the record dropped)
//   parm <token>=<value>              one more installation parameter
//   profile <text> (users)
// Without the file the record comes back unchanged.
