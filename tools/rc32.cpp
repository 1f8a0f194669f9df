/*
 * Passes one static rc32_coder and the arguments to the shared driver.
 */
#include "coders/int/rc32.hpp"
#include "frame/driver.hpp"

static rk::rc32_coder coder;

int main(int argc, char** argv) { return rk::tool_driver<rk::rc32_coder>::main(coder, argc, argv); }
