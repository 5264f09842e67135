#include "tools/sonarbox/address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

namespace {

// Decimal leading-digit conversion: optional white space and sign, then digits up to the
// first other character; no digits give 0. Saturates instead of overflowing, which keeps
// any over-long number outside 0..255.
long leading_number(const char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = (*text == '-');
    ++text;
  }
  long value = 0;
  while (*text >= '0' && *text <= '9') {
    if (value < 100000) value = value * 10 + (*text - '0');
    ++text;
  }
  return negative ? -value : value;
}

}  // namespace

int parse_dotted_quad(const char* text, uint8_t octets[4]) {
  if (text == nullptr) return 1;
  const size_t length = std::strlen(text);
  if (length < 7 || length > 15) return 1;

  // Scan from the end towards the front; a dot is imagined in front of the first
  // character, so reaching the front closes the first part.
  int parts = 0;
  long part_end = static_cast<long>(length);
  for (long i = part_end - 1; i >= -1; --i) {
    if (i >= 0 && text[i] != '.') continue;
    const long part_start = i + 1;
    if (part_start == part_end) return 1;  // empty part
    if (parts == 4) return 1;               // a fifth part
    const long value = leading_number(text + part_start);
    if (value < 0 || value > 255) return 1;
    octets[3 - parts] = static_cast<uint8_t>(value);
    ++parts;
    part_end = i;
  }
  return parts == 4 ? 0 : 1;
}

int lookup_host(const char* name, uint8_t octets[4]) {
  if (name == nullptr) return 1;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &answer) != 0 || answer == nullptr) return 1;
  int result = 1;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
        entry->ai_addrlen < sizeof(sockaddr_in))
      continue;
    sockaddr_in address;
    std::memcpy(&address, entry->ai_addr, sizeof address);
    std::memcpy(octets, &address.sin_addr.s_addr, 4);  // network order: first octet first
    result = 0;
    break;
  }
  freeaddrinfo(answer);
  return result;
}
