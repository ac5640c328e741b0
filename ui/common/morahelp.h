// The help window of a GUI process: the layer's help viewer created over
// the program's help table resource 32767 and given one help file, with a
// registry of the help tables of the windows and dialogs registered with
// it.
//
// Help subtable (built from a window's help table), 16-bit words:
//
//   word          value
//   0             2, the words per item
//   1 + 2i        control id of entry i
//   2 + 2i        help panel id of entry i
//   1 + 2n, 2+2n  0, 0
//
// 4 x n + 6 bytes for n entries. The registry holds up to 100 entries
// {window key, subtable, help id}, used from the first without gaps: the
// first free entry (key 0) ends the used part. A key registered again
// replaces its subtable and help id in place; a 101st key is dropped
// without a message. The registry is kept, not consulted, when help is
// shown: the viewer shows panels by number.
//
// Help files: FILE PATH "bin/qlongui.hlp" and, per language,
// "bin/qlongui<language>.hlp", where the language is LANG without its
// codeset or modifier ("de_DE.UTF-8" -> "de_DE"). gi_help_create tries the
// language's file first and the default file when that one cannot be
// loaded; a LANG that is unset, empty or names another directory goes to
// the default file at once.
//
// Load failed: 4 while the constructor runs, then 1 when the help file was
// refused, else 0. A help window that could not be created ends the
// process (ui_fatal). Everything here runs on the GUI thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace corbel {
class HelpWindow;
}
class MoraDlg;
class MoraHelp;
class Window;

inline constexpr uint16_t MORAHELP_TABLE_ID = 32767;
inline constexpr size_t MORAHELP_REGISTRY_SIZE = 100;

struct HELP_REGISTRY_ENTRY {
  uint16_t key = 0;
  std::unique_ptr<uint16_t[]> subtable;
  uint16_t help_id = 0;
};

// A window that holds its process's help window (the main list windows and
// the logon window): the dialogs of the process show their help in it.
class HelpHolder {
 public:
  virtual MoraHelp* _help() const = 0;

 protected:
  ~HelpHolder() = default;
};

class MoraHelp {
 public:
  explicit MoraHelp(const char* help_file_name);
  ~MoraHelp();
  MoraHelp(const MoraHelp&) = delete;
  MoraHelp& operator=(const MoraHelp&) = delete;

  // The window whose frame the viewer stands beside (a dialog or a list
  // window).
  void SetPrimaryWindow(Window* window);
  void AddWindow(MoraDlg* dialog);
  void AddWindow(Window* window, unsigned key, unsigned count, void* help_table, unsigned help_id);
  int Show(Window* window, unsigned long panel, unsigned long unused);
  // "HelpOnHelp", "HelpIndex" and "HelpOnKeys" exactly; any other key is
  // the name of a panel.
  int Show(Window* window, const char* key);
  void* Handle(unsigned short unused);

  uint8_t _loadFailed() const { return loadFailed_; }
  const std::array<HELP_REGISTRY_ENTRY, MORAHELP_REGISTRY_SIZE>& _registry() const { return *registry_; }
  corbel::HelpWindow& _viewer() const;

 private:
  std::unique_ptr<corbel::HelpWindow> help_;
  uint8_t loadFailed_ = 4;
  std::unique_ptr<std::array<HELP_REGISTRY_ENTRY, MORAHELP_REGISTRY_SIZE>> registry_;
};

// The help file for the language of LANG: the name gi_help_create tries
// first (the default file's when LANG names no usable language).
std::string gi_help_file_name();
// The help window over the language's file, or over the default file when
// that one could not be loaded.
std::unique_ptr<MoraHelp> gi_help_create();
