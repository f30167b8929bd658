#include "client/client_test_support.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "testing/test_env.h"

namespace quay::testing {
namespace {

std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

std::u16string TestFtpString(const char* variable) {
  std::string plain = Env(variable);
  if (plain.empty()) return {};
  return Encipher(FromUtf8(plain));
}

std::u16string TestFtpStringWith(const char* variable, const std::string& password,
                                 const std::string& proxy) {
  std::vector<std::string> fields = SplitColons(Env(variable));
  if (fields.size() != 5) return {};
  fields[1] = password;
  fields[4] = proxy;
  std::string plain = fields[0];
  for (size_t i = 1; i < fields.size(); ++i) plain += ":" + fields[i];
  return Encipher(FromUtf8(plain));
}

FtpTlsSettings TestTls(bool requireTls) {
  FtpTlsSettings tls;
  tls.requireTls = requireTls;
  tls.caFile = Env("QUAY_TEST_FTP_CA");
  return tls;
}

std::filesystem::path FtpRoot() { return Env("QUAY_TEST_FTP_ROOT"); }

void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quay::testing
