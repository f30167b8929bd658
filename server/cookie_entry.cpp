/*
 * Maps a Field to its member by reference, valid only while the entry lives.
 */
#include "server/cookie_entry.h"

namespace quay {

const std::u16string& CookieEntry::Get(Field field) const {
  switch (field) {
    case Field::Ftp: return ftp;
    case Field::Connect: return connect;
    case Field::SchemaFile: return schemafile;
    case Field::DataFile: return datafile;
    case Field::Error: return error;
    case Field::Descriptor: return descriptor;
    case Field::Html: return html;
    case Field::Resync: return resync;
  }
  // Reached only by a value outside the enumeration.
  return error;
}

}  // namespace quay
