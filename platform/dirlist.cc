/*
 * Lists a directory as a sorted snapshot. dirlist_open splits the pattern into a directory and a
 * name pattern, reads the directory's entries, keeps those dirlist_match accepts and sorts them.
 * dirlist_next hands the names out one at a time from a stored index, and dirlist_close empties
 * the listing. The match supports '*' and '?' and backtracks to the last '*' only.
 */
#include "platform/dirlist.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

bool dirlist_match(const char* name_pattern, const char* name) {
  // "*.*" is the conventional "every file" pattern; it also matches names without a dot.
  if (std::strcmp(name_pattern, "*.*") == 0) return true;
  // Iterative wildcard match with one backtracking point for the last '*'.
  const char* p = name_pattern;
  const char* n = name;
  const char* star_p = nullptr;
  const char* star_n = nullptr;
  // Take "a*b" against "axxbxb": the 'b' at index 3 matches first, the 'x' after it then fails, so
  // the star is stretched until the final 'b' ends both texts together.
  while (*n != '\0') {
    if (*p == '*') {
      star_p = ++p;
      star_n = n;
    } else if (*p == '?' || (*p != '\0' && *p == *n)) {
      ++p;
      ++n;
    } else if (star_p != nullptr) {
      p = star_p;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Stars left at the end match an empty rest, so "*" matches "" and "**x" matches "x".
  return *p == '\0';
}

int dirlist_open(dir_listing* listing, const char* pattern) {
  // Resetting first makes a reused listing start empty, including when the directory cannot be
  // opened.
  listing->names.clear();
  listing->next = 0;
  const char* slash = std::strrchr(pattern, '/');
  std::string directory;
  const char* name_pattern = pattern;
  if (slash == nullptr) {
    directory = ".";
  } else {
    // The directory keeps its slash: "/data/if*" gives "/data/" and "if*", and "/x" gives "/" and
    // "x".
    directory.assign(pattern, static_cast<size_t>(slash - pattern) + 1);
    name_pattern = slash + 1;
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return 1;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (dirlist_match(name_pattern, name)) listing->names.emplace_back(name);
  }
  closedir(dir);
  // std::string compares as unsigned bytes, which is the order wanted here.
  std::sort(listing->names.begin(), listing->names.end());
  return 0;
}

const char* dirlist_next(dir_listing* listing) {
  if (listing->next >= listing->names.size()) return nullptr;
  // The pointer refers into the listing's own strings and stays valid only as long as the names
  // vector is left unchanged.
  return listing->names[listing->next++].c_str();
}

void dirlist_close(dir_listing* listing) {
  listing->names.clear();
  // shrink_to_fit releases the memory itself, not just the size.
  listing->names.shrink_to_fit();
  listing->next = 0;
}
