// The first records of a new server database: the local default target
// (target number 1) built from the base configuration and stored in the
// keyed file trgcfg, which is created when missing; the built-in user
// "Administrator" in the file users, when missing; then the directories and
// text tables the server programs read at start, where they are missing.
//
// External record of the local default target (bld_ext_rec; the stored form
// the target codec gives a target that is no mobile client):
//   0    12   key {u32 4, u32 1, u32 0}
//   12   64   target name, NUL-padded
//   76   n+1  description, NUL-terminated ("AUTO REGISTERED")
//   ..   7    four zero bytes, type flags, target type, target mode
//   ..   16   the two 8-character name fields (RGN, REN)
//   ..   16   two time windows {from h, m, s, 0, to h, m, s, 0}
//   ..   3    zero, log level, zero
//   ..   n+1  password, NUL-terminated
//   ..   4    server target number
//   ..   6x   six NUL-terminated texts (customer .. manager address)
//   ..   286  protocol entry
//   ..   2    number of parameters (0)
// Numbers are in machine order; the engine stores the key in network order.
//
// Locks: none taken (the program runs before the server, or beside it
// counting in trgcfg's global use count while the file is open).
#pragma once
#include <cstdint>

#include "mora/co/start/start.h"
#include "mora/db/db_trgcfg.h"

struct USER_DEFINITION;
struct idxfp;

// Builds the external record of a db_id 4 record (the only one supported)
// into ext; *length: in the buffer's size, out the record's length.
// 0 or 0x2107 (other db_id, short internal record, parameters present,
// buffer too small).
uint16_t bld_ext_rec(CO_CTX ctx, int32_t db_id, const void* key, void* ext, const void* internal,
                     uint32_t* length, uint32_t internal_len);

// The local default target from the base configuration record.
void fill_default_target(const BN_CFG& cfg, DB_TARGET_CONFIG* rec);

// Stores the record under the key, replacing one that is there: 0 added,
// 0x2004 replaced, 0x2107 or the failing record call's code.
uint16_t add_keyed_rec(CO_CTX ctx, int32_t db_id, void* key, const void* internal, uint32_t length);

// The built-in user "Administrator": profile KVXADMN, every target and data
// access key, every target, MAX ATTEMPTS logon attempts, and a stored
// password that no password matches.
void fill_builtin_admin(const BN_CFG& cfg, USER_DEFINITION* user);

// Writes the built-in administrator into the file users when it is not
// there: the server takes the request numbers of the reports its agents
// send from that user's record. A record that is there stays as it is. 0,
// 0x2107, or the failing record call's code.
uint16_t ini_builtin_admin(CO_CTX ctx);

// What the server programs need at start besides the database: the
// directories "db", the repository, the work, service and backup areas (each
// as configured, else under FILE PATH) and "uicfg" under FILE PATH; and, in
// "db", the sense-code table "errtolvl", the routing table "routetab" and the
// SNA/DS configuration "snadscfg" with their defaults, each written only when
// missing; and the installation's TLS identity (mora/co/tls.h) when it has
// none. 0 or 0x2107 (logged with KVXDB015E).
uint16_t ini_install_files(CO_CTX ctx);

// Opens a keyed file of the database for the program, making the file and
// its directory when a new installation lacks them: db_open's code.
uint16_t ini_open_keyed(CO_CTX ctx, int32_t db_id, idxfp** handle);

// The task function of kvxdbini: 0, 0x2004, 0x2009 or the failing write's
// code. Its command line is empty, or "--first-admin USERID", which makes
// the installation's first administrator after the rest (first_admin.h);
// other words are refused with KVXDB188E (0x2003) before anything is done.
uint16_t ini_das_rec(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);

// Registers the service "Quillon" of the installation's machine, whose
// service program starts the server programs, and lists those programs in
// platform.ini, each only when it is not there (dbini_service.cpp). 0, or
// DBE_IO_ERROR after KVXDB153E.
uint16_t ini_service(CO_CTX ctx);
