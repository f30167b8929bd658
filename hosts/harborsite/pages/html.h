// The site's pages' common pieces: escaping a text for HTML (shared/html_escape.h), encoding
// it for a URL and the frame of a page.
// Pure functions; any thread.
#pragma once

#include <string>

#include "shared/html_escape.h"

namespace quay {

// Every byte but the unreserved ones (letters, digits, -._~) as %XX: safe as a path segment
// and as a query value.
std::string UrlEncode(const std::string& text);

// A whole page: the title (escaped) as <title> and <h1>, the site's style sheet plus `style`,
// then `body` as it is.
std::string HtmlPage(const std::string& title, const std::string& body,
                     const std::string& style = "");

}  // namespace quay
