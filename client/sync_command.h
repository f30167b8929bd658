// The `ferrylink sync` command: one whole transfer driven from the node, as the node's page
// did: InitialSchema, GetError, the four getters, ToTransferData on a Ferrylink.FerrylinkCtrl
// created by ProgID, then ParseDataToStore when the client succeeded, else ReportError with
// the client's text. Each step is printed on one line to `out`.
#pragma once

#include <cstdio>
#include <string>

#include "client/site_client.h"

namespace quay {

struct SyncOptions {
  SiteClient::Options site;
  std::string location;
};

// Returns the exit code: 0 when the import succeeded (or answered "test"), 1 otherwise.
int RunSync(const SyncOptions& options, std::FILE* out);

// `ferrylink sync --site URL --location L --user U [--password-file F] [--ca-cert F]
// [--insecure-http]`: parses `args` (after "sync"), reads the password (the file's first line,
// else from the terminal without echo, else the first line of standard input) and runs it.
int SyncMain(int argc, char** argv);

}  // namespace quay
