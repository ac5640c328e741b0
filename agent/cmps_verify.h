// The verification request of the change-management process (CHKCM_REQ):
// the server's CM status of every change file that matches the request,
// compared fileset by fileset with what the installation's exit cx_vercm
// finds on the machine, and, for generic change files installed and
// active, the objects of their uninstall control files. The findings go
// into the text file "kvxswcms" of the product directory.
//
// Extended product list, one per change file: dc_product records of the
// change-file library (mora/cc/cc_prd.h; cost, description length and
// description zero) whose fileset list holds VER_FILESET records instead of
// dc_fileset copies. Only ext_products_free releases it.
//
// Lines of kvxswcms: a 30-character label field (label left-justified,
// blanks after it), the value, a line feed; see write_vercm.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/cmps.h"
#include "mora/co/elist.h"

// A fileset as the verification sees it (470 bytes, as cx_vercm reads it).
struct VER_FILESET {
  char tag[145];
  char revision[65];
  char title[257];
  uint8_t state;  // the CM status entry's state byte, then the exit's
  uint16_t flag;  // 1: the exit found the fileset absent
};
static_assert(sizeof(VER_FILESET) == 470 && offsetof(VER_FILESET, state) == 467 &&
              offsetof(VER_FILESET, flag) == 468);

// Results of the comparisons.
inline constexpr uint16_t VER_CONSISTENT = 0;
inline constexpr uint16_t VER_REPORTED = 4;
inline constexpr uint16_t VER_ERROR = 12;

// The width of a label field.
inline constexpr size_t VER_LABEL_LEN = 30;

uint16_t verify_cm_rp(CO_CTX ctx);

// Builds `ext` from the server's product and fileset lists (prd_record and
// fst_record elements), emptying both; each fileset takes the state byte of
// the CM status entry (144 bytes) and flag 0. 0 or the list's error.
uint16_t write_ext_prd(CO_CTX ctx, DC_LIST* products, DC_LIST* filesets, DC_LIST* ext, const uint8_t* cms_entry);
uint16_t ext_products_free(CO_CTX ctx, DC_LIST* ext);
// 0 when every fileset agrees with the entry's state byte, else the result
// of the unsolicited report (4, or 12).
uint16_t ver_cms_fset(CO_CTX ctx, DC_LIST* ext, uint8_t* cms_entry, CM_RESULT* result);
// Sends the unsolicited install report of the entry's change file; 4 with
// the in-error bit set in the entry's state byte, or 12.
uint16_t ver_unsol_rpt(CO_CTX ctx, uint8_t* cms_entry, CM_RESULT* result);
// The objects of the change file's uninstall control file that are not on
// the machine, written to the verification file: 0 none, 4 some (reported),
// 12 an error.
uint16_t verify_uctl(CO_CTX ctx, const char* dotted, uint8_t* cms_entry, int32_t file, const char* path,
                     CM_RESULT* result);

// The change file's section up to its products' end line, asking cx_vercm
// about each fileset: 0, 4001 on a write failure, or the exit's result.
uint16_t write_vercm(CO_CTX ctx, const char* dotted, const char* type_name, DC_LIST* ext, int32_t file,
                     const char* path, CM_RESULT* result);
// One state line: the label field, the state text of `state` under `mask`
// (or the replaced text), a line feed, and an empty line when asked.
uint16_t write_cm_status_tag(CO_CTX ctx, const char* label, uint8_t state, uint8_t mask, bool replaced,
                             bool empty_line, int32_t file, const char* path, CM_RESULT* result);
// The state text itself (write_cm_status_tag's value).
std::string ver_state_text(CO_CTX ctx, uint8_t state, uint8_t mask, bool replaced);
// The text of one catalog message: what follows its first colon, white
// space skipped; "Status not in message catalog" when that is empty.
std::string ver_msg_text(CO_CTX ctx, uint16_t msg_number);
