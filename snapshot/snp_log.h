// The snapshot tools' log: time-stamped lines of the numbered message table,
// error blocks and data dumps that follow the detail switch.
//
// Record formats (TIME is the local time as "Jan  2 02:03:05"):
//   message      "[TIME] <text with inserts>\n"
//   error block  "[TIME] Logging error information...", "[TIME] ====...",
//                "[TIME] File.........: <module>", "[TIME] Line.........: <n>",
//                "[TIME] Return code..: <rc>"  (rc != 0 and detail on)
//   dump         "[TIME] Internal data dump...", "[TIME] =====...", File, Line,
//                "[TIME] Buffer size..: <n>", "[TIME] Buffer data..:", then per
//                16 bytes "[TIME] %08x\t" and a 57-character line (detail on)
// The detail switch is on unless SHTBXTRC is "OFF" (any case) when the log
// opens. A log that cannot be opened makes every call do nothing. Every
// record is flushed at once.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kSnpMessageCount = 91;

// The text of message `number` ("" for a number outside the table).
const char* snp_message_text(int number);

// Opens the first of `paths` that opens for appending (created when
// missing); none: the log stays silent. Reads the detail switch.
void snp_log_open(const std::vector<std::string>& paths);
void snp_log_close();
bool snp_log_detail();

// The message's text with its conversions (%s, %d, %ld, %lu) replaced by
// the inserts in order.
std::string snp_format(int number, std::initializer_list<std::string_view> inserts);

// One record: the message line when `number` is not negative, then the
// error block when `rc` is not zero.
void snp_log(const char* module, int line, long rc, int number, std::initializer_list<std::string_view> inserts = {});
#define SNP_LOG(rc, number, ...) snp_log(__FILE__, __LINE__, (rc), (number), {__VA_ARGS__})

// The 57-character text of one dump line of up to 16 bytes.
std::string snp_dump_line(const unsigned char* bytes, size_t n);
void snp_dump(const char* module, int line, const void* buffer, size_t length);
#define SNP_DUMP(buffer, length) snp_dump(__FILE__, __LINE__, (buffer), (length))
