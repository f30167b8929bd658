// MemoryStream: an IStream over bytes held in memory, for hosts and tests that save a
// control's state and load it into another. Reads start at the beginning and go on where the
// previous read stopped; writes append. Single-threaded, like the controls that use it.
#pragma once

#include <string>

#include "component/object.h"
#include "component/persist.h"

namespace quay {

class MemoryStream : public Object<IStream> {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] HRESULT Read(void* buffer, uint32_t size, uint32_t* read) override;
  [[nodiscard]] HRESULT Write(const void* buffer, uint32_t size, uint32_t* written) override;

  const std::string& bytes() const { return bytes_; }
  void Rewind() { position_ = 0; }

 protected:
  void* FindInterface(const Guid& iid) override;

 private:
  std::string bytes_;
  size_t position_ = 0;
};

}  // namespace quay
