#include "cli/codec.hpp"
namespace rkcli {
outcome compress(std::FILE*, std::FILE*, const coding&, progress&) { return {false, "not yet"}; }
outcome decompress(std::FILE*, std::FILE*, const coding&, progress&) { return {false, "not yet"}; }
outcome list(std::FILE*, listing&) { return {false, "not yet"}; }
}
