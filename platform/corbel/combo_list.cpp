// The simple combo's always-open list (combo_list.h). The entry takes the
// top line of the rectangle, the list the rest; a click on a row picks it
// as the system's list does: the entry shows the row's text and the combo
// reports the pick (its activated signal, which the layer turns into the
// select notification). The drop-down is never shown.
#include "platform/corbel/combo_list.h"

#include <QLineEdit>
#include <QListView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace corbel {

namespace {

constexpr const char* kListName = "corbel-simple-list";
constexpr int kRowsShown = 5;

class SimpleCombo : public QComboBox {
 public:
  explicit SimpleCombo(QWidget* parent) : QComboBox(parent), list_(new QListView(this)) {
    setEditable(true);
    list_->setObjectName(kListName);
    list_->setModel(model());
    list_->setModelColumn(modelColumn());
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Keys stay with the entry, as in the system's simple combo.
    list_->setFocusPolicy(Qt::NoFocus);
    // A canvas's grid gives the box the height of its cell, the list
    // included.
    setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { pick(index.row()); });
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int row) { list_->setCurrentIndex(model()->index(row, modelColumn())); });
  }

  void showPopup() override {}
  // The entry's line and a few of the list's rows.
  QSize sizeHint() const override {
    const QSize entry = QComboBox::sizeHint();
    return {entry.width(), entry.height() * kRowsShown};
  }
  QSize minimumSizeHint() const override {
    const QSize entry = QComboBox::minimumSizeHint();
    return {entry.width(), entry.height() * 2};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QComboBox::resizeEvent(event);
    place();
  }
  void showEvent(QShowEvent* event) override {
    QComboBox::showEvent(event);
    place();
  }
  void changeEvent(QEvent* event) override {
    QComboBox::changeEvent(event);
    place();
  }
  // Only the entry's frame: the list draws itself below it.
  void paintEvent(QPaintEvent*) override {
    place();
    QStylePainter painter(this);
    QStyleOptionComboBox option = entryOption();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
  }

 private:
  int entryHeight() const { return std::min(height(), QComboBox::sizeHint().height()); }

  QStyleOptionComboBox entryOption() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.rect = QRect(0, 0, width(), entryHeight());
    option.subControls = QStyle::SC_ComboBoxFrame | QStyle::SC_ComboBoxEditField;
    option.frame = true;
    return option;
  }

  // The entry's line edit in the top line (the toolkit puts it in the
  // middle of the whole rectangle, beside an arrow), the list below.
  void place() {
    if (QLineEdit* edit = lineEdit()) {
      const QStyleOptionComboBox option = entryOption();
      const int margin = style()->pixelMetric(QStyle::PM_ComboBoxFrameWidth, &option, this);
      const QRect field = option.rect.adjusted(margin, margin, -margin, -margin);
      if (edit->geometry() != field) edit->setGeometry(field);
    }
    const QRect below(0, entryHeight(), width(), height() - entryHeight());
    if (list_->geometry() != below) list_->setGeometry(below);
  }

  void pick(int row) {
    setCurrentIndex(row);
    emit activated(row);
    emit textActivated(itemText(row));
  }

  QListView* list_;
};

}  // namespace

QComboBox* make_simple_combo(QWidget* parent) { return new SimpleCombo(parent); }

QAbstractItemView* open_list_of(const QComboBox* combo) {
  return combo->findChild<QListView*>(kListName, Qt::FindDirectChildrenOnly);
}

}  // namespace corbel
