// The type description compiled into a component library: what its type library says.
//
// A library describes itself with constant tables: the library (GUID, version, help text), its
// class and the class's dispatch interface with each method's dispatch id, name, help text and
// parameters (name, type, direction). The tables are static data of the library; pointers into
// them stay valid while the library is loaded, which any live object of it guarantees.
// Everything here is read-only and safe to use from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "component/guid.h"

namespace quay {

enum class ParamType : uint8_t { Int32, Text };

// Direction flags of a parameter. A retval parameter is also out; it is not passed by the
// caller but comes back as the call's result.
enum ParamFlags : uint8_t { kParamIn = 1, kParamOut = 2, kParamRetval = 4 };

struct ParamDesc {
  std::u16string_view name;
  ParamType type;
  uint8_t flags;

  bool IsIn() const { return flags & kParamIn; }
  bool IsOut() const { return flags & kParamOut; }
  bool IsRetval() const { return flags & kParamRetval; }
};

struct MethodDesc {
  int32_t dispid;
  std::u16string_view name;
  std::u16string_view help;
  std::span<const ParamDesc> params;

  // Parameters a late-bound caller passes: all but the retval.
  size_t PassedCount() const;
  // The retval parameter, or null.
  const ParamDesc* Retval() const;
};

struct InterfaceDesc {
  Guid iid;
  std::u16string_view name;
  std::u16string_view help;
  std::span<const MethodDesc> methods;

  const MethodDesc* FindById(int32_t dispid) const;
  // Names are matched without regard to case (ASCII), as late-bound callers expect.
  const MethodDesc* FindByName(std::u16string_view name) const;
};

struct ClassDesc {
  Guid clsid;
  std::u16string_view name;
  std::u16string_view help;
};

struct TypeLibDesc {
  Guid libid;
  std::u16string_view name;
  std::u16string_view help;
  uint16_t major_version;
  uint16_t minor_version;
  const ClassDesc* coclass;
  const InterfaceDesc* interface;  // the class's default dispatch interface
};

}  // namespace quay
