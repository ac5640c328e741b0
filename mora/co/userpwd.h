// Users, rights and passwords: the task's user, the authority that the
// operating system's groups give a user, the one-way stored form of a
// password and its check, the reversible scrambling of the 8-byte password
// fields that travel between clients and the server, and the console
// prompts for a user id and a password.
//
// Stored password (at most 15 printable characters, terminated, in place of
// the clear password): 2 salt characters, then 13 characters of
// PBKDF2-HMAC-SHA-256 over the password with that salt, both in the alphabet
// "./0-9A-Za-z". A clear password is never traced, logged or kept in a
// shared area; work copies are wiped.
//
// Authority: 2 the administrator account (root) or a member of "KVXADMN",
// 1 of "KVXBLD", 0 of "KVXUSER", 255 none (the highest right wins).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"

inline constexpr uint16_t CO_AUTH_ADMIN = 2;
inline constexpr uint16_t CO_AUTH_BUILDER = 1;
inline constexpr uint16_t CO_AUTH_USER = 0;
inline constexpr uint16_t CO_AUTH_NONE = 255;
inline constexpr uint16_t CO_RC_BAD_PWD = 254;  // X'FE'
inline constexpr size_t CO_STORED_PWD_LEN = 15;

// The task's user (16 characters) into name_out when given: 0, or 326.
uint16_t co_get_user(CO_CTX ctx, char* name_out);
// The authority of an operating-system user; the second name is not used.
void co_get_uauth(CO_CTX ctx, const char* user_name, const char* ignored, uint16_t* authority);
// Replaces the clear password in the buffer (16 bytes at least) by its stored form.
void co_crypt_pwd(CO_CTX ctx, char* password);
// 0 when the entered password matches the stored form, else 254.
uint16_t co_check_pwd(CO_CTX ctx, const char* entered, const char* stored);
// Scrambles (mode 0) or unscrambles (mode 1) the 8 bytes of block with the
// session's key; another mode leaves them. Always 0.
uint16_t co_hyde_pwd(CO_CTX ctx, uint32_t key, void* block, uint16_t mode);
// Console prompts: a password of 6 to 8 characters read without echo into
// password_out (16 bytes at least); a user id of 3 to 8 bytes (longer
// entries cut to 8) into user_out (9 bytes at least).
void co_get_usr_pwd(CO_CTX ctx, char* password_out, const char* prompt);
void co_get_usr_uid(CO_CTX ctx, char* user_out);
// Where the prompts are shown and read: standard output and input (echo
// off for a password on a terminal) unless a program with a console of its
// own names it. Null gives the default back.
struct CO_PROMPT_CONSOLE {
  void (*show)(const char* text, size_t length);
  // One typed line into `buffer` (`size` bytes, zero-ended), echoed or
  // not: false when the input has ended.
  bool (*read_line)(char* buffer, size_t size, bool echo);
};
void co_set_prompt_console(const CO_PROMPT_CONSOLE* console);

namespace co_internal {
// The authority that these group names give (the highest right wins).
uint16_t authority_of_groups(const std::vector<std::string>& groups);
}  // namespace co_internal
