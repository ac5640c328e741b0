// The window framework's value types (Point, Dimension, Range of mrxcvrng.h, Selection,
// Oblong, ResID, ResString, Icon, Pointer). Every framework operation reads
// the process's state from the GUI work area (gi_tws.h): the task context its
// trace lines go through, the signed-on user's rights word and the two mouse
// pointers.
//
// Coordinates have their origin at the lower-left corner, y growing upward:
// an Oblong's bottom lies below its top. None of these types checks or
// orders its values.
//
// Every operation traces its entry, result and exit at level 0 of the
// in-and-out component under its own name ("Point::X", "ResString
// constructor"), through the task context of the GUI state (nothing is
// traced before App::Start sets `tws`).
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvrng.h"

// The trace scope of one framework operation.
#define UI_TRACE(name) co_trc_scope ui_trc_(tws, (name))
// One of an operation's own trace lines (component 0).
#define UI_TRC(level, name, ...) co_trc2(tws, (level), 0, (name), __VA_ARGS__)

class Point {
 public:
  Point(long x, long y);
  const int32_t& X() const;
  const int32_t& Y() const;

 private:
  int32_t x_, y_;
};

class Dimension {
 public:
  Dimension(long width, long height);
  const int32_t& Width() const;
  const int32_t& Height() const;

 private:
  int32_t width_, height_;
};

class Selection {
 public:
  Selection(long start, long end);
  const int32_t& Start() const;
  const int32_t& End() const;

 private:
  int32_t start_, end_;
};

// Left, bottom (the lower-left corner), right, top (the upper-right).
class Oblong {
 public:
  Oblong(long left, long bottom, long right, long top);
  const int32_t& Left() const;
  const int32_t& Bottom() const;
  const int32_t& Right() const;
  const int32_t& Top() const;

 private:
  int32_t left_, bottom_, right_, top_;
};

class ResID {
 public:
  ResID(unsigned int id);
  operator unsigned int() const;

 private:
  uint32_t id_;
};

namespace mrxcv {

// A text of the string table, cut to a maximum number of characters of the
// locale's encoding (0: no limit), never inside a character. "--EMPTY--"
// stands for the empty text; a number the table lacks gives the empty text
// and a trace line.
class ResString {
 public:
  ResString(ResID id, unsigned int max_chars);
  const char* Addr() const;
  // The length in characters.
  unsigned int Len() const;
  operator const char*() const;

 private:
  std::string text_;
};

}  // namespace mrxcv

class Icon {
 public:
  Icon(ResID id);
  ResID Id() const;

 private:
  ResID id_;
};

// 6 the normal pointer; every other kind the busy pointer (the GUI uses 5).
class Pointer {
 public:
  Pointer(uint8_t kind);
  uint8_t Kind() const;

 private:
  uint8_t kind_;
};
