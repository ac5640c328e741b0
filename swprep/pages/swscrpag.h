// The configuration notebook's script pages: for each change-management
// action the program that runs before it and the one that runs after it,
// each with its parameters. Nine slots, the record's nine program lines:
//
//   slot  line            page (canvas)       slot  line            page
//   1     PRE-INSTALL     Install (7041)      6     POST-ACCEPT     Accept
//   2     POST-INSTALL    Install             7     PRE-UNINSTALL   Uninstall (7071)
//   3     PRE-REMOVE      Remove (7051)       8     POST-UNINSTALL  Uninstall
//   4     POST-REMOVE     Remove              9     PRE-ACTIVATE    Activate (7081)
//   5     PRE-ACCEPT      Accept (7061)
//
// The five pages share one tab (8047) in the order Install, Uninstall,
// Remove, Accept, Activate. A profile of the simple-package choice 1
// (change-file type APPLSHARE) shows the single script page (7084, tab
// 200) instead, with slots 2 and 4 only; all six canvases are built
// whichever layout is shown, and the five pages keep the other seven lines
// as they were loaded. Each group is a program entry, its Browse button
// (the file dialog's name into that program entry, empty when cancelled)
// and a parameters entry, every entry limited to 255 characters.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/iclass.h"

class PageButtonBar;
struct ag_summary;

// A program line of the record by its slot (1 to 9).
using SwpProgramLine = char[256];
SwpProgramLine& swp_program_line(ag_summary& driver, int slot);

class ScriptPages {
 public:
  static constexpr int kSlots = 9;
  static constexpr uint16_t kSingleCanvas = 7084;

  // One program slot on a page.
  struct Group {
    int slot = 0;
    std::unique_ptr<corbel::IMultiCellCanvas> box;
    std::unique_ptr<corbel::IStaticText> programLabel, parametersLabel;
    std::unique_ptr<corbel::IEntryField> program, parameters;
    std::unique_ptr<corbel::IPushButton> browse;
  };
  struct Page {
    std::unique_ptr<corbel::IMultiCellCanvas> canvas;
    std::unique_ptr<corbel::IStaticText> heading;
    std::vector<Group> groups;
    std::unique_ptr<PageButtonBar> bar;
    bool shown = false;
  };

  // The six canvases in `notebook`, the ids from `base`; `single` chooses
  // the single script page's layout.
  ScriptPages(corbel::INotebook& notebook, uint16_t base, bool single);
  ~ScriptPages();

  bool single() const { return single_; }
  // The page whose canvas is `window`, or null.
  Page* pageOf(const corbel::Window* window);
  // The group whose Browse button has `id`, or null.
  Group* browseGroup(uint16_t id);
  // The five-page layout's group of a slot (1 to 9).
  Group& group(int slot);
  // The group whose entries the save stores for a slot: the single page's
  // for slots 2 and 4 in that layout, else the five-page one.
  Group& savedGroup(int slot);
  Page& singlePage() { return pages_.back(); }

  // A group's entries from the record's line of its slot.
  static void fill(Group& group, ag_summary& driver);

 private:
  std::vector<Page> pages_;
  bool single_;
};
