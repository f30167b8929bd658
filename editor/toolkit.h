// Toolkit: the modal questions the editor asks its user, behind one small interface.
//
// Message boxes, file choosers and modal dialogs go through a Toolkit so that the program uses
// the real Qt windows (QtToolkit) and the tests answer from a script (ScriptedToolkit). All other
// widgets are plain Qt. Every call is modal: it returns only when the user has answered.
// User-interface thread only. The caller owns the toolkit and keeps it alive longer than the
// windows that use it.
#pragma once

#include <QString>
#include <optional>

class QDialog;

namespace quay {

enum class MessageButtons { Ok, OkCancel, YesNoCancel };
enum class MessageIcon { None, Warning };
enum class MessageAnswer { Ok, Cancel, Yes, No };
enum class ChooserKind { Open, Save };

// What a file chooser is asked to show. The filter is written as the editor's texts write it:
// "schema file(*.shm)|*.shm||" (description, bar, pattern, two bars).
struct ChooserRequest {
  ChooserKind kind = ChooserKind::Open;
  QString filter;
  QString defaultExtension;  // without the dot: "shm"
  QString proposedName;      // file name or path shown first; may be empty
  QString title;             // window title; empty for the toolkit's own
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  virtual MessageAnswer ShowMessage(const QString& text, const QString& caption,
                                    MessageButtons buttons, MessageIcon icon) = 0;

  // The chosen full path, or nothing when the user cancelled.
  virtual std::optional<QString> ChooseFile(const ChooserRequest& request) = 0;

  // Runs `dialog` modally; returns QDialog::Accepted or QDialog::Rejected.
  virtual int RunDialog(QDialog& dialog) = 0;
};

}  // namespace quay
