#include "editor/connection_fields.h"

#include <QFormLayout>
#include <QLineEdit>

#include "editor/char_guard.h"
#include "editor/qt_text.h"
#include "shared/line_tokenizer.h"

namespace quay {

namespace {
constexpr int kPieceFlags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;
}  // namespace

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
  connect(field, &QLineEdit::textEdited, this, [this] {
    if (edited_) edited_();
  });
  static_cast<QFormLayout*>(layout())->addRow(label, field);
  return field;
}

std::u16string ConnectionFields::BuildConnectionString() const {
  std::u16string text = u"Provider=" + FromQString(provider_->text()) + u";" + u"Data Source=" +
                        FromQString(data_source_->text()) + u";";
  if (!initial_catalog_->text().isEmpty())
    text += u"Initial Catalog=" + FromQString(initial_catalog_->text()) + u";";
  text += u"User Id=" + FromQString(user_->text()) + u";" + u"Password=" +
          FromQString(password_->text()) + u";";
  return text;
}

void ConnectionFields::ReadConnectionString(const std::u16string& connect) {
  for (const std::u16string& entry : LineTokenizer::Split(connect, u";", kPieceFlags)) {
    const auto parts = LineTokenizer::Split(entry, u"=", kPieceFlags);
    if (parts.size() != 2) return;
    const QString value = ToQString(parts[1]);
    if (parts[0] == u"Provider")
      provider_->setText(value);
    else if (parts[0] == u"Data Source")
      data_source_->setText(value);
    else if (parts[0] == u"Initial Catalog")
      initial_catalog_->setText(value);
    else if (parts[0] == u"User Id")
      user_->setText(value);
    else if (parts[0] == u"Password")
      password_->setText(value);
  }
}

}  // namespace quay
