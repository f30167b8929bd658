// The outcome texts of an import, as the server hands them out and the tools judge them.
//
// Besides the empty text (stored), "test" (stored, node in test status) and "error:" texts
// (failed), an import may answer with a line of its own that still means the rows are where
// they belong: "notice:" (the same file was imported before and nothing was stored again) or
// "warning:" (the rows were stored, but something after the commit, such as the log, failed).
// Either may follow a "test" line. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace quay {

inline constexpr char16_t kNoticePrefix[] = u"notice:";
inline constexpr char16_t kWarningPrefix[] = u"warning:";

enum class TransferOutcome { Stored, StoredWithWarning, Failed };

// Stored: empty, "test", or a notice (after an optional "test" line); StoredWithWarning: a
// warning (after an optional "test" line); Failed: anything else.
TransferOutcome ClassifyOutcome(std::u16string_view text);

// Whether the text is a notice, after an optional "test" line.
bool IsNoticeOutcome(std::u16string_view text);

// Whether the text is "test" or begins with the "test" line: the node is in test status.
bool HasTestLine(std::u16string_view text);

}  // namespace quay
