/*
 * Keeps all keys in one map sorted by full path and derives the tree from path prefixes. CreateKey
 * adds the parents, while SubKeyNames and DeleteTree jump to the first path under a prefix and
 * walk on until the prefix no longer matches. That walk needs the map's order to ignore case just
 * as the prefix test does. Parse fills a new Registry through CreateKey and SetValue, so loaded
 * text obeys the same rules as direct calls, and Format writes the form Parse reads.
 */
#include "component/registry.h"

#include <algorithm>

#include "shared/text.h"

namespace quay {

namespace {

// Folds only A to Z; other letters stay distinct by case. The map order rests on this.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  // Escaping byte by byte is sound in UTF-8, where the bytes of a multibyte character are all 0x80
  // or above and cannot equal a quote or backslash. Line feeds must be escaped because Parse
  // splits the text at them.
  for (char c : ToUtf8(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Reads a quoted text at the start of `line`; advances `line` past it.
bool Unquote(std::string_view& line, std::string* out) {
  if (line.empty() || line[0] != '"') return false;
  out->clear();
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      // For "ab"= the closing quote is at i = 3, so four characters go and `line` starts at the
      // equals sign.
      line.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash at the very end has nothing to escape, and the closing quote is missing too.
      if (++i == line.size()) return false;
      switch (line[i]) {
        case '\\': out->push_back('\\'); break;
        case '"': out->push_back('"'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        default: return false;
      }
      continue;
    }
    out->push_back(c);
  }
  return false;
}

}  // namespace

bool Registry::NoCaseLess::operator()(std::u16string_view a, std::u16string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return Lower(x) < Lower(y); });
}

bool Registry::ValidPath(std::u16string_view path) {
  if (path.empty() || path.front() == u'\\' || path.back() == u'\\') return false;
  if (path.find(u"\\\\") != std::u16string_view::npos) return false;
  // A line break inside a path would split its bracketed line in the text form.
  return std::none_of(path.begin(), path.end(),
                      [](char16_t c) { return c == u'\n' || c == u'\r' || c == 0; });
}

void Registry::CreateKey(std::u16string_view path) {
  if (!ValidPath(path)) return;
  // For A\B\C this adds A and A\B, and the full path follows after the loop. try_emplace leaves
  // keys that already exist, and their values, untouched.
  for (size_t pos = path.find(u'\\'); pos != std::u16string_view::npos;
       pos = path.find(u'\\', pos + 1)) {
    keys_.try_emplace(std::u16string(path.substr(0, pos)));
  }
  keys_.try_emplace(std::u16string(path));
}

void Registry::SetValue(std::u16string_view path, std::u16string_view name,
                        std::u16string_view value) {
  // CreateKey ignores a malformed path, so without this check the find below could return end()
  // and be dereferenced.
  if (!ValidPath(path)) return;
  CreateKey(path);
  Values& values = keys_.find(path)->second;
  auto it = values.find(name);
  if (it == values.end()) {
    values.emplace(std::u16string(name), std::u16string(value));
  } else {
    // Only the value changes; the name keeps the spelling it was first stored with.
    it->second = value;
  }
}

std::optional<std::u16string> Registry::GetValue(std::u16string_view path,
                                                 std::u16string_view name) const {
  auto key = keys_.find(path);
  if (key == keys_.end()) return std::nullopt;
  auto value = key->second.find(name);
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

bool Registry::HasKey(std::u16string_view path) const { return keys_.find(path) != keys_.end(); }

std::vector<std::u16string> Registry::ValueNames(std::u16string_view path) const {
  std::vector<std::u16string> names;
  auto key = keys_.find(path);
  if (key == keys_.end()) return names;
  for (const auto& [name, value] : key->second) names.push_back(name);
  return names;
}

std::vector<std::u16string> Registry::SubKeyNames(std::u16string_view path) const {
  std::vector<std::u16string> names;
  std::u16string prefix = std::u16string(path) + u'\\';
  // The backslash in the prefix keeps A\BC out of the subkeys of A\B. An empty path gives the
  // prefix "\", which no stored key starts with, so the root keys cannot be listed this way.
  for (auto it = keys_.lower_bound(prefix);
       it != keys_.end() && StartsWithNoCase(it->first, prefix); ++it) {
    std::u16string_view rest = std::u16string_view(it->first).substr(prefix.size());
    // Under A, the key A\B leaves "B" and is listed; A\B\C leaves "B\C", which is deeper than a
    // direct subkey.
    if (rest.find(u'\\') == std::u16string_view::npos) names.emplace_back(rest);
  }
  return names;
}

void Registry::DeleteTree(std::u16string_view path) {
  auto key = keys_.find(path);
  if (key == keys_.end()) return;
  // The key is erased apart from its subkeys because they need not be neighbours: "A1" sorts
  // between "A" and "A\B", as the digit comes before the backslash.
  keys_.erase(key);
  std::u16string prefix = std::u16string(path) + u'\\';
  auto it = keys_.lower_bound(prefix);
  while (it != keys_.end() && StartsWithNoCase(it->first, prefix)) it = keys_.erase(it);
}

bool Registry::DeleteKeyIfEmpty(std::u16string_view path) {
  auto key = keys_.find(path);
  if (key == keys_.end() || !key->second.empty() || !SubKeyNames(path).empty()) return false;
  keys_.erase(key);
  return true;
}

std::string Registry::Format() const {
  std::string text;
  for (const auto& [path, values] : keys_) {
    text += '[';
    text += ToUtf8(path);
    text += "]\n";
    for (const auto& [name, value] : values) {
      // The empty name sorts first, so the default value leads its key's lines.
      text += name.empty() ? std::string("@") : Quote(name);
      text += '=';
      text += Quote(value);
      text += '\n';
    }
  }
  return text;
}

int Registry::Parse(std::string_view text, Registry* out, std::string* error) {
  // Collects into a local so that a failure halfway leaves *out as it was.
  Registry parsed;
  std::u16string current;
  size_t line_number = 0;
  auto fail = [&](const char* what) {
    if (error) *error = "registry line " + std::to_string(line_number) + ": " + what;
    return -1;
  };
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;

    if (line[0] == '[') {
      // Also rejects a lone "[", so the line has at least two characters when the brackets are cut
      // off below.
      if (line.back() != ']') return fail("a key line must end with ]");
      current = FromUtf8(line.substr(1, line.size() - 2));
      if (!ValidPath(current)) return fail("malformed key path");
      parsed.CreateKey(current);
      continue;
    }
    if (current.empty()) return fail("a value before the first key");
    std::string name;
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else if (!Unquote(line, &name)) {
      return fail("expected @ or a quoted value name");
    }
    if (line.empty() || line[0] != '=') return fail("expected = after the value name");
    line.remove_prefix(1);
    std::string value;
    if (!Unquote(line, &value)) return fail("expected a quoted value");
    if (!line.empty()) return fail("text after the value");
    // A repeated key line continues the same key, and for a repeated value name the last value
    // wins.
    parsed.SetValue(current, FromUtf8(name), FromUtf8(value));
  }
  *out = std::move(parsed);
  return 0;
}

}  // namespace quay
