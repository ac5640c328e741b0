// Compaction of one keyed record file: every key entry of the input copied,
// in key order, into a new, densely packed output file; and the messages
// that the compaction program shows on standard output.
//
// The output takes the input's key types (key numbers 1..15), byte order,
// next record number (at least 2), custom header information and record
// count; freed record numbers (key 18) are not copied, so the output has
// none. It is filled at integrity level 0 (no transactions, no
// write-in-progress mark) and flushed when it is closed.
//
// Not thread-safe (the engine's buffers are process-wide).
#pragma once
#include <cstdint>
#include <string_view>

#include "mora/co/task.h"

// Shows a message on standard output: each "%s" of the text takes the next
// "|"-separated field of the inserts (at most nine), and a newline follows.
// A formatted text of 2048 characters or more is replaced by
// "Message <text> too long".
void display_msg(std::string_view text, std::string_view inserts = {});

// Copies input into a new output file (an old output is deleted first).
// 0 or 0x2107; every failure is shown with display_msg.
uint16_t compact(CO_CTX ctx, const char* input, const char* output);

// Deletes a file; a missing file is no error. 0 or the file service's code.
uint16_t remove_if_there(CO_CTX ctx, const char* path);
