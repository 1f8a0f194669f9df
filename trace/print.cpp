/*
 * Turns the events of a traced run into output on a C stream, either as aligned text for reading
 * or as comma-separated values for programs, with separate sinks for interval coders and for rANS
 * methods. A sink gets begin with the layout, then one row call per event; the text sinks close
 * with a summary in end. Both interval sinks and the rANS text sink keep the layout from begin and
 * read it later, so begin has to come first. The helpers above the sinks pick the notation of a
 * number from its kind and its register's role. In CSV, header and rows are written by separate
 * code that has to agree on the number and order of fields.
 */
#include "trace/print.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rk::trace {

namespace {

// Fills the buffer from its end, lowest digit first. digits is a minimum: 0x1F with 4 gives
// "0x001F", and zero still gives "0x0". The bound on i keeps two places free for the prefix
// however much padding is asked for; a full 128-bit value needs only 32 digits.
std::string hex_of(u128 v, unsigned digits = 1) {
    char buf[40];
    int i = sizeof buf;
    buf[--i] = 0;
    unsigned n = 0;
    do {
        buf[--i] = "0123456789ABCDEF"[static_cast<unsigned>(v & 15)];
        v >>= 4;
        ++n;
    } while ((v || n < digits) && i > 2);
    buf[--i] = 'x';
    buf[--i] = '0';
    return buf + i;
}

// Written out by hand because printf has no conversion for 128-bit integers. The do loop makes
// zero print as "0", and the largest value has 39 digits, which fits the buffer.
std::string dec_of(u128 v) {
    char buf[48];
    int i = sizeof buf;
    buf[--i] = 0;
    do {
        buf[--i] = static_cast<char>('0' + static_cast<unsigned>(v % 10));
        v /= 10;
    } while (v);
    return buf + i;
}

// Registers of these roles are shown in decimal. value_width and format_value both ask here, so
// the column width and the notation stay in step.
bool counts(role r) { return r == role::carry || r == role::pending; }

// Bits the hex form of a register of this role needs at most.
unsigned hex_bits(const column& c, const coder_shape& s, bool separate_carry) {
    switch (c.what) {
        // Without a separate carry register, low gets one bit above the window, where a carry
        // would show.
        case role::low: return std::min(c.bits, s.window_bits + (separate_carry ? 0 : 1));
        // One bit more than the window, enough to show a width of exactly 2^W: with a 32-bit
        // window that is 0x100000000, nine digits.
        case role::range: return std::min(c.bits, s.window_bits + 1);
        case role::code:
        case role::range_minus_one: return std::min(c.bits, s.window_bits);
        default: return c.bits;
    }
}

// Integer registers take two characters for "0x" plus the bits rounded up to whole hex digits: 33
// bits give (33 + 3) / 4 = 9 digits, so 11 characters. The result is a minimum for printf, which
// pads but does not cut, so a longer floating-point decimal pushes its row to the right and stays
// complete.
int value_width(const column& c, const layout& l) {
    const bool separate_carry =
        std::any_of(l.registers.begin(), l.registers.end(), [](const column& x) { return x.what == role::carry; });
    int w;
    if (c.kind == number::kind::binary32)
        w = 12;
    else if (c.kind == number::kind::binary64)
        w = 20;
    else if (c.what == role::cache)
        w = l.shape.unit == unit_kind::byte ? 4 : 10;
    else if (counts(c.what))
        w = 5;
    else
        w = 2 + static_cast<int>((hex_bits(c, l.shape, separate_carry) + 3) / 4);
    // At least as wide as the name, so that the heading does not overrun its column.
    return std::max(w, static_cast<int>(std::strlen(c.name)));
}

std::string units_text(const trace_row& r, unit_kind u, bool spaced) {
    if (r.units.empty()) return "";
    std::string s;
    // The last past_end units are those from beyond the stream's end, and spaced output puts them
    // in brackets: A1, B2, 00, 00 with past_end 2 prints "A1 B2 [00 00]". The min keeps the
    // unsigned subtraction from wrapping if past_end exceeds the number of units.
    const std::size_t real = r.units.size() - std::min<std::size_t>(r.past_end, r.units.size());
    for (std::size_t i = 0; i < r.units.size(); ++i) {
        if (spaced && i == real) s += s.empty() ? "[" : " [";
        else if (spaced && u == unit_kind::byte && i > 0) s += ' ';
        if (u == unit_kind::byte) {
            s += "0123456789ABCDEF"[r.units[i] >> 4];
            s += "0123456789ABCDEF"[r.units[i] & 15];
        } else {
            s += static_cast<char>('0' + r.units[i]);
        }
    }
    if (spaced && real < r.units.size()) s += ']';
    return s;
}

// Symbol 256 prints as EOF in both forms. Otherwise 65 is "65" in CSV and "0x41 'A'" in text; the
// character is added only for 0x20 to 0x7E, so control bytes cannot upset the table.
std::string symbol_text(std::uint32_t s, bool csv) {
    if (s == 256) return "EOF";
    char buf[16];
    if (csv)
        std::snprintf(buf, sizeof buf, "%u", s);
    else if (s >= 0x20 && s < 0x7F)
        std::snprintf(buf, sizeof buf, "0x%02X '%c'", s, static_cast<char>(s));
    else
        std::snprintf(buf, sizeof buf, "0x%02X", s);
    return buf;
}

// Hex digits a register is padded to: the window for low and code, the
// whole register for the packer.
unsigned pad_of(const column& c, const layout& l) {
    // Zero means no padding. For low and code, a 32-bit window gives 8 digits, so successive rows
    // can be compared digit by digit.
    if (c.kind != number::kind::unsigned_int) return 0;
    if (c.what == role::low || c.what == role::code) return l.shape.window_bits / 4;
    if (c.what == role::packer) return c.bits / 4;
    return 0;
}

// lower and width print like the coder's range; a whole lower step of a
// floating-point coder in decimal, as its width.
std::string narrowing_text(const number& n, const layout& l, unsigned digits = 0) {
    bool floating_range = false;
    for (const auto& c : l.registers)
        if ((c.what == role::range || c.what == role::range_minus_one) && c.kind != number::kind::unsigned_int)
            floating_range = true;
    if (n.k == number::kind::unsigned_int && floating_range) return dec_of(n.u);
    // The range role is passed for lower as well, which makes integers print in hex and not as a
    // decimal count. A number of kind none gives an empty string.
    return format_value(n, role::range, l.shape.unit, digits);
}

// Who halved the model before a symbol, as the CSV names it.
const char* halved_name(const trace_row& r) {
    // Both flags have to be tested together first, or the combined case would be reported as the
    // model's alone.
    if (r.model_halved && r.early_halved) return "model+early";
    if (r.model_halved) return "model";
    if (r.early_halved) return "early";
    return "";
}

// Meant for rows with at least one flag set, as text_sink::row checks before calling: the last
// return takes the early halving for granted.
const char* halved_text(const trace_row& r) {
    if (r.model_halved && r.early_halved)
        return "the model's total passed its threshold, then the coder asked for an early halving (must_rescale)";
    if (r.model_halved) return "the model's total passed its threshold";
    return "the coder asked for an early halving (must_rescale)";
}

// The numbers are those of exit_code in tools/exit_code.hpp, repeated here as literals, so a
// change there has to be made here too.
const char* exit_text(int code) {
    switch (code) {
        case 4: return "a read error";
        case 5: return "a write error";
        case 6: return "a target not below the total: no stream this tool can have written";
        default: return "stopped";
    }
}

}  // namespace

// Prints the value in full, without rounding and without an exponent. Whole numbers keep a ".0",
// so 3 prints as "3.0" and still reads as floating point.
std::string exact_decimal(double v, bool single) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[1600];
    if (v == std::floor(v) && std::fabs(v) < 1e300) {
        std::snprintf(buf, sizeof buf, "%.0f.0", v);
        return buf;
    }
    // A binary value with p significant bits and exponent e (v = f * 2^e,
    // 0.5 <= f < 1) has at most p - e digits after the point, all exact.
    int e = 0;
    std::frexp(v, &e);
    // For 0.375, frexp gives 0.75 * 2^-1, so a double asks for 53 + 1 = 54 digits and the zeros
    // trimmed below leave "0.375".
    int digits = (single ? 24 : 53) - e;
    // The upper limit loses nothing: the lowest bit a double can have is 2^-1074, which needs 1074
    // digits. The lower limit serves whole values from 1e300 up, where the formula goes negative.
    digits = std::clamp(digits, 1, 1100);
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    std::size_t n = std::strlen(buf);
    while (n > 0 && buf[n - 1] == '0') --n;
    // Those huge whole values lose their only decimal to the trimming, so one zero is put back
    // after the point. This may overwrite the terminator, which is why the string is built from a
    // length.
    if (n > 0 && buf[n - 1] == '.') buf[n++] = '0';
    return std::string(buf, n);
}

// The %a form is short and exact, so a program can read back the same value without parsing the
// long decimal.
std::string hex_float(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// The kind picks the notation; the role matters only for integers, and digits pads only the hex
// form. Kind none gives an empty cell.
std::string format_value(const number& n, role r, unit_kind u, unsigned digits) {
    switch (n.k) {
        case number::kind::none: return "";
        case number::kind::binary32: return exact_decimal(n.f, true);
        case number::kind::binary64: return exact_decimal(n.f, false);
        case number::kind::signed_int: {
            if (r == role::cache) {
                char buf[24];
                // In this role a non-negative value is one unit, two hex digits for a byte coder
                // and plain decimal for a bit coder. Negative values are markers, not amounts.
                if (n.s >= 0)
                    std::snprintf(buf, sizeof buf, u == unit_kind::byte ? "0x%02llX" : "%lld", static_cast<long long>(n.s));
                else if (n.s == -1)
                    return "-1";
                else  // the bit coder's start-up marker, as the register holds it
                    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(n.s)));
                return buf;
            }
            if (n.s >= 0) return dec_of(static_cast<u128>(n.s));
            // Adds one before negating and restores it in the wider unsigned type, because
            // negating the lowest signed value directly would overflow. For -5 this is 4 + 1 = 5,
            // with the sign put in front afterwards.
            std::string m = dec_of(static_cast<u128>(-(n.s + 1)) + 1);
            m.insert(m.begin(), '-');
            return m;
        }
        case number::kind::unsigned_int: return counts(r) ? dec_of(n.u) : hex_of(n.u, digits);
    }
    return "";
}

// ---- text ----

void text_sink::begin(const layout& l) {
    lay_ = l;
    widths_.clear();
    // widths_ runs parallel to the layout's registers. The heading and row use one index for both,
    // and the same widths serve the before and the after columns.
    for (const auto& c : l.registers) widths_.push_back(value_width(c, l));
    const column* range = nullptr;
    for (const auto& c : l.registers)
        if (c.what == role::range || c.what == role::range_minus_one) range = &c;
    if (range) {
        // The narrowing columns are sized by passing altered copies of the range column to
        // value_width. With a 32-bit window and a 64-bit register, lower counts as 32 bits and
        // takes 10 characters, while width counts as 33 and takes 11.
        column lc = *range, wc = *range;
        lc.what = role::code;  // lower is below 2^W
        lc.name = "lower";
        wc.what = role::range;
        wc.name = "width";
        lower_w_ = range->kind == number::kind::unsigned_int ? value_width(lc, l) : value_width(wc, l);
        width_w_ = value_width(wc, l);
    } else {
        // Without a range register both columns are just as wide as the words "lower" and "width".
        lower_w_ = width_w_ = 5;
    }

    bool code_taken = false, low_listed = false;
    for (const auto& c : l.registers) {
        code_taken = code_taken || c.what == role::code;
        low_listed = low_listed || c.what == role::low;
    }
    // The heading says "taken from code" only where the registers include code and no low. If both
    // are listed, it says "added to low".
    code_taken = code_taken && !low_listed;
    std::fprintf(f_, "# %.*s %s: one row per symbol; registers before and after narrow_interval, "
                     "the narrowing (lower: %s; width: before renormalisation) and the %s moved\n",
                 static_cast<int>(l.tool.size()), l.tool.data(), l.decoding ? "decoding" : "encoding",
                 code_taken ? "taken from code" : "added to low", l.shape.unit == unit_kind::byte ? "bytes" : "bits");
    // Group labels over the register columns.
    int regs_w = 0;
    for (int w : widths_) regs_w += w + 1;
    // The widths of the five leading columns and the four spaces between them, 44 in all. The
    // formats for the heading and the rows repeat these numbers, so they have to change together.
    const int fixed_w = 9 + 1 + 9 + 1 + 8 + 1 + 6 + 1 + 8;
    const int narrow_w = lower_w_ + 1 + width_w_ + 1 + 5;
    auto label = [&](const char* name, int w) {
        // n is the name with a space on each side, and the dashes fill the rest, the odd one going
        // right: "after" in 20 characters has 6 dashes before it and 7 behind. A group too narrow
        // for its name gets no dashes.
        const int n = static_cast<int>(std::strlen(name)) + 2;
        const int left = std::max(0, (w - n) / 2), right = std::max(0, w - n - left);
        std::fprintf(f_, " %s %s %s", std::string(static_cast<std::size_t>(left), '-').c_str(), name,
                     std::string(static_cast<std::size_t>(right), '-').c_str());
    };
    std::fprintf(f_, "%*s", fixed_w, "");
    label("before", regs_w - 1);
    label("narrowing", narrow_w);
    label("after", regs_w - 1);
    std::fprintf(f_, "\n%9s %-9s %8s %6s %8s |", "pos", "symbol", "cum", "freq", "total");
    for (std::size_t i = 0; i < l.registers.size(); ++i) std::fprintf(f_, " %*s", widths_[i], l.registers[i].name);
    std::fprintf(f_, " | %*s %*s %5s |", lower_w_, "lower", width_w_, "width", "steps");
    for (std::size_t i = 0; i < l.registers.size(); ++i) std::fprintf(f_, " %*s", widths_[i], l.registers[i].name);
    std::fprintf(f_, " | %s\n", l.decoding ? (l.shape.unit == unit_kind::byte ? "bytes read" : "bits read")
                                             : (l.shape.unit == unit_kind::byte ? "bytes written" : "bits written"));
}

void text_sink::row(const trace_row& r) {
    const unit_kind u = lay_.shape.unit;
    auto regs = [&](const std::vector<number>& v) {
        // Goes by the layout and not by the row: a row with fewer values gets blank cells of full
        // width, so the bars after them stay in line.
        for (std::size_t i = 0; i < lay_.registers.size(); ++i)
            std::fprintf(f_, " %*s", widths_[i],
                         i < v.size() ? format_value(v[i], lay_.registers[i].what, u, pad_of(lay_.registers[i], lay_)).c_str() : "");
    };
    using ev = trace_row::event;
    // A stop row carries only the exit code and its reason, so it leaves before any column is
    // printed.
    if (r.what == ev::stop) {
        std::fprintf(f_, "%9s %-9s exit %d: %s\n", "stop", "", r.exit_code, exit_text(r.exit_code));
        return;
    }
    // A halving gets a line of its own ahead of the symbol. It shows the total before the halving
    // and r.total, which is the total this symbol is coded with.
    if (r.what == ev::symbol && (r.model_halved || r.early_halved))
        std::fprintf(f_, "%9llu %-9s total %llu -> %u: %s\n", static_cast<unsigned long long>(r.pos), "halved",
                     static_cast<unsigned long long>(r.halved_from), r.total, halved_text(r));
    if (r.what == ev::symbol) {
        std::fprintf(f_, "%9llu %-9s %8u %6u %8u |", static_cast<unsigned long long>(r.pos),
                     symbol_text(r.symbol, false).c_str(), r.cum, r.freq, r.total);
    } else {
        std::fprintf(f_, "%9s %-9s %8s %6s %8s |", r.what == ev::start ? "start" : "flush", "", "", "", "");
    }
    regs(r.before);
    // A dash marks a symbol whose coder does not tell its narrowing, while start and flush rows,
    // which have none, stay blank. Only lower is padded to the window's digits.
    std::string lower = r.what == ev::symbol ? (r.lower.known() ? narrowing_text(r.lower, lay_, lay_.shape.window_bits / 4) : "-") : "";
    std::string width = r.what == ev::symbol ? (r.width.known() ? narrowing_text(r.width, lay_) : "-") : "";
    // A negative count means the number of steps is not known, and the cell stays blank; zero is a
    // real count and is printed.
    std::string steps = r.steps >= 0 ? std::to_string(r.steps) : "";
    std::fprintf(f_, " | %*s %*s %5s |", lower_w_, lower.c_str(), width_w_, width.c_str(), steps.c_str());
    regs(r.after);
    const std::string units = units_text(r, u, true);
    std::fprintf(f_, " | %s\n", units.empty() ? "-" : units.c_str());
}

// Units past the end are reported only when decoding, since only a reader can run beyond its
// stream. For a bit coder the units are bits, so the stream's size in bytes is given beside them.
void text_sink::end(const summary& s) {
    const bool bits = lay_.shape.unit == unit_kind::bit;
    const auto units = static_cast<unsigned long long>(s.units);
    const auto bytes = static_cast<unsigned long long>(s.bytes);
    if (s.stopped) std::fputs("# stopped after the last symbol shown; so far:\n", f_);
    if (!lay_.decoding)
        std::fprintf(f_, "# stream: %llu bytes written\n", bytes);
    else if (bits)
        std::fprintf(f_, "# %llu bits read: %llu bytes of the stream, %llu bits past its end\n", units, bytes,
                     static_cast<unsigned long long>(s.past_end));
    else
        std::fprintf(f_, "# %llu bytes read: %llu of the stream, %llu past its end\n", units, bytes,
                     static_cast<unsigned long long>(s.past_end));
    if (s.exit_code != 0) std::fprintf(f_, "# exit status %d\n", s.exit_code);
}

// ---- csv ----

void csv_sink::begin(const layout& l) {
    lay_ = l;
    std::fputs("event,pos,symbol,cum,freq,total,halved,halved_from", f_);
    auto regs = [&](const char* suffix) {
        for (const auto& c : l.registers) {
            std::fprintf(f_, ",%s_%s", c.name, suffix);
            // A floating-point register takes two columns, the exact decimal and the hex form. The
            // row writer applies the same test, and both have to change together.
            if (c.kind == number::kind::binary32 || c.kind == number::kind::binary64)
                std::fprintf(f_, ",%s_%s_hex", c.name, suffix);
        }
    };
    regs("before");
    std::fputs(",lower,width", f_);
    for (const auto& c : l.registers)
        if ((c.what == role::range || c.what == role::range_minus_one) && c.kind != number::kind::unsigned_int) {
            std::fputs(",width_hex", f_);
            break;
        }
    std::fputs(",steps", f_);
    regs("after");
    std::fprintf(f_, ",%s,past_end,exit\n", l.shape.unit == unit_kind::byte ? "bytes" : "bits");
}

void csv_sink::row(const trace_row& r) {
    using ev = trace_row::event;
    const unit_kind u = lay_.shape.unit;
    // Indexed by the event's numeric value, so the order has to be that of the enumerators.
    static const char* names[] = {"start", "symbol", "flush", "stop"};
    std::fputs(names[static_cast<int>(r.what)], f_);
    if (r.what == ev::symbol) {
        std::fprintf(f_, ",%llu,%s,%u,%u,%u,%s,", static_cast<unsigned long long>(r.pos), symbol_text(r.symbol, true).c_str(),
                     r.cum, r.freq, r.total, halved_name(r));
        if (r.model_halved || r.early_halved) std::fprintf(f_, "%llu", static_cast<unsigned long long>(r.halved_from));
    } else if (r.what == ev::stop) {
        // Each of the three branches writes seven commas after the event's name, one for each
        // column from pos to halved_from, whether filled or not.
        std::fprintf(f_, ",%llu,,,,,,", static_cast<unsigned long long>(r.pos));
    } else {
        std::fputs(",,,,,,,", f_);
    }
    auto regs = [&](const std::vector<number>& v) {
        for (std::size_t i = 0; i < lay_.registers.size(); ++i) {
            const column& c = lay_.registers[i];
            const bool fp = c.kind == number::kind::binary32 || c.kind == number::kind::binary64;
            if (i < v.size()) {
                std::fprintf(f_, ",%s", format_value(v[i], c.what, u, pad_of(c, lay_)).c_str());
                if (fp) std::fprintf(f_, ",%s", hex_float(v[i].f).c_str());
            } else {
                // A missing value still takes its place, two empty fields for a floating-point
                // register and one for any other, so that later fields stay under their headings.
                std::fputs(fp ? ",," : ",", f_);
            }
        }
    };
    regs(r.before);
    std::fprintf(f_, ",%s,%s", narrowing_text(r.lower, lay_, lay_.shape.window_bits / 4).c_str(), narrowing_text(r.width, lay_).c_str());
    // Repeats the header's test for width_hex, and the break keeps it to one field. The field is
    // there on every row of such a coder but is empty when the width is not known.
    for (const auto& c : lay_.registers)
        if ((c.what == role::range || c.what == role::range_minus_one) && c.kind != number::kind::unsigned_int) {
            std::fprintf(f_, ",%s", r.width.floating() ? hex_float(r.width.f).c_str() : "");
            break;
        }
    if (r.steps >= 0)
        std::fprintf(f_, ",%lld", static_cast<long long>(r.steps));
    else
        std::fputc(',', f_);
    regs(r.after);
    // The units are run together with no mark for those past the end; the past_end field after
    // them says how many of the last ones these are.
    std::fprintf(f_, ",%s,", units_text(r, u, false).c_str());
    if (r.what != ev::stop) std::fprintf(f_, "%llu", static_cast<unsigned long long>(r.past_end));
    std::fputc(',', f_);
    if (r.what == ev::stop) std::fprintf(f_, "%d", r.exit_code);
    std::fputc('\n', f_);
}

// ---- rANS: text ----

namespace {

std::string hex_bytes(const std::vector<std::uint8_t>& b, bool spaced) {
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (spaced && i > 0) s += ' ';
        s += "0123456789ABCDEF"[b[i] >> 4];
        s += "0123456789ABCDEF"[b[i] & 15];
    }
    return s;
}

std::string state_text(std::uint32_t x) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", x);
    return buf;
}

std::string word_text(const rans_row& r) {
    // Whether a word moved is told by the flag and not by the value, because 0x0000 is a possible
    // word.
    if (!r.word) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", r.word_value);
    return buf;
}

// "1 block", "2 blocks".
std::string counted(std::uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// A field of CSV: quoted where it holds a comma or a quote.
std::string csv_field(const std::string& s) {
    // Quotes inside a quoted field are doubled: bad "x", stop becomes "bad ""x"", stop".
    if (s.find_first_of(",\"") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

void rans_text_sink::begin(const rans_layout& l) {
    lay_ = l;
    std::fprintf(f_,
                 "# %.*s %s: rows in the decoder's order, each block's head and then its symbols (symbol i in lane "
                 "i mod %u); a lane's state before the symbol is decoded and after it and the refill, and the word "
                 "the refill reads (the encoder wrote it just before coding the symbol, going from after to before); "
                 "freq and cum out of %u\n",
                 static_cast<int>(l.method.size()), l.method.data(), l.decoding ? "decoding" : "encoding", l.lanes,
                 1u << l.bits);
    std::fprintf(f_, "%9s %4s %-9s %5s %5s | %10s %10s | %s\n", "pos", "lane", "symbol", "cum", "freq", "before",
                 "after", "word");
}

void rans_text_sink::row(const rans_row& r) {
    using ev = rans_row::event;
    switch (r.what) {
        case ev::block: {
            // The payload is the lanes' 4-byte states followed by 16-bit words: 1040 bytes with 8
            // states leave (1040 - 32) / 2 = 504 words. The subtraction is unsigned and counts on
            // payload_bytes covering the states.
            const std::uint64_t words = (r.payload_bytes - 4ull * r.states) / 2;
            std::fprintf(f_,
                         "block %llu at %llu: %u symbols; table %u bytes, %u byte values; payload %u bytes: %u "
                         "states, %llu words\n",
                         static_cast<unsigned long long>(r.block), static_cast<unsigned long long>(r.pos), r.length,
                         r.table_bytes, r.present, r.payload_bytes, r.states, static_cast<unsigned long long>(words));
            return;
        }
        case ev::symbol:
            // before and after follow the decoder's direction even when encoding. A dash in the
            // last column means that the lane needed no refill after this symbol.
            std::fprintf(f_, "%9llu %4u %-9s %5u %5u | %10s %10s | %s\n", static_cast<unsigned long long>(r.pos), r.lane,
                         symbol_text(r.symbol, false).c_str(), r.cum, r.freq, state_text(r.before).c_str(),
                         state_text(r.after).c_str(), r.word ? word_text(r).c_str() : "-");
            return;
        case ev::end:
            // In an end row the block field serves as the number of blocks that came before, and
            // bytes holds what the stream has there.
            std::fprintf(f_, "end at %llu, after %s: %s\n", static_cast<unsigned long long>(r.pos),
                         counted(r.block, "block").c_str(), hex_bytes(r.bytes, true).c_str());
            return;
        case ev::stop:
            // The row's own reason is preferred, and the general text for the exit code steps in
            // only when there is none.
            std::fprintf(f_, "%9s %-9s exit %d: %s\n", "stop", "", r.exit_code,
                         !r.why.empty() ? r.why.c_str() : exit_text(r.exit_code));
            return;
    }
}

void rans_text_sink::end(const rans_summary& s) {
    const auto bytes = static_cast<unsigned long long>(s.bytes);
    if (s.stopped) std::fputs("# stopped after the last symbol shown; so far:\n", f_);
    std::fprintf(f_, "# stream: %llu bytes %s, %s, %s\n", bytes, lay_.decoding ? "read" : "written",
                 counted(s.blocks, "block").c_str(), counted(s.symbols, "symbol").c_str());
    if (s.exit_code != 0) std::fprintf(f_, "# exit status %d\n", s.exit_code);
}

// ---- rANS: csv ----

void rans_csv_sink::begin(const rans_layout&) {
    // The layout is not needed, as the 18 columns are the same for every rANS method.
    std::fputs("event,block,pos,lane,symbol,cum,freq,before,after,word,length,present,table_bytes,payload_bytes,"
               "states,bytes,exit,why\n",
               f_);
}

void rans_csv_sink::row(const rans_row& r) {
    using ev = rans_row::event;
    // Indexed by the event's value like the names in csv_sink::row, but in the order of the rANS
    // events.
    static const char* names[] = {"block", "symbol", "end", "stop"};
    std::fprintf(f_, "%s,%llu,%llu,", names[static_cast<int>(r.what)], static_cast<unsigned long long>(r.block),
                 static_cast<unsigned long long>(r.pos));
    // Seven fields belong to symbols and the five after them to blocks. Each event fills its own
    // group and writes bare commas for the other, which keeps every row at 18 fields.
    if (r.what == ev::symbol)
        std::fprintf(f_, "%u,%u,%u,%u,%s,%s,%s,", r.lane, r.symbol, r.cum, r.freq, state_text(r.before).c_str(),
                     state_text(r.after).c_str(), word_text(r).c_str());
    else
        std::fputs(",,,,,,,", f_);
    if (r.what == ev::block)
        std::fprintf(f_, "%u,%u,%u,%u,%u,", r.length, r.present, r.table_bytes, r.payload_bytes, r.states);
    else
        std::fputs(",,,,,", f_);
    std::fprintf(f_, "%s,", hex_bytes(r.bytes, false).c_str());
    // Only a stop row has an exit code and a reason. The reason is free text and goes through
    // csv_field, so a comma in it cannot split the field.
    if (r.what == ev::stop) std::fprintf(f_, "%d,%s", r.exit_code, csv_field(r.why).c_str());
    else std::fputc(',', f_);
    std::fputc('\n', f_);
}

}  // namespace rk::trace
