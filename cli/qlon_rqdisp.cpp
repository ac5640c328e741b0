// The layouts of the request listing: one listed item (a request-handler
// queue entry, a root request, a function or plan entry, a server or a
// target subrequest) as lines of the message catalog, each with the text
// of one display converter as its insert.
//
// Blocks of each item by display mode:
//   item         short  base  details  statistics       closing separator
//   queue entry    -    yes    yes        -             always
//   root           -    yes    yes    separator, block  without 0x01
//   function      yes   yes    yes    separator, block  without 0x01
//   server        yes   yes     -     separator, block  without 0x01
//   target        yes   yes     -         -             without 0x01
//
// Record offsets read here:
//   queue entry: request id 56, submitted 160 (8), application id 196,
//     weekly 212, recursion kind 214, recursion values 216 (4) and 220,
//     monthly 224, expiration 228 (8), priority 380, most recursion
//     severity 384, stop on overlap 386, status 404, type 414, flags 416,
//     files 628, uncatalogued name 1178, disconnect mode 4958, ends that
//     set it aside 4962 (filled in by the listing), vectors;
//     its starting mode from its ordered-list flags at 376 (held or
//     released), which the root keeps at 3580, not from the entry flags
//     at 416 (send or retrieve)
//   root: type 88, name 90, submitted 3364, second date 3372, application
//     id 3400, weekly 3416, recursion 3418, 3420 (4), 3424, monthly 3428,
//     expiration 3432, plan name 3440, plan text 3516, flags 3580,
//     priority 3584, severity 3588, overlap 3590, counters 3656 (10 x u16),
//     status flag 3692, status 3696, error level 3698, plan word 3700,
//     plan origin 3708
//   function: subrequest 88, files 104, uncatalogued name 654, windows 1264
//     and 1272, window flag 1280, flags 1292, type 1296, condition 4380,
//     counters by domain 5156, by target 5178, disconnect mode 5312,
//     status 5314, error level 5316, correlator 5320 (64) 5384 (date) 5392
//     (u32), plan entry dates 5384 and 9684
//   server: server 104, name 172, counters 430, status 452, error level 454
//   target: server 104, target 168, name 236, status 492, error level 494,
//     sense 496 (u32), completed 512 (8), report flag 520, report message
//     number 532, its inserts 556
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_lsrq.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/vector.h"

namespace {

namespace bytes = co::bytes;

uint16_t u16(const uint8_t* r, size_t at) { return bytes::load16le(r + at); }
uint32_t u32(const uint8_t* r, size_t at) { return bytes::load32le(r + at); }
std::string text_at(const uint8_t* r, size_t at, size_t width) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(r + at), width));
}
date_time datime_at(const uint8_t* r, size_t at) {
  date_time dt;
  std::memcpy(&dt, r + at, sizeof dt);
  return dt;
}
req_id id_at(const uint8_t* r, size_t at) {
  req_id id;
  std::memcpy(&id, r + at, sizeof id);
  return id;
}

// A converter's text, taken before the next conversion overwrites it.
template <typename Convert>
std::string text_of(Convert convert) {
  char* text = nullptr;
  convert(&text);
  return text != nullptr ? text : "";
}

void line(CO_CTX ctx, uint16_t msg, const std::string& insert) { clim_show(ctx, msg, {insert}); }
void separator(CO_CTX ctx) { clim_show(ctx, KVXCL950I, {}); }
void number_line(CO_CTX ctx, uint16_t msg, uint32_t n) {
  line(ctx, msg, text_of([&](char** t) { conv2ext_ulong(ctx, n, t, 0); }));
}
void datime_line(CO_CTX ctx, uint16_t msg, const date_time& dt) {
  line(ctx, msg, text_of([&](char** t) { conv2ext_datime(ctx, &dt, t, 0); }));
}
void reqid_line(CO_CTX ctx, const uint8_t* r, size_t at, const char* subreq) {
  line(ctx, KVXCL995I, text_of([&](char** t) { conv2ext_reqid(ctx, id_at(r, at), subreq, t, 0); }));
}

// The fields of a base block.
struct Base {
  date_time when;
  uint16_t type;
  uint32_t flags;
  std::string name;
  uint16_t status, status_flag;
  uint16_t set_aside_ends = 0;  // a queue entry the request handler set aside
};
void display_base(CO_CTX ctx, const Base& b) {
  datime_line(ctx, KVXCL996I, b.when);
  line(ctx, KVXCL997I, text_of([&](char** t) { conv2ext_qetype(ctx, b.type, b.flags, t, 0); }));
  line(ctx, KVXCL998I, b.name);
  const std::string status = text_of([&](char** t) { conv2ext_reqstat(ctx, b.status, t, b.status_flag, 0); });
  // The list element keeps only the count; what the last end was is in the log.
  if (b.set_aside_ends != 0)
    clim_show(ctx, KVXCLN02I, {status, std::to_string(b.set_aside_ends)});
  else
    line(ctx, KVXCL999I, status);
}

// The fields of a details block, where they lie in a record.
struct DetailsAt {
  size_t flags, priority, kind, weekly, monthly, values, second, expiration, severity, overlap, appl;
};
constexpr DetailsAt kQueueDetails{376, 380, 214, 212, 224, 216, 220, 228, 384, 386, 196};
constexpr DetailsAt kRootDetails{3580, 3584, 3418, 3416, 3428, 3420, 3424, 3432, 3588, 3590, 3400};
constexpr uint16_t kNoDiscMode = 0xFFFF;

void display_recursion(CO_CTX ctx, const uint8_t* r, const DetailsAt& at) {
  const uint16_t kind = u16(r, at.kind);
  const uint8_t* values = r + at.values;
  switch (kind) {
    case 1:
      number_line(ctx, KVXCLA25I, values[2]);
      number_line(ctx, KVXCLC79I, values[1]);
      number_line(ctx, KVXCLC80I, values[0]);
      break;
    case 2:
      number_line(ctx, KVXCLA26I, values[3]);
      number_line(ctx, KVXCLD30I, u16(r, at.second) & 0xFF);
      break;
    case 3: line(ctx, KVXCLA23I, text_of([&](char** t) { conv2ext_week_sched(ctx, r[at.weekly], t, 0); })); break;
    case 4:
      line(ctx, KVXCLA24I, text_of([&](char** t) { conv2ext_month_sched(ctx, u32(r, at.monthly), t, 0); }));
      break;
    default: {
      const std::string n = std::to_string(kind);
      line(ctx, KVXCLC27I, n);
      co_log2(ctx, KVXCLA27E, nullptr, CO_MSG_LOG, nullptr, "%s", n.c_str());
    }
  }
  number_line(ctx, KVXCLC59I, u16(r, at.severity));
  line(ctx, KVXCLC60I, text_of([&](char** t) { conv2ext_true_false(ctx, u16(r, at.overlap) != 1 ? 1 : 0, t, 0); }));
  datime_line(ctx, KVXCLA28I, datime_at(r, at.expiration));
}

// `r` holds every field but the disconnect mode, which is given.
void display_details(CO_CTX ctx, const uint8_t* r, const DetailsAt& at, uint16_t disc_mode) {
  if (disc_mode != kNoDiscMode)
    line(ctx, KVXCLE84I, text_of([&](char** t) { conv2ext_disc_mode(ctx, disc_mode, t, 0); }));
  line(ctx, KVXCLA21I, text_of([&](char** t) { conv2ext_start_mode(ctx, static_cast<uint16_t>(u32(r, at.flags)), t, 0); }));
  line(ctx, KVXCLA22I, text_of([&](char** t) { conv2ext_true_false(ctx, u16(r, at.priority), t, 0); }));
  if (u16(r, at.kind) != 0) display_recursion(ctx, r, at);
  line(ctx, KVXCLC30I, text_at(r, at.appl, 16));
}

// Counters a to j from `at`; the two differences wrap as the u16 counters do.
void display_stats(CO_CTX ctx, const uint8_t* r, size_t at) {
  uint16_t c[10];
  for (size_t i = 0; i < 10; ++i) c[i] = u16(r, at + 2 * i);
  number_line(ctx, KVXCLA05I, c[0]);
  const uint16_t ended = static_cast<uint16_t>(c[2] - c[8]);
  const uint16_t running = static_cast<uint16_t>(c[0] - (c[9] + c[7] + c[1]));
  const std::pair<uint16_t, uint16_t> rows[] = {{KVXCLA06I, ended}, {KVXCLA07I, c[3]},   {KVXCLA08I, c[4]},
                                                {KVXCLA09I, c[5]},  {KVXCLA10I, c[6]},   {KVXCLA11I, running},
                                                {KVXCLA12I, c[7]},  {KVXCLA13I, c[8]},   {KVXCLA14I, c[9]}};
  for (const auto& [msg, n] : rows)
    if (n != 0) number_line(ctx, msg, n);
}

void display_short(CO_CTX ctx, const std::string& item, uint16_t status, uint16_t level, uint16_t mode) {
  const std::string status_text = text_of([&](char** t) { conv2ext_reqstat(ctx, status, t, level != 0, 0); });
  char padded[80];
  std::snprintf(padded, sizeof padded, "%-12s", item.c_str());
  std::string inserts = std::string(padded) + "|" + status_text + "|";
  inserts += level != 0 ? "(|" + std::to_string(level) + "|)" : "||";
  co_log2_notest(ctx, (mode & kDispFirst) ? KVXCLA15I : KVXCLA16I, nullptr, CO_MSG_STDOUT, nullptr, "%s",
                 inserts.c_str());
}

// The nested short lists use no window and no filter but the request's.
ReqSelection nested(const uint8_t* r, const char* subreq) {
  ReqSelection sel;
  std::memcpy(&sel.id, r, sizeof sel.id);
  if (subreq != nullptr) sel.subreq = subreq;
  return sel;
}

std::string gname_at(CO_CTX ctx, const uint8_t* r, size_t at) {
  dc_glob glob;
  std::memcpy(&glob, r + at, sizeof glob);
  return text_of([&](char** t) { conv2ext_gname(ctx, &glob, t, 0); });
}

std::string files_name(CO_CTX ctx, const uint8_t* r, size_t files, size_t uncatalogued) {
  char name[DC_GLOB_DOT_MAX + 1] = {};
  co_get_glob_name(ctx, name, r + files);
  return name[0] != '\0' ? std::string(name) : text_at(r, uncatalogued, 256);
}

bool plan_of_origin(const uint8_t* root, uint16_t word) {
  return u16(root, 88) == rqrec::kPlanType && u16(root, 3708) == word;
}

// A stored report message as text; when the message service is busy (it
// is logging already), its number and inserts as they are stored.
std::string report_text(CO_CTX ctx, uint16_t number, const std::string& inserts) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->recursive_logging != 0) return std::to_string(number) + " " + inserts;
  std::snprintf(tcb->log_parm_str, sizeof tcb->log_parm_str, "%s", inserts.c_str());
  char out[CO_LOG_TEXT_MAX] = "";
  co_log(ctx, number, out, CO_MSG_LOG, nullptr, 0);
  constexpr size_t kFlagsLead = 8;  // the flags before the name
  return std::strlen(out) > kFlagsLead ? std::string(out + kFlagsLead) : std::to_string(number) + " " + inserts;
}

// A completed send or retrieve without a date shows "not available".
bool completed_send(const uint8_t* funct, uint16_t status) {
  const uint16_t type = u16(funct, 1296);
  if ((type != 9 && type != 10) || (u32(funct, 1292) & 0x1) == 0) return false;
  for (uint16_t s : {0x201, 0x401, 0x101, 0x102, 0x103, 0x104})
    if (status == s) return true;
  return false;
}

}  // namespace

uint16_t display_enq_req(CO_CTX ctx, const uint8_t* entry, size_t len, uint16_t mode) {
  if (mode & kDispBase) {
    reqid_line(ctx, entry, 56, nullptr);
    display_base(ctx, {datime_at(entry, 160), u16(entry, 414), u32(entry, 416), files_name(ctx, entry, 628, 1178),
                       u16(entry, 404), 0, u16(entry, 4962)});
    std::vector<uint8_t> copy(entry, entry + len);
    const auto* v = static_cast<const uint8_t*>(co_v_struc_ptr(ctx, copy.data(), static_cast<uint32_t>(len), V_TARGET_LIST));
    if (v != nullptr) {
      const size_t data_len = u16(v - 2, 0);
      const size_t n = std::min<size_t>(u16(v, 0), data_len >= 4 ? (data_len - 4) / 64 : 0);
      for (size_t i = 0; i < n; ++i) line(ctx, i == 0 ? KVXCLC28I : KVXCLC29I, text_at(v, 4 + 64 * i, 64));
    }
  }
  if (mode & kDispDetails) display_details(ctx, entry, kQueueDetails, u16(entry, 4958));
  separator(ctx);
  return 0;
}

uint16_t display_req(CO_CTX ctx, const uint8_t* root, uint16_t mode) {
  const bool plan = u16(root, 88) == rqrec::kPlanType;
  if (mode & kDispBase) {
    reqid_line(ctx, root, 0, nullptr);
    display_base(ctx, {datime_at(root, 3364), u16(root, 88), u32(root, 3580), text_at(root, 90, 256), u16(root, 3696),
                       u16(root, 3692)});
    number_line(ctx, KVXCLA00I, u16(root, 3698));
  }
  if (mode & kDispDetails) {
    datime_line(ctx, KVXCLA20I, datime_at(root, 3372));
    display_details(ctx, root, kRootDetails, kNoDiscMode);
    if (plan) {
      number_line(ctx, KVXCLA35I, u16(root, 3700));
      line(ctx, KVXCLC61I, text_at(root, 3516, 64));
      line(ctx, KVXCLA30I, gname_at(ctx, root, 3440));
    }
  }
  if (mode & kDispStats) {
    separator(ctx);
    line(ctx, KVXCLA04I, "");
    display_stats(ctx, root, 3656);
    uint32_t n = 0;
    list_subreqs(ctx, nested(root, "*"), kDispShort, &n);
  }
  if ((mode & kDispShort) == 0) separator(ctx);
  return 0;
}

uint16_t display_subreq(CO_CTX ctx, const uint8_t* root, const uint8_t* funct, uint16_t mode) {
  const std::string subreq = text_at(funct, 88, 16);
  if (mode & kDispShort) display_short(ctx, subreq, u16(funct, 5314), u16(funct, 5316), mode);
  const bool remote_plan = plan_of_origin(root, 0);
  if (mode & kDispBase) {
    reqid_line(ctx, funct, 0, subreq.c_str());
    line(ctx, KVXCLD68I, text_of([&](char** t) {
           mrx_date date;
           std::memcpy(&date, funct + 5384, sizeof date);
           conv2ext_snacor(ctx, text_at(funct, 5320, 64).c_str(), &date, u32(funct, 5392), t, 0);
         }));
    display_base(ctx, {datime_at(remote_plan ? funct : root, remote_plan ? 5384 : 3364), u16(funct, 1296),
                       u32(funct, 1292), files_name(ctx, funct, 104, 654), u16(funct, 5314), u16(root, 3692)});
    number_line(ctx, KVXCLA00I, u16(funct, 5316));
  }
  if (mode & kDispDetails) {
    datime_line(ctx, KVXCLA20I, datime_at(remote_plan ? funct : root, remote_plan ? 9684 : 3372));
    display_details(ctx, root, kRootDetails, u16(funct, 5312));
    line(ctx, KVXCLA31I, "");
    const date_time first = datime_at(funct, 1264), second = datime_at(funct, 1272);
    line(ctx, KVXCLD77I, text_of([&](char** t) { conv2ext_time_window(ctx, &first, t, KVXCLD78I, 0); }));
    line(ctx, KVXCLD76I, text_of([&](char** t) { conv2ext_time_window(ctx, &second, t, KVXCLD74I, 0); }));
    clim_show(ctx, u16(funct, 1280) == 1 ? KVXCLD79I : KVXCLD80I, {});
    if (plan_of_origin(root, 1)) {
      line(ctx, KVXCLA32I, text_at(funct, 4380, 256));
    } else {
      line(ctx, KVXCLC61I, text_at(root, 3516, 64));
      line(ctx, KVXCLA30I, gname_at(ctx, root, 3440));
    }
  }
  if (mode & kDispStats) {
    separator(ctx);
    line(ctx, KVXCLA17I, "");
    display_stats(ctx, funct, 5156);
    uint32_t n = 0;
    ReqSelection sel = nested(funct, subreq.c_str());
    list_srv_reqs(ctx, sel, kDispShort, &n);
    separator(ctx);
    line(ctx, KVXCLA18I, "");
    display_stats(ctx, funct, 5178);
    list_trg_reqs(ctx, sel, kDispShort, &n, {});
  }
  if ((mode & kDispShort) == 0) separator(ctx);
  return 0;
}

uint16_t display_srv_req(CO_CTX ctx, const uint8_t* root, const uint8_t* funct, const uint8_t* server, uint16_t mode) {
  const std::string subreq = text_at(server, 88, 16), name = text_at(server, 104, 64);
  if (mode & kDispShort) display_short(ctx, name, u16(server, 452), u16(server, 454), mode);
  if (mode & kDispBase) {
    reqid_line(ctx, server, 0, subreq.c_str());
    line(ctx, KVXCLA01I, name);
    display_base(ctx, {datime_at(root, 3364), u16(funct, 1296), u32(funct, 1292), text_at(server, 172, 256),
                       u16(server, 452), 0});
    number_line(ctx, KVXCLA00I, u16(server, 454));
  }
  if (mode & kDispStats) {
    separator(ctx);
    line(ctx, KVXCLA18I, "");
    display_stats(ctx, server, 430);
    uint32_t n = 0;
    list_trg_reqs(ctx, nested(server, subreq.c_str()), kDispShort, &n, {name});
  }
  if ((mode & kDispShort) == 0) separator(ctx);
  return 0;
}

uint16_t display_trg_req(CO_CTX ctx, const uint8_t* root, const uint8_t* funct, const uint8_t* target, uint16_t mode) {
  const std::string subreq = text_at(target, 88, 16), name = text_at(target, 168, 64);
  const uint16_t status = u16(target, 492);
  if (mode & kDispShort) display_short(ctx, name, status, u16(target, 494), mode);
  if (mode & kDispBase) {
    reqid_line(ctx, target, 0, subreq.c_str());
    line(ctx, KVXCLA01I, text_at(target, 104, 64));
    line(ctx, KVXCLA02I, name);
    display_base(ctx, {datime_at(root, 3364), u16(funct, 1296), u32(funct, 1292), text_at(target, 236, 256), status, 0});
    number_line(ctx, KVXCLA00I, u16(target, 494));
    const uint32_t sense = u32(target, 496);
    line(ctx, KVXCLA03I, text_of([&](char** t) {
           conv2ext_sense(ctx, static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense & 0xFFFF), t, 0);
         }));
    if (u16(target, 512) != 0)
      datime_line(ctx, KVXCLA29I, datime_at(target, 512));
    else if (completed_send(funct, status))
      line(ctx, KVXCLA29I, text_of([&](char** t) { conv2ext_notav(ctx, t, 0); }));
    if (u16(target, 520) == 1) line(ctx, KVXCLA19I, report_text(ctx, u16(target, 532), text_at(target, 556, 1024)));
  }
  if ((mode & kDispShort) == 0) separator(ctx);
  return 0;
}
