// Helpers shared by the tests of the graph command builders.
#pragma once

#include <cstring>
#include <string>
#include <vector>

// The texts of a result area, up to its first empty text.
inline std::vector<std::string> area_texts(const char* area, size_t size) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < size && area[at] != '\0') {
    size_t length = strnlen(area + at, size - at);
    texts.emplace_back(area + at, length);
    at += length + 1;
  }
  return texts;
}
