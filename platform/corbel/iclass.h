// The class-library face the secondary GUI programs are written against
// (the GUI utility library, software preparation, the message-log viewer):
// frames shown modally with a result or modeless, the multi-cell and set
// canvases, static text, entry field, push button, picture push button,
// read-only drop-down combo box, check box, radio button, numeric and text
// spin buttons, list box,
// progress indicator (ticks, tick texts, shaft and colours), the command,
// selection and help handlers attached at run time, the help window,
// message boxes, the file dialog (open or save-as), the wait pointer, resource libraries loaded by name and
// the class library's exception. The administration GUI's classes stand
// beside these over the same layer; every window here is one of the
// layer's kinds, so the UI test port dumps and drives it as that kind.
//
// Resource libraries: a library named "KVXVUNLS" is the resource file
// "kvxvunls.res" (resources.h's format, per language) in the program's
// directory; loading it into the application makes its icons, help tables
// and strings the process's own. A help library named "QLONGIPR.HLP" is
// the help file "qlongipr.hlp" (help.h's format) beside it.
//
// Help: a help window over a help table of the resources is associated
// with a frame; a help request that climbs to that frame (F1 on a control,
// a help push button) shows the panel the table gives for the control, or
// else the one it gives for the frame.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/control.h"
#include "platform/corbel/event.h"
#include "platform/corbel/filedlg.h"
#include "platform/corbel/frame_ops.h"
#include "platform/corbel/help.h"
#include "platform/corbel/msgbox.h"
#include "platform/corbel/notebook.h"
#include "platform/corbel/resources.h"
#include "platform/corbel/window.h"

namespace corbel {

// What the class library throws: a text for the user and an error id.
class IException : public std::exception {
 public:
  explicit IException(std::string text, uint32_t errorId = 0) : text_(std::move(text)), errorId_(errorId) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  uint32_t errorId() const { return errorId_; }

 private:
  std::string text_;
  uint32_t errorId_;
};

// A resource library by name; the constructor throws IException (naming
// the file and what is wrong) when it cannot be read.
class IResourceLibrary {
 public:
  explicit IResourceLibrary(std::string_view name);
  const std::string& name() const { return name_; }
  // Throws IException when the library has no such string.
  std::string loadString(uint16_t id) const;
  const Resources& resources() const { return resources_; }
  // Makes the library's resources the process's too (app.h).
  void addToApplication() const;

 private:
  std::string name_;
  Resources resources_;
};

// The file a help library name stands for in the program's directory.
std::string help_library_path(std::string_view name);

// Handlers: the layer's own, under the names the programs use.
using ICommandHandler = CommandHandler;
using ISelectHandler = SelectHandler;
using IHelpHandler = HelpHandler;
using IEvent = Event;
using IResizeHandler = ResizeHandler;
using IKeyboardHandler = KeyboardHandler;
// A frame's menu bar from a menu resource of the program.
using IMenuBar = MenuBar;
using IFrameState = FrameState;

class INotifier;

// What watches parts for their notifications.
class IObserver {
 public:
  virtual ~IObserver() = default;
  // `id` names what happened to `source`.
  virtual void dispatchNotificationEvent(INotifier& source, std::string_view id) = 0;
};

// A part that tells its observers what happens to it, once it has been
// enabled for notification (a part starts disabled, so nothing is told
// while a window is still being built). Observers must leave before they
// go.
class INotifier {
 public:
  virtual ~INotifier() = default;
  INotifier& enableNotification(bool on = true) {
    enabled_ = on;
    return *this;
  }
  bool isEnabledForNotification() const { return enabled_; }
  INotifier& addObserver(IObserver& observer);
  INotifier& removeObserver(IObserver& observer);
  // Every observer's, in the order they came, while enabled; else nothing.
  void notifyObservers(std::string_view id);

 private:
  bool enabled_ = false;
  std::vector<IObserver*> observers_;
};

class IFrameWindow : public Frame, public INotifier {
 public:
  // A frame of no size yet, at the lower-left corner of the screen; the
  // program sizes it for its client.
  explicit IFrameWindow(uint16_t id);
  ~IFrameWindow() override;
  // Its title bar's text, held by a title object of the frame.
  IFrameWindow& setTitleText(std::string_view text);
  // False when the resources hold no such icon.
  bool setIcon(uint16_t iconId) { return frame_set_icon(*this, iconId); }
  // The frame around its client's minimum size, each side scaled by its
  // factor, then centred on the screen.
  IFrameWindow& sizeToClientMinimum(double widthFactor, double heightFactor);
  // The system's wait pointer over the frame, and back to the arrow.
  IFrameWindow& showWaitPointer(bool on);

 private:
  std::unique_ptr<Title> title_;
};

// Lines of text across the bottom of a frame, under its client (one
// unless told more): what the window tells its user in passing. Removed
// from the frame when it goes.
class IInfoArea : public StaticText, public INotifier {
 public:
  IInfoArea(Frame& frame, uint16_t id, int lines = 1);
  ~IInfoArea() override;
  // The text of a string of the resources (empty when they lack it).
  using StaticText::setText;
  IInfoArea& setText(uint16_t stringId);
  // Shown now, and again whenever the mouse leaves a control of the frame:
  // while the mouse is over a control, its help line (the string of the
  // control's id + the line offset) stands in its place when the resources
  // hold one.
  IInfoArea& setDefaultText(uint16_t stringId);
  // With the mouse over a control of the frame that has no help line (nor
  // a control around it), the missing text (unset, 0: the default text);
  // over a disabled control, the disabled text (unset: as over any other).
  IInfoArea& setMissingText(uint16_t stringId);
  IInfoArea& setDisabledText(uint16_t stringId);
  // What a control's help line is: the string of its id + `offset`
  // (10000 unless set).
  IInfoArea& setLineOffset(uint16_t offset) {
    lineOffset_ = offset;
    return *this;
  }
  // From now on, whenever a control of the frame gets the focus, the
  // string its row names ({control id, string id}); an empty line for a
  // control of no row.
  IInfoArea& setFocusLines(std::vector<std::pair<uint16_t, uint16_t>> lines);
  // The help line of a control of a row ({control id, string id}) under
  // the mouse is that string, not the one its id and the offset name.
  IInfoArea& setFlyOverLines(std::vector<std::pair<uint16_t, uint16_t>> lines) {
    flyOverLines_ = std::move(lines);
    return *this;
  }

 private:
  class FlyOver;
  class FocusLines;
  // What is under the mouse: no control of the frame, a control with a
  // help line, controls without one, a disabled control.
  struct Under {
    enum What { none, line, noLine, disabled } what = none;
    uint16_t id = 0;
  };
  void showUnderMouse(Under under);
  void showFocusLine(uint16_t controlId);
  Frame* frame_;
  uint16_t defaultText_ = 0;
  uint16_t missingText_ = 0;
  uint16_t disabledText_ = 0;
  uint16_t lineOffset_ = 10000;
  std::unique_ptr<FlyOver> flyOver_;
  std::vector<std::pair<uint16_t, uint16_t>> focusLines_;
  std::vector<std::pair<uint16_t, uint16_t>> flyOverLines_;
  uint16_t lineOf(uint16_t controlId) const;
  std::unique_ptr<FocusLines> focusWatch_;
};

class IMultiCellCanvas : public MultiCellCanvas, public INotifier {
 public:
  using MultiCellCanvas::MultiCellCanvas;
  // A share of the screen's width (height) in per cent.
  static int screenWidthPercent(double percent);
  static int screenHeightPercent(double percent);
  // The default cell of the face's layouts on the calling thread, in which
  // the programs size their columns and rows: 10 x 10 until the thread sets
  // another (not a canvas's font cell, defaultCellSize()).
  static Size defaultCell();
  static void setDefaultCell(Size cell);
};

using INotebook = Notebook;

// A frame's title of two parts, the object's text and the view's: the
// title bar shows "<object> - <view>", the object alone while the view's
// text is empty.
class ITitle {
 public:
  ITitle(Frame& frame, std::string_view objectText, std::string_view viewText = {});
  ITitle& setObjectText(std::string_view text);
  ITitle& setViewText(std::string_view text);
  std::string text() const;

 private:
  std::string object_;
  std::string view_;
  Title title_;
};

class ISetCanvas : public SetCanvas {
 public:
  using SetCanvas::SetCanvas;
};

class IStaticText : public StaticText {
 public:
  // The I-class alignment values: three rows (top, middle, bottom) of
  // three places across (left, centre, right).
  enum Alignment : uint8_t {
    topLeft, topCentre, topRight, middleLeft, middleCentre, middleRight, bottomLeft, bottomCentre, bottomRight
  };
  IStaticText(uint16_t id, Window* parent, std::string_view text = {}) : StaticText(id, parent, text) {}
  IStaticText& setAlignment(Alignment alignment) {
    StaticText::setAlignment(static_cast<Across>(alignment % 3), static_cast<Down>(alignment / 3));
    return *this;
  }
};

class IEntryField : public EntryField {
 public:
  enum Option : uint8_t { plain = 0, unreadable = 1 };
  IEntryField(uint16_t id, Window* parent, int limit, Option option = plain);
};

// A push button: a command when clicked, or with the help option a help
// request for its frame as F1 would make one.
class IPushButton : public PushButton {
 public:
  enum Option : uint8_t { plain = 0, defaultButton = 1, helpButton = 2 };
  IPushButton(uint16_t id, Window* parent, std::string_view text, Option option = plain);
  ~IPushButton() override;
  bool isHelpButton() const { return helpRaiser_ != nullptr; }

 private:
  std::unique_ptr<Handler> helpRaiser_;
};

// A push button that shows a picture of the program's bitmap resources
// instead of a text, sized to its picture: a command when clicked.
class IGraphicPushButton : public IPushButton {
 public:
  IGraphicPushButton(uint16_t id, Window* parent, uint16_t bitmapId, Option option = plain);
  // Another picture from now on.
  IGraphicPushButton& setGraphic(uint16_t bitmapId) {
    setPicture(bitmapId);
    return *this;
  }
  uint16_t graphic() const { return picture(); }
};

// A read-only drop-down combo box: the user picks one of its items and
// types none. Its list opens high enough for the rows asked (10 unless
// set).
class IComboBox : public ComboBox {
 public:
  IComboBox(uint16_t id, Window* parent);
  IComboBox& setMinimumRows(int rows) {
    setDropDownRows(rows);
    return *this;
  }
  int minimumRows() const { return dropDownRows(); }
};

class IListBox : public ListBox {
 public:
  IListBox(uint16_t id, Window* parent) : ListBox(id, parent) {}
  // The item's text cut to `characters` characters (a character being a
  // whole multibyte character), added last.
  int addAsLast(std::string_view text, int characters);
};

// A progress indicator of `ticks` evenly spaced positions (0 .. ticks - 1)
// whose arm moves from tick to tick.
class IProgressIndicator : public ProgressBar {
 public:
  IProgressIndicator(uint16_t id, Window* parent, int ticks) : ProgressBar(id, parent) { setTicks(ticks); }
  IProgressIndicator& moveArmToTick(int tick) {
    ProgressBar::moveArmToTick(tick);
    return *this;
  }
  int armTickOffset() const { return armTick(); }
};

class ICheckBox : public CheckBox {
 public:
  ICheckBox(uint16_t id, Window* parent, std::string_view text) : CheckBox(id, parent, text) {}
};

// The choices and spin buttons of the message log's filter pages: radio
// buttons of one canvas form one group; a spin button steps through a
// range of numbers or a list of texts.
class IRadioButton : public RadioButton {
 public:
  IRadioButton(uint16_t id, Window* parent, std::string_view text) : RadioButton(id, parent, text) {}
};

class INumericSpinButton : public NumericSpin {
 public:
  INumericSpinButton(uint16_t id, Window* parent, int minimum, int maximum) : NumericSpin(id, parent) {
    setRange(minimum, maximum);
  }
};

class ITextSpinButton : public TextSpin {
 public:
  ITextSpinButton(uint16_t id, Window* parent) : TextSpin(id, parent) {}
};

// A help window over a help table of the resources, associated with one
// frame. Throws IException when the resources have no such table or a
// library cannot be read.
class IHelpWindow : public INotifier {
 public:
  IHelpWindow(uint16_t tableId, Frame& associated);
  ~IHelpWindow();
  IHelpWindow(const IHelpWindow&) = delete;
  IHelpWindow& operator=(const IHelpWindow&) = delete;
  // Blank-separated help library names ("QLONGIPR.HLP KVXMSG.HLP"), read
  // in order; a panel of an earlier library stands.
  void addLibraries(std::string_view names);
  // The panel the table gives for a window of the frame, else for the
  // frame; false (nothing shown) when it gives neither.
  bool showHelpFor(uint16_t windowId);
  // Serves `frame` as well (a window without a help window of its own):
  // a help request there shows the table's panel for the window asked
  // about, else for that frame; one for which the table gives neither goes
  // on to the frame's own help handlers. Ends with either frame.
  void serve(Frame& frame);
  // The help libraries' index.
  void showIndex() { viewer_->showIndex(); }
  void setTitle(std::string_view title) { viewer_->setTitle(title); }
  void showPanel(uint16_t panel) { viewer_->showPanel(panel); }
  // The panel of that name (a keyword such as a message identifier).
  void showPanel(std::string_view name) { viewer_->showPanel(name); }
  // The panel the table gives the associated frame itself.
  bool showGeneralHelp() { return showHelpFor(frame_->id()); }
  // The panel that the frame's help handlers name for its keys, else the
  // libraries' keys panel.
  void showKeysHelp();
  void showHelpOnHelp() { viewer_->showHelpOnHelp(); }
  // Where the viewer's frame stands when it shows.
  void moveSizeTo(const Rect& rect) { viewer_->frame().moveSizeTo(rect); }
  // The help window associated with `frame`, null when none is.
  static IHelpWindow* of(const Frame& frame);

 private:
  class Router;
  // The table's panel for `windowId`, else for `frameId`, shown.
  bool showFromTable(uint16_t windowId, uint16_t frameId);
  uint16_t tableId_;
  Frame* frame_;
  std::unique_ptr<HelpWindow> viewer_;
  std::unique_ptr<Router> router_;
};

// A modal message box owned by a window (or the desktop), with a title.
class IMessageBox {
 public:
  explicit IMessageBox(Window* owner) : owner_(owner) {}
  IMessageBox& setTitle(std::string_view title) {
    title_ = title;
    return *this;
  }
  BoxReply show(std::string_view text, BoxButtons buttons, BoxIcon icon) const;

 private:
  Window* owner_;
  std::string title_;
};

// The class library's file dialog over the layer's: shown modally at
// construction, without a parent, owned by `owner`, with the default style (open) or the
// save-as style, a Help button (the handler's help) and several files
// chosen at once when asked; the handler's validateName may keep it open.
class IFileDialog : public FileDialog {
 public:
  enum Style : unsigned { defaultStyle = 0, saveAsDialog = 1, helpButton = 2, multipleSelection = 4 };
  struct Settings {
    std::string title;
    std::string fileName;  // the first name offered
  };
  IFileDialog(Frame* owner, const Settings& settings, FileDialogHandler* handler, unsigned style);
  // The chosen file's full name; empty after Cancel.
  std::string fileName() const { return fileNames().empty() ? std::string() : fileNames().front(); }
};
using IFileDialogHandler = FileDialogHandler;

}  // namespace corbel
