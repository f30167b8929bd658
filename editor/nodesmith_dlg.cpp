/*
 * Runs the editor's main window: a tree of the application, its nodes and their tables beside a
 * set of tabs that edit the selected item. A selection change commits the shown pages into the
 * document, reloads a node's schema if its path changed, then deletes the pages and builds those
 * of the new item. Three marks carry unsaved work between calls: the modified server file, the
 * node whose schema must be written and the changed schema path. Commands that save or leave
 * commit the pages first, since an edit lives only in its page until then.
 */
#include "editor/nodesmith_dlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "editor/about_box.h"
#include "editor/dlg_add_tables.h"
#include "editor/dlg_database_info.h"
#include "editor/dlg_file.h"
#include "editor/dlg_ftp_server.h"
#include "editor/dlg_log.h"
#include "editor/dlg_remote_db.h"
#include "editor/dlg_status.h"
#include "editor/dlg_table.h"
#include "editor/dlg_table_match.h"
#include "editor/page_context.h"
#include "editor/dlg_node.h"
#include "editor/qt_text.h"
#include "editor/save_with_retry.h"
#include "editor/toolkit.h"
#include "editor/tree_server_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {

namespace {

// A description and a pattern separated by a bar, closed by two bars; the open and both save
// choosers use it.
const char kServerFilter[] = "server file(*.app)|*.app||";

// The tab texts of each tree level, in tab order.
const std::vector<const char*>& TabTexts(int level) {
  // CreatePages pairs these texts with its pages by index, so a page added, removed or moved there
  // needs the same change here. The lists are static because the function returns references to
  // them.
  static const std::vector<const char*> kApplication = {"Local DB INFO", "Log File"};
  static const std::vector<const char*> kNode = {"Ftp INFO", "Remote DB INFO", "File INFO",
                                                 "Node INFO"};
  static const std::vector<const char*> kTable = {"Local Table", "Remote Table", "Table Match"};
  static const std::vector<const char*> kNone;
  switch (level) {
    case 0:
      return kApplication;
    case 1:
      return kNode;
    case 2:
      return kTable;
    default:
      return kNone;
  }
}

}  // namespace

NodesmithDlg::NodesmithDlg(Toolkit& toolkit, QWidget* parent)
    : QDialog(parent), toolkit_(toolkit) {
  setObjectName("nodesmith");
  setWindowTitle("Nodesmith");
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);

  tree_ = new TreeServerFile(toolkit_, this);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setMinimumWidth(190);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("pageTabs");
  auto* exit = new QPushButton("Exit", this);
  exit->setObjectName("exitButton");
  // In a dialog a push button is auto-default unless told otherwise, and Enter in a page's field
  // could then press Exit.
  exit->setAutoDefault(false);

  menu_bar_ = new QMenuBar(this);
  menu_bar_->setObjectName("menuBar");
  QMenu* file = menu_bar_->addMenu("File");
  file->setObjectName("fileMenu");
  QAction* open = file->addAction("Open", this, &NodesmithDlg::OnOpen);
  open->setObjectName("actionOpen");
  QAction* save = file->addAction("Save", this, &NodesmithDlg::OnSave);
  save->setObjectName("actionSave");
  QAction* save_as = file->addAction("Save as...", this, &NodesmithDlg::OnSaveAs);
  save_as->setObjectName("actionSaveAs");
  QMenu* help = menu_bar_->addMenu("Help");
  help->setObjectName("helpMenu");
  QAction* about =
      help->addAction(QString::fromUtf8("关于 Nodesmith(&A)..."), this, &NodesmithDlg::OnAbout);
  about->setObjectName("actionAbout");

  auto* right = new QVBoxLayout;
  right->addWidget(tabs_, 1);
  right->addWidget(exit, 0, Qt::AlignRight);
  auto* body = new QHBoxLayout;
  body->addWidget(tree_, 1);
  body->addLayout(right, 2);
  auto* layout = new QVBoxLayout(this);
  // A QDialog has no menu bar of its own; the layout reserves the space above its contents.
  layout->setMenuBar(menu_bar_);
  layout->addLayout(body);
  resize(640, 460);

  // The button goes through reject, as the Escape key does in a QDialog, so both reach the
  // question about unsaved changes in OnExit.
  connect(exit, &QPushButton::clicked, this, &NodesmithDlg::reject);
  connect(tree_, &QTreeWidget::currentItemChanged, this, &NodesmithDlg::OnCurrentItemChanged);
  connect(tree_, &QWidget::customContextMenuRequested, this, &NodesmithDlg::OnTreeContextMenu);
}

NodesmithDlg::~NodesmithDlg() {
  // The children die after this object: the tree's selection changes while it is taken apart
  // must not reach the protocol.
  tree_->disconnect(this);
}

std::vector<PropertyTab*> NodesmithDlg::pages() const {
  // A copy in tab order. The cast holds because CreatePages is the only place that adds tabs, and
  // it adds only PropertyTab objects.
  std::vector<PropertyTab*> out;
  for (int i = 0; i < tabs_->count(); ++i) out.push_back(static_cast<PropertyTab*>(tabs_->widget(i)));
  return out;
}

// ---- selection protocol and pages ----

void NodesmithDlg::OnCurrentItemChanged(QTreeWidgetItem* now, QTreeWidgetItem* old) {
  // Setting the current item emits this signal at once, so the handler and the commands that move
  // the selection themselves hold the flag to keep from being re-entered.
  if (in_selection_) return;
  QScopedValueRollback<bool> guard(in_selection_, true);
  selection_refused_ = false;

  const int old_level = old != nullptr ? TreeServerFile::ItemLevel(old) : 0;
  // Moving between items of one level keeps the tab: from File INFO (2) of one node to File INFO
  // of the next. A move to another level starts at tab 0, as does a window without tabs, whose
  // current index is -1.
  const int tab = now != nullptr && TreeServerFile::ItemLevel(now) == old_level
                      ? std::max(tabs_->currentIndex(), 0)
                      : 0;
  // Has to come before the pages are deleted, which would lose their edits, and before the reload,
  // which needs the newly chosen path in the node's settings.
  CommitPages();
  if (schema_path_changed_) {
    schema_path_changed_ = false;
    // Reloading replaces the old item's table items, so a new item among them is gone.
    const bool now_is_child = now != nullptr && old != nullptr && now->parent() == old;
    // The new item's parent was examined before this call because `now` may point to a deleted
    // item after it.
    if (old != nullptr) tree_->ReloadNodeSchema(old);
    if (now_is_child) {
      // The selection goes back to the node, whose pages are still there and stay. The flag tells
      // PrepareTreeMenu that the item it asked for was not selected.
      tree_->setCurrentItem(old);
      selection_refused_ = true;
      return;
    }
  }
  DestroyPages();
  CreatePages(now, tab);
}

void NodesmithDlg::CreatePages(QTreeWidgetItem* item, int tab) {
  // Without an item the tabs stay empty. Callers delete the former pages first, since new tabs are
  // appended to whatever is there.
  if (item == nullptr) return;
  const PageContext context{*this, *tree_, toolkit_};
  std::vector<PropertyTab*> pages;
  switch (TreeServerFile::ItemLevel(item)) {
    case 0:
      pages = {new DlgDatabaseInfo(context, tabs_), new DlgLog(context, tabs_)};
      break;
    case 1:
      pages = {new DlgFtpServer(context, item, tabs_), new DlgRemoteDB(context, item, tabs_),
               new DlgFile(context, item, tabs_), new DlgStatus(context, item, tabs_)};
      break;
    case 2: {
      // The remote page comes first: loading the local page fills both lists.
      auto* remote = new DlgTable(context, DlgTable::Side::Remote, item, tabs_);
      auto* local = new DlgTable(context, DlgTable::Side::Local, item, tabs_);
      // The two sides must know each other before either is loaded, because loading one fills the
      // lists of both.
      local->SetPartner(remote);
      remote->SetPartner(local);
      pages = {local, remote, new DlgTableMatch(context, item, tabs_)};
      break;
    }
    default:
      return;
  }
  const auto& texts = TabTexts(TreeServerFile::ItemLevel(item));
  for (size_t i = 0; i < pages.size(); ++i) tabs_->addTab(pages[i], texts[i]);
  // Loading follows the creation order: the remote table page exists before the local one
  // loads, whatever the tab order.
  for (PropertyTab* page : pages) page->LoadFromModel();
  // Keeps the wanted tab within the pages that exist: tab 3 with three pages would become 2.
  tabs_->setCurrentIndex(std::min(tab, tabs_->count() - 1));
}

void NodesmithDlg::DestroyPages() {
  // removeTab only detaches a page, so it is deleted separately. Nothing is committed here:
  // callers that want the edits kept call CommitPages first.
  while (tabs_->count() > 0) {
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    delete page;
  }
}

void NodesmithDlg::SelectQuietly(QTreeWidgetItem* item) {
  // With the flag held the change neither commits nor rebuilds pages, so the shown pages stay
  // those of the former item.
  QScopedValueRollback<bool> guard(in_selection_, true);
  tree_->setCurrentItem(item);
}

void NodesmithDlg::CommitPages() {
  // Pages go first, so that a table edit is in the model before the node's schema is written from
  // it.
  for (PropertyTab* page : pages()) page->CommitToModel();
  if (schema_changed_node_ != nullptr) {
    QTreeWidgetItem* node = schema_changed_node_;
    // Cleared before the save, so one mark leads to one attempt to write, whatever the result.
    schema_changed_node_ = nullptr;
    // A path chosen while writing is a change of the node's settings: the server file must get
    // it too, or the server would keep reading the old path.
    if (tree_->SaveNodeSchema(node)) server_file_modified_ = true;
  }
}

// ---- context menu and tree commands ----

std::unique_ptr<QMenu> NodesmithDlg::PrepareTreeMenu(const QPoint& pos) {
  QTreeWidgetItem* item = tree_->itemAt(pos);
  if (item == nullptr) return nullptr;
  // The commands work on the tree's current item, so a right click selects the item under the
  // pointer first, with the usual commit of the old pages.
  if (item != tree_->currentItem()) {
    tree_->setCurrentItem(item);
    // The selection went back to the node and the clicked item no longer exists, so a menu would
    // act on the wrong item.
    if (selection_refused_) return nullptr;
  }
  const int level = TreeServerFile::ItemLevel(tree_->currentItem());
  auto menu = std::make_unique<QMenu>("tree");
  menu->setObjectName("treeMenu");
  // The level is the one tree level at which the command is enabled: 0 application, 1 node, 2
  // table.
  struct Command {
    const char* text;
    const char* name;
    int level;
    void (NodesmithDlg::*run)();
  };
  static const Command kCommands[] = {
      {"Add Node", "actionAddNode", 0, &NodesmithDlg::OnAddNode},
      {"Rename Node", "actionRenameNode", 1, &NodesmithDlg::OnRenameNode},
      {"DeleteNode", "actionDeleteNode", 1, &NodesmithDlg::OnDeleteNode},
      {"Add Table", "actionAddTable", 1, &NodesmithDlg::OnAddTable},
      {"Delete Table", "actionDeleteTable", 2, &NodesmithDlg::OnDeleteTable},
      {"Add tables from database…", "actionAddTablesFromDatabase", 1,
       &NodesmithDlg::OnAddTablesFromDatabase},
  };
  // The menu lists all six commands everywhere and greys out those of other levels; on a node, Add
  // Node and Delete Table are grey.
  for (const Command& command : kCommands) {
    QAction* action = menu->addAction(command.text, this, command.run);
    action->setObjectName(command.name);
    action->setEnabled(command.level == level);
  }
  return menu;
}

void NodesmithDlg::OnTreeContextMenu(const QPoint& pos) {
  std::unique_ptr<QMenu> menu = PrepareTreeMenu(pos);
  // The position is relative to the tree's viewport, as itemAt expects, and has to be turned into
  // screen coordinates for the menu.
  if (menu) menu->exec(tree_->viewport()->mapToGlobal(pos));
}

void NodesmithDlg::OnAddNode() {
  DlgNode dialog("Add Node", QString(), this);
  if (toolkit_.RunDialog(dialog) != QDialog::Accepted) return;
  // A refused name has had its message box. Also then the command counts as a change of the
  // file.
  static_cast<void>(tree_->AddNode(FromQString(dialog.name())));
  server_file_modified_ = true;
}

void NodesmithDlg::OnRenameNode() {
  QTreeWidgetItem* item = tree_->currentItem();
  // Checked here as well as in the menu, because the command can also be called directly.
  if (item == nullptr || TreeServerFile::ItemLevel(item) != 1) return;
  DlgNode dialog("Rename Node", item->text(0), this);
  if (toolkit_.RunDialog(dialog) != QDialog::Accepted) return;
  static_cast<void>(tree_->RenameNode(FromQString(dialog.name())));  // as in OnAddNode
  server_file_modified_ = true;
}

void NodesmithDlg::OnDeleteNode() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr || TreeServerFile::ItemLevel(item) != 1) return;
  if (toolkit_.ShowMessage("please be sure to delete node:" + item->text(0), "Nodesmith",
                           MessageButtons::OkCancel, MessageIcon::Warning) != MessageAnswer::Ok)
    return;
  // The pages hold a pointer to the node's item, so they go before it does, and uncommitted, since
  // the node they edit is being deleted.
  DestroyPages();
  QTreeWidgetItem* root = item->parent();
  // The node's schema dies with it: nothing is left to write.
  if (schema_changed_node_ == item) schema_changed_node_ = nullptr;
  {
    // Deleting the item moves the selection. Under the guard that does not build pages for an item
    // passed on the way; the root's pages are created explicitly below.
    QScopedValueRollback<bool> guard(in_selection_, true);
    tree_->DeleteNode();
    tree_->setCurrentItem(root);
  }
  server_file_modified_ = true;
  CreatePages(root, 0);
}

void NodesmithDlg::OnAddTable() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr || TreeServerFile::ItemLevel(item) != 1) return;
  tree_->AddTable();
  // Only marks the schema; the next CommitPages, at a selection change or a save, writes it.
  schema_changed_node_ = item;
}

void NodesmithDlg::OnAddTablesFromDatabase() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr || TreeServerFile::ItemLevel(item) != 1) return;
  CommitPages();  // a connection string just typed on the node's page counts
  // The mark is set only when the dialog reports a change, so cancelling it writes no schema file.
  if (DlgAddTables::Run(*tree_, item, toolkit_, this)) schema_changed_node_ = item;
}

void NodesmithDlg::OnDeleteTable() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr || TreeServerFile::ItemLevel(item) != 2) return;
  if (toolkit_.ShowMessage("please be sure to delete table:" + item->text(0), "Nodesmith",
                           MessageButtons::OkCancel, MessageIcon::Warning) != MessageAnswer::Ok)
    return;
  // Taken before the deletion, after which the table's item can no longer be asked for its parent.
  QTreeWidgetItem* node = item->parent();
  DestroyPages();  // without committing: the table they edit is going
  {
    QScopedValueRollback<bool> guard(in_selection_, true);
    tree_->DeleteTable();
    tree_->setCurrentItem(node);
  }
  // Tables belong to the node's schema file, so that file is marked and the server file is not.
  schema_changed_node_ = node;
  CreatePages(node, 0);
}

void NodesmithDlg::OnAbout() {
  AboutBox box(this);
  toolkit_.RunDialog(box);
}

// ---- file commands ----

bool NodesmithDlg::AskSaveChanges() {
  // The result tells the caller whether to go on: No continues without writing, and Cancel or a
  // closed box gives false, which abandons the command.
  switch (toolkit_.ShowMessage("Save changes to" + current_path_, "Nodesmith",
                               MessageButtons::YesNoCancel, MessageIcon::Warning)) {
    case MessageAnswer::Yes:
      WriteServerFile();
      return true;
    case MessageAnswer::No:
      return true;
    default:
      return false;
  }
}

void NodesmithDlg::ClearMarks() {
  server_file_modified_ = false;
  schema_changed_node_ = nullptr;
  schema_path_changed_ = false;
}

void NodesmithDlg::WriteServerFile() {
  // The server file holds passwords: a new one is for its owner only (an existing one keeps
  // the mode and owner it was given).
  SaveChooser chooser;
  chooser.title = "Choose new File To Store Server File";
  chooser.filter = kServerFilter;
  chooser.defaultExtension = "app";
  chooser.proposedName = "quaycfg.app";
  chooser.mode = 0600;
  // Works on a copy, so that the window's current path changes only after a successful save,
  // possibly to another file chosen on the way.
  std::u16string path = FromQString(current_path_);
  int chosen = 0;
  if (SaveWithRetry(toolkit_, chooser, path, chosen,
                    [this](std::FILE* file) { tree_->SaveServerFile(file); })) {
    current_path_ = ToQString(path);
  }
}

void NodesmithDlg::OnOpen() {
  // An edit still in a page has not marked the file yet; committing first makes the question about
  // saving appear for it.
  CommitPages();
  if (server_file_modified_ && !AskSaveChanges()) return;
  ClearMarks();
  ChooserRequest request;
  request.kind = ChooserKind::Open;
  request.filter = kServerFilter;
  request.defaultExtension = "app";
  request.proposedName = "./quaycfg.app";
  const std::optional<QString> choice = toolkit_.ChooseFile(request);
  if (!choice) return;
  OpenServerFile(*choice);
}

void NodesmithDlg::OpenServerFile(const QString& path) {
  // Deletes the pages without committing, because the items they edit are about to go. A caller
  // that wants pending edits kept must commit before this.
  DestroyPages();
  current_path_ = path;
  UniqueFile file = OpenFile(FromQString(path), "rb");
  if (!file) {
    toolkit_.ShowMessage(ToQString(SystemErrorText()), "error", MessageButtons::Ok,
                         MessageIcon::None);
    // The document stays; its selected item gets its pages back.
    CreatePages(tree_->currentItem(), 0);
    return;
  }
  {
    // Emptying the tree moves the selection over items that are being removed; the guard keeps
    // that away from the page code.
    QScopedValueRollback<bool> guard(in_selection_, true);
    tree_->ClearAll();
  }
  schema_changed_node_ = nullptr;  // its item is gone
  // Runs outside the guard, so a selection made while loading builds its pages as usual. That path
  // also calls CommitPages, which is why the old schema mark has to be cleared by now.
  if (tree_->LoadServerFile(file.get()) != 0)
    toolkit_.ShowMessage(ToQString(tree_->LastError()), "error", MessageButtons::Ok,
                         MessageIcon::None);
}

void NodesmithDlg::OnSave() {
  // Writes a marked schema file itself and lets the pages mark the server file, so the condition
  // below sees edits made a moment ago.
  CommitPages();
  if (server_file_modified_ || schema_changed_node_ != nullptr || schema_path_changed_)
    WriteServerFile();
  ClearMarks();
}

void NodesmithDlg::OnSaveAs() {
  // Without a loaded document there is nothing to write, so no chooser is shown.
  if (tree_->document() == nullptr) return;
  ChooserRequest request;
  request.kind = ChooserKind::Save;
  request.filter = kServerFilter;
  request.defaultExtension = "app";
  request.proposedName = "quaycfg.app";
  const std::optional<QString> choice = toolkit_.ChooseFile(request);
  if (!choice) return;
  // Set before writing, because WriteServerFile saves to the current path.
  current_path_ = *choice;
  CommitPages();
  WriteServerFile();
  ClearMarks();
}

void NodesmithDlg::OnExit() {
  CommitPages();
  // Cancel keeps the window open with its pages and document as they are.
  if (server_file_modified_ && !AskSaveChanges()) return;
  DestroyPages();
  {
    QScopedValueRollback<bool> guard(in_selection_, true);
    tree_->ClearAll();
  }
  ClearMarks();
  // The base class is named on purpose: plain reject() is the override below, which would call
  // OnExit again without end.
  QDialog::reject();
}

void NodesmithDlg::reject() { OnExit(); }

void NodesmithDlg::closeEvent(QCloseEvent* event) {
  // Closing asks like Exit; OnExit hides the window itself when it may go.
  event->ignore();
  OnExit();
}

}  // namespace quay
