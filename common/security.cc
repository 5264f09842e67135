// The security groups file and the colour palette.
#include "common/security.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"

namespace {

// The built-in colours, entry 0 first.
#define BUILTIN_PALETTE \
    "0000FF", "FF0000", "00FF00", "FFFF00", "FF00FF", "00FFFF", "00009F", "9F0000", "009F00", \
    "9F9F00", "9F009F", "009F9F", "AFAFFF", "FFAFAF", "AFFFAF", "FFFFAF", "FFAFFF", "AFFFFF", \
    "7F7FFF", "FF7F7F", "7FFF7F", "FFFF7F", "FF7FFF", "7FFFFF", "00007F", "7F0000", "007F00", \
    "7F7F00", "7F007F", "007F7F", "0000AF", "AF0000", "00AF00", "AFAF00", "AF00AF", "00AFAF", \
    "DFDF7F", "7FDFDF", "DF7FDF", "7F7FDF", "7FDF7F", "DF7F7F", "7F5FFF", "AF5F7F", "7F5F7F", \
    "AFAF7F", "AF7AFF", "7AFAFF", "3F3F7F", "7F3F3F", "3F7F3F", "7F7F3F", "7F3F7F", "3F7F7F"

// reset_colour_palette copies from this table, so colour_palette can be restored after
// check_security has pointed its first entries at palette_slots.
const char* const builtin_palette[palette_size] = {BUILTIN_PALETTE};

// A replaced entry's own text: six characters and the terminator.
char palette_slots[palette_size][7];

// An empty prefix always matches; a text shorter than the prefix never does.
bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A colour line "<color>RRGGBB</color>": the text may hold no '<' of its own. Texts that
// do not fit a slot (more than six characters) and empty texts are passed over.
bool read_colour(const char* line, char out[7]) {
  // The caller has already checked for the "<color>" start. Any one to six characters are taken as
  // they stand, so "<color>ABC</color>" gives "ABC", while "<color>ABCDEFG</color>" and
  // "<color></color>" are passed over.
  const char* text = line + strlen("<color>");
  const char* end = strchr(text, '<');
  if (end == nullptr || !starts_with(end, "</color>")) return false;
  size_t length = static_cast<size_t>(end - text);
  if (length == 0 || length > 6) return false;
  memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

// A template line "<template name="TYPE">FILE</template>". When TYPE equals the requested
// type and FILE is shorter than template_name_size characters, FILE is copied to out.
void read_template(const char* line, const char* wanted_type, char* out) {
  // The first "name" after the tag start is used, and the spaces and '=' signs after it are
  // skipped.
  const char* p = strstr(line + strlen("<template "), "name");
  if (p == nullptr) return;
  p += 4;
  while (*p == ' ' || *p == '=') ++p;
  const char* type = p;
  const char* type_end = nullptr;
  const char* tag_end = nullptr;
  // When quoted, the type runs to the next '"' and the tag ends at the first '>' after it; when
  // unquoted, the type runs up to '>', so name=graph> gives "graph".
  if (*p == '"') {
    type = p + 1;
    type_end = strchr(type, '"');
    if (type_end == nullptr) return;
    tag_end = strchr(type_end, '>');
  } else {
    type_end = strchr(type, '>');
    tag_end = type_end;
  }
  if (type_end == nullptr || tag_end == nullptr) return;
  size_t type_length = static_cast<size_t>(type_end - type);
  // With wanted_type "graph", <template name="graph">g2.htm</template> copies "g2.htm"; any
  // mismatch leaves out as it was, which is the default set by check_security.
  if (type_length != strlen(wanted_type) || strncmp(type, wanted_type, type_length) != 0) {
    return;
  }
  const char* name = tag_end + 1;
  const char* name_end = strchr(name, '<');
  if (name_end == nullptr || !starts_with(name_end, "</template>")) return;
  size_t name_length = static_cast<size_t>(name_end - name);
  if (name_length >= template_name_size) return;
  memcpy(out, name, name_length);
  out[name_length] = '\0';
}

}  // namespace

const char* colour_palette[palette_size] = {BUILTIN_PALETTE};

int any_user = 0;

// Undoes every colour replacement made by check_security; check_security itself never restores the
// built-in pointers.
void reset_colour_palette() {
  for (int i = 0; i < palette_size; ++i) colour_palette[i] = builtin_palette[i];
}

int check_security(char* user, size_t user_size, const char* host, const char* login,
                   const char* template_type, char* template_file, int login_flag) {
  std::string path = std::string(settings.devcfgdir) + "security.xml";
  // The default "<type>.htm", cut to fit template_name_size, stands unless a matching group's
  // template line replaces it; without the file the caller is granted access with this default.
  snprintf(template_file, template_name_size, "%s.htm", template_type);

  if (access(path.c_str(), F_OK) != 0) return 0;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    printf("Could not open '%s'\n", path.c_str());
    return 1;
  }

  // The leading '>' and the closing tag make the host match a whole element text: host "h" matches
  // "<host>h</host>" but not "<host>ah</host>". The match may sit anywhere on the line.
  const std::string host_pattern = std::string(">") + host + "</host>";
  // Unless a login was given with login_flag set, user is replaced by VANTRELL_USER, cut to
  // user_size. When that variable is unset, any_user becomes 1 and every group's user check
  // passes; nothing in this file sets any_user back to 0, so it carries over to later calls.
  if (!(login_flag != 0 && login != nullptr && login[0] != '\0')) {
    const char* from_environment = getenv("VANTRELL_USER");
    if (from_environment != nullptr) {
      if (user_size > 0) snprintf(user, user_size, "%s", from_environment);
    } else {
      any_user = 1;
    }
  }
  // Unlike the host, the user text must begin its line, after indentation, with exactly this
  // pattern.
  const std::string user_pattern = std::string("<user>") + user + "</user>";

  // Lines before "<groups>" are ignored. Between groups, only a line starting with "<group" opens
  // one and resets its matches. A line starting with "<!--" is skipped in every state, but the
  // skip covers only that one line.
  enum { before_list, between_groups, in_group } state = before_list;
  bool host_matched = false;
  bool user_matched = false;
  int colour_count = 0;
  char line[config_line_size];
  while (fgets(line, sizeof line, f) != nullptr) {
    const char* text = line;
    while (*text == ' ' || *text == '\t') ++text;
    if (starts_with(text, "<!--")) continue;
    if (state == before_list) {
      if (starts_with(text, "<groups>")) state = between_groups;
      continue;
    }
    if (state == between_groups) {
      if (starts_with(text, "<group")) {
        state = in_group;
        host_matched = false;
        user_matched = any_user != 0;
        colour_count = 0;
      }
      continue;
    }
    if (strstr(text, host_pattern.c_str()) != nullptr) {
      host_matched = true;
    } else if (starts_with(text, user_pattern.c_str())) {
      user_matched = true;
    } else if (host_matched && user_matched) {
      if (starts_with(text, "<color>")) {
        char colour[7];
        // Colours replace the entries from 0 upward, at most palette_size of them, and stay
        // redirected to palette_slots after return until reset_colour_palette runs.
        if (colour_count < palette_size && read_colour(text, colour)) {
          memcpy(palette_slots[colour_count], colour, sizeof colour);
          colour_palette[colour_count] = palette_slots[colour_count];
          ++colour_count;
        }
      } else if (starts_with(text, "<template ")) {
        read_template(text, template_type, template_file);
      }
    }
    if (starts_with(text, "</group>")) {
      // Reading stops at the end of the first group that matched both host and user; the end of
      // any other group goes back to looking for the next "<group".
      if (host_matched && user_matched) break;
      state = between_groups;
    }
  }
  fclose(f);
  // any_user alone is enough to return 0, even when no group names the host.
  return (host_matched && user_matched) || any_user != 0 ? 0 : 1;
}
