// The details-view container (container.h) over two tree views that share
// one model and one selection, in a splitter, with a scroll bar of its own
// beside them.
//
// Invariants:
//   1. Both views scroll one record at a time and always show the same top
//      record; their own vertical bars are never shown.
//   2. Column c is shown in the left view when it is shown and stands at or
//      before the split bar (every shown column when there is none), in the
//      right view when it is shown and stands after it; the right view is
//      shown only while it holds a shown column.
//   3. programChange is set around every change the program makes to the
//      selection, so that only the user's raise the emphasis notification.
#include <QAbstractTableModel>
#include <QBrush>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QIcon>
#include <QListView>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

#include "platform/corbel/app.h"
#include "platform/corbel/container.h"
#include "platform/corbel/popup.h"
#include "platform/corbel/native.h"

namespace corbel {

namespace {

// Pixels between the character height of the font and a row's height.
constexpr int kLineSpacing = 4;

int row_height_of(const QWidget* w) { return QFontMetrics(w->font()).height() + kLineSpacing; }

// A view that can lay its rows out now: a scroll right after a refill
// must not wait for the toolkit's delayed layout, which would clamp it.
class RowView : public QTreeView {
 public:
  using QTreeView::QTreeView;
  using QTreeView::sizeHintForColumn;
  void layoutNow() {
    executeDelayedItemsLayout();
    updateGeometries();
  }
  // The two views share the current index: one the other view holds (a
  // click there) would scroll this one sideways to a column it hides, past
  // every text it shows. Only the row is brought into view then.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override {
    if (!index.isValid() || !isColumnHidden(index.column())) return QTreeView::scrollTo(index, hint);
    const int sideways = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(sideways);
  }
};

class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize s = QStyledItemDelegate::sizeHint(option, index);
    return QSize(s.width(), QFontMetrics(option.font).height() + kLineSpacing);
  }
};

}  // namespace

ContainerRecord::~ContainerRecord() = default;

bool ContainerHandler::dispatchHandlerEvent(Event& e) {
  if (e.msg() == kMsgContainerOpen) return enter(e);
  if (e.msg() == kMsgContainerEmphasis) return selectedChanged(e);
  return false;
}

RecordAllocator::RecordAllocator(int count) : capacity_(count > 0 ? static_cast<size_t>(count) : 0) {
  records_.reserve(capacity_);
}

RecordAllocator::~RecordAllocator() = default;

bool RecordAllocator::add(std::unique_ptr<ContainerRecord> record) {
  if (record == nullptr || records_.size() >= capacity_) return false;
  records_.push_back(std::move(record));
  return true;
}

class RecordModel : public QAbstractTableModel {
 public:
  std::vector<std::unique_ptr<ContainerRecord>> records;
  std::vector<int> fields;  // the record field of each column
  std::vector<QString> headings;
  std::set<const ContainerRecord*> open;  // the records that carry the open mark
  int iconTextColumn = -1;  // the icon view's column; -1 in the details view

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(records.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(fields.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const ContainerRecord& record = *records[static_cast<size_t>(index.row())];
    const int field = fields[static_cast<size_t>(index.column())];
    if (field == kIconField) return role == Qt::DecorationRole ? icon(record.icon()) : QVariant();
    // The icon view shows one column: the icon beside the record's text.
    if (role == Qt::DecorationRole && index.column() == iconTextColumn) return icon(record.icon());
    // An open record is drawn over a hatched background.
    if (role == Qt::BackgroundRole) return open.count(&record) != 0 ? QVariant(QBrush(Qt::Dense6Pattern)) : QVariant();
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(record.field(field));
  }
  // The icons drawn, by resource: a record's icon is loaded once.
  QVariant icon(uint16_t id) const {
    if (id == 0) return {};
    auto it = icons.find(id);
    if (it == icons.end()) {
      const auto file = Application::current().resources().icon(id);
      it = icons.emplace(id, file ? QIcon(QString::fromStdString(*file)) : QIcon()).first;
    }
    return it->second.isNull() ? QVariant() : QVariant(it->second);
  }
  mutable std::map<uint16_t, QIcon> icons;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(headings.size()))
      return {};
    return headings[static_cast<size_t>(section)];
  }
  void addColumn(int field) {
    const int at = static_cast<int>(fields.size());
    beginInsertColumns({}, at, at);
    fields.push_back(field);
    headings.emplace_back();
    endInsertColumns();
  }
  void setHeading(int column, const QString& text) {
    headings[static_cast<size_t>(column)] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
  }
  void append(std::vector<std::unique_ptr<ContainerRecord>>& more) {
    if (more.empty()) return;
    const int at = static_cast<int>(records.size());
    beginInsertRows({}, at, at + static_cast<int>(more.size()) - 1);
    for (auto& r : more) records.push_back(std::move(r));
    more.clear();
    endInsertRows();
  }
  void clear() {
    beginResetModel();
    records.clear();
    open.clear();
    endResetModel();
  }
  void remove(int row) {
    beginRemoveRows({}, row, row);
    open.erase(records[static_cast<size_t>(row)].get());
    records.erase(records.begin() + row);
    endRemoveRows();
  }
  void changed(int row) { emit dataChanged(index(row, 0), index(row, columnCount({}) - 1)); }
};

struct Container::Impl {
  Container* self;
  QWidget* root;
  QSplitter* splitter;
  RowView* left;
  RowView* right;
  QListView* icons;
  QScrollBar* bar;
  // The title above the views and its separator: hidden until set.
  QLabel* title;
  QFrame* titleLine;
  RecordModel model;
  QItemSelectionModel* selection;
  std::vector<bool> shown;
  std::vector<int> given;  // pixels as set; 0 automatic
  int split = -1;
  int splitAt = 0;
  bool headings = true;
  bool suspended = false;
  bool iconView = false;
  bool smallIcons = true;
  bool ownerRange = false;
  bool programChange = false;
  int scrollMax = 0;

  RowView* makeView();
  QListView* makeIconView();
  void connectView(QAbstractItemView* v);
  void applyColumns();
  void applyWidth(int column);
  void setTop(int position);
  void containerRange();
  void userScrolled(int action);
  void emphasisChanged(const QItemSelection& on, const QItemSelection& off);
  int visibleRows() const;
};

RowView* Container::Impl::makeView() {
  auto* v = new RowView(splitter);
  v->setModel(&model);
  v->setRootIsDecorated(false);
  v->setItemsExpandable(false);
  v->setUniformRowHeights(true);
  v->setFrameShape(QFrame::NoFrame);
  v->setAllColumnsShowFocus(true);
  v->setItemDelegate(new RowDelegate(v));
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->header()->setStretchLastSection(false);
  v->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connectView(v);
  return v;
}

QListView* Container::Impl::makeIconView() {
  auto* v = new QListView(root);
  v->setModel(&model);
  v->setSelectionModel(selection);
  v->setViewMode(QListView::IconMode);
  v->setFlow(QListView::LeftToRight);
  v->setWrapping(true);
  v->setResizeMode(QListView::Adjust);
  v->setMovement(QListView::Static);
  v->setIconSize(QSize(16, 16));
  // A record is its whole row, whichever column the view shows.
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->hide();
  connectView(v);
  return v;
}

// Input, opening and the pop-up request of a view, alike in both views.
void Container::Impl::connectView(QAbstractItemView* v) {
  watch(v, self);
  watch(v->viewport(), self);
  QObject::connect(v, &QAbstractItemView::activated, [this](const QModelIndex& index) {
    if (is_alive(self) && index.isValid())
      raise(EventKind::raw, kMsgContainerOpen, self->id(), static_cast<uint32_t>(index.row()), self, false);
  });
  // The right button or the menu key asks the container's handlers for a
  // pop-up menu over the record under the mouse, or over the background.
  v->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(v, &QWidget::customContextMenuRequested, [this, v](const QPoint& at) {
    if (!is_alive(self)) return;
    const QModelIndex index = v->indexAt(at);
    const QPoint inside = v->viewport()->mapTo(root, at);
    raise(EventKind::raw, kMsgContextMenu, index.isValid() ? static_cast<uint32_t>(index.row()) : kNoRecord,
          (static_cast<uint32_t>(inside.x()) & 0xFFFF) | (static_cast<uint32_t>(inside.y()) << 16), self, false);
  });
}

void Container::Impl::applyColumns() {
  for (int c = 0; c < static_cast<int>(shown.size()); ++c) {
    const bool onLeft = split < 0 || c <= split;
    left->setColumnHidden(c, !shown[static_cast<size_t>(c)] || !onLeft);
    right->setColumnHidden(c, !shown[static_cast<size_t>(c)] || onLeft);
  }
  // A bar with no shown column after it would leave its columns a third of
  // the room beside an empty view: the left view then takes it all.
  bool after = false;
  for (int c = split + 1; split >= 0 && c < static_cast<int>(shown.size()); ++c)
    after = after || shown[static_cast<size_t>(c)];
  right->setVisible(after);
  if (after) {
    // Sizes that do not add up to the splitter's room are scaled: give it
    // exactly its room, the left view first.
    root->layout()->activate();
    const int room = splitter->width() - splitter->handleWidth();
    splitter->setSizes({splitAt, std::max(1, room - splitAt)});
  }
}

void Container::Impl::applyWidth(int column) {
  for (RowView* v : {left, right}) {
    // An automatic width fits the texts and the heading, and never hides
    // the column.
    const int automatic = std::max({v->sizeHintForColumn(column), v->header()->sectionSizeHint(column),
                                    v->header()->minimumSectionSize()});
    const int given_px = given[static_cast<size_t>(column)];
    v->header()->resizeSection(column, given_px > 0 ? given_px : automatic);
  }
}

void Container::Impl::setTop(int position) {
  for (RowView* v : {left, right}) {
    v->layoutNow();
    v->verticalScrollBar()->setValue(position);
  }
}

int Container::Impl::visibleRows() const {
  const int h = row_height_of(left);
  return std::max(1, left->viewport()->height() / std::max(1, h));
}

// The range the container itself would give its scroll bar: the rows it
// holds. An owner that keeps the range drops it.
void Container::Impl::containerRange() {
  if (ownerRange) return;
  const int h = row_height_of(left);
  const int n = static_cast<int>(model.records.size());
  scrollMax = std::max(0, n - 1) * h;
  bar->setRange(0, std::max(0, n - visibleRows()) * h);
}

void Container::Impl::userScrolled(int action) {
  uint16_t code;
  if (!scroll_code(action, code)) return;
  if (!is_alive(self) || raise_scroll(self, handle_of(self), code, bar->sliderPosition(), false) || !is_alive(self)) return;
  // Nobody took it: the container scrolls the rows it holds.
  const int top = left->verticalScrollBar()->value();
  const int last = std::max(0, static_cast<int>(model.records.size()) - 1);
  switch (code) {
    case kScrollLineUp: setTop(top - 1); break;
    case kScrollLineDown: setTop(top + 1); break;
    case kScrollPageUp: setTop(top - visibleRows()); break;
    case kScrollPageDown: setTop(top + visibleRows()); break;
    case kScrollTop: setTop(0); break;
    case kScrollBottom: setTop(last); break;
    default: setTop(bar->sliderPosition() / std::max(1, row_height_of(left))); break;
  }
}

void Container::Impl::emphasisChanged(const QItemSelection& on, const QItemSelection& off) {
  if (programChange) return;
  std::set<int> rows;
  for (const QModelIndex& i : off.indexes()) rows.insert(i.row());
  for (const QModelIndex& i : on.indexes()) rows.insert(i.row());
  // Deselections first, as the user's click takes the old row's mark away
  // before the new one gets it.
  for (bool selected : {false, true})
    for (int r : rows) {
      if (selection->isRowSelected(r, {}) != selected || !is_alive(self)) continue;
      raise(EventKind::raw, kMsgContainerEmphasis, self->id() | (static_cast<uint32_t>(kEmphasisSelected) << 16),
            static_cast<uint32_t>(r), self, false);
    }
}

Container::Container(uint16_t id, Window* parent)
    : Window(WindowKind::container, id, parent), impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.self = this;
  d.root = new QWidget(content_of(parent));
  auto* column = new QVBoxLayout(d.root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  d.title = new QLabel(d.root);
  d.title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  d.title->hide();
  d.titleLine = new QFrame(d.root);
  d.titleLine->setFrameShape(QFrame::HLine);
  d.titleLine->hide();
  column->addWidget(d.title);
  column->addWidget(d.titleLine);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  column->addLayout(row, 1);
  d.splitter = new QSplitter(Qt::Horizontal, d.root);
  d.splitter->setChildrenCollapsible(false);
  d.left = d.makeView();
  d.right = d.makeView();
  d.selection = d.left->selectionModel();
  d.right->setSelectionModel(d.selection);
  d.right->hide();
  d.icons = d.makeIconView();
  // A resize keeps the bar where it stands: the right view takes the change.
  d.splitter->setStretchFactor(0, 0);
  d.splitter->setStretchFactor(1, 1);
  d.bar = new QScrollBar(Qt::Vertical, d.root);
  d.bar->setSingleStep(row_height_of(d.left));
  row->addWidget(d.splitter, 1);
  row->addWidget(d.icons, 1);
  row->addWidget(d.bar);
  d.root->setFocusProxy(d.left);
  for (QTreeView* v : {d.left, d.right}) {
    QTreeView* other = v == d.left ? d.right : d.left;
    QObject::connect(v->verticalScrollBar(), &QScrollBar::valueChanged,
                     [other](int value) { other->verticalScrollBar()->setValue(value); });
  }
  QObject::connect(d.bar, &QScrollBar::actionTriggered, [this](int action) { impl_->userScrolled(action); });
  QObject::connect(d.bar, &QScrollBar::sliderReleased, [this] {
    for (uint16_t code : {kScrollThumbPosition, kScrollEnd})
      if (is_alive(this)) raise_scroll(this, handle_of(this), code, impl_->bar->value(), false);
  });
  QObject::connect(d.selection, &QItemSelectionModel::selectionChanged,
                   [this](const QItemSelection& on, const QItemSelection& off) { impl_->emphasisChanged(on, off); });
  adopt(this, d.root);
}

Container::~Container() {
  // The views go with the root widget; the model outlives them here.
  if (QWidget* w = native_->widget.data()) delete w;
}

Container& Container::setTitle(std::string_view text) {
  Impl& d = *impl_;
  const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  d.title->setText(t);
  d.title->setVisible(!text.empty());
  d.titleLine->setVisible(!text.empty());
  // The window's text is its title, as a group box's is.
  Window::setText(text);
  return *this;
}

std::string Container::title() const { return impl_->title->text().toStdString(); }

bool Container::addIconColumn() {
  if (std::count(impl_->model.fields.begin(), impl_->model.fields.end(), kIconField) != 0) return false;
  addColumnOver(kIconField);
  return true;
}

bool Container::addColumn(int field) {
  const auto& fields = impl_->model.fields;
  const auto icons = std::count(fields.begin(), fields.end(), kIconField);
  if (field == kIconField || columnCount() - icons >= kContainerColumns) return false;
  addColumnOver(field);
  return true;
}

void Container::addColumnOver(int field) {
  Impl& d = *impl_;
  d.model.addColumn(field);
  d.shown.push_back(true);
  d.given.push_back(0);
  d.applyColumns();
}

int Container::columnCount() const { return static_cast<int>(impl_->model.fields.size()); }

int Container::columnField(int column) const {
  if (column < 0 || column >= columnCount()) return 0;
  return impl_->model.fields[static_cast<size_t>(column)];
}

Container& Container::setHeading(int column, std::string_view text) {
  if (column >= 0 && column < columnCount())
    impl_->model.setHeading(column, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return *this;
}

std::string Container::heading(int column) const {
  if (column < 0 || column >= columnCount()) return {};
  return impl_->model.headings[static_cast<size_t>(column)].toStdString();
}

Container& Container::showHeadings(bool on) {
  impl_->headings = on;
  for (QTreeView* v : {impl_->left, impl_->right}) v->setHeaderHidden(!on);
  return *this;
}

bool Container::headingsShown() const { return impl_->headings; }

Container& Container::setColumnWidth(int column, int pixels) {
  if (column < 0 || column >= columnCount()) return *this;
  impl_->given[static_cast<size_t>(column)] = std::max(0, pixels);
  impl_->applyWidth(column);
  return *this;
}

int Container::columnWidth(int column) const {
  if (column < 0 || column >= columnCount()) return 0;
  const Impl& d = *impl_;
  const bool onLeft = d.split < 0 || column <= d.split;
  return (onLeft ? d.left : d.right)->header()->sectionSize(column);
}

Container& Container::showColumn(int column, bool on) {
  if (column < 0 || column >= columnCount()) return *this;
  impl_->shown[static_cast<size_t>(column)] = on;
  impl_->applyColumns();
  if (on) impl_->applyWidth(column);
  return *this;
}

int Container::columnDrawnWidth(int column) const {
  if (!isColumnShown(column)) return 0;
  const Impl& d = *impl_;
  const bool onLeft = d.split < 0 || column <= d.split;
  const RowView* v = onLeft ? d.left : d.right;
  if (v->isColumnHidden(column) || !v->isVisible()) return 0;
  const int from = v->header()->sectionViewportPosition(column);
  const int to = from + v->header()->sectionSize(column);
  return from < 0 ? 0 : std::max(0, std::min(to, v->viewport()->width()) - from);
}

bool Container::isColumnShown(int column) const {
  return column >= 0 && column < columnCount() && impl_->shown[static_cast<size_t>(column)];
}

Container& Container::setSplitBar(int column, int pixels) {
  Impl& d = *impl_;
  d.split = column < 0 ? -1 : column;
  d.splitAt = d.split < 0 ? 0 : std::max(1, pixels);
  d.applyColumns();
  for (int c = 0; c < columnCount(); ++c)
    if (d.shown[static_cast<size_t>(c)]) d.applyWidth(c);
  return *this;
}

int Container::splitBarColumn() const { return impl_->split; }

int Container::splitBarPosition() const {
  const Impl& d = *impl_;
  if (d.split < 0) return 0;
  // A bar with no shown column after it is not drawn (its left view takes
  // the room): it stands where the program put it.
  const QList<int> sizes = d.splitter->sizes();
  return d.root->isVisible() && d.right->isVisible() && !sizes.isEmpty() && sizes.front() > 0 ? sizes.front()
                                                                                              : d.splitAt;
}

Container& Container::setExtendedSelection(bool on) {
  for (QAbstractItemView* v : std::initializer_list<QAbstractItemView*>{impl_->left, impl_->right, impl_->icons})
    v->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  return *this;
}

Container& Container::setSmallIcons(bool on) {
  Impl& d = *impl_;
  d.smallIcons = on;
  const QSize size = on ? QSize(16, 16) : QSize(32, 32);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(d.icons), static_cast<QAbstractItemView*>(d.left),
                               static_cast<QAbstractItemView*>(d.right)})
    v->setIconSize(size);
  return *this;
}

bool Container::smallIcons() const { return impl_->smallIcons; }

Container& Container::setIconView(bool on) {
  Impl& d = *impl_;
  int textColumn = -1;
  for (int c = 0; c < static_cast<int>(d.model.fields.size()); ++c)
    if (textColumn < 0 && d.model.fields[static_cast<size_t>(c)] == 0) textColumn = c;
  d.iconView = on;
  d.model.iconTextColumn = on ? textColumn : -1;
  if (on && textColumn >= 0) d.icons->setModelColumn(textColumn);
  d.splitter->setVisible(!on);
  d.bar->setVisible(!on);
  d.icons->setVisible(on);
  d.root->setFocusProxy(on ? static_cast<QWidget*>(d.icons) : d.left);
  if (d.model.rowCount({}) > 0)
    emit d.model.dataChanged(d.model.index(0, 0), d.model.index(d.model.rowCount({}) - 1, d.model.columnCount({}) - 1));
  return *this;
}

bool Container::isIconView() const { return impl_->iconView; }

bool Container::isExtendedSelection() const {
  return impl_->left->selectionMode() == QAbstractItemView::ExtendedSelection;
}

Container& Container::setMultipleSelection(bool on) {
  for (QAbstractItemView* v : std::initializer_list<QAbstractItemView*>{impl_->left, impl_->right, impl_->icons})
    v->setSelectionMode(on ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
  return *this;
}

bool Container::isMultipleSelection() const {
  return impl_->left->selectionMode() == QAbstractItemView::MultiSelection;
}

Container& Container::suspendDrawing() {
  impl_->suspended = true;
  impl_->root->setUpdatesEnabled(false);
  return *this;
}

Container& Container::resumeDrawing() {
  impl_->suspended = false;
  impl_->root->setUpdatesEnabled(true);
  impl_->root->update();
  return *this;
}

bool Container::isDrawingSuspended() const { return impl_->suspended; }

Container& Container::addRecords(RecordAllocator& records) {
  Impl& d = *impl_;
  d.programChange = true;
  d.model.append(records.records_);
  d.programChange = false;
  for (int c = 0; c < columnCount(); ++c)
    if (d.given[static_cast<size_t>(c)] == 0) d.applyWidth(c);
  d.containerRange();
  return *this;
}

Container& Container::removeAllRecords() {
  impl_->programChange = true;
  impl_->model.clear();
  impl_->programChange = false;
  impl_->containerRange();
  return *this;
}

Container& Container::removeRecord(int position) {
  if (position < 0 || position >= recordCount()) return *this;
  impl_->programChange = true;
  impl_->model.remove(position);
  impl_->programChange = false;
  impl_->containerRange();
  return *this;
}

Container& Container::refreshRecord(int position) {
  if (position >= 0 && position < recordCount()) impl_->model.changed(position);
  return *this;
}

Container& Container::setOpen(int position, bool on) {
  if (position < 0 || position >= recordCount()) return *this;
  RecordModel& m = impl_->model;
  const ContainerRecord* r = m.records[static_cast<size_t>(position)].get();
  on ? (void)m.open.insert(r) : (void)m.open.erase(r);
  m.changed(position);
  return *this;
}

bool Container::isOpen(int position) const {
  return position >= 0 && position < recordCount() &&
         impl_->model.open.count(impl_->model.records[static_cast<size_t>(position)].get()) != 0;
}

int Container::recordCount() const { return static_cast<int>(impl_->model.records.size()); }

ContainerRecord* Container::record(int position) const {
  if (position < 0 || position >= recordCount()) return nullptr;
  return impl_->model.records[static_cast<size_t>(position)].get();
}

int Container::positionOf(const ContainerRecord* record) const {
  const auto& all = impl_->model.records;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].get() == record) return static_cast<int>(i);
  return -1;
}

Container& Container::setSelected(int position, bool on) {
  if (position < 0 || position >= recordCount()) return *this;
  Impl& d = *impl_;
  d.programChange = true;
  // A single-selection container keeps one mark: a new one takes the old.
  const bool single = d.left->selectionMode() == QAbstractItemView::SingleSelection;
  const auto how = !on ? QItemSelectionModel::Deselect : single ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select;
  d.selection->select(d.model.index(position, 0), how | QItemSelectionModel::Rows);
  d.programChange = false;
  return *this;
}

bool Container::isSelected(int position) const {
  return position >= 0 && position < recordCount() && impl_->selection->isRowSelected(position, {});
}

Container& Container::setCursorRecord(int position) {
  if (position < 0 || position >= recordCount()) return *this;
  Impl& d = *impl_;
  d.programChange = true;
  d.selection->setCurrentIndex(d.model.index(position, 0), QItemSelectionModel::NoUpdate);
  d.programChange = false;
  return *this;
}

Container& Container::clearCursor() {
  Impl& d = *impl_;
  d.programChange = true;
  d.selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  d.programChange = false;
  return *this;
}

int Container::cursorRecord() const {
  const QModelIndex i = impl_->selection->currentIndex();
  return i.isValid() ? i.row() : -1;
}

Container& Container::scrollToTop(int position) {
  if (position >= 0 && position < recordCount()) impl_->setTop(position);
  return *this;
}

int Container::topRecord() const { return recordCount() > 0 ? impl_->left->verticalScrollBar()->value() : 0; }

int Container::averageCharWidth() const { return QFontMetrics(impl_->left->font()).averageCharWidth(); }

int Container::lineSpacing() const { return kLineSpacing; }

int Container::headingHeight() const {
  const QHeaderView* h = impl_->left->header();
  return h->isHidden() ? 0 : h->height();
}

int Container::horizontalBarHeight() const {
  const QScrollBar* h = impl_->left->horizontalScrollBar();
  return h->isVisible() ? h->height() : 0;
}

Container& Container::keepOwnerRange(bool on) {
  impl_->ownerRange = on;
  return *this;
}

bool Container::keepsOwnerRange() const { return impl_->ownerRange; }

Container& Container::setScroll(int minimum, int maximum, int page, int position) {
  Impl& d = *impl_;
  // The maximum names the last position the page covers, so the thumb stops
  // where the page's end meets it.
  d.scrollMax = std::max(minimum, maximum);
  d.bar->setRange(minimum, std::max(minimum, maximum - page + 1));
  d.bar->setPageStep(std::max(1, page));
  d.bar->setSingleStep(row_height_of(d.left));
  d.bar->setValue(position);
  return *this;
}

Container& Container::setScrollPosition(int position) {
  impl_->bar->setValue(position);
  return *this;
}

Container& Container::suspendScrollDrawing(bool on) {
  impl_->bar->setUpdatesEnabled(!on);
  if (!on) impl_->bar->update();
  return *this;
}

int Container::scrollMinimum() const { return impl_->bar->minimum(); }
int Container::scrollMaximum() const { return impl_->scrollMax; }
int Container::scrollPage() const { return impl_->bar->pageStep(); }
int Container::scrollPosition() const { return impl_->bar->value(); }

struct ContainerAccess {
  static Container::Impl& of(const Container& c) { return *c.impl_; }
};

QAbstractItemView* container_view(const Container& c) {
  const auto& d = ContainerAccess::of(c);
  return c.isIconView() ? static_cast<QAbstractItemView*>(d.icons) : d.left;
}

QModelIndex container_row_index(const Container& c, int row) {
  const auto& d = ContainerAccess::of(c);
  return d.model.index(row, c.isIconView() ? d.icons->modelColumn() : 0);
}
QScrollBar* container_bar(const Container& c) { return ContainerAccess::of(c).bar; }
QScrollBar* container_across_bar(const Container& c) {
  const auto& d = ContainerAccess::of(c);
  return (d.split >= 0 ? d.right : d.left)->horizontalScrollBar();
}

}  // namespace corbel
