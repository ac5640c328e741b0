// The command-argument parser: what a vector parses into and what each
// refusal leaves for the caller's message, the prefix rule, repeats,
// lengths, and the options a disconnected mobile client may not use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/tests/task_env.h"
#include "mora/uc/uc_args.h"

namespace {

constexpr int16_t kLongParm = 501, kLongData = 502;

const parm_table kParms[] = {{UC_PARM_MANDATORY, 8, kLongParm, 0}, {UC_PARM_OPTIONAL, 8, kLongParm, 0},
                             {UC_PARM_END, UC_ANY_LENGTH, 0, 0}};
const option_table kOptions[] = {{"D", 4, kLongData, 0, 0},         {"DA", UC_ANY_LENGTH, 0, 0, 0},
                                 {"H", 0, 0, 0, 0},                  {"W", 5, kLongData, 0, 0},
                                 {"R", 3, kLongData, 1, 0},          {"A", 0, 0, 0, UC_ARG_BARRED},
                                 {"", 0, 0, 0, 0}};

// An argument vector behind the program name and the command word.
class Argv {
 public:
  explicit Argv(std::vector<std::string> args) : text_(std::move(args)) {
    text_.insert(text_.begin(), {"prog", "cmd"});
    for (std::string& s : text_) ptrs_.push_back(s.data());
  }
  int argc() const { return static_cast<int>(ptrs_.size()); }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> ptrs_;
};

class ArgsTest : public TaskTest {
 protected:
  void TearDown() override {
    set_server_type(0);
    TaskTest::TearDown();
  }
  uint16_t parse(Argv& a, const parm_table* parms = kParms) {
    std::memset(&args_, 0, sizeof args_);
    args_.next_arg = 2;
    return parse_arguments(ctx(), &args_, a.argc(), a.argv(), parms, kOptions);
  }
  std::string option(const char* tag) {
    char* value = nullptr;
    get_option(ctx(), &args_, tag, &value);
    return value ? value : "<none>";
  }
  void set_server_type(uint8_t type) { static_cast<uint8_t*>(ctx())[29] = type; }

  parsed_args args_{};
};

TEST_F(ArgsTest, ParametersAndOptionsLandInTheirSlots) {
  Argv a({"first", "-Dx", "-DA", "1/5/98", "-h", "second", "-W", "-X", "-r", "ab", "-R", "cd"});
  ASSERT_EQ(parse(a), 0);
  EXPECT_STREQ(args_.parms[0], "first");
  EXPECT_STREQ(args_.parms[1], "second");
  EXPECT_EQ(args_.parms[2], nullptr);
  EXPECT_EQ(option("D"), "x");         // only the tag is upper-cased
  EXPECT_EQ(option("DA"), "1/5/98");   // the last matching row wins
  EXPECT_EQ(option("H"), "");          // a flag's value is the empty text
  EXPECT_EQ(option("W"), "-X");        // data is the next argument, whatever it holds
  EXPECT_EQ(option("R"), "ab");        // repeats come out in the order given
  EXPECT_EQ(option("R"), "cd");
  EXPECT_EQ(option("R"), "<none>");
  char* none = nullptr;
  EXPECT_EQ(get_option(ctx(), &args_, "Q", &none), UC_ARG_END);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ArgsTest, EmptyVectorsDependOnTheRowThatWouldTakeTheNextParameter) {
  const parm_table optional_first[] = {{UC_PARM_OPTIONAL, 8, 0, 0}, {UC_PARM_MANDATORY, 8, 0, 0},
                                       {UC_PARM_END, UC_ANY_LENGTH, 0, 0}};
  Argv none({});
  EXPECT_EQ(parse(none), UC_ARG_MISSING);
  EXPECT_EQ(parse(none, optional_first), 0);
  Argv one({"x"});
  EXPECT_EQ(parse(one, optional_first), UC_ARG_MISSING);
}

TEST_F(ArgsTest, RefusalsLeaveWhatTheCallersMessageNeeds) {
  struct Case {
    std::vector<std::string> args;
    uint16_t rc;
    const char* offending;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, UC_ARG_TOO_MANY, ""},
      {{"a", "-Qlong"}, UC_ARG_UNKNOWN, "Qlong"},
      {{"a", "-"}, UC_ARG_NO_TAG, ""},
      {{"a", "-W"}, UC_ARG_NO_DATA, ""},
      {{"a", "-hx"}, UC_ARG_FLAG_DATA, "H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Argv a(c.args);
    EXPECT_EQ(parse(a), c.rc);
    EXPECT_STREQ(args_.offending, std::string(c.offending).substr(0, 5).c_str());
  }
  // The whole text of an unknown option stays for the message.
  Argv unknown({"a", "-Qlongoption"});
  EXPECT_EQ(parse(unknown), UC_ARG_UNKNOWN);
  EXPECT_STREQ(args_.offending_text, "Qlongoption");
  // "-" alone is not taken: the index stays on it.
  Argv dash({"a", "-"});
  EXPECT_EQ(parse(dash), UC_ARG_NO_TAG);
  EXPECT_EQ(args_.next_arg, 3);
}

TEST_F(ArgsTest, LengthsAreCheckedToTheCharacter) {
  struct Case {
    std::vector<std::string> args;
    uint16_t rc;
  };
  const Case cases[] = {
      {{"12345678"}, 0},
      {{"123456789"}, UC_ARG_PARM_LONG},
      {{"a", "-W12345"}, 0},
      {{"a", "-W123456"}, UC_ARG_DATA_LONG},
      {{"a", "-W", "123456"}, UC_ARG_DATA_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Argv a(c.args);
    EXPECT_EQ(parse(a), c.rc);
  }
  Argv parm({"123456789"});
  ASSERT_EQ(parse(parm), UC_ARG_PARM_LONG);
  EXPECT_EQ(args_.error_code, kLongParm);
  EXPECT_EQ(args_.max_length, 8);
  EXPECT_EQ(args_.failing_index, 0);
  EXPECT_STREQ(args_.parms[0], "123456789");
  // Attached data that is too long is kept with its tag, as typed.
  Argv attached({"a", "-w123456"});
  ASSERT_EQ(parse(attached), UC_ARG_DATA_LONG);
  EXPECT_EQ(args_.error_code, kLongData);
  EXPECT_EQ(args_.max_length, 5);
  EXPECT_STREQ(args_.options[args_.failing_index].value, "w123456");
}

TEST_F(ArgsTest, AnOptionGivenTooOftenNamesItsAllowance) {
  Argv twice({"a", "-R1", "-R2"});
  EXPECT_EQ(parse(twice), 0);
  Argv thrice({"a", "-R1", "-R2", "-R3"});
  ASSERT_EQ(parse(thrice), UC_ARG_REPEATED);
  EXPECT_EQ(args_.allowed_count, 2);
  EXPECT_STREQ(args_.options[args_.failing_index].tag, "R");
  Argv flag_twice({"a", "-H", "-H"});
  EXPECT_EQ(parse(flag_twice), UC_ARG_REPEATED);
  EXPECT_EQ(args_.allowed_count, 1);
}

TEST_F(ArgsTest, BarredOptionsAreRefusedOnADisconnectedMobileClientOnly) {
  Argv a({"a", "-A"});
  EXPECT_EQ(parse(a), 0);
  set_server_type(UC_SERVER_TYPE_MOBILE);
  Argv again({"a", "-A"});
  EXPECT_EQ(parse(again), UC_ARG_BARRED);
  EXPECT_STREQ(args_.offending, "A");
  const parm_table barred[] = {{UC_PARM_OPTIONAL, 8, 0, UC_ARG_BARRED}, {UC_PARM_END, UC_ANY_LENGTH, 0, 0}};
  Argv parm({"x"});
  EXPECT_EQ(parse(parm, barred), UC_ARG_BARRED);
}

}  // namespace
