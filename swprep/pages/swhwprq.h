// The configuration notebook's Hardware prerequisites page (7111, tab
// 8134, status 8135): lines "keyword operator value" that a target must
// meet, built from the keyword (80 characters), one of six operators and
// the value (80), added with Add (B+154, never reached by the tab key; a
// line that the keyword begins replaced in place), taken out with Remove
// (B+156). Add is on while keyword and value hold text, Remove while a
// line is selected; a selected line comes back into the fields.
//
//   item  0   1   2   3    4    5       (texts 8172 to 8177)
//   op    >   <   =   !=   >=   <=
//   code  1   2   4   8    5    6
//
// A line is read from the left: the keyword up to the first blank that an
// operator and a blank follow, then the operator, then the value (its
// leading blanks dropped), so a value may hold " =" and the keyword stays
// within its field. A keyword that would not read back so is refused at
// Add (6044).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mora/co/task.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "swprep/pages/swfields.h"
#include "swprep/pages/swlnpage.h"

struct cf_summary;

// The characters of an operator item (0 to 5), empty for any other.
std::string swp_operator_text(int item);
// The item of an operator code; -1 for a code of none.
int swp_operator_item(uint16_t code);
struct SwpHardwareLine {
  std::string keyword, op, value;
};
// False for a line without an operator between blanks.
bool swp_parse_hardware_line(std::string_view line, SwpHardwareLine& out);

class SwpHardwarePage : public SwpLinesPage {
 public:
  static constexpr uint16_t kCanvas = 7111;
  SwpHardwarePage(corbel::INotebook& notebook, uint16_t base, corbel::Frame& frame);
  ~SwpHardwarePage() override;
  // 0, or 1 for an operator code of no characters (the lines before it
  // shown).
  uint16_t fill(const cf_summary& record);
  uint16_t save(CO_CTX ctx, cf_summary& record) const;
  void add() override;
  void selectionChanged() override;

 private:
  std::unique_ptr<corbel::IStaticText> keywordLabel_, operatorLabel_, valueLabel_;
  std::unique_ptr<corbel::ComboBox> operator_;
};
