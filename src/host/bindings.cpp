// The Python module `vintara`: the classes NES (a console) and Controller.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "ppu.h"
#include "wrapper.h"

namespace py = pybind11;

namespace {

using ByteArray = py::array_t<unsigned char, py::array::forcecast>;

// The colour table shown by colorLookup: a writable copy, so that writes
// through the view never change the picture.
uint8_t palette_copy[64][3];

// The console as Python holds it: the unit plus the Controller objects
// plugged into its two ports, kept alive while the console may read them and
// released when they are replaced or the console goes.
struct Console : NESUnit {
    using NESUnit::NESUnit;
    py::object plugged[2];
};

// A live view of console memory. Its base is the NES object, so the console
// (and the memory) stays alive as long as the array does.
ByteArray console_view(Console& unit, uint8_t* data, py::array::ShapeContainer shape,
                       py::array::StridesContainer strides) {
    py::object console = py::cast(&unit, py::return_value_policy::reference);
    return ByteArray(std::move(shape), std::move(strides), data, console);
}

ByteArray palette_view() {
    py::capsule base(palette_copy, [](void*) {});
    return ByteArray({64, 3}, {3, 1}, &palette_copy[0][0], base);
}

// Raises the OSError subclass that matches the errno of `error` (for example
// FileNotFoundError), with the file name of the failed operation.
[[noreturn]] void raise_os_error(const std::system_error& error, const std::string& fallback_path) {
    std::string path = fallback_path;
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        if (!fs_error->path1().empty()) path = fs_error->path1().native();
    const std::error_category& category = error.code().category();
    py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object exception;
    if (category == std::generic_category() || category == std::system_category()) {
        PyObject* name = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
        if (name == nullptr) throw py::error_already_set();
        exception = os_error(error.code().value(), error.code().message(), py::reinterpret_steal<py::object>(name));
    } else {
        exception = os_error(error.what());
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// Python's own file functions refuse paths with NUL bytes; so does the
// console, since the C library would silently cut the path there.
void refuse_embedded_nul(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
}

[[noreturn]] void not_implemented(const char* what) {
    PyErr_SetString(PyExc_NotImplementedError, what);
    throw py::error_already_set();
}

std::unique_ptr<Console> make_console(const std::string& path) {
    refuse_embedded_nul(path);
    try {
        return std::make_unique<Console>(path.c_str());
    } catch (const std::system_error& error) {
        raise_os_error(error, path);
    }
}

void set_controller(Console& console, ControllerWrapper& controller, int port) {
    console.setController(controller, port);  // refuses ports other than 0 and 1
    console.plugged[port] = py::cast(&controller, py::return_value_policy::reference);
}

void save_state(Console& unit, int slot) {
    try {
        unit.save(slot);
    } catch (const std::system_error& error) {
        raise_os_error(error, unit.save_dir);
    }
}

bool load_state(Console& unit, int slot) {
    try {
        return unit.load(slot);
    } catch (const std::system_error& error) {
        raise_os_error(error, unit.save_dir);
    }
}

bool set_save_dir(Console& unit, std::string dir) {
    refuse_embedded_nul(dir);
    try {
        return unit.setSaveDir(dir);
    } catch (const std::system_error& error) {
        raise_os_error(error, dir);
    }
}

// Converts all eight entries before changing anything, so that a failing
// entry leaves the controller as it was.
void update_inputs(ControllerWrapper& wrapper, py::list buttons) {
    bool states[8];
    for (size_t i = 0; i < 8; ++i) states[i] = py::cast<bool>(py::object(buttons[i]));
    wrapper.controller.update_inputs(states);
}

// The newest completed sound block as bytes, or empty bytes. The block is
// copied out under the APU's lock first, so the stepping thread never waits
// for the bytes object to be made.
py::bytes get_audio(Console& unit) {
    char block[AUDIO_BLOCK_BYTES];
    if (!unit.getAudio(reinterpret_cast<uint8_t*>(block))) return py::bytes();
    PyObject* bytes = PyBytes_FromStringAndSize(block, sizeof block);
    if (bytes == nullptr) {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate bytes object!");
    }
    return py::reinterpret_steal<py::bytes>(bytes);
}

}  // namespace

PYBIND11_MODULE(vintara, m) {
    std::memcpy(palette_copy, NES::NTSC_TO_RGB, sizeof palette_copy);

    // Controller is registered before the NES methods so that their signatures
    // name it; its own methods follow the NES ones.
    py::class_<ControllerWrapper> controller(m, "Controller");

    py::class_<Console>(m, "NES")
        .def(py::init(&make_console))
        .def(py::init<>())
        .def("cpuMem", [](Console& u) { return console_view(u, u.cpuMem(), {65536}, {1}); })
        .def("ppuMem", [](Console& u) { return console_view(u, u.ppuMem(), {16384}, {1}); })
        .def("OAM", [](Console& u) { return console_view(u, u.OAM(), {256}, {1}); })
        .def("getImg", [](Console& u) { return console_view(u, u.getImg(), {240, 256, 3}, {768, 3, 1}); })
        .def("colorLookup", [](Console&) { return palette_view(); })
        .def("getAudio", &get_audio)
        .def("start", [](Console&) { not_implemented("start: the real-time run thread is not available yet"); })
        .def("stop", [](Console&) { not_implemented("stop: the real-time run thread is not available yet"); })
        .def("saveState", &save_state)
        .def("loadState", &load_state)
        .def("setPaused",
             [](Console&, bool) { not_implemented("setPaused: the real-time run thread is not available yet"); })
        .def("setSaveDir", &set_save_dir)
        .def("getSaveDir", &NESUnit::getSaveDir)
        .def("setController", &set_controller)
        .def("frameCount", &NESUnit::frame_count)
        .def("cycleCount", &NESUnit::cycle_count)
        .def("runFrame", &NESUnit::runFrame)
        .def("perFrame", &NESUnit::perFrame);

    controller.def(py::init<>())
        .def("updateInputs", &update_inputs);
}
