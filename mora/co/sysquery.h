// System queries and small services of the base library: the workstation
// (target) name, the operating-system version, the file system and the
// authorisation mode of the base configuration, the default communication
// address of a target, the hardware keyword filter, path separators, saving
// and restoring a text reader's position, and the console title.
//
// Hardware keyword filter (part 22 of croca, 20740 bytes):
//   0   4      count of keywords (0 .. 256)
//   4   81 x 256  keywords, terminated, at most 80 characters
// Filled once per installation from FILE PATH/db/hwfilter under the croca
// mutex; a count other than 0 means it was read.
//
// Target record fields read by co_default_prot (DB_TARGET_CONFIG of the
// database): the name (64 bytes at 0), the network id RGN (8 at 124) and
// the short name REN (8 at 132). The protocol address (CFG_PROTOCOL) takes
// a TCP/IP host name in `address`, or for APPC the profile, network id, LU
// name and mode, 9 bytes each from the start of `address`.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/cfg.h"
#include "mora/co/task.h"
#include "mora/co/textread.h"

struct CO_HW_FILTER {
  uint32_t count;
  char keyword[256][81];
};
static_assert(sizeof(CO_HW_FILTER) == 20740);

// Where co_default_prot finds the target record's fields. The record is the
// database's, above this library, which checks its layout against these.
inline constexpr size_t CO_TRG_REC_NAME = 0;
inline constexpr size_t CO_TRG_REC_NAME_LEN = 64;
inline constexpr size_t CO_TRG_REC_RGN = 124;
inline constexpr size_t CO_TRG_REC_REN = 132;
inline constexpr size_t CO_TRG_REC_ID_LEN = 8;

inline constexpr uint16_t CO_PROT_TCPIP = 1;
inline constexpr uint16_t CO_PROT_APPC = 2;
inline constexpr size_t CO_SNA_FIELD = 9;  // profile, netid, luname, lumode in `address`
inline constexpr uint16_t CO_CM_AUTH_ON_SERV = 0x80;
inline constexpr uint16_t CO_RC_NOTHING_SAVED = 0x2010;

inline constexpr uint16_t CO_OS_NT = 1;
inline constexpr uint16_t CO_OS_95 = 2;
inline constexpr uint16_t CO_OS_31 = 3;

// A text reader's state saved by co_save_position: the reader record,
// which holds the file position. The bytes the reader had not yet handed
// out are not copied: they are the file's bytes from the saved line on, so
// a restore positions the file at that line and lets the next read fetch
// them again.
struct CO_SAVED_READ {
  S_READ_INFO info;
};

// The workstation name (64 bytes) and, when password_out is given, the
// task's target password (16 bytes). Always 0.
uint16_t co_get_target(CO_CTX ctx, char* name_out, char* password_out);
// Reads the hardware keyword filter once per installation: 0, or the text
// reader's code when the file cannot be opened.
uint16_t co_read_hw_filter(CO_CTX ctx);
// Default address of the protocol in `address` from the target record:
// 0, or 1 (nothing changed) for a protocol other than TCP/IP and APPC.
uint16_t co_default_prot(CO_CTX ctx, CFG_PROTOCOL* address, const void* target_record);
// Whether a target's protocol names no address: both address fields empty
// (the first byte of the TCP/IP host name and of the SNA network id), the
// case in which the system calls the target at co_default_prot's address.
inline bool co_prot_no_address(const CFG_PROTOCOL& address) {
  return address.address[0] == '\0' && address.address[CO_SNA_FIELD] == '\0';
}
// 1 when exactly one of "CM_AUTH_ON_SERV is set in flags" and "AUTHORIZE
// is ALL" holds, else 0.
uint16_t co_check_auth_mode(CO_CTX ctx, uint16_t flags);
// FILE SYSTEM of the base configuration.
uint16_t co_get_filesys(CO_CTX ctx);
// Saves the reader's state and file position into *saved (allocated on the
// first save, reused by later ones): 0, or 297 when no memory is left.
uint16_t co_save_position(CO_CTX ctx, S_READ_INFO* reader, CO_SAVED_READ** saved);
// Puts the reader back where it was saved and frees the saved state
// (*saved becomes null): 0, X'2010' when nothing is saved, or the
// positioning code (the saved state then remains).
uint16_t co_restore_position(CO_CTX ctx, S_READ_INFO* reader, CO_SAVED_READ** saved);
// Direction 1 turns every "\" of the path into "/", any other every "/"
// into "\"; bytes of multi-byte characters are left alone.
void co_change_path(CO_CTX ctx, char* path, uint16_t direction);
// Sets the console title, except on Windows NT (the title stays).
void co_set_title(CO_CTX ctx, const char* title);
// 1 Windows NT, 2 Windows 95, 3 Windows 3.1 with its 32-bit extension.
uint16_t co_get_osver(CO_CTX ctx);
