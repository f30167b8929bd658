/*
 * Keeps a server document and its tree in step through loading, editing and saving. Loading
 * decodes the file, splits it into key=value lines, deciphers the values, and fills the document
 * and the items in one pass over the lines. Afterwards a node item's text is the key of its entry
 * in the document, and a table item's row is the index of its pair in the schema its parent item
 * holds. An edit therefore has to change item and data together, or later lookups by name or row
 * miss. Saving a node's schema writes its files first and then, where the path changed, updates
 * the node's settings.
 */
#include "editor/tree_server_file.h"

#include <QChar>
#include <QMouseEvent>
#include <cstdlib>

#include "editor/qt_text.h"
#include "editor/save_with_retry.h"
#include "editor/toolkit.h"
#include "shared/line_tokenizer.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/utf16_file.h"

namespace quay {

namespace {

constexpr int kLineFlags = LineTokenizer::AnySeparator | LineTokenizer::SkipEmpty |
                           LineTokenizer::TrimText | LineTokenizer::TrimTokens |
                           LineTokenizer::DropBlank;
// LoadServerFile joins the pieces after the first again with "=", so empty pieces have to survive
// the split: SkipEmpty and DropBlank are left out here.
constexpr int kPieceFlags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;

// Case folding for the FTP root search: letters compare without case, and both separators
// match each other. Surrogate halves compare as they are.
char16_t FoldForRoot(char16_t c) {
  if (c == u'\\') return u'/';
  if (QChar::isSurrogate(c)) return c;
  // One unit folds to one unit, so an index found in the folded comparison can be used to cut the
  // original path.
  return static_cast<char16_t>(QChar::toLower(static_cast<char32_t>(c)));
}

}  // namespace

// A tree item; a node item owns its node's schema (or holds none).
class TreeServerFile::Item : public QTreeWidgetItem {
 public:
  // UserType marks the items that NodeSchema may cast to Item.
  explicit Item(const std::u16string& text) : QTreeWidgetItem(QTreeWidgetItem::UserType) {
    setText(0, ToQString(text));
  }
  std::unique_ptr<SchemaPair> schema;
};

TreeServerFile::TreeServerFile(Toolkit& toolkit, QWidget* parent)
    : QTreeWidget(parent), toolkit_(toolkit) {
  setObjectName("serverTree");
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setItemsExpandable(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
}

TreeServerFile::~TreeServerFile() = default;

void TreeServerFile::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void TreeServerFile::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const QModelIndex current = currentIndex();
  // Commands without the Select bit, such as a plain clear, have no row to redirect and go to the
  // base class.
  if (!current.isValid() || (command & QItemSelectionModel::Select) == 0) {
    QTreeWidget::setSelection(rect, command);
    return;
  }
  selectionModel()->select(current,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QItemSelectionModel::SelectionFlags TreeServerFile::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const {
  const QItemSelectionModel::SelectionFlags command = QTreeWidget::selectionCommand(index, event);
  if (!index.isValid() || (command & QItemSelectionModel::Deselect) != 0)
    return QItemSelectionModel::NoUpdate;
  return command;
}

// The order of the lines decides where a value goes: lines after "app" belong to the application
// until a "node" line comes, and from then on to that node. Lines before the first "app" are
// ignored, and a file without one builds nothing yet returns 0.
int TreeServerFile::LoadServerFile(std::FILE* file) {
  last_error_.clear();
  std::string bytes;
  if (ReadWholeFile(file, bytes, last_error_) != 0) return -1;
  std::u16string text;
  if (!DecodeUtf16File(bytes, text)) {
    last_error_ = u"error: the file format is wrong";
    return -1;
  }

  std::optional<std::u16string> current;  // name of the node whose lines are being read
  const auto lines = LineTokenizer::Split(text, u"\n\r", kLineFlags, u"#");
  for (const std::u16string& line : lines) {
    const auto pieces = LineTokenizer::Split(line, u"=", kPieceFlags);
    if (pieces.size() < 2) continue;
    const std::u16string& key = pieces[0];
    std::u16string value = pieces[1];
    // The value may itself contain "=". A line split into k, ab and c yields the value "ab=c",
    // which must be whole again before it is deciphered.
    for (size_t i = 2; i < pieces.size(); ++i) value += u'=' + pieces[i];
    value = Decipher(value);

    if (key == u"app") {
      // The node read so far belongs to the entry that ends here: it gets its item under that
      // entry's root, and the new entry starts without a current node.
      if (current && document_) GiveNodeItem(document_->nodes[*current]);
      current.reset();
      // A further "app" line replaces the document, while the items of the earlier entry stay in
      // the tree. From here on the document and root_ describe the new entry.
      document_.emplace();
      document_->appName = value;
      root_ = new Item(value);
      addTopLevelItem(root_);
    } else if (key == u"node" && document_) {
      // A node gets its item only when its lines have ended, because the schema path that
      // GiveNodeItem loads from is one of the settings that follow the "node" line.
      if (current) GiveNodeItem(document_->nodes[*current]);
      ServerNode node;
      node.name = value;
      document_->nodes[value] = std::move(node);
      current = value;
    } else if (current && document_) {
      document_->nodes[*current].settings[key] = value;
    } else if (document_) {
      document_->settings[key] = value;
    }
  }
  // No line follows the last node to close it, so it gets its item here.
  if (current && document_) GiveNodeItem(document_->nodes[*current]);
  if (topLevelItemCount() > 0) topLevelItem(0)->setExpanded(true);
  return 0;
}

void TreeServerFile::GiveNodeItem(const ServerNode& node) {
  if (root_ == nullptr) return;
  auto* item = new Item(node.name);
  root_->addChild(item);
  LoadNodeTables(*item, node);
}

void TreeServerFile::LoadNodeTables(Item& item, const ServerNode& node) {
  const auto path = node.Setting(NodeKey::kSchemaFileEx);
  if (!path) return;
  // The schema is read into a separate pair and handed to the item only on success. After a failed
  // load the item has neither tables nor a schema, and AddTablePair can still start a new one.
  auto pair = std::make_unique<SchemaPair>();
  std::u16string error;
  if (LoadSchema(*path, *pair, error) != 0) {
    toolkit_.ShowMessage(ToQString(error), "error", MessageButtons::Ok, MessageIcon::None);
    return;
  }
  // Items are added in the order of the targets, which makes row and index equal.
  for (const TableDef& target : pair->targets) item.addChild(new Item(target.name));
  item.schema = std::move(pair);
}

std::u16string TreeServerFile::ServerFileText() const {
  if (!document_) return std::u16string();
  return quay::ServerFileText(document_->appName, document_->settings, document_->nodes);
}

void TreeServerFile::SaveServerFile(std::FILE* file) const {
  const std::string bytes = std::string("\xFF\xFE", 2) + EncodeUtf16Le(ServerFileText());
  std::fwrite(bytes.data(), 1, bytes.size(), file);
}

void TreeServerFile::ClearAll() {
  clear();
  // clear() has deleted the root item, and NameTaken, AddNode and GiveNodeItem rely on a null
  // root_ to see that no tree exists.
  root_ = nullptr;
  document_.reset();
  last_error_.clear();
}

// Compares the texts shown under the current root, with case: "Node1" and "node1" are different
// names.
bool TreeServerFile::NameTaken(const std::u16string& name) const {
  if (root_ == nullptr) return false;
  const QString text = ToQString(name);
  for (int i = 0; i < root_->childCount(); ++i)
    if (root_->child(i)->text(0) == text) return true;
  return false;
}

void TreeServerFile::ShowNameError(const std::u16string& name, const char* caption) {
  toolkit_.ShowMessage("The new node name:" + ToQString(name) + " is invalid(duplicated)", caption,
                       MessageButtons::Ok, MessageIcon::None);
}

int TreeServerFile::AddNode(const std::u16string& name) {
  if (!document_ || root_ == nullptr) return -1;
  if (NameTaken(name)) {
    ShowNameError(name, "Rename node error");
    return -1;
  }
  ServerNode node;
  node.name = name;
  document_->nodes[name] = node;
  root_->setExpanded(true);
  // The new node has no schema path, so this adds a bare item without a message box.
  GiveNodeItem(node);
  return 0;
}

int TreeServerFile::RenameNode(const std::u16string& name) {
  QTreeWidgetItem* item = currentItem();
  if (!document_ || item == nullptr || ItemLevel(item) != 1) return -1;
  if (NameTaken(name)) {
    ShowNameError(name, "rename error");
    return -1;
  }
  const std::u16string old_name = FromQString(item->text(0));
  // A map key cannot be changed in place, so the entry is taken out and stored under the new name.
  // Key, node.name and item text must all change, since FindNode looks nodes up by the item's
  // text.
  auto found = document_->nodes.extract(old_name);
  if (!found.empty()) {
    ServerNode node = std::move(found.mapped());
    node.name = name;
    document_->nodes.insert_or_assign(name, std::move(node));
  }
  item->setText(0, ToQString(name));
  return 0;
}

void TreeServerFile::DeleteNode() {
  QTreeWidgetItem* item = currentItem();
  if (item == nullptr || ItemLevel(item) != 1) return;
  // The entry goes first because its name is read from the item, which the delete below destroys
  // together with its table items and schema.
  if (document_) document_->nodes.erase(FromQString(item->text(0)));
  delete item;
}

void TreeServerFile::AddTable() {
  QTreeWidgetItem* selected = currentItem();
  if (selected == nullptr || ItemLevel(selected) != 1) return;
  TableDef table;
  table.name = u"table1";
  AddTablePair(selected, table, table);
}

void TreeServerFile::AddTablePair(QTreeWidgetItem* nodeItem, const TableDef& target,
                                  const TableDef& source) {
  if (nodeItem == nullptr || ItemLevel(nodeItem) != 1) return;
  // The level check above makes this cast valid: items at level 1 are created as Item by
  // GiveNodeItem.
  auto* item = static_cast<Item*>(nodeItem);
  if (!item->schema) item->schema = std::make_unique<SchemaPair>();
  // Source, target and table item are each appended at the end, so the three share one position.
  item->schema->sources.push_back(source);
  item->schema->targets.push_back(target);
  item->addChild(new Item(target.name));
  item->setExpanded(true);
}

void TreeServerFile::DeleteTable() {
  QTreeWidgetItem* selected = currentItem();
  if (selected == nullptr || ItemLevel(selected) != 2) return;
  auto* node_item = static_cast<Item*>(selected->parent());
  // The position is read while the item is still in the tree, because it selects what to erase.
  // With three tables, deleting row 1 moves the old row 2 to index 1 in both lists and in the
  // tree. The size checks allow for lists of different lengths.
  const int position = TablePosition(selected);
  if (SchemaPair* pair = node_item->schema.get()) {
    if (static_cast<size_t>(position) < pair->targets.size())
      pair->targets.erase(pair->targets.begin() + position);
    if (static_cast<size_t>(position) < pair->sources.size())
      pair->sources.erase(pair->sources.begin() + position);
  }
  delete selected;
}

bool TreeServerFile::SaveNodeSchema(QTreeWidgetItem* nodeItem) {
  if (!document_ || nodeItem == nullptr) return false;
  ServerNode* node = FindNode(FromQString(nodeItem->text(0)));
  if (node == nullptr) return false;
  // A node without a schema gives null here, and its schema file then receives just the two-byte
  // mark.
  const SchemaPair* pair = ItemLevel(nodeItem) == 1 ? NodeSchema(nodeItem) : nullptr;

  // One counter goes to both saves, so the limit on asked paths covers the two files together.
  int chosen = 0;
  bool changed = false;
  std::u16string schema_path = node->Setting(NodeKey::kSchemaFileEx).value_or(u"");
  SaveChooser schema_chooser;
  schema_chooser.title = "Choose new File To Store Schema";
  schema_chooser.filter = "schema file(*.shm)|*.shm||";
  schema_chooser.defaultExtension = "shm";
  if (SaveWithRetry(toolkit_, schema_chooser, schema_path, chosen, [pair](std::FILE* file) {
                       std::fwrite("\xFF\xFE", 1, 2, file);
                       if (pair != nullptr) WriteSchema(file, *pair);
                     })) {
    node->Set(NodeKey::kSchemaFileEx, schema_path);
    // The full path and the FTP path are set as a pair. With the default root, "/srv/ftp/a/x.shm"
    // is stored here as "/a/x.shm".
    node->Set(NodeKey::kSchemaFile, FtpRelativePath(schema_path));
    changed = true;
  }
  std::u16string data_path = node->Setting(NodeKey::kDataFileEx).value_or(u"");
  SaveChooser data_chooser;
  data_chooser.title = "Choose new File To Store Data";
  data_chooser.filter = "data file(*.dat)|*.dat||";
  data_chooser.defaultExtension = "dat";
  if (SaveWithRetry(toolkit_, data_chooser, data_path, chosen, [](std::FILE*) {})) {
    node->Set(NodeKey::kDataFileEx, data_path);
    node->Set(NodeKey::kDataFile, FtpRelativePath(data_path));
    changed = true;
  }
  return changed;
}

void TreeServerFile::ReloadNodeSchema(QTreeWidgetItem* nodeItem) {
  if (nodeItem == nullptr || ItemLevel(nodeItem) != 1) return;
  auto* item = static_cast<Item*>(nodeItem);
  // The old table items are freed here, so pointers to them must not be used after a reload. Items
  // and schema both go before loading, so a failed load leaves no stale tables.
  qDeleteAll(item->takeChildren());
  item->schema.reset();
  if (ServerNode* node = FindNode(FromQString(item->text(0)))) LoadNodeTables(*item, *node);
}

// Gives the row among the siblings, or -1 for null and for an item without a parent.
int TreeServerFile::TablePosition(const QTreeWidgetItem* tableItem) {
  if (tableItem == nullptr || tableItem->parent() == nullptr) return -1;
  return tableItem->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(tableItem));
}

// Counts the parents: a root item is 0, a node 1, a table 2. Null also gives 0.
int TreeServerFile::ItemLevel(const QTreeWidgetItem* item) {
  int level = 0;
  for (const QTreeWidgetItem* up = item ? item->parent() : nullptr; up != nullptr;
       up = up->parent())
    ++level;
  return level;
}

std::u16string TreeServerFile::FtpRootFolder() {
  // An empty variable counts as unset.
  const char* configured = std::getenv("QUAY_FTP_ROOT");
  std::u16string root = configured != nullptr && *configured != '\0' ? FromUtf8(configured)
                                                                      : u"/srv/ftp/";
  // The closing separator keeps "/srv/ftp" from matching inside "/srv/ftpold/x.dat", and
  // FtpRelativePath turns it into the leading "/" of its result.
  if (root.back() != u'/' && root.back() != u'\\') root += u'/';
  return root;
}

std::u16string TreeServerFile::FtpRelativePath(const std::u16string& path) {
  const std::u16string root = FtpRootFolder();
  if (root.size() > path.size()) return path;
  // The root may begin anywhere in the path and the first match wins. With root "/srv/ftp/" (9
  // units), "D:\srv\ftp\x.dat" matches at 2, the cut starts at 2 + 9 - 1 = 10, and the result is
  // "/x.dat".
  for (size_t start = 0; start + root.size() <= path.size(); ++start) {
    size_t i = 0;
    while (i < root.size() && FoldForRoot(path[start + i]) == FoldForRoot(root[i])) ++i;
    if (i == root.size()) {
      // The root's last separator opens the relative path.
      std::u16string relative = path.substr(start + root.size() - 1);
      relative[0] = u'/';
      return relative;
    }
  }
  return path;
}

// The pointer leads into the document and must not be kept across RenameNode, DeleteNode, ClearAll
// or a load.
ServerNode* TreeServerFile::FindNode(const std::u16string& name) {
  if (!document_) return nullptr;
  auto it = document_->nodes.find(name);
  return it == document_->nodes.end() ? nullptr : &it->second;
}

SchemaPair* TreeServerFile::NodeSchema(const QTreeWidgetItem* nodeItem) const {
  // Root and table items pass this test too, but they never receive a schema and so yield null.
  if (nodeItem == nullptr || nodeItem->type() != QTreeWidgetItem::UserType) return nullptr;
  return static_cast<const Item*>(nodeItem)->schema.get();
}

}  // namespace quay
