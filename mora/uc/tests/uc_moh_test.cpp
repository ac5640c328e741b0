// The general part of a profile as a user writes it: each check of an
// OBJECT block with its message and code, how the errors of the blocks
// add up, the DISK SPACE CHECK lines and the attribute strings, and the
// dynamic sections an object names.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mora/cc/cc_dys.h"
#include "mora/uc/tests/uc_agtest.h"

namespace {

using uc_test::Record;

const std::string kHead = uc_test::kMinimal + "PRE-INSTALL: setup\n";

class ObjectBlockTest : public uc_test::AgTest {};

// One header as check_moh_entry meets it at the end of its block.
struct Given {
  uint16_t type = UC_OT_FILE;
  uint16_t action = UC_OA_COPY;
  const char* source = "/s/a.txt";
  const char* target = "/t/a.txt";
  const char* remote = "";
  uint16_t subdirs = 0;
  uint8_t overrides = 0;
  uint32_t mode = 0;
  bool seen_type = true;
  bool seen_source = true;
};

TEST_F(ObjectBlockTest, EachCheckOfACompletedBlockHasItsMessageAndCode) {
  struct Case {
    const char* what;
    Given g;
    uint16_t rc;
    const char* message;
  };
  const Case cases[] = {
      {"no TYPE", {.seen_type = false}, UC_ERR_BAD_CONST, "KVXUC013E"},
      {"a file without SOURCE NAME", {.seen_source = false}, UC_ERR_BAD_CONST, "KVXUC013E"},
      {"COPY of a directory", {.type = UC_OT_DIR}, UC_ERR_BAD_CONST, "KVXUC207E"},
      {"DELETE of a file with tokens", {.type = 3, .action = UC_OA_DELETE}, UC_ERR_BAD_CONST, "KVXUC207E"},
      {"DELETE of a remote file", {.type = 0x21, .action = UC_OA_DELETE}, UC_ERR_BAD_CONST, "KVXUC207E"},
      {"CREATE of a file", {.action = UC_OA_CREATE}, UC_ERR_BAD_CONST, "KVXUC207E"},
      {"a directory to a wild card", {.type = UC_OT_DIR, .action = UC_OA_CREATE, .target = "/t/*"},
       UC_ERR_BAD_CONST, "KVXUC209E"},
      {"attributes of a DELETE", {.action = UC_OA_DELETE, .overrides = 8}, UC_ERR_BAD_CONST, "KVXUC208E"},
      {"attributes of a remote file", {.type = 0x21, .remote = "/n/a", .overrides = 2}, UC_ERR_BAD_CONST,
       "KVXUC208E"},
      {"a star against a question mark", {.source = "/s/*.txt", .target = "/t/?.txt"}, UC_ERR_WCARDS, "KVXUC028E"},
      {"a remote source for a local file", {.remote = "/n/a"}, UC_ERR_BAD_CONST, "KVXUC155E"},
      {"a directory's mode for a file", {.overrides = 1, .mode = 040755}, UC_ERR_BAD_CONST, "KVXUC205E"},
      {"a remote source with other wild cards", {.type = 0x21, .source = "/s/*", .target = "/t/*", .remote = "/n/?"},
       UC_ERR_WCARDS, "KVXUC154E"},
      {"a remote source that is the target", {.type = 0x21, .remote = "/t/a.txt"}, UC_ERR_BAD_CONST, "KVXUC151E"},
      {"a remote file fetched from its own source", {.type = 0x21, .target = ""}, UC_ERR_BAD_CONST, "KVXUC151E"},
      {"DELETE of a wild card with subdirectories", {.action = UC_OA_DELETE, .target = "/t/*.log", .subdirs = 1},
       0, "KVXUC210I"},
      {"a source given for a directory", {.type = UC_OT_DIR, .action = UC_OA_CREATE, .source = "/elsewhere"}, 0,
       "KVXUC211I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ag_moh_info m{};
    uc_ag_new_moh(ctx(), &m);
    m.objtype = c.g.type;
    m.objaction = c.g.action;
    std::strcpy(m.source_name, c.g.source);
    std::strcpy(m.target_name, c.g.target);
    std::strcpy(m.remote_source, c.g.remote);
    m.incsubdirs = c.g.subdirs;
    m.file_info.override_attrs = c.g.overrides;
    m.file_info.vantix_file_attr = c.g.mode;
    const uint16_t seen[UC_MOH_MANDATORY] = {c.g.seen_source, 1, c.g.seen_type, 1};
    EXPECT_EQ(check_moh_entry(ctx(), seen, "p.prof", 7, &m), c.rc);
    EXPECT_LOGGED(c.message);
    if (c.rc == 0 && (m.objtype & UC_OT_DIR)) {
      // A directory is its target; to create it is to copy it.
      EXPECT_STREQ(m.source_name, m.target_name);
      EXPECT_EQ(m.objaction, UC_OA_COPY);
    }
    if (std::strcmp(c.message, "KVXUC210I") == 0) { EXPECT_EQ(m.incsubdirs, 0); }
  }
}

TEST_F(ObjectBlockTest, WildCardsAgreeWhenTheyComeInTheSameOrder) {
  struct Case {
    const char* first;
    const char* second;
    uint16_t rc;
  };
  for (const Case& c : {Case{"/s/*.txt", "/t/*.bak", 0}, Case{"/s/a?b*", "/t/x?y*z", 0}, Case{"/s/*", "", 0},
                        Case{"/s/*.txt", "/t/?.bak", UC_ERR_WCARDS}, Case{"/s/*", "/t/a", UC_ERR_WCARDS},
                        Case{"/s/a", "/t/*", UC_ERR_WCARDS}, Case{"/s/*?", "/t/?*", UC_ERR_WCARDS}}) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    EXPECT_EQ(moh_check_wcards(ctx(), c.first, c.second), c.rc);
  }
}

TEST_F(ObjectBlockTest, OnlyTheFirstErrorOfABlockCountsAndTheBlocksAddUp) {
  const std::string good = "OBJECT:\n  SOURCE NAME: /s/a\n  TARGET NAME: /t/a\n  TYPE: FILE\n  ACTION: COPY\n";
  struct Case {
    const char* what;
    std::string blocks;
    uint16_t rc;
    const char* message;
    const char* not_logged;
  };
  const Case cases[] = {
      {"the last block without TYPE", good + "OBJECT:\n  SOURCE NAME: /s/b\n  ACTION: COPY\n", UC_ERR_PROFILE,
       "KVXUC013E", nullptr},
      {"an unknown keyword, then a repeated one",
       "OBJECT:\n  COLOUR: red\n  TYPE: FILE\n  TYPE: FILE\n  SOURCE NAME: /s/a\n  ACTION: COPY\n",
       UC_ERR_PROFILE, "KVXUC005E", "KVXUC040E"},
      {"a repeated keyword", "OBJECT:\n  TYPE: FILE\n  TYPE: FILE\n", UC_ERR_PROFILE, "KVXUC040E", nullptr},
      {"two failed blocks", "OBJECT:\n  TYPE: FILE\nOBJECT:\n  TYPE: SOCKET\n" + good, UC_ERR_PROFILES,
       "KVXUC009E", nullptr},
      {"a line without colon", good + "  SOURCE NAME /s/b\n", UC_ERR_PROFILE, "KVXUC004E", nullptr},
      {"an empty value", "OBJECT:\n  SOURCE NAME:\n", UC_ERR_PROFILE, "KVXUC006E", nullptr},
      {"a size from the profile", "OBJECT:\n  SIZE (bytes): 5\n", UC_ERR_PROFILE, "KVXUC005E", nullptr},
      {"a name too long", "OBJECT:\n  OWNER: averylongname\n", UC_ERR_PROFILE, "KVXUC012E", nullptr},
      {"UNIX attributes of 9 characters", "OBJECT:\n  UNIX ATTR: rwxr-x---\n", UC_ERR_PROFILE, "KVXUC206E", nullptr},
      {"general attributes of 7 letters", "OBJECT:\n  GENERAL ATTR: RAHSXBR\n", UC_ERR_PROFILE, "KVXUC012E",
       nullptr},
      {"a general letter twice", "OBJECT:\n  GENERAL ATTR: RR\n", UC_ERR_PROFILE, "KVXUC202E", nullptr},
      {"a NetWare letter that is none", "OBJECT:\n  NETWARE ATTR: TQ\n", UC_ERR_PROFILE, "KVXUC203E", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record cf(ctx());
    EXPECT_EQ(read(kHead + c.blocks, cf), c.rc);
    EXPECT_LOGGED(c.message);
    if (c.not_logged != nullptr) { EXPECT_EQ(logged().find(c.not_logged), std::string::npos); }
  }
}

TEST_F(ObjectBlockTest, AcceptedBlocksFillTheirHeadersAndAFailedOneLeavesItsSlot) {
  Record cf(ctx());
  ASSERT_EQ(read(kHead + "DYNAMIC SECTION: LAN\nCONDITION: THW.MEMORY >= 64\nPOSTREQ COMMAND: done\n"
                         "OBJECT:\n  TARGET NAME: /t/dir\n  TYPE: DIRECTORY\n  ACTION: CREATE\n"
                         "  OWNER: app\n  UNIX ATTR: drwxr-x---\n  NETWARE ATTR: TC\n"
                         "  DYNAMIC SECTION: LAN\n  DYNAMIC SECTION: LAN\n"
                         "OBJECT:\n  SOURCE NAME: /s/*.txt\n  TARGET NAME: /t/*.bak\n  TYPE: FILE_WITH_TOKENS\n"
                         "  ACTION: COPY\n  GENERAL ATTR: RH\n",
                 cf),
            0)
      << logged();
  EXPECT_LOGGED("KVXUC565W");
  const ag_summary& s = summary(cf);
  ASSERT_EQ(s.header.numobjects, 2);
  const ag_moh_info& dir = s.moh_array[0];
  EXPECT_EQ(dir.objaction, UC_OA_COPY);
  EXPECT_EQ(dir.objclass, UC_OBJ_SINGLE);
  EXPECT_STREQ(dir.source_name, "/t/dir");
  EXPECT_EQ(dir.file_info.vantix_file_attr, 040750u);
  EXPECT_EQ(dir.file_info.override_attrs, 0x08 | 0x01 | 0x04);
  EXPECT_EQ(dir.numdys, 1);
  EXPECT_EQ(s.header.totnumdys, 1u);
  const ag_moh_info& wild = s.moh_array[1];
  EXPECT_EQ(wild.objclass, UC_OBJ_WILDCARD);
  EXPECT_EQ(wild.objtype, 3);
  EXPECT_EQ(wild.file_info.general_file_attr, 0x01 | 0x02);
  // The section knows its object by an index of the record's layout.
  const auto& lan = *static_cast<const dys_summary*>(cf->dys.first->data);
  ASSERT_EQ(lan.nummohs, 1);
  EXPECT_NE(lan.mohs[0], 0u);
  EXPECT_EQ(cf.env().to_be_cut, 1);  // the pre-install command runs unconditioned

  // A failed block gives its slot to the next one.
  Record again(ctx());
  EXPECT_EQ(read(kHead + "OBJECT:\n  TYPE: FILE\nOBJECT:\n  SOURCE NAME: /s/a\n  TYPE: FILE\n  ACTION: COPY\n",
                 again),
            UC_ERR_PROFILE);

  // No OBJECT line: no objects, no array.
  Record none(ctx());
  ASSERT_EQ(read(kHead, none), 0);
  EXPECT_EQ(summary(none).header.numobjects, 0);
  EXPECT_EQ(summary(none).moh_array, nullptr);
}

TEST_F(ObjectBlockTest, ASectionNamedInAnObjectMustBeDefinedAndFitItsName) {
  const std::string object = "OBJECT:\n  SOURCE NAME: /s/a\n  TYPE: FILE\n  ACTION: COPY\n  DYNAMIC SECTION: ";
  Record undefined(ctx());
  EXPECT_EQ(read(kHead + object + "WAN\n", undefined), UC_ERR_PROFILE);
  EXPECT_LOGGED("KVXUC564E");
  Record too_long(ctx());
  EXPECT_EQ(read(kHead + object + "ANAMEOFSIXTEENCH\n", too_long), UC_ERR_PROFILE);
  EXPECT_LOGGED("KVXUC012E");
}

// A section holds one slot per object that names it, each slot naming its
// object: an object that names a section twice counts once (the second
// name is only a warning), so no slot stays empty.
TEST_F(ObjectBlockTest, ASectionHasOneFilledSlotPerObjectThatNamesIt) {
  const std::string sections = "DYNAMIC SECTION: LAN\nCONDITION: THW.MEMORY >= 64\nPOSTREQ COMMAND: lan\n"
                               "DYNAMIC SECTION: WAN\nCONDITION: THW.MEMORY >= 32\nPOSTREQ COMMAND: wan\n";
  auto object = [](const char* name, std::vector<const char*> named) {
    std::string text = std::string("OBJECT:\n  SOURCE NAME: /s/") + name + "\n  TYPE: FILE\n  ACTION: COPY\n";
    for (const char* section : named) text += std::string("  DYNAMIC SECTION: ") + section + "\n";
    return text;
  };
  struct Case {
    const char* what;
    std::string objects;
    uint16_t lan, wan;
  };
  const Case cases[] = {
      {"one object naming LAN twice", object("a", {"LAN", "LAN"}), 1, 0},
      {"LAN twice in one object, once in another",
       object("a", {"LAN", "WAN", "LAN"}) + object("b", {"LAN"}), 2, 1},
      {"each section once", object("a", {"LAN"}) + object("b", {"WAN"}), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record cf(ctx());
    ASSERT_EQ(read(kHead + sections + c.objects, cf), 0) << logged();
    std::map<std::string, const dys_summary*> by_name;
    for (const DC_LIST_ELEMENT* e = cf->dys.first; e != nullptr; e = e->next) {
      const auto* s = static_cast<const dys_summary*>(e->data);
      by_name[s->name] = s;
    }
    ASSERT_EQ(by_name.size(), 2u);
    for (auto [name, count] : {std::pair{"LAN", c.lan}, std::pair{"WAN", c.wan}}) {
      SCOPED_TRACE(name);
      const dys_summary& s = *by_name.at(name);
      ASSERT_EQ(s.nummohs, count);
      std::set<uint32_t> slots;
      for (uint16_t i = 0; i < s.nummohs; ++i) {
        EXPECT_NE(s.mohs[i], 0u) << "slot " << i;
        slots.insert(s.mohs[i]);
      }
      EXPECT_EQ(slots.size(), count) << "each slot names another object";
    }
  }
}

TEST_F(ObjectBlockTest, ADiskSpaceCheckIsADirectoryAndAPositiveNumberOfKilobytes) {
  struct Case {
    const char* value;
    uint16_t rc;
    const char* directory;
    uint32_t kilobytes;
    const char* message;
  };
  const std::string long_dir = std::string(256, 'd') + " 5";
  for (const Case& c : {Case{"/opt/my app   1500", 0, "/opt/my app", 1500, nullptr},
                        Case{"/opt 20kb", 0, "/opt", 20, nullptr}, Case{"/opt 0", UC_ERR_PROFILE, "", 0, "KVXUC003E"},
                        Case{"/opt -5", UC_ERR_PROFILE, "", 0, "KVXUC003E"},
                        Case{"/opt 99999999999", UC_ERR_PROFILE, "", 0, "KVXUC003E"},
                        Case{"/opt", UC_ERR_PROFILE, "", 0, "KVXUC006E"},
                        Case{long_dir.c_str(), UC_ERR_PROFILE, "", 0, "KVXUC012E"}}) {
    SCOPED_TRACE(c.value);
    Record cf(ctx());
    EXPECT_EQ(read(kHead + "DISK SPACE CHECK: " + c.value + "\n", cf), c.rc);
    if (c.message != nullptr) {
      EXPECT_LOGGED(c.message);
      continue;
    }
    ASSERT_EQ(summary(cf).header.numdiskchecks, 1);
    EXPECT_STREQ(summary(cf).dsr_array[0].directory, c.directory);
    EXPECT_EQ(summary(cf).dsr_array[0].reqdspace, c.kilobytes);
  }
  // A check before the type is named is not counted.
  Record early(ctx());
  EXPECT_EQ(read("DISK SPACE CHECK: /opt 5\n" + kHead, early), UC_ERR_PROFILE);
  EXPECT_LOGGED("KVXUC041E");
}

}  // namespace
