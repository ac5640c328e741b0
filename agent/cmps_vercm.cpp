// The verification file kvxswcms: one section per change file verified.
//
//   GLOBAL NAME:                  <dotted name>
//   CHANGE FILE TYPE:             <type name>
//   PRODUCT:                                       per product
//       TAG:                      <tag>            always
//       REVISION: / ARCHITECTURE: / VENDOR TAG: / TITLE   when not empty
//       FILESET:                                   per fileset
//           TAG:                  <tag>            always
//           REVISION: / TITLE                      when not empty
//           STATE:                <state text>     always
//   <empty line>                                   end of the products
//   [missing objects: see verify_uctl]
//   OLD CM STATUS:                <state text>
//   NEW CM STATUS:                <state text>
//   <empty line>
//
// Every labelled line is a 30-character label field, the value and a line
// feed. A state text is made of catalog texts (the state table below); a
// fileset's is built under the mask byte that cx_vercm gives back.
#include <cstring>
#include <string>
#include <string_view>

#include "agent/cmps_verify.h"
#include "mora/cc/cc_prd.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/msg/cmps.h"
#include "outside/kvxcx/kvxcx.h"

namespace {

namespace bytes = co::bytes;

struct StateKey {
  uint8_t key;
  uint16_t msg;
};
constexpr StateKey kStates[] = {
    {1, KVXCL565I},  {2, KVXCL568I},  {3, KVXCL566I},  {4, KVXCL569I},    {5, KVXCL567I},    {6, KVXCL570I},
    {7, KVXCL727I},  {10, KVXCL574I}, {11, KVXCL792I}, {12, KVXCL793I},   {0x20, KVXCL728I}, {0x40, KVXCL729I},
};

std::string key_text(CO_CTX ctx, uint8_t key) {
  for (const StateKey& k : kStates)
    if (k.key == key) return ver_msg_text(ctx, k.msg);
  return ver_msg_text(ctx, KVXCM508I);
}

template <size_t N>
std::string_view field(const char (&f)[N]) {
  return bytes::field_get(f, N);
}

struct Writer {
  CO_CTX ctx;
  int32_t file;
  const char* path;
  CM_RESULT* result;

  uint16_t raw(std::string_view text) {
    if (uint16_t rc = co_write(ctx, file, text.data(), static_cast<uint16_t>(text.size()))) {
      cm_log_file_err(ctx, rc, path, nullptr, result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    return 0;
  }
  uint16_t line(std::string_view label, std::string_view value) {
    std::string text(label);
    text.resize(VER_LABEL_LEN, ' ');
    text.append(value);
    text.push_back('\n');
    return raw(text);
  }
  // A line of an optional value: none when the value is empty.
  uint16_t optional(std::string_view label, std::string_view value) { return value.empty() ? 0 : line(label, value); }
};

uint16_t write_fileset(Writer& out, const char* type_name, const dc_product& product, VER_FILESET& fs,
                       uint8_t* state_out) {
  if (uint16_t rc = out.line("    FILESET:", "")) return rc;
  if (uint16_t rc = out.line("        TAG:", field(fs.tag))) return rc;
  if (uint16_t rc = out.optional("        REVISION:", field(fs.revision))) return rc;
  if (uint16_t rc = out.optional("        TITLE", field(fs.title))) return rc;
  if (uint16_t rc = cx_vercm(type_name, &product, &fs, state_out)) return rc;
  return write_cm_status_tag(out.ctx, "        STATE:", fs.state, *state_out, fs.flag == 1, false, out.file, out.path,
                             out.result);
}

uint16_t write_product(Writer& out, const char* type_name, dc_product& p, uint8_t* state_out) {
  if (uint16_t rc = out.line("PRODUCT:", "")) return rc;
  if (uint16_t rc = out.line("    TAG:", field(p.tag))) return rc;
  if (uint16_t rc = out.optional("    REVISION:", field(p.revision))) return rc;
  if (uint16_t rc = out.optional("    ARCHITECTURE:", field(p.architecture))) return rc;
  if (uint16_t rc = out.optional("    VENDOR TAG:", field(p.vendor_tag))) return rc;
  if (uint16_t rc = out.optional("    TITLE", field(p.title))) return rc;
  for (DC_LIST_ELEMENT* e = p.filesets.first; e != nullptr; e = e->next)
    if (uint16_t rc = write_fileset(out, type_name, p, *static_cast<VER_FILESET*>(e->data), state_out)) return rc;
  return 0;
}

}  // namespace

std::string ver_msg_text(CO_CTX ctx, uint16_t msg_number) {
  char out[CO_LOG_TEXT_MAX] = {};
  co_log2_notest(ctx, msg_number, out, CO_MSG_LOG, nullptr, nullptr);
  const char* colon = std::strchr(out, ':');
  std::string text = colon != nullptr ? colon + 1 : "";
  text.erase(0, text.find_first_not_of(" \t"));
  return text.empty() ? "Status not in message catalog" : text;
}

std::string ver_state_text(CO_CTX ctx, uint8_t s, uint8_t m, bool replaced) {
  if (replaced) return ver_msg_text(ctx, KVXCM509I);
  std::string text;
  if ((s & m & 0x20) != 0) text += key_text(ctx, 0x20);
  if ((s & m & 0x40) != 0) text += key_text(ctx, 0x40);
  if ((s & 0x0F) != 0 && (m & 0x0F) != 0) {
    if ((s & 0x80) == 0 && (m & 0x80) != 0) text += ver_msg_text(ctx, KVXCL806I);
    text += key_text(ctx, s & 0x0F);
  } else {
    text += ver_msg_text(ctx, (s & 0x80) != 0 || (m & 0x80) == 0 ? KVXCL571I : KVXCL572I);
  }
  return text;
}

uint16_t write_cm_status_tag(CO_CTX ctx, const char* label, uint8_t state, uint8_t mask, bool replaced,
                             bool empty_line, int32_t file, const char* path, CM_RESULT* result) {
  Writer out{ctx, file, path, result};
  if (uint16_t rc = out.line(label, ver_state_text(ctx, state, mask, replaced))) return rc;
  return empty_line ? out.raw("\n") : 0;
}

uint16_t write_vercm(CO_CTX ctx, const char* dotted, const char* type_name, DC_LIST* ext, int32_t file,
                     const char* path, CM_RESULT* result) {
  Writer out{ctx, file, path, result};
  if (uint16_t rc = out.line("GLOBAL NAME:", dotted)) return rc;
  if (uint16_t rc = out.line("CHANGE FILE TYPE:", type_name)) return rc;
  // The exit's answer carries over from one fileset to the next.
  uint8_t state_out = 0xFF;
  for (DC_LIST_ELEMENT* e = ext->first; e != nullptr; e = e->next)
    if (uint16_t rc = write_product(out, type_name, *static_cast<dc_product*>(e->data), &state_out)) return rc;
  return out.raw("\n");
}
