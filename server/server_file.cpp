/*
 * Reads and writes the server file: the application entry with its settings, and one block of
 * settings per node. ReadServerFile holds the lock while Parse builds a new content object without
 * touching a member, so a failed load leaves the loaded version as it was. A finished object is
 * swapped in whole, and callers that need it for longer hold the shared pointer from Content().
 * FindNode is the full path: load, look up in one snapshot, check transport and rows, copy the
 * required settings. The writers encipher the values that ParseLines deciphers; keys stay plain.
 */
#include "server/server_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "shared/atomic_file.h"
#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/utf16_file.h"
#include "shared/wire/transport_text.h"

namespace quay {

namespace {

// Empty when getcwd fails; the result only ends an error message, which then lacks the folder.
std::u16string CurrentFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return std::u16string();
  return FromUtf8(buffer.data());
}

// The parsed content of one file, committed to the ServerFile only when loading succeeds.
struct ParsedFile {
  // Kept apart from appName because the name may be empty: a line "app=" still marks a server
  // file.
  bool hasApp = false;
  std::u16string appName;
  std::map<std::u16string, std::u16string> appSettings;
  std::map<std::u16string, ServerNode> nodes;
};

// One pass in which the position of a line decides where it goes: nothing is taken before the
// first "app" line, lines after it are application settings, and from the first "node" line on
// they belong to the latest node.
void ParseLines(std::u16string text, ParsedFile& parsed) {
  LineTokenizer lines;
  lines.separators = u"\n\r";
  lines.commentMarker = u"#";
  lines.flags = 31;
  lines.text = std::move(text);
  lines.Tokenize();

  const TransferCipher cipher;
  LineTokenizer pieces;
  pieces.separators = u"=";
  pieces.flags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;

  // The block of a node whose name is already taken collects its lines here, unreachable.
  ServerNode lost;
  // Null until the first node. It may point into parsed.nodes because inserting into a std::map
  // does not move the entries already there.
  ServerNode* current = nullptr;
  for (const std::u16string& line : lines.tokens()) {
    pieces.text = line;
    pieces.Tokenize();
    // A line without "=" gives a single piece and is skipped.
    if (pieces.count() < 2) continue;
    const std::u16string& key = pieces.token(0);
    std::u16string value = pieces.token(1);
    // Puts a value that itself holds "=" together again before it is deciphered as a whole: "odd =
    // X = Y" gives the pieces odd, X and Y, and the value "X=Y" without the inner spaces.
    for (size_t i = 2; i < pieces.count(); ++i) value += u"=" + pieces.token(i);
    value = cipher.Decipher(value);

    // Only the first "app" line names the application; a later one falls through and is stored as
    // an ordinary setting.
    if (!parsed.hasApp && key == u"app") {
      parsed.hasApp = true;
      parsed.appName = std::move(value);
    } else if (key == u"node" && parsed.hasApp) {
      // The key is a copy, so `value` is still whole for the name in either branch below.
      auto [it, inserted] = parsed.nodes.try_emplace(value);
      if (inserted) {
        it->second.name = std::move(value);
        current = &it->second;
      } else {
        // The lines of a repeated node need a place of their own: with `current` left as it was
        // they would join the block before.
        lost = ServerNode{std::move(value), {}};
        current = &lost;
      }
    } else if (current != nullptr) {
      // Leaves a key that is already there alone, even when its first value was empty.
      current->settings.try_emplace(key, std::move(value));
    } else if (parsed.hasApp) {
      parsed.appSettings.try_emplace(key, std::move(value));
    }
  }
}

}  // namespace

std::optional<std::u16string> ServerNode::Setting(const std::u16string& key) const {
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

// Pairs with the release store in ReadServerFile: a thread that sees true also sees the content_
// written before it.
bool ServerFile::loaded() const { return loaded_.load(std::memory_order_acquire); }

// `error` doubles as the state of the load: each step that fails leaves its text there, and a
// content object is built only when it is still empty at the end.
std::shared_ptr<const ServerFileContent> ServerFile::Parse(const std::u16string& path,
                                                           std::u16string& error) {
  error.clear();
  ParsedFile parsed;
  if (UniqueFile file = OpenFile(path, "rb"); !file) {
    // Taken first, because the getcwd in CurrentFolder can change errno.
    const std::u16string system = SystemErrorText();
    error = u"error:when open server file." + path + system + CurrentFolder();
  } else {
    std::string bytes;
    std::u16string text;
    if (ReadWholeFile(file.get(), bytes, error) != 0) {
      // error holds the system's text
    } else if (!DecodeUtf16File(bytes, text)) {
      error = u"error: the file format is wrong";
    } else {
      // Frees the raw bytes before parsing, so that they do not take up memory beside the decoded
      // text.
      bytes = std::string();
      ParseLines(std::move(text), parsed);
    }
  }
  if (error.empty() && !parsed.hasApp) error = u"error:I don't think it's server file";
  if (!error.empty()) return nullptr;
  auto content = std::make_shared<ServerFileContent>();
  content->app_name = std::move(parsed.appName);
  content->app_settings = std::move(parsed.appSettings);
  content->nodes = std::move(parsed.nodes);
  return content;
}

// Callers that arrive together for the first load wait on the lock; one parses and the others find
// loaded_ set. After a failure loaded_ stays false, so the next call tries again.
int ServerFile::ReadServerFile(const std::u16string& path, std::u16string& error) {
  MutexLock guard(lock_);
  if (loaded_.load(std::memory_order_relaxed)) {
    // The result stays 0 whatever the reload does, and the caller's `error` is not touched.
    if (watch_) Reload(path);
    return 0;
  }
  const std::string native = NativePath(path);
  // Taken before the read, so that a change made during the read shows up against it.
  const FileStamp before = StampOf(native);
  std::shared_ptr<const ServerFileContent> content = Parse(path, error);
  if (!content) return -1;
  // A file that did not hold still during the read is used, but is recorded with an empty stamp
  // instead of its own.
  if (watch_) watch_->Loaded(FileWatch::Settled(native, before) ? before : FileStamp());
  content_ = std::move(content);
  // Must come after content_ is set: Loaded() tests loaded_ without the lock and then dereferences
  // content_.
  loaded_.store(true, std::memory_order_release);
  return 0;
}

void ServerFile::Reload(const std::u16string& path) {
  const std::string native = NativePath(path);
  FileStamp before;
  if (!watch_->Due(native, FileWatch::Clock::now(), &before)) return;
  std::u16string error;
  std::shared_ptr<const ServerFileContent> content = Parse(path, error);
  // Comes before the check for null content, so that a file caught half written is neither marked
  // as refused nor logged.
  if (!FileWatch::Settled(native, before)) return;  // changed while read: read it next time
  if (!content) {
    // Marks this version as refused, which keeps later calls from logging it again.
    watch_->Refused(before);
    // SystemErrorText ends in a line break, so the text goes through EscapeControls before it
    // joins the log line.
    std::cerr << "Harborline: " << ToUtf8(EscapeControls(error))
              << " (the server file is being written, or is broken: the settings read before "
                 "stay in use until it is whole)"
              << std::endl;
    return;
  }
  watch_->Loaded(before);
  content_ = std::move(content);
}

std::shared_ptr<const ServerFileContent> ServerFile::Content() const {
  MutexLock guard(lock_);
  return content_;
}

// Before the first load an empty content stands in, so AppName(), AppSettings() and nodes() can
// return references without a null check.
const ServerFileContent& ServerFile::Loaded() const {
  static const ServerFileContent kNothing;
  if (!loaded()) return kNothing;
  MutexLock guard(lock_);
  return *content_;
}

// Values copied before a failure stay in their outputs. The status is checked last, so a forbidden
// node that also lacks a setting is reported for the missing setting.
int ReadNodeSettings(const ServerNode& node, const std::u16string& location,
                     std::span<const RequiredSetting> settings, std::u16string& error) {
  for (const RequiredSetting& setting : settings) {
    // The output keeps what the caller put there; FindNode relies on this for the site marker in
    // `ftp`.
    if (setting.key == nullptr) continue;
    const auto it = node.settings.find(setting.key);
    if (it == node.settings.end()) {
      error = setting.missing + location;
      return -1;
    }
    *setting.output = it->second;
  }
  if (node.Setting(NodeKey::kStatus) == u"forbidden") {
    error = u"error:now the service is forbidden at this node:" + location;
    return -1;
  }
  return 0;
}

// The node returned lies inside `content` and lives only as long as the caller holds that pointer.
const ServerNode* ServerFile::LookUpNode(const std::u16string& location,
                                         std::u16string_view loadFailed, std::u16string& error,
                                         std::shared_ptr<const ServerFileContent>& content) {
  if (ReadServerFile(kServerFilePath, error) != 0) {
    error = std::u16string(loadFailed) + error;
    return nullptr;
  }
  // Another thread may reload between the two calls, but the node is looked up in the same
  // snapshot the caller receives.
  content = Content();
  const ServerNode* node = content->Node(location);
  if (node == nullptr) error = u"error: no this node:" + location;
  return node;
}

int ServerFile::FindNode(const std::u16string& location, const std::u16string& user,
                         std::u16string& error, NodeSettings& out) {
  std::shared_ptr<const ServerFileContent> content;
  const ServerNode* node = LookUpNode(location, u"error: when initialize server\n", error, content);
  if (node == nullptr) return -1;
  std::u16string status;
  // Set again on each call, since `out` may still hold the answer for another node.
  out.transport = NodeTransport::kFtp;
  if (const auto it = node->settings.find(NodeKeyName(NodeKey::kTransport)); it != node->settings.end()) {
    const std::optional<NodeTransport> transport = ParseNodeTransport(it->second);
    if (!transport) {
      error = u"error:unknown transport " + it->second + u" (ftp or site) at this node:" + location;
      return -1;
    }
    out.transport = *transport;
  }
  out.rows = NodeRows::kAll;
  if (const auto it = node->settings.find(NodeKeyName(NodeKey::kRows)); it != node->settings.end()) {
    const std::optional<NodeRows> rows = ParseNodeRows(it->second);
    if (!rows) {
      error = u"error:unknown rows " + it->second + u" (all or changes) at this node:" + location;
      return -1;
    }
    out.rows = *rows;
  }
  const bool site = out.transport == NodeTransport::kSite;
  // A node given the site transport is handed the marker in place of an FTP text; an FTP
  // account it may still have in the file is not handed out.
  if (site) out.ftp = kSiteTransportText;
  // The order of the rows decides which missing setting is reported first. The status is required
  // but goes to a local, as callers are not handed it.
  const RequiredSetting settings[] = {
      {site ? nullptr : NodeKeyName(NodeKey::kFtp), &out.ftp,
       u"error:no ftp information at this node"},
      {NodeKeyName(NodeKey::kConnect), &out.connect, u"error:no connect information at this node"},
      {NodeKeyName(NodeKey::kSchemaFile), &out.schemafile,
       u"error:no schemafile information at this node"},
      {NodeKeyName(NodeKey::kDataFile), &out.datafile,
       u"error:no datafile information at this node"},
      {NodeKeyName(NodeKey::kDescriptor), &out.descriptor, u"error:no descriptor at this node"},
      {NodeKeyName(NodeKey::kSchemaFileEx), &out.schemafileex, u"error:no schemafileex"},
      {NodeKeyName(NodeKey::kDataFileEx), &out.datafileex, u"error:no datafileex at this node"},
      {NodeKeyName(NodeKey::kStatus), &status, u"error:no status information at this node"},
  };
  return ReadNodeSettings(*node, location, settings, error);
}

// Folds only A to Z, independent of the locale: "SITE" becomes "site". Spaces are not trimmed
// here.
std::optional<NodeTransport> ParseNodeTransport(const std::u16string& value) {
  std::u16string lower = value;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (lower == u"ftp") return NodeTransport::kFtp;
  if (lower == u"site") return NodeTransport::kSite;
  return std::nullopt;
}

std::optional<NodeRows> ParseNodeRows(const std::u16string& value) {
  std::u16string lower = value;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (lower == u"all") return NodeRows::kAll;
  if (lower == u"changes") return NodeRows::kChanges;
  return std::nullopt;
}

std::optional<std::u16string> ServerFileContent::AppSetting(const std::u16string& key) const {
  const auto it = app_settings.find(key);
  if (it == app_settings.end()) return std::nullopt;
  return it->second;
}

const ServerNode* ServerFileContent::Node(const std::u16string& location) const {
  const auto it = nodes.find(location);
  return it == nodes.end() ? nullptr : &it->second;
}

// The check comes first because Content() is null before a load.
std::optional<std::u16string> ServerFile::AppSetting(const std::u16string& key) const {
  if (!loaded()) return std::nullopt;
  return Content()->AppSetting(key);
}

const ServerNode* ServerFile::Node(const std::u16string& location) const {
  return Loaded().Node(location);
}

// Walks kNodeKeys and not the map, which fixes the order and drops unknown keys: settings held as
// connect, ftp are written as ftp, connect.
std::u16string FormatNodeBlock(const ServerNode& node) {
  const TransferCipher cipher;
  std::u16string block = u"node=" + cipher.Encipher(node.name) + u"\r\n";
  for (const char16_t* key : kNodeKeys) {
    const auto it = node.settings.find(key);
    // The parentheses matter: `key` is a plain pointer, and adding the literal "=" to it directly
    // would not compile.
    if (it != node.settings.end()) block += key + (u"=" + cipher.Encipher(it->second)) + u"\r\n";
  }
  return block;
}

std::u16string ServerFileText(const std::u16string& appName,
                              const std::map<std::u16string, std::u16string>& appSettings,
                              const std::map<std::u16string, ServerNode>& nodes) {
  const TransferCipher cipher;
  // Written even for an empty name, since Parse refuses a text without an "app" line.
  std::u16string text = u"app=" + cipher.Encipher(appName) + u"\r\n";
  for (const char16_t* key : {u"connect", u"logfile"}) {
    const auto it = appSettings.find(key);
    if (it != appSettings.end()) text += key + (u"=" + cipher.Encipher(it->second)) + u"\r\n";
  }
  // The block takes its name from the node and not from the map key, so the two have to agree.
  for (const auto& entry : nodes) text += FormatNodeBlock(entry.second);
  return text;
}

int WriteServerFile(const std::u16string& path, const std::u16string& appName,
                    const std::map<std::u16string, std::u16string>& appSettings,
                    const std::map<std::u16string, ServerNode>& nodes, std::u16string& error) {
  const std::string bytes =
      std::string("\xFF\xFE", 2) + EncodeUtf16Le(ServerFileText(appName, appSettings, nodes));
  if (ReplaceFileContent(NativePath(path), bytes, 0600) != 0) {
    // errno is read directly after the failed call, before anything else can change it.
    error = SystemErrorText(errno);
    return -1;
  }
  return 0;
}

}  // namespace quay
