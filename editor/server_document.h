// ServerDocument: the editor's document, the contents of one server file as edited in memory.
//
// The application entry's name and settings and the nodes by name. Keys and node names are
// compared exactly and case-sensitively; values are plain (deciphered) text. The document owns
// its nodes. A node's table pairs are not here: they live on the node's tree item. Plain data,
// user-interface thread only.
#pragma once

#include <map>
#include <string>

#include "server/server_file.h"

namespace quay {

struct ServerDocument {
  std::u16string appName;
  std::map<std::u16string, std::u16string> settings;  // the editor writes "connect", "logfile"
  std::map<std::u16string, ServerNode> nodes;
};

}  // namespace quay
