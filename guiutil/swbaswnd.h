// The base frame window of the secondary GUI programs' main windows: a
// menu bar (menu 101), a multi-cell client canvas (32776), an optional
// information area (101, its state the check mark of menu item 102), a
// help window over help table 30000 with its handler, the commands every
// main window shares (155 help index, 102 information area on and off,
// 157 product information), and the window's place, size, state and
// information area kept in a settings profile.
//
// Settings: the profile `iniFileName()` ("SWBASWND.INI"), application
// `iniAppName()` ("BaseWindow"), integer keys read and written in the
// order InfoAreaState, LastTop, LastBottom, LastLeft, LastRight,
// IsMinimized, IsMaximized. The rectangle is the restore rectangle of a
// minimised or maximised frame. A missing profile or key makes the whole
// load count as not loaded: the window stays where its creator put it.
// Saved once, as the window is destroyed, unless the no-settings flag is
// set; with that flag the profile is still read and its InfoAreaState
// applied, but neither the place nor the state.
//
// A subclass picks its profile, application and help file through the
// virtual operations, adds its own settings by overriding doLoadSettings
// and doSaveSettings (calling the base's for the keys above), and calls
// doSetup after its own construction. The program makes its server
// connection first: the window traces through the library's task context.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"

class SwBaseWindow;

class SwBaseHelpHandler : public corbel::IHelpHandler {
 public:
  explicit SwBaseHelpHandler(SwBaseWindow& window) : window_(window) {}
  static constexpr int32_t kKeysHelpPanel = 1000;

 protected:
  bool keysHelp(corbel::IEvent& e) override;
  bool subitemNotFound(corbel::IEvent& e) override;

 private:
  SwBaseWindow& window_;
};

// Saves the window's settings when the frame receives the window-destroy
// message (2); never claims it.
class SwBaseSaveHandler : public corbel::Handler {
 public:
  explicit SwBaseSaveHandler(SwBaseWindow& window) : window_(window) {}
  bool dispatchHandlerEvent(corbel::IEvent& e) override;
  static constexpr uint32_t kMsgDestroy = 2;

 private:
  SwBaseWindow& window_;
};

class SwBaseWindow : public corbel::IFrameWindow {
 public:
  static constexpr uint16_t kMenuBar = 101;
  static constexpr uint16_t kInfoArea = 101;
  static constexpr uint16_t kInfoAreaItem = 102;
  static constexpr uint16_t kClientCanvas = 32776;
  static constexpr uint16_t kHelpTable = 30000;
  static constexpr uint16_t kTitleString = 10000;
  static constexpr uint16_t kHelpErrorString = 10010;
  static constexpr uint16_t kCmdHelpIndex = 155;
  static constexpr uint16_t kCmdProductInfo = 157;

  SwBaseWindow(uint16_t id, corbel::Window* owner, const corbel::Rect& rect, std::string_view title,
               bool noSettings = false, bool noHelp = false);
  ~SwBaseWindow() override;

  void doSetup();

  // The rectangle the layer proposes for the next main window.
  static corbel::Rect defaultFramingSpec();
  static std::string defaultTitle();

  void addInfoArea();
  void removeInfoArea();
  bool isInfoAreaOn() const;
  void setInfoAreaText(uint16_t stringId);

  // 1 when the profile was read.
  int loadSettings();
  void saveSettings();

  corbel::IMultiCellCanvas* clientCanvas() const { return canvas_.get(); }
  corbel::IMenuBar* menuBar() const { return menuBar_.get(); }
  corbel::IInfoArea* infoArea() const { return infoArea_.get(); }
  corbel::IHelpWindow* helpWindow() const { return help_.get(); }
  bool settingsLoaded() const { return settingsLoaded_ != 0; }
  bool noSettings() const { return noSettings_ != 0; }

  virtual std::string iniFileName() const { return "SWBASWND.INI"; }
  virtual std::string iniAppName() const { return "BaseWindow"; }
  virtual std::string helpFileName() const { return "SWBASWND.HLP"; }
  // What the help handler answers when the help tables have no panel.
  virtual bool helpProblem(corbel::IEvent&) { return false; }

 protected:
  // Sends the frame its window-destroy message, once: the base's destructor
  // does; a subclass with settings of its own calls it first in its
  // destructor, while its doSaveSettings is still its own.
  void windowDestroyed();
  virtual void doLoadSettings(corbel::IProfile& profile);
  virtual void doSaveSettings(corbel::IProfile& profile);
  // The shared commands; false for any other.
  virtual bool command(corbel::IEvent& e);

 private:
  class Commands;
  class Resizes;
  void setupHelp();

  std::unique_ptr<corbel::IMenuBar> menuBar_;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  std::unique_ptr<SwBaseHelpHandler> helpHandler_;
  int infoAreaState_ = 0;
  corbel::Rect savedRect_{};
  int minimized_ = 0;
  int maximized_ = 0;
  int settingsLoaded_ = 0;
  int noSettings_;
  int noHelp_;
  bool destroySent_ = false;
  SwBaseSaveHandler saveHandler_;
  std::unique_ptr<Commands> commands_;
  std::unique_ptr<Resizes> resizes_;
};
