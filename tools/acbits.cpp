/*
 * Hands the command line to the shared driver with one static coder and returns its result as the
 * exit status.
 */
#include "coders/bits/acbits.hpp"
#include "frame/driver.hpp"

static rk::acbits_coder coder;

int main(int argc, char** argv) { return rk::tool_driver<rk::acbits_coder>::main(coder, argc, argv); }
