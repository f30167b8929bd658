// The `ferrylink sync` command: one whole transfer driven from the node, as the node's page
// did: InitialSchema, GetError, the four getters, ToTransferData on a Ferrylink.FerrylinkCtrl
// created by ProgID, then ParseDataToStore when the client succeeded, else ReportError with
// the client's text. Each step is printed on one line to `out`; on a terminal the rows extracted
// and the bytes uploaded are counted on a line of their own while they run (sync_progress.h).
// The local files of a transfer whose import succeeded are removed.
#pragma once

#include <cstdio>
#include <string>

#include "client/site_client.h"
#include "client/site_transport.h"

namespace quay {

struct SyncOptions {
  SiteClient::Options site;
  std::string location;
  // Keep the local schema copy and data file after a successful import too (a failed transfer
  // always keeps them for diagnosis).
  bool keepFiles = false;
  // A node that sends changed rows only, whose state is new or damaged: send every row of
  // its "insert" tables too, which the centre then may hold twice.
  bool force = false;
  // A node given the site transport: how long a cut upload is retried, the chunk size.
  SiteTransport::Options transport;
};

// Returns the exit code: 0 when the import succeeded (or answered "test"), 1 otherwise.
int RunSync(const SyncOptions& options, std::FILE* out);

// `ferrylink sync --site URL --location L --user U [--password-file F] [--ca-cert F]
// [--insecure-http] [--keep-files] [--retry-for SECONDS] [--chunk-bytes N]`: parses `args` (after "sync"), reads the password (the file's first line,
// else from the terminal without echo, else the first line of standard input) and runs it.
int SyncMain(int argc, char** argv);

}  // namespace quay
