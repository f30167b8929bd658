#include "editor/dlg_ftp_server.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "editor/char_guard.h"
#include "editor/nodesmith_dlg.h"
#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {

DlgFtpServer::DlgFtpServer(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent)
    : NodePage(context, nodeItem, parent) {
  setObjectName("dlgFtpServer");
  auto* layout = new QFormLayout(this);
  auto add = [&](const char* label, const char* name) {
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    new CharGuard(field, ":", "it separates the parts of the FTP string", context.toolkit);
    connect(field, &QLineEdit::textEdited, this, [this] { MarkModified(); });
    layout->addRow(label, field);
    return field;
  };
  server_ = add("Ftp Server", "ftpServer");
  port_ = add("Ftp Port", "ftpPort");
  user_ = add("User Name", "userName");
  password_ = add("Password", "password");
  proxy_ = add("Proxy Server", "proxyServer");
  port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), port_));
  port_->setText("0");
  password_->setEchoMode(QLineEdit::Password);
}

void DlgFtpServer::LoadFromModel() {
  const auto tokens = LineTokenizer::Split(FromQString(Value(u"ftp")), u":",
                                           LineTokenizer::TrimText | LineTokenizer::TrimTokens);
  QLineEdit* fields[] = {user_, password_, server_, nullptr, proxy_};
  for (size_t i = 0; i < tokens.size() && i < 5; ++i) {
    if (i == 3)
      port_->setText(QString::number(ParseDecimal(tokens[i])));
    else
      fields[i]->setText(ToQString(tokens[i]));
  }
}

void DlgFtpServer::CommitToModel() {
  if (!modified_) return;
  if (ServerNode* node = Node()) {
    node->settings[u"ftp"] = FromQString(user_->text()) + u":" + FromQString(password_->text()) +
                             u":" + FromQString(server_->text()) + u":" +
                             DecimalText(ParseDecimal(FromQString(port_->text()))) + u":" +
                             FromQString(proxy_->text());
  }
  context_.window.SetServerFileModified();
  modified_ = false;
}

}  // namespace quay
