// Dynamic sections of a change file: the in-memory record dys_summary, the
// reader that turns the file's dyn_section records into a list of them, and
// the functions that allocate, clear and free them and convert headers.
//
// A dyn_section record in the file (big-endian except the object entries):
//   0     16    name                 2832  4  total_length (header included)
//   16    256   prereq_cmd           2836  2  cond_length
//   272   256   postreq_cmd          2838  2  cond_lines_num
//   528.. 256   pre/post install, remove, accept, uninstall, pre_activate
//   2840  2     numswprereqs         2842  2  numremotedirs
//   2844  2     nummohs              2846  2  zero
// then cond_lines_num 16-bit line lengths, cond_length bytes of condition
// text, the SW_PREREQ and RDIR records and nummohs 32-bit little-endian
// object entries. total_length is the header plus exactly these parts, and
// the records fill the envelope's dys_length without gaps.
//
// A dys_summary owns its five buffers (task memory); a list element holding
// a copy of one owns them from then on. cc_free_dys_list releases a list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_format.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/elist.h"

inline constexpr uint32_t DYN_SECTION_LEN = 2848;

struct dyn_section {
  char name[16];
  char prereq_cmd[256];
  char postreq_cmd[256];
  char pre_install[256];
  char post_install[256];
  char pre_remove[256];
  char post_remove[256];
  char pre_accept[256];
  char post_accept[256];
  char pre_uninstall[256];
  char post_uninstall[256];
  char pre_activate[256];
  uint32_t total_length;
  uint16_t cond_length;
  uint16_t cond_lines_num;
  uint16_t numswprereqs;
  uint16_t numremotedirs;
  uint16_t nummohs;
  uint16_t reserved;
};
static_assert(sizeof(dyn_section) == DYN_SECTION_LEN);
static_assert(offsetof(dyn_section, pre_activate) == 2576);
static_assert(offsetof(dyn_section, total_length) == 2832);
static_assert(offsetof(dyn_section, nummohs) == 2844);

// One dynamic section in memory: the header in host order and its parts.
struct dys_summary : dyn_section {
  char* cond;           // cond_length + 1 bytes, NUL-terminated
  uint16_t* cond_lens;  // cond_lines_num line lengths; null when none
  SW_PREREQ* swp;       // null when numswprereqs is 0
  RDIR* rdir;           // null when numremotedirs is 0
  uint32_t* mohs;       // object entries as in the file; null when nummohs is 0
};

// Appends one dys_summary per dyn_section record of the open file to the
// list, in file order. 0, CC_ERR_NO_MEMORY, CC_ERR_SHORT_READ (the section
// is cut short, a record's length is below the header or past the end of
// the section or does not match its parts, or a text lacks its terminator),
// a file code, or the list's code. After an error the list keeps what was
// appended; free it with cc_free_dys_list.
uint16_t cc_read_dyn_sec(CO_CTX ctx, cfhandle* h, DC_LIST* list);
// Allocates the five buffers of a record whose counts are set (zeroed).
uint16_t cc_allocate_dys_summ(CO_CTX ctx, dys_summary* s);
// Frees the record's buffers and zeroes its five counts; twice is harmless.
void cc_clear_dys(CO_CTX ctx, dys_summary* s);
void cc_free_dys_list(CO_CTX ctx, DC_LIST* list);
// Convert total_length and the five counts of a header in place.
void cc_dys_ntoh(CO_CTX ctx, dyn_section* hdr);
void cc_dys_hton(CO_CTX ctx, dyn_section* hdr);
