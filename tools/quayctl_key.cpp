// quayctl key new: makes a random cipher key for the administrator to distribute.
//
// The key goes to the key's settings file (CipherKeyFilePath), mode 0600, written beside it
// and renamed into place. An existing key file is kept unless --force: a new key makes every
// value enciphered with the old one unreadable, so the server file must be re-written with it
// (show --reveal under the old key, write under the new one). The key is never printed.
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "shared/atomic_file.h"
#include "shared/cipher_key.h"
#include "shared/status.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {
namespace {

constexpr size_t kKeyLength = 64;

// Letters and digits only: printable, no space for an editor to trim, no quoting needed.
Status RandomKey(std::string* key) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
  key->clear();
  while (key->size() < kKeyLength) {
    unsigned char bytes[128];
    const ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      key->clear();
      return Status::Error(std::string("no random bytes: ") + std::strerror(errno));
    }
    for (ssize_t i = 0; i < n && key->size() < kKeyLength; ++i) {
      // 248 = 4 * 62: larger bytes are dropped so every character is equally likely.
      if (bytes[i] < 4 * kSize) key->push_back(kAlphabet[bytes[i] % kSize]);
    }
  }
  return Status::Ok();
}

Status WriteKeyFile(const std::string& path, const std::string& key) {
  const std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ReplaceFileContent(path, key + "\n", 0600) != 0) {
    return Status::Error("cannot write " + path + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

}  // namespace

int RunKey(Args args, std::ostream& out, std::ostream& err) {
  const bool force = TakeFlag(args, "force");
  if (args.size() != 1 || args[0] != "new" || HasUnknownOption(args)) return kExitUsage;
  const std::string path = CipherKeyFilePath();
  struct stat st {};
  if (!force && lstat(path.c_str(), &st) == 0) {
    err << "quayctl: " << path
        << " exists; a new key makes everything enciphered with the old one unreadable. Re-write "
           "the server file after the change (quayctl show --reveal > plain with the old key, "
           "quayctl write < plain with the new one) and give --force.\n";
    return kExitFailed;
  }
  std::string key;
  Status made = RandomKey(&key);
  if (made.ok()) made = WriteKeyFile(path, key);
  if (!made.ok()) {
    err << "quayctl: " << made.message() << "\n";
    return kExitFailed;
  }
  out << "wrote a new cipher key to " << path
      << " (mode 0600); copy it to the same place on "
         "every node and on the editor's machine\n";
  if (const char* env = std::getenv("QUAY_CIPHER_KEY"); env && *env) {
    err << "quayctl: warning: QUAY_CIPHER_KEY is set and takes precedence over the file\n";
  }
  return kExitOk;
}

}  // namespace quay::quayctl
