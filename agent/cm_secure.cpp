// The integrity check of a general change file, made before anything of it
// runs: the change-management process makes it before the driver call (whose
// pre-request command would otherwise run first) and the install driver as
// its first step.
//
// A change file carries a secure key in its envelope (32 bytes, all zero for
// none) made from the checksums of its objects in header order. The check
// asks the exit library whether the key is acceptable at all; with a key, it
// recomputes every object's checksum from its bytes in the change file (a
// remote object's bytes lie elsewhere: its header's value stands for it),
// compares it with the header's, and asks the exit library whether the
// checksums are those of the key. Every refusal is status 2, senses
// 089A/0000 and result 4001; nothing of the change file has been used then.
//
// Whatever the key, every stored object is checked before one is written
// (check_objects): its bytes must lie inside the file, and where the builder
// gave the checksum of its stored bytes (crc_in_cf; 0 is none, as in change
// files built before) they must give it. A damaged object is named and
// nothing of the change file is installed. The install driver checks them as
// its first step, and the change-management process before it runs anything
// of a change file that driver installs.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "agent/cmdp.h"
#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/objcrc.h"
#include "mora/co/trace.h"
#include "outside/kvxcx/kvxcx.h"

namespace {

constexpr uint16_t kRemoteObject = 0x20;

bool key_is_set(const char* key) {
  return std::any_of(key, key + CM_SECURE_KEY_LEN, [](char c) { return c != 0; });
}

uint16_t refuse(CO_CTX ctx, uint16_t msg, const char* dotted, CM_RESULT* result) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  cm_set_failed(result, cm_senses(0x089A, 0x0000));
  return CM_RC_FILE_ERR;
}

// The checksum of one object as the change file holds it.
uint16_t object_crc(CO_CTX ctx, cfhandle* cf, const ag_moh_info& moh, uint32_t* crc) {
  if (moh.objtype & kRemoteObject) {
    co_trc2(ctx, 3, TRC_CM, "check_secure", "the object is remote");
    *crc = moh.crc_in_cf;
    return 0;
  }
  uint16_t rc = co_get_crc(ctx, cf->handle, int32_t(moh.obj_offset), moh.obj_length, crc);
  if (rc) co_trc2(ctx, 3, TRC_CM, "check_secure", "the co_get_crc failed with rc = %hx", rc);
  return rc;
}

// The install driver that unpacks the general driver part (and checks its
// objects before it writes).
bool installed_by_kvxcmi(const CF_ENVELOPE& env) {
  const std::string_view drv = co::bytes::field_get(env.install_drv);
  return drv.size() == 6 && std::equal(drv.begin(), drv.end(), "kvxcmi", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

uint16_t check_secure(CO_CTX ctx, cfhandle* cf, const char* key, const dc_glob* glob, uint16_t totobjects,
                      const char* cf_path, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  char dotted[80] = {};
  co_glob_to_dot(ctx, dotted, glob);
  co_trc2(ctx, 3, TRC_CM, "check_secure", "num of entries in the vector %u", unsigned(totobjects));
  uint16_t refused = 0;
  cx_check_secure_key(key, CM_SECURE_KEY_LEN, &refused);
  if (refused) {
    co_trc2(ctx, 3, TRC_CM, "check_secure", "cx_check_secure_key: the change file is not installable");
    return co_trc_fn_.ret(refuse(ctx, KVXCM669E, dotted, result));
  }
  if (!key_is_set(key)) return co_trc_fn_.ret(0);
  co_trc2(ctx, 3, TRC_CM, "check_secure", "secure key set");
  if (totobjects == 0) {
    co_trc2(ctx, 3, TRC_CM, "check_secure", "return because no objects in change file");
    return co_trc_fn_.ret(0);
  }
  std::vector<uint32_t> crcs(totobjects, 0);
  for (uint16_t i = 0; i < totobjects; ++i) {
    ag_moh_info moh{};
    if (uint16_t rc = cc_ag_read_moh(ctx, cf, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &moh)) {
      cm_log_file_err(ctx, rc, cf_path, nullptr, result, CM_SENSE_SET_CM);
      return co_trc_fn_.ret(CM_RC_FILE_ERR);
    }
    if (object_crc(ctx, cf, moh, &crcs[i])) return co_trc_fn_.ret(CM_RC_FILE_ERR);
    if (moh.crc_in_cf != crcs[i]) {
      co_trc2(ctx, 3, TRC_CM, "check_secure", "the object %s was found corrupted", moh.target_name);
      co_trc2(ctx, 3, TRC_CM, "check_secure", "crc in micro object = %u, crc in change file = %u",
              unsigned(moh.crc_in_cf), unsigned(crcs[i]));
      return co_trc_fn_.ret(refuse(ctx, KVXCM670E, dotted, result));
    }
  }
  refused = 0;
  cx_check_crcs(crcs.data(), totobjects, key, CM_SECURE_KEY_LEN, &refused);
  if (refused == 1) {
    co_trc2(ctx, 3, TRC_CM, "check_secure", "cx_check_crcs: the change file is not installable");
    return co_trc_fn_.ret(refuse(ctx, KVXCM671E, dotted, result));
  }
  return co_trc_fn_.ret(0);
}

uint16_t check_objects(CO_CTX ctx, cfhandle* cf, uint16_t totobjects, const char* cf_path, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  int32_t end = 0, here = 0;
  if (uint16_t rc = co_lseek(ctx, cf->handle, 0, 2, &end)) {
    cm_log_file_err(ctx, rc, cf_path, nullptr, result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
  const uint64_t size = static_cast<uint64_t>(std::max<int32_t>(end, 0));
  auto damaged = [&](const ag_moh_info& moh, const char* why) {
    co_log2(ctx, KVXCM680E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", cf_path, moh.target_name, why);
    cm_set_failed(result, cm_senses(0x089A, 0x0000));
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  };
  for (uint16_t i = 0; i < totobjects; ++i) {
    ag_moh_info moh{};
    if (uint16_t rc = cc_ag_read_moh(ctx, cf, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &moh)) {
      cm_log_file_err(ctx, rc, cf_path, nullptr, result, CM_SENSE_SET_CM);
      return co_trc_fn_.ret(CM_RC_FILE_ERR);
    }
    moh.target_name[sizeof moh.target_name - 1] = '\0';
    if (moh.objtype & kRemoteObject) continue;  // its bytes lie elsewhere
    if (uint64_t{moh.obj_offset} + moh.obj_length > size)
      return damaged(moh, "its data lies beyond the end of the file");
    if (moh.crc_in_cf == 0) continue;
    uint32_t crc = 0;
    if (uint16_t rc = co_get_crc(ctx, cf->handle, int32_t(moh.obj_offset), moh.obj_length, &crc)) {
      cm_log_file_err(ctx, rc, cf_path, nullptr, result, CM_SENSE_SET_CM);
      return co_trc_fn_.ret(CM_RC_FILE_ERR);
    }
    if (crc != moh.crc_in_cf) {
      co_trc2(ctx, 3, TRC_CM, "check_objects", "crc in micro object = %u, crc in change file = %u",
              unsigned(moh.crc_in_cf), unsigned(crc));
      return damaged(moh, "its bytes do not give the checksum of its header");
    }
  }
  co_lseek(ctx, cf->handle, 0, 0, &here);
  return co_trc_fn_.ret(0);
}

uint16_t check_secure(CO_CTX ctx, const char* cf_path, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  cfhandle cf{};
  cf.handle = -1;
  CF_ENVELOPE env{};
  if (uint16_t rc = cc_open(ctx, cf_path, CO_O_RDONLY | CO_O_DENYWR, CC_OPEN_READ, nullptr, &cf, &env)) {
    cm_log_file_err(ctx, rc, cf_path, nullptr, result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
  uint16_t rc = 0;
  AG_UNPK_HEADER hdr{};
  // The stored objects are checked here as the install driver would check
  // them, so that a damaged file runs nothing (its pre-request command runs
  // before that driver); another driver's part has a layout of its own, and
  // the driver part of a change file in two parts lies in the second one,
  // which its driver is given by name.
  const bool general = installed_by_kvxcmi(env) && env.split_flag == 0;
  if (key_is_set(env.secure_key) || general) {
    rc = cc_ag_open_drv(ctx, &cf);
    if (rc == 0) rc = cc_ag_read_hdr(ctx, &cf, &hdr);
    if (rc) {
      cm_log_file_err(ctx, rc, cf_path, nullptr, result, CM_SENSE_SET_CM);
      rc = CM_RC_FILE_ERR;
    }
  }
  if (rc == 0) rc = check_secure(ctx, &cf, env.secure_key, &env.global_name, hdr.totobjects, cf_path, result);
  if (rc == 0 && general) rc = check_objects(ctx, &cf, hdr.totobjects, cf_path, result);
  cc_ag_close_drv(ctx, &cf);
  cc_close(ctx, &cf);
  return co_trc_fn_.ret(rc);
}
