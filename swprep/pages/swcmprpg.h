// The configuration notebook's compression page (5906, tab 8229, status
// 8230), the full notebook's last: whether the package's objects are
// compressed (5911, text 5905) and how (the group 5913, title 5914):
//
//   5907 LZW (5901)            type 2, "QLONLZW", no parameters, CCSID 0xFFFF
//   5908 SNA (5902)            type 1, the name field empty, CCSID 0
//   5909 a program (5903)      type 2, the name (5910) and one blank, the
//                              parameters (5912, label 5904), the
//                              workstation's CCSID
//
// The name and the parameters are on only while the program is chosen,
// and take what the description's fields hold: 11 characters of name
// (its blank and terminator behind it), 28 of parameters.
//
// The names used before are kept in "USERPGM.DAT" in the FILE PATH
// directory, one a line, the last chosen first; the name list offers them
// when a record of a program is shown (the file read up to its first
// empty line), and a save of a program writes the file anew (the durable
// replace): the chosen name first, then the list's other names top down.
// A file that cannot be read or written is passed over unreported.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mora/co/task.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"

class PageButtonBar;
class CompressionPanel;
struct cf_summary;

inline constexpr char SWP_USER_PROGRAMS_FILE[] = "USERPGM.DAT";
// FILE PATH joined with SWP_USER_PROGRAMS_FILE.
std::string swp_user_programs_path(CO_CTX ctx);

// The three choices and the program's name and parameters.
class CompressionChoiceGroup : public corbel::IMultiCellCanvas {
 public:
  static constexpr uint16_t kId = 5913;
  static constexpr uint16_t kLzw = 5907, kSna = 5908, kUser = 5909;
  static constexpr uint16_t kName = 5910, kParametersLabel = 5904, kParameters = 5912;
  static constexpr int kNameChars = 11, kParameterChars = 28;
  CompressionChoiceGroup(corbel::Window* parent, corbel::Handler& choices);
  ~CompressionChoiceGroup() override;
  // 0 LZW, 1 SNA, 2 a program (0 also when none is chosen).
  int choice() const;
  // 2: the program's controls on; 0, 1 and any other (as 0): off.
  void selectChoice(int n);
  // The program's controls on exactly while its choice is.
  void followChoice();
  corbel::ComboBox& name() const { return *name_; }
  corbel::IEntryField& parameters() const { return *parameters_; }

 private:
  corbel::Handler& choices_;
  std::unique_ptr<corbel::IRadioButton> lzw_, sna_, user_;
  std::unique_ptr<corbel::ComboBox> name_;
  std::unique_ptr<corbel::IStaticText> parametersLabel_;
  std::unique_ptr<corbel::IEntryField> parameters_;
};

class CompressionPanel : public corbel::IMultiCellCanvas, private corbel::SelectHandler {
 public:
  static constexpr uint16_t kId = 5906;
  static constexpr uint16_t kCompress = 5911;
  explicit CompressionPanel(corbel::Window* parent);
  ~CompressionPanel() override;

  void fillFrom(CO_CTX ctx, const cf_summary& record);
  void saveTo(CO_CTX ctx, cf_summary& record);
  // The program chosen and its name blank.
  bool isAlgorithmNameMissing() const;
  void focusAlgorithmName() { group_->name().setFocus(); }
  // The parameters and the name list (its items and its text) emptied.
  void clear();

  int choice() const { return group_->choice(); }
  void selectChoice(int n) { group_->selectChoice(n); }
  void setCompressFlag(bool on) { compress_->select(on); }
  bool compressFlag() const { return compress_->isSelected(); }
  // The name at the top of the list and in the entry.
  void setAlgorithmName(const std::string& text);
  void setParameters(const std::string& text) { group_->parameters().setText(text); }
  std::string algorithmName() const { return group_->name().text(); }
  std::string parameters() const { return group_->parameters().text(); }
  // The file's names above the list's, each but the entry's text.
  void loadUserPrograms(CO_CTX ctx);
  // 0, or 1 when the file could not be written (it is then as it was).
  int saveUserPrograms(CO_CTX ctx) const;
  CompressionChoiceGroup& group() const { return *group_; }

 private:
  bool selected(corbel::Event& event) override;

  std::unique_ptr<CompressionChoiceGroup> group_;
  std::unique_ptr<corbel::ICheckBox> compress_;
  std::unique_ptr<PageButtonBar> bar_;
};
