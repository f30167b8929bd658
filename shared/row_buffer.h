// RowBuffer: one data-file row being assembled (writer) or taken apart (reader).
//
// A growable byte buffer with a cursor. The storage is owned by the buffer and kept from row
// to row (Reset keeps it), and grows geometrically, so appends are amortised O(1). Reads never
// go past the valid length: a read that would throws DataFileError, so a row whose fields
// need more than its N bytes is reported instead of read into the next row. Not synchronised.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace quay {

class RowBuffer {
 public:
  RowBuffer() = default;
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  // Cursor and length to 0; the storage stays for the next row.
  void Reset() {
    cursor_ = 0;
    length_ = 0;
  }
  // Cursor to 0, to decode the row a second time.
  void Rewind() { cursor_ = 0; }
  // Gives the storage back when it is larger than `keep` bytes (one very large row is not
  // held for the rows after it). The row's bytes are gone.
  void Release(int32_t keep) {
    if (capacity_ <= keep) return;
    data_.reset();
    capacity_ = 0;
    Reset();
  }

  // Appends `count` bytes from `bytes` (zero bytes when `bytes` is null), preceded by count
  // itself as a 32-bit little-endian integer when `prefixed`. Cursor and length advance.
  void Append(const void* bytes, int32_t count, bool prefixed);
  void AppendInt32(int32_t value) { Append(&value, 4, false); }

  // Reads exactly `count` bytes from `file` onto the end of the buffer. Returns false on a
  // short read (the buffer then holds what arrived).
  bool Fill(std::FILE* file, int32_t count);

  // Copies `count` bytes from the cursor to `out` and advances. Throws DataFileError when
  // fewer than `count` valid bytes remain.
  void Read(void* out, int32_t count);
  int32_t ReadInt32();
  double ReadDouble();
  // Pointer to the next `count` bytes, advancing past them (same check as Read).
  const uint8_t* Take(int32_t count);

  int32_t cursor() const { return cursor_; }
  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }
  int32_t remaining() const { return length_ - cursor_; }
  const uint8_t* data() const { return data_.get(); }

 private:
  void Reserve(int64_t needed);

  int32_t cursor_ = 0;
  int32_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  int32_t length_ = 0;
};

}  // namespace quay
