// The configuration notebook's Variables page (7091, tab 8113, status
// 8114): the profile's tokens as lines "name(kind)=value", built from the
// name (11 characters), the value (49) and one of 18 kinds, added with
// Add (B+128; a line of the same name and kind replaced in place), taken
// out with Remove (B+131). Add is on while name and value hold text,
// Remove while a line is selected; a selected line comes back into the
// fields.
//
// Kinds, the list's order and texts (no 8189; kinds 1 and 15 have none):
//   99 8181, 0 8182, 4 8183, 3 8184, 16 8185, 8 8186, 17 8187, 10 8188,
//   9 8190, 2 8191, 14 8192, 12 8193, 13 8194, 6 8195, 7 8196, 5 8197,
//   11 8198, 18 8199
//
// A line is read from the left, as the profile reader reads DEFAULT TOKEN:
// the name up to the first "(", the kind text up to the next ")", then
// "=" and the value (its outer blanks dropped), so a value may hold "(",
// ")" and "=". A name holding a blank, "(", ")" or "=" is refused at Add.
// The kind is stored and read in host order.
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

// The text of a kind, empty for a kind without one.
std::string swp_kind_text(uint16_t kind);
// The kind of a text; 99 for an empty text or one of no kind.
uint16_t swp_kind_of_text(std::string_view text);
// Whether a name can be carried by a line: none of blank, "(", ")", "=".
bool swp_variable_name_fits(std::string_view name);
std::string swp_variable_line(std::string_view name, std::string_view kindText, std::string_view value);
struct SwpVariable {
  std::string name, kindText, value;
};
// False for a line not of the form name(kind)=value.
bool swp_parse_variable_line(std::string_view line, SwpVariable& out);
// The first line of the list that begins with the line's key (the line up
// to its first "=", the whole line without one); -1 when none.
int swp_find_list_line(const corbel::ListBox& list, std::string_view line);

class SwpVariablesPage : public SwpLinesPage {
 public:
  static constexpr uint16_t kCanvas = 7091;
  SwpVariablesPage(corbel::INotebook& notebook, uint16_t base, corbel::Frame& frame);
  ~SwpVariablesPage() override;
  void fill(const cf_summary& record);
  // The lines as the record's new token array; 0, or a memory code.
  uint16_t save(CO_CTX ctx, cf_summary& record) const;
  void add() override;
  void selectionChanged() override;

 private:
  std::unique_ptr<corbel::IStaticText> nameLabel_, valueLabel_, kindLabel_;
  std::unique_ptr<corbel::ComboBox> kind_;
};
