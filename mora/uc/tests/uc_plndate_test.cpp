// Dates and times of the execution window in each of the three date orders
// and on both clocks: read in the locale's form, written in it, and read
// back to the same window; a year that two digits would move to another
// century is written with four.
#include <string>

#include "mora/co/tests/test_locales.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_testenv.h"

namespace {

using pln_test::one_entry;
using pln_test::Plan;

class PlanDateTest : public UcTest {
 protected:
  void TearDown() override {
    co_testloc::use_locale("C.UTF-8");
    UcTest::TearDown();
  }
  pln_test::Profiles profiles() { return {ctx(), dir()}; }
};

struct Locale {
  const char* name;
  const char* start_date;  // 1 May 1998 as typed
  const char* start_time;  // 17:30 as typed
  const char* end_date;    // 1 May 2079 as typed
  const char* written;     // the window as the writer gives it back
};

TEST_F(PlanDateTest, TheWindowReadsWritesAndReadsBackInEachLocale) {
  const Locale locales[] = {
      {"en_US.UTF-8", "05/01/98", "5:30pm", "05/01/2079", "-DA 05/01/2079 -TA 06:15:00AM -DB 05/01/98 -TB 05:30:00PM"},
      {"de_DE.UTF-8", "01.05.98", "17:30", "01.05.2079", "-DA 01.05.2079 -TA 06:15:00 -DB 01.05.98 -TB 17:30:00"},
  };
  for (const Locale& l : locales) {
    SCOPED_TRACE(l.name);
    if (!co_testloc::use_locale(l.name)) GTEST_SKIP() << "no locale " << l.name;
    Plan plan(ctx());
    ASSERT_EQ(profiles().read(one_entry(std::string("INV -DB ") + l.start_date + " -TB " + l.start_time + " -DA " +
                                        l.end_date + " -TA 6:15"),
                              plan),
              0)
        << logged();
    const exec_window& w = plan.entry(0).block.exec_time_wnd;
    EXPECT_EQ(w.notbef.date.year, 1998);
    EXPECT_EQ(w.notbef.date.month, 5);
    EXPECT_EQ(w.notbef.date.day, 1);
    EXPECT_EQ(w.notbef.time.hour, 17);
    EXPECT_EQ(w.notbef.time.minute, 30);
    EXPECT_EQ(w.notaft.date.year, 2079);  // two digits would read back as 1979
    const std::string written = profiles().function_of(plan);
    EXPECT_EQ(written, std::string("INV ") + l.written + " -Z O");
    Plan again(ctx());
    ASSERT_EQ(profiles().read(one_entry(written), again), 0) << logged();
    EXPECT_EQ(std::memcmp(&w, &again.entry(0).block.exec_time_wnd, sizeof w), 0);
  }
}

// Year-first dates: 1998 goes and comes back as 98; 2079, which two
// digits cannot carry, is written whole and read back whole (never as
// 1979).
TEST_F(PlanDateTest, YearFirstDatesComeBackWithTheirCentury) {
  if (!co_testloc::use_locale("sv_SE.UTF-8")) GTEST_SKIP() << "no locale sv_SE";
  Plan plan(ctx());
  ASSERT_EQ(profiles().read(one_entry("INV -DB 98-05-01 -TB 17:30"), plan), 0) << logged();
  EXPECT_EQ(plan.entry(0).block.exec_time_wnd.notbef.date.year, 1998);
  const std::string written = profiles().function_of(plan);
  EXPECT_EQ(written, "INV -DB 98-05-01 -TB 17:30:00 -Z O");
  Plan again(ctx());
  ASSERT_EQ(profiles().read(one_entry(written), again), 0);
  EXPECT_EQ(again.entry(0).block.exec_time_wnd.notbef.date.year, 1998);

  plan.entry(0).block.exec_time_wnd.notbef.date.year = 2079;
  const std::string late = profiles().function_of(plan);
  EXPECT_EQ(late, "INV -DB 2079-05-01 -TB 17:30:00 -Z O");
  Plan late_again(ctx());
  ASSERT_EQ(profiles().read(one_entry(late), late_again), 0) << logged();
  EXPECT_EQ(late_again.entry(0).block.exec_time_wnd.notbef.date.year, 2079);
}

}  // namespace
