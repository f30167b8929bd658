/*
 * Builds a row by appending at length_ and takes it apart at cursor_, both in one array that
 * Reserve grows. Append leaves the cursor at the end, as does a full Fill into an empty buffer, so
 * Rewind must come before decoding. Every read goes through Take, which holds the only bounds
 * check.
 */
#include "shared/row_buffer.h"

#include <cstring>

#include "shared/data_file.h"

namespace quay {

void RowBuffer::Reserve(int64_t needed) {
  if (needed <= capacity_) return;
  if (needed > INT32_MAX) throw DataFileError(u"error:a data file row is larger than 2 GB\n");
  // Double the storage (at least 256 bytes): n appends cost O(n) copies in all.
  int64_t grown = capacity_ < 128 ? 256 : static_cast<int64_t>(capacity_) * 2;
  // One append can need more than double: at capacity 256 with 1000 needed, 512 is raised to 1000.
  if (grown < needed) grown = needed;
  if (grown > INT32_MAX) grown = INT32_MAX;
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[static_cast<size_t>(grown)]);
  if (length_ > 0) std::memcpy(bigger.get(), data_.get(), static_cast<size_t>(length_));
  data_ = std::move(bigger);
  capacity_ = static_cast<int32_t>(grown);
}

void RowBuffer::Append(const void* bytes, int32_t count, bool prefixed) {
  // A negative count appends no bytes, and its prefix, if asked for, is 0.
  if (count < 0) count = 0;
  Reserve(static_cast<int64_t>(length_) + count + (prefixed ? 4 : 0));
  if (prefixed) {
    std::memcpy(data_.get() + length_, &count, 4);
    length_ += 4;
  }
  if (count > 0) {
    if (bytes) {
      std::memcpy(data_.get() + length_, bytes, static_cast<size_t>(count));
    } else {
      std::memset(data_.get() + length_, 0, static_cast<size_t>(count));
    }
  }
  length_ += count;
  cursor_ = length_;
}

bool RowBuffer::Fill(std::FILE* file, int32_t count) {
  if (count < 0) return false;
  Reserve(static_cast<int64_t>(length_) + count);
  const size_t got = std::fread(data_.get() + length_, 1, static_cast<size_t>(count), file);
  length_ += static_cast<int32_t>(got);
  if (got != static_cast<size_t>(count)) return false;
  cursor_ += count;
  return true;
}

const uint8_t* RowBuffer::Take(int32_t count) {
  // Comparing with what remains, not adding count to cursor_, keeps a huge count from a damaged
  // row from overflowing.
  if (count < 0 || count > length_ - cursor_) {
    throw DataFileError(DataFileFormatWrong(u"a row is shorter than its fields"));
  }
  // Points into the storage, so it is valid only until the buffer grows or releases it.
  const uint8_t* p = data_.get() + cursor_;
  cursor_ += count;
  return p;
}

void RowBuffer::Read(void* out, int32_t count) {
  const uint8_t* p = Take(count);
  if (count > 0) std::memcpy(out, p, static_cast<size_t>(count));
}

int32_t RowBuffer::ReadInt32() {
  int32_t v;
  Read(&v, 4);
  return v;
}

double RowBuffer::ReadDouble() {
  double v;
  Read(&v, 8);
  return v;
}

}  // namespace quay
