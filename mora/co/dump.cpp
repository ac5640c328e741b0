// Task and shared-area dumps: co_dump_tcb, croca_dump and the hexadecimal
// lister co_hex_dump that both use.
//
// Hexadecimal row (74 characters, then the line end):
//   columns  1..8   low 32 bits of the row's address, upper-case hex
//   column   9      blank
//   columns 10..14  offset of the row in the listed data, 5 hex digits
//   columns 15..16  blanks
//   columns 17..52  four groups of 9: up to 4 bytes as 2 hex digits each,
//                   blank-filled; groups beyond the data are 9 blanks
//   columns 53..57  "    <"
//   columns 58..73  the bytes as characters (below 32 or above 127: '.')
//   column  74      ">"
// A full row equal to the row before it is not printed; the first of such a
// run becomes "\t        Duplicate Line". The first row is always printed.
//
// Secrets: a listing may carry masked ranges; their bytes are shown as '*'
// (and compared as shown), so that no secret reaches a dump in the clear.
// Masked: the TCB's session scrambling key (rbh_scramble_key) and target
// password (target_pwd), and the keys
// (tak, dak) of the access key tables of croca; the key lines of the
// "Access Keys" section read "********".
//
// Files: created afresh (an existing name, a symlink too, is removed first,
// then the file is made exclusively, mode 0600) so that a dump never writes
// through a planted link and is readable by the installation's owner only.
//
// Invariants:
//  1. Writing a dump changes neither croca nor the TCB.
//  2. The area is read without the croca mutex (values of the moment).
//  3. The dump runs also from the fatal-signal end: it takes no lock.
//  4. The scheduler's areas are printed by the writer their owner registers
//     (co_dump_register_sched); the base library knows only its own layouts.
#include "mora/co/dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <span>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/memory.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "platform/shm.h"

namespace {

// Bytes per listed row. print_row lays them out as four groups of four, so this value and the
// group loop there must change together.
constexpr size_t kRow = 16;
// Written over masked bytes before a row is compared or printed, so both the hexadecimal and the
// character columns show the mask (2A and '*').
constexpr uint8_t kMaskByte = '*';
// Longest task name that task_dump_name uses as a file name. Anything longer is written under a
// common name instead.
constexpr size_t kMaxDumpName = 8;

// A byte range of the listed data that is shown masked.
struct Mask {
  // Counted from the start of the listed data, not from the row and not as an address. A mask list
  // therefore fits only a listing that begins at the structure its offsets were taken from.
  size_t offset;
  size_t length;
};

// The stream of one dump file; closed when it goes.
class DumpFile {
 public:
  // Builds the path's file afresh, or leaves f_ null when any step fails. No error is reported, so
  // a caller must test get() before it writes.
  explicit DumpFile(const std::string& path) {
    // unlink does not follow a link: whatever stands at the name goes, and
    // the exclusive create cannot be redirected by a link made meanwhile.
    ::unlink(path.c_str());
    // O_EXCL makes the open fail if something reappeared at the name after the unlink. O_CLOEXEC
    // keeps the descriptor out of programs started by exec while the dump is being written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);  // whatever the umask
    // From here the stream owns the descriptor and fclose closes both. If fdopen fails nobody owns
    // it, hence the explicit close on the next line.
    f_ = ::fdopen(fd, "w");
    if (f_ == nullptr) ::close(fd);
  }
  // Flushes and closes the stream. The object must outlive the last write to the pointer that
  // get() handed out.
  ~DumpFile() {
    if (f_ != nullptr) std::fclose(f_);
  }
  // A copy would hold the same FILE pointer and close it a second time, so the object stays with
  // the scope that opened it.
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  // Null when the file could not be created. Ownership stays with this object, so the caller must
  // not close the stream.
  FILE* get() const { return f_; }

 private:
  FILE* f_ = nullptr;
};

// The row starting at `offset` as shown: masked bytes replaced.
size_t shown_row(const uint8_t* data, size_t length, size_t offset, std::span<const Mask> masks,
                 std::array<uint8_t, kRow>& out) {
  // Needs offset < length, since the subtraction is unsigned and would wrap otherwise. Only the
  // last row can be short: with length 20 and offset 16, n is 4.
  size_t n = std::min(kRow, length - offset);
  std::memcpy(out.data(), data + offset, n);
  for (const Mask& m : masks) {
    // Cuts the mask to this row. A mask at offset 20 of length 8 meets the row at 16 with from 20
    // and to 28, so out[4] to out[11] are replaced. A mask that lies elsewhere gives from >= to
    // and the loop does nothing, while a mask that crosses a row boundary is handled piece by
    // piece, row after row.
    size_t from = std::max(m.offset, offset);
    size_t to = std::min(m.offset + m.length, offset + n);
    for (size_t i = from; i < to; ++i) out[i - offset] = kMaskByte;
  }
  return n;
}

// Prints one row and reads only the first n bytes of it. The rest of the array may hold bytes left
// from an earlier row, so n must be honoured in both the hexadecimal and the character part.
void print_row(FILE* out, uintptr_t address, size_t offset, const uint8_t* row, size_t n) {
  // Both numbers are cut to their column width so that the columns never shift. The offset
  // therefore starts again at 00000 after 1 MiB (0x100000).
  std::fprintf(out, "%08" PRIXPTR " %05zX  ", address & 0xFFFFFFFFu, offset & 0xFFFFFu);
  for (size_t g = 0; g < 4; ++g) {
    // Counts the characters this group has printed, and the padding below fills it up to 9. With n
    // = 6 the first group uses 8 and gets 1 blank, the second uses 4 and gets 5, and the last two
    // use 0 and get 9 each.
    int used = 0;
    for (size_t b = g * 4; b < g * 4 + 4 && b < n; ++b) used += std::fprintf(out, "%02X", row[b]);
    std::fprintf(out, "%*s", 9 - used, "");
  }
  std::fputs("    <", out);
  for (size_t b = 0; b < kRow; ++b) {
    // Positions past the data become blanks rather than dots, which keeps the closing bracket in
    // its column and tells missing bytes from unprintable ones.
    int c = b < n ? row[b] : ' ';
    std::fputc(c < 32 || c > 127 ? '.' : c, out);
  }
  std::fputs(">\n", out);
}

// The lister itself: `shown_at` is the address the rows name.
void hex_rows(FILE* out, const void* address, size_t length, uintptr_t shown_at,
              std::span<const Mask> masks = {}) {
  // A null stream or address lists nothing. A length of 0 also prints nothing, because the loop is
  // never entered.
  if (out == nullptr || address == nullptr) return;
  const auto* data = static_cast<const uint8_t*>(address);
  // prev keeps the last row that was printed, in its masked form. It need not be updated inside a
  // run, since the rows of a run are equal to it.
  std::array<uint8_t, kRow> prev{}, row{};
  bool in_run = false;
  for (size_t off = 0; off < length; off += kRow) {
    size_t n = shown_row(data, length, off, masks, row);
    // The test on n matters: a short last row leaves old bytes in the tail of row and could look
    // equal to prev. Such a row is always printed, so the end of the data stays visible. Rows that
    // differ only in masked bytes count as duplicates.
    if (off > 0 && n == kRow && row == prev) {
      if (!in_run) std::fputs("\t        Duplicate Line\n", out);
      in_run = true;
      continue;
    }
    // Ends the run, so that a later run of equal rows gets its own notice.
    in_run = false;
    print_row(out, shown_at + off, off, row.data(), n);
    prev = row;
  }
}

// Gives the pointer in upper-case hexadecimal with at least eight digits. Wider addresses are
// shown in full, unlike the row addresses of the hexadecimal listing, which keep only the low 32
// bits.
std::string addr(const void* p) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(p));
  return buf;
}

// Field lines: an address line is indented "      * ", any other by a tab.
void line_u(FILE* f, const char* label, unsigned long v) { std::fprintf(f, "\t%-17s = %lu\n", label, v); }
void line_d(FILE* f, const char* label, long v) { std::fprintf(f, "\t%-17s = %ld\n", label, v); }
void line_s(FILE* f, const char* label, const char* v) { std::fprintf(f, "\t%-17s = %s\n", label, v); }
// The eight characters of the indent take the room of one tab, so address lines align with the
// other field lines. The width is a parameter because the list of chained memory in task_dump uses
// 16 instead of 17.
void line_p(FILE* f, const char* label, const void* p, int width = 17) {
  std::fprintf(f, "      * %-*s = %s\n", width, label, addr(p).c_str());
}
template <size_t N>
std::string text_of(const char (&field)[N]) {
  // A fixed field that is completely filled has no terminating null, so the search stops at its
  // size N. The result is a copy. Callers use its c_str() within the same statement, because the
  // temporary string goes at the end of it.
  return std::string(field, strnlen(field, N));
}

// Components in the order dumps list their masks (STS and those after VL
// are left out).
constexpr uint16_t kMaskOrder[] = {
    TRC_CO,    TRC_DB,    TRC_GI,   TRC_CC,    TRC_CL,    TRC_CM,    TRC_FS,   TRC_NGIN, TRC_NGOUT,
    TRC_NGLIB, TRC_PL,    TRC_RHMN, TRC_RHPT,  TRC_RHLIB, TRC_RB,    TRC_RTE,  TRC_RS,   TRC_RX,
    TRC_RXTCP, TRC_RXCPI, TRC_RXNB, TRC_RXIPX, TRC_SA,    TRC_SF,    TRC_SH,   TRC_SS,   TRC_SW,
    TRC_TC,    TRC_TCLIB, TRC_TCPL, TRC_TCPR,  TRC_TCPS,  TRC_TR,    TRC_TS,   TRC_UC,   TRC_VL,
};

// Serves the TCB and croca alike, as both keep an array of the same indexing. The width only sets
// the label column.
void trace_masks(FILE* f, const uint16_t* masks, int width) {
  for (uint16_t c : kMaskOrder) {
    std::string label = std::string("trc_mask[") + co_trc_comp_code(c) + "]";
    // Component codes start at 1 and the mask array at 0, so the mask of code c is at c - 1. A
    // code of 0 must never be put into kMaskOrder, since it would index before the array.
    std::fprintf(f, "\t%-*s = %u\n", width, label.c_str(), masks[c - 1]);
  }
}

// FILE PATH, with the separator a configured path may lack, and the name.
std::string dump_path(const std::string& file) {
  // Reads the configuration in the shared area, so croca must be mapped. The two public dump
  // functions check that before they come here. With an empty path the name is used alone and the
  // file lands in the current directory.
  std::string dir = croca->bn_cfg.file_path;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + file;
}

// ---- the task dump ----

void hex_section(FILE* f, const char* title, const void* p, size_t n, std::span<const Mask> masks = {}) {
  std::fprintf(f, "\n\n%s\n\n", title);
  hex_rows(f, p, n, reinterpret_cast<uintptr_t>(p), masks);
}

// Walks the task's chain of open-file records. The record type decides which of the two handles is
// printed, and an unknown type prints both together with the type's number.
void file_records(FILE* f, const TCB* tcb) {
  for (const CO_FILE_REC* r = tcb->task_file; r; r = r->next) {
    std::fprintf(f, "\ttask_file\n\t\tname     = %s\n", text_of(r->name).c_str());
    if (r->type == MRX_FILE) {
      std::fprintf(f, "\t\thandle   = %lu\n\t\ttype     = MRX_FILE\n", static_cast<unsigned long>(r->handle));
    } else if (r->type == MRX_DIR) {
      std::fprintf(f, "\t\tdir_handle   = %lu\n\t\ttype     = MRX_DIR\n",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->dir_handle)));
    } else {
      std::fprintf(f, "\t\thandle   = %lu\n\t\tdir_handle   = %lu\n\t\ttype     = %u\n",
                   static_cast<unsigned long>(r->handle),
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->dir_handle)), r->type);
    }
    std::fprintf(f, "\t\ttemp     = %s\n", r->temp ? "TRUE" : "FALSE");
  }
}

// Walks the task's memory chain. Contents are listed for task memory only; shared memory gets just
// its record here, since segments() in the croca dump lists the shared areas.
void mem_records(FILE* f, const TCB* tcb) {
  for (const CO_MEM_REC* r = tcb->task_mem; r; r = r->next) {
    std::fprintf(f, "\ttask_mem\n\t\tsize     = %lu\n", static_cast<unsigned long>(r->size));
    std::fprintf(f, "\t      * address  = %s\n", addr(r->address).c_str());
    if (r->type == CO_TSKMEM) std::fputs("\t\ttype     = CO_TSKMEM\n", f);
    else if (r->type == CO_SHRMEM) std::fputs("\t\ttype     = CO_SHRMEM\n", f);
    else std::fprintf(f, "\t\ttype     = %u\n", r->type);
    std::fprintf(f, "\t\tsmcbi    = %u\n\t\tname     = %s\n\n", r->smcbi, text_of(r->name).c_str());
    // The row addresses are the real ones, so a pointer printed elsewhere in the dump can be
    // looked up in this listing by its low 32 bits.
    if (r->type == CO_TSKMEM) hex_rows(f, r->address, r->size, reinterpret_cast<uintptr_t>(r->address));
    std::fputs("\t\n", f);
  }
}

// Joins two sources: the task's own semaphore records and the shared semaphore table, which knows
// the current holder.
void sem_records(FILE* f, const TCB* tcb) {
  const CO_SEMA4_ENTRY* table = co_sema4_table();
  for (const CO_SEM_REC* r = tcb->task_sem; r; r = r->next) {
    std::fprintf(f, "\ttask_sem\n\t\tname     = %s\n\t\thandle   = %lu\n\t\tcrocaIndex = %u\n",
                 text_of(r->name).c_str(), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->object)),
                 r->crocaIndex);
    // The index is compared with the table size before the entry is touched, so a damaged record
    // cannot lead outside the table and reads as "not acquired". The answer holds only for the
    // moment of reading, as the holder may change while the dump runs.
    bool held = r->crocaIndex < croca->max_sema4 && table[r->crocaIndex].locking_task == tcb->task_id;
    std::fprintf(f, "\t\t%s\n", held ? "acquired" : "not acquired");
  }
}

void queue_records(FILE* f, const TCB* tcb) {
  for (const CO_QUEUE_REC* r = tcb->task_queue; r; r = r->link) {
    std::fprintf(f, "\ttask_queue\n\t\tname       = %s\n\t\tsqindex    = %lu\n\t\tfdesc      = %ld\n",
                 text_of(r->name).c_str(), static_cast<unsigned long>(r->sqindex), static_cast<long>(r->fdesc));
    // The precision in %2.2s stops the read after two characters, so the mode field needs no
    // terminating null.
    std::fprintf(f, "\t\tmode       = %2.2s\n\t\tcurr       = %u\n\t\tnext       = %u\n", r->mode, r->curr, r->next);
    std::fprintf(f, "\t\tgeth_sem4  = %lu\n",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->geth_sem4)));
  }
}

// The trace and log part of the TCB listing, called from the middle of tcb_fields. Handles and
// semaphores are shown as addresses, names through text_of, and the component masks through
// trace_masks.
void tcb_trace_log_fields(FILE* f, const TCB* t) {
  line_u(f, "trc_concat", t->trc_concat);
  line_p(f, "trc_sem", t->trc_sem);
  line_u(f, "trc_init", t->trc_init);
  line_u(f, "trc_level", t->trc_level);
  line_p(f, "trc_handle[0]", t->trc_handle[0]);
  line_p(f, "trc_handle[1]", t->trc_handle[1]);
  line_s(f, "trc_file[0]", text_of(t->trc_file[0]).c_str());
  line_s(f, "trc_file[1]", text_of(t->trc_file[1]).c_str());
  line_s(f, "trc_txt", text_of(t->trc_txt).c_str());
  trace_masks(f, t->trc_mask, 17);
  line_p(f, "log_sem", t->log_sem);
  line_p(f, "api_log_sem", t->api_log_sem);
  line_u(f, "log_init", t->log_init);
  line_u(f, "log_level", t->log_level);
  line_s(f, "log_parm_str", text_of(t->log_parm_str).c_str());
  line_s(f, "log_file", text_of(t->log_file).c_str());
  line_s(f, "log_filebak", text_of(t->log_filebak).c_str());
  line_s(f, "api_log_file", text_of(t->api_log_file).c_str());
  line_s(f, "api_log_filebak", text_of(t->api_log_filebak).c_str());
  line_p(f, "log_handle", t->log_handle);
  line_p(f, "api_log_handle", t->api_log_handle);
  line_d(f, "log_version", t->log_version);
  line_d(f, "api_log_version", t->api_log_version);
  line_u(f, "api_dump_len", t->api_dump_len);
  line_s(f, "log_cat_name", text_of(t->log_cat_name).c_str());
  line_u(f, "vantix_trc_init", t->vantix_trc_init);
  line_u(f, "recursive_logging", t->recursive_logging);
  line_u(f, "recursive_tracing", t->recursive_tracing);
}

void tcb_other_fields(FILE* f, const TCB* t) {
  line_u(f, "shared_sema4", t->shared_sema4);
  line_u(f, "admin_access", t->admin_access);
  line_u(f, "admin_resp", t->admin_resp);
  line_p(f, "fm_qhandle", t->fm_qhandle);
  line_u(f, "fm_shandle", t->fm_shandle);
  line_s(f, "user", text_of(t->user).c_str());
  line_u(f, "component", t->component);
  line_u(f, "ccsid", t->ccsid);
  line_p(f, "itable", t->itable);
  line_u(f, "fromccsid", t->fromccsid);
  line_u(f, "toccsid", t->toccsid);
  line_u(f, "log_rbh_handle", t->log_rbh_handle);
  line_u(f, "log_rbx_handle", t->log_rbx_handle);
  line_s(f, "log_cpi_handle", text_of(t->log_cpi_handle).c_str());
  line_p(f, "log_catd", t->log_catd);
  line_s(f, "cor", text_of(t->cor).c_str());
  line_u(f, "log_error", t->log_error);
  line_u(f, "api_log_error", t->api_log_error);
  line_s(f, "lang_id", text_of(t->lang_id).c_str());
  line_u(f, "in_term", t->in_term);
  line_s(f, "server", text_of(t->server).c_str());
  line_p(f, "ext_log_buffer", t->ext_log_buffer);
  line_d(f, "ab_exit", t->ab_exit);
  line_d(f, "is_driver", t->is_driver);
  line_u(f, "driver_log_handle", t->driver_log_handle);
  line_d(f, "rbas_accept", t->rbas_accept);
  line_d(f, "log_msg_later", t->log_msg_later);
  line_p(f, "log_call_back", reinterpret_cast<const void*>(t->log_call_back));
  line_d(f, "queue_op", t->queue_op);
  line_p(f, "qaccess_sm4", t->qaccess_sm4);
  line_d(f, "is_daca", t->is_daca);
  line_p(f, "log_mem_ptr", t->log_mem_ptr);
  line_p(f, "toklst", t->toklst);
  line_u(f, "free_sem_handle", t->free_sem_handle);
  line_u(f, "start_sem_handle", t->start_sem_handle);
  line_u(f, "ended_sem_handle", t->ended_sem_handle);
  line_u(f, "listen_sock", t->listen_sock);
  line_u(f, "in_das", t->in_das);
  // Printed in hexadecimal as the raw 32-bit value, in whatever byte order the field holds it.
  std::fprintf(f, "\t%-17s = %08X\n", "serv_addr", t->serv_addr);
  line_u(f, "sig_dang", t->sig_dang);
  line_p(f, "rbapi_callback", t->rbapi_callback);
  line_p(f, "task_cb", t->task_cb);
  line_p(f, "secq_cb", t->secq_cb);
  line_p(f, "sema4_cb", t->sema4_cb);
}

// Prints the remaining TCB fields in a fixed order, handing over to the trace and log group and
// then to the rest. Each field is a line of its own, so a new TCB field shows up in the readable
// part only when a line is added; the hexadecimal part covers it through sizeof(TCB).
void tcb_fields(FILE* f, const TCB* t) {
  line_u(f, "tws_size", t->tws_size);
  line_p(f, "co_shmem_ptr", t->co_shmem_ptr);
  // Prints one line for each slot of the array, unused slots included, under the same label. Their
  // order in the dump is the slot order.
  for (CO_EXIT_ROUTINE r : t->exit_routine) line_p(f, "exit_routine", reinterpret_cast<const void*>(r));
  line_d(f, "retcode", t->retcode);
  line_d(f, "recursive_server", t->recursive_server);
  line_p(f, "tokenq", t->tokenq);
  line_u(f, "tokensm4", t->tokensm4);
  line_p(f, "systokq", t->systokq);
  line_p(f, "argaddr", t->argaddr);
  line_s(f, "target", text_of(t->target).c_str());
  line_s(f, "client_target", text_of(t->client_target).c_str());
  tcb_trace_log_fields(f, t);
  tcb_other_fields(f, t);
}

// Writes the whole task file: first the raw bytes of the TCB and the TWS, then the readable
// fields, then the chains of files, memory, semaphores and queues. It also reads croca through
// sem_records, so the area must be mapped.
void task_dump(FILE* f, const TCB* t) {
  // The session scrambling key never leaves the process in the clear.
  const Mask masks[] = {{offsetof(TCB, rbh_scramble_key), sizeof t->rbh_scramble_key},
                        {offsetof(TCB, target_pwd), sizeof t->target_pwd}};
  // The masks are offsets within TCB and so apply to this listing only. A new secret field in TCB
  // needs its own entry in the array above, or its bytes appear here in the clear.
  hex_section(f, "Contents of TCB in hex and printable", t, sizeof(TCB), masks);
  // co_ctx takes a non-const TCB, which is the only reason for the cast. The memory it returns is
  // only read, for the tws_size bytes that the TCB records.
  hex_section(f, "Contents of TWS in hex and printable", co_ctx(const_cast<TCB*>(t)), t->tws_size);
  std::fprintf(f, "\nContents of TCB for %s\n\n", text_of(t->task_name).c_str());
  std::fputs("Task related memory chained off TCB - list of 32\n", f);
  line_p(f, "dbr_data", t->dbr_data, 16);
  line_p(f, "rbh_conn", t->rbh_conn, 16);
  line_p(f, "rbh_cntl", t->rbh_cntl, 16);
  line_p(f, "sh_admin", t->sh_admin, 16);
  line_p(f, "control_seg", t->control_seg, 16);
  // Takes the count from the array itself, so the listing follows a change of its size.
  for (size_t i = 0; i < std::size(t->taskrsvd); ++i)
    std::fprintf(f, "      * taskrsvd[%2zu] = %s\n", i, addr(t->taskrsvd[i]).c_str());
  std::fputs("Common routines work variables\n", f);
  line_u(f, "task_id", t->task_id);
  line_u(f, "timed_out", t->timed_out);
  line_d(f, "proc_id", t->proc_id);
  file_records(f, t);
  mem_records(f, t);
  sem_records(f, t);
  queue_records(f, t);
  tcb_fields(f, t);
  std::fputs("\t\n\t\n", f);
}

// ---- the shared-area dump ----

void subsection(FILE* f, const char* title) { std::fprintf(f, "\n    %s\n\n", title); }

// Access key tables (the database library's cache): a 32-bit loaded flag,
// then 32 entries of short_name[12], the key (u32) and description[60].
constexpr size_t kAkFlag = 4;
// The layout is written out as numbers here because croca holds the tables as plain bytes. The
// assertion below ties them to the real size: 4 + 32 x 76 = 2436 bytes.
constexpr size_t kAkEntries = 32;
constexpr size_t kAkEntry = 76;
// Offset of the key within an entry, which is also the length of the short name in front of it.
// key_table relies on both meanings.
constexpr size_t kAkKeyAt = 12;
constexpr size_t kAkKeyLen = 4;
// Stops the build when the table size no longer fits these numbers. A mismatch would move the
// masks off the keys. A change that keeps the total size but reorders an entry is not noticed
// here.
static_assert(kAkFlag + kAkEntries * kAkEntry == sizeof(CROCA::tak_table));
static_assert(sizeof(CROCA::tak_table) == sizeof(CROCA::dak_table));

// Every key of both tables, as ranges of the area.
constexpr std::array<Mask, 2 * kAkEntries> key_masks() {
  std::array<Mask, 2 * kAkEntries> m{};
  for (size_t i = 0; i < kAkEntries; ++i) {
    // Position of the key of entry i within its table. For i = 1 this is 4 + 76 + 12 = 92, so
    // bytes 92 to 95 are masked. The same position serves both tables, which the second assertion
    // allows.
    size_t at = kAkFlag + i * kAkEntry + kAkKeyAt;
    m[i] = {offsetof(CROCA, tak_table) + at, kAkKeyLen};
    // The second half of the array belongs to the other table: entry 1 goes to m[33]. Entries are
    // masked whether or not the table is marked as loaded.
    m[kAkEntries + i] = {offsetof(CROCA, dak_table) + at, kAkKeyLen};
  }
  return m;
}
// Worked out at compile time, so nothing has to be computed or initialised when a dump is written.
constexpr auto kCrocaMasks = key_masks();

// Lists the bytes of one shared segment. Index 1 is croca itself; for another segment the task's
// own mapping is preferred, and only without one is the segment opened by name.
void one_segment(FILE* f, const TCB* t, const CO_SMCB& e, int index) {
  if (index == 1) {
    // Never beyond what the configuration says was mapped, whatever the
    // control block claims.
    size_t mapped = co_croca_sizes(croca->bn_cfg).bytes;
    // A recorded size of 0 means the full configured size is listed, and a larger one is cut to
    // it. With 4096 bytes mapped, a size of 0 or 5000 gives 4096, and 3000 gives 3000. Reading
    // past the mapping could end the process in the middle of the dump.
    size_t n = e.size ? std::min<size_t>(e.size, mapped) : mapped;
    // The masks are offsets from the start of CROCA, so they are passed for this segment only.
    hex_rows(f, croca, n, reinterpret_cast<uintptr_t>(croca), kCrocaMasks);
    return;
  }
  for (const CO_MEM_REC* r = t->task_mem; r; r = r->next) {
    // The comparison stops at the size of the name field, so a name that fills it without a
    // terminating null still matches.
    if (r->type == CO_SHRMEM && std::strncmp(r->name, e.name, sizeof e.name) == 0) {
      hex_rows(f, r->address, e.size, reinterpret_cast<uintptr_t>(r->address));
      return;
    }
  }
  plat::SharedMemory m;
  // A segment that cannot be opened is left without rows. Its control block has been printed by
  // then, so the dump still shows that it was recorded.
  if (m.open_existing(text_of(e.name)) != 0) return;
  // Listed up to the smaller of the recorded and the opened size. The addresses shown are those of
  // this temporary mapping and not those another task sees.
  hex_rows(f, m.data(), std::min<size_t>(e.size, m.size()), reinterpret_cast<uintptr_t>(m.data()));
}

// Goes through the control blocks from index 1, skips those without a name, and lets each
// description be followed directly by the bytes of its segment.
void segments(FILE* f, const TCB* t) {
  subsection(f, "shared memory control blocks");
  for (int i = 1; i < kSmcbs; ++i) {
    const CO_SMCB& e = croca->smcb[i];
    if (e.name[0] == '\0') continue;
    std::fprintf(f, "\tsmcb[%3d]\n\t\tmemid = %08X\n\t\tcount = %u\n\t\tsize  = %lu\n\t\tname  = %s\n", i, e.memid,
                 e.count, static_cast<unsigned long>(e.size), text_of(e.name).c_str());
    one_segment(f, t, e, i);
  }
}

void task_array(FILE* f) {
  subsection(f, "task array");
  std::fprintf(f, "\tnum_tasks      = %lu\n\tmax_tasks      = %lu\n\ttask_cb_offset = %lx\n",
               static_cast<unsigned long>(croca->num_tasks), static_cast<unsigned long>(croca->max_tasks),
               static_cast<unsigned long>(croca->task_cb_offset));
  const CO_TASK_SLOT* slots = co_task_array();
  // Runs to max_tasks and not to num_tasks, because an unnamed slot is skipped wherever it stands
  // and used ones may follow it. The number printed is the slot index.
  for (uint32_t i = 0; i < croca->max_tasks; ++i) {
    const CO_TASK_SLOT& s = slots[i];
    if (s.name[0] == '\0') continue;
    std::fprintf(f, "\ttask[%3u]\n\t\tproc_id   = %ld\n", i, static_cast<long>(s.pid));
    // The slot keeps the task's thread id, not an address: shown as such.
    std::fprintf(f, "\t      * task_tcb  = %08X\n", s.tcb_handle);
    std::fprintf(f, "\t\tname      = %s\n", text_of(s.name).c_str());
    for (int g = 0; g < 3; ++g) std::fprintf(f, "\t\tsig_gen[%d]        = %u\n", g, s.sig_gen[g]);
    std::fprintf(f, "\t\tcompile_info\n\t\t\tcompilation date = %s\n\t\t\tcompilation time = %s\n",
                 text_of(s.date).c_str(), text_of(s.time).c_str());
  }
}

// The order is part of the data: the name at position i belongs to stamp i + 1 in croca. An
// insertion in the middle would put the wrong stamps under the names that follow.
constexpr const char* kLibraries[] = {
    "kvxcc.dll", "kvxco.dll", "kvxcx.dll",  "kvxdb.dll", "kvxfs.dll", "kvxng.dll", "kvxrb.dll",
    "kvxrh.dll", "kvxrbt.dll", "kvxvl.dll", "kvxss.dll", "kvxtc.dll", "kvxuc.dll", "kvxrq.dll",
    "kvxsa.dll", "kvxsw.dll", "kvxrs.dll",  "kvxsf.dll", "kvxrxt.dll",
};

void libraries(FILE* f) {
  subsection(f, "library compilation information");
  for (size_t i = 0; i < std::size(kLibraries); ++i) {
    // Stamp 0 is not printed. The first name takes stamp 1 and the last of the 19 takes stamp 19,
    // so lib_stamp must have at least 20 elements.
    const CO_LIB_STAMP& s = croca->lib_stamp[i + 1];
    std::fprintf(f, "\t%s\n\t\tcompilation date = %s\n\t\tcompilation time = %s\n", kLibraries[i],
                 text_of(s.date).c_str(), text_of(s.time).c_str());
  }
}

void queues(FILE* f) {
  subsection(f, "secure queue information");
  std::fprintf(f, "\tnum_secqs   = %lu\n\tmax_secqs   = %lu\n\tsecq_offset = %lx\n",
               static_cast<unsigned long>(croca->num_secqs), static_cast<unsigned long>(croca->max_secqs),
               static_cast<unsigned long>(croca->secq_offset));
  // The table is found by its byte offset from the start of croca, as the area may be mapped at a
  // different address in each process. The cast to char makes the addition count bytes.
  const auto* table = reinterpret_cast<const SECQ_ENTRY*>(reinterpret_cast<const char*>(croca) + croca->secq_offset);
  for (uint32_t i = 0; i < croca->max_secqs; ++i) {
    const SECQ_ENTRY& q = table[i];
    // An empty name marks an entry that is not listed; the scan goes on, since later entries may
    // be in use.
    if (q.name[0] == '\0') continue;
    std::fprintf(f, "\tsecq[%3u]\n\t\tname        = %s\n\t\towning_task = %ld\n\t\tblksize     = %u\n", i,
                 text_of(q.name).c_str(), static_cast<long>(q.owning_task), q.blksize);
    std::fprintf(f, "\t\thead        = %u\n\t\tfree        = %u\n\t\tsize        = %u\n\t\tmode        = %2.2s\n",
                 q.ptr.head, q.ptr.free, q.ptr.size, q.mode);
  }
}

void semaphores(FILE* f) {
  subsection(f, "semaphore information");
  std::fprintf(f, "\tsm4_setid    = %ld\n\tmax_sema4    = %lu\n\tsema4_offset = %lx\n",
               static_cast<long>(croca->sm4_setid), static_cast<unsigned long>(croca->max_sema4),
               static_cast<unsigned long>(croca->sema4_offset));
  const CO_SEMA4_ENTRY* table = co_sema4_table();
  // Entries keep their table index in the dump, so a crocaIndex printed by sem_records in the task
  // dump can be matched with the sema4 number here.
  for (uint32_t i = 0; i < croca->max_sema4; ++i) {
    const CO_SEMA4_ENTRY& s = table[i];
    if (s.name[0] == '\0') continue;
    std::fprintf(f, "\tsema4[%3u]\n\t\tname         = %s\n\t\tuse_count    = %u\n\t\ttimed        = %u\n", i,
                 text_of(s.name).c_str(), s.use_count, s.timed);
    std::fprintf(f, "\t\tlocking_task = %lu\n\t\ttype         = %s\n", static_cast<unsigned long>(s.locking_task),
                 s.type == 0 ? "event" : "mutex");
  }
}

// The area-wide counterpart of the trace and log fields in the TCB. It prints the masks in the
// same component order, so the two lists can be compared line by line.
void trace_log(FILE* f) {
  subsection(f, "global trace and log variables");
  std::fprintf(f, "\ttrc_init        = %u\n\ttrc_current     = %u\n", croca->trc_init, croca->trc_current);
  trace_masks(f, croca->trc_mask, 15);
  std::fprintf(f, "\tlog_init        = %u\n\tlog_version     = %ld\n\tapi_log_version = %ld\n", croca->log_init,
               static_cast<long>(croca->log_version), static_cast<long>(croca->api_log_version));
  std::fprintf(f, "\tlog_bitmap_init = %u\n\tvantix_trace    = %u\n\tdaca_log_level  = %u\n\tunique_int      = %u\n",
               croca->log_bitmap_init, croca->vantix_trace, croca->daca_log_level, croca->unique_int);
}

void signals_and_tokens(FILE* f) {
  subsection(f, "Signal array");
  for (unsigned i = 0; i < 3; ++i)
    std::fprintf(f, "\tsignal[%u]\n\t\tgen   = %u\n\t\tstate = %u\n", i, croca->signals[i].gen,
                 croca->signals[i].state);
  subsection(f, "token array");
  std::fprintf(f, "\ttoklst_offset     = %lx\n", static_cast<unsigned long>(croca->toklst_offset));
  const uint32_t* tok = co_token_table();
  // Number of 32-bit words in the token table, word 0 included.
  constexpr size_t kWords = kTokenTableSize / sizeof(uint32_t);
  std::fprintf(f, "\ttoklst[%5u] = %lu\n", 0u, static_cast<unsigned long>(tok[0]));
  // Word 0 tells how far the table is in use and is itself shared data, so it is held to the last
  // valid index. A value of 5 lists words 1 to 5, 0 lists none, and a value beyond the table stops
  // at kWords - 1.
  size_t last = std::min<size_t>(tok[0], kWords - 1);
  for (size_t i = 1; i <= last; ++i)
    if (tok[i] != 0) std::fprintf(f, "\ttoklst[%5zu] = %lu\n", i, static_cast<unsigned long>(tok[i]));
}

// Two overloads share the label column: text fields go through text_of first, numeric ones are
// widened to unsigned long.
void cfg_line(FILE* f, const char* label, const std::string& v) { std::fprintf(f, "\t\t%-17s = %s\n", label, v.c_str()); }
void cfg_line(FILE* f, const char* label, unsigned long v) { std::fprintf(f, "\t\t%-17s = %lu\n", label, v); }
// Makes an empty setting visible, where a bare "=" could be taken for a damaged line.
std::string or_null(const std::string& s) { return s.empty() ? "<null>" : s; }

// The SNA address: the first part, else the second and third joined by
// "." and, when there is one, "." and the fourth. Parts are blank-separated.
std::string sna_address(const std::string& text) {
  std::string parts[4];
  size_t i = 0, pos = 0;
  // Takes at most four parts, so text after the fourth blank-separated part is ignored. The bound
  // on pos keeps substr within the text: after the last part pos is size + 1 and the loop ends.
  // Two blanks in a row, or a leading blank, give an empty part.
  while (i < 4 && pos <= text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    parts[i++] = text.substr(pos, end - pos);
    pos = end + 1;
  }
  // A non-empty first part wins and the others are dropped. " NETA LU1" has an empty first part
  // and gives "NETA.LU1", and with a further part MODE it gives "NETA.LU1.MODE". An empty text
  // gives just ".".
  if (!parts[0].empty()) return parts[0];
  std::string a = parts[1] + "." + parts[2];
  if (!parts[3].empty()) a += "." + parts[3];
  return a;
}

// Prints the configured servers and then the protocols. Entries with a protocol not named in these
// branches print no line, which also passes over unused slots whose protocol value matches none of
// them.
void cfg_servers(FILE* f, const BN_CFG& c) {
  for (const CFG_SERVER& s : c.server) {
    std::string name = text_of(s.name), a = text_of(s.address);
    // A TCP server line shows the port of the base configuration, not the entry's own address
    // text; the other protocols show the entry's address.
    if (s.protocol == CO_PROT_TCP)
      std::fprintf(f, "\t\tserver = %s protocol %s address %d\n", name.c_str(), "TCP", c.port);
    else if (s.protocol == CO_PROT_NBI || s.protocol == CO_PROT_IPX)
      std::fprintf(f, "\t\tserver = %s protocol %s address %s\n", name.c_str(),
                   s.protocol == CO_PROT_NBI ? "NBI" : "IPX", a.c_str());
    else if (s.protocol == CO_PROT_SNA)
      std::fprintf(f, "\t\tserver = %s protocol %s address %s\n", name.c_str(), "SNA", sna_address(a).c_str());
  }
  for (const CFG_PROTOCOL& p : c.protocol) {
    if (p.protocol == CO_PROT_TCP) std::fprintf(f, "\t\tprotocol = %s address %d\n", "TCP", p.tcp_port);
    else if (p.protocol == CO_PROT_SNA)
      std::fprintf(f, "\t\tprotocol = %s address %s\n", "SNA", sna_address(text_of(p.address)).c_str());
  }
}

// Prints the base node configuration straight from croca. The labels and their order are fixed by
// the calls and the two tables below, so a new BN_CFG field appears only once it is added here.
void base_config(FILE* f) {
  const BN_CFG& c = croca->bn_cfg;
  std::fputs("\nBase Node Configuration\n\tbn_cfg\n", f);
  cfg_line(f, "name", text_of(c.name));
  cfg_line(f, "log_level", c.log_level);
  cfg_line(f, "lan_auth", c.lan_auth);
  cfg_line(f, "log_size", c.log_size);
  cfg_line(f, "trc_size", c.trc_size);
  cfg_line(f, "port", c.port);
  cfg_line(f, "file_path", text_of(c.file_path));
  cfg_line(f, "repository", text_of(c.repository));
  cfg_line(f, "service_area", text_of(c.service_area));
  cfg_line(f, "backup_area", text_of(c.backup_area));
  cfg_line(f, "work_area", text_of(c.work_area));
  cfg_servers(f, c);
  // Pairs of label and value, printed in this order. The list is split in two because a text line,
  // the inventory program, stands between the halves.
  const std::pair<const char*, unsigned long> numbers[] = {
      {"machine_type", c.machine_type},        {"configuration", c.configuration},
      {"plan_feature", c.plan_feature},        {"max_conn", c.max_conn},
      {"max_targets", c.max_targets},          {"max_ui", c.max_ui},
      {"authorize", c.authorize},              {"max_requests", c.max_requests},
      {"max_local_targets", c.max_local_targets}, {"max_server_conns", c.max_server_conns},
      {"max_sts", c.max_sts},                  {"daca_idle_time", c.daca_idle_time},
      {"daca_retry_time", c.daca_retry_time},  {"sts_idle_time", c.sts_idle_time},
      {"sts_retry_time", c.sts_retry_time},
  };
  for (const auto& [label, v] : numbers) cfg_line(f, label, v);
  cfg_line(f, "inventory_program", or_null(text_of(c.inventory_program)));
  const std::pair<const char*, unsigned long> more[] = {
      {"aut_cli_upgrade", c.aut_cli_upgrade}, {"target_pwd_authentication", c.target_pwd_authentication},
      {"file_system", c.file_system},         {"max_server_tgts", c.max_server_tgts},
      {"max_snads_routes", c.max_snads_routes}, {"max_sts_routes", c.max_sts_routes},
      {"autom_targ_reg", c.autom_targ_reg},   {"target_mode", c.target_mode},
  };
  for (const auto& [label, v] : more) cfg_line(f, label, v);
  cfg_line(f, "target address", or_null(text_of(c.target_address)));
  cfg_line(f, "extend_jfs_onstore", c.extend_jfs_onstore);
  cfg_line(f, "autom_trg_update", c.autom_trg_update);
  cfg_line(f, "autom_trg_delete", c.autom_trg_delete);
  cfg_line(f, "os user", or_null(text_of(c.os_user)));
  cfg_line(f, "alerting_welkin", c.alerting_welkin);
}

// The key itself is never shown: a dump is no place for it.
void key_table(FILE* f, const char* title, const char* key_label, const uint8_t* table) {
  uint32_t loaded;
  // The table is a plain byte array, so the flag is copied out rather than read through a pointer
  // cast, which would assume alignment.
  std::memcpy(&loaded, table, sizeof loaded);
  std::fprintf(f, "\t%s\n\t\tinitialized      = %s \n", title, loaded == 1 ? "TRUE" : "FALSE");
  // Only the value 1 counts as loaded. With any other value the entries are not read, so nothing
  // is printed from a table that was never filled.
  if (loaded != 1) return;
  for (size_t i = 0; i < kAkEntries; ++i) {
    const auto* e = reinterpret_cast<const char*>(table + kAkFlag + i * kAkEntry);
    // The name may fill its 12 bytes without a terminating null, so the printed length is limited
    // to the bytes in front of the key. Without that limit the text could run on into the key.
    std::fprintf(f, "\t\t\tshort_name       = %.*s\n", static_cast<int>(strnlen(e, kAkKeyAt)), e);
    std::fprintf(f, "\t\t\t%-16s = ********\n", key_label);
    const char* descr = e + kAkKeyAt + kAkKeyLen;
    // What is left of the entry: 76 - 12 - 4 = 60 bytes. The limit keeps a full description from
    // running into the next entry.
    size_t descr_len = kAkEntry - kAkKeyAt - kAkKeyLen;
    std::fprintf(f, "\t\t\tdescription      = %.*s\n", static_cast<int>(strnlen(descr, descr_len)), descr);
  }
}

// Both tables share one layout, so a single routine prints them with different titles and key
// labels.
void access_keys(FILE* f) {
  std::fputs("\nAccess Keys\n", f);
  key_table(f, "Target Access Keys Table", "tak", croca->tak_table);
  key_table(f, "Data Access Keys Table", "dak", croca->dak_table);
}

// Small areas whose layout the base library knows.
void other_areas(FILE* f) {
  const uint8_t* r = croca->rbh_cntl;
  uint16_t initialized, year;
  uint32_t sequence, handle;
  // rbh_cntl is kept as bytes, so each value is copied from its offset: the flag at 0, the
  // sequence at 4, the year at 10 and the handle at 12. The single bytes 8 and 9 are printed
  // directly as the first two parts of the date.
  std::memcpy(&initialized, r, 2);
  std::memcpy(&sequence, r + 4, 4);
  std::memcpy(&year, r + 10, 2);
  std::memcpy(&handle, r + 12, 4);
  std::fprintf(f, "\nControl fields for RBH: RBH_CNTL_STRUCT\n\trbh_cntl_struct\n\t\tinitialized = %u\n", initialized);
  std::fprintf(f, "\t\tsequence = %lu\n\t\tdate     = %2d %2d %4u\n\t\thandle   = %08X\n",
               static_cast<unsigned long>(sequence), r[8], r[9], year, handle);
  std::fputs("\nRBL Control area\n\trbl_cntl\n", f);
  for (unsigned long i = 0; i < 3; ++i)
    std::fprintf(f, "\t\tflags[%2lu] = %hu\n", i, static_cast<unsigned short>(croca->rbl_cntl[i]));
  std::fprintf(f, "\nSTS DACA and STS RBH task counts\n\tsts_daca_count = %u\n\tsts_rbh_count  = %u\n",
               croca->sts_daca_count, croca->sts_rbh_count);
  std::fprintf(f, "\nScheduler Control area\n\tsched_ctl_offset = %lx\n\tsched_ctl_dim    = %lu\n",
               static_cast<unsigned long>(croca->sched_ctl_offset), static_cast<unsigned long>(croca->sched_ctl_dim));
  std::fprintf(f, "\nItems used for Setfail and Testfail during testing\n\ttest_fail\n");
  const char* names[] = {"test_to_fail", "iter_to_fail", "curr_iter", "fail_many"};
  for (int i = 0; i < 4; ++i) std::fprintf(f, "\t\t%-12s = %u\n", names[i], croca->test_fail[i]);
  int16_t ufid;
  // Only the first two bytes are shown, taken as a signed number in the machine's own byte order.
  std::memcpy(&ufid, croca->ufid, 2);
  std::fprintf(f, "\tUFID flag\n\t\tufid_flags  = %d\n", ufid);
  access_keys(f);
}

// Atomic, so that registering a writer and taking a dump may happen in different threads. It stays
// null until a writer is registered.
std::atomic<co_dump_areas_fn> g_sched_areas{nullptr};

// Fixes the order of the sections in the croca file. The sections do not depend on one another's
// output, and the registered writer, if there is one, comes last.
void write_croca_dump(FILE* f, const TCB* t) {
  std::fputs("\n\nContents of croca\n\nData from Common Routines\n", f);
  segments(f, t);
  task_array(f);
  libraries(f);
  queues(f);
  semaphores(f);
  trace_log(f);
  signals_and_tokens(f);
  base_config(f);
  other_areas(f);
  // The pointer is loaded once, so the test and the call use the same value even if another writer
  // is registered meanwhile. The writer gets the open stream and must not close it, because
  // DumpFile does that.
  if (co_dump_areas_fn fn = g_sched_areas.load()) fn(f);
}

// The task dump's file name: the task name when it has at most 8
// characters, else "unknown".
std::string task_dump_name(const TCB* t) {
  // The length is bounded by the field, so an unterminated name is handled too. "abcdefgh" gives
  // "abcdefgh.dmp", while nine characters give "unknown.dmp". Tasks with long names share that
  // file, and the latest dump replaces the one before.
  size_t n = strnlen(t->task_name, sizeof t->task_name);
  return (n <= kMaxDumpName ? std::string(t->task_name, n) : std::string("unknown")) + ".dmp";
}

}  // namespace

// Lists the caller's data with its own addresses and without masks, so the bytes appear as they
// are. A null stream or address is ignored by hex_rows.
void co_hex_dump(CO_CTX, const void* address, uint32_t length, FILE* stream) {
  hex_rows(stream, address, length, reinterpret_cast<uintptr_t>(address));
}

// Replaces an earlier registration, so at most one writer is active. Passing null removes it, and
// the croca dump then ends after the base library's sections.
void co_dump_register_sched(co_dump_areas_fn fn) { g_sched_areas.store(fn); }

void croca_dump(CO_CTX ctx) {
  // Without the shared area there is neither content nor a configured path to write to, so the
  // call returns without making a file.
  if (croca == nullptr) return;
  // The file belongs to this scope and is closed on return. If it could not be made, the dump is
  // skipped silently.
  DumpFile f(dump_path("croca.dmp"));
  if (f.get() != nullptr) write_croca_dump(f.get(), co_tcb(ctx));
}

void co_dump_tcb(CO_CTX ctx) {
  if (croca == nullptr) return;
  // The area is written first, to its own file, and that file is closed before the task file is
  // opened. One call thus leaves both views, and a failure to create the first does not prevent
  // the second.
  croca_dump(ctx);
  const TCB* t = co_tcb(ctx);
  DumpFile f(dump_path(task_dump_name(t)));
  if (f.get() != nullptr) task_dump(f.get(), t);
}
