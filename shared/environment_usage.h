// The lines that the programs' usage texts (ferrylink --help, harborsite --help, quayctl help)
// print for the environment settings they read, one setting a line, so that each program lists
// exactly its own and all of them say the same of a setting. Constant texts; any thread.
#pragma once

namespace quay::environment_usage {

inline constexpr char kHeading[] = "environment:\n";
inline constexpr char kCipherKey[] =
    "  QUAY_CIPHER_KEY           the cipher key; else the first line of "
    "$QUAY_CONFIG_DIR/cipher-key\n";
inline constexpr char kConfigDir[] =
    "  QUAY_CONFIG_DIR           the folder of cipher-key and registry (default /etc/quay)\n";
inline constexpr char kRegistry[] =
    "  QUAY_REGISTRY             the component registry file (default "
    "$QUAY_CONFIG_DIR/registry)\n";
inline constexpr char kSqliteBusySeconds[] =
    "  QUAY_SQLITE_BUSY_SECONDS  how long a SQLite statement waits for another connection's "
    "lock\n"
    "                            (default 600)\n";
inline constexpr char kFtpRequireTls[] =
    "  QUAY_FTP_REQUIRE_TLS      1, true, yes or on: refuse an FTP server without TLS\n";
inline constexpr char kFtpCaFile[] =
    "  QUAY_FTP_CA_FILE          the CA file (PEM) that verifies the FTP server (default: the "
    "system's)\n";

inline constexpr char kUploadMaxBytes[] =
    "  QUAY_UPLOAD_MAX_BYTES     the largest data file a node may upload over the site "
    "(default 17179869184)\n";
inline constexpr char kUploadExpirySeconds[] =
    "  QUAY_UPLOAD_EXPIRY_SECONDS  how long an unfinished upload is kept (default 3600)\n";
inline constexpr char kUploadPerAccount[] =
    "  QUAY_UPLOAD_PER_ACCOUNT   unfinished uploads an account may hold at once (default 8)\n";

}  // namespace quay::environment_usage
