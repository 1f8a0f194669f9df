// The coders rctrace knows: every coder of the registry, each with its
// trace entry (its shape and register list), kept beside the coder as
// coders/<family>/<name>_trace.hpp. CMake finds those files by the coders'
// names and gathers them in trace_entries.hpp; a coder without one stops the
// build with a message saying what to write.
#pragma once

#include "coders/registry.hpp"
#include "trace/registers.hpp"
#include "trace_entries.hpp"
