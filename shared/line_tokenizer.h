// LineTokenizer: splits a text into tokens at separator characters, with an optional comment
// marker and five option flags. Every text format of the system is read with it.
//
// Callers set the public members, call Tokenize() and read tokens(). One object per caller;
// not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quay {

class LineTokenizer {
 public:
  enum Flags : int32_t {
    AnySeparator = 1,  // every separator character ends a token, not only the primary one
    SkipEmpty = 2,     // a zero-length piece ending at a separator gives no token
    TrimText = 4,      // TrimSpaces the whole text before splitting
    TrimTokens = 8,    // TrimSpaces each token
    DropBlank = 16,    // an empty token (after TrimTokens) is not added
  };

  std::u16string commentMarker;
  int32_t flags = TrimText | TrimTokens;
  std::u16string separators;
  std::u16string text;

  // Replaces tokens() with the tokens of `text` under the current settings. Never fails.
  void Tokenize();

  size_t count() const { return tokens_.size(); }
  const std::u16string& token(size_t i) const { return tokens_[i]; }
  const std::vector<std::u16string>& tokens() const { return tokens_; }

  // Convenience: set everything, tokenize, return the tokens.
  static std::vector<std::u16string> Split(const std::u16string& text,
                                           const std::u16string& separators, int32_t flags,
                                           const std::u16string& commentMarker = u"");

 private:
  std::vector<std::u16string> tokens_;
};

}  // namespace quay
