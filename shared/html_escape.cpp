/*
 * Escapes a text in a single pass, with one template serving both UTF-8 and UTF-16.
 */
#include "shared/html_escape.h"

namespace quay {
namespace {

template <typename Char>
std::basic_string<Char> Escape(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  // Bytes of a multi-byte UTF-8 character and surrogate units never equal one of the five ASCII
  // characters, so going unit by unit cannot split a character.
  for (Char c : text) {
    switch (c) {
      case Char('&'): out.append({'&', 'a', 'm', 'p', ';'}); break;
      case Char('<'): out.append({'&', 'l', 't', ';'}); break;
      case Char('>'): out.append({'&', 'g', 't', ';'}); break;
      case Char('"'): out.append({'&', 'q', 'u', 'o', 't', ';'}); break;
      case Char('\''): out.append({'&', '#', '3', '9', ';'}); break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) { return Escape(text); }
std::u16string HtmlEscape(std::u16string_view text) { return Escape(text); }

}  // namespace quay
