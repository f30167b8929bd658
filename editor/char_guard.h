// CharGuard: refuses characters that would break the text a field's value is written into
// (a schema line, a connection string, an FTP string).
//
// When an edit brings in such a character, the field returns to its text before the edit and
// a message box names the character and why it cannot be used. Owned by the field (a child
// QObject). User-interface thread only.
#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace quay {

class Toolkit;

class CharGuard : public QObject {
 public:
  // `reason` completes the message: "... cannot be used here: " + reason.
  CharGuard(QLineEdit* field, QString forbidden, QString reason, Toolkit& toolkit);

  // The message for `c`, as the box shows it.
  static QString Message(QChar c, const QString& reason);

  static constexpr char kSchemaCharacters[] = ",:=#\r\n";
  static constexpr char kSchemaReason[] =
      "the schema file uses it to separate its items, to start a comment or to end a line";

 private:
  void OnEdited(const QString& text);

  QLineEdit* field_;
  QString forbidden_;
  QString reason_;
  Toolkit& toolkit_;
  QString last_good_;
};

}  // namespace quay
