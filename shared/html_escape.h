// Escaping a text for HTML, in both of the system's text forms: the component builds its
// summary table in UTF-16, the site its pages in UTF-8. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quay {

// `&`, `<`, `>`, `"` and `'` as character references: safe in element text and in quoted
// attribute values.
std::string HtmlEscape(std::string_view text);
std::u16string HtmlEscape(std::u16string_view text);

}  // namespace quay
