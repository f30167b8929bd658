#include "editor/qt_toolkit.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace quay {

MessageAnswer QtToolkit::ShowMessage(const QString& text, const QString& caption,
                                     MessageButtons buttons, MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  caption, text, QMessageBox::NoButton, parent_);
  box.setObjectName("messageBox");
  switch (buttons) {
    case MessageButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MessageButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return MessageAnswer::Ok;
    case QMessageBox::Yes:
      return MessageAnswer::Yes;
    case QMessageBox::No:
      return MessageAnswer::No;
    default:
      // Closing the box counts as its cancelling answer (OK when that is the only button).
      return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
  }
}

QStringList QtToolkit::NameFilters(const QString& filter) {
  // Description and pattern alternate between single bars; the list ends at the double bar.
  const QStringList pieces = filter.split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
    const QString& description = pieces[i];
    const QString& pattern = pieces[i + 1];
    if (description.isEmpty() && pattern.isEmpty()) break;
    // QFileDialog takes the patterns from the last brackets of an entry.
    if (description.endsWith("(" + pattern + ")"))
      out << description;
    else
      out << description + " (" + pattern + ")";
  }
  return out;
}

std::optional<QString> QtToolkit::ChooseFile(const ChooserRequest& request) {
  QFileDialog chooser(parent_, request.title);
  chooser.setObjectName("fileChooser");
  const bool save = request.kind == ChooserKind::Save;
  chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Open choosers of the editor accept names of files that do not exist yet.
  chooser.setFileMode(QFileDialog::AnyFile);
  chooser.setNameFilters(NameFilters(request.filter));
  chooser.setDefaultSuffix(request.defaultExtension);
  if (!request.proposedName.isEmpty()) chooser.selectFile(request.proposedName);
  if (chooser.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = chooser.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.front();
}

int QtToolkit::RunDialog(QDialog& dialog) {
  if (parent_ != nullptr && dialog.parentWidget() == nullptr)
    dialog.setParent(parent_, dialog.windowFlags() | Qt::Dialog);
  return dialog.exec();
}

}  // namespace quay
