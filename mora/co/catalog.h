// Message catalog and message names.
//
// Message number (unsigned 16-bit): with bit 15 set, bits 9..14 are the
// catalog set and bits 0..8 the index within the set; with bit 15 clear the
// set is 1 and the whole number is the index. Names ("KVXCO034E") and numbers
// are related only through the message-name table, which the build generates
// from mora/co/messages/*.msg together with the catalog file kvxcomsg.cat.
//
// A catalog text is eight flag characters (the second "a" marks an alert
// message, the seventh gives the level: m 0, n 1, d 2, x 3), then the name,
// ": " and the text with its insert references "%n$s" (n 1..9, with an
// optional printf width and precision: "%1$-8s", "%2$.20s"); "%%" is one "%".
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// One entry of the message-name table; the table is ordered by number and
// closed by an entry with an empty name and number 0.
struct co_msg_name_entry {
  char name[12];
  uint32_t number;
};
extern const co_msg_name_entry co_msg_names[];

// Inserts taken back from a logged message.
struct co_msg_parms {
  uint16_t count;
  char value[9][512];
};

// The fallback text of a message that the catalog lacks.
inline constexpr const char* CO_MSG_FALLBACK = "        KVX?nnnnE: %1$s %2$s %3$s %4$s %5$s %6$s %7$s %8$s %9$s";

// The message number of a name; 0 when the table lacks it.
uint16_t co_msg_name_num(CO_CTX ctx, const char* name);
// The name of a number (at most 9 characters) into a zero-filled buffer of
// at least 10 characters; empty when the table lacks it.
void co_msg_num_name(CO_CTX ctx, uint16_t msg_number, char* name_out);

// The cached catalog text of a message, or `fallback`.
const char* co_catgets(CO_CTX ctx, uint16_t msg_number, const char* fallback);

// Takes a logged record (from its date field on) apart into the inserts of
// the message's catalog text; `out` is empty when they do not match.
void co_msg_extract_parms(CO_CTX ctx, uint16_t msg_number, const char* name, const char* logged_text,
                          co_msg_parms* out);

// Converts `count` bytes from pairs of hexadecimal characters; returns count.
uint16_t co_x_conv_string(CO_CTX ctx, const char* hex_text, unsigned char* out, uint16_t count);

// Reader of the catalog file. In a namespace of its own: the C library has
// functions of the same names with another catalog format.
namespace mrxcat {
struct catd_t;
using nl_catd = catd_t*;
inline const nl_catd kBadCatd = reinterpret_cast<nl_catd>(-1);

// The descriptor, or kBadCatd when the file cannot be opened or is no
// catalog. The flag is ignored.
nl_catd catopen(const char* file_name, int flag);
// The text (valid until the next call on the descriptor), or `fallback`.
const char* catgets(nl_catd catd, int set, int message, const char* fallback);
// The entry's level byte, or 1 when the catalog lacks the message.
int catlevel(nl_catd catd, int set, int message);
// Closes the file; null and kBadCatd are accepted. Returns 0.
int catclose(nl_catd catd);
}  // namespace mrxcat
