// The Python module `vintara`: the classes NES (a console) and Controller.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <filesystem>
#include <memory>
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

// A live view of console memory. Its base is the NES object, so the console
// (and the memory) stays alive as long as the array does.
ByteArray console_view(NESUnit& unit, uint8_t* data, py::array::ShapeContainer shape,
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

[[noreturn]] void not_implemented(const char* what) {
    PyErr_SetString(PyExc_NotImplementedError, what);
    throw py::error_already_set();
}

std::unique_ptr<NESUnit> make_console(const char* path) {
    if (path == nullptr)
        throw py::type_error("NES() takes the path of a cartridge image (str or bytes), not None; "
                             "call NES() without an argument for a console without a cartridge");
    try {
        return std::make_unique<NESUnit>(path);
    } catch (const std::system_error& error) {
        raise_os_error(error, path);
    }
}

void save_state(NESUnit& unit, int slot) {
    try {
        unit.save(slot);
    } catch (const std::system_error& error) {
        raise_os_error(error, unit.save_dir);
    }
}

bool load_state(NESUnit& unit, int slot) {
    try {
        return unit.load(slot);
    } catch (const std::system_error& error) {
        raise_os_error(error, unit.save_dir);
    }
}

bool set_save_dir(NESUnit& unit, std::string dir) {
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

}  // namespace

PYBIND11_MODULE(vintara, m) {
    std::memcpy(palette_copy, NES::NTSC_TO_RGB, sizeof palette_copy);

    // Controller is registered before the NES methods so that their signatures
    // name it; its own methods follow the NES ones.
    py::class_<ControllerWrapper> controller(m, "Controller");

    py::class_<NESUnit>(m, "NES")
        .def(py::init(&make_console))
        .def(py::init<>())
        .def("cpuMem", [](NESUnit& u) { return console_view(u, u.cpuMem(), {65536}, {1}); })
        .def("ppuMem", [](NESUnit& u) { return console_view(u, u.ppuMem(), {16384}, {1}); })
        .def("OAM", [](NESUnit& u) { return console_view(u, u.OAM(), {256}, {1}); })
        .def("getImg", [](NESUnit& u) { return console_view(u, u.getImg(), {240, 256, 3}, {768, 3, 1}); })
        .def("colorLookup", [](NESUnit&) { return palette_view(); })
        .def("getAudio", [](NESUnit&) -> py::bytes { not_implemented("getAudio: sound is not available yet"); })
        .def("start", [](NESUnit&) { not_implemented("start: the real-time run thread is not available yet"); })
        .def("stop", [](NESUnit&) { not_implemented("stop: the real-time run thread is not available yet"); })
        .def("saveState", &save_state)
        .def("loadState", &load_state)
        .def("setPaused",
             [](NESUnit&, bool) { not_implemented("setPaused: the real-time run thread is not available yet"); })
        .def("setSaveDir", &set_save_dir)
        .def("getSaveDir", &NESUnit::getSaveDir)
        .def(
            "setController", [](NESUnit& u, ControllerWrapper& c, int port) { u.setController(c, port); },
            py::keep_alive<1, 2>())
        .def("frameCount", &NESUnit::frame_count)
        .def("cycleCount", &NESUnit::cycle_count)
        .def("runFrame", &NESUnit::runFrame)
        .def("perFrame", &NESUnit::perFrame);

    controller.def(py::init<>())
        .def("updateInputs", &update_inputs);
}
