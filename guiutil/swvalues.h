// The value classes of the GUI utility library: positions, sizes, item
// ranges and resource identifiers that its container and list boxes take
// and return. Plain, copied by value; every bound is a signed 32-bit long.
// Each accessor hands out its field to be read or changed in place (the
// list box shifts its ranges so). A Range whose min is above its max is
// empty (the list boxes use Range(1000, 999)); Range(0, 0) holds one item.
//
// They live in namespace `vuut`: the administration GUI's framework has
// classes of the same names (ui/framework/mrxcvbas.h), and a program may
// link both. Every operation traces through `sw_task_context`.
#pragma once
#include <cstdint>
#include <string>

namespace vuut {

class Point {
 public:
  Point(long x, long y);
  int32_t& X();
  int32_t& Y();

 private:
  int32_t x_, y_;
};

class Dimension {
 public:
  Dimension(long width, long height);
  int32_t& Width();
  int32_t& Height();

 private:
  int32_t width_, height_;
};

class Range {
 public:
  Range(long min, long max);
  int32_t& Min();
  int32_t& Max();

 private:
  int32_t min_, max_;
};

class Selection {
 public:
  Selection(long start, long end);
  int32_t& Start();
  int32_t& End();

 private:
  int32_t start_, end_;
};

// Taken and kept lower-left corner first: left, bottom, right, top.
class Oblong {
 public:
  Oblong(long left, long bottom, long right, long top);
  int32_t& Left();
  int32_t& Bottom();
  int32_t& Right();
  int32_t& Top();

 private:
  int32_t left_, bottom_, right_, top_;
};

class ResID {
 public:
  ResID(unsigned id);
  unsigned Id() const { return id_; }

 private:
  uint32_t id_;
};

// A text of the application's resources, cut to its first `maxlen`
// characters (0: whole; never padded). No text means anything special; a
// number the resources lack gives what they give (an empty text).
class ResString {
 public:
  ResString(ResID id, unsigned maxlen);
  const char* Addr() const;
  operator const char*() const;
  // The length in characters.
  unsigned Len() const;

 private:
  std::string string_;
};

// Only the icon's identifier: whoever draws it loads it.
class Icon {
 public:
  Icon(ResID id);
  unsigned Id() const { return id_; }

 private:
  uint32_t id_;
};

}  // namespace vuut
