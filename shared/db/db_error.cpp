/*
 * Settles an error's text once, in the constructor: one line end is trimmed, an empty result is
 * replaced by a text made from the code, and the UTF-8 copy is made last so that what() matches
 * text().
 */
#include "shared/db/db_error.h"

#include <cstdio>

#include "shared/text.h"

namespace quay {

DbError::DbError(DbErrorCode code, std::u16string text) : code_(code), text_(std::move(text)) {
  if (!text_.empty() && text_.back() == u'\n') {
    text_.pop_back();
    if (!text_.empty() && text_.back() == u'\r') text_.pop_back();
  }
  if (text_.empty()) text_ = FallbackText(code_);
  utf8_ = ToUtf8(text_);
}

std::u16string DbError::FallbackText(DbErrorCode code) {
  const uint32_t u = static_cast<uint32_t>(code);
  char buf[64];
  // For example, 0x80040E14 lies 0xC14 above the base and gives #3092.
  if (u >= 0x80040200u && u <= 0x8004FFFFu) {
    std::snprintf(buf, sizeof buf, "IDispatch error #%d", static_cast<int>(u - 0x80040200u));
  } else {
    std::snprintf(buf, sizeof buf, "Unknown error 0x%0lX", static_cast<unsigned long>(u));
  }
  return FromUtf8(buf);
}

}  // namespace quay
