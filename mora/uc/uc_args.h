// The command-argument parser: an argument vector (positional parameters
// and options "-TAG" with or without data) matched against a command's two
// tables, with counts, lengths, repeats and the options a disconnected
// mobile client may not use checked. The command-line program parses every
// command with it, the plan functions every entry's function text.
//
// An option is "-" and a tag of one to three characters (upper-cased for the
// match), followed by its data in the same argument or, when nothing follows
// the tag, in the next argument (whatever that holds). A table row matches
// when its tag is a prefix of the argument's tag; the last matching row in
// table order wins, so a table that lists D before DA reads "-DA" as DA and
// "-Dx" as D with the data "x".
//
// Values are not copied: parsed_args points into the caller's vector, which
// must outlive the reading of the values. The parser keeps no state of its
// own between calls.
//
// A disconnected mobile client is a caller whose task work area holds the
// server type 7 at byte 29 (its session is with its own local server); the
// rows with a barred code refuse it.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// Return codes.
inline constexpr uint16_t UC_ARG_END = 24880;          // no more arguments; get_option: no such option
inline constexpr uint16_t UC_ARG_TOO_MANY = 24881;     // more parameters than positional rows
inline constexpr uint16_t UC_ARG_UNKNOWN = 24882;      // the option's tag matches no row
inline constexpr uint16_t UC_ARG_MISSING = 24883;      // a mandatory parameter is missing
inline constexpr uint16_t UC_ARG_NO_TAG = 24884;       // "-" alone
inline constexpr uint16_t UC_ARG_NO_DATA = 24885;      // an option that takes data is the last argument
inline constexpr uint16_t UC_ARG_REPEATED = 24886;     // an option given more often than its row allows
inline constexpr uint16_t UC_ARG_FLAG_DATA = 24887;    // a flag given attached data
inline constexpr uint16_t UC_ARG_PARM_LONG = 24888;    // a parameter too long
inline constexpr uint16_t UC_ARG_DATA_LONG = 24889;    // an option's data too long
inline constexpr uint16_t UC_ARG_BARRED = 24914;       // the barred code of the command tables

inline constexpr int16_t UC_PARM_OPTIONAL = 0;
inline constexpr int16_t UC_PARM_MANDATORY = 1;
inline constexpr int16_t UC_PARM_END = 2;
inline constexpr int16_t UC_ANY_LENGTH = 32767;

inline constexpr int UC_MAX_PARMS = 20;      // positional rows before the end row
inline constexpr int UC_MAX_OPTION_ROWS = 56;
inline constexpr int UC_MAX_OPTIONS = 110;   // option slots of parsed_args
inline constexpr uint8_t UC_SERVER_TYPE_MOBILE = 7;

struct parm_table {
  int16_t kind;         // UC_PARM_OPTIONAL, UC_PARM_MANDATORY, UC_PARM_END
  int16_t max_length;   // UC_ANY_LENGTH for any
  int16_t error_code;   // the caller's code for a value that is longer
  int16_t barred_code;  // 0, or the code when given on a disconnected mobile client
};

struct option_table {
  const char* tag;      // one to three upper-case letters or digits; "" ends the table
  int16_t max_length;   // 0 for a flag
  int16_t error_code;
  int16_t extra_repeats;
  int16_t barred_code;
};

struct parsed_option {
  char tag[4];          // the row's tag as given, upper-cased, NUL-terminated
  char* value;          // the data, "" for a flag
};

struct parsed_args {
  int16_t error_code;      // of the row whose value is too long
  int16_t max_length;      // of that row
  int16_t allowed_count;   // extra repeats + 1 of an option given too often
  int16_t failing_index;   // positional or option slot of the failing item
  int16_t next_arg;        // index of the next argument to take (set by the caller)
  char offending[6];       // unknown or barred option (its first characters), or a flag's tag
  char* parms[UC_MAX_PARMS];
  parsed_option options[UC_MAX_OPTIONS];
  uint16_t option_count;
  // The whole text behind "-" of an unknown or barred option, for the
  // caller's message (the six bytes above hold only its first characters).
  const char* offending_text;
};

// The argument being looked at: the option's tag (empty for a parameter)
// and the text (behind the "-" for an option).
struct current_arg {
  char tag[4];
  char* text;
};

// Parses argv[args->next_arg .. argc-1]. 0 or a code above.
uint16_t parse_arguments(CO_CTX ctx, parsed_args* args, int argc, char** argv, const parm_table* parms,
                         const option_table* options);
// Hands out the value of the first slot with `tag` and forgets the slot, so
// the next call yields the next occurrence: 0, or UC_ARG_END with *value null.
uint16_t get_option(CO_CTX ctx, parsed_args* args, const char* tag, char** value);
// Takes the next argument: 0, UC_ARG_END, or UC_ARG_NO_TAG (not advanced).
uint16_t get_next_arg(CO_CTX ctx, parsed_args* args, int argc, char** argv, current_arg* current);
// Matches one option against `table`, counting its use in `repeats` (one
// counter per row, set to extra repeats + 1 by the caller). 0 or a code.
uint16_t match_options(CO_CTX ctx, parsed_args* args, int argc, char** argv, const option_table* table,
                       current_arg* current, int16_t* repeats);
