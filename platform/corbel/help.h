// The help viewer: a help instance created over a help table resource of
// the program, given a help file as its library, which shows a panel by
// number or by name, the index of the file's panels, its keys help and
// the layer's own help on using help, in one frame of its own.
//
// Help file (text, one line each; "#" lines and blank lines outside a
// panel are skipped):
//
//   keys <number>                     the panel that keys help shows
//   panel <number> <name> <title>     a panel: its text follows, line by
//   ...                               line, up to a line "end"
//   end
//
// Numbers are 1 to 65535, names one word; both are unique in a file and
// names are compared exactly (letter case counts). A file that cannot be
// read or breaks a rule is refused whole: the viewer then stays an empty
// help instance, which answers every request with its "no such panel"
// text.
//
// The viewer's frame carries the id of the help table it was created over;
// its client holds the panel's title (static text 1) and its text (a
// read-only multi-line entry 2), so the port dumps what the user reads.
// While a modal frame holds the application, the viewer comes up modal
// over it, so that the user can read, scroll and close it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/corbel/window.h"

namespace corbel {

struct HelpPanel {
  uint16_t number = 0;
  std::string name;
  std::string title;
  std::string text;
};

// A parsed help file.
class HelpFile {
 public:
  // False with `error` set (file, line, what) when the text breaks a rule;
  // the file is then left empty.
  bool parse(std::string_view text, const std::string& name, std::string& error);
  bool load(const std::string& path, std::string& error);

  const HelpPanel* panel(uint16_t number) const;
  const HelpPanel* panel(std::string_view name) const;
  uint16_t keysPanel() const { return keys_; }
  const std::map<uint16_t, HelpPanel>& panels() const { return panels_; }
  // Takes in another file's panels (a second help library); a number or
  // name this file has already keeps its own panel, and so does its keys
  // panel.
  void merge(const HelpFile& other);

 private:
  std::map<uint16_t, HelpPanel> panels_;
  std::map<std::string, uint16_t, std::less<>> names_;
  uint16_t keys_ = 0;
};

class HelpWindow {
 public:
  enum class Rc : uint8_t { ok, invalidRequest };

  // Null when the program's resources hold no help table `table_id`.
  static std::unique_ptr<HelpWindow> create(uint16_t table_id);
  ~HelpWindow();
  HelpWindow(const HelpWindow&) = delete;
  HelpWindow& operator=(const HelpWindow&) = delete;

  // The help file; invalidRequest (and an empty library) when it cannot be
  // loaded.
  Rc setLibrary(const std::string& path);
  // One more help file after the first; invalidRequest (the panels held
  // stay) when it cannot be loaded.
  Rc addLibrary(const std::string& path);
  // The frame whose help this viewer serves.
  void associate(Frame* frame) { associated_ = frame; }
  Frame* associated() const { return associated_; }
  void setTitle(std::string_view title);

  void showPanel(uint16_t number);
  void showPanel(std::string_view name);
  void showIndex();
  void showKeysHelp();
  void showHelpOnHelp();

  // The viewer's frame, its native handle; what it shows now.
  Frame& frame() { return *frame_; }
  std::string shownTitle() const { return heading_->text(); }
  std::string shownText() const { return body_->text(); }

 private:
  explicit HelpWindow(uint16_t table_id);
  void present(std::string_view heading, std::string_view text);
  void present(const HelpPanel& panel);

  HelpFile file_;
  Frame* associated_ = nullptr;
  std::unique_ptr<Frame> frame_;
  std::unique_ptr<Window> canvas_;
  std::unique_ptr<Window> heading_;
  std::unique_ptr<Window> body_;
};

}  // namespace corbel
