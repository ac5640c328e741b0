// The process's clipboard (clipboard.h), the toolkit's.
#include "platform/corbel/clipboard.h"

#include <QApplication>
#include <QClipboard>

namespace corbel {

void clipboard_set_text(std::string_view text) {
  QApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}


}  // namespace corbel
