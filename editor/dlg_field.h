// DlgField: the modal dialog that adds fields to a table page and its partner ("Add Next" adds
// and stays open) or changes one row of a table page.
//
// A name that another row already carries (letter case aside) is refused with a message and
// the dialog stays open. Names and conditions refuse the characters a schema line cannot carry.
// The page outlives the dialog. User-interface thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidgetItem;

namespace quay {

class DlgTable;
class Toolkit;

class DlgField : public QDialog {
 public:
  // Add mode when `row` is null, else modify mode for `row` of `page`'s list.
  DlgField(DlgTable& page, Toolkit& toolkit, QTreeWidgetItem* row, QWidget* parent = nullptr);

  // "Add Next" and "OK"; each returns whether the add or modify went through.
  bool AddNext();
  void Ok();

  QLineEdit* name() const { return name_; }
  QComboBox* type() const { return type_; }
  QLineEdit* length() const { return length_; }
  QCheckBox* key() const { return key_; }
  // Marks the field's type as one that carries NULL ("int?").
  QCheckBox* CarriesNullBox() const { return null_; }
  QLineEdit* condition() const { return condition_; }
  QPushButton* add_next() const { return add_next_; }

 private:
  void ResetForAdd();
  void OnTypeChosen(int index);
  bool Add();
  bool Modify();

  DlgTable& page_;
  Toolkit& toolkit_;
  QTreeWidgetItem* row_;
  QString opened_name_;
  QLineEdit* name_;
  QComboBox* type_;
  QLineEdit* length_;
  QCheckBox* key_;
  QCheckBox* null_;
  QLineEdit* condition_;
  QPushButton* add_next_;
};

}  // namespace quay
