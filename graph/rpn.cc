/*
 * Compiles comma-separated reverse-polish CDEF expressions into a flat list of terms and evaluates
 * that list once per row. rpn_compile resolves each term against, in order, the operator table,
 * the named constants, decimal numbers and then the caller's variable names. It also follows the
 * stack depth through each operator's pops and pushes, so rpn_run can index its fixed-size stack
 * without any checks. rpn_run is therefore meant only for programs that rpn_compile accepted, with
 * the variables given in the same order as the names used to compile them.
 */
#include "graph/rpn.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "rrd/rrd.h"

namespace {

// Unknown values travel as this NaN through both compiling and running.
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// pops and pushes feed only the depth check in rpn_compile, while rpn_run writes out each
// operator's stack effect by hand, so the table and the run loop must agree.
struct named_term {
  const char* name;
  rpn_term_kind kind;
  int pops;    // operands taken
  int pushes;  // results left
};

// Searched before the constants, numbers and variables, so an operator spelling always wins over a
// variable of the same name.
constexpr named_term operators[] = {
    {"+", rpn_add, 2, 1},          {"-", rpn_subtract, 2, 1},
    {"*", rpn_multiply, 2, 1},     {"/", rpn_divide, 2, 1},
    {"%", rpn_modulo, 2, 1},       {"LT", rpn_less, 2, 1},
    {"LE", rpn_less_equal, 2, 1},  {"GT", rpn_greater, 2, 1},
    {"GE", rpn_greater_equal, 2, 1}, {"EQ", rpn_equal, 2, 1},
    {"NE", rpn_not_equal, 2, 1},   {"MIN", rpn_minimum, 2, 1},
    {"MAX", rpn_maximum, 2, 1},    {"IF", rpn_if, 3, 1},
    {"UN", rpn_unknown_test, 1, 1}, {"ISINF", rpn_infinite_test, 1, 1},
    {"ABS", rpn_absolute, 1, 1},   {"DUP", rpn_duplicate, 1, 2},
    {"POP", rpn_pop, 1, 0},        {"EXC", rpn_exchange, 2, 2},
};

struct named_constant {
  const char* name;
  double value;
};

// A matched constant compiles to an rpn_number term that carries this value, so at run time it is
// just a pushed number.
const named_constant constants[] = {
    {"UNKN", unknown},
    {"INF", std::numeric_limits<double>::infinity()},
    {"NEGINF", -std::numeric_limits<double>::infinity()},
    {"PI", M_PI},
};

// A whole term that reads as a decimal number (strtod's syntax, but no "nan"/"inf"
// spellings, which are the constants' job).
bool read_number(std::string_view term, double* value) {
  // 63 characters plus the terminator fill the 64-byte buffer, and a longer term is never treated
  // as a number.
  if (term.empty() || term.size() > 63) return false;
  // Only a sign, a dot or a digit may start a number, which keeps names such as 'a' or 'e' away
  // from strtod.
  char first = term[0];
  if (!(first == '-' || first == '+' || first == '.' || (first >= '0' && first <= '9')))
    return false;
  char buffer[64];
  memcpy(buffer, term.data(), term.size());
  buffer[term.size()] = '\0';
  // The letters n, i and x would let strtod read nan, inf or hexadecimal spellings. The letter 'e'
  // stays allowed, so -2.5e1 reads as -25.
  if (strpbrk(buffer, "nNiIxX") != nullptr) return false;
  char* end = nullptr;
  double v = strtod(buffer, &end);
  // The whole term must be used up: strtod stops after "1.5" in "1.5a", so that term is refused,
  // and a lone "." uses nothing.
  if (end == buffer || *end != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

// Checks the same two tables that rpn_compile searches before variable names, so a reserved name
// could never be reached as a variable.
bool rpn_reserved_word(const std::string& name) {
  for (const named_term& op : operators) {
    if (name == op.name) return true;
  }
  for (const named_constant& c : constants) {
    if (name == c.name) return true;
  }
  return false;
}

int rpn_compile(const char* expression, const std::vector<std::string>& names,
                rpn_program* program) {
  // On failure, terms keeps only the terms compiled before the bad one.
  program->terms.clear();
  std::string_view rest(expression);
  // The number of values the terms so far would leave on the stack.
  int depth = 0;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view term = rest.substr(0, comma);
    // Catches an empty expression, a leading or trailing comma, and two commas in a row.
    if (term.empty()) {
      error_text_set("empty term in CDEF expression '%s'", expression);
      return -1;
    }
    // Defaults to a number term, so a matched constant only needs its value set.
    rpn_term compiled{rpn_number, 0.0, -1};
    int pops = 0;
    int pushes = 1;
    bool found = false;
    for (const named_term& op : operators) {
      if (term == op.name) {
        compiled.kind = op.kind;
        pops = op.pops;
        pushes = op.pushes;
        found = true;
        break;
      }
    }
    if (!found) {
      for (const named_constant& c : constants) {
        if (term == c.name) {
          compiled.value = c.value;
          found = true;
          break;
        }
      }
    }
    // Numbers are tried before variable names, so a name that reads as a number is never looked
    // up.
    if (!found && read_number(term, &compiled.value)) found = true;
    if (!found) {
      // A later definition of the same name wins, as it shadows the earlier one.
      for (size_t i = names.size(); i-- > 0;) {
        if (term == names[i]) {
          compiled.kind = rpn_variable;
          compiled.variable = static_cast<int>(i);
          found = true;
          break;
        }
      }
    }
    if (!found) {
      error_text_set("unknown term '%.*s' in CDEF expression '%s'",
                     static_cast<int>(term.size()), term.data(), expression);
      return -1;
    }
    // Checked before the depth moves: in "a,+" the depth is 1 when '+' needs 2.
    if (depth < pops) {
      error_text_set("too few values for '%.*s' in CDEF expression '%s'",
                     static_cast<int>(term.size()), term.data(), expression);
      return -1;
    }
    // Only values and DUP raise the depth. Sixty-four pushed ones reach exactly rpn_max_stack, and
    // a 65th is refused.
    depth += pushes - pops;
    if (depth > rpn_max_stack) {
      error_text_set("CDEF expression '%s' needs more than %d stack entries", expression,
                     rpn_max_stack);
      return -1;
    }
    program->terms.push_back(compiled);
    // The last term has no comma after it.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // "a,b" ends at depth 2 and "a,POP" at 0. rpn_run reads its result from the bottom entry, so
  // exactly one value must remain.
  if (depth != 1) {
    error_text_set("CDEF expression '%s' leaves %d values instead of one", expression,
                   depth);
    return -1;
  }
  return 0;
}

namespace {

// Comparisons give 1 or 0, or unknown when either side is unknown.
double compare(rpn_term_kind kind, double a, double b) {
  // Checked first because IEEE comparisons with NaN are false (true for !=), which would turn an
  // unknown into 0 or 1.
  if (std::isnan(a) || std::isnan(b)) return unknown;
  bool r = false;
  switch (kind) {
    case rpn_less: r = a < b; break;
    case rpn_less_equal: r = a <= b; break;
    case rpn_greater: r = a > b; break;
    case rpn_greater_equal: r = a >= b; break;
    case rpn_equal: r = a == b; break;
    // Of the kinds rpn_run sends here, only rpn_not_equal reaches this branch.
    default: r = a != b; break;
  }
  return r ? 1.0 : 0.0;
}

}  // namespace

void rpn_run(const rpn_program& program, const std::vector<const double*>& variables,
             size_t row_count, double* result) {
  // Sized by the same limit that rpn_compile enforces, and reused for every row.
  double stack[rpn_max_stack];
  for (size_t row = 0; row < row_count; ++row) {
    int top = 0;  // number of entries; rpn_compile proved the depths safe
    for (const rpn_term& t : program.terms) {
      switch (t.kind) {
        case rpn_number:
          stack[top++] = t.value;
          break;
        case rpn_variable:
          // The index was assigned by rpn_compile from the names list, so variables must follow
          // that order and hold at least row_count values.
          stack[top++] = variables[t.variable][row];
          break;
        case rpn_unknown_test:
          // UN, ISINF and ABS replace the top entry in place and leave the depth unchanged.
          stack[top - 1] = std::isnan(stack[top - 1]) ? 1.0 : 0.0;
          break;
        case rpn_infinite_test:
          stack[top - 1] = std::isinf(stack[top - 1]) ? 1.0 : 0.0;
          break;
        case rpn_absolute:
          stack[top - 1] = std::fabs(stack[top - 1]);
          break;
        case rpn_duplicate:
          stack[top] = stack[top - 1];
          ++top;
          break;
        case rpn_pop:
          --top;
          break;
        case rpn_exchange: {
          double b = stack[top - 1];
          stack[top - 1] = stack[top - 2];
          stack[top - 2] = b;
          break;
        }
        // a is the condition, below b and c. An unknown condition gives unknown, while an unknown
        // b or c passes through if it is chosen.
        case rpn_if: {
          double c = stack[--top];
          double b = stack[--top];
          double a = stack[top - 1];
          stack[top - 1] = std::isnan(a) ? unknown : (a != 0.0 ? b : c);
          break;
        }
        default: {
          // b is the top entry and a the one below it, so "a,b,-" with 2 and 3 gives -1.
          double b = stack[--top];
          double a = stack[top - 1];
          double r;
          switch (t.kind) {
            case rpn_add: r = a + b; break;
            case rpn_subtract: r = a - b; break;
            case rpn_multiply: r = a * b; break;
            // A zero divisor gives unknown instead of the infinity or NaN that the division would
            // produce.
            case rpn_divide: r = b == 0.0 ? unknown : a / b; break;
            case rpn_modulo: r = b == 0.0 ? unknown : std::fmod(a, b); break;
            case rpn_minimum:
              // Needs its own NaN check, since a < b is false when either side is NaN and would
              // quietly pick one side.
              r = (std::isnan(a) || std::isnan(b)) ? unknown : (a < b ? a : b);
              break;
            case rpn_maximum:
              r = (std::isnan(a) || std::isnan(b)) ? unknown : (a > b ? a : b);
              break;
            default: r = compare(t.kind, a, b); break;
          }
          stack[top - 1] = r;
          break;
        }
      }
    }
    // A compiled program leaves exactly one entry, at index 0.
    result[row] = stack[0];
  }
}
