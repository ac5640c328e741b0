// TLS identities of a test's own making, for the tests of who a peer is:
// every test installation holds the kit's one identity (the own certificate,
// which fits every name and role), so that a test that wants a peer with
// another name or role gives one installation an identity of its own and
// writes the other's trusted.pem by hand, labels and all (mora/co/tls.h).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "mora/co/tls.h"

namespace tls_identity {

namespace fs = std::filesystem;

inline fs::path tls_dir(const fs::path& install) { return install / "tls"; }
inline fs::path own_cert(const fs::path& install) { return tls_dir(install) / "own.pem"; }

// Replaces the identity of installation `install` with a new one for the
// installation `name` (the common name of its certificate), which takes
// the certificate of `trusted` (an installation) as its only peer.
inline void make_own(const fs::path& install, const std::string& name, const fs::path& trusted) {
  std::error_code ec;
  fs::create_directories(install, ec);
  fs::remove(tls_dir(install) / "own.pem", ec);
  fs::remove(tls_dir(install) / "own.key", ec);
  ASSERT_EQ(co::tls::make_identity(co::tls::identity_dir(install.string() + "/"), name), 0) << name;
  fs::remove(tls_dir(install) / "trusted.pem", ec);
  fs::copy_file(own_cert(trusted), tls_dir(install) / "trusted.pem", ec);
  ASSERT_FALSE(ec) << ec.message();
}

// The text of a trusted.pem entry: the certificate of installation
// `install`, after the label line `label` ("role: server"; none when
// empty).
inline std::string entry(const fs::path& install, const std::string& label = "") {
  std::ifstream in(own_cert(install));
  std::ostringstream text;
  if (!label.empty()) text << label << "\n";
  text << in.rdbuf();
  return text.str();
}

// Makes installation `install`'s trusted.pem `text` whole (a replaced file
// is read again at the next session of a running program).
inline void trust_only(const fs::path& install, const std::string& text) {
  const fs::path to = tls_dir(install) / "trusted.pem", scratch = tls_dir(install) / "trusted.pem.new";
  {
    std::ofstream out(scratch, std::ios::trunc);
    out << text;
  }
  std::error_code ec;
  fs::rename(scratch, to, ec);
  ASSERT_FALSE(ec) << ec.message();
}

}  // namespace tls_identity
