// The converters of values that are not single keywords: global names,
// network and short ids, hardware and installation parameters, the
// multi-line and the protocol address of a target, a target and its
// procedure, queue ids, access keys, the compression algorithm, numbers and
// the sequence and recursion numbers of requests.
//
// Bounds: a text longer than the field or working copy it goes to is
// refused with the converter's own rc (ids over 8 characters, a protocol
// address over 267, a number that does not fit its width); nothing is cut
// and nothing is written past a field. The queue id, whose converter has no
// refusal, keeps at most its 15 characters.
//
// network_config as the protocol converter fills it (CFG_PROTOCOL):
//   0 protocol u16   2 the address text (host name, NetBIOS name, IPX
//   address, telephone number or SNA profile name), NUL-terminated;
//   the three-part SNA form: 11 netid  20 luname  29 lumode, each up to 8.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/qlon_conv.h"
#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/mbs.h"
#include "mora/co/tgcheck.h"
#include "mora/co/trace.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_gfn.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kIdLen8 = 8;
constexpr uint16_t kRcNetworkId = 204, kRcShortId = 189;
constexpr uint16_t kRcNoEquals = 18, kRcParmName = 30, kRcParmValue = 33;
constexpr uint16_t kRcAddrLong = 24;
constexpr uint16_t kRcProtocol = 484, kRcProtValue = 485, kRcNbiIpx = 524, kRcNbiIpxValue = 525,
                   kRcPhoneLong = 582;
constexpr uint16_t kRcTrgproc = 409, kRcTargetLong = 51, kRcProcUnknown = 451, kRcProcFallback = 158;
constexpr uint16_t kRcNoKey = 343;
constexpr uint16_t kRcAlgName = 13, kRcAlgParms = 14;
constexpr uint16_t kRcUlong = 31, kRcUshort = 16, kRcSeqNo = 52, kRcRecNo = 325;

constexpr size_t kProtocolCopyMax = 267;
constexpr size_t kHostMax = 255, kNbiMax = 16, kIpxMax = 48, kPhoneMax = 39, kSnaNameMax = 8;
constexpr size_t kNetidOff = 11 - 2, kLunameOff = 20 - 2, kLumodeOff = 29 - 2;  // within the address text
constexpr size_t kMaddrMax = kMaddrLen - 1;
constexpr size_t kQidMax = 15;
constexpr size_t kAlgNameMax = 12, kAlgParmsMax = 27, kAlgLookupMax = 8;
constexpr uint32_t kProcedureType = 0x10500000;

constexpr ConvKeywordEntry kProtocols[] = {
    {"APPC", CO_PROT_SNA}, {"TCP", CO_PROT_TCP}, {"NBI", CO_PROT_NBI}, {"IPX", CO_PROT_IPX}, {"ASYNC", CO_PROT_ASY},
    {nullptr, 0},
};
constexpr ConvKeywordEntry kAlgorithms[] = {{"SNA", 1}, {"LZW", 2}, {nullptr, 0}};

// The characters of an 8-byte id upper-cased in place and checked; the
// first character that fails ends the walk.
uint16_t id_field(CO_CTX ctx, const char* text, char* field8, bool network, uint16_t rc) {
  const char* fn = network ? "conv2int_networkid" : "conv2int_shortid";
  const char* shown = text != nullptr ? text : "";
  std::memset(field8, 0, kIdLen8);
  const size_t len = std::strlen(shown);
  if (len > kIdLen8) {
    CL_TRC(ctx, 4, fn, "Id too long %s", shown);
    return CLIM_ERROR(ctx, rc, "%s", shown);
  }
  std::memcpy(field8, shown, len);
  for (size_t i = 0; i < len;) {
    const size_t step = std::max<size_t>(1, co_mblen(ctx, field8 + i));
    field8[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(field8[i])));
    const unsigned char c = static_cast<unsigned char>(field8[i]);
    const bool ok = step == 1 && (std::isalnum(c) || (network && (c == '$' || c == '#' || c == '@')));
    if (!ok) {
      CL_TRC(ctx, 4, fn, "Invalid character in %s", shown);
      return CLIM_ERROR(ctx, rc, "%s", shown);
    }
    i += step;
  }
  return 0;
}

struct ParmLimits {
  size_t name_max;
  size_t value_max;
};

// Splits "name=value" at the first "=" and checks both lengths.
uint16_t name_value(CO_CTX ctx, const char* text, const ParmLimits& lim, std::string_view* name,
                    std::string_view* value) {
  const std::string_view whole = text != nullptr ? text : "";
  const size_t eq = whole.find('=');
  if (eq == std::string_view::npos) return CLIM_ERROR(ctx, kRcNoEquals, "%s", text ? text : "");
  *name = whole.substr(0, eq);
  *value = whole.substr(eq + 1);
  if (name->empty() || name->size() > lim.name_max) return CLIM_ERROR(ctx, kRcParmName, "%s|%zu", text, lim.name_max);
  if (value->empty() || value->size() > lim.value_max)
    return CLIM_ERROR(ctx, kRcParmValue, "%s|%zu", text, lim.value_max);
  return 0;
}

template <typename Entry>
uint16_t parameter(CO_CTX ctx, const char* text, const ParmLimits& lim, Entry* entry) {
  std::string_view name, value;
  if (uint16_t rc = name_value(ctx, text, lim, &name, &value); rc != 0) return rc;
  std::memset(entry, 0, sizeof *entry);
  std::memcpy(entry->name, name.data(), name.size());
  std::memcpy(entry->value, value.data(), value.size());
  return 0;
}

// Two messages for one refusal: the value's, then the whole text's.
uint16_t refuse_twice(CO_CTX ctx, uint16_t first, const char* value, uint16_t second, const char* text) {
  CLIM_ERROR(ctx, first, "%s", value);
  return CLIM_ERROR(ctx, second, "%s", text);
}

uint16_t sna_address(CO_CTX ctx, char* value, const char* text, char* address) {
  const char* fn = "conv2int_protocol";
  char* names[3] = {};
  int n = 0;
  for (char* p = value; p != nullptr; ++n) {
    if (n == 3) {
      CL_TRC(ctx, 4, fn, "Only three values allowed: failed converting string");
      return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
    }
    char* dot = std::strchr(p, '.');
    if (dot != nullptr) *dot = '\0';
    if (std::strlen(p) > kSnaNameMax) return refuse_twice(ctx, kRcProtValue, p, kRcProtocol, text);
    names[n] = p;
    p = dot != nullptr ? dot + 1 : nullptr;
  }
  if (n == 1) {
    std::strcpy(address, names[0]);
    return 0;
  }
  if (n == 2) {
    CL_TRC(ctx, 4, fn, "Error parsing the values: they must be three");
    return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
  }
  if (*names[2] == '\0') {
    CL_TRC(ctx, 4, fn, "Only three values allowed: failed converting string");
    return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
  }
  std::strcpy(address + kNetidOff, names[0]);
  std::strcpy(address + kLunameOff, names[1]);
  std::strcpy(address + kLumodeOff, names[2]);
  return 0;
}

uint16_t protocol_value(CO_CTX ctx, uint16_t protocol, char* value, const char* text, CFG_PROTOCOL* config) {
  const size_t len = std::strlen(value);
  char* address = config->address;
  switch (protocol) {
    case CO_PROT_TCP:
      if (len > kHostMax) return refuse_twice(ctx, kRcProtValue, value, kRcProtocol, text);
      if (!co_tcp_host_parses(value)) {
        CL_TRC(ctx, 4, "conv2int_protocol", "Neither an IP address nor a host name");
        return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
      }
      break;
    case CO_PROT_NBI:
    case CO_PROT_IPX:
      if (len == 0 || len > (protocol == CO_PROT_NBI ? kNbiMax : kIpxMax))
        return refuse_twice(ctx, kRcNbiIpxValue, value, kRcNbiIpx, text);
      break;
    case CO_PROT_ASY:
      if (len == 0) {
        CL_TRC(ctx, 4, "conv2int_protocol", "Telephone number missing");
        return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
      }
      if (len > kPhoneMax) return CLIM_ERROR(ctx, kRcPhoneLong, "%s|%zu", value, kPhoneMax);
      break;
    default:
      return sna_address(ctx, value, text, address);
  }
  std::memcpy(address, value, len + 1);
  return 0;
}

// Scans as "%llu" does: one value that fits `max`.
bool scan_number(const char* text, unsigned long long max, unsigned long long* value) {
  return text != nullptr && std::sscanf(text, "%llu", value) == 1 && *value <= max;
}

}  // namespace

uint16_t conv2int_gname(CO_CTX ctx, const char* text, dc_glob* glob) {
  switch (co_dot_to_glob(ctx, glob, text != nullptr ? text : "")) {
    case 0: return 0;
    case CO_RC_GLOB_EMPTY: return CLIM_ERROR(ctx, 285);
    case CO_RC_GLOB_TOO_LONG: return CLIM_ERROR(ctx, 154);
    case CO_RC_GLOB_TOKENS: return CLIM_ERROR(ctx, 22, "%s", text);
    default: return CLIM_ERROR(ctx, 122);
  }
}

uint16_t conv2int_networkid(CO_CTX ctx, const char* text, char* field8) {
  return id_field(ctx, text, field8, true, kRcNetworkId);
}

uint16_t conv2int_shortid(CO_CTX ctx, const char* text, char* field8) {
  return id_field(ctx, text, field8, false, kRcShortId);
}

uint16_t conv2int_hp(CO_CTX ctx, const char* text, DB_HW_PARM* parm) {
  return parameter(ctx, text, {80, 80}, parm);
}

uint16_t conv2int_ip(CO_CTX ctx, const char* text, DB_TRG_PARM* parm) {
  return parameter(ctx, text, {11, 49}, parm);
}

uint16_t conv2int_maddr(CO_CTX ctx, const char* text, char* address) {
  const char* fn = "conv2int_maddr";
  if (text == nullptr) return 0;
  size_t used = 0;
  for (const char* p = text; *p != '\0';) {
    const size_t run = std::strcspn(p, "*");
    if (run > kMaddrMax - used) {
      CL_TRC(ctx, 4, fn, "Addr too long");
      address[used] = '\0';
      return CLIM_ERROR(ctx, kRcAddrLong, "%zu", kMaddrMax);
    }
    std::memcpy(address + used, p, run);
    used += run;
    p += run;
    if (*p != '*') break;
    if (used == kMaddrMax) {
      CL_TRC(ctx, 4, fn, "Out of buffer");
      address[used] = '\0';
      return CLIM_ERROR(ctx, kRcAddrLong, "%zu", kMaddrMax);
    }
    address[used++] = '\n';
    ++p;
  }
  address[used] = '\0';
  return 0;
}

uint16_t conv2int_protocol(CO_CTX ctx, const char* text, CFG_PROTOCOL* config, uint16_t* defaults) {
  const char* fn = "conv2int_protocol";
  *defaults = 0;
  if (text == nullptr) {
    config->protocol = CO_PROT_TCP;
    *defaults = 1;
    return 0;
  }
  if (std::strlen(text) > kProtocolCopyMax) {
    CL_TRC(ctx, 4, fn, "Protocol and values too long");
    return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
  }
  std::string copy(text);
  const size_t colon = copy.find(':');
  if (colon == std::string::npos) {
    CL_TRC(ctx, 4, fn, "Protocol and values unrecognized because no separator found");
    return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
  }
  copy[colon] = '\0';
  int16_t index = -1;
  if (search_table(ctx, copy.data(), kProtocols, sizeof(ConvKeywordEntry), &index) != 0) {
    CL_TRC(ctx, 4, fn, "Invalid communication protocol type - %s", copy.c_str());
    return CLIM_ERROR(ctx, kRcProtocol, "%s", text);
  }
  const auto protocol = static_cast<uint16_t>(kProtocols[index].value);
  config->protocol = protocol;
  char* value = copy.data() + colon + 1;
  if (*value == '\0' && (protocol == CO_PROT_TCP || protocol == CO_PROT_SNA)) {
    *defaults = 1;
    return 0;
  }
  return protocol_value(ctx, protocol, value, text, config);
}

uint16_t conv2int_trgproc(CO_CTX ctx, char* text, char* target64, dc_glob* procedure, RBAPI_HANDLE* session) {
  std::memset(target64, 0, 64);
  co_init_glob(ctx, procedure);
  char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
  if (colon == nullptr) return CLIM_ERROR(ctx, kRcTrgproc, "%s", text ? text : "");
  *colon = '\0';
  const char* target = text;
  const char* proc = colon + 1;
  if (std::strlen(target) >= 64) {
    CLIM_ERROR(ctx, kRcTargetLong, "%s", target);
    return CLIM_ERROR(ctx, kRcTrgproc, "%s", target);
  }
  std::strcpy(target64, target);
  cat_entry_key key{};
  const uint16_t gfn = uc_build_gfn(ctx, proc, kProcedureType, &key, UC_GFN_DATA | UC_GFN_CHECK,
                                    reinterpret_cast<const uint8_t*>(session));
  if (gfn != 0) {
    CLIM_ERROR(ctx, kRcProcUnknown, "%s", proc);
    handle_uc_rc(ctx, gfn, kRcProcFallback, proc);
    return kRcProcUnknown;
  }
  if (conv2int_gname(ctx, proc, procedure) != 0) return CLIM_ERROR(ctx, kRcTrgproc, "%s", target);
  return 0;
}

void conv2int_qid(CO_CTX, const char* text, char* field16) {
  bytes::field_put(field16, kQidMax + 1, text != nullptr ? text : "");
}

uint16_t conv2int_ak(CO_CTX ctx, char* short_name, const ak_table* table, uint32_t* mask) {
  if (uc_conv_sh(ctx, short_name, table, mask) != 0) return CLIM_ERROR(ctx, kRcNoKey, "%s", short_name);
  return 0;
}

uint16_t conv2int_algrthm(CO_CTX ctx, const char* text, dc_compress* compress) {
  std::memset(compress, 0, sizeof *compress);
  if (text == nullptr) {
    compress->kind = DC_COMP_NONE;
    return 0;
  }
  if (std::strlen(text) <= kAlgLookupMax) {
    std::string copy(text);
    int16_t index = -1;
    if (search_table(ctx, copy.data(), kAlgorithms, sizeof(ConvKeywordEntry), &index) == 0) {
      if (kAlgorithms[index].value == 1) {
        compress->kind = DC_COMP_SCB;
        compress->name[0] = ' ';  // the prime character
      } else {
        compress->kind = DC_COMP_NAMED;
        std::strcpy(compress->name, DC_QLONLZW);
      }
      return 0;
    }
  }
  compress->kind = DC_COMP_NAMED;
  const std::string_view whole(text);
  const size_t blank = whole.find(' ');
  const std::string_view name = whole.substr(0, blank);
  if (name.empty() || name.size() > kAlgNameMax) return CLIM_ERROR(ctx, kRcAlgName, "%zu", kAlgNameMax);
  std::string_view parms = blank == std::string_view::npos ? std::string_view{} : whole.substr(blank);
  parms.remove_prefix(std::min(parms.find_first_not_of(' '), parms.size()));
  if (parms.size() > kAlgParmsMax) return CLIM_ERROR(ctx, kRcAlgParms, "%zu", kAlgParmsMax);
  name.copy(compress->name, name.size());
  parms.copy(compress->parms, parms.size());
  compress->ccsid = co_get_ccsid(ctx);
  return 0;
}

uint16_t conv2int_ulong(CO_CTX ctx, const char* text, uint32_t* number) {
  unsigned long long value = 0;
  if (!scan_number(text, UINT32_MAX, &value)) return clim_log_only(ctx, kRcUlong, "%s", text ? text : "");
  *number = static_cast<uint32_t>(value);
  return 0;
}

uint16_t conv2int_ushort(CO_CTX ctx, const char* text, uint16_t* number) {
  unsigned long long value = 0;
  if (!scan_number(text, UINT16_MAX, &value)) return clim_log_only(ctx, kRcUshort, "%s", text ? text : "");
  *number = static_cast<uint16_t>(value);
  return 0;
}

uint16_t conv2int_reqseqno(CO_CTX ctx, const char* text, uint32_t* seq_no) {
  if (text == nullptr || *text == '*') {
    *seq_no = 0;
    return 0;
  }
  for (const char* p = text; *p != '\0'; p = co_next_char(ctx, p)) {
    if (co_mblen(ctx, p) != 1 || !std::isdigit(static_cast<unsigned char>(*p))) {
      CL_TRC(ctx, 4, "conv2int_reqseqno", "Only numbers can be supplied as request number");
      return CLIM_ERROR(ctx, kRcSeqNo, "%s", text);
    }
  }
  uint32_t value = 0;
  if (conv2int_ulong(ctx, text, &value) != 0 || value == 0) return CLIM_ERROR(ctx, kRcSeqNo, "%s", text);
  *seq_no = value;
  return 0;
}

uint16_t conv2int_reqrecno(CO_CTX ctx, const char* text, uint16_t* rec_no) {
  if (text == nullptr) {
    *rec_no = 0;  // the last recursion
    return 0;
  }
  if (*text == '*') {
    *rec_no = 0xFFFF;
    return 0;
  }
  uint16_t value = 0;
  if (conv2int_ushort(ctx, text, &value) != 0 || value == 0) {
    CL_TRC(ctx, 4, "conv2int_reqrecno", "0 is an invalid request recursion number");
    return CLIM_ERROR(ctx, kRcRecNo, "%s", text);
  }
  *rec_no = value;
  return 0;
}
