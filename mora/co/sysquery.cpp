// System queries and small services (formats in sysquery.h).
//
// The hardware keyword filter is read under the croca mutex, held from the
// open of the file to its close on every path, so that exactly one task of
// the installation fills it and all others find it filled. A line that is
// too long for the reader is passed over here: the reader itself stops at
// it (and would stop there again on every further call).
#include "mora/co/sysquery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/msg/text.h"
#include "mora/co/object.h"
#include "mora/co/textread.h"
#include "mora/co/trace.h"
#include "platform/console.h"
#include "platform/sysinfo.h"

namespace {

constexpr size_t kKeywordMax = 80;
constexpr uint32_t kKeywordsMax = 256;
constexpr uint16_t kFilterLineBuffer = kKeywordMax + 2;  // line, line feed, terminator

constexpr size_t kTargetLen = sizeof(TCB::target);

const BN_CFG& cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

// Closes the reader's file on every path.
class TextFile {
 public:
  TextFile(CO_CTX ctx, S_READ_INFO& info) : ctx_(ctx), info_(info) {}
  ~TextFile() { co_close_text(ctx_, &info_); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

 private:
  CO_CTX ctx_;
  S_READ_INFO& info_;
};

// Passes over the rest of a line that did not fit the reader's buffer:
// the file is left just behind its line feed (or at its end) and the
// reader's buffer marked consumed, so that the next read starts with the
// following line.
uint16_t skip_long_line(CO_CTX ctx, S_READ_INFO& ri) {
  char block[256];
  for (;;) {
    uint16_t n = sizeof block;
    if (uint16_t rc = co_read(ctx, ri.handle, block, &n)) return rc;
    if (n == 0) break;
    ri.file_pos += n;
    if (const void* lf = std::memchr(block, '\n', n)) {
      const int32_t after = static_cast<int32_t>(n - (static_cast<const char*>(lf) - block + 1));
      if (after > 0)
        if (uint16_t rc = co_lseek(ctx, ri.handle, -after, 1, &ri.file_pos)) return rc;
      break;
    }
  }
  ri.position = ri.end - 1;
  ++ri.line_count;
  return 0;
}

bool filter_has(const CO_HW_FILTER& filter, std::string_view keyword) {
  for (uint32_t i = 0; i < filter.count; ++i)
    if (keyword == filter.keyword[i]) return true;
  return false;
}

// Reads the keyword lines of an open filter file into the empty area.
void read_keywords(CO_CTX ctx, S_READ_INFO& ri, const char* path, CO_HW_FILTER& filter) {
  const char* fn = "co_read_hw_filter";
  for (;;) {
    char* line = nullptr;
    uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, &ri, &line);
    const unsigned line_no = ri.line_count + (rc == DBE_SMALL_BUF ? 1u : 0u);
    if (rc == DBE_SMALL_BUF) {
      co_log2(ctx, KVXCO385W, nullptr, CO_MSG_LOG, nullptr, "%s|%u|%zu", path, line_no, kKeywordMax + 1);
      if (skip_long_line(ctx, ri) != 0) return;
      continue;
    }
    if (rc != 0 || line == nullptr) return;
    if (std::strpbrk(line, " \t") != nullptr) {
      co_trc2(ctx, 4, TRC_CO, fn, "More than one keyword specified at line %u", line_no);
      co_log2(ctx, KVXCO387W, nullptr, CO_MSG_LOG, nullptr, "%s|%u", path, line_no);
      continue;
    }
    if (filter_has(filter, line)) {
      co_log2(ctx, KVXCO388W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%u", path, line, line_no);
      continue;
    }
    if (filter.count == kKeywordsMax) {
      co_trc2(ctx, 4, TRC_CO, fn, "More than %u keywords specified", kKeywordsMax);
      co_log2(ctx, KVXCO386W, nullptr, CO_MSG_LOG, nullptr, "%s|%u", path, kKeywordsMax);
      return;
    }
    std::snprintf(filter.keyword[filter.count], sizeof filter.keyword[0], "%s", line);
    ++filter.count;
    co_trc2(ctx, 1, TRC_CO, fn, "HW keyword %s added at position %u", line, filter.count);
  }
}

// Fills the empty filter area from the file; the caller holds the croca
// mutex.
uint16_t fill_filter(CO_CTX ctx, const char* path, CO_HW_FILTER& filter) {
  const char* fn = "co_read_hw_filter";
  if (filter.count != 0) {
    co_trc2(ctx, 4, TRC_CO, fn, "HW keywords filter file already read: area already initialized");
    co_trc2(ctx, 4, TRC_CO, fn, "Number of already read keyword is: %u", filter.count);
    return 0;
  }
  char buffer[kFilterLineBuffer];
  S_READ_INFO ri{};
  if (uint16_t rc = co_open_text(ctx, path, &ri, buffer, sizeof buffer, "#", CO_TEXT_TRIM)) {
    co_trc2(ctx, 5, TRC_CO, fn, "Error opening hw keys filter file %s; rc = %hx", path, rc);
    return rc;
  }
  TextFile file(ctx, ri);
  read_keywords(ctx, ri, path, filter);
  co_trc2(ctx, 4, TRC_CO, fn, "Number of read keyword is: %u", filter.count);
  return 0;
}

// Copies at most `length` bytes of a string field and terminates `to`
// (`length` + 1 bytes).
void copy_field(char* to, const void* record, size_t offset, size_t length) {
  co::bytes::field_put(to, length + 1, co::bytes::field_get(static_cast<const char*>(record) + offset, length));
}

}  // namespace

uint16_t co_get_target(CO_CTX ctx, char* name_out, char* password_out) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_get_target";
  TCB* tcb = co_tcb(ctx);
  if (tcb->target[0] == '\0') {
    co::bytes::field_put_padded(tcb->target, co::bytes::field_get(cfg(ctx).name), '\0');
    co_trc2(ctx, 1, TRC_CO, fn, "Workstn from basecfg->name is %.64s", tcb->target);
  }
  if (name_out != nullptr) {
    std::memcpy(name_out, tcb->target, kTargetLen);
    co_trc2(ctx, 1, TRC_CO, fn, "Workstn from tcb is %.64s", tcb->target);
  }
  if (tcb->client_target[0] == '\0') std::memcpy(tcb->client_target, tcb->target, sizeof tcb->target);
  if (password_out != nullptr) {
    std::memcpy(password_out, tcb->target_pwd, sizeof tcb->target_pwd);
    co_trc2(ctx, 2, TRC_CO, fn, "Copying target password from tcb");
  }
  return co_trc_fn_.ret(0);
}

uint16_t co_read_hw_filter(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_read_hw_filter";
  char path[256];
  std::snprintf(path, sizeof path, "%s", cfg(ctx).file_path);
  co_build_objname(ctx, path, "db", nullptr, sizeof path);
  co_build_objname(ctx, path, "hwfilter", nullptr, sizeof path);
  co_trc2(ctx, 4, TRC_CO, fn, "HW keywords filter file is %s", path);
  uint16_t type = 0;
  if (co_check_obj(ctx, path, &type) != CO_RC_FILE_EXISTS || type != CO_OBJ_FILE) {
    co_trc2(ctx, 4, TRC_CO, fn, "HW keys filter file %s not found: return", path);
    return co_trc_fn_.ret(0);
  }
  co_req_croca_sema4();
  const uint16_t rc = fill_filter(ctx, path, *static_cast<CO_HW_FILTER*>(co_croca(ctx, 22)));
  co_clear_croca_sema4();
  return co_trc_fn_.ret(rc);
}

uint16_t co_default_prot(CO_CTX ctx, CFG_PROTOCOL* address, const void* target_record) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_default_prot";
  co_trc2(ctx, 2, TRC_CO, fn, "Defaulting communication protocol type %hu ...", address->protocol);
  switch (address->protocol) {
    case CO_PROT_TCPIP:
      copy_field(address->address, target_record, CO_TRG_REC_NAME, CO_TRG_REC_NAME_LEN);
      co_trc2(ctx, 2, TRC_CO, fn, "Default host_name %s", address->address);
      return co_trc_fn_.ret(0);
    case CO_PROT_APPC: {
      char* sna = address->address;
      copy_field(sna + CO_SNA_FIELD, target_record, CO_TRG_REC_RGN, CO_TRG_REC_ID_LEN);
      copy_field(sna + 2 * CO_SNA_FIELD, target_record, CO_TRG_REC_REN, CO_TRG_REC_ID_LEN);
      std::snprintf(sna + 3 * CO_SNA_FIELD, CO_SNA_FIELD, " ");
      co_trc2(ctx, 2, TRC_CO, fn, "Default netid %.8s", sna + CO_SNA_FIELD);
      co_trc2(ctx, 2, TRC_CO, fn, "Default luname %.8s", sna + 2 * CO_SNA_FIELD);
      co_trc2(ctx, 2, TRC_CO, fn, "Default lumode blank");
      return co_trc_fn_.ret(0);
    }
    default:
      co_trc2(ctx, 4, TRC_CO, fn, "UNKNOWN communication protocol");
      return co_trc_fn_.ret(1);
  }
}

uint16_t co_check_auth_mode(CO_CTX ctx, uint16_t flags) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_check_auth_mode";
  const bool on_server = (flags & CO_CM_AUTH_ON_SERV) != 0;
  const bool all = cfg(ctx).authorize != 0;
  co_trc2(ctx, 2, TRC_CO, fn, on_server ? "The status is CM_AUTH_ON_SERV" : "The status is not CM_AUTH_ON_SERV");
  co_trc2(ctx, 2, TRC_CO, fn, all ? "The AUTHORIZATION MODE is ALL" : "The AUTHORIZATION MODE is NONE");
  const uint16_t result = on_server != all ? 1 : 0;
  co_trc2(ctx, 2, TRC_CO, fn, "The value of the bit which indicates the authorization is %d", result);
  co_trc2(ctx, 2, TRC_CO, fn, result ? "There is authorization" : "There is no authorization");
  return co_trc_fn_.ret(result);
}

uint16_t co_get_filesys(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cfg(ctx).file_system);
}

namespace {

// Whether the reader's buffer holds bytes it read, with its pointers inside
// the buffer: then the bytes from the next line's start to the terminator
// are the file's bytes just before its position.
bool holds_read_bytes(const S_READ_INFO& reader) {
  const char* begin = reader.buffer;
  return reader.end != begin && begin <= reader.position && reader.position < reader.end &&
         reader.end <= begin + reader.size;
}

// The bytes of the reader's buffer that its later reads still take.
int32_t unread_bytes(const S_READ_INFO& reader) {
  return holds_read_bytes(reader) ? static_cast<int32_t>(reader.end - 1 - reader.position) : 0;
}

// When the reader's buffer still holds the chunk it held at the save (the
// same end, the file where it was), reads the lines handed out since into
// it again and gives the reader its saved state.
bool put_back_lines_read(CO_CTX ctx, S_READ_INFO& reader, const CO_SAVED_READ& state) {
  const S_READ_INFO& was = state.info;
  if (!holds_read_bytes(was) || !holds_read_bytes(reader) || reader.buffer != was.buffer ||
      reader.end != was.end || reader.position < was.position)
    return false;
  if (reader.file_pos != was.file_pos) return false;
  if (reader.position > was.position && co_reread_text(ctx, &was, was.position, reader.position) != 0)
    return false;
  reader = was;
  return true;
}

}  // namespace

// A parser saves before every line and its buffer is tens of kilobytes:
// the save keeps the record alone (the reader keeps the file's position in
// it, so a save makes no system call). A restore puts back the bytes of
// the lines read since, when the buffer still holds the chunk of the save,
// by reading them again from the file at their offset; otherwise it
// leaves the buffer empty at the saved line, so that the next read takes
// the line again from the file (the reader's files are read in binary: a
// buffer index is a file offset).
uint16_t co_save_position(CO_CTX ctx, S_READ_INFO* reader, CO_SAVED_READ** saved) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_save_position";
  if (*saved == nullptr) {
    auto* state = static_cast<CO_SAVED_READ*>(co_malloc(ctx, sizeof(CO_SAVED_READ), CO_TSKMEM, "S_READ_INFO"));
    if (state == nullptr) {
      co_trc2(ctx, 4, TRC_CO, fn, "malloc for saved_readinfo failed");
      co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%zu", sizeof(CO_SAVED_READ));
      return co_trc_fn_.ret(CO_RC_NO_MEMORY);
    }
    *saved = state;
  }
  (*saved)->info = *reader;
  return co_trc_fn_.ret(0);
}

uint16_t co_restore_position(CO_CTX ctx, S_READ_INFO* reader, CO_SAVED_READ** saved) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_restore_position";
  if (*saved == nullptr) {
    co_trc2(ctx, 5, TRC_CO, fn, "error the pointer must not be NULL");
    return co_trc_fn_.ret(CO_RC_NOTHING_SAVED);
  }
  CO_SAVED_READ& state = **saved;
  if (!put_back_lines_read(ctx, *reader, state)) {
    // Position the file first: when that fails the reader stays as it was.
    int32_t pos = 0;
    if (uint16_t rc = co_lseek(ctx, state.info.handle, state.info.file_pos - unread_bytes(state.info), 0, &pos)) {
      co_trc2(ctx, 5, TRC_CO, fn, "error seeking to position. rc = %hx", rc);
      return co_trc_fn_.ret(rc);
    }
    *reader = state.info;
    reader->file_pos = pos;
    if (holds_read_bytes(state.info)) {
      reader->buffer[0] = '\0';
      reader->position = reader->buffer;
      reader->end = reader->buffer + 1;
    }
  }
  co_free_int(ctx, *saved, fn);
  *saved = nullptr;
  return co_trc_fn_.ret(0);
}

void co_change_path(CO_CTX ctx, char* path, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  const char from = direction == 1 ? '\\' : '/';
  const char to = direction == 1 ? '/' : '\\';
  for (char* p = path; *p != '\0'; p = co_next_char(ctx, p))
    if (*p == from) *p = to;
}

void co_set_title(CO_CTX ctx, const char* title) {
  CO_TRACE_FUNCTION(ctx);
  if (co_get_osver(ctx) != CO_OS_NT) plat::set_console_title(title ? title : "");
}

uint16_t co_get_osver(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t word = 0;
  if (plat::os_version_word(word) != 0)
    co_trc2(ctx, 4, TRC_CO, "co_get_osver", "platform.ini names no known platform: Windows NT is taken");
  if ((word & 0x80000000u) == 0) return co_trc_fn_.ret(CO_OS_NT);
  return co_trc_fn_.ret((word & 0xFF) >= 4 ? CO_OS_95 : CO_OS_31);
}
