// The get/store service of server objects (kvxfs): a server object kept in
// files so that the transmission programs move it in chunks and resume
// after a break. The receiving side stores the byte stream buffer by buffer
// (gs_init_write, gs_write, gs_term_write); the sending side reads it back as
// one stream from the start or from a restart position (gs_init_read,
// gs_read, gs_term_read). Format and algorithms: fs_gsread.cpp (files,
// stream form, restart) and fs_gsstore.cpp (storing).
//
// Both files of an object are named by the UFID registry (fs_ufid.h): the
// object file by the server object's UFID, the data object file by the data
// object's. Nothing in the stream names a file.
//
// Each task keeps one work space (GSI_TWS, from gs_initiate_svr) and works
// on one object at a time; the service takes no lock of its own, so callers
// must not work on one stored object from two tasks at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/fs/kvxfs.h"

// Return codes.
inline constexpr uint16_t GS_RC_OK = 0;
inline constexpr uint16_t GS_RC_FAILURE = 2;       // file, memory or registry failure
inline constexpr uint16_t GS_RC_TOO_BIG = 6;       // data object over 32 bits or no room on disk
inline constexpr uint16_t GS_RC_OPEN = 10;         // object file already open
inline constexpr uint16_t GS_RC_NOT_FOUND = 11;    // stored object (or its data object, writing) not found
inline constexpr uint16_t GS_RC_DATA_OPEN = 12;    // opening the data object for reading failed
inline constexpr uint16_t GS_RC_NO_DATA = 14;      // data object file not found on reading
inline constexpr uint16_t GS_RC_RESTART = 22;      // restart position on writing is not last byte + 1
inline constexpr uint16_t GS_RC_BEYOND = 24;       // restart position beyond the object
inline constexpr uint16_t GS_RC_SMALL_BUF = 25;    // read buffer below GS_MIN_READ_BUF
inline constexpr uint16_t GS_RC_BAD_ID = 40;       // first variable neither a request nor a report
inline constexpr uint16_t GS_RC_NO_CONTENT = 41;   // allocation variable without content variable
inline constexpr uint16_t GS_RC_SHORT_REC = 42;    // object record shorter than 308 bytes
inline constexpr uint16_t GS_RC_MALFORMED = 43;    // a length in the stream does not fit the bytes held
inline constexpr uint16_t GS_RC_NO_BYTES = 0xFFFE; // gs_write without bytes
inline constexpr uint16_t GS_RC_EOF = 0xFFFF;      // end of object on reading

inline constexpr uint16_t GS_MIN_READ_BUF = 16388;  // one segment of data and its prefix
inline constexpr uint32_t GS_WRITE_BUF = 65535;
// Stream bytes stored between two writes of the object's record: a broken
// store resumes behind the last record written, so at most this much of the
// stream is sent again, and the store flushes its files once for it.
inline constexpr uint32_t GS_DURABLE_SPAN = 16u << 20;
inline constexpr uint16_t GS_SEGMENT_MAX = 0x3FFF;  // data bytes of one content segment

// The object record at the start of a stored object file (308 bytes,
// little-endian; rewritten whenever a store step completes).
struct GS_OBJ_REC {
  char data_name[256];     // data object file; empty: none
  FS_UFID data_ufid;       // use id stored as X'FFFFFFFF'; file id X'FFFFFFFF': none
  uint8_t dist_ref[8];     // the receiver's reference, kept
  uint32_t data_size;      // bytes in the data object file (stored so far)
  uint32_t header_len;
  uint32_t tail_len;
  uint16_t reserved288;    // cleared at a new object
  uint16_t reserved290;    // not touched
  uint32_t last_byte;      // stream bytes stored so far
  uint32_t reserved296;    // cleared at a new object
  uint16_t content_id;     // 0x1541 once the content has been met
  uint16_t seg_len;        // length field of the content segment in work (or a saved length byte)
  uint16_t seg_consumed;   // bytes of that segment consumed, its length field included
  uint8_t in_content;      // 1 while arriving bytes belong to the data object
  uint8_t report;          // 1 for a report, 0 for a request
};
static_assert(sizeof(GS_OBJ_REC) == 308);
static_assert(offsetof(GS_OBJ_REC, data_ufid) == 256 && offsetof(GS_OBJ_REC, dist_ref) == 268 &&
              offsetof(GS_OBJ_REC, data_size) == 276 && offsetof(GS_OBJ_REC, header_len) == 280 &&
              offsetof(GS_OBJ_REC, tail_len) == 284 && offsetof(GS_OBJ_REC, reserved288) == 288 &&
              offsetof(GS_OBJ_REC, last_byte) == 292 && offsetof(GS_OBJ_REC, reserved296) == 296 &&
              offsetof(GS_OBJ_REC, content_id) == 300 && offsetof(GS_OBJ_REC, seg_len) == 302 &&
              offsetof(GS_OBJ_REC, seg_consumed) == 304 && offsetof(GS_OBJ_REC, in_content) == 306 &&
              offsetof(GS_OBJ_REC, report) == 307);
inline constexpr uint32_t GS_REC_LEN = sizeof(GS_OBJ_REC);

// The work space of a task.
struct GSI_TWS {
  GS_OBJ_REC rec;          // the record of the object in work
  char obj_name[260];
  uint32_t read_pos;       // in the object file, or in the data object while reading data
  int32_t obj_fd;          // -1 closed
  int32_t data_fd;         // -1 closed
  uint16_t prefix_skip;    // segment-prefix bytes not to deliver again after a restart
  uint8_t restart_pending;
  uint8_t reading_data;
  uint32_t restart_len;    // bytes the first read after a restart delivers
  uint8_t* write_buf;      // GS_WRITE_BUF bytes, kept for the life of the task
  uint16_t fill;
  uint16_t at_start;       // the first buffer of a new object is not stored yet
  uint32_t durable_byte;   // rec.last_byte as the record on disk holds it
  uint32_t writeback_from; // data object bytes from here on not yet handed to write-back
};

uint16_t gs_initiate_svr(CO_CTX ctx, GSI_TWS** tws);

// Reading: restart position 1 = from the start.
uint16_t gs_init_read(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, uint32_t position);
// One chunk per call; GS_RC_EOF with the last bytes.
uint16_t gs_read(CO_CTX ctx, GSI_TWS* tws, void* buffer, uint16_t size, uint16_t* delivered);
uint16_t gs_term_read(CO_CTX ctx, GSI_TWS* tws);

// Storing: position 1 = a new object, else the last byte stored + 1.
uint16_t gs_init_write(CO_CTX ctx, GSI_TWS* tws, uint32_t position, const FS_UFID* server_ufid,
                       const FS_UFID* data_ufid, const uint8_t* dist_ref);
uint16_t gs_write(CO_CTX ctx, GSI_TWS* tws, const void* bytes, uint16_t count, const FS_UFID* server_ufid,
                  const FS_UFID* data_ufid);
// store: 1 stores what is buffered, 0 discards it.
uint16_t gs_term_write(CO_CTX ctx, GSI_TWS* tws, uint16_t store, const FS_UFID* server_ufid,
                       const FS_UFID* data_ufid);
// The last stream byte stored, or 0 while the data object has not started.
uint16_t gs_query_last_b(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, uint32_t* last_byte);

// Releases one use of the data object (when there is one) and of the server
// object; the registry deletes a file with its last use. 0 or 2.
uint16_t gs_backout(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, const FS_UFID* data_ufid,
                    const uint8_t* dist_ref);
uint16_t gs_release_usage(CO_CTX ctx, GSI_TWS* tws, const FS_UFID* server_ufid, const FS_UFID* data_ufid,
                          const uint8_t* dist_ref);
