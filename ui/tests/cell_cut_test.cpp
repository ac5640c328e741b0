// A list box in-process, offscreen, over a window's own rows source whose
// cell text is longer than the buffer the list box hands it: the cell
// shows the text cut to the buffer, before a character that does not fit
// whole, and nothing is written past the buffer (the sanitizers watch the
// list box's heap buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/corbel/container.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/tests/ui_gui.h"

namespace {

TEST(CellCut, AChangeFileNameLongerThanItsCellIsShownCutAtACharacterBoundary) {
  ui_test::gui();
  TopAppWindow top;
  top._frame()->showModeless();
  MultiColumnListBox box(&top, 500, Point(0, 0), Dimension(600, 300));
  // The rows source goes first, letting go of its list box.
  // The pairs list of the targets-and-files dialog: a change file's name
  // may take its whole field, 255 bytes, while the cell holds fewer.
  TargetFileList rows(nullptr, nullptr);
  const auto room = static_cast<size_t>(rows.MaxTextLength()) - 1;
  ASSERT_LT(room, sizeof(GI_CATALOG_ENTRY::name) - 1);
  GI_TARGET_FILE_PAIR pair{};
  // ASCII up to one byte before the cut, then "ü" across it.
  std::string name(room - 1, 'F');
  name += "\xC3\xBC";
  name.resize(sizeof pair.file.name - 1, 'G');
  std::memcpy(pair.file.name, name.data(), name.size());
  std::strcpy(pair.target.name, "TARGET.ONE");
  rows.AddItem(&pair);

  box.SetContents(&rows);
  box.Show(0);
  corbel::Container& layer = *box.GetContainer()->_layer();
  ASSERT_EQ(layer.recordCount(), 1);
  EXPECT_EQ(layer.record(0)->field(0), std::string(room - 1, 'F'));
  EXPECT_EQ(layer.record(0)->field(1), "TARGET.ONE");
}

}  // namespace
