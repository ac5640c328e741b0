// The statistics dialogs (mrxgiros.h).
#include "ui/request_monitor/mrxgiros.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "mora/co/bytes.h"
#include "ui/common/moractl.h"
#include "ui/framework/gi_tws.h"

namespace {

constexpr unsigned short kStatisticsDialog = 1371, kPlanDialog = 1373, kRosTitle = 7196;

HELP_TABLE_ENTRY kRosHelp[] = {{5403, 5490}, {5414, 5436}, {5402, 5491}, {5415, 5437}, {4314, 5439}, {5416, 5511},
                            {5417, 5482}, {5401, 5418}, {5121, 5492}, {4047, 5493}, {4001, 75},   {4008, 7196}};
static_assert(std::size(kRosHelp) == 12);

// The domain row's counts, from `total` on.
enum Count { kTotal, kInProgress, kRosWaiting, kWarning, kSuccessful, kFailed, kSevere, kHard, kRosHeld, kDeleted };
// A plan entry's block: domain counts at 0, target counts at 22.
enum PlanCount { pTotal, pCompleted, pSuccessful, pWarning, pFailed, pSevere, pHard, pHeld, pDeleted, pWaiting };
constexpr size_t kTargetBlock = 22;

std::string decimal(int value) {
  char text[12];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

}  // namespace

std::vector<StatisticsField> statistics_fields(const uint16_t* c) {
  const auto total_failed = static_cast<uint16_t>(c[kHard] + c[kFailed] + c[kSevere] + c[kWarning]);
  return {{5403, decimal(c[kTotal])},   {5405, decimal(total_failed)},  {5402, decimal(c[kRosWaiting])},
          {4314, decimal(c[kWarning])}, {5414, decimal(c[kInProgress])}, {5416, decimal(c[kFailed])},
          {5415, decimal(c[kSuccessful])}, {5417, decimal(c[kSevere])},  {5121, decimal(c[kRosHeld])},
          {5401, decimal(c[kHard])},    {4047, decimal(c[kDeleted])}};
}

std::vector<StatisticsField> plan_statistics_fields(const uint8_t* counts) {
  const auto at = [counts](size_t block, PlanCount k) { return co::bytes::load16le(counts + block + 2 * k); };
  const auto successful = [&](size_t block) { return decimal(int{at(block, pSuccessful)} - int{at(block, pDeleted)}); };
  std::vector<StatisticsField> out;
  struct Row {
    PlanCount count;
    unsigned domain_id, target_id;
  };
  const Row rows[] = {{pTotal, 5403, 5407},  {pWaiting, 5402, 5408}, {pWarning, 4314, 5410}, {pFailed, 5416, 5411},
                      {pSevere, 5417, 5412}, {pHard, 5401, 5413},    {pHeld, 5121, 6409},    {pDeleted, 4047, 6410}};
  out.push_back({5415, successful(0)});
  out.push_back({5409, successful(kTargetBlock)});
  for (const Row& r : rows) {
    out.push_back({r.domain_id, decimal(at(0, r.count))});
    out.push_back({r.target_id, decimal(at(kTargetBlock, r.count))});
  }
  return out;
}

StatisticsGrid::StatisticsGrid(Window* parent, unsigned short dialog_id, std::vector<Cell> cells,
                               std::vector<StatisticsField> values, unsigned spacer_column, unsigned spacer_row)
    : MoraDlg(parent, dialog_id, kRosTitle, 0, static_cast<unsigned short>(std::size(kRosHelp)), kRosHelp,
              kButtonOk | kButtonHelp | kNoCancel, 0),
      cells_(std::move(cells)),
      values_(std::move(values)),
      spacerColumn_(spacer_column),
      spacerRow_(spacer_row) {
  UI_TRACE("StatisticsGrid constructor");
  _build();
  for (const StatisticsField& v : values_)
    for (auto& f : fields_)
      if (static_cast<unsigned>(f->GetID()) == v.id) f->SetText(v.text.c_str());
}

StatisticsGrid::~StatisticsGrid() { UI_TRACE("StatisticsGrid destructor"); }

void StatisticsGrid::_build() {
  UI_TRACE("StatisticsGrid::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (const Cell& c : cells_) {
    if (c.label != nullptr) {
      auto& l = labels_.emplace_back(std::make_unique<FixedText>(this, ResID(0)));
      l->SetText(c.label);
      l->_setPositionAndStyle(g, c.column, c.row, 1, 1, ResID(0), none);
    } else {
      auto& f = fields_.emplace_back(std::make_unique<ModeSingleLineEdit>(this, ResID(c.id), kDisplayMode));
      f->_setPositionAndStyle(g, c.column, c.row, 1, 1, ResID(0), none);
    }
  }
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(spacerColumn_, cell.width);
  g->setRowHeight(spacerRow_, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  for (auto& f : fields_) f->_migrate(canvas, at);
  _tidyUp();
}

namespace {

using Cell = StatisticsGrid::Cell;

std::vector<Cell> domain_cells() {
  const char* labels[][2] = {{"Total", "Total failed"}, {"Waiting", "Warning"}, {"In progress", "Failed"},
                             {"Successful", "Severe"},  {"Held", "Hard Failure"}, {"Deleted", nullptr}};
  constexpr unsigned ids[][2] = {{5403, 5405}, {5402, 4314}, {5414, 5416}, {5415, 5417}, {5121, 5401}, {4047, 0}};
  std::vector<Cell> cells;
  for (unsigned r = 0; r < std::size(ids); ++r)
    for (unsigned side = 0; side < 2; ++side) {
      if (labels[r][side] == nullptr) continue;
      cells.push_back({2 + 3 * side, 2 + r, labels[r][side], 0});
      cells.push_back({3 + 3 * side, 2 + r, nullptr, ids[r][side]});
    }
  return cells;
}

std::vector<Cell> plan_cells() {
  const char* labels[] = {"Total", "Waiting", "Successful", "Warning", "Failed",
                          "Severe", "Hard Failure", "Held", "Deleted"};
  constexpr unsigned ids[][2] = {{5403, 5407}, {5402, 5408}, {5415, 5409}, {4314, 5410}, {5416, 5411},
                                 {5417, 5412}, {5401, 5413}, {5121, 6409}, {4047, 6410}};
  std::vector<Cell> cells{{3, 2, "Domains", 0}, {5, 2, "Targets ", 0}};
  for (unsigned r = 0; r < std::size(ids); ++r) {
    cells.push_back({2, 3 + r, labels[r], 0});
    cells.push_back({3, 3 + r, nullptr, ids[r][0]});
    cells.push_back({5, 3 + r, nullptr, ids[r][1]});
  }
  return cells;
}

}  // namespace

StatisticsDlg::StatisticsDlg(Window* parent, const uint16_t* counts)
    : StatisticsGrid(parent, kStatisticsDialog, domain_cells(), statistics_fields(counts), 7, 8) {}

PlanStatisticsDlg::PlanStatisticsDlg(Window* parent, const uint8_t* counts)
    : StatisticsGrid(parent, kPlanDialog, plan_cells(), plan_statistics_fields(counts), 6, 12) {}
