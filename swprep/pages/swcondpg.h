// The conditions page of the configuration notebook (18221, tab 8225,
// status 8226): one condition edited as a list of lines, each line built
// from a row of seven boxes (connector, open bracket, prefix, keyword,
// operator, value, close bracket) over the toolkit keyword table
// (swtoolkw.h), whose keywords and values the packager's lines extend.
//
// A line's parts are joined by one rule: each part after the first is
// preceded by one blank when the line has grown since the last blank, so
// the prefix and the keyword touch, empty parts leave no double blank and
// a line whose close bracket is empty ends with a blank:
//
//   "THW.MEMORY > 64 "            "& ( OPS.OPERATING_SYSTEM = VANTIX )"
//
// A stored condition (its lines joined without separator) is split into
// lines from its text alone, its blanks removed first; the stored line
// lengths are not used. The panel stores the condition (each line's
// length with its blanks, the lines joined) and writes the keyword table
// to its file; the notebook stores only when a button changed the list
// (isModified). isValid asks the profile reader's check, so that no
// profile is saved that could not be read again.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/task.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "swprep/pages/swtoolkw.h"

class PageButtonBar;
struct cf_summary;
struct dys_summary;

// The seven parts of a condition line, each possibly empty.
struct SwpConditionParts {
  std::string connector, open, prefix, keyword, op, value, close;
  bool operator==(const SwpConditionParts&) const = default;
};

// The list line of the parts, by the joining rule above.
std::string swp_compose_condition_line(const SwpConditionParts& parts);
// The parts of the first line of `text` (blanks already removed); `text`
// is left behind what the line took, at least one character.
SwpConditionParts swp_take_condition_line(std::string_view& text);
// The list lines of a stored condition: its blanks removed, then line by
// line; none for an empty or all-blank text.
std::vector<std::string> swp_condition_lines(std::string_view condition);
// The parts of one list line (its blanks removed, its first line only).
SwpConditionParts swp_condition_line_parts(std::string_view line);

// A combo box whose every item carries an object of type T.
template <class T>
class ItemComboBox : public corbel::ComboBox {
 public:
  ItemComboBox(uint16_t id, corbel::Window* parent, corbel::ComboStyle style) : corbel::ComboBox(id, parent, style) {}
  void insertItem(int index, std::string_view text, T object) {
    corbel::ComboBox::insertItem(index, text);
    objects_.insert(objects_.begin() + index, std::move(object));
  }
  void removeAllItems() {
    removeAll();
    objects_.clear();
  }
  // The object of item `index`, or of the selected item for -1; null when
  // there is no such item.
  const T* object(int index = -1) const {
    const int at = index < 0 ? selection() : index;
    return at >= 0 && at < static_cast<int>(objects_.size()) ? &objects_[static_cast<size_t>(at)] : nullptr;
  }
  // Selects the first item whose object `matches`, item 0 when none does.
  template <class Match>
  void selectObject(Match matches) {
    int found = 0;
    for (int i = 0; i < static_cast<int>(objects_.size()); ++i)
      if (matches(objects_[static_cast<size_t>(i)])) {
        found = i;
        break;
      }
    select(found);
  }

 private:
  std::vector<T> objects_;
};

class ConditionPanel : public corbel::IMultiCellCanvas {
 public:
  static constexpr uint16_t kId = 18221;
  enum Control : uint16_t {
    kHeading = 5805,
    kConnector = 5806,
    kPrefix = 5807,
    kKeyword = 5808,
    kOperator = 5809,
    kValue = 5810,
    kListHeading = 5811,
    kList = 5812,
    kInsertAfter = 5813,
    kInsertBefore = 5814,
    kReplace = 5815,
    kDelete = 5816,
    kDeleteAll = 5817,
    kOpenBracket = 5818,
    kCloseBracket = 5819,
    kButtonBar = 50001,
  };

  // The keyword table is loaded from the settings file of `ctx`'s FILE
  // PATH; the prefix box starts on "OPS." with its keywords offered.
  ConditionPanel(corbel::Window* notebook, CO_CTX ctx);
  ~ConditionPanel() override;

  // The list emptied, then the record's condition as lines, the first
  // selected and loaded into the boxes.
  void fillFrom(const cf_summary* record);
  void fillFromSection(const dys_summary* section);
  // The keyword table written to its file, the record's condition cleared
  // when it had one, then the list stored (none when empty): 1, or 0 when
  // the condition could not be stored.
  int saveTo(cf_summary* record);
  int saveToSection(dys_summary* section);
  bool hasLines() const;
  // Whether the profile reader takes the lines joined as a condition (an
  // empty list stores none and is valid): false when they do not parse,
  // use a prefix or operator a profile may not, name an unknown operating
  // system or reach the reader's 4,096 bytes; false without a task context.
  bool isValid() const;
  bool isModified() const { return modified_; }

  // The five buttons' commands (5813 to 5817); false for any other id.
  bool command(uint16_t id);
  // The list line of the boxes as they stand.
  std::string composeLine() const;
  const ToolkitKeywordTable& keywords() const { return table_; }

  // The boxes' reactions to a choice, as a user's choice makes them.
  void prefixChosen();
  void keywordChosen();
  void openBracketChosen();
  void lineChosen();

  corbel::ListBox& lines() { return *list_; }
  ItemComboBox<std::string>& connectorBox() { return *connector_; }
  corbel::ComboBox& openBracketBox() { return *open_; }
  ItemComboBox<PrefixEntry*>& prefixBox() { return *prefix_; }
  ItemComboBox<size_t>& keywordBox() { return *keyword_; }
  corbel::ComboBox& operatorBox() { return *operator_; }
  corbel::ComboBox& valueBox() { return *value_; }
  corbel::ComboBox& closeBracketBox() { return *close_; }

 private:
  class Commands;
  class Selections;
  void fillFromText(const char* text, uint16_t length);
  std::string joinedLines() const;
  std::vector<uint16_t> lineLengths() const;
  // The composed line put in at `index` and selected, the list's own
  // selection events unheard; the keyword and value remembered.
  void putLine(int index, const std::string& line);
  void remember();
  void deleteSelected();
  PrefixEntry& chosenPrefix();
  // The controls whose choices the panel follows.
  std::array<corbel::Window*, 4> selectable();
  void layOut();

  CO_CTX ctx_;
  ToolkitKeywordTable table_;
  bool modified_ = false;
  // While the buttons change the list, its selection events change no box.
  bool quiet_ = false;
  std::unique_ptr<corbel::IStaticText> heading_, listHeading_;
  std::unique_ptr<ItemComboBox<std::string>> connector_;
  std::unique_ptr<corbel::ComboBox> open_;
  std::unique_ptr<ItemComboBox<PrefixEntry*>> prefix_;
  std::unique_ptr<ItemComboBox<size_t>> keyword_;
  std::unique_ptr<corbel::ComboBox> operator_, value_, close_;
  std::unique_ptr<corbel::ListBox> list_;
  std::unique_ptr<corbel::IPushButton> insertAfter_, insertBefore_, replace_, delete_, deleteAll_;
  std::unique_ptr<PageButtonBar> bar_;
  std::unique_ptr<Commands> commands_;
  std::unique_ptr<Selections> selections_;
};
