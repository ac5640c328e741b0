// Request types: their class and their display texts.
#include <gtest/gtest.h>

#include <string>

#include "mora/vl/tests/vl_testenv.h"

namespace {

class ReqType : public vl_test::VlTest {
 protected:
  std::string text(uint16_t type) {
    char buf[VL_REQ_STR_LEN];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vl_get_req_str(ctx(), type, buf), 0);
    return buf;
  }
};

TEST_F(ReqType, EachTypeGivesTheTextOfItsMessageAndReportsShareTheirRequestsText) {
  struct Case {
    uint16_t type;
    const char* text;
  };
  const Case cases[] = {
      {1, "install request"}, {17, "install request"}, {2, "remove request"}, {4, "activate request"},
      {5, "initiate request"}, {8, "delete request"}, {9, "send request"}, {10, "retrieve request"},
      {26, "retrieve request"}, {11, "send and install request"}, {14, "inventory request"},
      {30, "inventory request"}, {15, "cancel command"}, {22, "transfer report"},
      {31, "reboot completion report"}, {32, "vague change management report"},
      {33, "authorize request"}, {35, "verify change management request"}, {37, "update file id report"},
      {38, "update change management status request"}, {40, "close connection window request"},
      {64, "execute plan request"}, {68, "hold command"}, {71, "verify change management request"},
      {72, "automatic registration request"}, {73, "update change management status request"},
      {74, "open connection window request"},
      // Types without a text of their own.
      {0, "unknown request"}, {6, "unknown request"}, {7, "unknown request"}, {16, "unknown request"},
      {41, "unknown request"}, {63, "unknown request"}, {76, "unknown request"}, {254, "unknown request"},
      {255, "unknown request"}, {256, "unknown request"}, {65535, "unknown request"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.type), c.text) << c.type;
  EXPECT_FALSE(logged("KVXVL1")) << "texts are fetched, never logged";
}

TEST_F(ReqType, ChangeManagementTypesAreTheInstallFamilyAndTheUpdateAndWindowRequests) {
  for (unsigned type = 0; type <= 300; ++type) {
    const bool cm = (type >= 1 && type <= 5) || (type >= 11 && type <= 13) || (type >= 73 && type <= 75);
    EXPECT_EQ(vl_is_cm(ctx(), static_cast<uint16_t>(type)), cm ? 1 : 0) << type;
  }
  for (uint16_t type : {8, 9, 10, 14, 71}) EXPECT_EQ(vl_is_cm(ctx(), type), 0) << type;
}

}  // namespace
