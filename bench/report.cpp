/*
 * Reduces timed benchmark runs to speeds and renders the result rows as text tables, CSV files and
 * a gnuplot chart. Repeated timings become a median with its extremes, and rows for several inputs
 * can be folded into one row per tool; the folded rows have the same type as the others, so the
 * printers and writers take them alike. Both tables go through one column-aligning printer, while
 * both CSV writers and the chart end in one whole-file writer whose result they return. Peer rows
 * carry no ideal or overhead, so those places show a dash or stay empty.
 */
#include "bench/report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/process.hpp"
#include "io/output_file.hpp"

namespace rkbench {

// Takes the samples by value because it sorts them. An even count averages the two middle samples:
// 90, 100, 110, 120 give a median of 105. With no samples the default speed comes back, which the
// callers treat as not measured when its median is not positive.
speed summarise(std::vector<double> mbps) {
    speed s;
    if (mbps.empty()) return s;
    std::sort(mbps.begin(), mbps.end());
    const std::size_t n = mbps.size();
    s.median = n % 2 ? mbps[n / 2] : (mbps[n / 2 - 1] + mbps[n / 2]) / 2;
    s.min = mbps.front();
    s.max = mbps.back();
    return s;
}

// Folds the rows into one per tool, in order of first appearance, with the input name replaced by
// the given one. Speeds are combined through time, not averaged: 10 MB at 100 MB/s and 10 MB at 50
// MB/s take 0.1 s and 0.2 s, so the total is 20 / 0.3 = 66.7 MB/s, not 75.
std::vector<result> totals(const std::vector<result>& rows, const std::string& name) {
    std::vector<result> out;
    struct seconds {
        double median = 0, min = 0, max = 0;
    };
    // Per tool: process encode and decode, in-memory encode and decode.
    using four = std::array<seconds, 4>;
    // Pointers to the four speeds in the order that four uses, so one index k serves both. The
    // generic parameter lets the same lambda read from a const row and write into a total.
    auto speeds = [](auto& r) { return std::array{&r.encode, &r.decode, &r.memory_encode, &r.memory_decode}; };
    std::map<std::string, four> time;
    auto add_time = [](seconds& t, const speed& s, std::uint64_t n) {
        // A median of zero means no measurement, and dividing by it would spoil the whole sum.
        if (s.median <= 0) return;
        const double mb = n / 1e6;
        t.median += mb / s.median;
        t.min += mb / s.max;  // the fastest runs give the smallest time
        t.max += mb / s.min;
    };
    for (const auto& r : rows) {
        auto it = std::find_if(out.begin(), out.end(), [&](const result& o) { return o.tool == r.tool; });
        if (it == out.end()) {
            result t;
            t.file = name;
            t.tool = r.tool;
            t.peer = r.peer;
            t.decoder = r.decoder;
            t.family = r.family;
            t.model = r.model;
            t.round_trip = true;
            out.push_back(t);
            // push_back may have moved the elements, so the iterator is taken afresh.
            it = out.end() - 1;
        }
        it->input_bytes += r.input_bytes;
        it->output_bytes += r.output_bytes;
        it->ideal_bits += r.ideal_bits;
        it->side_bits += r.side_bits;
        it->round_trip = it->round_trip && r.round_trip;
        // The first failure text met for a tool is kept; later ones are dropped, though they still
        // clear round_trip.
        if (!r.failure.empty() && it->failure.empty()) it->failure = r.failure;
        const auto s = speeds(r);
        for (std::size_t k = 0; k < s.size(); ++k) add_time(time[r.tool][k], *s[k], r.input_bytes);
    }
    for (auto& t : out) {
        auto to_speed = [&](const seconds& s) {
            speed v;
            const double mb = t.input_bytes / 1e6;
            // Here the extremes swap back: the longest time gives the lowest speed and the
            // shortest time the highest.
            if (s.median > 0) v = {mb / s.median, mb / s.max, mb / s.min};
            return v;
        };
        const auto s = speeds(t);
        for (std::size_t k = 0; k < s.size(); ++k) *s[k] = to_speed(time[t.tool][k]);
    }
    return out;
}

namespace {

// The format must consume exactly one double. Text beyond 63 characters is cut off.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string speed_text(const speed& s) {
    if (s.median <= 0) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f ±%.1f%%", s.median, s.spread_percent());
    return buf;
}

// Display width of UTF-8 text (the ± sign is two bytes, one column).
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the top bits 10 and are skipped, so each code point counts
    // once. "105.0 ±3.2%" is 12 bytes but 11 columns; padding by bytes would shift the cells after
    // it.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

namespace {

// Columns padded to their widest cell, numbers to the right; a blank line
// between the rows of different inputs.
void print_cells(std::FILE* out, const std::vector<std::string>& head, const std::vector<bool>& left,
                 const std::vector<std::vector<std::string>>& cells, const std::vector<result>& rows) {
    // head, left and every row of cells must have the same length, and cells[i] must describe
    // rows[i], since the widths and the group breaks index them in parallel.
    std::vector<std::size_t> width(head.size());
    for (std::size_t c = 0; c < head.size(); ++c) {
        width[c] = columns(head[c]);
        for (const auto& row : cells) width[c] = std::max(width[c], columns(row[c]));
    }
    auto line = [&](const std::vector<std::string>& row) {
        std::string s;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The width is the maximum over the heading and all cells, so this subtraction cannot
            // wrap below zero.
            const std::string pad(width[c] - columns(row[c]), ' ');
            if (c) s += "  ";
            if (c + 1 == row.size() && left[c]) {
                s += row[c];  // no trailing blanks
            } else {
                s += left[c] ? row[c] + pad : pad + row[c];
            }
        }
        std::fprintf(out, "%s\n", s.c_str());
    };
    line(head);
    std::size_t total = 0;
    for (auto w : width) total += w + 2;
    // The sum counts a gap after every column but the last has none: widths 5, 4 and 6 add up to
    // 21, and the rule is 19 long.
    std::fprintf(out, "%s\n", std::string(total - 2, '-').c_str());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Compares neighbours, so rows of one input must stand together to form one block.
        if (i > 0 && rows[i].file != rows[i - 1].file) std::fprintf(out, "\n");
        line(cells[i]);
    }
}

// The reason for not running comes first, because round_trip says nothing about a method that was
// not run.
std::string round_trip_text(const result& r) {
    if (!r.not_run.empty()) return r.not_run;
    return r.round_trip ? "OK" : "FAILED: " + r.failure;
}

}  // namespace

// The heading, the alignment flags and the cells pushed per row are three parallel lists of 13
// entries; a new column needs a place in each.
void print_table(std::FILE* out, const std::vector<result>& rows) {
    const std::vector<std::string> head = {"input",     "tool",        "bytes",     "compressed", "bits/byte",
                                           "ideal",     "overhead",    "over %",    "encode MB/s", "in memory",
                                           "decode MB/s", "in memory", "round trip"};
    const std::vector<bool> left = {true,  true,  false, false, false, false, false,
                                    false, false, false, false, false, true};
    std::vector<std::vector<std::string>> cells;
    for (const auto& r : rows) {
        const bool coder = !r.peer;
        cells.push_back({r.file, r.peer ? r.tool + " (peer)" : r.tool, std::to_string(r.input_bytes),
                         std::to_string(r.output_bytes), fmt("%.3f", r.bits_per_byte()),
                         coder ? fmt("%.1f", r.ideal_bytes()) : "-", coder ? fmt("%+.1f", r.overhead_bytes()) : "-",
                         coder ? fmt("%+.3f", r.overhead_percent()) : "-", speed_text(r.encode),
                         speed_text(r.memory_encode), speed_text(r.decode), speed_text(r.memory_decode),
                         round_trip_text(r)});
    }
    print_cells(out, head, left, cells, rows);
}

// Like print_table but for in-memory methods: the speeds come from the memory fields, and a row
// with a not_run reason shows dashes for its sizes and ratios and the reason in the last column.
void print_memory_table(std::FILE* out, const std::vector<result>& rows) {
    const std::vector<std::string> head = {"input",  "method", "family",   "model",  "bytes",
                                           "compressed", "ratio", "bits/byte", "ideal", "tables",
                                           "overhead", "over %", "encode MB/s", "decode MB/s", "round trip"};
    const std::vector<bool> left = {true,  true,  true,  true,  false, false, false, false,
                                    false, false, false, false, false, false, true};
    std::vector<std::vector<std::string>> cells;
    for (const auto& r : rows) {
        const bool coder = !r.peer, measured = r.not_run.empty();
        // The value is computed before the lambda decides to show it, so ratio() and its kin are
        // also called for rows that were not run.
        auto num = [&](bool show, const char* f, double v) { return show && measured ? fmt(f, v) : "-"; };
        cells.push_back({r.file, r.peer ? r.tool + " (peer)" : r.tool, r.family.empty() ? "-" : r.family,
                         r.model.empty() ? "-" : r.model, measured ? std::to_string(r.input_bytes) : "-",
                         measured ? std::to_string(r.output_bytes) : "-", num(true, "%.3f", r.ratio()),
                         num(true, "%.3f", r.bits_per_byte()), num(coder, "%.1f", r.ideal_bytes()),
                         num(coder, "%.1f", r.side_bytes()), num(coder, "%+.1f", r.overhead_bytes()),
                         num(coder, "%+.3f", r.overhead_percent()), speed_text(r.memory_encode),
                         speed_text(r.memory_decode), round_trip_text(r)});
    }
    print_cells(out, head, left, cells, rows);
}

bool write_whole_file(const std::string& path, const std::string& content) {
    // One buffer shared by all calls, so two calls must not overlap.
    static char buffer[1 << 16];
    rk::output_file out;
    if (!out.open(path.c_str(), nullptr, buffer, sizeof buffer)) return false;
    std::fwrite(content.data(), 1, content.size(), out.stream());
    const bool written = out.close();
    // finish comes first in the expression so that it also runs after a failed close and learns of
    // the failure.
    return out.finish(written) && written;
}

namespace {

// Quotes a field only where a comma, quote or newline needs it, doubling inner quotes: a,"b"
// becomes "a,""b""".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

// Builds the whole text in memory before the output is opened. Each row must yield the 22 fields
// of the heading in the same order.
bool write_csv(const std::string& path, const std::vector<result>& rows) {
    std::ostringstream f;
    f << "input,tool,kind,input_bytes,compressed_bytes,bits_per_byte,ideal_bytes,overhead_bytes,overhead_percent,"
         "encode_mbps_median,encode_mbps_min,encode_mbps_max,decode_mbps_median,decode_mbps_min,decode_mbps_max,"
         "round_trip,memory_encode_mbps_median,memory_encode_mbps_min,memory_encode_mbps_max,"
         "memory_decode_mbps_median,memory_decode_mbps_min,memory_decode_mbps_max\n";
    for (const auto& r : rows) {
        f << csv_field(r.file) << ',' << csv_field(r.tool) << ',' << (r.peer ? "peer" : "coder") << ',' << r.input_bytes
          << ',' << r.output_bytes << ',' << fmt("%.6f", r.bits_per_byte()) << ',';
        if (r.peer)
            f << ",,";
        else
            f << fmt("%.3f", r.ideal_bytes()) << ',' << fmt("%.3f", r.overhead_bytes()) << ','
              << fmt("%.6f", r.overhead_percent());
        f << ',' << fmt("%.3f", r.encode.median) << ',' << fmt("%.3f", r.encode.min) << ','
          << fmt("%.3f", r.encode.max) << ',' << fmt("%.3f", r.decode.median) << ',' << fmt("%.3f", r.decode.min)
          << ',' << fmt("%.3f", r.decode.max) << ',' << (r.round_trip ? "ok" : "failed");
        // Peers have no in-memory figures: empty fields, as for their ideal.
        for (const speed* m : {&r.memory_encode, &r.memory_decode}) {
            if (r.peer)
                f << ",,,";
            else
                f << ',' << fmt("%.3f", m->median) << ',' << fmt("%.3f", m->min) << ',' << fmt("%.3f", m->max);
        }
        f << '\n';
    }
    return write_whole_file(path, f.str());
}

bool write_memory_csv(const std::string& path, const std::vector<result>& rows) {
    std::ostringstream f;
    f << "input,method,kind,family,model,input_bytes,compressed_bytes,ratio,bits_per_byte,ideal_bytes,table_bytes,"
         "overhead_bytes,overhead_percent,encode_mbps_median,encode_mbps_min,encode_mbps_max,decode_mbps_median,"
         "decode_mbps_min,decode_mbps_max,round_trip,note\n";
    for (const auto& r : rows) {
        f << csv_field(r.file) << ',' << csv_field(r.tool) << ',' << (r.peer ? "peer" : "method") << ','
          << csv_field(r.family) << ',' << csv_field(r.model) << ',';
        if (!r.not_run.empty()) {
            // These commas leave the figures from input_bytes to decode_mbps_max empty, so that
            // not-run lands under round_trip and the reason under note. A new figure column needs
            // one more comma here.
            f << ",,,,,,,,,,,,,,not-run," << csv_field(r.not_run) << '\n';
            continue;
        }
        f << r.input_bytes << ',' << r.output_bytes << ',' << fmt("%.6f", r.ratio()) << ','
          << fmt("%.6f", r.bits_per_byte()) << ',';
        if (r.peer)
            f << ",,,";
        else
            f << fmt("%.3f", r.ideal_bytes()) << ',' << fmt("%.3f", r.side_bytes()) << ','
              << fmt("%.3f", r.overhead_bytes()) << ',' << fmt("%.6f", r.overhead_percent());
        for (const speed* m : {&r.memory_encode, &r.memory_decode})
            f << ',' << fmt("%.3f", m->median) << ',' << fmt("%.3f", m->min) << ',' << fmt("%.3f", m->max);
        f << ',' << (r.round_trip ? "ok" : "failed") << ',' << csv_field(r.failure) << '\n';
    }
    return write_whole_file(path, f.str());
}

// Writes a gnuplot script, runs it and copies the picture to png_path. False means no gnuplot
// path, no measured speed, or a failure in writing the script, drawing or saving. The work
// directory must already exist.
bool draw_chart(const std::string& gnuplot, const std::string& png_path, const std::vector<result>& rows,
                const std::string& title, const std::string& work_dir) {
    if (gnuplot.empty()) return false;
    double lo = 1e300, hi = 0;
    for (const auto& r : rows)
        for (const speed* s : {&r.encode, &r.decode})
            if (s->median > 0) {
                lo = std::min(lo, s->median);
                hi = std::max(hi, s->median);
            }
    // Without a positive speed lo is still 1e300 and a log axis has no range to show.
    if (hi <= 0) return false;
    // In a single-quoted gnuplot string a quote is written twice, and backslashes stay literal.
    auto esc = [](const std::string& s) {
        std::string e;
        for (char c : s) e += c == '\'' ? std::string("''") : std::string(1, c);
        return e;
    };
    // gnuplot draws into the work directory; the chart is then written as
    // the tools write their outputs, so that a failed write is seen and
    // leaves no partial chart.
    const std::string script = work_dir + "/chart.gp", drawn = work_dir + "/chart.png";
    std::ofstream f(script);
    f << "set terminal pngcairo size 1400,620 font 'sans,10'\n"
      << "set output '" << esc(drawn) << "'\n"
      << "$coders << EOD\n";
    for (const auto& r : rows)
        if (!r.peer)
            f << '"' << r.tool << "\" " << r.encode.median << ' ' << r.decode.median << ' ' << r.overhead_bytes()
              << '\n';
    f << "EOD\n"
      << "set multiplot layout 1,2 title '" << esc(title) << "'\n"
      << "set logscale x\n"
      << "set xrange [" << lo / 1.6 << ':' << hi * 1.6 << "]\n"
      << "set xtics (";
    // 1-2-5 steps, readable on a log scale
    bool first = true;
    // Starts at the decade at or below the left edge: for lo = 80 the edge is 50, so ticks begin
    // at 10. Ticks outside the range are not drawn.
    for (double decade = std::pow(10.0, std::floor(std::log10(lo / 1.6))); decade < hi * 1.6; decade *= 10)
        for (double m : {1.0, 2.0, 5.0}) {
            f << (first ? "" : ", ") << m * decade;
            first = false;
        }
    // The overhead in bytes on an asinh scale: linear within a byte of 0,
    // logarithmic beyond, so that coders a byte or two off the ideal stand
    // apart from one another and from those hundreds or thousands of bytes
    // off, and a coder a fraction of a byte below the ideal (the ideal is a
    // sum of logarithms, the stream whole bytes) still has a place.
    double top = 1, bottom = 0;
    for (const auto& r : rows)
        if (!r.peer) {
            top = std::max(top, r.overhead_bytes());
            bottom = std::min(bottom, r.overhead_bytes());
        }
    // A largest overhead of 40 gives a top of 121 and ticks at 1, 10 and 100. With nothing below
    // zero the bottom is -1.5, which leaves room for a tick at -1.
    top = top * 3 + 1;  // room for the marks, on the asinh scale
    bottom = bottom * 3 - 1.5;
    f << ")\n"
      << "set nonlinear y via asinh(y) inverse sinh(y)\n"
      << "set yrange [" << bottom << ':' << top << "]\n"
      << "set ytics (0";
    for (double t = 1; t <= top; t *= 10) f << ", " << t;
    for (double t = 1; -t >= bottom; t *= 10) f << ", " << -t;
    f << ")\n"
      << "set grid\n"
      << "set key outside right top vertical box spacing 1.3\n"
      << "set ylabel 'overhead over the ideal code length of the model, bytes (asinh scale)'\n";
    // One series per coder, each with its own colour and open mark, named in
    // the key with its overhead: open marks of different shapes stay visible
    // where coders of nearly equal speed and overhead fall on one another.
    static const char* colours[] = {"#1f5fa8", "#d1495b", "#2e8b57", "#c98a1a", "#7b4fa3", "#333333"};
    static const int marks[] = {6, 4, 8, 10, 12, 14};  // circle, square, triangles, diamond, pentagon
    static const double sizes[] = {2.6, 2.2, 2.0, 2.0, 2.4, 1.8};
    constexpr std::size_t styles = std::size(marks);
    // The three style tables are indexed by the same i % styles, so they must grow together. A
    // seventh coder takes the first style again.
    static_assert(std::size(colours) == styles && std::size(sizes) == styles);
    for (int side = 0; side < 2; ++side) {
        // Arrows persist between plots; without this the encode lines of the peers would also
        // appear in the decode plot.
        f << "unset arrow\n";
        f << "set title '" << (side == 0 ? "encode" : "decode") << "'\n"
          << "set xlabel '" << (side == 0 ? "encode" : "decode") << " speed, MB/s of uncompressed bytes (log scale)'\n";
        // Peers as vertical lines, each with its own dash pattern and named
        // in the key: labels beside lines of nearly equal speed would overlap.
        std::ostringstream peer_keys;
        int p = 0;
        for (const auto& r : rows)
            if (r.peer) {
                const double x = side == 0 ? r.encode.median : r.decode.median;
                if (x <= 0) continue;
                static const int dash_types[] = {2, 4, 5, 3};  // dashes, dash-dot, dash-dot-dot, dots
                const int dt = dash_types[p % std::size(dash_types)];
                const char* grey = "gray30";
                f << "set arrow from " << x << ", graph 0 to " << x << ", graph 1 nohead dt " << dt << " lw 1.5 lc rgb '"
                  << grey << "'\n";
                // Arrows have no key entry, so a NaN curve that draws nothing supplies one with
                // the same dash and colour. Each entry starts with a comma because it follows the
                // coders in the plot command.
                peer_keys << ", NaN with lines dt " << dt << " lw 1.5 lc rgb '" << grey << "' title '"
                          << esc(side == 0 || r.decoder.empty() ? r.tool : r.decoder) << " (peer)'";
                ++p;
            }
        f << "plot ";
        // Counts coders, not rows, to match the order in which they were written to $coders.
        std::size_t i = 0;
        for (const auto& r : rows) {
            if (r.peer) continue;
            char overhead[64];
            std::snprintf(overhead, sizeof overhead, "%+.1f B", r.overhead_bytes());
            // every ::i::i selects a single data row, counted from 0. The third coder has i = 2
            // and on the encode side reads columns 2 and 4 of that row.
            f << (i ? ", " : "") << "$coders every ::" << i << "::" << i << " using " << (side == 0 ? 2 : 3)
              << ":4 with points pt " << marks[i % styles] << " ps " << sizes[i % styles] << " lw 2 lc rgb '"
              << colours[i % styles] << "' title '" << esc(r.tool) << "  " << overhead << "'";
            ++i;
        }
        f << peer_keys.str() << "\n";
    }
    f << "unset multiplot\n";
    // Closing flushes the script before gnuplot reads it, and a write error that shows up only
    // then is caught by the check that follows.
    f.close();
    if (!f) return false;
    if (run_process({gnuplot, script}).exit_code != 0) return false;
    std::ifstream png(drawn, std::ios::binary);
    std::ostringstream content;
    content << png.rdbuf();
    // Streaming an empty or unopened file sets the fail bit on content, so a missing or empty
    // picture returns false and png_path is not touched.
    return png && content && write_whole_file(png_path, content.str());
}

}  // namespace rkbench
