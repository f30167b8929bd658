// DbError: the one error type of the database access layer. It carries a 32-bit result code
// (HRESULT-style, as ADO callers know them) and the text that callers report as
// "error:" + text + "\n". Thrown by every failing operation of Connection, Recordset and
// Field; copyable; thread-compatible.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quay {

// The 32-bit result codes (HRESULT-style) the layer raises. Backends report their own failures
// as kFail with the database's message as text. The numbers are the ones ADO callers know, so
// they stay fixed; a code outside this list (a caller's own) may still be carried, which is
// why the type has a fixed underlying type rather than being closed.
enum class DbErrorCode : int32_t {
  kFail = static_cast<int32_t>(0x80004005),
  kProviderNotFound = static_cast<int32_t>(0x800A0E7A),
  kNotSupported = static_cast<int32_t>(0x800A0CB3),
  kItemNotFound = static_cast<int32_t>(0x800A0CC1),
  kNoCurrentRecord = static_cast<int32_t>(0x800A0BCD),
  kObjectClosed = static_cast<int32_t>(0x800A0E78),
  kRowChanged = static_cast<int32_t>(0x80040E38),
  kBadFilter = static_cast<int32_t>(0x800A0BB9),
};

class DbError : public std::exception {
 public:
  // The codes are spelled DbError::kFail and so on where errors are raised and compared.
  using enum DbErrorCode;

  // `text` loses a final line feed and a carriage return before it. An empty text is replaced
  // by the generic text of the code (see FallbackText).
  DbError(DbErrorCode code, std::u16string text);

  DbErrorCode code() const { return code_; }
  const std::u16string& text() const { return text_; }
  // "error:" + text + "\n", the form every caller reports.
  std::u16string Report() const { return u"error:" + text_ + u"\n"; }
  const char* what() const noexcept override { return utf8_.c_str(); }

  // "IDispatch error #N" (N = code - 0x80040200) for codes 0x80040200..0x8004FFFF, else
  // "Unknown error 0x%0lX".
  static std::u16string FallbackText(DbErrorCode code);

 private:
  DbErrorCode code_;
  std::u16string text_;
  std::string utf8_;
};

}  // namespace quay
