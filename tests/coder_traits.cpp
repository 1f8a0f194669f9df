// coder_traits: the library's methods and their traits (rangekit::coders()),
// as a JSON array in the JavaScript package's names, for the package's tests
// to hold its coders() against.
#include <cinttypes>
#include <cstdio>

#include <rangekit/rangekit.hpp>

int main() {
    const char* sep = "";
    std::printf("[");
    for (const auto& c : rangekit::coders()) {
        char limit[24] = "null";
        if (c.length_limit != rangekit::no_limit) std::snprintf(limit, sizeof limit, "%" PRIu64, c.length_limit);
        std::printf("%s\n{\"name\":\"%.*s\",\"id\":%u,\"family\":\"%.*s\",\"model\":\"%.*s\",\"tool\":%s,"
                    "\"blockSize\":%" PRIu32 ",\"rescaleThreshold\":%" PRIu32 ",\"maxTotal\":%" PRIu32
                    ",\"rescales\":%s,\"lengthLimit\":%s,\"halvesEarly\":%s,\"mayRefuse\":%s,\"trimsTail\":%s}",
                    sep, static_cast<int>(c.name.size()), c.name.data(), static_cast<unsigned>(c.id),
                    static_cast<int>(c.family.size()), c.family.data(), static_cast<int>(c.model.size()),
                    c.model.data(), c.tool ? "true" : "false", c.block_size,
                    c.rescale_threshold, c.rescale_threshold, c.rescales ? "true" : "false", limit,
                    c.halves_early ? "true" : "false", c.may_refuse ? "true" : "false", c.trims_tail ? "true" : "false");
        sep = ",";
    }
    std::printf("\n]\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
