// The message layout every check of the library shares: refusals carry the
// task correlator as their first insert (so a refusal can be traced back to
// the request that caused it), then the sense code or value, the dotted
// global names and the text of the request's type; system errors are
// KVXVL004E with a point code that tells where the failure happened.
#include <cstdio>

#include "mora/co/log.h"
#include "mora/co/msg/vl.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace vl {

std::string req_text(CO_CTX ctx, uint16_t type) {
  char buf[VL_REQ_STR_LEN];
  vl_get_req_str(ctx, type, buf);
  return buf;
}

std::string dotted(CO_CTX ctx, const dc_glob* name) {
  char buf[DC_GLOB_DOT_MAX + 16] = {};
  co_glob_to_dot(ctx, buf, name);
  return buf;
}

uint32_t sys_error(CO_CTX ctx, long point, unsigned long value) {
  co_log2(ctx, KVXVL004E, nullptr, CO_MSG_LOG, nullptr, "%ld|%lx", point, value);
  return VL_SYSTEM_ERROR;
}

}  // namespace vl

namespace {

uint16_t major(uint32_t sense) { return static_cast<uint16_t>(sense >> 16); }
uint16_t minor(uint32_t sense) { return static_cast<uint16_t>(sense & 0xFFFF); }

void copy_failing(dc_glob* failing, const dc_glob* name) {
  if (failing && name) *failing = *name;
}

}  // namespace

void vl_log_file5(CO_CTX ctx, uint16_t msg, const dc_glob* name, uint16_t type) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", vl::req_text(ctx, type).c_str(),
          vl::dotted(ctx, name).c_str());
}

void vl_log_filename(CO_CTX ctx, uint16_t msg, uint32_t sense, dc_glob* failing, const dc_glob* name, uint16_t type) {
  copy_failing(failing, name);
  co_log_corr(ctx, msg, "%4.4hx|%4.4hx|%s|%s", major(sense), minor(sense), vl::dotted(ctx, name).c_str(),
             vl::req_text(ctx, type).c_str());
}

void vl_log_file2(CO_CTX ctx, uint16_t msg, uint32_t sense, dc_glob* failing, const dc_glob* first,
                  const dc_glob* second, uint16_t type) {
  copy_failing(failing, first);
  co_log_corr(ctx, msg, "%4.4hx|%4.4hx|%s|%s|%s", major(sense), minor(sense), vl::dotted(ctx, first).c_str(),
             vl::dotted(ctx, second).c_str(), vl::req_text(ctx, type).c_str());
}

void vl_log_file3(CO_CTX ctx, uint16_t msg, uint32_t value, dc_glob* failing, const dc_glob* name, const char* text,
                  uint16_t type) {
  copy_failing(failing, name);
  co_log_corr(ctx, msg, "%lx|%s|%s|%s", static_cast<unsigned long>(value), vl::dotted(ctx, name).c_str(),
             text ? text : "", vl::req_text(ctx, type).c_str());
}

void vl_log_file4(CO_CTX ctx, uint16_t msg, uint32_t sense, const char* text, uint16_t type) {
  co_log_corr(ctx, msg, "%4.4hx|%4.4hx|%s|%s", major(sense), minor(sense), text ? text : "",
             vl::req_text(ctx, type).c_str());
}
