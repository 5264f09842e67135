// Directory listing with a wildcard pattern, as the tools that scan the collector's data
// directory use it: every entry of the directory except "." and "..", in byte order of
// the names, so that runs are reproducible.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One listing: a snapshot of the matching names taken when it was opened. Entries that
// appear or disappear while the caller works through it do not change it.
struct dir_listing {
  std::vector<std::string> names;
  size_t next = 0;
};

// Lists the entries matching `pattern`: a directory prefix (everything up to and including
// the last '/', the current directory when there is none) followed by a name pattern in
// which '*' matches any run of characters and '?' any one character. The pattern "*.*"
// matches every name, with or without a dot. Returns 0, or 1 when the directory cannot be
// read (the listing is then empty).
int dirlist_open(dir_listing* listing, const char* pattern);

// The next name of the listing, or nullptr when it is exhausted. The text stays valid
// until dirlist_close.
const char* dirlist_next(dir_listing* listing);

// Releases the listing's names.
void dirlist_close(dir_listing* listing);

// True when `name` matches the name pattern as dirlist_open matches it.
bool dirlist_match(const char* name_pattern, const char* name);
