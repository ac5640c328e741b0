// Message log: every numbered message of the system goes through here.
//
// A message is filtered by the task's message log level, its text taken from
// the message catalog (catalog.h) and filled with the caller's inserts, and
// written as one record to the message log `kvxlog` that all processes of the
// installation share (the switch to `kvxlog.bak` happens at LOG FILE SIZE).
//
// Inserts travel as one string whose fields are separated by "|": field n
// fills "%n$s" of the catalog text. With co_log2 the string is built with a
// printf format:
//
//     co_log2(ctx, KVXCO034E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", label, size);
//
// The message constants (KVXCO034E, ...) come from the generated header of
// their module, mora/co/msg/<module>.h;
// messages are added in mora/co/messages/ (see the README there).
//
// Record of the message log (one per message; readers split at the mark,
// never at newlines, since a text may hold newlines):
//   0   1  0x01, the record mark (never found inside an insert: a mark in an
//          insert is written as "^A")
//   1  10  local date "%Y/%m/%d"
//  11   1  blank
//  12   8  local time "%H:%M:%S"
//  20   1  blank
//  21  26  client target, "%-25.25s "
//  47   7  process id, "%6d "
//  54   .  message name, ": ", the filled text
//   .   1  newline
//
// No password, pass phrase or password field is ever passed as an insert or
// as the string of type CO_MSG_EXTRA: messages about passwords name the user
// or target only.
#pragma once
#include <cstdint>

#include "mora/co/reqid.h"
#include "mora/co/task.h"

// Message types: what happens besides the log record.
inline constexpr uint16_t CO_MSG_LOG = 0;     // the message log only
inline constexpr uint16_t CO_MSG_STDOUT = 1;  // also the text proper on standard output
inline constexpr uint16_t CO_MSG_STDERR = 2;  // also name and text on standard error
inline constexpr uint16_t CO_MSG_API = 3;     // API trace file with a dump of the request block `extra` (CO_API_BLOCK)
inline constexpr uint16_t CO_MSG_EXTRA = 4;   // the string `extra` is insert 1, the "|" fields follow

// The request block of a CO_MSG_API message and the bytes of the buffer it
// lies in: the dump stops at the block's length field, at the buffer's end
// and at the task's dump length, whichever comes first.
struct CO_API_BLOCK {
  const void* block;
  size_t size;
};

// Size of the output buffer that co_log2 and co_log2_notest may fill.
inline constexpr int CO_LOG_TEXT_MAX = 2048;

// 1 when the message is to be logged for this task, else 0. Initialises
// logging for the task on first use.
uint16_t co_log_test(CO_CTX ctx, uint16_t msg_number, uint16_t ignored);

// Logs a message whose inserts are `format` and its arguments (fields
// separated by "|"; null for none). Nothing at all happens when the task's
// level filters the message out. `out_text`, when not null, holds at least
// CO_LOG_TEXT_MAX characters and receives the filled text (flags, name and
// text, without the final newline). `extra`: the request block (type 3) or
// the string for insert 1 (type 4), else null.
void co_log2(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t type, const void* extra,
             const char* format, ...) __attribute__((format(printf, 6, 7)));

// As co_log2 of type CO_MSG_EXTRA with the task's request correlator as
// insert 1 and the printf inserts after it.
void co_log_corr(CO_CTX ctx, uint16_t msg_number, const char* format, ...) __attribute__((format(printf, 3, 4)));

// As co_log2, but always fills `out_text`, shows types 1 and 2 and writes the
// driver log; the log record is written only when the level allows it. Used
// to fetch message texts for display.
void co_log2_notest(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t type, const void* extra,
                    const char* format, ...) __attribute__((format(printf, 6, 7)));

// The step behind both, with the inserts already in the task's insert string;
// `write` says whether the log or API-trace record is written.
void co_log(CO_CTX ctx, uint16_t msg_number, char* out_text, uint16_t type, const void* extra, uint16_t write);

// While one lives on a task's thread, the messages that the task shows
// (types 1 and 2, in the command line's output file or on standard output
// and error) are written but not flushed one by one: the streams written
// are flushed when the outermost one ends. A listing holds one around each
// target's lines, which then reach the output together. Log records are
// flushed one by one all the same.
class CoShownBatch {
 public:
  CoShownBatch();
  ~CoShownBatch();
  CoShownBatch(const CoShownBatch&) = delete;
  CoShownBatch& operator=(const CoShownBatch&) = delete;
};

// Formats the inserts and calls co_log_save; nonzero without doing anything
// when the task is already logging.
uint16_t co_log2_save(CO_CTX ctx, uint16_t msg_number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for a warning: the task's log_warning is 1 while it logs, so
// that its log call-back tells the warning from an error.
void co_log2_wsave(CO_CTX ctx, uint16_t msg_number, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Logs the message with the inserts already set, or puts it into the task's
// external log buffer; then calls the task's log call-back.
void co_log_save(CO_CTX ctx, uint16_t msg_number);

// Logs a message without inserts now, or, while the task is logging, at the
// end of that logging.
void co_log_async(CO_CTX ctx, uint16_t msg_number);

// Builds the correlator of a request, "@user server seq recursion subrequest
// destination :", into `out` (168 characters) or, when `out` is null, into
// the task's correlator. A user or server field whose first byte is 0xFF is
// replaced in the caller's record by the placeholder text of KVXCO369I.
void co_reg_correl(CO_CTX ctx, req_id* rid, const char* subreq_id, const char* destination, uint16_t category,
                   char* out);

// Registers the driver log of a change-management driver (an open file
// descriptor); from then on its messages go there.
void co_reg_driver_log(CO_CTX ctx, int32_t handle);

// Shows a message in the start-up message box; needs no task. `inserts`:
// insert 1, "|", insert 2. Returns the box's result.
int co_init_log(uint16_t msg_number, const char* fallback_text, const char* inserts);

// The per-target message log level: the database library registers its
// reader of a target's level (0 minimal, 1 normal, 2 diagnostic) when a task
// of the process first attaches to it; co_log_test asks it for the task's
// client target. The reader returns 0 with the level, or its failure (the
// task's level then stays as it is). Without a reader the task's level stays
// the configured one: kvxco does not link the database library.
using co_trg_log_level_fn = uint16_t (*)(CO_CTX ctx, const char* target, uint16_t* level);
void co_log_register_trg_level(co_trg_log_level_fn fn);
