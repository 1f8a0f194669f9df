/*
 * Builds the measuring plan in order: one row per chosen method, then command rows, peer programs
 * and peer libraries. Binaries are looked up through the two function arguments, so a caller can
 * substitute its own lookups. Rows keep pointers into the two spans, whose elements must outlive
 * the plan.
 */
#include "bench/contenders.hpp"

#include <algorithm>

namespace rkbench {

plan make_plan(std::span<const coder_tool> methods, std::span<const peer_codec> libraries, const plan_options& o,
               bool (*executable)(const std::string&), std::string (*on_path)(const std::string&)) {
    plan p;
    std::vector<const coder_tool*> with_tool;
    for (const auto& m : methods) {
        const std::string name(m.name);
        // Filtering comes before the counters, so an excluded method counts neither as wanted nor
        // as not built.
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), name) == o.only.end()) continue;
        // Empty command lines make process() false; the row stays memory-only unless a binary is
        // found below.
        contender c{name, name, &m, nullptr, {}, {}};
        if (m.tool && !o.memory_only) {
            ++p.tools_wanted;
            const std::string bin = o.bin_dir + "/" + name;
            if (executable(bin)) {
                ++p.tools_found;
                c.encode = {bin, "e"};
                c.decode = {bin, "d"};
                with_tool.push_back(&m);
            } else {
                p.not_built.push_back(name);
            }
        }
        p.list.push_back(std::move(c));
    }
    if (!o.memory_only) {
        // The command, a row per coder beside the tools, with its default threads.
        if (const std::string rk = o.bin_dir + "/rangekit"; !with_tool.empty() && executable(rk)) {
            // For rc32 this encodes with "--coder rc32", while decoding names no coder. The final
            // true keeps in_memory() false although the coder is set.
            for (const coder_tool* m : with_tool) {
                const std::string name(m->name);
                p.list.push_back({"rangekit " + name, "rangekit " + name, m, nullptr,
                                  {rk, "--coder", name, "-qf", "-o"}, {rk, "-dqf", "-o"}, true});
            }
        }
        if (o.peers) {
            // gzip is looked up only when pigz is not found; zstd is independent of both.
            if (auto pigz = on_path("pigz"); !pigz.empty())
                p.list.push_back({"pigz -H -p 1", "pigz -d -p 1", nullptr, nullptr, {pigz, "-H", "-p", "1", "-c"},
                                  {pigz, "-d", "-p", "1", "-c"}});
            else if (auto gzip = on_path("gzip"); !gzip.empty())
                p.list.push_back({"gzip", "gzip -d", nullptr, nullptr, {gzip, "-c"}, {gzip, "-d", "-c"}});
            if (auto zstd = on_path("zstd"); !zstd.empty())
                p.list.push_back({"zstd -1 -T1", "zstd -d", nullptr, nullptr, {zstd, "-1", "-T1", "-q", "-c"},
                                  {zstd, "-d", "-q", "-c"}});
        }
    }
    // Outside the memory_only test, since libraries start no process.
    if (o.peers)
        for (const auto& l : libraries) p.list.push_back({std::string(l.name), std::string(l.name), nullptr, &l, {}, {}});
    return p;
}

}  // namespace rkbench
