// What the client tests share: the loopback FTP servers that scripts/with-test-servers starts,
// as the central site would hand them out (enciphered FTP strings), and whole-file helpers.
// Thread-safe; each test names its own files in the shared FTP root.
#pragma once

#include <filesystem>
#include <string>

#include "client/ftp_connection.h"

namespace quay::testing {

// The FTP string in the variable (QUAY_TEST_FTP or QUAY_TEST_FTPS), optionally with its
// password or proxy replaced, enciphered. Empty when the variable is unset.
std::u16string TestFtpString(const char* variable);
std::u16string TestFtpStringWith(const char* variable, const std::string& password,
                                 const std::string& proxy);

// TLS settings that trust the test servers' certificate.
FtpTlsSettings TestTls(bool requireTls = false);

// The folder both test FTP servers serve.
std::filesystem::path FtpRoot();

void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace quay::testing
