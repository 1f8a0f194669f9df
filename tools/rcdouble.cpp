/*
 * Runs the shared driver on one static rcdouble_coder; its result is returned.
 */
#include "coders/float/rcdouble.hpp"
#include "frame/driver.hpp"

static rk::rcdouble_coder coder;

int main(int argc, char** argv) { return rk::tool_driver<rk::rcdouble_coder>::main(coder, argc, argv); }
