// UPDUSR against a server played by the scripted block peer: a user record
// whose login-target count passes 16 is a corrupt record, refused with a
// clear error before anything is written.
#include <gtest/gtest.h>

#include "cli/qlon_pieces.h"
#include "cli/tests/qlon_peer_env.h"
#include "mora/db/db_user.h"

namespace {

using namespace qlon_test;

class QlonUsrPeerTest : public QlonPeerTest {};

TEST_F(QlonUsrPeerTest, ALoginTargetCountAboveSixteenIsACorruptRecord) {
  peer_->answer(RB_QUERY_ENTRY, [](std::span<uint8_t> b) {
    if (bytes::load16le(b.data() + RB_QE_REC_TYPE) != 22) return uint16_t(0x2002);
    USER_DEFINITION u{};
    bytes::field_put(u.name, "BIG");
    bytes::field_put(u.profile, "P");
    u.num_trgs = 17;
    std::memcpy(b.data() + RB_QE_DATA, &u, sizeof u);
    return uint16_t(0);
  });
  const uint16_t rc = run_bob({"UPDUSR", "BIG", "-D", "changed"});
  EXPECT_EQ(rc, kRcCorrupt);
  EXPECT_TRUE(of_code(RB_ADD_ENTRY).empty()) << "nothing is written";
  EXPECT_NE(shown().find("BIG"), std::string::npos) << shown();
}

}  // namespace
