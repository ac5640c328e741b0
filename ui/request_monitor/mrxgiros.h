// The two statistics dialogs (title 7196 "Statistics"), read-only:
// StatisticsDlg (1371) shows the target counts of one domain of a request,
// PlanStatisticsDlg (1373) the domain and target counts of one plan entry.
// Each takes its values once, in its constructor, and keeps no pointer to
// them; OK ends it, Help shows its panel.
//
// The domain counts are the ten 16-bit values of a domain row from `total`
// on (req_domain::stats, or req_entry::stats + 1):
//   total, in_progress, waiting, warning, successful, failed, severe,
//   hard_failure, held, deleted
// A plan entry's counts are the function record's 92-byte block (offsets):
//   0 domain counts, 22 target counts; each: total, completed, successful,
//   warning, failed, severe, hard_failure, held, deleted, waiting (u16 LE)
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

// One shown value: the field's control id and its text.
struct StatisticsField {
  unsigned id;
  std::string text;
};
// The eleven fields of StatisticsDlg: each count as "%d"; "Total failed"
// (5405) is warning + failed + severe + hard_failure in 16 bits.
std::vector<StatisticsField> statistics_fields(const uint16_t* counts);
// The eighteen fields of PlanStatisticsDlg; "Successful" of both columns is
// successful minus deleted, signed.
std::vector<StatisticsField> plan_statistics_fields(const uint8_t* counts);

// The labels and value fields of one statistics grid, laid out by row.
class StatisticsGrid : public MoraDlg {
 public:
  struct Cell {
    unsigned column, row;
    const char* label;  // null: a value field
    unsigned id;        // the value field's id
  };

 protected:
  StatisticsGrid(Window* parent, unsigned short dialog_id, std::vector<Cell> cells,
                 std::vector<StatisticsField> values, unsigned spacer_column, unsigned spacer_row);
  ~StatisticsGrid() override;
  void _build() override;

 private:
  std::vector<Cell> cells_;
  std::vector<StatisticsField> values_;
  unsigned spacerColumn_, spacerRow_;
  std::vector<std::unique_ptr<FixedText>> labels_;
  std::vector<std::unique_ptr<ModeSingleLineEdit>> fields_;
};

class StatisticsDlg : public StatisticsGrid {
 public:
  StatisticsDlg(Window* parent, const uint16_t* counts);
};

class PlanStatisticsDlg : public StatisticsGrid {
 public:
  PlanStatisticsDlg(Window* parent, const uint8_t* counts);
};
