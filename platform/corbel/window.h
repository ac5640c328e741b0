// Windows of the layer: the base every window and control shares, frames,
// the three canvases, the menu bar and the timer.
//
// Coordinates: the origin is the lower-left corner of the screen (for a
// frame) or of the parent window (for everything inside one), y growing
// upward. The toolkit counts from the top; the flip happens here, at the
// layer's edge, and nowhere else: a window placed at y in a parent of height
// H stands at toolkit row H - y - height, and a plain canvas that changes
// its height keeps each child's distance from its bottom edge.
//
// Ownership: a window is owned by whoever made it (the program, usually as a
// member of its own window class); destroying a window destroys its
// toolkit widget, and its children must be destroyed first or with it.
// Every window registers with the application while it lives, which is how
// the UI test port finds it by id.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/event.h"

namespace corbel {

struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};
// x and y of the lower-left corner in the parent's coordinates.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

enum class WindowKind : uint8_t {
  frame,
  canvas,
  multiCellCanvas,
  setCanvas,
  pushButton,
  radioButton,
  checkBox,
  staticText,
  entry,
  multiLineEntry,
  listBox,
  comboBox,
  numericSpin,
  textSpin,
  scrollBar,
  container,
  progress,
  bitmap,
  notebook,
};

// The toolkit's side of a window, known only inside the layer.
struct Native;

class Window {
 public:
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  uint16_t id() const { return id_; }
  WindowKind kind() const { return kind_; }
  Window* parent() const { return parent_; }
  // The frame this window belongs to (itself for a frame).
  Window* frame();

  Window& moveSizeTo(const Rect& rect);
  Rect rect() const;
  Size size() const;
  Window& enable(bool on = true);
  bool isEnabled() const;
  Window& show(bool on = true);
  bool isVisible() const;
  Window& setFocus();
  bool hasFocus() const;
  virtual Window& setText(std::string_view text);
  virtual std::string text() const;
  // False once the widget is gone (with its parent, or never made).
  bool hasWidget() const;
  // The least size a layout gives this window (a canvas: what its children
  // need, recomputed now).
  Window& setMinimumSize(Size size);
  Size minimumSize() const;
  // A face the pinned rendering substitutes (app.h), its points and weight.
  Window& setFont(std::string_view face, int points, bool bold);
  bool isBold() const;
  // The font asked for, "<face> <points>[ bold]"; empty when none was.
  std::string askedFont() const;
  // The height of the tallest character of the window's font.
  int fontCharHeight() const;
  // The font's average character width and its extents above and below
  // the base line; zeros for a window without a widget.
  struct FontMetrics {
    int charWidth = 0;
    int ascent = 0;
    int descent = 0;
  };
  FontMetrics fontMetrics() const;
  // Off: the window does not repaint (many changes in a row); on again it
  // repaints once.
  Window& setDrawing(bool on);
  bool isDrawing() const;

  // The push button of this window's frame that Enter presses while this
  // window has the focus and no handler took the key (0: none). Kept by
  // id, so a button made anew under the same id is the one pressed.
  Window& setEnterButton(uint16_t buttonId) {
    enterButton_ = buttonId;
    return *this;
  }
  uint16_t enterButton() const { return enterButton_; }

  const std::vector<Handler*>& handlers() const { return handlers_; }
  // Runs this window's handlers in attach order; true when one took it.
  bool dispatch(Event& event);

  Native* native() const { return native_.get(); }

 protected:
  Window(WindowKind kind, uint16_t id, Window* parent);
  std::unique_ptr<Native> native_;

 private:
  friend class Handler;
  WindowKind kind_;
  uint16_t id_;
  Window* parent_;
  uint16_t enterButton_ = 0;
  std::vector<Handler*> handlers_;
};

class MenuBar;

enum class Modality : uint8_t { none, application, system };

// A top-level window: title, an optional menu bar and one client window.
class Frame : public Window {
 public:
  Frame(uint16_t id, std::string_view title, const Rect& rect);
  ~Frame() override;

  Frame& setClient(Window* client);
  Window* client() const { return client_; }
  MenuBar* menuBar() const { return menuBar_; }
  // Shows the frame and returns at once.
  Frame& showModeless();
  // Shows the frame modally and returns the result given to dismiss().
  int showModally(Modality modality = Modality::application);
  // Ends a modal show with `result` and hides the frame.
  void dismiss(int result);
  Modality modality() const { return modality_; }

 private:
  friend class MenuBar;
  Window* client_ = nullptr;
  MenuBar* menuBar_ = nullptr;
  Modality modality_ = Modality::none;
};

// A canvas where each child stands where moveSizeTo put it.
class Canvas : public Window {
 public:
  Canvas(uint16_t id, Window* parent);

 protected:
  Canvas(WindowKind kind, uint16_t id, Window* parent);
};

// A grid: each child takes a cell (column and row from 1, top row first) and
// may span several; columns and rows size to their content.
class MultiCellCanvas : public Canvas {
 public:
  MultiCellCanvas(uint16_t id, Window* parent);
  // A grid inside a group frame that carries `groupTitle` at its top: the
  // canvas's text.
  MultiCellCanvas(uint16_t id, Window* parent, std::string_view groupTitle);
  MultiCellCanvas& addToCell(Window* child, int column, int row, int columns = 1, int rows = 1);
  MultiCellCanvas& removeFromCell(Window* child);
  // The cell and spans of a child: {column, row, columns, rows}, zeros when
  // it has none.
  std::array<int, 4> cellOf(const Window* child) const;
  // One default cell: an average character of the canvas's font wide and
  // a line of it high, the unit in which layouts size columns and rows.
  Size defaultCellSize() const;
  // The least width of a column (height of a row) in pixels; a column or
  // row that holds no child keeps it too, which is how a layout leaves a
  // margin. Only an expandable one takes a share of the space the canvas
  // gains when it grows.
  MultiCellCanvas& setColumnWidth(int column, int pixels, bool expandable = false);
  MultiCellCanvas& setRowHeight(int row, int pixels, bool expandable = false);
  // What a row adds to the rows above it: the height set and, below the
  // first, the gap the canvas leaves in front of it (the cells of the
  // GUI's layouts abut, so the gap counts with the cell).
  int rowHeight(int row) const;
};

// A row of windows in the order they were made, each at its natural size,
// the row centred in the canvas: a dialog's button row, or a group of
// controls in one cell of a multi-cell canvas.
class SetCanvas : public Canvas {
 public:
  SetCanvas(uint16_t id, Window* parent);
  // The room left between the canvas's edges and its row (the toolkit's
  // own until set).
  SetCanvas& setMargins(int horizontal, int vertical);
};

// The menu bar of a frame, made from a menu resource of the program.
class MenuBar {
 public:
  // Returns with no items when the resource does not exist (logged on
  // standard error).
  MenuBar(Frame* frame, uint16_t resourceId);
  ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  uint16_t resourceId() const { return resourceId_; }
  // False when the frame's menu has no item with that command id.
  bool enableItem(uint16_t id, bool on = true);
  // The check mark changes only so: choosing the item leaves it as it is.
  bool checkItem(uint16_t id, bool on = true);
  // An item, a pull-down with its items, or a separator that was an item.
  bool removeItem(uint16_t id);
  bool isItemEnabled(uint16_t id) const;
  bool isItemChecked(uint16_t id) const;
  // The whole bar: off, none of its pull-downs opens.
  void enableBar(bool on = true);
  bool isBarEnabled() const;

 private:
  Frame* frame_;
  uint16_t resourceId_;
};

// A repeating timer that sends message 275 with its id to its owner.
// Under the test build the installation's platform.ini may scale every
// interval ([gui] time scale = <factor>), so that tests need not wait out
// the GUI's own periods.
class Timer {
 public:
  Timer(Window* owner, uint16_t id);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start(int interval_ms);
  void stop();
  bool isRunning() const;
  uint16_t id() const { return id_; }
  Window* owner() const { return owner_; }
  // The interval the program asked for (before any time scale).
  int interval() const { return interval_ms_; }
  // Every timer of the process, in the order they were made.
  static const std::vector<const Timer*>& all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Window* owner_;
  uint16_t id_;
  int interval_ms_ = 0;
};

}  // namespace corbel
