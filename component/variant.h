// The values that travel through late-bound calls: 32-bit integers and texts.
//
// A text may be null, which is not the same as empty (some methods answer null on purpose);
// Bstr carries that difference. An argument that the method writes (out, or in-out) is passed
// by reference: the Variant points at the caller's variable, which must outlive the call.
// DispParams lists the arguments in the method's parameter order, the first one first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quay {

// A text that may be null; null is distinct from the empty text.
using Bstr = std::optional<std::u16string>;

enum class VarType : uint16_t {
  Empty,
  Int32,     // int_value
  Text,      // text
  Int32Ref,  // *int_ref
  TextRef,   // *text_ref
};

struct Variant {
  VarType type = VarType::Empty;
  int32_t int_value = 0;
  Bstr text;
  int32_t* int_ref = nullptr;
  Bstr* text_ref = nullptr;

  static Variant Int(int32_t value) {
    Variant v;
    v.type = VarType::Int32;
    v.int_value = value;
    return v;
  }
  static Variant Text(Bstr value) {
    Variant v;
    v.type = VarType::Text;
    v.text = std::move(value);
    return v;
  }
  static Variant NullText() { return Text(std::nullopt); }
  static Variant IntRef(int32_t* target) {
    Variant v;
    v.type = VarType::Int32Ref;
    v.int_ref = target;
    return v;
  }
  static Variant TextRef(Bstr* target) {
    Variant v;
    v.type = VarType::TextRef;
    v.text_ref = target;
    return v;
  }
};

struct DispParams {
  std::vector<Variant> args;
};

// Invoke flags: what the caller means by the name.
constexpr uint16_t DISPATCH_METHOD = 0x1;
constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;

// The id GetIDsOfNames gives a name it does not know.
constexpr int32_t DISPID_UNKNOWN = -1;

}  // namespace quay
