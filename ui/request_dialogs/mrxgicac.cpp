// The accept and verify request dialogs (mrxgicac.h).
#include "ui/request_dialogs/mrxgicac.h"

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"

namespace {

constexpr HELP_TABLE_ENTRY kAcceptHelp[] = {{4249, 1041}, {5599, 5700}, {4381, 5590}, {4380, 1049}, {4445, 1051},
                                            {6104, 1052}, {6105, 1053}, {4250, 5476}, {4382, 77},   {4008, 3009}};
constexpr CMBox kAcceptBoxes[] = {kIgnoreStatusBox,
                                  kDisconnectedBox,
                                  kHoldBox};
constexpr CMLabel kAcceptLabels[] = {{4022, "Change files", {2, 2, 3}}, {4023, "Targets ", {2, 9, 3}},
                                     {4025, 6264u, {2, 13, 2}},        {4026, 6265u, {2, 15, 2}},
                                     {4027, "Not before: ", {3, 16}},   {4028, "Not after: ", {3, 17}},
                                     {4029, "Procedure ", {2, 20, 2}},  {4030, "   Targets ", {6, 20}}};
constexpr CMLabel kAcceptLabelsAlone[] = {kAcceptLabels[0], {4023, "Targets ", {}}, kAcceptLabels[2],
                                          kAcceptLabels[3], kAcceptLabels[4],       kAcceptLabels[5],
                                          kAcceptLabels[6], kAcceptLabels[7]};
constexpr CMCell kAcceptBoxCells[] = {{2, 5, 5}, {2, 6, 5}, {3, 7, 4}};
constexpr CMCell kAcceptBoxCellsAlone[] = {{2, 7, 5}, {2, 8, 5}, {3, 9, 4}};
constexpr CMLayout kAcceptWith{kAcceptLabels, kAcceptBoxCells, {2, 3, 5}, {2, 10, 5, 2}, {8, 10}, {4, 13, 2},
                               {8, 13},       {4, 16, 2},      {4, 17, 2}, {4, 20},      {5, 20},  {7, 20, 2},
                               {9, 21, 3, 11}};
constexpr CMLayout kAcceptAlone{kAcceptLabelsAlone, kAcceptBoxCellsAlone, {2, 3, 5, 4}, {2, 4, 5}, {},
                                {4, 13, 2},         {8, 13},              {4, 16, 2},   {4, 17, 2}, {4, 20},
                                {5, 20},            {7, 20, 2},           {9, 21, 3, 0}};
constexpr CMKind kAccept{1038, 1054, 3009, 3421, 3012, 0, kAcceptHelp, kAcceptBoxes, &kAcceptWith, &kAcceptAlone,
                         "&Accept"};

constexpr HELP_TABLE_ENTRY kVerifyHelp[] = {{4249, 5588}, {5599, 5589}, {4381, 5590}, {4380, 5591}, {4445, 5592},
                                            {4250, 5593}, {5370, 5478}, {4382, 77},   {4008, 7140}};
constexpr CMBox kVerifyBoxes[] = {kIgnoreStatusBox};
// In the order they are made: three labels share the id 4027.
constexpr CMLabel kVerifyLabels[] = {{4022, "Targets ", {2, 5}},        {4023, 6264u, {2, 13}},
                                     {4024, 6265u, {2, 15}},      {4025, "Procedure ", {2, 22}},
                                     {4026, " Target ", {7, 22}},       {4027, "Change files", {2, 2, 3}},
                                     {4027, "Not before: ", {3, 17}},   {4027, "Not after: ", {3, 18}}};
constexpr CMCell kVerifyBoxCells[] = {{2, 20, 5}};
constexpr CMLayout kVerifyLayout{kVerifyLabels, kVerifyBoxCells, {2, 3, 5}, {2, 6, 5, 6}, {8, 6},    {4, 13, 2},
                                 {8, 13},       {4, 17, 2},      {4, 18, 2}, {3, 22},     {5, 22},   {8, 22, 3},
                                 {12, 23, 0, 0}};
constexpr CMKind kVerify{1344, 1345, 7140, 7141, 3001, 0, kVerifyHelp, kVerifyBoxes, &kVerifyLayout, &kVerifyLayout,
                         "Verify CM"};

}  // namespace

CMAcceptWnd::CMAcceptWnd(Window* parent, CMDlgOptions options) : CMOptionsDlg(parent, kAccept, options) {
  UI_TRACE("CMAcceptWnd constructor");
  _build();
  preset_boxes();
}

int CMAcceptWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  UI_TRACE("CMAcceptWnd::add_sched_info");
  co::bytes::store16le(b + RB_SR_TYPE, Q_ACCEPT_REQ);
  co::bytes::store32le(b + GI_SR_TYPE_AREA, entry->entry.obj_type);
  return 1;
}

VerifyCMWnd::VerifyCMWnd(Window* parent, CMDlgOptions options) : CMOptionsDlg(parent, kVerify, options) {
  UI_TRACE("VerifyCMWnd constructor");
  _build();
  preset_boxes();
}

int VerifyCMWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY*) {
  UI_TRACE("VerifyCMWnd::add_sched_info");
  co::bytes::store16le(b + RB_SR_TYPE, Q_CHKCM_REQ);
  return 1;
}
