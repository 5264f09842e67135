// Pieces of the map layer that its tests and fuzz target reach directly.
#pragma once

#include <string_view>

#include "platform/ovw.h"

// Fills `msg` from one event line (its line feed removed): "action NAME MAP" or
// "event N ARG", words separated by blanks, tabs or carriage returns. False, with `msg`
// in an unspecified state, when the line is no event.
bool ovw_parse_event_line(std::string_view line, MSG* msg);
