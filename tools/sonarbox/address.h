// Turning a target or router word into the four octets of an IPv4 address.
#pragma once

#include <cstdint>

// Accepts text of 7 to 15 characters made of exactly four dot-separated parts, each read
// by leading-digit conversion (so "1.2.3.4x" gives 1.2.3.4 and "a.b.c.d" gives 0.0.0.0)
// and each within 0..255. Returns 0 with the octets filled, first octet first; 1 when the
// text is no dotted address (the octets may then be partly filled and are not to be used).
int parse_dotted_quad(const char* text, uint8_t octets[4]);

// Looks a host name up with getaddrinfo (IPv4 only) and stores its first address.
// Returns 0 on success, 1 when the name does not resolve.
int lookup_host(const char* name, uint8_t octets[4]);
