// A temporary directory for one test, removed with its files at the end.
#pragma once

#include "common/testkit.h"

class test_dir : public testkit::temp_dir {
 public:
  test_dir() : testkit::temp_dir("graph_test") {}
};
