// The two forms of a trace: aligned text for people, CSV for programs.
#pragma once

#include <cstdio>
#include <string>

#include "trace/rans_row.hpp"
#include "trace/row.hpp"

namespace rk::trace {

// Register values as both forms print them: integer registers in hex
// (counts in decimal), padded to `digits` hex digits, floating-point ones as their exact decimal value.
std::string format_value(const number& n, role r, unit_kind u, unsigned digits = 0);
// The exact decimal expansion of a binary32 or binary64 value ("65280.5",
// "16711808.0").
std::string exact_decimal(double v, bool single);
// C99 hex-float form, e.g. 0x1.fe01p+15.
std::string hex_float(double v);

class text_sink : public row_sink {
public:
    explicit text_sink(std::FILE* f) : f_(f) {}
    void begin(const layout& l) override;
    void row(const trace_row& r) override;
    void end(const summary& s) override;
    bool failed() const override { return std::ferror(f_) != 0; }

private:
    std::FILE* f_;
    layout lay_;
    std::vector<int> widths_;  // per register column
    int lower_w_ = 0, width_w_ = 0;
};

class csv_sink : public row_sink {
public:
    explicit csv_sink(std::FILE* f) : f_(f) {}
    void begin(const layout& l) override;
    void row(const trace_row& r) override;
    bool failed() const override { return std::ferror(f_) != 0; }

private:
    std::FILE* f_;
    layout lay_;
};

// The two forms of a rANS method's trace.
class rans_text_sink : public rans_sink {
public:
    explicit rans_text_sink(std::FILE* f) : f_(f) {}
    void begin(const rans_layout& l) override;
    void row(const rans_row& r) override;
    void end(const rans_summary& s) override;
    bool failed() const override { return std::ferror(f_) != 0; }

private:
    std::FILE* f_;
    rans_layout lay_;
};

class rans_csv_sink : public rans_sink {
public:
    explicit rans_csv_sink(std::FILE* f) : f_(f) {}
    void begin(const rans_layout& l) override;
    void row(const rans_row& r) override;
    bool failed() const override { return std::ferror(f_) != 0; }

private:
    std::FILE* f_;
};

}  // namespace rk::trace
