// Secure queue operations: put, add, get-head with its wait, get by id,
// list, update in place, transfer, delete and purge.
//
// Write order (a crash between any two writes loses no record and leaves
// no two live copies of one; see mora/co/README.md, "Queues"). Each
// operation flushes one file once, where the crash story allows:
//   put:      (and an add, unless a token waits on the task's token
//             queue) the new record is written (its continuation blocks
//             flushed before its first block, which is flushed); the
//             token table learns its generation; only then does the token
//             record leave the free token queue, a write left to the
//             system. A failed write leaves the token free. A crash before
//             that release is on disk leaves the token both free
//             (generation g) and in the record (g + 1): the recovery scan,
//             which learns every token's newest generation, drops the free
//             copy, and the token recovery does the same for records of
//             queues not open.
//   transfer: when the destination is not the free token queue, the
//             journal of where the new copy goes (committed); the new copy
//             with the next generation (committed); only then does the
//             token table learn that generation, which makes the source
//             obsolete; the source released (committed). A failed write
//             leaves the source current and the destination's pointers as
//             they were; a crash between copy and release leaves two copies
//             of which the newer wins: the journal tells a restart which.
//             Three flushes of three files: the journal must be on disk
//             before the copy (else a restart meets two current copies),
//             and the source release before the next transfer overwrites
//             the journal.
//   delete:   a transfer into the free token queue (no journal: that queue
//             is read at every restart before any other) whose new token
//             record is left to the system: only the source release is
//             flushed. A crash that loses the token record leaves the token
//             in no file, which the token recovery gives back; one that
//             keeps it but not the release leaves two copies, the newer in
//             the free token queue.
//
//   update:   the block's data in place, committed; an update left for
//             later (co_update_secq_later) is committed by the handle's
//             next commit of the file, which a record or release of
//             another block waits for (secq_file.cpp), or by the close.
//
//   batch:    a put or transfer of several records writes each step for
//             all of them at once (the journal with one entry a copy, the
//             continuation blocks, the first blocks, the releases), so
//             that the batch costs the flushes of one operation; all or
//             none of it is reserved before anything is written.
//
// Locks: every operation holds the queue access mutex (SecqAccess);
// co_add_secq takes the token mutex inside it when it uses a token of the
// task's token queue; the get-head wait gives the access mutex up and
// takes it again.
#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "mora/co/secq_int.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"

namespace {

std::span<uint8_t> out_span(void* buffer, const uint16_t* length) {
  if (buffer == nullptr || length == nullptr) return {};
  return {static_cast<uint8_t*>(buffer), *length};
}

std::span<const uint8_t> in_span(const void* data, uint16_t length) {
  if (data == nullptr) return {};
  return {static_cast<const uint8_t*>(data), length};
}

void give_togen(togen* tg, uint16_t token, uint32_t gen) {
  if (tg == nullptr) return;
  tg->token = token;
  tg->gen = gen;
}

uint16_t read_rec(CO_CTX ctx, CO_QUEUE_REC* h, std::span<uint8_t> buf, uint32_t recid, SecqHeader& hdr) {
  return secq_check(ctx, h->file, secq_read_rec(h->file, buf, recid, hdr), false);
}

// From `recid` on, over released blocks and obsolete records, to the first
// usable record before free.
uint16_t read_next(CO_CTX ctx, CO_QUEUE_REC* h, std::span<uint8_t> buf, uint32_t& recid, SecqHeader& hdr) {
  hdr.state = SECQ_CONT;
  uint16_t rc = CO_OK;
  while (hdr.state != SECQ_FIRST && recid < h->file.ptr->free && rc != CO_RC_SECQ_EMPTY) {
    rc = read_rec(ctx, h, buf, recid, hdr);
    if (hdr.state != SECQ_FIRST) recid += std::max<uint32_t>(hdr.nblks, 1);
  }
  if (recid >= h->file.ptr->free) {
    co_trc2(ctx, 1, TRC_CO, __func__, "free pointer %d reached", h->file.ptr->free);
    return CO_RC_SECQ_EMPTY;
  }
  return rc;
}

uint16_t get_next(CO_CTX ctx, CO_QUEUE_REC* h, void* buffer, uint16_t* length, uint32_t& recid, togen* tg) {
  SecqHeader hdr;
  uint16_t rc = read_next(ctx, h, out_span(buffer, length), recid, hdr);
  if (rc != CO_OK) {
    co_trc2(ctx, 4, TRC_CO, __func__, "read next failed with rc = %x", rc);
    return rc;
  }
  const uint16_t size_in = length ? *length : 0;
  if (size_in < hdr.length) {
    co_trc2(ctx, 2, TRC_CO, __func__, "record truncated: buffer size %d; record size %u", size_in, hdr.length);
    rc = CO_RC_SECQ_TRUNCATED;
  }
  if (length) *length = static_cast<uint16_t>(hdr.length);
  give_togen(tg, hdr.token, hdr.gen);
  h->curr = static_cast<uint16_t>(recid);
  h->next = static_cast<uint16_t>(recid + hdr.nblks);
  return rc;
}

// Reading from the head passed over blocks that hold no record: the head
// moves to the record found, so that a FIFO consumer can take it away.
void head_to(CO_QUEUE_REC* h, uint32_t recid) {
  if (recid > h->file.ptr->head && recid < h->file.ptr->free) h->file.ptr->head = static_cast<uint16_t>(recid);
}

bool is_empty(const CO_QUEUE_REC* h) { return h->file.ptr->head == h->file.ptr->free; }

// Wakes a reader of a FIFO queue whose head is the new record.
void wake_reader(CO_CTX ctx, CO_QUEUE_REC* h, uint32_t recid) {
  if (h->mode[0] != 'F' || h->geth_sem4 == nullptr || h->file.ptr->head != recid) return;
  co_trc2(ctx, 2, TRC_CO, __func__, "xfer to head: get-head semaphore cleared");
  co_clear_sema4(ctx, h->geth_sem4);
}

// Reserves space for a record of `length` bytes in `to`. 0 or 277.
uint16_t reserve(CO_CTX ctx, CO_QUEUE_REC* to, uint16_t length, uint32_t& recid) {
  if (length > secq_max_record(to->file.blksize)) {
    co_trc2(ctx, 4, TRC_CO, __func__, "record of %d bytes is over the limit of queue %s", length, to->name);
    return CO_RC_SECQ_FULL;
  }
  uint16_t rc = secq_check(ctx, to->file, secq_find_free(to->file, length, recid), false);
  if (rc == CO_RC_SECQ_FULL) co_trc2(ctx, 1, TRC_CO, __func__, "queue is full");
  return rc;
}

// A write of a new record failed, but its first block may be in the file
// all the same: the write went through and the flush behind it failed (a
// full disk does that). Left there, a restart's recovery scan would read it
// as a record that was never put, holding a token that the failed operation
// left free (or, for a transfer, a copy that the journal makes the current
// one). So the block is written back as the space it was: free outside the
// queue, released inside it. Best effort: a disk that refuses even this
// leaves the block as it is.
void unwrite_first_block(CO_CTX ctx, CO_QUEUE_REC* to, const SecqPointers& before, uint32_t recid,
                         uint32_t nblks) {
  SecqFile& q = to->file;
  if (secq_refresh_len(q) != CO_OK || uint64_t{recid + 1} * q.blksize > q.file_len) return;  // never reached the file
  const bool outside = recid >= before.free || recid + nblks <= before.head;
  const uint16_t rc =
      secq_write_rec(q, {}, recid, SecqHeader{outside ? SECQ_FREE : SECQ_CONT, 1, 0, 0, 0}, SecqSync::now);
  co_trc2(ctx, 2, TRC_CO, __func__, "first block %u of queue %s written back as space: rc %x", recid, to->name, rc);
}

// Gives back the space reserved at `recid` that no record took: the
// pointers as they were `before`, and the search for space reaches it.
void give_back(CO_QUEUE_REC* to, const SecqPointers& before, uint32_t recid) {
  to->file.ptr->head = before.head;
  to->file.ptr->free = before.free;
  secq_space_released(to->file, recid);
}

// Writes the new record into the space reserved at `recid`; when the write
// fails, the space goes back (`before`) and holds no first block.
uint16_t write_new(CO_CTX ctx, CO_QUEUE_REC* to, const SecqPointers& before, std::span<const uint8_t> data,
                   uint16_t length, uint16_t token, uint32_t gen, uint32_t recid, SecqSync sync) {
  std::vector<uint8_t> padded;
  if (data.size() < length) {  // no data, or less than the length: the rest is zero
    padded.assign(length, 0);
    std::copy(data.begin(), data.end(), padded.begin());
    data = padded;
  }
  uint16_t rc = secq_check(
      ctx, to->file,
      secq_write_rec(to->file, data.first(length), recid, SecqHeader{SECQ_FIRST, 0, token, gen, length}, sync),
      true);
  if (rc != CO_OK) {
    unwrite_first_block(ctx, to, before, recid, secq_blocks_for(to->file.blksize, length));
    give_back(to, before, recid);
  }
  return rc;
}

// A FIFO queue is taken from and updated at its head only.
bool fifo_not_head(CO_CTX ctx, const CO_QUEUE_REC* h, uint32_t recid) {
  if (h->mode[0] != 'F' || recid == h->file.ptr->head) return false;
  co_trc2(ctx, 4, TRC_CO, __func__, "FIFO and recid %u not at head of queue", recid);
  return true;
}

// The transfer itself, with the access mutex held.
uint16_t transfer(CO_CTX ctx, CO_QUEUE_REC* from, CO_QUEUE_REC* to, const void* data, uint16_t length,
                  uint16_t* recid_io, togen* tg) {
  if (from->mode[1] != 'X') {
    co_trc2(ctx, 4, TRC_CO, __func__, "access mode not 'X' for xfer");
    return CO_RC_SECQ_REFUSED;
  }
  const uint32_t src = *recid_io;
  if (fifo_not_head(ctx, from, src)) return CO_RC_SECQ_REFUSED;
  co_trc2(ctx, 1, TRC_CO, __func__, "read input record %u", src);
  SecqHeader hdr;
  if (uint16_t rc = read_rec(ctx, from, {}, src, hdr); rc != CO_OK) {
    co_trc2(ctx, 1, TRC_CO, __func__, "error %x reading input record %u", rc, src);
    return rc;
  }
  const SecqPointers before = *to->file.ptr;
  uint32_t dst = 0;
  if (uint16_t rc = reserve(ctx, to, length, dst)) return rc;
  const bool to_free_tokens = to == secq_systokq(ctx);
  if (!to_free_tokens) {
    // Where the new copy goes, on disk before the copy: after a restart the
    // older copy is then known as obsolete before any queue is read. (A
    // copy into the free token queue needs none: that queue is read first.)
    SecqJournal j{to->name, hdr.token, to->file.blksize, static_cast<uint16_t>(dst), hdr.gen + 1};
    if (uint16_t rc = secq_check(ctx, to->file, secq_journal_write(secq_journal_path(ctx), j), true)) {
      give_back(to, before, dst);
      return rc;
    }
  }
  if (uint16_t rc = write_new(ctx, to, before, in_span(data, length), length, hdr.token, hdr.gen + 1, dst,
                             to_free_tokens ? SecqSync::later : SecqSync::now))
    return rc;  // the source stays current: its generation was not raised
  togen moved{hdr.token, {0, 0}, hdr.gen};
  inc_togen(ctx, &moved);
  co_trc2(ctx, 1, TRC_CO, __func__, "delete input record %u", src);
  // The source is obsolete from here on; should its release fail, the next
  // read drops it.
  secq_check(ctx, from->file, secq_del_rec(from->file, src, hdr.nblks), true);
  give_togen(tg, moved.token, moved.gen);
  *recid_io = static_cast<uint16_t>(dst);
  co_trc2(ctx, 1, TRC_CO, __func__, "output record id is %u", dst);
  wake_reader(ctx, to, dst);
  return CO_OK;
}

// The space reserved for the records of a batch, and how the destination
// stood before it.
struct BatchSpace {
  SecqPointers before{};
  std::vector<uint32_t> at;
};

// Gives back all the space of a batch that no record took.
void give_back_batch(CO_QUEUE_REC* to, const BatchSpace& space) {
  for (uint32_t recid : space.at) give_back(to, space.before, recid);
}

// Reserves the space of every record of the batch, or none. 0 or 277.
uint16_t reserve_batch(CO_CTX ctx, CO_QUEUE_REC* to, const SECQ_BATCH_REC* recs, uint16_t n, BatchSpace& space) {
  space.before = *to->file.ptr;
  space.at.clear();
  for (uint16_t i = 0; i < n; ++i) {
    uint32_t at = 0;
    if (uint16_t rc = reserve(ctx, to, recs[i].length, at)) {
      give_back_batch(to, space);
      return rc;
    }
    space.at.push_back(at);
  }
  return CO_OK;
}

// Writes the batch's new records into their space, record i with token
// tokens[i] and its generation + 1, committed; when the write fails the
// space goes back and holds no first block.
uint16_t write_batch(CO_CTX ctx, CO_QUEUE_REC* to, const BatchSpace& space, const SECQ_BATCH_REC* recs,
                     const std::vector<togen>& tokens, SecqSync sync = SecqSync::now) {
  std::vector<std::vector<uint8_t>> padded(tokens.size());
  std::vector<SecqNewRec> out(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::span<const uint8_t> data = in_span(recs[i].data, recs[i].length);
    if (data.size() < recs[i].length) {  // no data: the record is zero
      padded[i].assign(recs[i].length, 0);
      data = padded[i];
    }
    out[i] = {data, space.at[i], SecqHeader{SECQ_FIRST, 0, tokens[i].token, tokens[i].gen + 1, recs[i].length}};
  }
  const uint16_t rc = secq_check(ctx, to->file, secq_write_recs(to->file, out, sync), true);
  if (rc != CO_OK) {
    for (size_t i = 0; i < out.size(); ++i)
      unwrite_first_block(ctx, to, space.before, out[i].recid, secq_blocks_for(to->file.blksize, recs[i].length));
    give_back_batch(to, space);
  }
  return rc;
}

// The new records are current: their tokens' generations go up (which
// makes every older copy obsolete), and each record learns its id and togen.
void batch_written(CO_CTX ctx, CO_QUEUE_REC* to, const BatchSpace& space, SECQ_BATCH_REC* recs,
                   const std::vector<togen>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    togen made = tokens[i];
    inc_togen(ctx, &made);
    recs[i].tg = made;
    recs[i].recid = static_cast<uint16_t>(space.at[i]);
  }
  wake_reader(ctx, to, space.at.front());
}

// The first n records of the free token queue (their ids and togens),
// enlarging it until it has them.
uint16_t take_free_tokens(CO_CTX ctx, uint16_t n, std::vector<uint32_t>& ids, std::vector<togen>& tokens) {
  CO_QUEUE_REC* sys = secq_systokq(ctx);
  if (sys == nullptr) return CO_RC_SECQ_NO_TOKENQ;
  ids.clear();
  tokens.clear();
  for (uint32_t at = sys->file.ptr->head; ids.size() < n;) {
    SecqHeader hdr;
    uint16_t rc = read_next(ctx, sys, {}, at, hdr);
    if (rc == CO_RC_SECQ_EMPTY) {
      if ((rc = enlarge_systokq(ctx)) != CO_OK) return rc;
      ids.clear();
      tokens.clear();
      at = sys->file.ptr->head;
      continue;
    }
    if (rc != CO_OK) return rc;
    ids.push_back(at);
    tokens.push_back(togen{hdr.token, {0, 0}, hdr.gen});
    at += hdr.nblks;
  }
  return CO_OK;
}

// Puts n records (n > 0), each with a token taken straight from the free
// token queue: all or none of them. The records first, on disk before
// their tokens leave the free token queue, as for one put; the releases of
// the free copies are left to the system (the recovery drops a free copy
// that a record holds with a newer generation). A failure leaves every
// token free. With `sync` later the first blocks are left to the system
// as well: a power cut may lose a record, whose token the token recovery
// then gives back when the release reached the disk without it.
uint16_t put_with_free_tokens(CO_CTX ctx, CO_QUEUE_REC* handle, SECQ_BATCH_REC* recs, uint16_t n,
                              SecqSync sync = SecqSync::now) {
  std::vector<uint32_t> token_ids;
  std::vector<togen> tokens;
  if (uint16_t rc = take_free_tokens(ctx, n, token_ids, tokens); rc != CO_OK) return rc;
  BatchSpace space;
  if (uint16_t rc = reserve_batch(ctx, handle, recs, n, space)) return rc;
  if (uint16_t rc = write_batch(ctx, handle, space, recs, tokens, sync)) return rc;
  batch_written(ctx, handle, space, recs, tokens);
  CO_QUEUE_REC* sys = secq_systokq(ctx);
  for (uint16_t i = 0; i < n; ++i)
    secq_check(ctx, sys->file, secq_del_rec(sys->file, token_ids[i], 1, SecqSync::later), true);
  return CO_OK;
}

// Takes the head of the free token queue, enlarging it when it is empty.
uint16_t take_free_token(CO_CTX ctx, uint16_t& recid, togen& tg) {
  CO_QUEUE_REC* sys = secq_systokq(ctx);
  if (sys == nullptr) {  // a task without a token supply (co_init_task2)
    co_trc2(ctx, 4, TRC_CO, __func__, "free token queue is not open");
    return CO_RC_SECQ_NO_TOKENQ;
  }
  uint16_t len = 0;
  uint16_t rc = co_geth_secq(ctx, sys, nullptr, &len, &recid, &tg, 0);
  if (rc != CO_RC_SECQ_EMPTY) return rc;
  co_trc2(ctx, 4, TRC_CO, __func__, "geth systokq rc is %x", rc);
  if ((rc = enlarge_systokq(ctx)) != CO_OK) {
    co_trc2(ctx, 1, TRC_CO, __func__, "Enlarge_systokq failed rc is %x", rc);
    return rc;
  }
  rc = co_geth_secq(ctx, sys, nullptr, &len, &recid, &tg, 0);
  co_trc2(ctx, 1, TRC_CO, __func__, "geth bigger systokq rc is %x", rc);
  return rc;
}

}  // namespace

uint16_t co_geth_secq(CO_CTX ctx, CO_QUEUE_REC* handle, void* buffer, uint16_t* length, uint16_t* recid,
                      togen* tg, uint32_t wait_ms) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  co_trc2(ctx, 1, TRC_CO, __func__, "get head of queue %s", handle->name);
  SecqAccess access(ctx);
  if (is_empty(handle)) co_trc2(ctx, 2, TRC_CO, __func__, "queue is empty");
  if (is_empty(handle) && handle->mode[0] == 'F' && wait_ms != 0 && access.owner()) {
    co_trc2(ctx, 1, TRC_CO, __func__, "waiting for %u milliseconds", wait_ms);
    access.unlock();
    const int32_t ms = static_cast<int32_t>(std::min<uint32_t>(wait_ms, INT32_MAX));
    // A reader that wakes to find the record gone to another reader waits
    // again; a time-out or a pending stop ends the wait.
    uint16_t rc;
    do {
      rc = co_req_sema4(ctx, handle->geth_sem4, ms);
      co_trc2(ctx, 1, TRC_CO, __func__, "rc from get-head sema4 is %x", rc);
    } while (rc == CO_OK && is_empty(handle));
    access.lock();
  }
  if (is_empty(handle)) {
    co_trc2(ctx, 1, TRC_CO, __func__, "queue is empty");
    return co_trc_fn_.ret(CO_RC_SECQ_EMPTY);
  }
  uint32_t at = handle->file.ptr->head;
  co_trc2(ctx, 1, TRC_CO, __func__, "head is %d; free is %d", handle->file.ptr->head, handle->file.ptr->free);
  uint16_t rc = get_next(ctx, handle, buffer, length, at, tg);
  if (rc == CO_OK || rc == CO_RC_SECQ_TRUNCATED) {
    head_to(handle, at);
    if (recid) *recid = static_cast<uint16_t>(at);
  }
  return co_trc_fn_.ret(rc);
}

uint16_t co_getelt_secq(CO_CTX ctx, CO_QUEUE_REC* handle, void* buffer, uint16_t* length, uint16_t recid,
                        togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  co_trc2(ctx, 1, TRC_CO, __func__, "getelt at %d from queue %s", recid, handle->name);
  SecqAccess access(ctx);
  if (fifo_not_head(ctx, handle, recid)) return co_trc_fn_.ret(CO_RC_SECQ_REFUSED);
  SecqHeader hdr;
  if (uint16_t rc = read_rec(ctx, handle, out_span(buffer, length), recid, hdr); rc != CO_OK) {
    co_trc2(ctx, 1, TRC_CO, __func__, "error %x reading record %d", rc, recid);
    return co_trc_fn_.ret(rc);
  }
  uint16_t rc = CO_OK;
  const uint16_t size_in = length ? *length : 0;
  if (size_in < hdr.length) {
    co_trc2(ctx, 4, TRC_CO, __func__, "record truncated: buffer size %d; record size %u", size_in, hdr.length);
    rc = CO_RC_SECQ_TRUNCATED;
  }
  if (length) *length = static_cast<uint16_t>(hdr.length);
  give_togen(tg, hdr.token, hdr.gen);
  return co_trc_fn_.ret(rc);
}

uint16_t co_getnxt_secq(CO_CTX ctx, CO_QUEUE_REC* handle, void* buffer, uint16_t* length, uint16_t* recid,
                        togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  co_trc2(ctx, 0, TRC_CO, __func__, "getnext record after %d from queue %s", *recid, handle->name);
  SecqAccess access(ctx);
  if (is_empty(handle)) {
    co_trc2(ctx, 1, TRC_CO, __func__, "queue is empty");
    return co_trc_fn_.ret(CO_RC_SECQ_EMPTY);
  }
  uint32_t at;
  if (*recid == SECQ_START) {
    at = handle->file.ptr->head;
    co_trc2(ctx, 1, TRC_CO, __func__, "start at head of queue: %u", at);
  } else if (*recid == handle->curr) {
    at = handle->next;
    if (at >= handle->file.ptr->free) {
      co_trc2(ctx, 1, TRC_CO, __func__, "end of file reached - make context invalid");
      handle->curr = 0xFFFF;
      return co_trc_fn_.ret(CO_RC_SECQ_EMPTY);
    }
  } else {
    co_trc2(ctx, 1, TRC_CO, __func__, "invalid record id %d: current is %d", *recid, handle->curr);
    return co_trc_fn_.ret(CO_RC_SECQ_NO_RECORD);
  }
  const bool from_head = *recid == SECQ_START;
  uint16_t rc = get_next(ctx, handle, buffer, length, at, tg);
  if (rc == CO_OK || rc == CO_RC_SECQ_TRUNCATED) {
    if (from_head) head_to(handle, at);
    *recid = static_cast<uint16_t>(at);
  }
  return co_trc_fn_.ret(rc);
}

namespace {

// An update in place of one block of a record, flushed or left unsynced.
uint16_t update_block(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t recid,
                      uint16_t block, SecqSync sync) {
  secq_chk_handle(ctx, handle);
  co_trc2(ctx, 1, TRC_CO, __func__, "update queue %s record %d block %hd", handle->name, recid, block);
  SecqAccess access(ctx);
  if (fifo_not_head(ctx, handle, recid)) return CO_RC_SECQ_REFUSED;
  co_trc2(ctx, 1, TRC_CO, __func__, "read input record %d", recid);
  SecqHeader hdr;
  if (uint16_t rc = read_rec(ctx, handle, {}, recid, hdr); rc != CO_OK) {
    co_trc2(ctx, 1, TRC_CO, __func__, "error %x reading record %d", rc, recid);
    return rc;
  }
  if (block >= hdr.nblks) {
    co_trc2(ctx, 4, TRC_CO, __func__, "not enough blocks in record %d", recid);
    return CO_RC_SECQ_NO_BLOCK;
  }
  const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(length, handle->file.blksize - SECQ_HDR_LEN));
  co_trc2(ctx, 1, TRC_CO, __func__, "copied %d bytes", n);
  uint16_t rc = secq_write_block_data(handle->file, recid, block, in_span(data, n), sync);
  return secq_check(ctx, handle->file, rc, true);
}

}  // namespace

uint16_t co_updblk_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t recid,
                        uint16_t block) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(update_block(ctx, handle, data, length, recid, block, SecqSync::now));
}

uint16_t co_update_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t recid) {
  return co_updblk_secq(ctx, handle, data, length, recid, 0);
}

uint16_t co_update_secq_later(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length,
                              uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(update_block(ctx, handle, data, length, recid, 0, SecqSync::later));
}

uint16_t co_xfer_secq(CO_CTX ctx, CO_QUEUE_REC* from, CO_QUEUE_REC* to, const void* data, uint16_t length,
                      uint16_t* recid, togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, from);
  secq_chk_handle(ctx, to);
  co_trc2(ctx, 1, TRC_CO, __func__, "xfer from queue %s to queue %s", from->name, to->name);
  SecqAccess access(ctx);
  uint16_t rc = transfer(ctx, from, to, data, length, recid, tg);
  if (from == secq_tokenq(ctx)) {
    co_trc2(ctx, 2, TRC_CO, __func__, "xfer from task tokenq: token semaphore cleared");
    co_clear_sema4(ctx, secq_token_mutex(ctx));
  }
  return co_trc_fn_.ret(rc);
}

uint16_t co_delelt_secq(CO_CTX ctx, CO_QUEUE_REC* handle, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  if (handle->mode[1] != 'X') {
    co_trc2(ctx, 4, TRC_CO, __func__, "access mode not 'X' for delete");
    return co_trc_fn_.ret(CO_RC_SECQ_REFUSED);
  }
  SecqAccess access(ctx);
  if (fifo_not_head(ctx, handle, recid)) return co_trc_fn_.ret(CO_RC_SECQ_REFUSED);
  uint16_t id = recid;
  return co_trc_fn_.ret(co_xfer_secq(ctx, handle, secq_systokq(ctx), nullptr, 0, &id, nullptr));
}

uint16_t co_purge_secq(CO_CTX ctx, CO_QUEUE_REC* handle) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  co_trc2(ctx, 1, TRC_CO, __func__, "purge queue %s", handle->name);
  if (handle->mode[1] != 'X') {
    co_trc2(ctx, 4, TRC_CO, __func__, "access mode not 'X' for delete");
    return co_trc_fn_.ret(CO_RC_SECQ_REFUSED);
  }
  uint16_t rc = CO_OK;
  while (rc == CO_OK) {
    SecqAccess access(ctx);
    uint16_t id = 0, len = 0;
    rc = co_geth_secq(ctx, handle, nullptr, &len, &id, nullptr, 0);
    if (rc == CO_OK || rc == CO_RC_SECQ_TRUNCATED) rc = co_xfer_secq(ctx, handle, secq_systokq(ctx), nullptr, 0, &id, nullptr);
  }
  return co_trc_fn_.ret(rc == CO_RC_SECQ_EMPTY ? CO_OK : rc);
}

uint16_t co_put_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t* recid,
                     togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  SecqAccess access(ctx);
  uint16_t tok_id = 0;
  togen tok{};
  if (uint16_t rc = take_free_token(ctx, tok_id, tok); rc != CO_OK) return co_trc_fn_.ret(rc);
  CO_QUEUE_REC* sys = secq_systokq(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "xfer from queue %s to queue %s", sys->name, handle->name);
  co_trc2(ctx, 1, TRC_CO, __func__, "read input record %d", tok_id);
  SecqHeader tok_hdr;
  if (uint16_t rc = read_rec(ctx, sys, {}, tok_id, tok_hdr); rc != CO_OK) {
    co_trc2(ctx, 1, TRC_CO, __func__, "error %x reading input record %d", rc, tok_id);
    return co_trc_fn_.ret(rc);
  }
  const SecqPointers before = *handle->file.ptr;
  uint32_t at = 0;
  if (uint16_t rc = reserve(ctx, handle, length, at)) return co_trc_fn_.ret(rc);  // the token stays free
  // The record first, on disk before the token leaves the free token queue:
  // a crash in between leaves two copies of the token, of which the
  // record's is the newer; never a record whose token is handed out again.
  uint16_t rc = write_new(ctx, handle, before, in_span(data, length), length, tok_hdr.token, tok_hdr.gen + 1, at,
                          SecqSync::now);
  if (rc != CO_OK) return co_trc_fn_.ret(rc);  // the token stays free
  togen made{tok_hdr.token, {0, 0}, tok_hdr.gen};
  inc_togen(ctx, &made);  // the free copy is obsolete from here on
  co_trc2(ctx, 1, TRC_CO, __func__, "delete input record %d", tok_id);
  secq_check(ctx, sys->file, secq_del_rec(sys->file, tok_id, tok_hdr.nblks, SecqSync::later), true);
  give_togen(tg, made.token, made.gen);
  if (recid) *recid = static_cast<uint16_t>(at);
  co_trc2(ctx, 1, TRC_CO, __func__, "output record id is %u", at);
  wake_reader(ctx, handle, at);
  return co_trc_fn_.ret(CO_OK);
}

namespace {

// An add (co_add_secq); `sync` later leaves the record's first block to the
// system when the token comes straight from the free token queue.
uint16_t add_record(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t* recid,
                    togen* tg, SecqSync sync) {
  secq_chk_handle(ctx, handle);
  CO_QUEUE_REC* tq = secq_tokenq(ctx);
  if (tq == nullptr) {
    co_trc2(ctx, 4, TRC_CO, __func__, "free token queue is not open");
    return CO_RC_SECQ_NO_TOKENQ;
  }
  SecqAccess access(ctx);
  uint16_t id = 0, len = 0;
  uint16_t rc = co_geth_secq(ctx, tq, nullptr, &len, &id, nullptr, 0);
  if (rc == CO_RC_SECQ_EMPTY) {
    // No token waits on the task's token queue: the record takes one
    // straight from the free token queue, as a put does, which spares the
    // token's own move into the task's queue (a journal, a copy and a
    // release, each flushed).
    SECQ_BATCH_REC rec{data, length, 0, {}};
    if ((rc = put_with_free_tokens(ctx, handle, &rec, 1, sync)) != CO_OK) return rc;
    give_togen(tg, rec.tg.token, rec.tg.gen);
    if (recid) *recid = rec.recid;
    return CO_OK;
  }
  // A token that co_get_token left there, or that an earlier add could not
  // move on, goes first: it moves on with the record, so that none stays
  // behind unused.
  co_get_token(ctx);
  rc = co_geth_secq(ctx, tq, nullptr, &len, &id, tg, 0);
  if (rc != CO_OK) {
    co_trc2(ctx, 4, TRC_CO, __func__, "clearing token semaphore after error");
    co_clear_sema4(ctx, secq_token_mutex(ctx));
    return rc;
  }
  rc = co_xfer_secq(ctx, tq, handle, data, length, &id, tg);
  if (rc == CO_OK && recid) *recid = id;
  return rc;
}

}  // namespace

uint16_t co_add_secq(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length, uint16_t* recid,
                     togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(add_record(ctx, handle, data, length, recid, tg, SecqSync::now));
}

uint16_t co_add_secq_later(CO_CTX ctx, CO_QUEUE_REC* handle, const void* data, uint16_t length,
                           uint16_t* recid, togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(add_record(ctx, handle, data, length, recid, tg, SecqSync::later));
}

uint16_t co_put_secq_batch(CO_CTX ctx, CO_QUEUE_REC* handle, SECQ_BATCH_REC* recs, uint16_t n) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  co_trc2(ctx, 1, TRC_CO, __func__, "put %hu records on queue %s", n, handle->name);
  SecqAccess access(ctx);
  if (n == 0) return co_trc_fn_.ret(CO_OK);
  return co_trc_fn_.ret(put_with_free_tokens(ctx, handle, recs, n));
}

uint16_t co_xfer_secq_batch(CO_CTX ctx, CO_QUEUE_REC* from, CO_QUEUE_REC* to, SECQ_BATCH_REC* recs, uint16_t n) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, from);
  secq_chk_handle(ctx, to);
  co_trc2(ctx, 1, TRC_CO, __func__, "xfer %hu records from queue %s to queue %s", n, from->name, to->name);
  SecqAccess access(ctx);
  if (n == 0) return co_trc_fn_.ret(CO_OK);
  if (from->mode[1] != 'X' || to == secq_systokq(ctx) || from == secq_tokenq(ctx)) {
    co_trc2(ctx, 4, TRC_CO, __func__, "no batch transfer between these queues");
    return co_trc_fn_.ret(CO_RC_SECQ_REFUSED);
  }
  std::vector<SecqHeader> src(n);
  std::vector<togen> tokens(n);
  for (uint32_t i = 0, head = from->file.ptr->head; i < n; head = recs[i].recid + src[i].nblks, ++i) {
    if (from->mode[0] == 'F' && recs[i].recid != head) {
      co_trc2(ctx, 4, TRC_CO, __func__, "record %hu is not next from the head", recs[i].recid);
      return co_trc_fn_.ret(CO_RC_SECQ_REFUSED);
    }
    if (uint16_t rc = read_rec(ctx, from, {}, recs[i].recid, src[i]); rc != CO_OK) return co_trc_fn_.ret(rc);
    tokens[i] = togen{src[i].token, {0, 0}, src[i].gen};
  }
  BatchSpace space;
  if (uint16_t rc = reserve_batch(ctx, to, recs, n, space)) return co_trc_fn_.ret(rc);
  // Where the new copies go, on disk before them (as for one transfer).
  std::vector<SecqJournal> journal(n);
  for (uint16_t i = 0; i < n; ++i)
    journal[i] = {to->name, tokens[i].token, to->file.blksize, static_cast<uint16_t>(space.at[i]), tokens[i].gen + 1};
  if (uint16_t rc = secq_check(ctx, to->file, secq_journal_write(secq_journal_path(ctx), journal), true)) {
    give_back_batch(to, space);
    return co_trc_fn_.ret(rc);
  }
  if (uint16_t rc = write_batch(ctx, to, space, recs, tokens)) return co_trc_fn_.ret(rc);  // the sources stay current
  const std::vector<uint16_t> sources = [&] {
    std::vector<uint16_t> ids(n);
    for (uint16_t i = 0; i < n; ++i) ids[i] = recs[i].recid;
    return ids;
  }();
  batch_written(ctx, to, space, recs, tokens);
  // The sources are obsolete from here on; their releases are on disk
  // before the next transfer overwrites the journal.
  for (uint16_t i = 0; i < n; ++i)
    secq_check(ctx, from->file, secq_del_rec(from->file, sources[i], src[i].nblks, SecqSync::later), true);
  secq_check(ctx, from->file, secq_commit(from->file), true);
  return co_trc_fn_.ret(CO_OK);
}
