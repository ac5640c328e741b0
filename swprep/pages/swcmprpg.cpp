// The configuration notebook's compression page and the user-programs file
// (swcmprpg.h), and the notebook's build, fill, save, undo and close check
// of it (swcfgnbk.h).
#include "swprep/pages/swcmprpg.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "guiutil/swsrvcon.h"
#include "mora/co/codepage.h"
#include "mora/co/compress.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/file_replace.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swfields.h"
#include "swprep/common/swpcogui.h"
#include "swprep/notebook/swpgbar.h"

namespace {

// Lets the packager choose how a package is compressed and translates that choice to and from the
// record's compression description. The group holds the radio buttons and the program's fields,
// the panel adds the compress box and does the translation, and the notebook's methods supply the
// record and the task context. A button's select event reaches the panel, the handler the group
// was given, which calls back into the group to switch the program's fields. The check for a
// missing name is separate from saving, which stores whatever name it finds.
constexpr uint16_t kCmpGroupTitle = 5914;
constexpr uint16_t kCmpChoiceTexts[] = {5901, 5902, 5903};
constexpr uint16_t kCmpParametersText = 5904;
constexpr uint16_t kCmpCompressText = 5905;
constexpr uint16_t kCmpBar = 50000;
constexpr uint16_t kCmpTab = 8229;
constexpr uint16_t kCmpStatus = 8230;
constexpr uint16_t kCmpErrorTitle = 6010;
constexpr uint16_t kCmpNameMissing = 5915;
constexpr uint16_t kCmpNoCcsid = 0xFFFF;
// The numbers choice() returns and selectChoice() takes; kCmpChoiceTexts follows the same order.
constexpr int kCmpLzw = 0, kCmpSna = 1, kCmpUser = 2;
constexpr int kCmpPageWidth = 480;
constexpr int kCmpPageHeight = 350;

}  // namespace

std::string swp_user_programs_path(CO_CTX ctx) { return cogui_file_path(ctx, SWP_USER_PROGRAMS_FILE); }

// `choices` is kept by reference and must outlive the group, whose destructor still uses it.
CompressionChoiceGroup::CompressionChoiceGroup(corbel::Window* parent, corbel::Handler& choices)
    : corbel::IMultiCellCanvas(kId, parent, corbel::app_text(kCmpGroupTitle)), choices_(choices) {
  lzw_ = std::make_unique<corbel::IRadioButton>(kLzw, this, corbel::app_text(kCmpChoiceTexts[0]));
  sna_ = std::make_unique<corbel::IRadioButton>(kSna, this, corbel::app_text(kCmpChoiceTexts[1]));
  user_ = std::make_unique<corbel::IRadioButton>(kUser, this, corbel::app_text(kCmpChoiceTexts[2]));
  name_ = std::make_unique<corbel::ComboBox>(kName, this, corbel::ComboStyle::dropDown);
  name_->setLimit(kNameChars);
  parametersLabel_ = std::make_unique<corbel::IStaticText>(kParametersLabel, this, corbel::app_text(kCmpParametersText));
  parameters_ = std::make_unique<corbel::IEntryField>(kParameters, this, kParameterChars);
  addToCell(lzw_.get(), 1, 1).addToCell(sna_.get(), 1, 2).addToCell(user_.get(), 1, 3);
  addToCell(name_.get(), 2, 3).addToCell(parametersLabel_.get(), 3, 3).addToCell(parameters_.get(), 4, 3);
  setColumnWidth(2, 10, true).setColumnWidth(4, 10, true);
  for (corbel::Window* button : {static_cast<corbel::Window*>(lzw_.get()), static_cast<corbel::Window*>(sna_.get()),
                                 static_cast<corbel::Window*>(user_.get())})
    choices_.handleEventsFor(button);
}

// Detaches while the buttons still exist, as this body runs before the members are destroyed. In
// the panel the handler is a base class, destroyed after the group, so the reference is still good
// here.
CompressionChoiceGroup::~CompressionChoiceGroup() {
  for (corbel::Window* button : {static_cast<corbel::Window*>(lzw_.get()), static_cast<corbel::Window*>(sna_.get()),
                                 static_cast<corbel::Window*>(user_.get())})
    choices_.stopHandlingEventsFor(button);
}

int CompressionChoiceGroup::choice() const {
  if (sna_->isSelected()) return kCmpSna;
  if (user_->isSelected()) return kCmpUser;
  return kCmpLzw;
}

// followChoice() is called directly, so the program's fields are right whether or not setting a
// button from code raises a select event.
void CompressionChoiceGroup::selectChoice(int n) {
  lzw_->select(n != kCmpSna && n != kCmpUser);
  sna_->select(n == kCmpSna);
  user_->select(n == kCmpUser);
  followChoice();
}

// Disabling leaves the text in place, so switching to SNA and back keeps a typed name; saveTo()
// reads these fields only for a program.
void CompressionChoiceGroup::followChoice() {
  const bool user = user_->isSelected();
  name_->enable(user);
  parametersLabel_->enable(user);
  parameters_->enable(user);
}

CompressionPanel::CompressionPanel(corbel::Window* parent) : corbel::IMultiCellCanvas(kId, parent) {
  // The handler is a private base, so the conversion is possible only inside the class. Bases are
  // constructed before members, so it is ready to be handed over here.
  group_ = std::make_unique<CompressionChoiceGroup>(this, static_cast<corbel::SelectHandler&>(*this));
  compress_ = std::make_unique<corbel::ICheckBox>(kCompress, this, corbel::app_text(kCmpCompressText));
  bar_ = std::make_unique<PageButtonBar>(kCmpBar, this);
  selectChoice(kCmpLzw);
  addToCell(group_.get(), 2, 2).addToCell(compress_.get(), 2, 4).addToCell(bar_.get(), 2, 6);
  setRowHeight(1, 10, true).setRowHeight(5, 10, true).setRowHeight(3, 30).setRowHeight(7, 10);
  setColumnWidth(1, 10, true).setColumnWidth(3, 10, true);
  swp_page_minimum(*this, corbel::Size{kCmpPageWidth, kCmpPageHeight});
}

CompressionPanel::~CompressionPanel() = default;

bool CompressionPanel::selected(corbel::Event&) {
  group_->followChoice();
  return true;
}

// DC_COMP_NAMED covers both LZW and programs, so there the name decides. The program's fields are
// written only for a program, and an unknown kind leaves the choice as it was.
void CompressionPanel::fillFrom(CO_CTX ctx, const cf_summary& record) {
  const dc_compress& c = record.envelope.compression;
  setCompressFlag(record.envelope.compress_state == 1);
  switch (c.kind) {
    case DC_COMP_NONE: selectChoice(kCmpLzw); break;
    case DC_COMP_SCB: selectChoice(kCmpSna); break;
    case DC_COMP_NAMED: {
      const std::string name = swp_field_text(c.name);
      if (name == DC_QLONLZW) {
        selectChoice(kCmpLzw);
        break;
      }
      // saveTo() stores "PACK" with a blank behind it, and the cut below brings back "PACK". For a
      // name of blanks alone find_last_not_of gives npos, npos + 1 wraps to 0, and the name comes
      // out empty.
      selectChoice(kCmpUser);
      // Without the blank that separates it from the parameters.
      setAlgorithmName(name.substr(0, name.find_last_not_of(' ') + 1));
      // The parameters may fill their field up to the terminator behind it.
      setParameters(std::string(c.parms, strnlen(c.parms, sizeof c.parms + sizeof c.parms_end)));
      // Must follow setAlgorithmName(): the file's line equal to the entry's text is skipped, and
      // with the entry not yet set the current name would be listed twice.
      loadUserPrograms(ctx);
      break;
    }
    default: break;
  }
}

void CompressionPanel::saveTo(CO_CTX ctx, cf_summary& record) {
  dc_compress& c = record.envelope.compression;
  // SNA sets only the kind after this and relies on the cleared name and CCSID. The parameters are
  // copied without a terminator, so the zeros left behind them end the text.
  std::memset(&c, 0, sizeof c);
  switch (choice()) {
    case kCmpUser: {
      c.kind = DC_COMP_NAMED;
      // Cut to 11 characters before the blank is added, so at most 12 go to the field.
      const std::string name = algorithmName().substr(0, CompressionChoiceGroup::kNameChars);
      swp_put_field(c.name, name + ' ');
      // The cut bounds the memcpy to 28 bytes, whatever length the entry returns.
      const std::string p = parameters().substr(0, CompressionChoiceGroup::kParameterChars);
      std::memcpy(c.parms, p.data(), p.size());
      saveUserPrograms(ctx);
      c.ccsid = co_get_ccsid(ctx);
      break;
    }
    case kCmpSna: c.kind = DC_COMP_SCB; break;
    // Reached for LZW. The name goes in without a trailing blank, and fillFrom() compares against
    // this same constant to tell LZW from a program.
    default:
      c.kind = DC_COMP_NAMED;
      swp_put_field(c.name, DC_QLONLZW);
      c.ccsid = kCmpNoCcsid;
      break;
  }
  record.envelope.compress_state = compressFlag() ? 1 : 0;
}

// A name of blanks alone counts as missing. With LZW or SNA chosen the entry is not looked at,
// since it would not be stored.
bool CompressionPanel::isAlgorithmNameMissing() const {
  return choice() == kCmpUser && swp_without_blanks(algorithmName()).empty();
}

void CompressionPanel::clear() {
  group_->parameters().setText("");
  group_->name().removeAll();
  group_->name().setText("");
}

// Inserts without looking for an equal item, so two calls with one name list it twice unless
// clear() comes between.
void CompressionPanel::setAlgorithmName(const std::string& text) {
  group_->name().insertItem(0, text);
  group_->name().setText(text);
}

// Each line goes in at the top, so the list shows the file upside down: with A in the entry and
// the list, a file of A, B, C gives C, B, A. A file that cannot be opened ends the loop at once
// and adds nothing.
void CompressionPanel::loadUserPrograms(CO_CTX ctx) {
  std::ifstream in(swp_user_programs_path(ctx));
  const std::string current = algorithmName();
  for (std::string line; std::getline(in, line);) {
    // Done before the empty test, so a CRLF line with nothing else on it also ends the reading.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line != current) group_->name().insertItem(0, line);
  }
}

// List items equal to the entry's text are skipped, as it already stands on the first line: with A
// in the entry and C, B, A listed, the file becomes A, C, B.
int CompressionPanel::saveUserPrograms(CO_CTX ctx) const {
  const std::string first = algorithmName();
  std::string text = first + '\n';
  const corbel::ComboBox& names = group_->name();
  for (int i = 0; i < names.count(); ++i)
    if (names.itemText(i) != first) text += names.itemText(i) + '\n';
  return plat::replace_file(swp_user_programs_path(ctx), text) == 0 ? 0 : 1;
}

// The notebook's side.

void SWPConfigurationNotebook::buildCompressionPage() {
  compressionPanel_ = std::make_unique<CompressionPanel>(notebook_.get());
  notebook_->addPage(compressionPanel_.get(), corbel::app_text(kCmpTab), corbel::app_text(kCmpStatus), true);
}

int SWPConfigurationNotebook::fillCompressionPage() {
  if (compressionPanel_ != nullptr) compressionPanel_->fillFrom(connection_.taskWS(), *record_);
  return 0;
}

int SWPConfigurationNotebook::saveCompressionPage() {
  if (compressionPanel_ != nullptr) compressionPanel_->saveTo(connection_.taskWS(), *record_);
  return 0;
}

// The page is turned to the front before the box and the focus call, since another page may be on
// top. Returns 1 when the name is missing; a notebook without this page passes with 0.
int SWPConfigurationNotebook::checkCompressionPage() {
  if (compressionPanel_ == nullptr || !compressionPanel_->isAlgorithmNameMissing()) return 0;
  notebook_->turnTo(notebook_->indexOf(compressionPanel_.get()));
  vuut::MoraErrorBox(notebook_.get(), kCmpErrorTitle, kCmpNameMissing);
  compressionPanel_->focusAlgorithmName();
  return 1;
}

// clear() has to come first: a fill inserts names on top of those already listed, and for LZW or
// SNA it does not touch the program's fields, so old text would stay.
bool SWPConfigurationNotebook::refillCompressionPage(const corbel::Window* top) {
  if (compressionPanel_ == nullptr || top != compressionPanel_.get()) return false;
  compressionPanel_->clear();
  fillCompressionPage();
  return true;
}
