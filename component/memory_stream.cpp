/*
 * Implements the stream over one string, where reading moves a position and writing appends
 * without touching it.
 */
#include "component/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace quay {

HRESULT MemoryStream::Read(void* buffer, uint32_t size, uint32_t* read) {
  if (!buffer && size) return E_POINTER;
  // The position never passes the end, so the subtraction cannot wrap. With 10 bytes, position 8
  // and size 4, this reads 2 and the call answers S_FALSE.
  size_t count = std::min<size_t>(size, bytes_.size() - position_);
  if (count) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  if (read) *read = static_cast<uint32_t>(count);
  return count == size ? S_OK : S_FALSE;
}

HRESULT MemoryStream::Write(const void* buffer, uint32_t size, uint32_t* written) {
  if (!buffer && size) return E_POINTER;
  bytes_.append(static_cast<const char*>(buffer), size);
  if (written) *written = size;
  return S_OK;
}

void* MemoryStream::FindInterface(const Guid& iid) {
  if (iid == IUnknown::kIid || iid == IStream::kIid) return static_cast<IStream*>(this);
  return nullptr;
}

}  // namespace quay
