/*
 * Tests the CDEF expression compiler and evaluator. It runs a table of expressions over two
 * one-row variables a and b, runs one program over several rows, checks the message for each
 * refused expression, and checks the stack-depth limit.
 */
#include "graph/rpn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rrd/rrd.h"

namespace {

// Expected values equal to U are checked with std::isnan, since NaN never equals itself.
const double U = NAN;

// Runs expression over variables a and b (one row each).
double run(const char* expression, double a, double b) {
  rpn_program program;
  std::vector<std::string> names = {"a", "b"};
  // EXPECT rather than ASSERT, so a refused case is reported and the rest of the table still runs.
  // The error text shows why it was refused.
  EXPECT_EQ(rpn_compile(expression, names, &program), 0)
      << expression << ": " << (error_text_get() ? error_text_get() : "");
  // The order matches names, so variable index 0 reads a and index 1 reads b.
  std::vector<const double*> inputs = {&a, &b};
  // Preset so that a result rpn_run never wrote shows up as a wrong value.
  double result = -12345;
  rpn_run(program, inputs, 1, &result);
  return result;
}

struct eval_case {
  const char* expression;
  double a, b;
  double expected;  // NaN: unknown expected
};

TEST(RpnTest, EvaluatesOperatorsAndUnknownValues) {
  const eval_case cases[] = {
      {"a,b,+", 2, 3, 5},
      {"a,b,-", 2, 3, -1},
      {"a,b,*", 2, 3, 6},
      {"a,b,/", 3, 2, 1.5},
      {"a,b,/", 3, 0, U},  // division by zero leaves a gap, not an infinity
      {"a,b,%", 7, 4, 3},
      {"a,b,LT", 1, 2, 1},
      {"a,b,LT", 2, 2, 0},
      {"a,b,GT", 3, 2, 1},
      {"a,b,GT", 2, 3, 0},
      {"a,b,LE", 2, 2, 1},
      {"a,b,GE", 1, 2, 0},
      {"a,b,EQ", 2, 2, 1},
      {"a,b,NE", 2, 2, 0},
      {"a,b,MIN", 4, -1, -1},
      {"a,b,MAX", 4, -1, 4},
      {"a,10,20,IF", 1, 0, 10},
      {"a,10,20,IF", 0, 0, 20},
      {"a,UN", U, 0, 1},
      {"a,UN", 0, 0, 0},
      {"a,b,+", U, 1, U},
      {"a,b,LT", U, 1, U},
      {"a,b,MAX", 5, U, U},
      {"a,1,2,IF", U, 0, U},
      // Each channel counted as 0 where it is unknown, then added.
      {"a,UN,0,a,IF,b,UN,0,b,IF,+", U, 7, 7},
      {"a,UN,0,a,IF,b,UN,0,b,IF,+", 4, U, 4},
      {"a,UN,0,a,IF,b,UN,0,b,IF,+", U, U, 0},
      {"a,UN,0,a,IF,b,UN,0,b,IF,+", 4, 7, 11},
      {"UNKN", 0, 0, U},
      {"INF,ISINF", 0, 0, 1},
      {"NEGINF,0,LT", 0, 0, 1},
      {"a,-2.5e1,ABS,*", 2, 0, 50},
      {"a,DUP,*", 3, 0, 9},
      {"a,b,EXC,-", 2, 3, 1},
      {"a,b,POP", 2, 3, 2},
  };
  for (const eval_case& c : cases) {
    double got = run(c.expression, c.a, c.b);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.expression << " a=" << c.a << " b=" << c.b << " got " << got;
    } else {
      EXPECT_DOUBLE_EQ(got, c.expected) << c.expression << " a=" << c.a << " b=" << c.b;
    }
  }
}

TEST(RpnTest, RunsOverEveryRow) {
  std::vector<std::string> names = {"in", "out"};
  rpn_program program;
  ASSERT_EQ(rpn_compile("in,out,+,8,*", names, &program), 0);
  // Row 1 has an unknown in, so its sum is unknown. Rows 0 and 2 give (1+2)*8 = 24 and (3+0.5)*8 =
  // 28.
  const double in[] = {1, U, 3};
  const double out[] = {2, 2, 0.5};
  double result[3];
  rpn_run(program, {in, out}, 3, result);
  EXPECT_DOUBLE_EQ(result[0], 24);
  EXPECT_TRUE(std::isnan(result[1]));
  EXPECT_DOUBLE_EQ(result[2], 28);
}

TEST(RpnTest, RefusesBadExpressionsWithAMessage) {
  // 'nan' is refused because read_number rejects the letter n and no variable has that name. In
  // "a,b,1,IF,IF" the first IF leaves one value, which is too few for the second.
  const struct {
    const char* expression;
    const char* message;
  } cases[] = {
      {"a,c,+", "unknown term 'c' in CDEF expression 'a,c,+'"},
      {"a,,+", "empty term in CDEF expression 'a,,+'"},
      {"", "empty term in CDEF expression ''"},
      {"a,+", "too few values for '+' in CDEF expression 'a,+'"},
      {"a,b,c", "unknown term 'c' in CDEF expression 'a,b,c'"},
      {"a,b", "CDEF expression 'a,b' leaves 2 values instead of one"},
      {"a,POP", "CDEF expression 'a,POP' leaves 0 values instead of one"},
      {"nan", "unknown term 'nan' in CDEF expression 'nan'"},
      {"1x", "unknown term '1x' in CDEF expression '1x'"},
      {"a,b,1,IF,IF", "too few values for 'IF' in CDEF expression 'a,b,1,IF,IF'"},
  };
  std::vector<std::string> names = {"a", "b"};
  for (const auto& c : cases) {
    // Cleared first, so error_text_present shows that the text came from this compile.
    error_text_clear();
    rpn_program program;
    EXPECT_EQ(rpn_compile(c.expression, names, &program), -1) << c.expression;
    ASSERT_TRUE(error_text_present()) << c.expression;
    EXPECT_STREQ(error_text_get(), c.message);
  }
  // Leaves no error text behind for later tests.
  error_text_clear();
}

TEST(RpnTest, LimitsTheStackDepth) {
  // Sixty-four ones fill the stack exactly, and 63 additions fold them back to one value, 64.
  std::string deep = "1";
  for (int i = 1; i < rpn_max_stack; ++i) deep += ",1";
  std::string ok = deep;
  for (int i = 1; i < rpn_max_stack; ++i) ok += ",+";
  rpn_program program;
  EXPECT_EQ(rpn_compile(ok.c_str(), {}, &program), 0);
  double result = 0;
  rpn_run(program, {}, 1, &result);
  EXPECT_DOUBLE_EQ(result, rpn_max_stack);

  // A 65th one pushes the depth past rpn_max_stack before any addition is reached.
  std::string too_deep = deep + ",1";
  for (int i = 0; i < rpn_max_stack; ++i) too_deep += ",+";
  EXPECT_EQ(rpn_compile(too_deep.c_str(), {}, &program), -1);
  EXPECT_NE(std::string(error_text_get()).find("stack entries"), std::string::npos);
  error_text_clear();
}

}  // namespace
