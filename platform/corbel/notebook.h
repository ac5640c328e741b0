// The notebook: pages in the order they were added, each a window made
// with the notebook as its parent; a page that starts a major tab gives
// the tab its text, the pages after it share that tab until the next one
// starts. Each page has its status text, shown in the status line at the
// notebook's foot beside the two page arrows (the page before, the page
// after). One page is on top; clicking a tab turns to its first page.
//
// The notebook's least size is that of its largest page with the tabs and
// the status line. A page turned to by the user or by the program raises
// nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/window.h"

namespace corbel {

class Notebook : public Window {
 public:
  Notebook(uint16_t id, Window* parent);
  ~Notebook() override;

  // `page` (made with this notebook as its parent) as the last page; the
  // index it got, -1 for a window that is not this notebook's child.
  int addPage(Window* page, std::string_view tabText, std::string_view statusText, bool majorTab);
  Notebook& setTabText(int page, std::string_view text);
  Notebook& setStatusText(int page, std::string_view text);
  int pageCount() const { return static_cast<int>(pages_.size()); }
  Window* page(int index) const;
  // -1 for a window that is no page.
  int indexOf(const Window* page) const;
  std::string tabText(int page) const;
  std::string statusText(int page) const;
  bool startsTab(int page) const;
  // The page on top, -1 while there is none.
  int topPage() const;
  Window* topWindow() const { return page(topPage()); }
  Notebook& turnTo(int page);
  // The arrows: the page before and after the one on top (nothing past the
  // first or the last).
  Notebook& turnBy(int step);
  // The tab a page stands under (0 for the first tab), -1 for no page.
  int tabOf(int page) const;
  // The least size of every major tab (0 by 0 until set: each tab as its
  // text needs); a tab whose text needs more gets more.
  Notebook& setMajorTabSize(Size size);
  // The size tab `tab` is laid out at; 0 by 0 for no such tab.
  Size tabExtent(int tab) const;
  // The first page of tab `tab`, -1 when there is none.
  int firstPageOfTab(int tab) const;

 private:
  struct Page {
    Window* window;
    std::string tab;
    std::string status;
    bool major;
  };
  void showTop();
  std::vector<Page> pages_;
  struct Parts;
  Parts* parts_;
};

}  // namespace corbel
