// Writing text into the report page.
#pragma once

#include <cstdio>

// Writes text with &, <, > and " replaced by their character references, so that words
// from the query or answers from the router can never open markup on the page. Text
// without those characters is written unchanged. A null text writes nothing.
void print_html_text(std::FILE* out, const char* text);
