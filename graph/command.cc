/*
 * Parses a graph command. getopt_long reads the options into graph_command, the first non-option
 * argument becomes the image path, and each later argument is parsed as an element. An element is
 * split at unescaped colons and dispatched on its first field, and it is appended only when its
 * parser succeeds. DEF and CDEF append their names to command->variables, and AREA, LINE, PRINT
 * and CDEF look names up in that list, so an element can use only names defined before it.
 * Failures set the error text and return -1.
 */
#include "graph/command.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "graph/print_format.h"
#include "rrd/rrd.h"

namespace {

// Splits text at every ':' not preceded by '\', turning "\:" into ':' in the fields.
std::vector<std::string> split_fields(std::string_view text) {
  // Starting with one empty field means empty text yields {""}, so fields[0] always exists for the
  // caller. For example, "a\:b:c" gives {"a:b", "c"}.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash not followed by ':' is kept as it is, so "C\:\rrd" becomes "C:\rrd".
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ':') {
      fields.back() += ':';
      ++i;
    } else if (text[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back() += text[i];
    }
  }
  return fields;
}

// Joins fields from index first on with ':' (the parts of a legend or format that held
// an unescaped colon).
std::string join_from(const std::vector<std::string>& fields, size_t first) {
  std::string joined;
  for (size_t i = first; i < fields.size(); ++i) {
    // For example, the fields of "AREA:a#FF0000:x:y" from index 2 give back the legend "x:y".
    if (i > first) joined += ':';
    joined += fields[i];
  }
  return joined;
}

std::string cut_text(std::string text) {
  // Overlong titles, labels and legends are cut to graph_text_max bytes rather than refused.
  if (text.size() > graph_text_max) text.resize(graph_text_max);
  return text;
}

// A name starts with a letter or '_' (so that no name reads as a number in a CDEF).
bool valid_name(std::string_view name) {
  // With graph_name_max at 29, a name holds 1 to 29 bytes. The message says 28 because it counts
  // the letters after the first one.
  if (name.empty() || name.size() > graph_name_max) return false;
  // '-' and digits are allowed only after the first character, so "1e3" and "-x" are refused.
  if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_'))
    return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Reads a whole text as a finite floating-point number.
bool read_double(const char* text, double* value) {
  // strtod on "" would return 0 and leave end at the start, which the end check would pass, so
  // empty text is refused first.
  if (text[0] == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double v = strtod(text, &end);
  // This refuses trailing text such as "3x", ERANGE (overflow, and also underflow such as
  // "1e-400"), and the "inf" and "nan" that strtod accepts.
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool read_int(const char* text, int low, int high, int* value) {
  // Requiring a leading digit refuses the signs and leading spaces that strtol would otherwise
  // accept.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  // The range is checked on the long before narrowing, so the cast to int cannot overflow.
  if (*end != '\0' || errno == ERANGE || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

int find_variable(const graph_command& command, const std::string& name) {
  for (size_t i = command.variables.size(); i-- > 0;) {
    if (command.variables[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Defines element.name as the next variable.
int define_variable(graph_command* command, graph_element* element) {
  if (!valid_name(element->name)) {
    error_text_set("bad variable name '%s' in '%s' (use a letter, then at most %zu letters, "
                   "digits, '_' or '-')", element->name.c_str(), element->text.c_str(),
                   graph_name_max - 1);
    return -1;
  }
  // rpn_reserved_word decides which names a CDEF expression would read as operators, such as
  // "MAX"; such names are refused.
  if (rpn_reserved_word(element->name)) {
    error_text_set("variable name '%s' in '%s' is an operator of CDEF expressions",
                   element->name.c_str(), element->text.c_str());
    return -1;
  }
  if (find_variable(*command, element->name) >= 0) {
    error_text_set("variable '%s' is defined twice ('%s')", element->name.c_str(),
                   element->text.c_str());
    return -1;
  }
  // The index is the name's position in command->variables. Later elements store that index in
  // their own variable field.
  element->variable = static_cast<int>(command->variables.size());
  command->variables.push_back(element->name);
  return 0;
}

// Reads "name#COLOUR" or "name" (colour optional unless required) from field.
int read_named_color(const std::string& field, bool color_required, graph_element* element,
                     std::string* name) {
  size_t hash = field.find('#');
  *name = field.substr(0, hash);
  if (hash == std::string::npos) {
    if (color_required) {
      error_text_set("missing colour in '%s'", element->text.c_str());
      return -1;
    }
    return 0;
  }
  std::string color_text = field.substr(hash + 1);
  // A failed parse leaves element->color at its default and has_color false.
  if (parse_color(color_text, &element->color) != 0) {
    error_text_set("bad colour '%s' in '%s' (use RRGGBB or RRGGBBAA)", color_text.c_str(),
                   element->text.c_str());
    return -1;
  }
  element->has_color = true;
  return 0;
}

int use_variable(const graph_command& command, const std::string& name,
                 graph_element* element) {
  element->variable = find_variable(command, name);
  if (element->variable < 0) {
    error_text_set("unknown variable '%s' in '%s'", name.c_str(), element->text.c_str());
    return -1;
  }
  return 0;
}

int parse_def(const std::vector<std::string>& fields, graph_command* command,
              graph_element* element) {
  // Exactly four fields are required, so "DEF:a=f.rrd:x" (three fields) and "DEF:a:f.rrd:x:MAX"
  // (five) are refused. The first '=' separates the name from the file, so a file name may itself
  // contain '='.
  size_t equals = fields.size() == 4 ? fields[1].find('=') : std::string::npos;
  if (equals == std::string::npos || fields[2].empty()) {
    error_text_set("bad element '%s': use DEF:name=file:source:function",
                   element->text.c_str());
    return -1;
  }
  element->name = fields[1].substr(0, equals);
  element->file = fields[1].substr(equals + 1);
  element->source = fields[2];
  if (element->file.empty()) {
    error_text_set("missing file name in '%s'", element->text.c_str());
    return -1;
  }
  // cf_index sets its own error text, such as "unknown consolidation function 'SUM'", so none is
  // set here.
  element->cf = cf_index(fields[3].c_str());
  if (element->cf < 0) return -1;
  // The name is defined last, so an element that fails earlier adds no name to command->variables.
  return define_variable(command, element);
}

int parse_cdef(std::string_view rest, graph_command* command, graph_element* element) {
  size_t equals = rest.find('=');
  if (equals == std::string_view::npos) {
    error_text_set("bad element '%s': use CDEF:name=expression", element->text.c_str());
    return -1;
  }
  element->name = std::string(rest.substr(0, equals));
  std::string expression(rest.substr(equals + 1));
  // The expression may use every name defined so far, but not its own.
  if (rpn_compile(expression.c_str(), command->variables, &element->program) != 0) return -1;
  // The name is added only after the compile succeeds, which is why the expression cannot see it.
  // "CDEF:c=c,1,+" therefore fails as an unknown term.
  return define_variable(command, element);
}

int parse_hrule(const std::vector<std::string>& fields, graph_element* element) {
  if (fields.size() < 2) {
    error_text_set("bad element '%s': use HRULE:value#colour[:legend]", element->text.c_str());
    return -1;
  }
  std::string value_text;
  // For HRULE the colour is required, and the text before '#' is the value.
  if (read_named_color(fields[1], true, element, &value_text) != 0) return -1;
  // A value like "five", or one that is not finite, is refused here.
  if (!read_double(value_text.c_str(), &element->value)) {
    error_text_set("bad value '%s' in '%s'", value_text.c_str(), element->text.c_str());
    return -1;
  }
  element->legend = cut_text(join_from(fields, 2));
  return 0;
}

int parse_plot(const std::vector<std::string>& fields, const graph_command& command,
               graph_element* element) {
  if (fields.size() < 2) {
    error_text_set("bad element '%s': use %s:name[#colour[:legend]]", element->text.c_str(),
                   fields[0].c_str());
    return -1;
  }
  std::string name;
  if (read_named_color(fields[1], false, element, &name) != 0) return -1;
  if (use_variable(command, name, element) != 0) return -1;
  element->legend = cut_text(join_from(fields, 2));
  // An AREA or LINE without a colour is not drawn, so a legend for it is refused.
  if (!element->legend.empty() && !element->has_color) {
    error_text_set("legend without colour in '%s'", element->text.c_str());
    return -1;
  }
  return 0;
}

int parse_print(const std::vector<std::string>& fields, const graph_command& command,
                graph_element* element) {
  if (fields.size() < 4) {
    error_text_set("bad element '%s': use PRINT:name:function:format", element->text.c_str());
    return -1;
  }
  // Unlike AREA and LINE, the name field takes no colour part.
  if (use_variable(command, fields[1], element) != 0) return -1;
  element->cf = cf_index(fields[2].c_str());
  if (element->cf < 0) return -1;
  // The format is rejoined from field 3 on, so an unescaped colon stays in the format, as in "max:
  // %lf".
  element->format = join_from(fields, 3);
  // check_print_format sets its own "bad PRINT format" error text.
  return check_print_format(element->format.c_str());
}

}  // namespace

int parse_graph_element(const char* text, graph_command* command) {
  // The element is built locally and moved in only on success, so a failure leaves
  // command->elements unchanged.
  graph_element element;
  element.text = text;
  std::vector<std::string> fields = split_fields(text);
  // split_fields always returns at least one field, so fields[0] exists even for "".
  const std::string& kind = fields[0];
  int result = 0;
  if (kind == "DEF") {
    element.kind = element_def;
    result = parse_def(fields, command, &element);
  } else if (kind == "CDEF") {
    element.kind = element_cdef;
    // A second ':' in a CDEF makes more than two fields, as in "CDEF:c=1:2", because expressions
    // hold no colons.
    if (fields.size() != 2) {
      error_text_set("bad element '%s': use CDEF:name=expression", text);
      return -1;
    }
    result = parse_cdef(fields[1], command, &element);
  } else if (kind == "HRULE") {
    element.kind = element_hrule;
    result = parse_hrule(fields, &element);
  } else if (kind == "AREA") {
    element.kind = element_area;
    result = parse_plot(fields, *command, &element);
  } else if (kind == "LINE1" || kind == "LINE2" || kind == "LINE3") {
    element.kind = element_line;
    // kind[4] is the digit of LINE1, LINE2 or LINE3, giving a width of 1 to 3.
    element.line_width = kind[4] - '0';
    result = parse_plot(fields, *command, &element);
  } else if (kind == "PRINT") {
    element.kind = element_print;
    result = parse_print(fields, *command, &element);
  } else {
    error_text_set("unknown graph element '%s'", text);
    return -1;
  }
  if (result != 0) return -1;
  command->elements.push_back(std::move(element));
  return 0;
}

int parse_graph_command(int argc, char** argv, graph_command* command) {
  static const struct option long_options[] = {
      {"imgformat", required_argument, nullptr, 'a'},
      {"start", required_argument, nullptr, 's'},
      {"end", required_argument, nullptr, 'e'},
      {"vertical-label", required_argument, nullptr, 'v'},
      {"title", required_argument, nullptr, 't'},
      {"width", required_argument, nullptr, 'w'},
      {"height", required_argument, nullptr, 'h'},
      {"lower-limit", required_argument, nullptr, 'l'},
      {"upper-limit", required_argument, nullptr, 'u'},
      {nullptr, 0, nullptr, 0}};
  // With opterr at 0, getopt_long prints nothing itself; errors are reported only through
  // error_text_set.
  opterr = 0;
  // In GNU getopt, an optind of 0 forces a full reinitialisation, so the parser can run more than
  // once in one process, as the tests do.
  optind = 0;
  bool title_given = false;
  while (true) {
    // The option string has no leading '+' or '-', so GNU getopt_long moves non-options behind the
    // options. That lets options and elements mix and is why argv may be reordered.
    int option = getopt_long(argc, argv, "a:s:e:v:t:w:h:l:u:", long_options, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'a':
        if (strcmp(optarg, "PNG") != 0) {
          error_text_set("unsupported image format '%s' (only PNG)", optarg);
          return -1;
        }
        break;
      case 's':
        command->start_text = optarg;
        break;
      case 'e':
        command->end_text = optarg;
        break;
      case 'v':
        command->vertical_label = cut_text(optarg);
        break;
      case 't':
        command->title = cut_text(optarg);
        title_given = true;
        break;
      case 'w':
        if (!read_int(optarg, graph_min_width, graph_max_width, &command->width)) {
          error_text_set("width '%s' is not a number of pixels from %d to %d", optarg,
                         graph_min_width, graph_max_width);
          return -1;
        }
        break;
      case 'h':
        if (!read_int(optarg, graph_min_height, graph_max_height, &command->height)) {
          error_text_set("height '%s' is not a number of pixels from %d to %d", optarg,
                         graph_min_height, graph_max_height);
          return -1;
        }
        break;
      case 'l':
      case 'u': {
        double value = 0;
        if (!read_double(optarg, &value)) {
          error_text_set("%s limit '%s' is not a number", option == 'l' ? "lower" : "upper",
                         optarg);
          return -1;
        }
        if (option == 'l') {
          command->has_lower_limit = true;
          command->lower_limit = value;
        } else {
          command->has_upper_limit = true;
          command->upper_limit = value;
        }
        break;
      }
      default: {
        // optind - 1 is usually the argument just refused; the clamp keeps the index inside argv
        // whatever getopt_long left in optind. A final "-s" with no value is also reported as an
        // unknown option.
        int index = optind - 1;
        if (index < 1 || index >= argc) index = argc - 1;
        error_text_set("unknown option '%s'", argv[index]);
      }
        return -1;
    }
  }
  // Writing !(lower < upper) also refuses equal limits, as in -l 5 -u 5. read_double has already
  // refused NaN.
  if (command->has_lower_limit && command->has_upper_limit &&
      !(command->lower_limit < command->upper_limit)) {
    error_text_set("lower limit %g must be below upper limit %g", command->lower_limit,
                   command->upper_limit);
    return -1;
  }
  // After the permutation, argv[optind] is the first non-option argument; an empty one is refused
  // as no file name.
  if (optind >= argc || argv[optind][0] == '\0') {
    error_text_set("no image file name given");
    return -1;
  }
  command->image_path = argv[optind];
  if (!title_given) {
    // Without -t the graph is titled by its image's name ("r1.3-day" for
    // ".../r1-/r1.3-day.png"); -t "" leaves it untitled.
    std::string_view name(command->image_path);
    // Both '/' and '\' count as folder separators, so Windows paths such as
    // "C:\web\r1-\r1.3-week-max.png" give "r1.3-week-max".
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // The size > 4 check keeps a name that is exactly ".png" as it stands.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") name.remove_suffix(4);
    command->title = cut_text(std::string(name));
  }
  // Elements are parsed in argument order, and the first failure stops the loop; elements parsed
  // before it stay in command->elements.
  for (int i = optind + 1; i < argc; ++i) {
    if (parse_graph_element(argv[i], command) != 0) return -1;
  }
  return 0;
}
