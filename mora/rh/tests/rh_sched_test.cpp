// The session's routines of the configuration functions: the focal-point
// check.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgtab.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/rh_testenv.h"
#include "mora/rq/rq.h"

namespace {

using namespace rh_test;

// Runs check_focal over a focal-point list of two places filled by hand: a name passes while a
// place is free or when it is already listed.
class SchedTest : public RhTest {};

TEST_F(SchedTest, FocalPointListHasRoomOrHoldsTheName) {
  auto* list = static_cast<DB_FOCAL_LIST*>(co_croca(ctx(), 24));
  list->max = 2;
  list->count = 1;
  bytes::field_put(list->entry[0].target_name, "F1");
  EXPECT_EQ(check_focal(ctx(), "F2"), 0);
  // The list is now full, so from here only the name decides.
  bytes::field_put(list->entry[1].target_name, "F2");
  list->count = 2;
  EXPECT_EQ(check_focal(ctx(), "F2"), 0);
  EXPECT_EQ(check_focal(ctx(), "F3"), RB_RC_FOCAL_FULL);
}

}  // namespace
