// The resource file reader: what a good file gives, what a bad one is
// refused for, and which language's file a locale takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/corbel/resources.h"

using corbel::Resources;

TEST(CorbelResources, ReadsEveryKindOfResource) {
  Resources r;
  std::string error;
  // The doubled backslashes reach the parser as the two characters backslash and n (or r), which
  // it turns into real control characters in the expected text.
  ASSERT_TRUE(r.parse("# texts\n"
                      "string 4001 &OK\n"
                      "string 3434 Lost contact.\\n\\r\\nRetry?\n"
                      "icon 60 logo.png\n"
                      "bitmap 61 bits.bmp\n"
                      "menu 6001\n"
                      "  popup 100 &File\n"
                      "    item 101 &Open\n"
                      "    separator\n"
                      "    popup 110 &More\n"
                      "      item 111 &Deep\n"
                      "    end\n"
                      "  end\n"
                      "end\n"
                      "help 32767\n"
                      "  202 5001\n"
                      "end\n",
                      "x.res", "/res", error))
      << error;
  EXPECT_EQ(r.string(4001), "&OK");
  EXPECT_EQ(r.string(3434), "Lost contact.\n\r\nRetry?");
  // An id the file does not hold gives an empty string, not an error.
  EXPECT_EQ(r.string(9), "");
  // File names are joined to the directory passed as parse's third argument.
  EXPECT_EQ(r.icon(60).value_or(""), "/res/logo.png");
  EXPECT_EQ(r.bitmap(61).value_or(""), "/res/bits.bmp");
  const auto* menu = r.menu(6001);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->size(), 1u);
  const auto& file = menu->front();
  EXPECT_TRUE(file.popup);
  // Item 101, the separator and the nested popup: each "end" closes only the innermost open block,
  // so popup 110 stays inside popup 100.
  ASSERT_EQ(file.items.size(), 3u);
  EXPECT_EQ(file.items[0].id, 101);
  EXPECT_EQ(file.items[1].id, 0);  // the separator
  ASSERT_EQ(file.items[2].items.size(), 1u);
  EXPECT_EQ(file.items[2].items[0].text, "&Deep");
  ASSERT_NE(r.helpTable(32767), nullptr);
  EXPECT_EQ(r.helpTable(32767)->at(202), 5001);
}

TEST(CorbelResources, RefusesABadFileWholeWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error starts with the file and the line where the fault shows: the second line for a
  // repeated id, and for an unclosed menu the last line read, not the one that opened it.
  const Case cases[] = {
      {"string 0 zero\n", "x.res:1: \"string\" needs an id"},
      {"string 70000 big\n", "x.res:1: \"string\" needs an id"},
      {"string 5 a\nstring 5 b\n", "x.res:2: string 5 twice"},
      {"string 5 bad \\q escape\n", "x.res:1: a bad escape"},
      {"menu 1\n  item 2 Open\n", "x.res:2: a menu or help table is not closed"},
      {"menu 1\n  string 2 x\nend\n", "x.res:2: a menu holds popup"},
      {"end\n", "x.res:1: \"end\" without an open menu"},
      {"help 1\n  202\nend\n", "x.res:2: a help table line is"},
      {"icon 1 ../../etc/passwd\n", "x.res:1: a resource file lies beside"},
      {"cursor 1 x\n", "x.res:1: unknown keyword \"cursor\""},
  };
  for (const Case& c : cases) {
    Resources r;
    std::string error;
    // Loaded under another name, so that a message naming the wrong file would fail the comparison
    // below.
    ASSERT_TRUE(r.parse("string 9 kept\n", "old.res", "/", error));
    EXPECT_FALSE(r.parse(c.text, "x.res", "/", error)) << c.text;
    // rfind from position 0 matches only at the start, so the table holds beginnings of messages
    // and their remaining wording is free to change.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
    // A refused file changes nothing of what was loaded.
    EXPECT_EQ(r.string(9), "kept") << c.text;
  }
}

TEST(CorbelResources, ALanguageWithoutItsFileFallsBackToTheDefault) {
  // Encoding and modifier are cut off, and the more specific name comes first, since the first
  // language with a file wins.
  EXPECT_EQ(corbel::resource_languages("de_DE.UTF-8@euro"), (std::vector<std::string>{"de_DE", "de"}));
  EXPECT_TRUE(corbel::resource_languages("C.UTF-8").empty());
  EXPECT_TRUE(corbel::resource_languages("POSIX").empty());

  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("corbel-res-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of its statement, so the text is on disk before load
  // reads it.
  std::ofstream(dir / "prog.res") << "string 1 Hello\n";
  std::ofstream(dir / "prog.de.res") << "string 1 Hallo\n";
  struct Case {
    const char* locale;
    const char* text;
  };
  // de_AT has no file of its own and takes prog.de.res; fr_FR finds neither fr_FR nor fr and takes
  // prog.res, as C does.
  for (const Case& c : {Case{"de_AT.UTF-8", "Hallo"}, Case{"fr_FR.UTF-8", "Hello"}, Case{"C", "Hello"}}) {
    Resources r;
    std::string error;
    ASSERT_TRUE(r.load(dir.string(), "prog", c.locale, error)) << error;
    EXPECT_EQ(r.string(1), c.text) << c.locale;
  }
  Resources none;
  std::string error;
  EXPECT_FALSE(none.load(dir.string(), "other", "C", error));
  // When even the default file is missing, the error names that file.
  EXPECT_NE(error.find("other.res"), std::string::npos);
  std::filesystem::remove_all(dir);
}
