// What one benchmark run found, and the three ways it is shown: a table on the
// terminal, CSV, and a chart drawn by gnuplot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rkbench {

// Speeds of several runs of one direction, in MB/s (10^6 bytes per second)
// of input bytes: the uncompressed size, in both directions.
struct speed {
    double median = 0, min = 0, max = 0;  // 0 when nothing was timed
    // Half the range of the runs, relative to the median: "123 ±2%".
    double spread_percent() const { return median > 0 ? 50.0 * (max - min) / median : 0.0; }
};
speed summarise(std::vector<double> mbps);

struct result {
    std::string file;             // input name
    std::string tool;             // coder tool, or the peer's encode command
    std::string decoder;          // the peer's decode command; empty for coder tools
    bool peer = false;            // a general-purpose compressor for comparison, not our model
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    double ideal_bits = 0;        // coders only: the model's ideal code length, its tables apart
    double side_bits = 0;         // coders only: what the stream spends on its model's tables
    std::string family, model;    // in memory: the method's or peer library's (coder_info, peer_codec)
    speed encode, decode;         // the tool as a whole process, files and start included
    // Coders only: the same coder in memory through the library, no process
    // and no file (coder_info::encode of the input, ::decode of its stream).
    speed memory_encode, memory_decode;
    bool round_trip = false;      // every run exited 0 and decoded to the input (in memory too)
    std::string failure;          // why not, when it failed
    // Not measured, and why ("not built: libhtscodecs-dev absent"); not a failure.
    std::string not_run;

    double bits_per_byte() const { return input_bytes ? 8.0 * output_bytes / input_bytes : 0.0; }
    double ratio() const { return output_bytes ? static_cast<double>(input_bytes) / output_bytes : 0.0; }
    double ideal_bytes() const { return ideal_bits / 8; }
    double side_bytes() const { return side_bits / 8; }
    // What the coder loses against its model: the stream less its tables
    // less the ideal code length.
    double overhead_bytes() const { return output_bytes - side_bytes() - ideal_bytes(); }
    double overhead_percent() const { return ideal_bits > 0 ? 100.0 * overhead_bytes() / ideal_bytes() : 0.0; }
};

// One row per tool over all files: sizes and ideal lengths add up, speeds are
// total input over the sum of the median times (min and max likewise).
std::vector<result> totals(const std::vector<result>& rows, const std::string& name);

void print_table(std::FILE* out, const std::vector<result>& rows);
// The in-memory table: a row per method and peer library, their speeds in
// memory_encode and memory_decode; a row with not_run set says why it has
// no figures.
void print_memory_table(std::FILE* out, const std::vector<result>& rows);
// Writes `content` to `path` as the tools write their outputs (a file put in
// place only when it is whole); false when it cannot.
bool write_whole_file(const std::string& path, const std::string& content);
bool write_csv(const std::string& path, const std::vector<result>& rows);
bool write_memory_csv(const std::string& path, const std::vector<result>& rows);

// Overhead against encode and against decode speed, one mark per coder tool,
// peers as vertical lines at their speeds. Returns false when gnuplot is
// missing or fails, or the chart cannot be written.
bool draw_chart(const std::string& gnuplot, const std::string& png_path, const std::vector<result>& rows,
                const std::string& title, const std::string& work_dir);

}  // namespace rkbench
