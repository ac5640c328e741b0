// The pages of the log filter notebook (swmlnbk.h) but the two date and
// time pages (swmltime.h), their base and the key filter of their fields.
//
// A page is a canvas of the notebook: its own commands (its Reset, 103)
// it takes itself, every other one climbs on to the notebook's frame.
//
//   page                id   fields                           Reset sets
//   SwIncTargetPage     220  target 225, level 221-223        level 1 (223), "*"
//   SwIncNumbersPage    240  sequence 250-252, recursion      1, 4294967295, 0, 65535
//                            255-257
//   SwIncOriginPage     230  domain 232, user 234,            "*" thrice, 237 cleared
//                            subrequest 236, CM only 237
//
// The key filters are the last members: they leave their fields first.
//
// Level: radio button 223 is 1 (every message), 222 is 2 (warnings and
// errors), 221 is 3 (errors only). The target field takes no white space,
// the four number fields digits only (SwEntryKeyFilter); each text field
// takes at most what its field of the filter block holds.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/corbel/iclass.h"

// The character filter of the notebook's fields: mode 1 swallows white
// space, mode 2 everything but a digit; other keys and other modes pass.
class SwEntryKeyFilter : public corbel::IKeyboardHandler {
 public:
  static constexpr uint8_t kNoBlanks = 1, kDigitsOnly = 2;
  explicit SwEntryKeyFilter(uint8_t mode) : mode_(mode) {}
  bool admits(wchar_t ch) const;

 protected:
  bool characterKey(corbel::IEvent& event) override;

 private:
  uint8_t mode_;
};

class SwIncPage : public corbel::IMultiCellCanvas, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kReset = 103;
  // Columns 1, 3 ... `columns` (odd) are gaps, the last one growing.
  SwIncPage(uint16_t id, corbel::Window* notebook, int columns = 5);
  ~SwIncPage() override;
  // Sets the page to no filter.
  virtual void reset() = 0;

 protected:
  bool command(corbel::IEvent& event) override;
  // The page's Reset button, alone in a row canvas at `row`.
  void addResetRow(uint16_t canvasId, int row);

 private:
  int columns_;
  std::unique_ptr<corbel::ISetCanvas> resetRow_;
  std::unique_ptr<corbel::IPushButton> resetButton_;
};

// A field's text as the filter block stores it: "*" and nothing are no
// filter (empty).
std::string ml_filter_text(const std::string& shown);
// A number field's leading decimal digits (none: 0), and whether they fit
// `max` (false: the value is `max` + 1 or more).
bool ml_field_number(const std::string& text, uint64_t max, uint64_t& value);

class SwIncTargetPage : public SwIncPage {
 public:
  static constexpr uint16_t kPageId = 220, kTarget = 225;
  static constexpr uint16_t kErrors = 221, kWarnings = 222, kAll = 223;
  explicit SwIncTargetPage(corbel::Window* notebook);
  void reset() override;
  // 1, 2 or 3; any other value selects 3's button.
  void setLevel(uint16_t level);
  uint16_t level() const;
  corbel::IEntryField& target() { return *target_; }

 private:
  std::unique_ptr<corbel::IMultiCellCanvas> group_;
  std::unique_ptr<corbel::IRadioButton> errors_, warnings_, all_;
  std::unique_ptr<corbel::IMultiCellCanvas> row_;
  std::unique_ptr<corbel::IStaticText> label_;
  std::unique_ptr<corbel::IEntryField> target_;
  std::unique_ptr<SwEntryKeyFilter> keys_;
};

class SwIncNumbersPage : public SwIncPage {
 public:
  static constexpr uint16_t kPageId = 240;
  static constexpr uint16_t kStartSeq = 250, kStopSeq = 252, kStartRec = 255, kStopRec = 257;
  explicit SwIncNumbersPage(corbel::Window* notebook);
  void reset() override;
  // The fields in the order 250, 252, 255, 257.
  corbel::IEntryField& field(int index) { return *fields_[index]; }

 private:
  std::unique_ptr<corbel::IMultiCellCanvas> seqGroup_, recGroup_;
  std::unique_ptr<corbel::IStaticText> labels_[4];
  std::unique_ptr<corbel::IEntryField> fields_[4];
  std::unique_ptr<SwEntryKeyFilter> keys_;
};

class SwIncOriginPage : public SwIncPage {
 public:
  static constexpr uint16_t kPageId = 230;
  static constexpr uint16_t kDomain = 232, kUser = 234, kSubreq = 236, kCmOnly = 237;
  explicit SwIncOriginPage(corbel::Window* notebook);
  void reset() override;
  // The fields in the order 232, 234, 236.
  corbel::IEntryField& field(int index) { return *fields_[index]; }
  corbel::ICheckBox& cmOnly() { return *cmOnly_; }

 private:
  std::unique_ptr<corbel::IStaticText> labels_[3];
  std::unique_ptr<corbel::IEntryField> fields_[3];
  std::unique_ptr<corbel::ICheckBox> cmOnly_;
};
