/*
 * Builds error-box text, shows it in a critical box with OK, and turns any exception escaping a
 * body into that box.
 */
#include "ErrorBox.h"

#include "MessageBox.h"

#include <exception>

namespace velmarin {

QString ErrorBoxText(const QString& message) {
  // An empty box would tell the user nothing at all.
  if (message.isEmpty()) return QStringLiteral("Unknown error.");
  // Compares code values: "failed" gains a full stop, while text ending in ".", "!" or ")" stays
  // as it is.
  if (message.back() > u'.') return message + u'.';
  return message;
}

void ShowErrorBox(QWidget* parent, const QString& message) {
  MessageBox::show(parent, QMessageBox::Critical, ErrorBoxText(message), QMessageBox::Ok);
}

void RunGuarded(QWidget* parent, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    ShowErrorBox(parent, QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorBox(parent, QString());
  }
}

}  // namespace velmarin
