// What rangekit says to people, on standard error: "rangekit: FILE: what went
// wrong". -q silences warnings (and the progress line), -qq errors too; the
// exit status tells either way.
#pragma once

#include <string>
#include <string_view>

namespace rkcli {

// 0 normal, 1 no warnings, 2 no errors either (set once, from -q).
extern int quiet_level;

// The name a message gives a file: "(stdin)" / "(stdout)" for "-".
std::string display_name(std::string_view file, bool output = false);

// "rangekit: what"
void error_line(std::string_view what);
// "rangekit: FILE: what"
void file_error(std::string_view file, std::string_view what);
void file_warning(std::string_view file, std::string_view what);

// Clears a progress line that may be showing before anything else is written
// to standard error; progress.cpp registers it.
extern void (*clear_progress)();

}  // namespace rkcli
