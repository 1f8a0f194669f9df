/*
 * Runs the shared driver on one static rcnocarry_coder; its result is returned.
 */
#include "coders/nocarry/rcnocarry.hpp"
#include "frame/driver.hpp"

static rk::rcnocarry_coder coder;

int main(int argc, char** argv) {
    return rk::tool_driver<rk::rcnocarry_coder>::main(coder, argc, argv);
}
