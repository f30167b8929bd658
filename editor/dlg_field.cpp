/*
 * Collects one field definition in a modal form and either appends it to a table page and its
 * partner or edits an existing row in place. Whether row_ is null decides the mode for the whole
 * life of the dialog. In add mode the chosen type drives the length field through OnTypeChosen,
 * and Add checks the name before handing a FieldDef to the pages. In modify mode the controls are
 * filled from the row, and just name, key and condition can change.
 */
#include "editor/dlg_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/char_guard.h"
#include "editor/dlg_table.h"
#include "editor/qt_text.h"
#include "editor/toolkit.h"
#include "shared/db/schema_discovery.h"
#include "shared/field_type.h"
#include "shared/string_helpers.h"

namespace quay {

namespace {

// What choosing a type puts into the length field, and whether the user may then change it.
struct TypeRule {
  const char* type;
  int length;
  bool editable;
};
// The six types of every data file, then the exact ones (a 64-bit integer, a decimal as its
// digits, a boolean, a timestamp with microseconds); their length is the value's width in
// bytes, or for decimal the digits its column is declared with, which the user types (until
// then the length of a column declared without digits).
constexpr TypeRule kTypes[] = {
    {"int", 4, false},     {"char", 20, true},
    {"varchar", 20, true}, {"double", 8, false},
    {"date", 8, false},    {"blob", 50, false},
    {"int64", 8, false},   {"decimal", SchemaDiscovery::DecimalLength(0), true},
    {"bool", 1, false},    {"timestamp", 8, false}};

const char kNameError[] = "The Field name is invalid(duplicated or not compatible with DBMS";

// Compares column 0 of the top-level rows without regard to letter case. A row given as `except`
// is passed over; null passes over none.
bool ListHasName(const QTreeWidget* list, const QString& name, const QTreeWidgetItem* except) {
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = list->topLevelItem(r);
    if (row != except && row->text(0).compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

DlgField::DlgField(DlgTable& page, Toolkit& toolkit, QTreeWidgetItem* row, QWidget* parent)
    : QDialog(parent), page_(page), toolkit_(toolkit), row_(row) {
  setObjectName("dlgField");
  setWindowTitle("Dialog");
  name_ = new QLineEdit(this);
  name_->setObjectName("fieldName");
  type_ = new QComboBox(this);
  type_->setObjectName("fieldType");
  for (const TypeRule& rule : kTypes) type_->addItem(rule.type);
  length_ = new QLineEdit(this);
  length_->setObjectName("fieldLength");
  length_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), length_));
  key_ = new QCheckBox("yes", this);
  key_->setObjectName("fieldKey");
  null_ = new QCheckBox("yes", this);
  null_->setObjectName("fieldCarriesNull");
  condition_ = new QLineEdit(this);
  condition_->setObjectName("fieldCondition");
  new CharGuard(name_, CharGuard::kSchemaCharacters, CharGuard::kSchemaReason, toolkit);
  new CharGuard(condition_, CharGuard::kSchemaCharacters, CharGuard::kSchemaReason, toolkit);

  add_next_ = new QPushButton("Add Next", this);
  add_next_->setObjectName("addNextButton");
  add_next_->setAutoDefault(false);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancelButton");
  cancel->setAutoDefault(false);

  auto* form = new QFormLayout;
  form->addRow("Field Name", name_);
  form->addRow("Field Type", type_);
  form->addRow("Field Length", length_);
  form->addRow("Is Key", key_);
  form->addRow("Carries NULL", null_);
  form->addRow("Condition", condition_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add_next_);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  // Connected after the list is filled: adding the first item to an empty combo box already
  // changes its current index, and OnTypeChosen would then use length_ before it exists.
  connect(type_, &QComboBox::currentIndexChanged, this, &DlgField::OnTypeChosen);
  connect(add_next_, &QPushButton::clicked, this, &DlgField::AddNext);
  connect(ok, &QPushButton::clicked, this, &DlgField::Ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  if (row_ == nullptr) {
    ResetForAdd();
    return;
  }
  const FieldDef field = DlgTable::RowField(row_);
  opened_name_ = row_->text(0);
  name_->setText(opened_name_);
  {
    // The length comes from the row further down, so OnTypeChosen must not run and bring in the
    // type's default and tooltip.
    const QSignalBlocker quiet(type_);
    // The null mark is the last character of the row's type text: "int?" becomes "int" with the
    // box checked.
    std::u16string word = FromQString(row_->text(1));
    const bool carriesNull = CarriesNull(word);
    if (carriesNull) word.pop_back();
    const QString base = ToQString(word);
    int index = type_->findText(base);
    // A type outside kTypes is still shown as it stands. It goes after the ten built-in entries,
    // at index 10, which OnTypeChosen ignores.
    if (index < 0) {
      type_->addItem(base);
      index = type_->count() - 1;
    }
    type_->setCurrentIndex(index);
    null_->setChecked(carriesNull);
  }
  length_->setText(row_->text(2));
  key_->setChecked(field.IsKey());
  condition_->setText(row_->text(4));
  // Modify writes back just name, key and condition, so the controls for the rest are locked.
  add_next_->setEnabled(false);
  type_->setEnabled(false);
  null_->setEnabled(false);
  length_->setEnabled(false);
}

// Gives the starting values, both when the dialog opens for adding and after a successful Add
// Next. The name returns to "field1", so adding twice without retyping it is refused as a
// duplicate.
void DlgField::ResetForAdd() {
  name_->setText("field1");
  {
    const QSignalBlocker quiet(type_);
    type_->setCurrentIndex(type_->findText("varchar"));
  }
  // With the signal blocked, OnTypeChosen does not set up the length, so it is done here.
  // Otherwise a "bool" added just before would leave the field at 1 and disabled.
  length_->setText("20");
  length_->setEnabled(true);
  length_->setToolTip(QString());
  key_->setChecked(false);
  null_->setChecked(false);
  condition_->clear();
}

void DlgField::OnTypeChosen(int index) {
  // Index -1 means no selection, and an index past kTypes belongs to a type taken from a row.
  if (index < 0 || index >= static_cast<int>(std::size(kTypes))) return;
  // Replaces whatever was typed: going from varchar with 50 to int leaves 4 in a disabled field.
  length_->setText(QString::number(kTypes[index].length));
  length_->setEnabled(kTypes[index].editable);
  length_->setToolTip(QString(kTypes[index].type) == "decimal"
                          ? "The digits the column is declared with: 10 for numeric(10,2)"
                          : QString());
}

// Both lists are searched before either is changed, so a refused name never ends up on just one of
// the two pages.
bool DlgField::Add() {
  const QString name = name_->text();
  DlgTable* partner = page_.partner();
  if (ListHasName(page_.list(), name, nullptr) ||
      (partner != nullptr && ListHasName(partner->list(), name, nullptr))) {
    toolkit_.ShowMessage(kNameError, "Add field error", MessageButtons::Ok, MessageIcon::None);
    return false;
  }
  FieldDef field;
  field.name = FromQString(name);
  std::u16string type = FromQString(type_->currentText());
  // The inverse of the split in the constructor: a checked box turns "int" into "int?".
  if (null_->isChecked()) type += kNullMark;
  field.type = std::move(type);
  field.length = ParseDecimal(FromQString(length_->text()));
  // The length "Add tables from database" would propose for the column: an empty or 0 length
  // is a column declared without digits.
  if (type_->currentText() == "decimal")
    field.length = SchemaDiscovery::DecimalLength(field.length);
  field.keyFlag = key_->isChecked() ? u"key" : u"";
  field.condition = FromQString(condition_->text());
  page_.AddRow(field);
  if (partner != nullptr) partner->AddRow(field);
  return true;
}

// Edits the row in place; type and length stay as they are in columns 1 and 2.
bool DlgField::Modify() {
  const QString name = name_->text();
  // A changed name may not be found in the list, the row itself included: changing only the
  // letter case of a name is refused too.
  if (name != opened_name_ && ListHasName(page_.list(), name, nullptr)) {
    toolkit_.ShowMessage(kNameError, "Modify field error", MessageButtons::Ok, MessageIcon::None);
    return false;
  }
  row_->setText(0, name);
  // The list shows a key as "yes", while the FieldDef built by Add holds "key".
  row_->setText(3, key_->isChecked() ? "yes" : "");
  row_->setText(4, condition_->text());
  page_.FitColumns();
  return true;
}

bool DlgField::AddNext() {
  // In modify mode this does nothing. A refused add skips the reset, so the entries stay for
  // correction.
  if (row_ != nullptr || !Add()) return false;
  ResetForAdd();
  return true;
}

// Closes the dialog as accepted only once the add or change went through; after a refusal it
// remains with its entries.
void DlgField::Ok() {
  if (row_ == nullptr ? Add() : Modify()) accept();
}

}  // namespace quay
