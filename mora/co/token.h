// Token substitution: placeholders written $(NAME) in change-file objects,
// their file names and the files an install program reads, replaced by their
// values from a target's token list before the name or file is used.
//
// Token list (the layout of the database's target parameters record):
//   offset  size      field
//   0       64        owner of the list (the target's name); not used here
//   64      2         entry count
//   66      2         not used
//   68      62 each   entries: name (12 bytes, up to 11 characters and a
//                     terminator), value (50 bytes, up to 49 characters and a
//                     terminator; longer values count as their first 49)
// The substitution finds names by binary search, so the entries must be
// sorted by name in ascending byte order; co_add_def_toks sorts them. A
// caller of co_add_def_toks leaves room for CO_DEF_TOKS entries more.
//
// Token syntax: "$(" name ")" with a name of 1 to 11 characters, compared
// exactly. Anything else, and a name that the list does not define, is plain
// text. A value put in for a token is never searched for tokens again, so
// substitution always finishes, even for a value that holds its own token.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/co_rc.h"
#include "mora/co/task.h"

struct CO_TOKEN_DEF {
  char name[12];
  char value[50];
};
static_assert(sizeof(CO_TOKEN_DEF) == 62);

struct CO_TOKEN_LIST {
  char owner[64];
  uint16_t count;
  uint8_t reserved[2];
  // count CO_TOKEN_DEF entries follow
};
static_assert(sizeof(CO_TOKEN_LIST) == 68);
static_assert(offsetof(CO_TOKEN_LIST, count) == 64);

inline CO_TOKEN_DEF* co_token_defs(CO_TOKEN_LIST* list) {
  return reinterpret_cast<CO_TOKEN_DEF*>(reinterpret_cast<char*>(list) + sizeof *list);
}
inline const CO_TOKEN_DEF* co_token_defs(const CO_TOKEN_LIST* list) {
  return reinterpret_cast<const CO_TOKEN_DEF*>(reinterpret_cast<const char*>(list) + sizeof *list);
}
// Bytes of a token list of `count` entries.
inline constexpr size_t co_token_list_size(size_t count) {
  return sizeof(CO_TOKEN_LIST) + count * sizeof(CO_TOKEN_DEF);
}

inline constexpr uint16_t CO_DEF_TOKS = 24;             // room co_add_def_toks may use
inline constexpr uint16_t CO_TOKNAME_MAX = 11;
inline constexpr uint16_t CO_TOKVALUE_MAX = 49;

// Sorts the list, sets the default tokens (REPOSITORY, SERVER, TARGET,
// CMWORK, CMSVCE, CMBKUP, FILEPATH, CFGPATH, REQ_ORI_TGT, REQ_ORI_USR,
// GLOBALNAME, CATDESCR, LOG1 to LOG5, RSPFILE), sorts again when it appended
// and updates the count. target and server default to the task's. Returns 0.
uint16_t co_add_def_toks(CO_CTX ctx, CO_TOKEN_LIST* list, const char* target, const char* server);
// The first "$(" in the length bytes of the buffer, or none.
char* co_find_token(CO_CTX ctx, const char* buffer, uint16_t length);
// Replaces the tokens of the buffer's *length bytes in place, never writing
// beyond max_length bytes; *length becomes the new length and *done the
// number of leading bytes that are final. Returns 0 (all done),
// CO_RC_TOKEN_PARTIAL (the buffer ends with what may begin a token, from
// *done on: present it again with the data that follows) or
// CO_RC_TOKEN_NO_ROOM (a value does not fit; nothing from *done on was
// substituted).
uint16_t co_subst_tokens(CO_CTX ctx, char* buffer, uint16_t* length, uint16_t max_length,
                         uint16_t* done, const CO_TOKEN_LIST* list);
// Copies the source file to the destination (created or emptied) with its
// tokens replaced. Returns 0, CO_RC_NO_MEMORY, or the code of the failing
// file service.
uint16_t co_toksubst_file(CO_CTX ctx, const char* source, const char* destination,
                          const CO_TOKEN_LIST* list);
