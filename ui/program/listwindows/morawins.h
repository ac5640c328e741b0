// One of the main list windows in its least form: a ListWnd of its
// kind with its title, icon, settings record and menu, an empty list and
// the common menu commands. Its own columns, rows and commands come with
// the window's own work.
//
//   window          title  icon  columns  record  selection  menu  kind
//   RequestWnd      7150   56    6        552     multiple   6006  5
//
// The catalog, targets, message log and queues windows are their own
// (mrxgicat.h, mrxgitar.h, mrxgimlg.h, mrxgisys.h). Default records:
// 600 x 400 at (20, 20).
// Closing a window asks the process's controller (ListWnd::QueryClose),
// which then closes it.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/program/listwindows/moralst.h"

// A least list window of `kind`: its menu installed, closed through the
// controller.
class LeastListWnd : public ListWnd {
 public:
  struct Kind {
    unsigned int title_id;
    unsigned int icon_id;
    int columns;
    unsigned int settings_length;
    unsigned int multiple;
    unsigned int menu_id;
    LISTWND_TYPE kind;
    int32_t default_height;
  };
  LeastListWnd(const Kind& kind, int band);
  ~LeastListWnd() override;

  LISTWND_TYPE ListKind() const { return kind_; }

 protected:
  void Close(Event event) override;

 private:
  LISTWND_TYPE kind_;
  std::unique_ptr<MoraMenu> ownMenu_;
};

class RequestWnd : public LeastListWnd {
 public:
  RequestWnd();
};

