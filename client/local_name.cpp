#include "client/local_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {
namespace {

// Empty pieces dropped, pieces trimmed; both separators end a piece.
constexpr int32_t kPathFlags = LineTokenizer::AnySeparator | LineTokenizer::SkipEmpty |
                               LineTokenizer::TrimText | LineTokenizer::TrimTokens |
                               LineTokenizer::DropBlank;
// The file name is split at its dots with the primary separator only.
constexpr int32_t kNameFlags = kPathFlags & ~LineTokenizer::AnySeparator;

bool Exists(const std::u16string& path) {
  struct stat info {};
  // lstat: a dangling link still occupies the name.
  return ::lstat(ToUtf8(path).c_str(), &info) == 0;
}

std::u16string WrongFormat(const std::u16string& remotePath) {
  return u"error:wrong pathfile format," + remotePath + u"\n";
}

}  // namespace

int MakeLocalName(const std::u16string& remotePath, const std::u16string& folder,
                  std::u16string& localPath, std::u16string& error) {
  // A text ends at its first zero unit; the file system would cut the name there anyway.
  const std::u16string remote(UpToZero(remotePath));
  std::vector<std::u16string> pieces = LineTokenizer::Split(remote, u"\\/", kPathFlags);
  if (pieces.empty()) {
    error = WrongFormat(remote);
    return -1;
  }
  const std::u16string fileName = pieces.back();

  // A folder given from the root keeps its root.
  std::u16string prefix;
  if (!folder.empty() && (folder.front() == u'/' || folder.front() == u'\\')) prefix = u"/";
  for (const std::u16string& piece :
       LineTokenizer::Split(std::u16string(UpToZero(folder)), u"\\/", kPathFlags)) {
    prefix += piece;
    if (!Exists(prefix) && ::mkdir(ToUtf8(prefix).c_str(), 0750) != 0 && errno != EEXIST) {
      error = SystemErrorText();
      return -1;
    }
    prefix += u"/";
  }

  std::vector<std::u16string> nameParts = LineTokenizer::Split(fileName, u".", kNameFlags);
  if (nameParts.empty()) {
    error = WrongFormat(remote);
    return -1;
  }
  const std::u16string& base = nameParts[0];
  const std::u16string extension = nameParts.size() == 2 ? nameParts[1] : std::u16string();

  for (int counter = 0; counter <= 9999; ++counter) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", counter);
    std::u16string candidate = prefix + base + FromUtf8(digits);
    if (!extension.empty()) candidate += u"." + extension;
    if (!Exists(candidate)) {
      localPath = candidate;
      return 0;
    }
  }
  return -1;
}

}  // namespace quay
