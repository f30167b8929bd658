/*
 * Every call records its question first and then takes the front answer of its own queue. Answers
 * of one kind must be queued in the order the questions come, while the three kinds are
 * independent.
 */
#include "editor/scripted_toolkit.h"

#include <QDialog>

namespace quay {

MessageAnswer ScriptedToolkit::ShowMessage(const QString& text, const QString& caption,
                                           MessageButtons buttons, MessageIcon icon) {
  messages_.push_back({text, caption, buttons, icon});
  if (message_answers_.empty())
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
  const MessageAnswer answer = message_answers_.front();
  message_answers_.pop_front();
  return answer;
}

std::optional<QString> ScriptedToolkit::ChooseFile(const ChooserRequest& request) {
  choosers_.push_back(request);
  if (chooser_answers_.empty()) return std::nullopt;
  // Moving the QString rather than the whole optional keeps GCC's -Wmaybe-uninitialized quiet.
  std::optional<QString>& front = chooser_answers_.front();
  // An empty optional in the queue plays a cancelled chooser and is used up like any other answer.
  if (!front) {
    chooser_answers_.pop_front();
    return std::nullopt;
  }
  QString answer = std::move(*front);
  chooser_answers_.pop_front();
  return answer;
}

int ScriptedToolkit::RunDialog(QDialog& dialog) {
  dialogs_.push_back(dialog.windowTitle());
  // Remains the result when a script returns without ending the dialog.
  dialog.setResult(QDialog::Rejected);
  if (dialog_scripts_.empty()) return QDialog::Rejected;
  DialogScript script = std::move(dialog_scripts_.front());
  // Removed before it runs, so a dialog opened from within the script gets the next one.
  dialog_scripts_.pop_front();
  dialog.show();
  script(dialog);
  dialog.hide();
  return dialog.result();
}

}  // namespace quay
