// How the central site tells a node that it sends changed rows only (the server file's
// `rows=changes`): the text it hands out in place of the FTP text (the FTP account's
// "user:password:server:port:proxy", or kSiteTransportText) gains a last ":rows=changes"
// field, and after it, when the administrator asked for a re-sync (server/resync_request.h),
// ":resync=" and the tables ("*" or names joined by ","; a name holds no ":" or ","). The FTP
// text is the one every node reads before anything else, and a node program that does not
// know the field refuses the text as malformed ("the ftp string format is wrong") instead of
// sending every row as if nothing were remembered; a node program that knows it takes the
// fields off before the text is used. A node with `rows=all` is handed exactly the text it
// always was.
#pragma once

#include <string>

namespace quay {

inline constexpr char16_t kChangesRowsField[] = u":rows=changes";
inline constexpr char16_t kResyncField[] = u":resync=";

// What the fields said.
struct RowsField {
  bool changes = false;
  std::u16string resync;  // empty: no re-sync asked
};

// `text` with the fields appended when `changes`, unchanged otherwise.
inline std::u16string WithRowsField(const std::u16string& text, bool changes,
                                    const std::u16string& resync = u"") {
  if (!changes) return text;
  return text + kChangesRowsField + (resync.empty() ? u"" : kResyncField + resync);
}

// Takes the fields off `text` (deciphered, up to its 0 unit) and says what they held.
inline RowsField TakeRowsField(std::u16string& text) {
  RowsField found;
  const std::u16string rows = kChangesRowsField;
  const std::u16string resync = std::u16string(kChangesRowsField) + kResyncField;
  const size_t at = text.rfind(resync);
  if (at != std::u16string::npos && text.find(u':', at + resync.size()) == std::u16string::npos) {
    found.changes = true;
    found.resync = text.substr(at + resync.size());
    text.resize(at);
  } else if (text.size() >= rows.size() &&
             text.compare(text.size() - rows.size(), rows.size(), rows) == 0) {
    found.changes = true;
    text.resize(text.size() - rows.size());
  }
  return found;
}

}  // namespace quay
