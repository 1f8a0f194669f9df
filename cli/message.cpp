/*
 * Prints the tool's messages to standard error. The public functions only compare the quiet level
 * and then share one helper, which lets a registered hook erase the progress line before it
 * prints.
 */
#include "cli/message.hpp"

#include <cstdio>

namespace rkcli {

int quiet_level = 0;
void (*clear_progress)() = nullptr;

std::string display_name(std::string_view file, bool output) {
    if (file == "-") return output ? "(stdout)" : "(stdin)";
    return std::string(file);
}

namespace {

void line(std::string_view file, std::string_view what) {
    // Null until the first progress object is constructed, so an early message has nothing to
    // clear.
    if (clear_progress) clear_progress();
    if (file.empty())
        std::fprintf(stderr, "rangekit: %.*s\n", static_cast<int>(what.size()), what.data());
    else
        std::fprintf(stderr, "rangekit: %.*s: %.*s\n", static_cast<int>(file.size()), file.data(),
                     static_cast<int>(what.size()), what.data());
}

}  // namespace

void error_line(std::string_view what) {
    if (quiet_level < 2) line({}, what);
}

void file_error(std::string_view file, std::string_view what) {
    if (quiet_level < 2) line(file, what);
}

void file_warning(std::string_view file, std::string_view what) {
    if (quiet_level < 1) line(file, what);
}

}  // namespace rkcli
