// The combo box of the simple style: its entry over a list that is always
// open below it, the whole rectangle the program gave; it has no drop-down.
// The toolkit's combo box keeps the items, the selection and the entry's
// text for every style; this one only shows its items in a list of its own.
// Included only by the layer's own sources.
#pragma once
#include <QComboBox>

class QAbstractItemView;

namespace corbel {

// A new editable combo box whose list stays open.
QComboBox* make_simple_combo(QWidget* parent);

// The list that a simple combo keeps open; null for the other styles.
QAbstractItemView* open_list_of(const QComboBox* combo);

}  // namespace corbel
