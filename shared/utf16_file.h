// Whole-file helpers shared by the readers and writers of the system's UTF-16 files (schema
// files and the server file): the path as this platform opens it, a whole-file read in one
// piece, the byte order mark check and the UTF-16LE encoding of a text.
//
// Free functions without state; thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "shared/unique_file.h"

namespace quay {

// The path as this platform opens it: UTF-8, with every "\" turned into "/" (both separate).
std::string NativePath(std::u16string_view path);

// fopen of NativePath(path); null with errno set when it fails.
UniqueFile OpenFile(std::u16string_view path, const char* mode);

// Reads the whole file from its start, its size in one read. Returns 0, or -1 with `error`
// replaced by SystemErrorText when fewer bytes arrive than the file's size.
int ReadWholeFile(std::FILE* file, std::string& bytes, std::u16string& error);

// The text of a file that must begin with FF FE: the complete 16-bit units after the mark, up
// to the first zero unit (a trailing odd byte is ignored). False when the file has fewer than 3
// bytes or does not begin with the mark.
bool DecodeUtf16File(std::string_view bytes, std::u16string& text);

// The UTF-16 little-endian bytes of `text`, unit for unit (no mark).
std::string EncodeUtf16Le(std::u16string_view text);

}  // namespace quay
