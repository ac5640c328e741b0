// The notebook (notebook.h): a tab bar over a stack of pages over the
// status line with its two arrows.
#include "platform/corbel/notebook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/corbel/native.h"

namespace corbel {

// A tab bar whose tabs are at least a size the program set (the notebook's
// own, named for it: the notebook's parts, declared in the header, hold it).
class NotebookTabBar : public QTabBar {
 public:
  // Only passes the parent on. Until setLeast is called, the tabs are as large as QTabBar makes
  // them.
  explicit NotebookTabBar(QWidget* parent) : QTabBar(parent) {}
  void setLeast(QSize least) {
    // Stored before the loop, because the new layout asks tabSizeHint, which reads it.
    least_ = least;
    // A text set again lays the tabs out anew (the bar keeps their sizes).
    for (int i = 0; i < count(); ++i) setTabText(i, tabText(i));
    updateGeometry();
  }

 protected:
  // Width and height are raised separately: a text needing 50 by 20 with a least size of 80 by 10
  // gives 80 by 20.
  QSize tabSizeHint(int index) const override { return QTabBar::tabSizeHint(index).expandedTo(least_); }

 private:
  // Starts as Qt's invalid size, -1 by -1, which leaves each hint as it is.
  QSize least_;
};

// Qt's parents own these widgets and may delete them while the Notebook still lives. A QPointer
// turns null then, which is why the methods test isNull before they use one.
struct Notebook::Parts {
  QPointer<NotebookTabBar> tabs;
  QPointer<QStackedWidget> stack;
  QPointer<QLabel> status;
  QPointer<QToolButton> back;
  QPointer<QToolButton> forward;
};

Notebook::Notebook(uint16_t id, Window* parent) : Window(WindowKind::notebook, id, parent), parts_(new Parts) {
  auto* w = new QWidget(content_of(parent));
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(0);
  parts_->tabs = new NotebookTabBar(w);
  parts_->tabs->setObjectName("corbel.notebook.tabs");
  // Keeps tabs at their hinted size; stretched over the bar they would not show what setLeast asks
  // for.
  parts_->tabs->setExpanding(false);
  parts_->tabs->setDrawBase(true);
  parts_->stack = new QStackedWidget(w);
  parts_->stack->setFrameShape(QFrame::StyledPanel);
  auto* foot = new QWidget(w);
  auto* line = new QHBoxLayout(foot);
  line->setContentsMargins(4, 2, 2, 2);
  parts_->status = new QLabel(foot);
  parts_->back = new QToolButton(foot);
  parts_->back->setArrowType(Qt::LeftArrow);
  parts_->back->setObjectName("corbel.notebook.back");
  parts_->forward = new QToolButton(foot);
  parts_->forward->setArrowType(Qt::RightArrow);
  parts_->forward->setObjectName("corbel.notebook.forward");
  // The stretch gives the label all the spare width and so holds the arrows at the right end.
  line->addWidget(parts_->status, 1);
  line->addWidget(parts_->back);
  line->addWidget(parts_->forward);
  column->addWidget(parts_->tabs);
  column->addWidget(parts_->stack, 1);
  column->addWidget(foot);
  // Shown now, though the frame is not yet: a part left hidden until the
  // frame shows counts for nothing in the notebook's least size.
  for (QWidget* part : {static_cast<QWidget*>(parts_->tabs.data()), static_cast<QWidget*>(parts_->stack.data()), foot,
                        static_cast<QWidget*>(parts_->status.data()), static_cast<QWidget*>(parts_->back.data()),
                        static_cast<QWidget*>(parts_->forward.data())})
    part->show();
  // The pages go into the stack (window.cpp's adopt).
  native_->content = parts_->stack.data();
  // A click on the current tab is reported too, so it leads back from a later page of that tab to
  // its first. A click beside the tabs comes as -1, for which firstPageOfTab finds no page.
  QObject::connect(parts_->tabs, &QTabBar::tabBarClicked, [this](int tab) {
    if (const int first = firstPageOfTab(tab); first >= 0) turnTo(first);
  });
  QObject::connect(parts_->back, &QToolButton::clicked, [this] { turnBy(-1); });
  QObject::connect(parts_->forward, &QToolButton::clicked, [this] { turnBy(1); });
  adopt(this, w);
}

// Frees the holder of the pointers only; the widgets stay with their Qt parents.
Notebook::~Notebook() { delete parts_; }

int Notebook::addPage(Window* page, std::string_view tabText, std::string_view statusText, bool majorTab) {
  // Everything is checked before pages_ changes, so a refused page leaves no trace.
  if (page == nullptr || page->parent() != this || !page->hasWidget() || indexOf(page) >= 0 || parts_->tabs.isNull())
    return -1;
  // The first page starts a tab whatever the caller says, so every page stands under some tab and
  // tabOf gives -1 only for an index out of range.
  pages_.push_back(Page{page, std::string(tabText), std::string(statusText), majorTab || pages_.empty()});
  if (pages_.back().major) {
    // Pages are only ever appended, so the new tab's number equals the count of major pages before
    // this one.
    parts_->tabs->addTab(qs(tabText));
    // A tab bar not yet on the screen does not ask its layout for the room
    // of a new tab by itself.
    parts_->tabs->updateGeometry();
  }
  // The first page has to be brought up. A later one leaves the top page alone, but the forward
  // arrow may have to come on: with page 0 on top, adding page 1 makes 0 + 1 < 2 true.
  if (pages_.size() == 1) turnTo(0);
  else showTop();
  return pageCount() - 1;
}

Notebook& Notebook::setTabText(int index, std::string_view text) {
  if (index < 0 || index >= pageCount()) return *this;
  pages_[index].tab = text;
  // The bar is numbered by tab, not by page, hence tabOf. A page that starts no tab keeps the text
  // without showing it.
  if (pages_[index].major && !parts_->tabs.isNull()) parts_->tabs->setTabText(tabOf(index), qs(text));
  return *this;
}

Notebook& Notebook::setStatusText(int index, std::string_view text) {
  if (index < 0 || index >= pageCount()) return *this;
  pages_[index].status = text;
  // Rewrites the line from the page on top, so a text set for another page stays unseen until that
  // page is turned to.
  showTop();
  return *this;
}

Window* Notebook::page(int index) const {
  return index >= 0 && index < pageCount() ? pages_[index].window : nullptr;
}

int Notebook::indexOf(const Window* page) const {
  for (int i = 0; i < pageCount(); ++i)
    if (pages_[i].window == page) return i;
  return -1;
}

std::string Notebook::tabText(int index) const {
  // Answers with the text of the page that starts the tab, not the one stored with this page.
  const int tab = tabOf(index);
  return tab < 0 ? std::string() : pages_[firstPageOfTab(tab)].tab;
}

std::string Notebook::statusText(int index) const { return page(index) != nullptr ? pages_[index].status : ""; }

bool Notebook::startsTab(int index) const { return page(index) != nullptr && pages_[index].major; }

int Notebook::topPage() const {
  if (parts_->stack.isNull()) return -1;
  // The stack is the only record of which page is up; no index is kept here that could disagree
  // with it.
  QWidget* shown = parts_->stack->currentWidget();
  for (int i = 0; i < pageCount(); ++i)
    if (pages_[i].window->hasWidget() && pages_[i].window->native()->widget.data() == shown) return i;
  return -1;
}

Notebook& Notebook::turnTo(int index) {
  if (page(index) == nullptr || parts_->stack.isNull() || !pages_[index].window->hasWidget()) return *this;
  parts_->stack->setCurrentWidget(pages_[index].window->native()->widget.data());
  showTop();
  return *this;
}

Notebook& Notebook::turnBy(int step) {
  const int top = topPage();
  // No range check is needed: from page 0 a step of -1 asks for page -1, which turnTo ignores.
  if (top >= 0) turnTo(top + step);
  return *this;
}

int Notebook::tabOf(int index) const {
  if (page(index) == nullptr) return -1;
  // Counts the major pages up to and including this one, from -1. With pages major, minor, major,
  // page 1 gives 0 and page 2 gives 1.
  int tab = -1;
  for (int i = 0; i <= index; ++i)
    if (pages_[i].major) ++tab;
  return tab;
}

int Notebook::firstPageOfTab(int tab) const {
  int at = -1;
  // The count goes up only on major pages, since && skips it for the others. With major, minor,
  // major, tab 1 is reached at page 2.
  for (int i = 0; i < pageCount(); ++i)
    if (pages_[i].major && ++at == tab) return i;
  return -1;
}

Notebook& Notebook::setMajorTabSize(Size size) {
  if (!parts_->tabs.isNull()) parts_->tabs->setLeast(QSize(size.width, size.height));
  return *this;
}

Size Notebook::tabExtent(int tab) const {
  if (parts_->tabs.isNull() || tab < 0 || tab >= parts_->tabs->count()) return {};
  const QSize at = parts_->tabs->tabRect(tab).size();
  return {at.width(), at.height()};
}

void Notebook::showTop() {
  if (parts_->tabs.isNull()) return;
  const int top = topPage();
  if (top < 0) return;
  // Holds back the signals setCurrentIndex would send, until this method returns.
  const QSignalBlocker quiet(parts_->tabs);
  parts_->tabs->setCurrentIndex(tabOf(top));
  parts_->status->setText(qs(pages_[top].status));
  // With three pages and page 2 on top, back is on and forward is off, as 2 + 1 < 3 fails.
  parts_->back->setEnabled(top > 0);
  parts_->forward->setEnabled(top + 1 < pageCount());
}

}  // namespace corbel
