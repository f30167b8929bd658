/*
 * Percent-encodes text byte by byte for URLs, and wraps a ready-made body in the page's frame,
 * where the title is escaped but body and style are not.
 */
#include "hosts/harborsite/pages/html.h"

#include <cctype>

#include "hosts/harborsite/pages/style_sheets.h"

namespace quay {

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and the shift indexes kHex: byte
  // 0xC3 gives %C3.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HtmlPage(const std::string& title, const std::string& body, const std::string& style) {
  return "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>" + HtmlEscape(title) +
         "</title><style>" + kSiteCss + style + "</style></head><body><h1>" + HtmlEscape(title) + "</h1>\n" + body +
         "\n</body></html>\n";
}

}  // namespace quay
