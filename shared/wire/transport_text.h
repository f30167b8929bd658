// The text the central site hands a node, in place of an FTP text, when the node's files
// travel over the site's own HTTPS (the server file's `transport=site`). A node program that
// knows only FTP refuses it as a malformed FTP text, so it fails plainly instead of trying FTP.
#pragma once

namespace quay {

inline constexpr char16_t kSiteTransportText[] = u"transport=site";

}  // namespace quay
