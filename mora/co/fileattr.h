// File modes, owners, times and access: read and apply the attributes of a
// file, and convert them to and from the file information that a change file
// stores for each object.
//
// Attribute buffer mod_attr (72 bytes, in memory only, host byte order):
//   0 owner[16]  16 group[16]  32 st_dev u32  36 st_ino u16  38 st_mode u16
//   40 st_nlink u16  42 st_uid u16  44 st_gid u16  46 reserved u16
//   48 st_rdev u32  52 st_size i32  56 st_atime32 u32  60 st_mtime32 u32
//   64 st_ctime32 u32  68 file_attributes u16  70 reserved u16
// The three times are named st_atime32, st_mtime32 and st_ctime32 here:
// <sys/stat.h> takes the plain names as macros.
// st_mode is the POSIX mode (type and all permission bits). The attribute
// bits that POSIX lacks (hidden, system, archive) are kept with the file in
// the extended attribute "user.kvx.attr"; read-only is the absence of the
// owner write bit. Owner and group are the account names of the file's
// uid and gid.
//
// FILE_INFO (46 bytes, packed) sits in a change file's object header
// (ag_moh_info) at byte 1048, followed by the byte override_attrs:
//   0 file_ctime  4 file_atime  8 file_mtime  12 file_mtime2  16 file_size
//   20 vantix_file_attr (u32 each)  24 general_file_attr u8  25 reserved
//   26 nwext_file_attr u16  28 owner_name[9]  37 group_name[9]
// In memory the integers are in host order; the header's writer and reader
// convert the 32-bit fields and nwext_file_attr to network order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "platform/file_attr.h"

struct mod_attr {
  char owner[16];
  char group[16];
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  uint16_t st_nlink;
  uint16_t st_uid;
  uint16_t st_gid;
  uint16_t reserved1;
  uint32_t st_rdev;
  int32_t st_size;
  uint32_t st_atime32;
  uint32_t st_mtime32;
  uint32_t st_ctime32;
  uint16_t file_attributes;
  uint16_t reserved2;
};
static_assert(sizeof(mod_attr) == 72);
static_assert(offsetof(mod_attr, st_mode) == 38);
static_assert(offsetof(mod_attr, st_size) == 52);
static_assert(offsetof(mod_attr, file_attributes) == 68);

struct FILE_SUMMARY {
  uint16_t year;
  uint8_t month, day, hour, minute, second, reserved;
  uint32_t size;
  uint32_t mode;
  char owner[16];
  char group[16];
};
static_assert(sizeof(FILE_SUMMARY) == 48);

#pragma pack(push, 1)
struct FILE_INFO {
  uint32_t file_ctime;
  uint32_t file_atime;
  uint32_t file_mtime;
  uint32_t file_mtime2;
  uint32_t file_size;
  uint32_t vantix_file_attr;
  uint8_t general_file_attr;
  uint8_t reserved;
  uint16_t nwext_file_attr;
  char owner_name[9];
  char group_name[9];
};
#pragma pack(pop)
static_assert(sizeof(FILE_INFO) == 46);
static_assert(offsetof(FILE_INFO, nwext_file_attr) == 26);
static_assert(offsetof(FILE_INFO, group_name) == 37);

// What the base library touches of a change file's object header.
inline constexpr size_t AG_MOH_CRC = 568;             // checksum of the uncompressed content (u32)
inline constexpr size_t AG_MOH_CRC_IN_CF = 832;       // checksum of the stored (compressed) form (u32)
inline constexpr size_t AG_MOH_FILE_INFO = 1048;      // FILE_INFO
inline constexpr size_t AG_MOH_OVERRIDE = 1048 + sizeof(FILE_INFO);  // override_attrs
inline constexpr size_t AG_MOH_MIN_SIZE = AG_MOH_OVERRIDE + 1;
// Bits of override_attrs: what the change-file profile fixed.
inline constexpr uint8_t CO_OVR_MODE = 0x01;
inline constexpr uint8_t CO_OVR_GENERAL = 0x02;
inline constexpr uint8_t CO_OVR_NETWARE = 0x04;
inline constexpr uint8_t CO_OVR_OWNER = 0x08;
inline constexpr uint8_t CO_OVR_GROUP = 0x10;

// File attribute bits: the platform's attribute word.
inline constexpr uint16_t CO_FA_READONLY = plat::kAttrReadonly;
inline constexpr uint16_t CO_FA_HIDDEN = plat::kAttrHidden;
inline constexpr uint16_t CO_FA_SYSTEM = plat::kAttrSystem;
inline constexpr uint16_t CO_FA_DIRECTORY = plat::kAttrDirectory;
inline constexpr uint16_t CO_FA_ARCHIVE = plat::kAttrArchive;
inline constexpr uint16_t CO_FA_NORMAL = plat::kAttrNormal;
inline constexpr uint16_t CO_FA_GENERAL = CO_FA_READONLY | CO_FA_HIDDEN | CO_FA_SYSTEM | CO_FA_ARCHIVE;

inline constexpr uint16_t CO_ATTRS_LEN = sizeof(mod_attr);

// Date and time records of co_set_datetime.
struct mrx_date_rec {
  uint16_t year;
  uint8_t month;
  uint8_t day;
};
struct mrx_time_rec {
  uint8_t hour, minute, second;
};

uint16_t co_get_mod(CO_CTX ctx, const char* path, uint16_t* length, mod_attr* buffer, FILE_SUMMARY* summary);
// Applies times, the whole mode, the attribute bits and, where the process
// may, owner and group. Returns 0, X'2101' or X'2107'.
uint16_t co_set_mod(CO_CTX ctx, const char* path, uint16_t length, mod_attr* buffer);
uint16_t co_set_datetime(CO_CTX ctx, const char* path, const mrx_date_rec* date, const mrx_time_rec* time);
uint16_t co_set_datetimeh(CO_CTX ctx, const char* path, const mrx_date_rec* date, const mrx_time_rec* time,
                          int32_t handle);
uint16_t co_dflt_mod(CO_CTX ctx, const char* path, uint16_t kind);
uint16_t co_exec_mod(CO_CTX ctx, const char* path);
// Gives the file to the account `owner` and its primary group; a name
// without an account, or a process without the privilege, keeps the owner
// (traced). 0 or X'2107'.
uint16_t co_set_owner(CO_CTX ctx, const char* path, const char* owner);
void co_attrs_len(CO_CTX ctx, uint16_t* length);
void co_attrs_to_FI(CO_CTX ctx, const mod_attr* buffer, void* object_header);
uint16_t co_FI_to_attrs(CO_CTX ctx, const FILE_INFO* info, mod_attr* buffer);
void co_update_attrs(CO_CTX ctx, const FILE_INFO* info, mod_attr* buffer);
// Whether `user` (up to 16 characters; null or empty: the process's own
// user) may open the file for reading and writing: 1 when it may, X'2101'
// when it does not exist (0 with `kind` 0), X'2107' for every refusal (a
// directory, a read-only file, a user without an account here).
uint16_t co_usr_access(CO_CTX ctx, const char* user, const char* path, uint16_t kind);
uint16_t co_usr_wrt_access(CO_CTX ctx, const char* user, const char* path);
uint16_t co_usr_del_access(CO_CTX ctx, const char* user, const char* path);
uint16_t co_write_perm(CO_CTX ctx, const char* path);
uint16_t co_write_eas(CO_CTX ctx, uint16_t mode, void* object_header, int32_t handle, uint32_t* length,
                      uint32_t* ea_length);
uint16_t co_extract_eas(CO_CTX ctx, uint16_t mode, int32_t handle, const char* path, uint32_t ea_length);

// The FILE_INFO inside an object header, copied out and back.
FILE_INFO co_moh_file_info(const void* object_header);
void co_moh_set_file_info(void* object_header, const FILE_INFO& info);
