// The driver part of the general change-file types: its records and the
// readers of the unpack header, the disk-space checks, the object headers
// and their dynamic-section names.
//
// Layout from the handle's drv_offset (integers big-endian unless noted):
//   AG_UNPK_HEADER  2866                         at drv_offset
//   AG_DR_CHECK     280 x numdiskchecks          at dsr_offset = drv_offset + 2866
//   totobjects times: ag_moh_info 1172 (640 in majorvers 1 files, placed
//                     at offset 24 of the record), then numdys names of 16
//                                                first at moh_offset = dsr_offset + 280 x numdiskchecks
//   object data, where the headers' object offsets say
// The unpack header's code page at 46 is big-endian only for comp_type 2.
// An object header's sub-object marker at 560 is kept as stored (readers
// test it against 0 only).
//
// The driver record AGCFHND hangs from the handle's `drv` between
// cc_ag_open_drv (or the first cc_ag_set_cfhand) and cc_ag_close_drv. It
// carries two independent cursors, one per record kind; CC_READ_FIRST
// rewinds one. The object-header cursor skips the previous header's names
// by the count it kept itself, whatever buffer the caller passes next.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_handle.h"
#include "mora/co/compress.h"
#include "mora/co/elist.h"

inline constexpr uint32_t AG_UNPK_HEADER_LEN = 2866;
inline constexpr uint32_t AG_DR_CHECK_LEN = 280;
inline constexpr uint32_t AG_MOH_LEN = 1172;
inline constexpr uint32_t AG_MOH_R10_LEN = 640;  // bytes 24 to 663 of the record
inline constexpr uint32_t AG_MOH_R10_AT = 24;
inline constexpr uint32_t AG_DYS_NAME_LEN = 16;

#pragma pack(push, 2)
struct AG_UNPK_HEADER {
  // The compression descriptor that the base library's compression takes:
  // its kind is comp_type (0 none, 1 SNA SCB, 2 user program or QLONLZW,
  // 3 adaptive); its code page is that of the building system.
  dc_compress comp;
  CF_SCRIPTS scripts;
  char preactivate[256];
  uint16_t numdiskchecks;
  uint16_t numobjects;
  uint16_t totobjects;
  uint16_t secure_package;
  uint32_t totnumdys;
  uint8_t reserved[502];
};
#pragma pack(pop)
static_assert(sizeof(AG_UNPK_HEADER) == AG_UNPK_HEADER_LEN);
static_assert(offsetof(AG_UNPK_HEADER, scripts) == 48);
static_assert(offsetof(AG_UNPK_HEADER, numdiskchecks) == 2352);
static_assert(offsetof(AG_UNPK_HEADER, secure_package) == 2358);
static_assert(offsetof(AG_UNPK_HEADER, totnumdys) == 2360);
static_assert(offsetof(AG_UNPK_HEADER, reserved) == 2364);

struct AG_DR_CHECK {
  char directory[256];
  uint32_t reqdspace;  // kilobytes
  uint8_t zero[20];
};
static_assert(sizeof(AG_DR_CHECK) == AG_DR_CHECK_LEN);

// The 108-byte file-information block of an object header; the base
// library's FILE_INFO (mora/co/fileattr.h) is its first 46 bytes.
struct AG_FILE_INFO {
  uint32_t ctime;
  uint32_t atime;
  uint32_t mtime;
  uint32_t mtime2;
  uint32_t size;
  uint32_t vantix_file_attr;
  uint8_t general_file_attr;
  uint8_t zero25;
  uint16_t nwext_file_attr;
  char owner_name[9];
  char group_name[9];
  uint8_t override_attrs;
  uint8_t zero47[61];
};
static_assert(sizeof(AG_FILE_INFO) == 108);
static_assert(offsetof(AG_FILE_INFO, nwext_file_attr) == 26);
static_assert(offsetof(AG_FILE_INFO, override_attrs) == 46);

struct ag_moh_info {
  uint32_t fhdr[6];  // 1024, 108, 0, extended-attribute word, 0, 0
  char source_name[256];
  char target_name[256];
  uint16_t objclass;
  uint16_t objtype;
  uint16_t objaction;
  uint16_t incsubdirs;
  uint32_t obj_offset;
  uint32_t reserved548;
  uint32_t obj_length;
  uint32_t src_length;
  uint32_t sub_marker;  // as stored; only its being 0 counts
  uint16_t numobj;
  uint16_t numdys;
  uint32_t crc;
  char remote_source[256];
  uint32_t names_offset;
  uint32_t crc_in_cf;
  uint8_t zero836[212];
  AG_FILE_INFO file_info;
  uint8_t zero1156[16];
};
static_assert(sizeof(ag_moh_info) == AG_MOH_LEN);
static_assert(offsetof(ag_moh_info, source_name) == 24);
static_assert(offsetof(ag_moh_info, objclass) == 536);
static_assert(offsetof(ag_moh_info, obj_offset) == 544);
static_assert(offsetof(ag_moh_info, sub_marker) == 560);
static_assert(offsetof(ag_moh_info, numdys) == 566);
static_assert(offsetof(ag_moh_info, remote_source) == 572);
static_assert(offsetof(ag_moh_info, names_offset) == 828);
static_assert(offsetof(ag_moh_info, file_info) == 1048);

// The driver record of an open general change file (memory only).
struct AGCFHND {
  uint16_t dsr_count;     // numdiskchecks
  uint16_t moh_count;     // numobjects
  uint16_t obj_total;     // totobjects
  uint32_t dsr_offset;    // first AG_DR_CHECK
  uint32_t next_dsr;      // next AG_DR_CHECK to read; 0 = none read yet
  uint32_t moh_offset;    // first object header; 0 = unpack header not read
  uint32_t next_moh;      // end of the last object header read; 0 = none read yet
  uint16_t prev_numdys;   // names behind the last object header read
};

// One element of a dynamic-section name list: an object header's number
// and its names (16-byte elements).
struct MOH_DYS_NAME {
  uint16_t moh_number;
  uint16_t numdys;
  DC_LIST names;
};

uint16_t cc_ag_open_drv(CO_CTX ctx, cfhandle* h);
uint16_t cc_ag_close_drv(CO_CTX ctx, cfhandle* h);
// Reads the unpack header in host order and sets the driver record. 0,
// CC_ERR_NO_MEMORY (no driver record), CC_ERR_SHORT_READ or a file code;
// on failure the driver record is untouched.
uint16_t cc_ag_read_hdr(CO_CTX ctx, cfhandle* h, AG_UNPK_HEADER* hdr);
// Sets the driver record (allocated when missing) from a host-order header.
void cc_ag_set_cfhand(CO_CTX ctx, const AG_UNPK_HEADER* hdr, cfhandle* h);
// The next disk-space check / object header, in host order. 0,
// CC_ERR_NO_DRV, CC_ERR_SHORT_READ or a file code; a failed read leaves
// the cursor at the start of the record it tried.
uint16_t cc_ag_read_dsr(CO_CTX ctx, cfhandle* h, uint16_t mode, AG_DR_CHECK* out);
uint16_t cc_ag_read_moh(CO_CTX ctx, cfhandle* h, uint16_t mode, ag_moh_info* out);
// Reads the names of an object header (at its names offset) and appends
// one MOH_DYS_NAME to the list. 0, CC_ERR_NO_MEMORY, a read code or the
// list's code; the list is unchanged on failure.
uint16_t cc_ag_read_dys(CO_CTX ctx, cfhandle* h, DC_LIST* list, const ag_moh_info* moh, uint16_t moh_number);
void cc_ag_init_fhdr(CO_CTX ctx, ag_moh_info* moh);
// The file images of host-order records, field by field as the readers
// decode them (the sub-object marker as it is).
void cc_ag_encode_hdr(const AG_UNPK_HEADER& hdr, std::byte (&out)[AG_UNPK_HEADER_LEN]);
void cc_ag_encode_dsr(const AG_DR_CHECK& dsr, std::byte (&out)[AG_DR_CHECK_LEN]);
void cc_ag_encode_moh(const ag_moh_info& moh, std::byte (&out)[AG_MOH_LEN]);
void cc_ag_free_dys_list(CO_CTX ctx, DC_LIST* list);
