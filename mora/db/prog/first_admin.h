// The installation's first administrator: `kvxdbini --first-admin USERID`
// makes the one user with whom a new installation is first logged on to,
// with the built-in every-right profile KVXADMN, every target and data
// access key and every target. The password comes from standard input: at
// a terminal it is asked twice without echo, from a pipe it is its first
// line; 6 to 8 characters, as the command line takes a password. It is
// stored only in its one-way form and never shown, traced or logged.
//
// What the step writes, each only when it is missing (an administrator's
// own records stay as they are):
//   auth   the profile KVXADMN: configuration, preparation, system and
//          queues at their highest level, every change-management and queue
//          right, the F and L rights, not restricted to its own target;
//          the target and data access key tables TAK1 .. TAK32 and DAK1 ..
//          DAK32 (entry i masks bit i - 1), which every user command reads;
//   users  the user USERID.
// A first administrator is made once: when the file users holds any user
// besides the built-in ones ("Administrator", "remuser", "sk6k_usr"), the
// step refuses and names that user; further users come with ADDUSR.
//
// Locks: none (as the rest of kvxdbini).
#pragma once
#include <cstdint>
#include <string_view>

#include "mora/co/task.h"
#include "mora/db/db_user.h"

struct BN_CFG;

// The user id rule of the first administrator: 3 to 8 letters and digits,
// which the command line takes as a user id both as -U and at its prompt.
bool first_admin_id_ok(std::string_view id);

// The rights bytes R1 .. R9 of the every-right profile.
AUTH_PROFILE every_right_profile();

// Refuses a bad user id (KVXDB183E) before anything is written: 0 or 0x2003.
uint16_t first_admin_check_id(CO_CTX ctx, const char* id);

// The whole step for a checked id: 0; 0x2015 when the installation has its
// first administrator already (KVXDB182E); 0x2003 for a password that
// cannot be taken (KVXDB184E, KVXDB185E); or the failing record call's code.
uint16_t ini_first_admin(CO_CTX ctx, const char* id);
