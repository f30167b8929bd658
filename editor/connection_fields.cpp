/*
 * Turns five line edits into a database connection string and back. One helper builds each field,
 * guards it and reports its edits; building reads the texts anew, and reading fills them all. An
 * ODBC string is also kept whole between reading and building, because the fields cannot hold
 * everything in it.
 */
#include "editor/connection_fields.h"

#include <QFormLayout>
#include <QLineEdit>

#include "editor/char_guard.h"
#include "editor/qt_text.h"
#include "shared/db/connection_string.h"
#include "shared/text.h"

namespace quay {

ConnectionFields::ConnectionFields(const QString& title, Toolkit& toolkit, QWidget* parent)
    : QGroupBox(title, parent), toolkit_(toolkit) {
  setObjectName("connectionFields");
  new QFormLayout(this);
  provider_ = AddField("Provider", "provider");
  data_source_ = AddField("Data Source", "dataSource");
  initial_catalog_ = AddField("Initial Catalog", "initialCatalog");
  user_ = AddField("User", "user");
  password_ = AddField("Password", "password");
  password_->setEchoMode(QLineEdit::Password);
}

QLineEdit* ConnectionFields::AddField(const char* label, const char* name) {
  auto* field = new QLineEdit(this);
  field->setObjectName(name);
  new CharGuard(field, ";=", "it separates the entries of a connection string", toolkit_);
  // Connected after the guard has made its own connections, so on a refused character the handler
  // runs when the old text is back in the field.
  connect(field, &QLineEdit::textEdited, this, [this] {
    if (edited_) edited_();
  });
  static_cast<QFormLayout*>(layout())->addRow(label, field);
  return field;
}

std::u16string ConnectionFields::BuildConnectionString() const {
  ConnectionString fields;
  fields.provider = FromQString(provider_->text());
  fields.dataSource = FromQString(data_source_->text());
  fields.initialCatalog = FromQString(initial_catalog_->text());
  fields.userId = FromQString(user_->text());
  fields.password = FromQString(password_->text());
  fields.text = odbc_text_;
  return fields.Build();
}

void ConnectionFields::ReadConnectionString(const std::u16string& connect) {
  const ConnectionString fields = ConnectionString::Parse(connect);
  // Any other provider empties the kept text, so that an ODBC string read earlier cannot reach a
  // later Build.
  odbc_text_ = EqualsIgnoreCase(fields.provider, u"ODBC") ? connect : u"";
  provider_->setText(ToQString(fields.provider));
  data_source_->setText(ToQString(fields.dataSource));
  initial_catalog_->setText(ToQString(fields.initialCatalog));
  user_->setText(ToQString(fields.userId));
  password_->setText(ToQString(fields.password));
}

}  // namespace quay
