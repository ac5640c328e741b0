// Internals shared by the secure queue modules (secq.cpp, secq_ops.cpp,
// togen.cpp); not for use outside kvxco.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/secq.h"

// The secure queue table of croca.
SECQ_ENTRY* secq_table();
// The space mark of a table entry (SecqFile::space_mark), or null when the
// shared area of the marks cannot be had (the search then starts at head).
uint16_t* secq_space_mark(const SECQ_ENTRY& entry);
// FILE PATH "queue/", and the file of queue `name` in it.
std::string secq_dir(CO_CTX ctx);
std::string secq_path(CO_CTX ctx, std::string_view name);

// The transfer journal beside the queue directory (FILE PATH "queue.jnl").
std::string secq_journal_path(CO_CTX ctx);
// A new shared area: the generation of the newest transfer's copy, when
// that copy is on disk, goes into the token table before any queue is read.
// Under the queue access mutex.
void secq_apply_journal(CO_CTX ctx);

// Drops from the free token queue every token that a record holds with a
// newer generation (a put that died between its record and the release of
// its token leaves one), then gives back every token that no record of any
// queue file holds (a power cut that lost a delete's token record leaves
// one). Each comes back with a generation above every copy seen, so no
// token is ever held twice. Run when a new shared area reads the free
// token queue and when the access mutex comes back from a holder that
// died. Under the queue access mutex.
void secq_recover_tokens(CO_CTX ctx);

// Ends the process (KVXCO091E) unless `handle` is in the task's chain.
void secq_chk_handle(CO_CTX ctx, const CO_QUEUE_REC* handle);

// Result of a primitive on `q`: a read, write or commit failure other than
// a full disk ends the process with the queue's message (`write` chooses
// KVXCO083E over KVXCO082E); a full disk logs KVXCO131E; damage met by the
// primitive is logged (KVXCO410E). Returns `rc`.
uint16_t secq_check(CO_CTX ctx, SecqFile& q, uint16_t rc, bool write);
// The fatal stop of the queue services, after logging `msg` with inserts.
[[noreturn]] void secq_fatal(CO_CTX ctx, uint16_t msg, const std::string& inserts);

// Holds the queue access mutex for one operation through the task's
// queue_op flag: only the outermost operation of a task takes and gives it
// back. When the mutex comes back from a holder that died, every queue of
// the table is scanned again before the operation goes on, so that the
// pointers and the token table match the files once more.
class SecqAccess {
 public:
  explicit SecqAccess(CO_CTX ctx);
  ~SecqAccess();
  SecqAccess(const SecqAccess&) = delete;
  SecqAccess& operator=(const SecqAccess&) = delete;
  // Give the mutex up and take it again (the get-head wait); only when this
  // operation took it.
  bool owner() const { return owner_; }
  void unlock();
  void lock();

 private:
  CO_CTX ctx_;
  bool owner_ = false;
  bool held_ = false;
};

// The task's handle of the free token queue, the token queue and mutex.
CO_QUEUE_REC* secq_systokq(CO_CTX ctx);
CO_QUEUE_REC* secq_tokenq(CO_CTX ctx);
CO_SEM_REC* secq_token_mutex(CO_CTX ctx);
