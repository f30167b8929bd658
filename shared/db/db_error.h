// DbError: the one error type of the database access layer. It carries a 32-bit result code
// (HRESULT-style, as ADO callers know them) and the text that callers report as
// "error:" + text + "\n". Thrown by every failing operation of Connection, Recordset and
// Field; copyable; thread-compatible.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quay {

class DbError : public std::exception {
 public:
  // Codes the layer raises. Backends report their own failures as kFail with the database's
  // message as text.
  static constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
  static constexpr int32_t kProviderNotFound = static_cast<int32_t>(0x800A0E7A);
  static constexpr int32_t kNotSupported = static_cast<int32_t>(0x800A0CB3);
  static constexpr int32_t kItemNotFound = static_cast<int32_t>(0x800A0CC1);
  static constexpr int32_t kNoCurrentRecord = static_cast<int32_t>(0x800A0BCD);
  static constexpr int32_t kObjectClosed = static_cast<int32_t>(0x800A0E78);
  static constexpr int32_t kRowChanged = static_cast<int32_t>(0x80040E38);
  static constexpr int32_t kBadFilter = static_cast<int32_t>(0x800A0BB9);

  // `text` loses a final line feed and a carriage return before it. An empty text is replaced
  // by the generic text of the code (see FallbackText).
  DbError(int32_t code, std::u16string text);

  int32_t code() const { return code_; }
  const std::u16string& text() const { return text_; }
  // "error:" + text + "\n", the form every caller reports.
  std::u16string Report() const { return u"error:" + text_ + u"\n"; }
  const char* what() const noexcept override { return utf8_.c_str(); }

  // "IDispatch error #N" (N = code - 0x80040200) for codes 0x80040200..0x8004FFFF, else
  // "Unknown error 0x%0lX".
  static std::u16string FallbackText(int32_t code);

 private:
  int32_t code_;
  std::u16string text_;
  std::string utf8_;
};

}  // namespace quay
