#pragma once
// The console as Python holds it: the class behind vintara.NES. The module
// defines its members; vintara_tools._native receives NES objects through
// pybind11's shared registry of types, which knows a type by its name, so
// both see this one declaration.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "wrapper.h"

namespace vintara {

// The name under which the module leaves, in pybind11's data shared by the
// extensions, its builder of consoles from images in memory: a Python
// callable (image, name, home, quiet) -> NES that vintara_tools._native calls.
// (The module itself shows only NES and Controller.)
constexpr const char* CONSOLE_BUILDER = "vintara.console_from_image";

// The unit plus the Controller objects plugged into its two ports, kept
// alive while the console may read them and released when they are replaced
// or the console goes.
struct Console : NESUnit {
    pybind11::object plugged[2];
    // The console's own Python object while its run thread exists, as a
    // running threading.Thread is kept: a running console is never freed, so
    // its run thread is never ended from inside a deallocation (which may be
    // the cycle collector's, on any thread, the run thread's own included).
    // Taken by start, released once the thread has ended (stop, or the
    // interpreter's exit). The cycle collector is not shown this reference.
    pybind11::object running_self;

    Console();
    explicit Console(const char* path);
    Console(const uint8_t* bytes, size_t size, const std::string& name, const std::optional<std::string>& home);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    // Ends the run thread before the components go.
    ~Console();

private:
    void enlist();
};

}  // namespace vintara
