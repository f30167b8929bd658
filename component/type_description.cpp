/*
 * Answers questions about the constant method tables by scanning them in order, so the first match
 * wins. Pointers handed out lead into those tables, and null means no match.
 */
#include "component/type_description.h"

#include "shared/text.h"

namespace quay {

size_t MethodDesc::PassedCount() const {
  size_t count = 0;
  for (const ParamDesc& p : params) {
    // Out parameters count too: with parameters in, out, out and out-retval the answer is 3.
    if (!p.IsRetval()) ++count;
  }
  return count;
}

const ParamDesc* MethodDesc::Retval() const {
  for (const ParamDesc& p : params) {
    if (p.IsRetval()) return &p;
  }
  return nullptr;
}

const MethodDesc* InterfaceDesc::FindById(int32_t dispid) const {
  for (const MethodDesc& m : methods) {
    if (m.dispid == dispid) return &m;
  }
  return nullptr;
}

const MethodDesc* InterfaceDesc::FindByName(std::u16string_view name) const {
  for (const MethodDesc& m : methods) {
    if (EqualsIgnoreCase(m.name, name)) return &m;
  }
  return nullptr;
}

}  // namespace quay
