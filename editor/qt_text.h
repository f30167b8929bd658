// Conversions between Qt's QString and the core's std::u16string.
//
// Both are UTF-16, so the units are copied as they are: nothing is lost either way, not even a
// lone surrogate. Thread-safe.
#pragma once

#include <QString>
#include <string>

namespace quay {

inline QString ToQString(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

inline std::u16string FromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}

}  // namespace quay
