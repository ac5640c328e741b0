// The plan library storing a plan on a server of the tests, as ADDPLN does:
// shared by the road tests that need a catalogued plan.
#pragma once

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnprof.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/servers.h"

namespace road {

// In a task of `server`: a local session of `user` (no password, as on the
// server machine), `text` written to `profile`, read and stored by the plan
// library (catalogued, its file stored, committed). Throws as servers::require_ok.
inline void store_plan_profile(CO_CTX ctx, const std::string& server, const std::string& user,
                               const std::filesystem::path& profile, const std::string& text) {
  rb_blocks::On on(server, user, RB_CLIENT_CLI, 2, 0);
  on.server = server;
  rb_blocks::Bytes logon = rb_blocks::on_block(on);
  servers::require_ok(rb_api(ctx, logon.data()), "logon");
  uint8_t session[8] = {};
  std::memcpy(session, logon.data() + RB_OFF_HANDLE, sizeof session);
  msg_test::write_file(profile, text);
  auto plan = std::make_unique<pln_summary>();
  std::memset(plan.get(), 0, sizeof *plan);
  servers::require_ok(uc_read_pln_prof(ctx, profile.c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), "uc_read_pln_prof");
  servers::require_ok(uc_write_pln(ctx, 1, session, plan.get(), 0, nullptr, 0, 100, nullptr, nullptr), "uc_write_pln");
  uc_clear_pln(ctx, plan.get());
}

}  // namespace road
