// The uninstall request dialog (mrxgicui.h).
#include "ui/request_dialogs/mrxgicui.h"

#include "mora/co/qentry.h"

namespace {

// Describes the uninstall dialog as data: fixed tables of help ids, option boxes, labels and grid
// cells are gathered in one kind record, which the constructor hands to the shared base class
// together with the two option bits. When a request block is built, add_sched_info stamps the
// request type and the eight-byte option area into it through put_words.
constexpr size_t kUninstallAreaLen = 8;

constexpr HELP_TABLE_ENTRY kHelp[] = {{4249, 1061}, {5599, 5700}, {4381, 5590}, {4044, 1070},
                                      {4445, 1073}, {6104, 1052}, {6105, 1053}, {4380, 1071},
                                      {4250, 5476}, {4382, 77},   {4008, 3010}};
constexpr CMBox kBoxes[] = {{CMOptionsDlg::kActivation, "Uninstall requiring activation"},
                            kIgnoreStatusBox,
                            kDisconnectedBox,
                            kHoldBox};
constexpr CMLabel kLabels[] = {{4022, "Components", {2, 2, 3}}, {4023, "Targets ", {2, 5, 3}},
                               {4025, 6264u, {2, 9, 2}},        {4026, 6265u, {2, 11, 2}},
                               {4027, "Not before: ", {3, 12}}, {4028, "Not after: ", {3, 13}},
                               {4029, "Procedure ", {2, 18, 2}}, {4030, "   Targets ", {6, 18}}};
// Differs from kLabels in its second entry, whose cell is empty because this layout has no target
// list. The others are taken from kLabels by index, so reordering that table also changes this
// one.
constexpr CMLabel kLabelsAlone[] = {kLabels[0], {4023, "Targets ", {}}, kLabels[2], kLabels[3],
                                    kLabels[4], kLabels[5],             kLabels[6], kLabels[7]};
constexpr CMCell kBoxCells[] = {{2, 15, 3}, {2, 16, 3}, {6, 16, 3}, {6, 15, 2}};
constexpr CMLayout kWith{kLabels, kBoxCells, {2, 3, 5}, {2, 6, 5, 2}, {8, 6},    {4, 9, 2},
                         {8, 9},  {4, 12, 2}, {4, 13, 2}, {4, 18},    {5, 18},   {7, 18, 2}, {9, 19, 3, 7}};
constexpr CMLayout kAlone{kLabelsAlone, kBoxCells, {2, 3, 5, 5}, {2, 6, 5, 2}, {},      {4, 9, 2},
                          {8, 9},       {4, 12, 2}, {4, 13, 2},   {4, 18},      {5, 18}, {7, 18, 2}, {9, 19, 3, 0}};
constexpr CMKind kUninstall{1030, 1055, 3010, 3422, 3012, 1, kHelp, kBoxes, &kWith, &kAlone, "Uninstall"};

}  // namespace

// alter_active 32, force 16.
CMUninstallWnd::CMUninstallWnd(Window* parent, CMDlgOptions options)
    : CMTwoWordsDlg(parent, kUninstall, options, {32, 16}, &two_words_req::first) {
  UI_TRACE("CMUninstallWnd constructor");
}

int CMUninstallWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY*) {
  UI_TRACE("CMUninstallWnd::add_sched_info");
  // The length covers two four-byte words, alter_active with force, and the four reserved zeros,
  // so it must follow the area's layout.
  put_words(b, Q_UNINSTALL_REQ, kUninstallAreaLen);
  return 1;
}
