#include "server/import.h"

#include <memory>

#include "server/server_file.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {
Import::Import(ServerFile& serverFile) : server_file_(serverFile) {}

int Import::ImportDataFile(const std::u16string& location, const std::u16string& user,
                           std::u16string& error) {
  if (server_file_.ReadServerFile(kServerFilePath, error) != 0) {
    error = u"error:when initialize server\n" + error;
    return -1;
  }
  const ServerNode* node = server_file_.Node(location);
  if (node == nullptr) {
    error = u"error: no this node:" + location;
    return -1;
  }
  std::optional<std::u16string> schemaPath = node->Setting(u"schemafileex");
  if (!schemaPath) {
    error = u"error:no schemafile information at this node" + location;
    return -1;
  }
  std::optional<std::u16string> dataPath = node->Setting(u"datafileex");
  if (!dataPath) {
    error = u"error:no datafile information at this node" + location;
    return -1;
  }
  std::optional<std::u16string> status = node->Setting(u"status");
  if (!status) {
    error = u"error:no status information at this node" + location;
    return -1;
  }
  if (*status == u"forbidden") {
    error = u"error:now the service is forbidden at this node:" + location;
    return -1;
  }
  // A node in test status imports like any other; only the outcome's text differs.
  if (*status == u"test") error = u"test";
  std::optional<std::u16string> connect = server_file_.AppSetting(u"connect");
  if (!connect) {
    error = u"error:no database information at server" + location;
    return -1;
  }
  SchemaSet schema;
  if (LoadSchema(*schemaPath, SchemaSide::Target, schema, error) != 0) {
    error = u"error: when initial schema" + error;
    return -1;
  }
  UniqueFile file = OpenFile(*dataPath, "rbe");
  if (!file) {
    error = u"error:when open data file." + *dataPath + SystemErrorText();
    error = u"error:restore data failed\n" + error;
    return -1;
  }
  const int r = ImportRows(schema, file.get(), *connect, error);
  if (r != 0) error = u"error:restore data failed\n" + error;
  return r == 0 ? 0 : -1;
}

int Import::ImportRows(const SchemaSet& schema, std::FILE* file, const std::u16string& connect,
                       std::u16string& error) {
  error = u"error:not yet";
  return -1;
}

}  // namespace quay
