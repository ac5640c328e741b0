// The one writer behind every display converter: texts into the work
// area's disp_area at disp_pos, bounded by the area, and the position rule
// of disp_mode. Internal to the converters.
//
// Invariants:
//  1. Nothing is written outside disp_area[0..2047]: a text is cut at the
//     last whole character that leaves room for its NUL.
//  2. disp_pos stays within 0..2047 (a text that starts at 2047 is empty).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/qlon_int.h"

namespace disp {

inline constexpr size_t kAreaLen = sizeof(TWS::disp_area);
// Flags (8), the message name (9), ":" and a blank before a catalog text.
inline constexpr size_t kLeadLen = 19;

// Writes `text` at disp_pos (cut to fit); disp_pos does not move. Returns
// where it starts.
char* put(CO_CTX ctx, std::string_view text);
// Sets *out to `start` and moves disp_pos by `mode`, counting from `start`
// to its NUL.
void finish(CO_CTX ctx, char* start, char** out, uint16_t mode);
// put, then finish.
void text(CO_CTX ctx, std::string_view text, char** out, uint16_t mode);
void textf(CO_CTX ctx, char** out, uint16_t mode, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Appends to a text being built: written at disp_pos, disp_pos then at its
// NUL (mode 2).
void append(CO_CTX ctx, std::string_view text);

// The catalog's line of a message (inserts given by `format`, null for
// none), fetched without logging it: flags, name, ": " and the text.
std::string catalog_line(CO_CTX ctx, uint16_t msg_number, const char* format = nullptr, ...)
    __attribute__((format(printf, 3, 4)));
// The word of a catalog line: the line without its lead.
std::string_view word_of(std::string_view line);
// Writes a line whose word starts `lead` characters in, the lead kept
// before it; returns the word's start (disp_pos does not move).
char* put_line(CO_CTX ctx, std::string_view line, size_t lead);
// A catalog word, its lead left in the area before it, then the rule.
void word(CO_CTX ctx, uint16_t msg_number, char** out, uint16_t mode);
// A catalog word written with its lead and disp_pos moved past its NUL, as
// the pieces of a joined text are; returns the word.
std::string_view word_kept(CO_CTX ctx, uint16_t msg_number);
// A literal text of the program: disp_area and disp_pos untouched.
void literal(const char* constant, char** out);

// Traces the value a converter was given.
void trace_value(CO_CTX ctx, const char* fn, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace disp
