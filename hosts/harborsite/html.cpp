/*
 * Assembles pages and encodes text for the two places it can land, HTML and URLs. Both encoders
 * read the input once, byte by byte, so their own output is not encoded again.
 */
#include "hosts/harborsite/html.h"

#include <cctype>

namespace quay {

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Needed for attributes in single quotes, which HtmlPage itself writes.
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes from 0x80 up non-negative, as isalnum and the kHex index need: 0xC3
  // becomes %C3.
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

// Just the title is escaped. `body` and `style` go in as they are, so the caller must escape any
// text inside them.
std::string HtmlPage(const std::string& title, const std::string& body, const std::string& style) {
  return "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>" + HtmlEscape(title) +
         "</title><style>body{font-family:sans-serif;margin:2em}"
         ".qcs_table{border-collapse:collapse}.qcs_table td,.qcs_table th{border:1px solid #999;"
         "padding:.3em .6em}pre{background:#f4f4f4;padding:.6em}.error{color:#a00;"
         "white-space:pre-wrap}.notice,.outcome{white-space:pre-wrap}"
         ".warning{color:#8a5a00;white-space:pre-wrap}" +
         style + "</style></head><body><h1>" + HtmlEscape(title) + "</h1>\n" + body +
         "\n</body></html>\n";
}

}  // namespace quay
