// The web login: a login page in front of a CGI program, a session cookie that carries
// the user name, the time of the last check and the enciphered password, and a logout.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "login/cipher.h"

// Seconds a session lives after its last accepted request.
constexpr long session_lifetime = 600;
// Request body and new cookie value room.
constexpr size_t form_buffer_size = 1040;
// User name of the current request: at most 19 characters.
constexpr size_t session_user_size = 20;
// Password text from the form: at most 16 characters.
constexpr size_t form_password_size = 17;
// Room for a cookie value of the form "user,time,<64 hex digits>".
constexpr size_t cookie_value_size = 128;

// -1 until login_gate decides it: 1 when HTTP_HOST is set (under a web server), else 0.
extern int web_mode;
// Body length from CONTENT_LENGTH; the form reading sets it back to 0.
extern long content_length;
extern char session_user[session_user_size];
extern char form_buffer[form_buffer_size];

// The clock of the module (seconds since 1970); time() unless replaced.
extern time_t (*login_clock)(time_t*);

// Message of a page code: a positive code c shows entry c, a negative code -e the text of
// password file result e; "" for 0 and codes outside the table.
const char* login_message(int code);

// 0 when the caller may print its page (headers printed, or not under a web server);
// 1 when the login page has been printed and the caller must stop.
int login_gate(const char* ignored, const char* cookie_name);

// 0 logged in (headers with the renewed cookie printed), 1 not authorised, 2 login
// needed, -e when the form login failed with password file result e.
int check_login(const char* cookie_name);

// Prints the login page (which also ends the session in the browser); returns 0.
int login_page(int code, const char* cookie_name);

// Prints the logout page and returns 0, or prints nothing and returns 2 when there is no
// session to end.
int logout(const char* cookie_name);

// Checks a user and blob against the password file. On success (0) out holds the new
// cookie value; otherwise a message. 1 name too long, 2 file not readable, 3 refused.
int verify_user(const char* user, const unsigned char blob[password_blob_size], char* out,
                size_t out_size);
int verify_form_login(const char* user, const char* password, char* out, size_t out_size);
// The token must start with 64 hexadecimal digits; anything else is refused with 3.
int verify_cookie_token(const char* user, const char* token, char* out, size_t out_size);

// Reads a form body of length bytes from standard input into buffer and decodes it in
// place; returns the number of fields. A body that does not fit the buffer (with its
// terminator) is refused unread: 0 fields.
int read_form(char* buffer, size_t buffer_size, long length);
int read_form_from(FILE* in, char* buffer, size_t buffer_size, long length);
// Decodes length bytes of buffer in place ('+', "%XX", '&' ends a field), terminates the
// result and returns the number of fields. buffer must hold length + 1 bytes.
int decode_form(char* buffer, size_t length);

// Ends a page in web mode.
void end_page();
// Prints text, HTML-escaped in web mode ("<br>\n" for a line end, &amp; &lt; &gt;).
void print_escaped(const char* text);

// The time as "%a, %d-%b-%y %H:%M:%S GMT" in universal time; a static text that the next
// call overwrites.
const char* cookie_expiry_text(time_t when);

// Two upper-case hexadecimal digits per byte; out must hold 2 * count + 1 characters.
void hex_encode(const unsigned char* bytes, char* out, size_t count);
// The inverse; 0 when the text starts with 2 * count hexadecimal digits (either case),
// else 1 (the text is never read past its terminator).
int hex_decode(const char* text, unsigned char* bytes, size_t count);
