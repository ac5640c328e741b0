// The driver part of the CID change-file types (OrlaneCID, DOSCID, WINCID):
// its records, their readers and the writing of the response files.
//
// Layout from the handle's drv_offset D; every number little-endian (the
// building machine's order), texts NUL-terminated in their fields:
//   D + 0       2866   CID_UNPK_HEADER  (eight pre/post scripts)
//   D + 2866    12290  CID_PROFILE      (programs, maintenance programs)
//   D + 15156   72     CID_RSP_HEADER   (nine absolute offsets, nine lengths)
//   D + 15228   ...    response-file contents, end to end in entry order
// Entry 0 of the response-file header is the install program's response
// file, entries 1 to 8 those of maintenance programs 1 to 8; length 0 means
// none.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_handle.h"
#include "mora/co/token.h"

inline constexpr uint32_t CID_UNPK_HEADER_LEN = 2866;
inline constexpr uint32_t CID_PROFILE_LEN = 12290;
inline constexpr uint32_t CID_RSP_HEADER_LEN = 72;
inline constexpr uint32_t CID_PROFILE_AT = 2866;
inline constexpr uint32_t CID_RSP_HEADER_AT = 15156;
inline constexpr uint32_t CID_RSP_DATA_AT = 15228;
inline constexpr uint16_t CID_MAINT_MAX = 8;
inline constexpr uint16_t CID_RSP_ENTRIES = 9;

struct CID_UNPK_HEADER {
  uint8_t reserved[48];
  CF_SCRIPTS scripts;
  uint8_t reserved2096[770];
};
static_assert(sizeof(CID_UNPK_HEADER) == CID_UNPK_HEADER_LEN);
static_assert(offsetof(CID_UNPK_HEADER, scripts) == 48);
static_assert(offsetof(CID_UNPK_HEADER, reserved2096) == 2096);

// A program block without a response file (backup, remove, accept,
// uninstall) and one with it (install, maintenance). An empty program
// name means the block is absent.
struct CID_PROG {
  char program[256];
  char parameters[256];
  char workdir[256];
};
struct CID_PROG_RSP {
  char program[256];
  char parameters[256];
  char workdir[256];
  char rspfile[256];  // the response file's name on the building machine
};

struct CID_PROFILE {
  CID_PROG_RSP install;
  CID_PROG backup;
  CID_PROG remove;
  CID_PROG accept;
  CID_PROG uninstall;
  CID_PROG_RSP maint[CID_MAINT_MAX];
  uint16_t maint_count;  // maintenance programs in use, 0 to 8
};
static_assert(sizeof(CID_PROFILE) == CID_PROFILE_LEN);
static_assert(offsetof(CID_PROFILE, backup) == 1024);
static_assert(offsetof(CID_PROFILE, uninstall) == 3328);
static_assert(offsetof(CID_PROFILE, maint) == 4096);
static_assert(offsetof(CID_PROFILE, maint_count) == 12288);

struct CID_RSP_HEADER {
  uint32_t offset[CID_RSP_ENTRIES];  // from the start of the file
  uint32_t length[CID_RSP_ENTRIES];
};
static_assert(sizeof(CID_RSP_HEADER) == CID_RSP_HEADER_LEN);

// A CID change file keeps nothing in its handle: open and close register
// the library and answer 0.
uint16_t cc_cid_open_drv(CO_CTX ctx, cfhandle* h);
uint16_t cc_cid_close_drv(CO_CTX ctx, cfhandle* h);
void cc_cid_set_cfhand(CO_CTX ctx, const CID_UNPK_HEADER* hdr, cfhandle* h);
// The three pieces. 0, CC_ERR_SHORT_READ (cut short, or an unterminated
// text) or a file code.
uint16_t cc_read_cid_unpk_hdr(CO_CTX ctx, cfhandle* h, CID_UNPK_HEADER* out);
uint16_t cc_read_cid_info(CO_CTX ctx, cfhandle* h, CID_PROFILE* out);
uint16_t cc_read_cid_rsphdr(CO_CTX ctx, cfhandle* h, CID_RSP_HEADER* out);
// Writes each response file of the change file, tokens substituted, into
// the WORK AREA as RSPFILE1, RSPFILE2, ... (numbered in entry order,
// counting only entries with a length), through a temporary file in
// `temp_dir`. 0, CC_ERR_SHORT_READ for an entry that lies outside the
// file, or the code of the first failing step; files written before a
// failure stay.
uint16_t cc_read_cid_respfiles(CO_CTX ctx, const CID_RSP_HEADER* rsp, cfhandle* h, const char* temp_dir,
                               const CO_TOKEN_LIST* tokens);
