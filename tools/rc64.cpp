/*
 * Passes one static rc64_coder and the arguments to the shared driver.
 */
#include "coders/int/rc64.hpp"
#include "frame/driver.hpp"

static rk::rc64_coder coder;

int main(int argc, char** argv) { return rk::tool_driver<rk::rc64_coder>::main(coder, argc, argv); }
