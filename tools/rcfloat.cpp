/*
 * Runs the shared driver on one static rcfloat_coder; its result is returned.
 */
#include "coders/float/rcfloat.hpp"
#include "frame/driver.hpp"

static rk::rcfloat_coder coder;

int main(int argc, char** argv) { return rk::tool_driver<rk::rcfloat_coder>::main(coder, argc, argv); }
