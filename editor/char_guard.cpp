/*
 * Keeps a set of characters out of a line edit by undoing the edit instead of filtering it. One
 * signal records the latest text without them as the text to return to; the other checks each user
 * edit and, on a refused character, restores that text and shows a message.
 */
#include "editor/char_guard.h"

#include <QLineEdit>

#include "editor/toolkit.h"

namespace quay {

CharGuard::CharGuard(QLineEdit* field, QString forbidden, QString reason, Toolkit& toolkit)
    : QObject(field),
      field_(field),
      forbidden_(std::move(forbidden)),
      reason_(std::move(reason)),
      toolkit_(toolkit),
      last_good_(field->text()) {
  // Programmatic texts (a page loading its values) become the text to return to.
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
    for (QChar c : text)
      if (forbidden_.contains(c)) return;
    last_good_ = text;
  });
  connect(field, &QLineEdit::textEdited, this, &CharGuard::OnEdited);
}

QString CharGuard::Message(QChar c, const QString& reason) {
  QString shown = c == '\r' ? QString("carriage return") : c == '\n' ? QString("line feed")
                                                                      : QString("\"") + c + "\"";
  return "The character " + shown + " cannot be used here: " + reason;
}

void CharGuard::OnEdited(const QString& text) {
  for (QChar c : text) {
    if (!forbidden_.contains(c)) continue;
    // setText emits textChanged but not textEdited, so restoring the text does not run this check
    // again.
    field_->setText(last_good_);
    toolkit_.ShowMessage(Message(c, reason_), "invalid character", MessageButtons::Ok,
                         MessageIcon::Warning);
    return;
  }
}

}  // namespace quay
