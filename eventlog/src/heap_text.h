// Heap copies of terminated strings, released with delete[].
#pragma once

#include <cstring>

inline char* HeapCopy(const char* source) {
  const std::size_t size = std::strlen(source) + 1;
  char* copy = new char[size];
  std::memcpy(copy, source, size);
  return copy;
}
