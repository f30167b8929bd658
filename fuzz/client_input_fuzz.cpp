// The texts a node's control takes from outside: the FTP string handed over by the page and
// the remote paths chosen by the central site. Input: byte 0 picks the target, then UTF-16LE
// units. 0: the units enciphered, then parsed as an FTP string; 1: the units taken as the
// (enciphered) FTP string itself; 2: the units as a remote path for a local name in a
// scratch folder.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client/ftp_connection.h"
#include "client/local_name.h"
#include "fuzz/fuzz_input.h"
#include "shared/transfer_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::u16string units = quay::fuzz::Units(data + 1, size - 1);
  std::u16string error;
  switch (data[0] % 3) {
    case 0:
    case 1: {
      quay::FtpConnection ftp(quay::FtpTlsSettings{});
      std::u16string text = data[0] % 3 == 0 ? quay::Encipher(units) : units;
      int result = ftp.ParseFtpString(text, error);
      if (result != 0 && error != u"error:the ftp string format is wrong,\n") std::abort();
      if (result == 0 && !error.empty()) std::abort();
      break;
    }
    default: {
      static const std::u16string folder = [] {
        char templ[] = "/tmp/quay-fuzz-client-XXXXXX";
        if (mkdtemp(templ) == nullptr) std::abort();
        static std::string made = templ;
        std::atexit([] { rmdir(made.c_str()); });
        std::u16string path;
        for (const char* p = templ; *p; ++p) path += static_cast<char16_t>(*p);
        return path;
      }();
      std::u16string local;
      if (quay::MakeLocalName(units, folder, local, error) == 0) {
        // The name stays inside the folder: no piece of the remote path climbs out.
        if (local.compare(0, folder.size() + 1, folder + u"/") != 0) std::abort();
        if (local.find(u'/', folder.size() + 1) != std::u16string::npos) std::abort();
      }
      break;
    }
  }
  return 0;
}
