// The CPI-C verbs over loopback TCP (see cpic.h for their meaning and
// cpic_wire.h for the frames).
//
// Conversations live in a table of this process, locked only to find, add
// or end one (the verbs of one conversation come from one thread); the
// 8-byte conversation id holds the slot (4 bytes) and the slot's generation
// (4 bytes), so an id of an ended conversation never reaches a later one. States:
//   initialized --cmallc ok--> send
//   (accepted)  -------------> receive
//   send --cmrcv--> receive (the kept record goes with the send status)
// The frames of one sending turn are gathered (Conversation::unsent) and
// written together when the partner must see them: at the turn, a flush,
// an end or an error, or once kGather bytes wait. The bytes and their order
// on the wire are those of one write a frame; a partner that only reads
// wakes once for a turn's small records instead of once a record.
//   receive --record with status send, or the partner's 'E'--> send
//   send --partner's 'E'--> receive
//   any --cmdeal, or the partner's end ('X', a record with deallocation,
//        the stream's end)--> gone (the slot is freed)
#include "platform/cpic/cpic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cpic/attach.h"
#include "platform/cpic/cpic_wire.h"
#include "platform/stream_io.h"
#include "platform/sysinfo.h"

namespace {

using namespace plat::cpic;

enum class State { initialized, send, receive };

struct Conversation {
  bool used = false;
  uint32_t generation = 0;
  int fd = -1;
  State state = State::initialized;
  std::string partner_lu, mode, tp;
  CM_INT32 deallocate_type = CM_DEALLOCATE_SYNC_LEVEL;
  std::optional<std::vector<uint8_t>> kept;  // the last Send_Data's record
  std::vector<uint8_t> unsent;               // frames given, not yet written
  FrameReader reader;                        // what the partner sent, frame by frame
  Frame in;                                  // the frame being received
  size_t in_offset = 0;
  size_t record_end = 0;                     // the end of its logical record being received
  bool have_in = false;
  bool rts = false;
};

// The table is locked only to find, add or end a conversation: a verb's
// socket calls run outside it, so one thread's Receive never holds up
// another thread's conversation.
std::mutex table_lock;

// At most this much waits unwritten; a segment of a large object goes at once.
constexpr size_t kGather = 16 * 1024;
std::vector<std::shared_ptr<Conversation>> table;
std::vector<std::string> local_tps;

std::string trimmed(const unsigned char* text, size_t max) {
  std::string s(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), max));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::shared_ptr<Conversation> find(const unsigned char* id) {
  uint32_t slot = 0, generation = 0;
  std::memcpy(&slot, id, 4);
  std::memcpy(&generation, id + 4, 4);
  std::lock_guard guard(table_lock);
  if (slot >= table.size() || !table[slot]->used || table[slot]->generation != generation) return nullptr;
  return table[slot];
}

Conversation& add(unsigned char* id) {
  std::lock_guard guard(table_lock);
  auto free_slot = std::find_if(table.begin(), table.end(), [](const auto& c) { return !c->used; });
  uint32_t generation = 1;
  if (free_slot == table.end()) {
    free_slot = table.insert(table.end(), nullptr);
  } else {
    generation = (*free_slot)->generation + 1;
  }
  *free_slot = std::make_shared<Conversation>();
  Conversation& c = **free_slot;
  c.used = true;
  c.generation = generation;
  const uint32_t slot = static_cast<uint32_t>(free_slot - table.begin());
  std::memcpy(id, &slot, 4);
  std::memcpy(id + 4, &generation, 4);
  return c;
}

void drop(Conversation& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.unsent.clear();
  std::lock_guard guard(table_lock);
  c.used = false;
}

// The code of a socket failure: the partner gone ends the conversation as
// its node would; anything else is the product's own error, errno kept.
CM_INT32 failure(Conversation& c, int err) {
  if (err == -1 || err == EPIPE || err == ECONNRESET || err == EPROTO) {
    drop(c);
    return CM_DEALLOCATED_ABEND_SVC;
  }
  errno = err;
  return CM_PRODUCT_SPECIFIC_ERROR;
}

// Writes the frames gathered so far, in one write.
int write_unsent(Conversation& c) {
  if (c.unsent.empty()) return 0;
  const int err = plat::send_all(c.fd, c.unsent.data(), c.unsent.size());
  c.unsent.clear();
  return err;
}

// Gathers the kept record, if any, with `flags`; an empty record when
// there is none but the flags say something.
int gather_kept(Conversation& c, uint8_t flags) {
  if (!c.kept && flags == 0) return 0;
  const std::vector<uint8_t> record = c.kept.value_or(std::vector<uint8_t>{});
  c.kept.reset();
  return append_frame(c.unsent, kFrameData, flags, record.data(), static_cast<uint32_t>(record.size()));
}

// Sends the kept record as gather_kept does, and everything gathered with it.
int send_kept(Conversation& c, uint8_t flags) {
  if (int err = gather_kept(c, flags)) return err;
  return write_unsent(c);
}

// Writes what was gathered, then the code frame `type`, in one write.
int send_code_frame(Conversation& c, uint8_t type, int32_t code) {
  (void)append_code_frame(c.unsent, type, code);
  return write_unsent(c);
}

// Takes the partner's 'Q', 'E' or 'X' frames that wait while this side
// sends: 0 when none turned the conversation, else the code they give.
CM_INT32 take_partner_signals(Conversation& c) {
  for (;;) {
    pollfd p{c.fd, POLLIN, 0};
    if (!c.reader.pending() && ::poll(&p, 1, 0) <= 0) return CM_OK;
    Frame f;
    if (int err = c.reader.read(c.fd, f)) return failure(c, err);
    if (f.type == kFrameRts) {
      c.rts = true;
    } else if (f.type == kFrameError) {
      // What was given before the kept record is the partner's, as if
      // written at once.
      c.kept.reset();
      if (int err = write_unsent(c)) return failure(c, err);
      c.state = State::receive;
      return frame_code(f);
    } else if (f.type == kFrameEnd) {
      const CM_INT32 code = frame_code(f);
      drop(c);
      return code;
    } else {
      drop(c);
      return CM_DEALLOCATED_ABEND_SVC;  // data while this side sends: the partner broke the protocol
    }
  }
}

CM_INT32 rts_of(Conversation& c) {
  const bool r = c.rts;
  c.rts = false;
  return r ? CM_REQ_TO_SEND_RECEIVED : CM_REQ_TO_SEND_NOT_RECEIVED;
}

int connect_to(const std::string& lu) {
  std::string host;
  uint16_t port = 0;
  if (!lu_address(lu, host, port)) return -2;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The attach side checks that a conversation comes from its LU's address.
  std::string own_host;
  uint16_t own_port = 0;
  const std::optional<std::string> own = plat::platform_setting("cpic", "lu");
  if (own && lu_address(*own, own_host, own_port)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, own_host.c_str(), &from.sin_addr) == 1)
      (void)::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  plat::cpic::no_delay(fd);
  plat::cpic::pace(fd);
  return fd;
}

}  // namespace

int WinCPICStartup(uint16_t version, void*) { return version == kCpicVersion ? 0 : WCPICVERNOTSUPPORTED; }

bool WinCPICCleanup() { return true; }

void cminit(unsigned char* conv_id, const unsigned char* sym_dest, CM_INT32* rc) {
  const std::optional<std::string> side = plat::platform_setting("cpic.side", trimmed(sym_dest, 8));
  std::istringstream words(side.value_or(""));
  std::string lu, mode, tp;
  if (!(words >> lu >> mode >> tp) || lu.size() > 17 || mode.size() > 8) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  Conversation& c = add(conv_id);
  c.partner_lu = lu;
  c.mode = mode;
  c.tp = tp;
  *rc = CM_OK;
}

void cmsct(const unsigned char* conv_id, const CM_INT32* conv_type, CM_INT32* rc) {
  const std::shared_ptr<Conversation> c = find(conv_id);
  *rc = c == nullptr ? CM_PROGRAM_PARAMETER_CHECK
        : c->state != State::initialized ? CM_PROGRAM_STATE_CHECK
        : *conv_type != CM_BASIC_CONVERSATION ? CM_PROGRAM_PARAMETER_CHECK
                                              : CM_OK;
}

void xcscst(const unsigned char* conv_id, const CM_INT32* security_type, CM_INT32* rc) {
  const std::shared_ptr<Conversation> c = find(conv_id);
  *rc = c == nullptr ? CM_PROGRAM_PARAMETER_CHECK
        : c->state != State::initialized ? CM_PROGRAM_STATE_CHECK
        : *security_type != XC_SECURITY_NONE ? CM_PROGRAM_PARAMETER_CHECK
                                             : CM_OK;
}

void cmallc(const unsigned char* conv_id, CM_INT32* rc) {
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr || c->state != State::initialized) {
    *rc = c == nullptr ? CM_PROGRAM_PARAMETER_CHECK : CM_PROGRAM_STATE_CHECK;
    return;
  }
  const int fd = connect_to(c->partner_lu);
  if (fd < 0) {
    // An LU the side information names but no table knows is a parameter
    // error; one that does not answer may answer later.
    *rc = fd == -2 ? CM_PARAMETER_ERROR : CM_ALLOCATE_FAILURE_RETRY;
    drop(*c);
    return;
  }
  c->fd = fd;
  AllocateRequest request{plat::platform_setting("cpic", "lu").value_or(""), c->mode, c->tp};
  const std::vector<uint8_t> payload = allocate_payload(request);
  Frame reply;
  int err = write_frame(fd, kFrameAllocate, 0, payload.data(), static_cast<uint32_t>(payload.size()));
  if (err == 0) err = read_frame(fd, reply);
  if (err != 0 || reply.type != kFrameAllocReply || frame_code(reply) < 0) {
    *rc = CM_ALLOCATE_FAILURE_RETRY;
    drop(*c);
    return;
  }
  *rc = frame_code(reply);
  if (*rc != CM_OK) {
    drop(*c);  // an allocation that failed leaves no conversation
    return;
  }
  c->state = State::send;
}

void cmflus(const unsigned char* conv_id, CM_INT32* rc) {
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr || c->state == State::initialized) {
    *rc = c == nullptr ? CM_PROGRAM_PARAMETER_CHECK : CM_PROGRAM_STATE_CHECK;
    return;
  }
  const int err = c->state == State::send ? send_kept(*c, 0) : 0;
  *rc = err == 0 ? CM_OK : failure(*c, err);
}

void cmsltp(const unsigned char* tp_name, const CM_INT32* length, CM_INT32* rc) {
  std::lock_guard guard(table_lock);
  if (*length < 1 || *length > 64) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  std::string tp(reinterpret_cast<const char*>(tp_name), static_cast<size_t>(*length));
  if (std::find(local_tps.begin(), local_tps.end(), tp) == local_tps.end()) local_tps.push_back(std::move(tp));
  *rc = CM_OK;
}

void cmaccp(unsigned char* conv_id, CM_INT32* rc) {
  const char* attached = std::getenv(kAttachVariable);
  if (attached == nullptr) {
    *rc = CM_PROGRAM_STATE_CHECK;  // no conversation waits for this process
    return;
  }
  // The conversation is taken once; a second accept finds none.
  const int fd = std::atoi(attached);
  ::unsetenv(kAttachVariable);
  Frame f;
  AllocateRequest request;
  if (read_frame(fd, f) != 0 || f.type != kFrameAllocate || !parse_allocate(f.data, request) ||
      (!local_tps.empty() && std::find(local_tps.begin(), local_tps.end(), request.tp) == local_tps.end())) {
    ::close(fd);
    *rc = CM_PROGRAM_STATE_CHECK;
    return;
  }
  Conversation& c = add(conv_id);
  c.fd = fd;
  c.state = State::receive;
  c.partner_lu = request.lu;
  c.mode = request.mode;
  c.tp = request.tp;
  *rc = CM_OK;
}

void cmwait(const unsigned char* conv_id, CM_INT32* conv_rc, CM_INT32* rc) {
  // Accept completes at once here: nothing is ever outstanding.
  *rc = find(conv_id) == nullptr ? CM_PROGRAM_STATE_CHECK : CM_OK;
  *conv_rc = CM_OK;
}

namespace {

void extract(const unsigned char* conv_id, std::string Conversation::*field, unsigned char* out, CM_INT32* length,
             CM_INT32* rc) {
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  const std::string& value = (*c).*field;
  std::memcpy(out, value.data(), value.size());
  *length = static_cast<CM_INT32>(value.size());
  *rc = CM_OK;
}

}  // namespace

void cmepln(const unsigned char* conv_id, unsigned char* lu_name, CM_INT32* length, CM_INT32* rc) {
  extract(conv_id, &Conversation::partner_lu, lu_name, length, rc);
}

void cmemn(const unsigned char* conv_id, unsigned char* mode_name, CM_INT32* length, CM_INT32* rc) {
  extract(conv_id, &Conversation::mode, mode_name, length, rc);
}

void cmsdt(const unsigned char* conv_id, const CM_INT32* deallocate_type, CM_INT32* rc) {
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  const CM_INT32 t = *deallocate_type;
  if (t != CM_DEALLOCATE_SYNC_LEVEL && t != CM_DEALLOCATE_FLUSH && t != CM_DEALLOCATE_ABEND) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  c->deallocate_type = t;
  *rc = CM_OK;
}

void cmdeal(const unsigned char* conv_id, CM_INT32* rc) {
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  int err = 0;
  if (c->deallocate_type == CM_DEALLOCATE_ABEND) {
    if (c->fd >= 0) err = send_code_frame(*c, kFrameEnd, CM_DEALLOCATED_ABEND);
  } else if (c->state == State::send) {
    err = send_kept(*c, kDeallocAttached);
  } else if (c->state == State::receive) {
    *rc = CM_PROGRAM_STATE_CHECK;  // only the sending side ends normally
    return;
  }
  drop(*c);
  // The conversation is gone either way; a partner already gone took it.
  *rc = err == 0 || err == EPIPE || err == ECONNRESET ? CM_OK : (errno = err, CM_PRODUCT_SPECIFIC_ERROR);
}

void cmsend(const unsigned char* conv_id, const unsigned char* buffer, const CM_INT32* send_length,
            CM_INT32* rts_received, CM_INT32* rc) {
  *rts_received = CM_REQ_TO_SEND_NOT_RECEIVED;
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr || *send_length < 0 || *send_length > kCpicMaxBuffer) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  if (c->state != State::send) {
    *rc = CM_PROGRAM_STATE_CHECK;
    return;
  }
  if (const CM_INT32 signal = take_partner_signals(*c); signal != CM_OK) {
    *rc = signal;
    return;
  }
  int err = gather_kept(*c, 0);
  if (err == 0 && c->unsent.size() >= kGather) err = write_unsent(*c);
  if (err != 0) {
    *rc = failure(*c, err);
    return;
  }
  c->kept.emplace(buffer, buffer + *send_length);
  *rts_received = rts_of(*c);
  *rc = CM_OK;
}

namespace {

// The next record of a receiving conversation into c.in: 0, or the code
// that ends the receive (the partner's 'E' or 'X', a failure).
CM_INT32 next_record(Conversation& c) {
  for (;;) {
    Frame f;
    if (int err = c.reader.read(c.fd, f)) return failure(c, err);
    if (f.type == kFrameRts) {
      c.rts = true;
      continue;
    }
    if (f.type == kFrameData) {
      // A frame that goes on with the last record of the one before is that
      // record's rest to its end: it begins with no length.
      const bool goes_on = (c.in.flags & kRecordGoesOn) != 0;
      c.in = std::move(f);
      c.in_offset = 0;
      c.record_end = goes_on ? c.in.data.size() : 0;
      c.have_in = true;
      return CM_OK;
    }
    const CM_INT32 code = frame_code(f);
    if (f.type == kFrameError) {
      c.state = State::send;
      return code;
    }
    drop(c);
    return f.type == kFrameEnd ? code : CM_DEALLOCATED_ABEND_SVC;
  }
}

}  // namespace

// The end of the logical record that begins at c.in_offset: a basic
// conversation's Receive takes one record of what the partner's Send_Data
// gave, by the record's 2-byte length (its high bit is the structure's
// continuation flag, no part of the length). Data that is no chain of
// records (a length below 2 or past the frame) and a buffer-mode partner's
// data go on to the end of the frame.
size_t logical_end(const Conversation& c) {
  const std::vector<uint8_t>& d = c.in.data;
  const size_t at = c.in_offset;
  if ((c.in.flags & kBufferData) || d.size() - at < 2) return d.size();
  const size_t ll = static_cast<size_t>((d[at] << 8 | d[at + 1]) & 0x7FFF);
  return ll >= 2 && ll <= d.size() - at ? at + ll : d.size();
}

void cmrcv(const unsigned char* conv_id, unsigned char* buffer, const CM_INT32* requested_length,
           CM_INT32* data_received, CM_INT32* received_length, CM_INT32* status_received, CM_INT32* rts_received,
           CM_INT32* rc) {
  *data_received = CM_NO_DATA_RECEIVED;
  *received_length = 0;
  *status_received = CM_NO_STATUS_RECEIVED;
  *rts_received = CM_REQ_TO_SEND_NOT_RECEIVED;
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr || *requested_length < 0) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  if (c->state == State::initialized) {
    *rc = CM_PROGRAM_STATE_CHECK;
    return;
  }
  if (c->state == State::send) {  // the direction turns: the partner may send
    if (int err = send_kept(*c, CM_SEND_RECEIVED)) {
      *rc = failure(*c, err);
      return;
    }
    c->state = State::receive;
  }
  if (!c->have_in) {
    if (const CM_INT32 code = next_record(*c); code != CM_OK) {
      if (c->used) *rts_received = rts_of(*c);
      *rc = code;
      return;
    }
  }
  if (c->in_offset == c->record_end) c->record_end = logical_end(*c);
  const size_t left = c->record_end - c->in_offset;
  const size_t n = std::min(left, static_cast<size_t>(*requested_length));
  if (n > 0) std::memcpy(buffer, c->in.data.data() + c->in_offset, n);
  c->in_offset += n;
  *received_length = static_cast<CM_INT32>(n);
  const uint8_t flags = c->in.flags;
  const bool frame_done = c->in_offset == c->in.data.size();
  const bool record_done = c->in_offset == c->record_end && !(frame_done && (flags & kRecordGoesOn));
  if (flags & kBufferData) {
    *data_received = n > 0 ? CM_DATA_RECEIVED : CM_NO_DATA_RECEIVED;
  } else if (!c->in.data.empty()) {
    *data_received = record_done ? CM_COMPLETE_DATA_RECEIVED : CM_INCOMPLETE_DATA_RECEIVED;
  }
  *rts_received = rts_of(*c);
  *rc = CM_OK;
  // The status and a deallocation come with the frame's last record.
  if (!frame_done) return;
  c->have_in = false;
  *status_received = flags & kStatusMask;
  if (*status_received == CM_SEND_RECEIVED) c->state = State::send;
  if (flags & kDeallocAttached) {
    drop(*c);
    *rc = CM_DEALLOCATED_NORMAL;
  }
}

void cmserr(const unsigned char* conv_id, CM_INT32* rts_received, CM_INT32* rc) {
  *rts_received = CM_REQ_TO_SEND_NOT_RECEIVED;
  const std::shared_ptr<Conversation> c = find(conv_id);
  if (c == nullptr || c->state == State::initialized) {
    *rc = c == nullptr ? CM_PROGRAM_PARAMETER_CHECK : CM_PROGRAM_STATE_CHECK;
    return;
  }
  // In send state the record kept is dropped and the partner's next receive
  // is told; in receive state what the partner sent and this side has not
  // read is purged. Either way this side may send afterwards.
  const CM_INT32 code = c->state == State::send ? CM_PROGRAM_ERROR_NO_TRUNC : CM_PROGRAM_ERROR_PURGING;
  c->kept.reset();
  c->have_in = false;
  c->in = Frame{};
  if (int err = send_code_frame(*c, kFrameError, code)) {
    *rc = failure(*c, err);
    return;
  }
  c->state = State::send;
  *rts_received = rts_of(*c);
  *rc = CM_OK;
}
