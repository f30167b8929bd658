// ConnectionFields: the five fields of a database connection string (provider, data source,
// initial catalog, user, password) in a group box, shared by the central and the node database
// pages, with the string's writer and reader.
//
// The password field is masked; the driver's part of an ODBC string is kept, not shown. ";" and "="
// are refused in every field: they would split the string elsewhere than the field ends. `edited`
// runs after every user edit of a field. User-interface thread only.
#pragma once

#include <QGroupBox>
#include <functional>
#include <string>

class QLineEdit;

namespace quay {

class Toolkit;

class ConnectionFields : public QGroupBox {
 public:
  ConnectionFields(const QString& title, Toolkit& toolkit, QWidget* parent = nullptr);

  // The fields as a connection string (ConnectionString::Build).
  std::u16string BuildConnectionString() const;
  // Fills every field from `connect` as ConnectionString::Parse reads it: a field the string
  // does not give is emptied.
  void ReadConnectionString(const std::u16string& connect);

  void SetEditedHandler(std::function<void()> edited) { edited_ = std::move(edited); }

  QLineEdit* provider() const { return provider_; }
  QLineEdit* DataSource() const { return data_source_; }
  QLineEdit* InitialCatalog() const { return initial_catalog_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* password() const { return password_; }

 private:
  QLineEdit* AddField(const char* label, const char* name);

  QLineEdit* provider_;
  QLineEdit* data_source_;
  QLineEdit* initial_catalog_;
  QLineEdit* user_;
  QLineEdit* password_;
  // An ODBC string as read: its driver's part has no fields here, and is written back unchanged
  // (and never shown, so neither is a password in it) while the provider stays ODBC.
  std::u16string odbc_text_;
  Toolkit& toolkit_;
  std::function<void()> edited_;
};

}  // namespace quay
