#include "shared/line_tokenizer.h"

#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {

void LineTokenizer::Tokenize() {
  tokens_.clear();

  // A text ends at its first zero unit; the comment marker cuts everything after it, across
  // line breaks, once, before any splitting.
  std::u16string work(UpToZero(text));
  if (!commentMarker.empty()) {
    const size_t cut = work.find(commentMarker);
    if (cut != std::u16string::npos) work.resize(cut);
  }
  if (flags & TrimText) work = TrimSpaces(work);
  if (work.empty()) return;

  // The primary separator is the first character of the set, in the set's order, that occurs
  // anywhere in the text.
  char16_t primary = 0;
  bool havePrimary = false;
  for (char16_t c : separators) {
    if (work.find(c) != std::u16string::npos) {
      primary = c;
      havePrimary = true;
      break;
    }
  }
  if (!havePrimary) {
    tokens_.push_back(std::move(work));
    return;
  }

  auto add = [this](std::u16string piece) {
    if (flags & TrimTokens) piece = TrimSpaces(piece);
    if ((flags & DropBlank) && piece.empty()) return;
    tokens_.push_back(std::move(piece));
  };

  size_t start = 0;
  for (;;) {
    const size_t end = (flags & AnySeparator) ? work.find_first_of(separators, start)
                                              : work.find(primary, start);
    if (end == std::u16string::npos) {
      add(work.substr(start));
      return;
    }
    if (!(end == start && (flags & SkipEmpty))) add(work.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::u16string> LineTokenizer::Split(const std::u16string& text,
                                                 const std::u16string& separators, int32_t flags,
                                                 const std::u16string& commentMarker) {
  LineTokenizer t;
  t.text = text;
  t.separators = separators;
  t.flags = flags;
  t.commentMarker = commentMarker;
  t.Tokenize();
  return std::move(t.tokens_);
}

}  // namespace quay
