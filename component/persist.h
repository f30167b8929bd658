// Persistence: IStream, a sequence of bytes a host reads and writes, and IPersistStreamInit,
// through which a control saves its properties to a stream and loads them back.
//
// Only what the controls here use: sequential Read and Write. A short Read is not an error of
// the stream (it answers S_FALSE with the count read); the loader decides. Thread-safety is
// that of the implementing object.
#pragma once

#include <cstdint>

#include "component/unknown.h"

namespace quay {

class IStream : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("0000000C-0000-0000-C000-000000000046");

  // Reads up to `size` bytes; *read (when given) gets the count. S_FALSE when fewer came.
  [[nodiscard]] virtual HRESULT Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  [[nodiscard]] virtual HRESULT Write(const void* buffer, uint32_t size, uint32_t* written) = 0;

 protected:
  ~IStream() = default;
};

class IPersist : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("0000010C-0000-0000-C000-000000000046");

  [[nodiscard]] virtual HRESULT GetClassID(Guid* clsid) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistStreamInit : public IPersist {
 public:
  static constexpr Guid kIid = MakeGuid("7FD52380-4E07-101B-AE2D-08002B2EC713");

  // S_OK when changed since the last save or load, else S_FALSE.
  [[nodiscard]] virtual HRESULT IsDirty() = 0;
  [[nodiscard]] virtual HRESULT Load(IStream* stream) = 0;
  [[nodiscard]] virtual HRESULT Save(IStream* stream, bool clear_dirty) = 0;
  [[nodiscard]] virtual HRESULT GetSizeMax(uint64_t* size) = 0;
  // Starts from the defaults instead of a stream.
  [[nodiscard]] virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

}  // namespace quay
