// How the central site tells a node that it sends changed rows only (the server file's
// `rows=changes`): the text it hands out in place of the FTP text (the FTP account's
// "user:password:server:port:proxy", or kSiteTransportText) gains a last ":rows=changes"
// field. The FTP text is the one every node reads before anything else, and a node program
// that does not know the field refuses the text as malformed ("the ftp string format is
// wrong") instead of sending every row as if nothing were remembered; a node program that
// knows it takes the field off before the text is used. A node with `rows=all` is handed
// exactly the text it always was.
#pragma once

#include <string>

namespace quay {

inline constexpr char16_t kChangesRowsField[] = u":rows=changes";

// `text` with the field appended when `changes`, unchanged otherwise.
inline std::u16string WithRowsField(const std::u16string& text, bool changes) {
  return changes ? text + kChangesRowsField : text;
}

// Takes a trailing ":rows=changes" off `text` (deciphered, up to its 0 unit); true when it
// was there.
inline bool TakeRowsField(std::u16string& text) {
  const std::u16string field = kChangesRowsField;
  if (text.size() < field.size() || text.compare(text.size() - field.size(), field.size(), field) != 0) {
    return false;
  }
  text.resize(text.size() - field.size());
  return true;
}

}  // namespace quay
