// The security groups file devcfgdir + "security.xml", which decides whether a user may
// see a device and picks that user's graph colours and page template, and the colour
// palette that the graph commands read.
#pragma once

#include <cstddef>

constexpr int palette_size = 54;
// Room for a template file name: at most 255 characters and the terminator.
constexpr size_t template_name_size = 256;

// The colour palette: six hexadecimal digits, red, green, blue, without '#'. A group of
// the security file replaces entries from the first on, for the rest of the process.
extern const char* colour_palette[palette_size];

// While non-zero every group admits every user. check_security sets it when no user name
// is known; the web login sets and clears it.
extern int any_user;

// Puts the palette back to its built-in colours.
void reset_colour_palette();

// Decides whether user may see host. When login_flag is non-zero and login is not empty
// the given user name counts; otherwise the name comes from VANTRELL_USER and is written
// into user (cut to user_size - 1), and when that variable does not exist any_user is set.
// template_file (template_name_size bytes) receives template_type + ".htm", or the file
// of the admitting group's matching template. Returns 0 when access is allowed (no
// security file, an admitting group, or any_user), 1 when refused or the file cannot be
// opened ("Could not open '%s'\n").
int check_security(char* user, size_t user_size, const char* host, const char* login,
                   const char* template_type, char* template_file, int login_flag);
