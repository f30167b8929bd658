// DlgFtpServer: the page of a node's FTP string (the node's "ftp":
// user:password:server:port:proxy). ":" is refused in every field, since it would shift the
// parts; the port takes digits only and counts as 0 when empty. User-interface thread only.
#pragma once

#include "editor/node_page.h"

class QLineEdit;

namespace quay {

class DlgFtpServer : public NodePage {
 public:
  DlgFtpServer(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;

  QLineEdit* server() const { return server_; }
  QLineEdit* port() const { return port_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* password() const { return password_; }
  QLineEdit* proxy() const { return proxy_; }

 private:
  QLineEdit* server_;
  QLineEdit* port_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* proxy_;
};

}  // namespace quay
