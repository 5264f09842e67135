// Reverse-polish expressions of CDEF elements: terms separated by commas, each a number,
// a constant, a variable defined earlier in the command, or an operator.
//
// Unknown values (NaN) propagate: arithmetic, comparisons, MIN, MAX and IF with an unknown
// operand (or condition) give unknown. UN turns unknown into 1 and anything else into 0,
// so "x,UN,0,x,IF" counts an unknown x as 0. Division by zero gives unknown.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Deepest stack an expression may use.
constexpr int rpn_max_stack = 64;

enum rpn_term_kind {
  rpn_number,    // pushes value
  rpn_variable,  // pushes the current row of variable index
  rpn_add, rpn_subtract, rpn_multiply, rpn_divide, rpn_modulo,
  rpn_less, rpn_less_equal, rpn_greater, rpn_greater_equal, rpn_equal, rpn_not_equal,
  rpn_minimum, rpn_maximum,
  rpn_if,        // a,b,c,IF: b when a is non-zero, else c
  rpn_unknown_test,   // UN
  rpn_infinite_test,  // ISINF
  rpn_absolute,       // ABS
  rpn_duplicate, rpn_pop, rpn_exchange  // DUP, POP, EXC
};

struct rpn_term {
  rpn_term_kind kind;
  double value;  // rpn_number
  int variable;  // rpn_variable: index into the caller's variable list
};

struct rpn_program {
  std::vector<rpn_term> terms;
};

// Compiles expression, whose variables are looked up in names (index = variable index).
// The expression must leave exactly one value and stay within rpn_max_stack entries.
// Returns 0, or -1 with the error text set (unknown term, too few operands, too deep,
// more than one result).
int rpn_compile(const char* expression, const std::vector<std::string>& names,
                rpn_program* program);

// True when name is an operator or constant of the language (such a name cannot be used
// for a variable).
bool rpn_reserved_word(const std::string& name);

// Runs program once per row: variables[i] points at row_count values of variable i.
// Writes row_count results into result.
void rpn_run(const rpn_program& program, const std::vector<const double*>& variables,
             size_t row_count, double* result);
