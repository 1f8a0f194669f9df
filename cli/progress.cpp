/*
 * Keeps one status line on standard error, redrawn in place. update draws it and records its
 * object in a shared pointer, through which the hook registered by the constructor lets other
 * messages erase the line first.
 */
#include "cli/progress.hpp"

#include <cstdio>

#include "cli/message.hpp"

namespace rkcli {

namespace {

progress* showing = nullptr;  // the progress whose line is on the terminal

void clear_showing() {
    if (showing) showing->clear();
}

}  // namespace

std::string human_size(std::uint64_t n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    if (u == 0)
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
    else
        std::snprintf(buf, sizeof buf, v < 10 ? "%.2f %s" : v < 100 ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

progress::progress(bool enabled, std::string name, std::uint64_t total)
    : enabled_(enabled), name_(std::move(name)), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {
    clear_progress = &clear_showing;
}

progress::~progress() { clear(); }

void progress::update(std::uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // A run shorter than a second shows nothing. Redraws are then at least 100 ms apart, but a
    // line that was cleared may return at once.
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100))) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = static_cast<double>(done) / seconds / 1e6;
    std::string line = human_size(done);
    // A total of 0 gives no percentage, which also avoids dividing by it.
    if (total_) {
        line += " of " + human_size(total_);
        char pct[16];
        std::snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * static_cast<double>(done) / static_cast<double>(total_));
        line += pct;
    }
    std::fprintf(stderr, "\rrangekit: %s: %s, %.0f MB/s\033[K", name_.c_str(), line.c_str(), rate);
    std::fflush(stderr);
    shown_ = true;
    showing = this;
}

void progress::clear() {
    // Makes repeated calls harmless, such as the destructor's after a message has cleared the
    // line.
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
    if (showing == this) showing = nullptr;
}

}  // namespace rkcli
