/*
 * Edits two settings of a node, its transport and its colon-separated FTP string, and tracks them
 * with separate flags. A change by the user raises the matching flag along with the page's
 * modified state, while loading fills the widgets and clears both flags. Committing writes just
 * the flagged settings, so changing one leaves the other's stored text as it was.
 */
#include "editor/dlg_ftp_server.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "editor/char_guard.h"
#include "editor/nodesmith_dlg.h"
#include "server/server_file.h"
#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {

DlgFtpServer::DlgFtpServer(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent)
    : NodePage(context, nodeItem, parent) {
  setObjectName("dlgFtpServer");
  auto* layout = new QFormLayout(this);
  transport_ = new QComboBox(this);
  transport_->setObjectName("transport");
  // The second argument is the item's data, the word CommitToModel stores as the transport.
  transport_->addItem("FTP server (below)", "ftp");
  transport_->addItem("The central site's HTTPS (no FTP account)", "site");
  // activated fires for a choice by the user, not for setCurrentIndex, so loading does not count
  // as a change.
  connect(transport_, &QComboBox::activated, this, [this] {
    transport_changed_ = true;
    ShowTransport();
    MarkModified();
  });
  layout->addRow("Transport", transport_);
  auto add = [&](const char* label, const char* name) {
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    new CharGuard(field, ":", "it separates the parts of the FTP string", context.toolkit);
    connect(field, &QLineEdit::textEdited, this, [this] {
      ftp_edited_ = true;
      MarkModified();
    });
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

void DlgFtpServer::ShowTransport() {
  const bool ftp = transport_->currentData().toString() == "ftp";
  for (QLineEdit* field : {server_, port_, user_, password_, proxy_}) field->setEnabled(ftp);
}

void DlgFtpServer::LoadFromModel() {
  // A result other than kSite, including none at all, selects item 0, the FTP server.
  const std::optional<NodeTransport> transport =
      ParseNodeTransport(FromQString(Value(NodeKey::kTransport)));
  transport_->setCurrentIndex(transport == NodeTransport::kSite ? 1 : 0);
  transport_changed_ = false;
  ftp_edited_ = false;
  ShowTransport();
  const auto tokens = LineTokenizer::Split(FromQString(Value(NodeKey::kFtp)), u":",
                                           LineTokenizer::TrimText | LineTokenizer::TrimTokens);
  // Widgets in the order of the string's parts. Slot 3 is null because the port is handled apart:
  // in "u:p:h:21:x" token 3 is 21 and goes to port_ as a number.
  QLineEdit* fields[] = {user_, password_, server_, nullptr, proxy_};
  // Stops after five parts; with fewer, the fields of the absent ones keep their present text.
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
    if (ftp_edited_) {
      // Joins the parts in the order LoadFromModel reads them. The port passes through a number,
      // so an empty one is stored as 0 and the proxy stays the fifth part.
      node->Set(NodeKey::kFtp, FromQString(user_->text()) + u":" + FromQString(password_->text()) +
                                   u":" + FromQString(server_->text()) + u":" +
                                   DecimalText(ParseDecimal(FromQString(port_->text()))) + u":" +
                                   FromQString(proxy_->text()));
    }
    if (transport_changed_) {
      node->Set(NodeKey::kTransport, FromQString(transport_->currentData().toString()));
    }
  }
  context_.window.SetServerFileModified();
  modified_ = false;
  // Cleared so that a later commit writes only what is edited after this one.
  transport_changed_ = false;
  ftp_edited_ = false;
}

}  // namespace quay
