// The logon window hands the connection's boxes back when it goes: the
// connection outlives it, and a box shown after the logon (by a program
// that never names an owner of its own) must not be owned by a window
// that no longer exists.
#include <gtest/gtest.h>

#include <memory>

#include "guiutil/swplogon.h"
#include "guiutil/swsrvcon.h"
#include "guiutil/tests/sw_app.h"

namespace {

class SwLogon : public sw_test::CanvasTest {
 protected:
  SwLogon() : CanvasTest("swplogon") {}
};

TEST_F(SwLogon, AConnectionOwnedByTheLogonWindowIsOwnedByNoWindowOnceItIsGone) {
  SwServerConnection connection;
  {
    SwpLogonWnd logon(nullptr, nullptr, connection, "");
    connection.setOwner(&logon);
    ASSERT_EQ(connection.owner(), &logon);
  }
  EXPECT_EQ(connection.owner(), nullptr);
  // An owner of the program's own choosing is left alone.
  connection.setOwner(canvas_.get());
  { SwpLogonWnd logon(nullptr, nullptr, connection, ""); }
  EXPECT_EQ(connection.owner(), canvas_.get());
}

}  // namespace
