// The writer of the display converters (see qlon_disp_writer.h) and the
// converters of numbers, identifiers, parameters, addresses and composite
// records.
//
// disp_area (2048 bytes of the work area) and disp_pos belong to the task;
// no lock. Strings of records end at a zero byte within their field and are
// read bounded by it.
#include "cli/qlon_disp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/qlon_disp_writer.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"

namespace disp {

namespace {

// The longest prefix of `text` of whole characters that fits `room` bytes.
size_t fitting(CO_CTX ctx, std::string_view text, size_t room) {
  if (text.size() <= room) return text.size();
  size_t n = 0;
  while (n < room) {
    uint16_t step = co_mblen(ctx, text.data() + n);
    if (step == 0 || step == 0xFFFF) step = 1;
    if (n + step > room) break;
    n += step;
  }
  return n;
}

char* area_at(TWS* w) { return w->disp_area + std::min<size_t>(w->disp_pos, kAreaLen - 1); }

}  // namespace

char* put(CO_CTX ctx, std::string_view text) {
  TWS* w = tws_of(ctx);
  char* start = area_at(w);
  const size_t room = static_cast<size_t>(w->disp_area + kAreaLen - start) - 1;
  const size_t n = fitting(ctx, text, room);
  if (n) std::memmove(start, text.data(), n);
  start[n] = '\0';
  if (n < text.size())
    CL_TRC(ctx, 2, "disp", "Text cut to %zu of %zu bytes at the end of the display area", n, text.size());
  return start;
}

void finish(CO_CTX ctx, char* start, char** out, uint16_t mode) {
  TWS* w = tws_of(ctx);
  *out = start;
  const size_t end = static_cast<size_t>(start - w->disp_area) + std::strlen(start);
  if (mode == 0)
    w->disp_pos = 0;
  else
    w->disp_pos = static_cast<uint16_t>(std::min(mode == 2 ? end : end + 1, kAreaLen - 1));
}

void text(CO_CTX ctx, std::string_view t, char** out, uint16_t mode) { finish(ctx, put(ctx, t), out, mode); }

void textf(CO_CTX ctx, char** out, uint16_t mode, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  text(ctx, buffer, out, mode);
}

void append(CO_CTX ctx, std::string_view t) {
  char* ignored = nullptr;
  text(ctx, t, &ignored, 2);
}

std::string catalog_line(CO_CTX ctx, uint16_t msg_number, const char* format, ...) {
  // Only what is written is read: the buffers are not cleared beforehand
  // (a display runs this for every word of every line).
  char inserts[CO_LOG_TEXT_MAX];
  inserts[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(inserts, sizeof inserts, format, args);
    va_end(args);
  }
  char line[CO_LOG_TEXT_MAX];
  line[0] = '\0';
  // Kind 0: the text is only fetched; words carry level x and are never logged.
  if (format != nullptr)
    co_log2_notest(ctx, msg_number, line, CO_MSG_LOG, nullptr, "%s", inserts);
  else
    co_log2_notest(ctx, msg_number, line, CO_MSG_LOG, nullptr, nullptr);
  return line;
}

std::string_view word_of(std::string_view line) { return line.substr(std::min(kLeadLen, line.size())); }

char* put_line(CO_CTX ctx, std::string_view line, size_t lead) {
  char* start = put(ctx, line);
  return start + std::min(lead, std::strlen(start));
}

void word(CO_CTX ctx, uint16_t msg_number, char** out, uint16_t mode) {
  finish(ctx, put_line(ctx, catalog_line(ctx, msg_number), kLeadLen), out, mode);
}

std::string_view word_kept(CO_CTX ctx, uint16_t msg_number) {
  char* at = nullptr;
  word(ctx, msg_number, &at, 1);
  return at;
}

void literal(const char* constant, char** out) { *out = const_cast<char*>(constant); }

void trace_value(CO_CTX ctx, const char* fn, const char* format, ...) {
  if (!co_trc_test(ctx, 2, kClTrc)) return;
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  CL_TRC(ctx, 2, fn, "%s", buffer);
}

}  // namespace disp

namespace {

namespace bytes = co::bytes;

// Positions within network_config (see the protocol input converter).
constexpr size_t kSnaProfile = 0, kSnaNetid = 9, kSnaLuname = 18, kSnaLumode = 27, kSnaField = 9;
constexpr uint16_t kWordLzw = KVXCL548I, kWordSna = KVXCL547I;

std::string_view sna_field(const CFG_PROTOCOL& nc, size_t at, size_t width = kSnaField) {
  return bytes::field_get(nc.address + at, width);
}

}  // namespace

void conv2ext_ulong(CO_CTX ctx, uint32_t number, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_ulong", "Number is %lu", static_cast<unsigned long>(number));
  if (number == 0xFFFFFFFFu) return disp::text(ctx, "", text, disp_mode);
  disp::textf(ctx, text, disp_mode, "%lu", static_cast<unsigned long>(number));
}

void conv2ext_ushort(CO_CTX ctx, uint16_t number, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_ushort", "Number is %u", number);
  if (number == 0xFFFF) return disp::text(ctx, "", text, disp_mode);
  disp::textf(ctx, text, disp_mode, "%u", number);
}

void conv2ext_reqid(CO_CTX ctx, req_id id, const char* subreq_id, char** text, uint16_t disp_mode) {
  char built[CO_REQID_TEXT_LEN] = "";
  co_bld_reqid(ctx, &id, built);
  std::string t = built;
  if (subreq_id != nullptr && *subreq_id != '\0') t.append(" ").append(subreq_id);
  disp::text(ctx, t, text, disp_mode);
}

void conv2ext_snacor(CO_CTX ctx, const char* originator, const mrx_date* date, uint32_t seq_no, char** text,
                     uint16_t disp_mode) {
  char* start = disp::put(ctx, "");
  disp::append(ctx, std::string(originator) + " ");
  char* ignored = nullptr;
  conv2ext_date(ctx, date, &ignored, 2);
  disp::append(ctx, " " + std::to_string(seq_no));
  disp::finish(ctx, start, text, disp_mode);
}

void conv2ext_sense(CO_CTX ctx, uint16_t first, uint16_t second, char** text, uint16_t disp_mode) {
  disp::textf(ctx, text, disp_mode, "%4.4hx:%4.4hx", first, second);
}

void conv2ext_gname(CO_CTX ctx, const dc_glob* glob, char** text, uint16_t disp_mode) {
  char dotted[65] = "";
  co_glob_to_dot(ctx, dotted, glob);
  disp::text(ctx, bytes::field_get(dotted, sizeof dotted), text, disp_mode);
}

void conv2ext_hp(CO_CTX ctx, const DB_HW_PARM* parm, char** text, uint16_t disp_mode) {
  disp::text(ctx, std::string(bytes::field_get(parm->name)) + "=" + std::string(bytes::field_get(parm->value)), text,
             disp_mode);
}

void conv2ext_ip(CO_CTX ctx, const DB_TRG_PARM* parm, char** text, uint16_t disp_mode) {
  disp::text(ctx, std::string(bytes::field_get(parm->name)) + "=" + std::string(bytes::field_get(parm->value)), text,
             disp_mode);
}

void conv2ext_rgnren(CO_CTX ctx, const char* network, const char* target, char** text, uint16_t disp_mode) {
  disp::text(ctx, std::string(bytes::field_get(network, 8)) + "." + std::string(bytes::field_get(target, 8)), text,
             disp_mode);
}

void conv2ext_prot(CO_CTX ctx, CFG_PROTOCOL network_config, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_prot", "Protocol type is %u", network_config.protocol);
  std::string t;
  switch (network_config.protocol) {
    case CO_PROT_TCP:
    case CO_PROT_NBI:
    case CO_PROT_IPX:
    case CO_PROT_ASY:
      t = bytes::field_get(network_config.address);
      break;
    case CO_PROT_SNA:
      t = sna_field(network_config, kSnaProfile);
      if (t.empty()) {
        t = std::string(sna_field(network_config, kSnaNetid, 8)) + "." +
            std::string(sna_field(network_config, kSnaLuname, 8));
        if (network_config.address[kSnaLumode] != ' ')
          if (std::string_view mode = sna_field(network_config, kSnaLumode); !mode.empty()) t.append(".").append(mode);
      }
      break;
    default:
      break;
  }
  disp::text(ctx, t, text, disp_mode);
}

void conv2ext_algrthm(CO_CTX ctx, const dc_compress* compress, char** text, uint16_t disp_mode, uint16_t detail) {
  disp::trace_value(ctx, "conv2ext_algrthm", "Compression kind is %u", compress->kind);
  const std::string_view name = bytes::field_get(compress->name);
  if ((compress->kind == 2 && name == "QLONLZW") || compress->kind == 0) {
    if (compress->kind == 0)
      CL_TRC(ctx, 2, "conv2ext_algrthm", "NO_COMPRESS - internal error this type should never occur");
    return disp::word(ctx, kWordLzw, text, disp_mode);
  }
  if (compress->kind == 2) {
    std::string t(name);
    // The parameters run on into the byte behind their field.
    if (std::string_view parms = bytes::field_get(compress->parms, sizeof compress->parms + 1); !parms.empty())
      t.append(" ").append(parms);
    if (detail != 0) {
      char ccsid[32];
      std::snprintf(ccsid, sizeof ccsid, " (CCSID = %0#6x)", compress->ccsid);
      t += ccsid;
    }
    return disp::text(ctx, t, text, disp_mode);
  }
  if (detail == 0) return disp::word(ctx, kWordSna, text, disp_mode);
  if (compress->kind == 1) {
    const auto prime = static_cast<unsigned char>(compress->name[0]);
    return disp::textf(ctx, text, disp_mode, "SNA - prime char is %0#4x == %c", prime, prime);
  }
  conv2ext_ulong(ctx, compress->kind, text, disp_mode);
}

void conv2ext_catattr(CO_CTX ctx, uint8_t attribute, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_catattr", "Attribute is %#x", attribute);
  struct Kind {
    uint8_t kind;
    const char* name;
  };
  static constexpr Kind kKinds[] = {
      {1, "Net ID"},        {2, "LU Name"},        {3, "System Type"},
      {4, "Subtree Token"}, {16, "Ordered Chars"}, {17, "Ordered Numeric"},
      {18, "Ordered Date"}, {19, "Ordered Time"},  {20, "Ordered Generation"},
  };
  const Kind* kind =
      std::find_if(std::begin(kKinds), std::end(kKinds), [&](const Kind& k) { return k.kind == (attribute & 0x17); });
  if ((attribute & 0x28) != 0 || kind == std::end(kKinds)) return disp::textf(ctx, text, disp_mode, "%0#4x", attribute);
  std::string t = (attribute & 0x80) ? "Need not match, " : "Must match, ";
  t += (attribute & 0x40) ? "Generable, " : "Not generable, ";
  t += kind->name;
  disp::text(ctx, t, text, disp_mode);
}
