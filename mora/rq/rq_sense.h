// The text scanners of the sense-code table loader (rq_init_sense_tbl,
// rq.h). Each works on the bounded reader over the file's text and never
// passes its end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/reader.h"
#include "mora/co/task.h"

// Passes white space, adding 1 to *line for each newline; the first byte
// that is not white space, or 0 at the end.
uint8_t skip_wte_space(CO_CTX ctx, co::ByteReader& text, uint32_t* line);
// Passes the rest of the line and every newline that follows directly,
// counting each newline.
void skip_line(CO_CTX ctx, co::ByteReader& text, uint32_t* line);
// Takes the characters up to the next white space. Fewer than out_size - 1 of
// them: `out` is cleared and receives them, result 0; else 43.
uint16_t get_token(CO_CTX ctx, co::ByteReader& text, char* out, size_t out_size);
