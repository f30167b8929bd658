// ScriptedToolkit: a Toolkit for tests. It answers every question from queues filled in
// advance and records what it was asked, in order.
//
// A question with an empty queue gets the cancelling answer (Cancel, or OK for a box with OK
// only; no path; a rejected dialog) and is still recorded, so a test sees unexpected questions
// in the record. Not synchronised; user-interface thread only.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "editor/toolkit.h"

namespace quay {

class ScriptedToolkit : public Toolkit {
 public:
  struct Message {
    QString text;
    QString caption;
    MessageButtons buttons;
    MessageIcon icon;
  };

  // A scripted dialog session: fills in the dialog's widgets and ends it (accept/reject or a
  // button click). RunDialog returns the dialog's result afterwards.
  using DialogScript = std::function<void(QDialog&)>;

  void AnswerMessage(MessageAnswer answer) { message_answers_.push_back(answer); }
  void AnswerChooser(std::optional<QString> path) { chooser_answers_.push_back(std::move(path)); }
  void AnswerDialog(DialogScript script) { dialog_scripts_.push_back(std::move(script)); }

  MessageAnswer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                            MessageIcon icon) override;
  std::optional<QString> ChooseFile(const ChooserRequest& request) override;
  int RunDialog(QDialog& dialog) override;

  const std::vector<Message>& messages() const { return messages_; }
  const std::vector<ChooserRequest>& choosers() const { return choosers_; }
  // Window titles of the dialogs run, in order.
  const std::vector<QString>& dialogs() const { return dialogs_; }

  // Answers still waiting in the queues (a test expects none left over).
  size_t pending() const {
    return message_answers_.size() + chooser_answers_.size() + dialog_scripts_.size();
  }
  void ClearRecord() {
    messages_.clear();
    choosers_.clear();
    dialogs_.clear();
  }

 private:
  std::deque<MessageAnswer> message_answers_;
  std::deque<std::optional<QString>> chooser_answers_;
  std::deque<DialogScript> dialog_scripts_;
  std::vector<Message> messages_;
  std::vector<ChooserRequest> choosers_;
  std::vector<QString> dialogs_;
};

}  // namespace quay
