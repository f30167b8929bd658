// UniqueFile: a stdio stream that is closed when its owner lets go of it.
//
// For streams whose close result does not matter (readers, or a writer that has flushed and
// checked already); a writer that must know whether its data reached the file releases the
// stream and closes it itself. Move-only, one owner at a time.
#pragma once

#include <cstdio>
#include <memory>

namespace quay {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace quay
