// DlgFtpServer: the page of how a node's files travel: its transport (the node's "transport":
// over an FTP server, or over the central site's own HTTPS with no FTP account) and its FTP
// string (the node's "ftp": user:password:server:port:proxy). ":" is refused in every FTP
// field, since it would shift the parts; the port takes digits only and counts as 0 when
// empty. The FTP fields are disabled while the site transport is chosen; a node that had no
// "transport" key keeps none until another transport is chosen. User-interface thread only.
#pragma once

#include "editor/node_page.h"

class QComboBox;
class QLineEdit;

namespace quay {

class DlgFtpServer : public NodePage {
 public:
  DlgFtpServer(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;

  QComboBox* transport() const { return transport_; }
  QLineEdit* server() const { return server_; }
  QLineEdit* port() const { return port_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* password() const { return password_; }
  QLineEdit* proxy() const { return proxy_; }

 private:
  void ShowTransport();

  QComboBox* transport_;
  bool transport_changed_ = false;
  bool ftp_edited_ = false;
  QLineEdit* server_;
  QLineEdit* port_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* proxy_;
};

}  // namespace quay
