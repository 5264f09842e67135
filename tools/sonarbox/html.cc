/*
 * Copies a string into a stdio stream one character at a time, replacing the four markup
 * characters with references and writing every other byte unchanged.
 */
#include "tools/sonarbox/html.h"

void print_html_text(std::FILE* out, const char* text) {
  if (text == nullptr) return;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&': std::fputs("&amp;", out); break;
      case '<': std::fputs("&lt;", out); break;
      case '>': std::fputs("&gt;", out); break;
      case '"': std::fputs("&quot;", out); break;
      default: std::fputc(*c, out); break;
    }
  }
}
