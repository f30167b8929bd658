// Registry: the store of keys and values in which component libraries register their
// classes, standing in for the classes root of the original platform.
//
// Keys form a tree addressed by paths whose parts are joined with "\" ("CLSID\{...}\TypeLib");
// each key holds named text values, the unnamed one ("") being the key's default value. Key
// and value names compare without regard to ASCII case and keep the case they were written
// with. A Registry is a plain in-memory value; RegistryFile (registry_file.h) loads and stores
// it. Not thread-safe: each thread works on its own copy.
//
// Text form (UTF-8), one key per bracketed line followed by its values, like this:
//
//   [CLSID\{A06F6695-A565-421E-9745-53142F8F1566}\InprocServer32]
//   @="/usr/lib/quay/libharborline.so"
//   "ThreadingModel"="Free"
//
// "@" is the default value. In quoted texts \\ stands for one backslash, \" for a quote, \n for
// a line feed and \r for a carriage return. Blank lines and lines starting with ";" are skipped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quay {

class Registry {
 public:
  // Reads the text form; on a malformed line answers -1 with the line number in *error and
  // leaves *out unchanged.
  [[nodiscard]] static int Parse(std::string_view text, Registry* out, std::string* error);
  std::string Format() const;

  // Paths must be non-empty and have no empty part. Creating a key creates its parents.
  void CreateKey(std::u16string_view path);
  void SetValue(std::u16string_view path, std::u16string_view name, std::u16string_view value);
  std::optional<std::u16string> GetValue(std::u16string_view path,
                                         std::u16string_view name = {}) const;
  bool HasKey(std::u16string_view path) const;
  // Names of the key's values, and of its direct subkeys, in sorted order.
  std::vector<std::u16string> ValueNames(std::u16string_view path) const;
  std::vector<std::u16string> SubKeyNames(std::u16string_view path) const;
  // Removes the key with all its values and subkeys; nothing when there is no such key.
  void DeleteTree(std::u16string_view path);
  // Removes the key only when it has no value and no subkey; true when removed.
  bool DeleteKeyIfEmpty(std::u16string_view path);

  bool Empty() const { return keys_.empty(); }
  friend bool operator==(const Registry&, const Registry&) = default;

  // True when `path` is a usable key path.
  static bool ValidPath(std::u16string_view path);

 private:
  struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };
  using Values = std::map<std::u16string, std::u16string, NoCaseLess>;
  // Every key by its full path; parents always present.
  std::map<std::u16string, Values, NoCaseLess> keys_;
};

}  // namespace quay
