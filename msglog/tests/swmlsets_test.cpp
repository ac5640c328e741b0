// The message log window's settings in the machine's profile: a round trip,
// all or nothing, the cut Target, the defaults, and the filter block the
// window makes of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "msglog/swmlsets.h"
#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"
#include "platform/test_install.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;

// The first test compares this list with the profile's keys in sequence, and the second deletes
// its entries one by one. A key added to the save, dropped from it or moved therefore needs the
// same change here.
const std::vector<std::string> kKeys = {"Correlator", "Date",       "Time",       "Computer",  "Messagenum",
                                        "StartSeqno", "StopSeqno",  "StartRecno", "StopRecno", "CmOnly",
                                        "Level",      "RefreshOn",  "StartDate",  "StartTime", "StopDate",
                                        "StopTime",   "Target",     "OriginUser", "OriginDomain", "SubreqId"};

// Values picked so that a mix-up shows: each pair of first and last differs, and 4000000000 lies
// above 2147483647, the largest signed 32-bit number. No byte of the dates and times is zero (2026
// is 0x07EA, 2027 is 0x07EB), because a zero byte would cut the stored text short.
MLSettings chosen() {
  MLSettings s;
  s.columns = MLColumns{1, 0, 1, 0, 1};
  s.target = "TGT-7";
  s.start_date = mrx_date{2026, 3, 4};
  s.start_time = mrx_time{10, 11, 12, 13};
  s.stop_date = mrx_date{2027, 5, 6};
  s.stop_time = mrx_time{23, 58, 57, 56};
  s.start_seqno = 42;
  s.stop_seqno = 4000000000u;
  s.start_recno = 3;
  s.stop_recno = 65000;
  s.origin_user = "ADMIN";
  s.origin_domain = "SRV1";
  s.subreq_id = "SUB1";
  s.cm_only = 1;
  s.level = 3;
  s.refresh_on = 0;
  return s;
}

// The order of the members counts: the installation is set up before the profile is opened and
// outlives it, since members are built from the top down and destroyed in reverse.
class MsgLogSettings : public ::testing::Test {
 protected:
  plat::TestInstall install_;
  corbel::IProfile profile_{kMsgLogIniFile, kMsgLogIniApp};
};

TEST_F(MsgLogSettings, WhatIsSavedIsLoadedBackEveryKeyInTheProfile) {
  ml_save_settings(profile_, chosen());
  EXPECT_EQ(profile_.keys(), kKeys) << "the keys in the order they are written";
  const MLSettings s = ml_load_settings(profile_);
  const MLSettings c = chosen();
  EXPECT_EQ(s.columns, c.columns);
  EXPECT_EQ(s.target, c.target);
  // Four bytes are the whole record: a 16-bit year, then month and day, or the four single bytes
  // of a time. The comparison thus takes in the last byte of the time as well, 13 for the start
  // and 56 for the stop.
  EXPECT_EQ(std::memcmp(&s.start_date, &c.start_date, 4), 0);
  EXPECT_EQ(std::memcmp(&s.start_time, &c.start_time, 4), 0);
  EXPECT_EQ(std::memcmp(&s.stop_date, &c.stop_date, 4), 0);
  EXPECT_EQ(std::memcmp(&s.stop_time, &c.stop_time, 4), 0);
  EXPECT_EQ(s.start_seqno, 42u);
  // As a signed 32-bit integer the number is -294967296, so the load has to turn it back into
  // unsigned to give 4000000000.
  EXPECT_EQ(s.stop_seqno, 4000000000u) << "unsigned 32-bit through the signed integer of the profile";
  EXPECT_EQ(s.start_recno, 3);
  EXPECT_EQ(s.stop_recno, 65000);
  EXPECT_EQ(s.origin_user, "ADMIN");
  EXPECT_EQ(s.origin_domain, "SRV1");
  EXPECT_EQ(s.subreq_id, "SUB1");
  EXPECT_EQ(s.cm_only, 1);
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.refresh_on, 0);
}

TEST_F(MsgLogSettings, AnyOneKeyMissingFailsTheWholeLoad) {
  for (const std::string& key : kKeys) {
    // Saving again in each round puts back the key that the round before deleted, so exactly one
    // key is missing at each load.
    ml_save_settings(profile_, chosen());
    profile_.deleteElementWithKey(key);
    EXPECT_THROW(ml_load_settings(profile_), corbel::IException) << key;
  }
}

TEST_F(MsgLogSettings, TextsLongerThanTheirFieldsAreCutAndShortFourByteValuesCountZeros) {
  // The defaults go in first because a load fails on any missing key; the four replacements below
  // then change single values in a complete profile.
  ml_save_settings(profile_, MLSettings{});
  profile_.addOrReplaceElementWithKey("Target", std::string(70, 'T'));
  profile_.addOrReplaceElementWithKey("OriginUser", std::string(20, 'U'));
  profile_.addOrReplaceElementWithKey("StopTime", std::string("\x0A", 1));  // 10:00:00.00 cut at its zero byte
  profile_.addOrReplaceElementWithKey("Level", 0x10003);  // a 16-bit field takes the low half
  const MLSettings s = ml_load_settings(profile_);
  EXPECT_EQ(s.target, std::string(63, 'T'));
  EXPECT_EQ(s.origin_user, std::string(15, 'U'));
  EXPECT_EQ(s.stop_time.hour, 10);
  EXPECT_EQ(s.stop_time.minute, 0);
  EXPECT_EQ(s.stop_time.second, 0);
  EXPECT_EQ(s.level, 3);
}

TEST(MsgLogFilterBlock, TheBlockHoldsTheRecordAtItsOffsetsAndTheSessionsTargetWhenTargetIsEmpty) {
  const uint8_t session[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[RB_QM_FILTER_LEN];
  // A non-zero fill makes bytes that the call leaves alone visible: the zeros expected at offsets
  // 27, 184, 340 and 348 have to be written by ml_fill_filter, and are not leftovers of a cleared
  // buffer.
  std::memset(b, 0xEE, sizeof b);
  ml_fill_filter(b, chosen(), session, "OWN");
  struct Field {
    size_t at;
    uint32_t value;
    int width;
  };
  // Offsets are plain numbers here, not the header's constants, so that a shifted layout fails the
  // test instead of moving along with it. The start date {2026, 3, 4}, for example, is a two-byte
  // year at 196, the month at 198 and the day at 199.
  const Field fields[] = {{0, 0x514D, 2},   {2, 352, 2},      {27, 0, 1},      {92, 0xFFFFFFFF, 4},
                          {184, 0, 4},      {196, 2026, 2},   {198, 3, 1},     {199, 4, 1},
                          {200, 10, 1},     {204, 2027, 2},   {208, 23, 1},    {220, 42, 4},
                          {224, 4000000000u, 4}, {228, 3, 2}, {230, 65000, 2}, {328, 1, 2},
                          {330, 2, 2},      {332, 1, 2},      {334, 1, 2},     {338, 3, 2},
                          {340, 0, 2},      {348, 0, 4}};
  for (const Field& f : fields) {
    const uint32_t got = f.width == 4 ? load32le(b + f.at) : f.width == 2 ? load16le(b + f.at) : b[f.at];
    EXPECT_EQ(got, f.value) << "offset " << f.at;
  }
  EXPECT_EQ(std::memcmp(b + 8, session, 8), 0);
  EXPECT_EQ(rb_qm_get_filter(b).target, "TGT-7");
  EXPECT_EQ(rb_qm_get_filter(b).user, "ADMIN");
  EXPECT_EQ(rb_qm_get_filter(b).server, "SRV1");
  EXPECT_EQ(rb_qm_get_filter(b).subreq, "SUB1");

  // The block still holds the first filter, so this also checks that a second fill replaces the
  // earlier values: "TGT-7" has to give way to "OWN", and "SUB1" to an empty text.
  ml_fill_filter(b, MLSettings{}, session, "OWN");
  const RB_QM_FILTER f = rb_qm_get_filter(b);
  EXPECT_EQ(f.target, "OWN") << "an empty Target is the session's target";
  EXPECT_EQ(f.subreq, "") << "the default \"*\" is sent as any subrequest";
  EXPECT_EQ(f.seq_first, 1u);
  EXPECT_EQ(f.seq_last, 0xFFFFFFFFu);
  EXPECT_EQ(f.rec_last, 0xFFFF);
  EXPECT_EQ(f.level, 2);
  // What a save writes of it: the session's target as an explicit one,
  // any subrequest as the file had it.
  const MLSettings saved = ml_settings_of(b, MLColumns{}, 1);
  EXPECT_EQ(saved.target, "OWN");
  EXPECT_EQ(saved.subreq_id, "*");
  // Every target, as the filter notebook's "*" leaves the block, is kept
  // as "*" and sent empty again, not turned into the session's target.
  co::bytes::field_put(reinterpret_cast<char*>(b + RB_QM_TARGET), RB_QM_TARGET_LEN, "");
  const MLSettings every = ml_settings_of(b, MLColumns{}, 1);
  EXPECT_EQ(every.target, "*");
  ml_fill_filter(b, every, session, "OWN");
  EXPECT_EQ(rb_qm_get_filter(b).target, "");
}

}  // namespace
