// SchemaWord: one word of a schema line (a field's type, a table's operation, a key flag) as
// the file gives it, together with its meaning, decided once when the text is set.
//
// The text is kept because schema files are written back byte for byte and messages quote it;
// everything that acts on a word asks for its meaning (`kind()`) and switches on it, so no
// caller compares the text again per row. A word converts to its text and compares with texts,
// so code that builds or checks schema lines keeps reading like text. Plain value, not
// synchronised.
#pragma once

#include <string>
#include <string_view>

namespace quay {

template <typename Kind, Kind (*Parse)(std::u16string_view)>
class SchemaWord {
 public:
  SchemaWord() : kind_(Parse(u"")) {}
  SchemaWord(std::u16string text) : text_(std::move(text)), kind_(Parse(text_)) {}
  SchemaWord(const char16_t* text) : SchemaWord(std::u16string(text)) {}

  SchemaWord& operator=(std::u16string text) {
    text_ = std::move(text);
    kind_ = Parse(text_);
    return *this;
  }
  SchemaWord& operator=(const char16_t* text) { return *this = std::u16string(text); }

  Kind kind() const { return kind_; }
  const std::u16string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  operator const std::u16string&() const { return text_; }
  operator std::u16string_view() const { return text_; }

  friend bool operator==(const SchemaWord& a, const SchemaWord& b) { return a.text_ == b.text_; }
  friend bool operator==(const SchemaWord& a, const std::u16string& b) { return a.text_ == b; }
  friend bool operator==(const SchemaWord& a, const char16_t* b) { return a.text_ == b; }

  friend std::u16string operator+(std::u16string a, const SchemaWord& b) { return a += b.text_; }
  friend std::u16string operator+(const char16_t* a, const SchemaWord& b) { return a + b.text_; }
  friend std::u16string operator+(const SchemaWord& a, std::u16string_view b) {
    std::u16string out = a.text_;
    out += b;
    return out;
  }

 private:
  std::u16string text_;
  Kind kind_;
};

}  // namespace quay
