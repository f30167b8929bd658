/*
 * Builds the widgets for a node's status, descriptor and rows, fills them from the node's settings
 * on load and writes them back on commit. User-driven signals set the two changed flags, while a
 * change of status is found by comparing the checked button with the one recorded at load. A
 * commit does nothing unless one of these three differs, and afterwards it takes the shown state
 * as the new baseline.
 */
#include "editor/dlg_status.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "server/server_file.h"

namespace quay {

namespace {
// The index into this list is also the button's id in the group and its place in choices_, so the
// orders must match.
const char16_t* const kStatusWords[] = {u"active", u"forbidden", u"test"};
}  // namespace

DlgStatus::DlgStatus(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent)
    : NodePage(context, nodeItem, parent) {
  setObjectName("dlgStatus");
  auto* box = new QGroupBox("Status", this);
  auto* box_layout = new QVBoxLayout(box);
  group_ = new QButtonGroup(this);
  const char* texts[] = {"Active", "Forbidden", "Test"};
  const char* names[] = {"statusActive", "statusForbidden", "statusTest"};
  for (int i = 0; i < 3; ++i) {
    choices_[i] = new QRadioButton(texts[i], box);
    choices_[i]->setObjectName(names[i]);
    group_->addButton(choices_[i], i);
    box_layout->addWidget(choices_[i]);
  }
  // A hidden button can still be checked from code, so a node loaded as "test" keeps that status
  // when only its descriptor is edited.
  choices_[2]->setVisible(false);
  descriptor_ = new QLineEdit(this);
  descriptor_->setObjectName("descriptor");
  // textEdited is sent for typing only, so the setText on load leaves the flag alone.
  connect(descriptor_, &QLineEdit::textEdited, this, [this] { descriptor_changed_ = true; });
  rows_ = new QComboBox(this);
  rows_->setObjectName("rows");
  rows_->addItem("Every row", "all");
  rows_->addItem("Changed rows only (ferrylink sync)", "changes");
  connect(rows_, &QComboBox::activated, this, [this] { rows_changed_ = true; });
  auto* form = new QFormLayout;
  form->addRow("Descriptor", descriptor_);
  form->addRow("Rows", rows_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addLayout(form);
  layout->addStretch(1);
}

int DlgStatus::ShownChoice() const { return std::max(group_->checkedId(), 0); }

void DlgStatus::LoadFromModel() {
  const QString status = Value(NodeKey::kStatus);
  loaded_choice_ = -1;
  for (int i = 0; i < 3; ++i)
    if (status == ToQString(kStatusWords[i])) loaded_choice_ = i;
  // An unknown status shows Active, yet loaded_choice_ stays -1, so 0 != -1 makes the page count
  // as modified.
  choices_[std::max(loaded_choice_, 0)]->setChecked(true);
  const ServerNode* node = Node();
  const bool has_descriptor = node != nullptr && node->settings.count(u"descriptor") > 0;
  descriptor_->setText(Value(NodeKey::kDescriptor));
  descriptor_changed_ = !has_descriptor;
  const std::optional<NodeRows> rows = ParseNodeRows(FromQString(Value(NodeKey::kRows)));
  rows_->setCurrentIndex(rows == NodeRows::kChanges ? 1 : 0);
  rows_changed_ = false;
}

bool DlgStatus::IsModified() const {
  return ShownChoice() != loaded_choice_ || descriptor_changed_ || rows_changed_;
}

void DlgStatus::CommitToModel() {
  if (!IsModified()) return;
  if (ServerNode* node = Node()) {
    node->Set(NodeKey::kStatus, kStatusWords[ShownChoice()]);
    node->Set(NodeKey::kDescriptor, FromQString(descriptor_->text()));
    if (rows_changed_) node->Set(NodeKey::kRows, FromQString(rows_->currentData().toString()));
  }
  context_.window.SetServerFileModified();
  loaded_choice_ = ShownChoice();
  descriptor_changed_ = false;
  rows_changed_ = false;
}

}  // namespace quay
