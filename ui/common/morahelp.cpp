// The help window of a GUI process and the choice of its help file
// (morahelp.h).
#include "ui/common/morahelp.h"

#include <cstdlib>
#include <cstring>

#include "mora/co/ident.h"
#include "platform/corbel/help.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace {

constexpr unsigned int kHelpTitle = 3154, kHelpTitleChars = 70;

std::string help_directory() {
  char path[256] = "";
  co_get_qlon_path(tws, path, nullptr);
  std::string directory = path;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory + "bin/";
}

std::string default_help_file() { return help_directory() + "qlongui.hlp"; }

// The language part of LANG ("de_DE.UTF-8@euro" -> "de_DE"); empty when
// LANG is unset or empty, or when its value would name a file outside the
// help directory.
std::string help_language() {
  const char* lang = std::getenv("LANG");
  if (lang == nullptr) return {};
  std::string language(lang, std::strcspn(lang, ".@"));
  if (language.find('/') != std::string::npos) return {};
  return language;
}

std::unique_ptr<uint16_t[]> build_subtable(unsigned count, const HELP_TABLE_ENTRY* table) {
  auto words = std::make_unique<uint16_t[]>(2 * count + 3);
  words[0] = 2;
  for (unsigned i = 0; i < count; ++i) {
    words[1 + 2 * i] = table[i].control_id;
    words[2 + 2 * i] = table[i].help_id;
  }
  return words;  // the two closing words are zero from make_unique
}

}  // namespace

MoraHelp::MoraHelp(const char* help_file_name)
    : registry_(std::make_unique<std::array<HELP_REGISTRY_ENTRY, MORAHELP_REGISTRY_SIZE>>()) {
  UI_TRACE("MoraHelp constructor");
  loadFailed_ = 0;
  help_ = corbel::HelpWindow::create(MORAHELP_TABLE_ID);
  if (help_ == nullptr) ui_fatal();
  co_trc2(tws, 3, 0, "MoraHelp constructor", "About to load libraries");
  if (help_->setLibrary(help_file_name) == corbel::HelpWindow::Rc::invalidRequest) loadFailed_ = 1;
}

MoraHelp::~MoraHelp() { UI_TRACE("MoraHelp destructor"); }

corbel::HelpWindow& MoraHelp::_viewer() const {
  if (help_ == nullptr) ui_fatal();
  return *help_;
}

void MoraHelp::SetPrimaryWindow(Window* window) {
  UI_TRACE("MoraHelp::SetPrimaryWindow");
  _viewer().associate(window != nullptr ? window->_frame() : nullptr);
}

void MoraHelp::AddWindow(MoraDlg* dialog) {
  UI_TRACE("MoraHelp::AddWindow");
  AddWindow(dialog, dialog->_dialogId(), dialog->_helpEntries(), dialog->_helpTable(), dialog->_helpId());
}

void MoraHelp::AddWindow(Window*, unsigned key, unsigned count, void* help_table, unsigned help_id) {
  UI_TRACE("MoraHelp::AddWindow");
  auto subtable = build_subtable(count, static_cast<const HELP_TABLE_ENTRY*>(help_table));
  const auto key16 = static_cast<uint16_t>(key);
  for (HELP_REGISTRY_ENTRY& entry : *registry_) {
    if (entry.key != 0 && entry.key != key16) continue;
    entry.key = key16;
    entry.subtable = std::move(subtable);  // releases the one it held
    entry.help_id = static_cast<uint16_t>(help_id);
    return;
  }
  co_trc2(tws, 3, 0, "MoraHelp::AddWindow", "registry full: window %u not registered", key16);
}

int MoraHelp::Show(Window*, unsigned long panel, unsigned long) {
  UI_TRACE("MoraHelp::Show");
  corbel::HelpWindow& viewer = _viewer();
  viewer.setTitle(ResString(ResID(kHelpTitle), kHelpTitleChars).Addr());
  viewer.showPanel(static_cast<uint16_t>(panel));
  return ui_trc_.ret(1);
}

int MoraHelp::Show(Window*, const char* key) {
  UI_TRACE("MoraHelp::Show");
  corbel::HelpWindow& viewer = _viewer();
  viewer.setTitle(ResString(ResID(kHelpTitle), kHelpTitleChars).Addr());
  const std::string_view k = key != nullptr ? key : "";
  if (k == "HelpOnHelp") {
    viewer.showHelpOnHelp();
  } else if (k == "HelpIndex") {
    viewer.showIndex();
  } else if (k == "HelpOnKeys") {
    viewer.showKeysHelp();
  } else {
    viewer.showPanel(k);
  }
  return ui_trc_.ret(1);
}

void* MoraHelp::Handle(unsigned short) {
  UI_TRACE("MoraHelp::Handle");
  return &_viewer().frame();
}

std::string gi_help_file_name() {
  const std::string language = help_language();
  if (language.empty()) {
    co_trc2(tws, 3, 0, "gi_help_file_name", "$LANG environment variable not set. Using default help file.");
    return default_help_file();
  }
  co_trc2(tws, 3, 0, "gi_help_file_name", "$LANG = %s", std::getenv("LANG"));
  return help_directory() + "qlongui" + language + ".hlp";
}

std::unique_ptr<MoraHelp> gi_help_create() {
  UI_TRACE("gi_help_create");
  const std::string name = gi_help_file_name();
  co_trc2(tws, 3, 0, "gi_help_create", "Help name is %s", name.c_str());
  auto help = std::make_unique<MoraHelp>(name.c_str());
  const std::string fallback = default_help_file();
  if (help->_loadFailed() != 0 && name != fallback) {
    help.reset();
    co_trc2(tws, 3, 0, "gi_help_create", "Try default help file: %s", fallback.c_str());
    help = std::make_unique<MoraHelp>(fallback.c_str());
  }
  return help;
}
