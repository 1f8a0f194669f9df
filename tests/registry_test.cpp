// The registry is the one list of coders: no tool is built around it, and no
// coder is written without being in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>
#include <string>

#include "coders/registry.hpp"

namespace fs = std::filesystem;

namespace {

std::set<std::string> registry_names() {
    std::set<std::string> names;
    rk::registry::for_each([&]<class E>() { names.emplace(E::name); });
    return names;
}

// The names of the record templates a header declares: "struct
// basic_<name>_coder" or "using basic_<name>_coder".
std::vector<std::string> records_declared(const std::string& text) {
    std::vector<std::string> names;
    const std::string head = "basic_", tail = "_coder";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        std::size_t before = at;
        while (before > 0 && text[before - 1] == ' ') --before;
        const bool declared = (before >= 6 && text.compare(before - 6, 6, "struct") == 0) ||
                              (before >= 5 && text.compare(before - 5, 5, "using") == 0);
        if (!declared || before == at) continue;
        std::size_t end = at + head.size();
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                     std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        const std::string word = text.substr(at + head.size(), end - at - head.size());
        if (word.size() > tail.size() && word.compare(word.size() - tail.size(), tail.size(), tail) == 0)
            names.push_back(word.substr(0, word.size() - tail.size()));
    }
    return names;
}

}  // namespace

// A tool built beside the coders' tools but from a hand-made entry file (an
// add_executable of its own) would have no tests, vectors or fuzzing.
TEST(Registry, EveryBuiltToolIsInTheRegistry) {
    const auto names = registry_names();
    for (const auto& e : fs::directory_iterator(RANGEKIT_BIN_DIR)) {
        if (!e.is_regular_file() || access(e.path().c_str(), X_OK) != 0) continue;
        const std::string name = e.path().filename();
        if (name == "rctrace" || name == "rangekit") continue;  // the programs beside the coders' tools
        EXPECT_TRUE(names.count(name)) << "the tool " << name << " is built but is not in coders/registry.hpp: "
                                       << "add a line coder_entry<\"" << name << "\", basic_" << name
                                       << "_coder> there, and build it from that, not from an entry file of its own";
    }
    for (const auto& name : names)
        EXPECT_EQ(access((fs::path(RANGEKIT_BIN_DIR) / name).c_str(), X_OK), 0) << "the tool " << name << " was not built";
}

// Every record template under coders/ (basic_<name>_coder) is a line of the
// registry, and tools/ holds no entry file of a coder: those are made.
TEST(Registry, EveryCoderInTheSourcesIsInTheRegistry) {
    const auto names = registry_names();
    int found = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(RANGEKIT_SOURCE_DIR) / "coders")) {
        if (e.path().extension() != ".hpp") continue;
        std::ifstream f(e.path());
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (const std::string& name : records_declared(text)) {
            ++found;
            EXPECT_TRUE(names.count(name)) << e.path() << " declares the coder basic_" << name
                                           << "_coder, which coders/registry.hpp does not list: add coder_entry<\""
                                           << name << "\", basic_" << name << "_coder> there";
        }
    }
    EXPECT_GE(found, static_cast<int>(names.size()));
    for (const auto& e : fs::directory_iterator(fs::path(RANGEKIT_SOURCE_DIR) / "tools")) {
        // The tools' shared headers sit here too; an entry file of its own
        // would be a tool built another way.
        const std::string file = e.path().filename();
        if (e.path().extension() == ".hpp") continue;
        EXPECT_TRUE(file == "rctrace.cpp" || file == "tool.cpp.in")
            << "tools/" << file << ": a coder's tool is made from tools/tool.cpp.in for its line in coders/registry.hpp";
    }
}
