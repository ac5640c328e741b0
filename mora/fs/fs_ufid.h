// The unique file id registry of the file services (kvxfs): an entry per
// stored file that requests share, its use ids, use bits and use count, and
// the file's deletion with its last use (format and crash story in
// fs_ufid.cpp).
//
// A handle (FS_UFID, kvxfs.h) is {element id, instance, use id}; X'FFFFFFFF'
// in the element id means no file, in the use id none yet. A request id is
// the shared req_id; a subrequest id a terminated text of at most 16 bytes,
// taken only together with a request id.
//
// Every call but db_ufid_delfiles opens the task's mutex and queue on its
// first use (db_ufid_init) and returns that code when it fails.
#pragma once
#include <cstdint>

#include "mora/co/reqid.h"
#include "mora/co/task.h"
#include "mora/fs/kvxfs.h"

inline constexpr uint16_t FM_RC_OK = 0;
inline constexpr uint16_t FM_RC_NAME_TOO_LONG = 513;  // 0x201 the name would pass 255 characters
inline constexpr uint16_t FM_RC_FAILURE = 515;        // 0x203 queue, memory or mutex failed; no use id left
inline constexpr uint16_t FM_RC_BAD_HANDLE = 516;     // 0x204 the handle names no valid entry or use
inline constexpr uint16_t FM_RC_BIT_CLEAR = 65017;    // 0xFDF9 use bit not set (or use id not registered)
inline constexpr uint16_t FM_RC_BIT_SET = 65018;      // 0xFDFA use bit set

inline constexpr uint32_t FM_NONE = 0xFFFFFFFF;
inline constexpr uint16_t FM_PART_LEN = 500;
inline constexpr uint32_t FM_BITS_PER_PART = 3984;
inline constexpr uint16_t FM_HDR_WRITE_LEN = 376;  // the header bytes that are rewritten
inline constexpr size_t FM_NAME_MAX = 255;

// Use-bit parts of a new entry: min(MAX TARGETS, 16000) / 3984 + 3; and the
// entry's length, 500 bytes a part with the header.
uint32_t fm_parts(CO_CTX ctx);
uint32_t fm_record_len(CO_CTX ctx);

// Opens MRXFMSEM and the queue KVXFMQ for the task and runs the recovery:
// 0 or 515.
uint16_t db_ufid_init(CO_CTX ctx);
// Once per life of the shared area: recounts every entry's uses from its
// parts, deletes the files and entries without a use (the newest entry stays
// as invalid last-instance owner) and sets the next instance. 0 or 515.
uint16_t db_ufid_recover(CO_CTX ctx);

// A new entry: the name is `full_name`, or `dir` (FILE PATH when null)
// joined with "fu" + six digits of the element id (+ "." + `suffix`). The
// handle gets {element id, instance, 0}; `name_out` (256 bytes) the name.
// 0, 513 or 515.
uint16_t db_ufid_get(CO_CTX ctx, FS_UFID* handle, const req_id* rid, const char* subreq, const char* suffix,
                     const char* dir, const char* full_name, char* name_out);
// Gives a handle without a use id the next one, or checks the one it has:
// 0, 515 or 516.
uint16_t db_ufid_reg_use(CO_CTX ctx, FS_UFID* handle, const req_id* rid, const char* subreq);
// Sets the handle's use bit: 0, 65018 (set already), 515 or 516.
uint16_t db_ufid_add_use(CO_CTX ctx, const FS_UFID* handle, const req_id* rid, const char* subreq);
// 65018 when the use bit is set, 65017 when not, 516 for a bad handle.
uint16_t db_ufid_test_use(CO_CTX ctx, const FS_UFID* handle);
// Clears the use bit; the last use deletes the file: 0, 65017 (not set while
// other uses remain), 515 or 516.
uint16_t db_ufid_dec_use(CO_CTX ctx, const FS_UFID* handle, const req_id* rid, const char* subreq);
// The file name (256 bytes), the state value, or a new state value; the two
// middle arguments are not read. 0, 515 or 516.
uint16_t db_ufid_getname(CO_CTX ctx, const FS_UFID* handle, const void*, const void*, char* name_out);
uint16_t db_ufid_get_ss(CO_CTX ctx, const FS_UFID* handle, const void*, const void*, uint16_t* value);
uint16_t db_ufid_set_ss(CO_CTX ctx, const FS_UFID* handle, const void*, const void*, uint16_t value);
// Deletes the files and entries of a request's subrequest, of every
// subrequest ("*"), or of the request without one (null), whatever their
// use counts; logs KVXNG075I for each. 0 or 515.
uint16_t db_ufid_tidy_req(CO_CTX ctx, const req_id* rid, const char* subreq);
// Deletes the file an entry's bytes name; always 0.
uint16_t db_ufid_delfiles(CO_CTX ctx, const void* entry);

// Entry points that the gateway programs import; they do nothing.
void ng_disp_init();
void ng_disp_get();
void ng_disp_add_use();
void ng_disp_dec_use();
void ng_disp_delete();
void ng_disp_keep();
