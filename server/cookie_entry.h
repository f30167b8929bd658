// CookieEntry: what InitialSchema prepared for one transfer, kept under its cookie until the
// transfer ends or expires. Plain data, copied into and out of the store.
#pragma once

#include <cstdint>
#include <string>

#include "server/local_time.h"

namespace quay {

struct CookieEntry {
  int32_t cookie = -1;
  std::u16string datafileex;    // server-side data file path (plain)
  std::u16string schemafileex;  // server-side schema file path (plain)
  LocalTime created;            // when the entry was completed
  std::u16string ftp;           // enciphered
  std::u16string connect;       // enciphered
  std::u16string schemafile;    // enciphered FTP-side schema path
  std::u16string datafile;      // enciphered FTP-side data path
  std::u16string error;         // InitialSchema's outcome; empty when ready
  std::u16string descriptor;    // plain
  std::u16string html;          // the summary table, or empty
  std::u16string resync;        // the re-sync request handed out with `ftp` (plain), or empty

  // The fields a page reads through the getters.
  enum class Field { Ftp, Connect, SchemaFile, DataFile, Error, Descriptor, Html, Resync };
  const std::u16string& Get(Field field) const;
};

}  // namespace quay
