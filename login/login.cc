/*
 * Puts a password login in front of a CGI program. login_gate first decides whether the program
 * runs under a web server. check_login then checks either the session cookie or a posted form, and
 * both paths end in verify_user against the password file. On success it prints the renewed cookie
 * and the HTML headers, and session_user holds the name; otherwise login_page prints a form that
 * also clears the cookie. form_buffer is shared: it holds the decoded body and then the new cookie
 * value or a message. All times come from login_clock.
 */
#include "login/login.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/security.h"
#include "common/settings.h"
#include "common/text.h"
#include "login/password_file.h"

int web_mode = -1;
long content_length = 0;
char session_user[session_user_size];
char form_buffer[form_buffer_size];
time_t (*login_clock)(time_t*) = time;

namespace {

const char* const version_text = "1.09 2006/06/11";
const char* const doctype = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n";

// Entries 0 to 5 of the message table; entries 6 to 15 are the password file texts.
const char* const page_messages[6] = {
    "",
    "You are not authorised to view this page",
    "You need to login - your session may have expired",
    "The password file is not available - Report to System Administrator",
    "You have logged out",
    "",
};

long now() { return static_cast<long>(login_clock(nullptr)); }

// Leading-digit conversion: optional blanks and sign, then digits; 0 without digits.
// Saturates instead of overflowing.
long leading_number(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  bool negative = false;
  // The sign is consumed before the digits, so "  -42x" yields -42 and a lone "+" yields 0.
  if (*text == '-' || *text == '+') negative = (*text++ == '-');
  long value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    int digit = *text - '0';
    // Tested before the multiply-add, so value * 10 + digit never exceeds LONG_MAX; a too-long
    // digit run returns the limit of its sign at once.
    if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes text for an HTML attribute or comment: markup characters become entities, so the
// text cannot close the attribute or the comment it stands in.
void print_html_text(const char* text) {
  for (; *text; text++) {
    switch (*text) {
      case '&': std::fputs("&amp;", stdout); break;
      case '<': std::fputs("&lt;", stdout); break;
      case '>': std::fputs("&gt;", stdout); break;
      case '"': std::fputs("&quot;", stdout); break;
      case '\'': std::fputs("&#39;", stdout); break;
      default: std::fputc(*text, stdout); break;
    }
  }
}

void copy_bounded(char* dest, size_t dest_size, const char* text, size_t length) {
  // dest_size must be at least 1; longer text is cut so the terminator fits, e.g. 25 bytes into
  // session_user keep 19.
  if (length > dest_size - 1) length = dest_size - 1;
  std::memcpy(dest, text, length);
  dest[length] = '\0';
}

void print_session_headers(const char* cookie_name, const char* value) {
  // Each accepted request sends the cookie again with an expiry session_lifetime seconds ahead.
  // The blank line and doctype follow, so the caller prints only its page.
  std::printf("Set-Cookie:%s=%s;path=/;expires=%s\n", cookie_name, value,
              cookie_expiry_text(static_cast<time_t>(now() + session_lifetime)));
  std::fputs("Content-type: text/html\n\n", stdout);
  std::fputs(doctype, stdout);
}

const char* pwdfile_path() { return settings.pwdfile ? settings.pwdfile : ""; }

// The cookie path: p is the text right after the cookie name.
int check_cookie(const char* p, const char* cookie_name) {
  char time_field[32];
  // A time field without digits reads as 0 and so falls outside the window below.
  get_field(time_field, sizeof time_field, p, ",", 1);
  long cookie_time = leading_number(time_field);
  long current = now();
  // Accepts ages 0 to session_lifetime inclusive: with current 1000, stamps 400 to 1000 pass,
  // while 399 or any future stamp returns 2 (login needed).
  if (cookie_time > current || cookie_time < current - session_lifetime) return 2;

  if (*p == '=') p++;
  const char* comma = std::strchr(p, ',');
  size_t name_length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
  copy_bounded(session_user, sizeof session_user, p, name_length);
  const char* token = "";
  if (comma) {
    const char* second = std::strchr(comma + 1, ',');
    // The token is everything after the second comma; the time between the commas was checked
    // above.
    if (second) token = second + 1;
  }
  if (name_length == 0 || token[0] == '\0') return 2;

  // A name cut to the session text's 19 characters is still too long for a user and
  // is refused as such.
  if (verify_cookie_token(session_user, token, form_buffer, sizeof form_buffer) != 0) return 1;
  // form_buffer now holds the new value "user,time,hex" from verify_user.
  print_session_headers(cookie_name, form_buffer);
  return 0;
}

// Next field of a decoded form, never past the buffer's last byte.
const char* next_field(const char* field) {
  const char* end = field + std::strlen(field);
  // When the terminator is the buffer's last byte the pointer stays on it, so the next comparison
  // sees an empty text and matches no field name.
  return end + 1 < form_buffer + form_buffer_size ? end + 1 : end;
}

int check_form(bool has_cookie, const char* cookie_name) {
  if (!has_cookie && content_length == 0) return 2;
  std::memset(form_buffer, 0, sizeof form_buffer);
  int fields = read_form(form_buffer, sizeof form_buffer, content_length);
  content_length = 0;
  // Exactly two fields are accepted: a third field such as Submit=Login, or a body refused for its
  // length, gives 2.
  if (fields != 2) return 2;

  char password[form_password_size] = "";
  session_user[0] = '\0';
  const char* field = form_buffer;
  // Two passes accept User and Password in either order; a field with any other name leaves field
  // unmoved, so both passes miss and the empty check below returns 2.
  for (int look = 0; look < 2; look++) {
    if (std::strncmp(field, "User=", 5) == 0) {
      const char* value = field + 5;
      // Over 16 characters is refused before copying, which keeps names within session_user and
      // passwords within their 17 bytes.
      if (std::strlen(value) > 16) return 2;
      copy_bounded(session_user, sizeof session_user, value, std::strlen(value));
      field = next_field(field);
    } else if (std::strncmp(field, "Password=", 9) == 0) {
      const char* value = field + 9;
      if (std::strlen(value) > 16) return 2;
      copy_bounded(password, sizeof password, value, std::strlen(value));
      field = next_field(field);
    }
  }
  if (session_user[0] == '\0' || password[0] == '\0') return 2;

  int e = verify_form_login(session_user, password, form_buffer, sizeof form_buffer);
  // Negated so login_page shows the password file's own text for result e.
  if (e != 0) return -e;
  print_session_headers(cookie_name, form_buffer);
  return 0;
}

}  // namespace

const char* login_message(int code) {
  if (code > 0 && code < 6) return page_messages[code];
  // Code -3 gives password_result_text(3); codes at or past -pw_result_count give "".
  if (code < 0 && code > -pw_result_count) return password_result_text(-code);
  return "";
}

int login_gate(const char* /*ignored*/, const char* cookie_name) {
  if (web_mode == -1) web_mode = std::getenv("HTTP_HOST") ? 1 : 0;
  content_length = 0;
  if (!web_mode) return 0;
  if (const char* length = std::getenv("CONTENT_LENGTH")) content_length = leading_number(length);
  // Without a password file the page gets headers only and no login is asked for.
  if (pwdfile_path()[0] == '\0') {
    std::fputs("Content-type: text/html\n\n", stdout);
    std::fputs(doctype, stdout);
    return 0;
  }
  int r = check_login(cookie_name);
  if (r == 0) return 0;
  login_page(r, cookie_name);
  return 1;
}

int check_login(const char* cookie_name) {
  const char* cookie = std::getenv("HTTP_COOKIE");
  const char* p = nullptr;
  if (cookie && cookie[0] != '\0') {
    p = std::strstr(cookie, cookie_name);
    if (p) p += std::strlen(cookie_name);
  }
  // A value starting with "," was cleared by login_page, so it takes the form path, where
  // has_cookie makes check_form read the body even with content_length 0.
  if (p && std::strncmp(p, "=,", 2) != 0) return check_cookie(p, cookie_name);
  return check_form(p != nullptr, cookie_name);
}

int login_page(int code, const char* cookie_name) {
  // The value "," expiring in 100 seconds replaces the session cookie, so every page printed here
  // also logs the browser out.
  std::printf("Set-Cookie:%s=,;path=/;expires=%s\n", cookie_name,
              cookie_expiry_text(static_cast<time_t>(now() + 100)));
  std::fputs("Content-type: text/html\n\n", stdout);
  std::fputs(doctype, stdout);
  std::fputs("<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
             "charset=iso-8859-1\">\n", stdout);
  std::fputs("<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n"
             "<META HTTP-EQUIV=\"Expires\" CONTENT=\"-1\">\n", stdout);
  std::printf("<title>Login - %s</title>\n</head>\n\n", version_text);
  std::fputs("<body BGCOLOR=\"#ececb0\">\n", stdout);

  const char* cookie = std::getenv("HTTP_COOKIE");
  std::fputs("<!-- Cookie = '", stdout);
  print_html_text(cookie ? cookie : "(null)");
  std::fputs("' -->\n", stdout);

  std::fputs("<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">\n", stdout);
  std::fputs("<tr><td valign=\"bottom\" height=\"50\">&nbsp;</td></tr>\n", stdout);
  std::fputs("<tr><td align=\"center\" height=\"50\"><font size=\"3\"><b>Please enter your "
             "User Name and Password.</b></font></td></tr>\n", stdout);

  const char* script = std::getenv("SCRIPT_NAME");
  const char* query = std::getenv("QUERY_STRING");
  // After a logout (code 4) the query is dropped so the form posts to the bare script; otherwise
  // the query is kept, escaped, in the action.
  if (!query || code == 4) query = "";
  std::printf("<tr><td><form action=\"%s%s", script ? script : "", query[0] ? "?" : "");
  print_html_text(query);
  std::fputs("\" name=\"login\" method=\"POST\">\n", stdout);

  if (code != 0) std::printf("<font size=\"3\"><b>%s</b></font></td></tr>\n", login_message(code));
  std::fputs("<tr><td valign=\"bottom\" height=\"20\">&nbsp;</td></tr>\n", stdout);
  std::fputs("<table border=\"1\" align=\"center\">\n<tr>\n", stdout);
  std::fputs("<td align=\"right\"><font size=\"3\"><b>User Name </b></font></td>\n", stdout);
  std::fputs("<td><font size=\"3\"><b><input type=\"text\" size=\"15\" name=\"User\"></b>"
             "</font></td>\n</tr>\n<tr>\n", stdout);
  std::fputs("<td align=\"right\"><font size=\"3\"><b>Password </b></font></td>\n", stdout);
  std::fputs("<td><font size=\"3\"><b><input type=\"password\" size=\"15\" name=\"Password\">"
             "</b></font></td>\n</tr>\n<tr>\n", stdout);
  std::fputs("<td align=\"center\"><font size=\"3\"><b><input type=\"submit\" value=\"Login\">"
             "</b></font></td>\n", stdout);
  std::fputs("<td><font size=\"3\"><b><input type=\"reset\" value=\"Clear All Fields\"></b>"
             "</font></td>\n</tr>\n", stdout);
  std::fputs("</table>\n</form>\n</td>\n</tr>\n</table>\n<script type=\"text/javascript\" "
             "language=\"JavaScript\"><!--\n", stdout);
  std::fputs(" document.login.User.focus()\n//--></script>\n</body>\n<head>\n", stdout);
  std::fputs("<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n"
             "<META HTTP-EQUIV=\"Expires\" CONTENT=\"-1\">\n", stdout);
  std::fputs("</head>\n</html>\n", stdout);
  return 0;
}

int logout(const char* cookie_name) {
  const char* cookie = std::getenv("HTTP_COOKIE");
  if (!cookie) return 2;
  const char* p = std::strstr(cookie, cookie_name);
  // No session when the header or name is missing, or when "=," appears anywhere after the name,
  // the mark of a cleared cookie.
  if (!p || std::strstr(p + std::strlen(cookie_name), "=,")) return 2;
  login_page(4, cookie_name);
  return 0;
}

int verify_user(const char* user, const unsigned char blob[password_blob_size], char* out,
                size_t out_size) {
  any_user = 0;
  if (std::strlen(user) > user_name_max_length) {
    std::snprintf(out, out_size, "ERROR. USER name is too long.");
    return 1;
  }
  FILE* file = std::fopen(pwdfile_path(), "rb");
  if (!file) {
    std::snprintf(out, out_size, "ERROR. Password file could not be opened");
    return 2;
  }
  unsigned char stored[password_blob_size];
  int found = read_password_blob(user, stored, file);
  std::fclose(file);
  // An unknown user and a wrong password give the same result 3 and message.
  if (found != 0 || same_password(blob, stored) != 0) {
    std::snprintf(out, out_size, "User Name or Password incorrect");
    return 3;
  }
  char hex[2 * password_blob_size + 1];
  hex_encode(blob, hex, password_blob_size);
  // The time written here becomes the base of the next request's age check.
  std::snprintf(out, out_size, "%s,%ld,%s", user, now(), hex);
  return 0;
}

int verify_form_login(const char* user, const char* password, char* out, size_t out_size) {
  unsigned char blob[password_blob_size];
  make_password_blob(password, blob);
  return verify_user(user, blob, out, out_size);
}

int verify_cookie_token(const char* user, const char* token, char* out, size_t out_size) {
  unsigned char blob[password_blob_size];
  if (hex_decode(token, blob, password_blob_size) != 0) {
    any_user = 0;
    std::snprintf(out, out_size, "User Name or Password incorrect");
    return 3;
  }
  return verify_user(user, blob, out, out_size);
}

int read_form(char* buffer, size_t buffer_size, long length) {
  return read_form_from(stdin, buffer, buffer_size, length);
}

int read_form_from(FILE* in, char* buffer, size_t buffer_size, long length) {
  if (buffer_size == 0) return 0;
  buffer[0] = '\0';
  if (length <= 0) return 0;
  // The body and its terminator must fit; a longer body is a malformed form.
  if (static_cast<unsigned long>(length) > buffer_size - 1) return 0;
  // fread may return fewer bytes than announced; only those are decoded.
  size_t got = std::fread(buffer, 1, static_cast<size_t>(length), in);
  return decode_form(buffer, got);
}

int decode_form(char* buffer, size_t length) {
  // Decoding never lengthens the text, so write never passes read and the rewrite works in place.
  size_t read = 0;
  size_t write = 0;
  size_t last_field_start = 0;
  int separators = 0;
  while (read < length) {
    char c = buffer[read];
    if (c == '+') {
      buffer[write++] = ' ';
      read++;
    } else if (c == '%' && read + 2 < length &&
               hex_value(buffer[read + 1]) >= 0) {
      int high = hex_value(buffer[read + 1]);
      int low = hex_value(buffer[read + 2]);
      // Example: "%21" gives 2 * 16 + 1 = 33, the character '!'.
      buffer[write++] = static_cast<char>(high * 16 + (low >= 0 ? low : 0));
      read += 3;
    } else if (c == '&') {
      // Each '&' becomes a terminator, so the fields lie one after another as C strings.
      buffer[write++] = '\0';
      separators++;
      last_field_start = write;
      read++;
    } else {
      // Also a '%' without two characters after it, or without a hexadecimal digit
      // after it: kept as it is.
      buffer[write++] = c;
      read++;
    }
  }
  buffer[write] = '\0';
  // "User=a&Password=b" has one separator plus a non-empty last field: 2. "a&" counts 1; an empty
  // body 0.
  return separators + (write > last_field_start ? 1 : 0);
}

void end_page() {
  if (web_mode != 0) std::fputs("</body></HtMl>\n", stdout);
}

void print_escaped(const char* text) {
  if (web_mode == 0) {
    std::fputs(text, stdout);
    return;
  }
  // 249 characters plus the longest replacement fit with room to spare.
  char buffer[256];
  size_t used = 0;
  for (; *text; text++) {
    const char* replacement = nullptr;
    switch (*text) {
      case '\n': replacement = "<br>\n"; break;
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      default: break;
    }
    if (replacement) {
      size_t n = std::strlen(replacement);
      std::memcpy(buffer + used, replacement, n);
      used += n;
    } else {
      buffer[used++] = *text;
    }
    if (used > 249) {
      std::fwrite(buffer, 1, used, stdout);
      used = 0;
    }
  }
  if (used > 0) std::fwrite(buffer, 1, used, stdout);
}

const char* cookie_expiry_text(time_t when) {
  static char text[60];
  // When either conversion fails the text is empty, so the cookie header carries an empty expiry.
  tm parts{};
  if (!gmtime_r(&when, &parts) ||
      std::strftime(text, sizeof text, "%a, %d-%b-%y %H:%M:%S GMT", &parts) == 0) {
    text[0] = '\0';
  }
  return text;
}

void hex_encode(const unsigned char* bytes, char* out, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; i++) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  out[2 * count] = '\0';
}

int hex_decode(const char* text, unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    int high = hex_value(text[2 * i]);
    // Each digit is tested before the next is read, so the terminator stops decoding before
    // anything past it is read.
    if (high < 0) return 1;
    int low = hex_value(text[2 * i + 1]);
    if (low < 0) return 1;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return 0;
}
