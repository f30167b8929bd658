// TypeInfo: the ITypeInfo a dispatch object hands out, serving a compiled-in description.
//
// Created per GetTypeInfo call and owned by its references; as a live object it keeps its
// library loaded, so the description it points into stays valid. Any thread may call.
#pragma once

#include "component/dispatch.h"
#include "component/object.h"

namespace quay {

class TypeInfo : public Object<ITypeInfo> {
 public:
  explicit TypeInfo(const TypeLibDesc& lib) : lib_(lib) {}

  [[nodiscard]] HRESULT GetTypeAttr(const InterfaceDesc** desc) override;
  [[nodiscard]] HRESULT GetContainingTypeLib(const TypeLibDesc** lib) override;
  [[nodiscard]] HRESULT GetDocumentation(int32_t memid, std::u16string* name,
                                         std::u16string* help) override;
  [[nodiscard]] HRESULT GetIDsOfNames(const std::u16string* names, uint32_t count,
                                      int32_t* ids) override;

  // Answers GetTypeInfo of a dispatch object described by `lib`.
  [[nodiscard]] static HRESULT Create(const TypeLibDesc& lib, uint32_t index, ITypeInfo** info);

 protected:
  void* FindInterface(const Guid& iid) override;

 private:
  const TypeLibDesc& lib_;
};

}  // namespace quay
