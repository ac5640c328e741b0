// CM results of file errors, the directory helpers and the scripts run
// before and after an operation.
#include <sys/stat.h>

#include "cm_testenv.h"
#include "mora/co/co_rc.h"

using namespace cm_test;

namespace {

// Gives both senses as four hex digits each, such as "0838/0024", the form in which the tables
// below state them.
std::string senses_of(const CM_RESULT& r) {
  char s[16];
  std::snprintf(s, sizeof s, "%04X/%04X", r.sense1, r.sense2);
  return s;
}

TEST_F(CmTest, FileErrorsMapToMessagesAndSenses) {
  // `one` is the message expected when a single path is passed and `two` when both are. `set0` and
  // `set1` are the senses for the last argument of cm_log_file_err: code 8464 gives 0812/0011 with
  // 0 and 084C/0006 with 1.
  struct Row {
    uint16_t code;
    const char *one, *two;  // messages; "" for none
    const char *set0, *set1;
  };
  const Row rows[] = {
      {297, "KVXCM176E", "KVXCM177E", "0878/0000", "0812/0011"},
      {336, "", "", "084C/0001", "084C/0001"},
      {4022, "", "", "0838/0029", "0838/0029"},
      {8198, "", "", "0838/0067", "0838/0067"},
      {8449, "KVXCM182E", "KVXCM183E", "089A/0001", "089A/0001"},
      {8453, "KVXCM182E", "KVXCM183E", "089A/0001", "089A/0001"},
      {8451, "KVXCM009E", "KVXCM171E", "0838/0036", "08A5/0002"},
      {8455, "KVXCM174E", "KVXCM175E", "0879/0001", "0879/0001"},
      {8464, "KVXCM178E", "KVXCM179E", "0812/0011", "084C/0006"},
      {24579, "", "", "087A/0000", "087A/0000"},
      {24580, "", "", "0838/003D", "0838/003D"},
      {24584, "", "", "0838/0026", "0838/0026"},
      {24585, "", "", "0838/0027", "0838/0027"},
      {24586, "", "", "0838/0028", "0838/0028"},
      {8200, "KVXCM180E", "KVXCM181E", "0838/0024", "085C/0000"},
  };
  // Each code runs with one and two paths and with both sense sets, 60 calls for the 15 rows,
  // because the message depends on the paths alone and the senses on the set alone.
  for (const Row& row : rows) {
    for (bool two : {false, true}) {
      for (uint16_t set : {0, 1}) {
        SCOPED_TRACE(std::to_string(row.code) + (two ? " two paths" : " one path") + " set " + std::to_string(set));
        const size_t before = log().size();
        // `destructive` starts at 1 so that a call which cleared the whole result would be
        // noticed.
        CM_RESULT r{0, 1, 0, 0};
        cm_log_file_err(ctx(), row.code, "/p/one", two ? "/p/two" : nullptr, &r, set);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.destructive, 1) << "not touched";
        EXPECT_EQ(senses_of(r), set ? row.set1 : row.set0);
        const std::string added = log().substr(before);
        const std::string msg = two ? row.two : row.one;
        // A code without a message must leave the log unchanged, yet it still sets the status and
        // senses checked above.
        if (msg.empty()) {
          EXPECT_EQ(added, "");
        } else {
          EXPECT_NE(added.find(msg), std::string::npos);
          EXPECT_NE(added.find(two ? "/p/two" : "/p/one"), std::string::npos);
        }
      }
    }
  }
  CM_RESULT r{};
  // The end-of-file error has a routine and a message of its own but shares its senses with code
  // 8200 in set 0.
  cm_log_eof_err(ctx(), "/p/ctl", &r);
  EXPECT_EQ(senses_of(r), "0838/0024");
  EXPECT_TRUE(logged("KVXCM014E"));
}

TEST_F(CmTest, DirectoryTreesAndWhatIsRemovedAgain) {
  fs::create_directories(work() / "A");
  char top[256] = "";
  CM_RESULT r{};
  // `top` receives the highest directory that had to be created. A was there already, so it is A/B
  // and not A/B/C, and a caller can undo the whole call from that one path.
  EXPECT_EQ(make_dir_tree(ctx(), (work() / "A/B/C").c_str(), top, &r), CO_OK);
  EXPECT_TRUE(fs::is_directory(work() / "A/B/C"));
  EXPECT_EQ(std::string(top), (work() / "A/B").string());

  write_file(work() / "A/F", "a file in the way");
  top[0] = '\0';
  // A regular file standing where the last directory belongs is replaced by the directory.
  EXPECT_EQ(make_dir_tree(ctx(), (work() / "A/F").c_str(), top, &r), CO_OK);
  EXPECT_TRUE(fs::is_directory(work() / "A/F"));
  // Emptied before the call, since an empty `top` afterwards is the sign that nothing was created.
  top[0] = '\0';
  EXPECT_EQ(make_dir_tree(ctx(), (work() / "A/B").c_str(), top, &r), CO_OK);
  EXPECT_STREQ(top, "") << "nothing created";

  // A name of 300 characters is over the 255-byte limit usual for file systems, so X can be
  // created and the level below it cannot.
  const std::string too_long(300, 'L');
  top[0] = '\0';
  EXPECT_EQ(make_dir_tree(ctx(), (work() / "X" / too_long / "Y").c_str(), top, &r), CM_RC_FILE_ERR);
  EXPECT_EQ(std::string(top), (work() / "X").string()) << "left for the caller";
  EXPECT_EQ(r.status, 2);

  // cm_make_parents removes what it made when a deeper level fails.
  CM_RESULT p{};
  // The last component is taken as the file's name, so only P and P/Q are created.
  EXPECT_EQ(cm_make_parents(ctx(), (work() / "P/Q/file").c_str(), &p, work().c_str()), CO_OK);
  EXPECT_TRUE(fs::is_directory(work() / "P/Q"));
  EXPECT_EQ(cm_make_parents(ctx(), (work() / "M" / too_long / "file").c_str(), &p, work().c_str()), CM_RC_FILE_ERR);
  EXPECT_FALSE(fs::exists(work() / "M"));
  EXPECT_EQ(senses_of(p), "0879/0001");
  write_file(work() / "G", "a file in the way");
  CM_RESULT untouched{};
  // Here a file in the way of a parent directory is kept, unlike in make_dir_tree above. The
  // caller gets the bare code 8198 and a result not filled in.
  EXPECT_EQ(cm_make_parents(ctx(), (work() / "G/H/file").c_str(), &untouched, work().c_str()), 8198);
  EXPECT_EQ(untouched.status, 0);
  EXPECT_TRUE(fs::is_regular_file(work() / "G"));
}

TEST_F(CmTest, DeleteExceptKeepsTheNamedFileWhateverItsCase) {
  fs::path d = work() / "bk";
  fs::create_directories(d / "sub" / "deeper");
  for (const char* f : {"BACKUP.CTL", "one", "two", "sub/deeper/three"}) write_file(d / f, f);
  CM_RESULT r{};
  // The name differs from the file's in case only and must still protect it. Everything else goes,
  // including the nested directories, while the directory itself stays.
  EXPECT_EQ(cm_delete_except(ctx(), d.c_str(), "backup.ctl", work().c_str(), &r), CO_OK);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(d)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"BACKUP.CTL"});
  // A missing directory is an error and not an empty success.
  EXPECT_EQ(cm_delete_except(ctx(), (work() / "none").c_str(), "backup.ctl", work().c_str(), &r), CM_RC_FILE_ERR);
  EXPECT_EQ(senses_of(r), "089A/0001");
}

TEST_F(CmTest, ScriptsBeforeAndAfterAnOperation) {
  struct Case {
    uint16_t kind;
    int exit_code;  // -1: the script does not exist
    uint16_t rc;
    const char* msg;
    const char* senses;
  };
  // Exit code 7 gives 4005, and 1, 200 or a script that does not exist give 4000. Exit code 60
  // before the operation counts as success, with the same message as 0. Kind 2 has its own
  // messages and senses for the same outcomes.
  const Case cases[] = {
      {CM_SCRIPT_PRE, 0, 0, "KVXCM356I", "0000/0000"},   {CM_SCRIPT_PRE, 7, 4005, "KVXCM041E", "0838/0041"},
      {CM_SCRIPT_PRE, 60, 0, "KVXCM356I", "0000/0000"},  {CM_SCRIPT_PRE, 1, 4000, "KVXCM039E", "0838/0043"},
      {CM_SCRIPT_PRE, 200, 4000, "KVXCM039E", "0838/0043"}, {CM_SCRIPT_PRE, -1, 4000, "KVXCM039E", "0838/0043"},
      {2, 7, 4005, "KVXCM042E", "0838/0042"},            {2, 1, 4000, "KVXCM040E", "0838/0044"},
      {2, 0, 0, "KVXCM358I", "0000/0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.msg) + " exit " + std::to_string(c.exit_code));
    std::string script = at("script" + std::to_string(c.exit_code) + ".sh");
    if (c.exit_code >= 0) write_file(script, "exit " + std::to_string(c.exit_code) + "\n");
    const size_t before = log().size();
    CM_RESULT r{};
    // Starts at a value that no case expects, so the check proves that the call stored the exit
    // code. For a script that does not exist it must store 0, and only the return code tells that
    // from a script that ended well.
    uint32_t code = 99;
    // The argument after the path makes sure that the string is taken as a command line and not as
    // a file name.
    EXPECT_EQ(cm_exec_script(ctx(), c.kind, (script + " an-argument").c_str(), &r, &code), c.rc);
    EXPECT_EQ(code, c.exit_code < 0 ? 0u : uint32_t(c.exit_code));
    EXPECT_EQ(senses_of(r), c.senses);
    EXPECT_NE(log().substr(before).find(c.msg), std::string::npos);
  }
  CM_RESULT r{};
  uint32_t code = 5;
  const size_t before = log().size();
  // An empty command line means that no script is configured: the call succeeds and logs nothing.
  EXPECT_EQ(cm_exec_script(ctx(), CM_SCRIPT_PRE, "", &r, &code), CO_OK);
  EXPECT_EQ(log().substr(before), "");
}

}  // namespace
