// The Python module `vintara`: the classes NES (a console) and Controller.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console.h"
#include "files.h"
#include "glob_const.h"
#include "ppu.h"

namespace py = pybind11;

// A Python callable as a console's per-frame function. Calls, copies and
// destruction take the GIL: the run thread may do any of them.
struct PythonFrameFunction {
    py::object callable;

    explicit PythonFrameFunction(py::object f) : callable(std::move(f)) {}
    PythonFrameFunction(const PythonFrameFunction& other) {
        py::gil_scoped_acquire gil;
        callable = other.callable;
    }
    PythonFrameFunction(PythonFrameFunction&&) noexcept = default;
    PythonFrameFunction& operator=(const PythonFrameFunction&) = delete;
    ~PythonFrameFunction() {
        if (!callable) return;
        py::gil_scoped_acquire gil;
        callable = py::object();
    }
    void operator()() const {
        py::gil_scoped_acquire gil;
        callable();
    }
};

// What perFrame takes: any callable (None for no function). Other objects
// are refused as the binding library refuses arguments that do not convert.
struct FrameCallable {
    py::object callable;
};

namespace pybind11 {
namespace detail {
template <>
struct type_caster<FrameCallable> {
    PYBIND11_TYPE_CASTER(FrameCallable, const_name("Callable[[], None]"));

    bool load(handle source, bool) {
        if (!source.is_none() && !PyCallable_Check(source.ptr())) return false;
        value.callable = source.is_none() ? object() : reinterpret_borrow<object>(source);
        return true;
    }
    static handle cast(const FrameCallable& f, return_value_policy, handle) {
        return f.callable ? f.callable.inc_ref() : none().release();
    }
};
}  // namespace detail
}  // namespace pybind11

namespace {

using ByteArray = py::array_t<unsigned char, py::array::forcecast>;

// The colour table shown by colorLookup: a writable copy, so that writes
// through the view never change the picture.
uint8_t palette_copy[64][3];

using vintara::Console;

// Every console alive in the process, so that the run threads can be ended
// before the interpreter shuts down. Changed and read with the GIL held.
std::unordered_set<Console*>& consoles() {
    static auto* all = new std::unordered_set<Console*>();  // never destroyed: outlives every console
    return *all;
}

void call_from_run_thread(Console& console, SharedFrameFunction f);

// Set (with the GIL held) once the interpreter has begun to end: no run thread
// may start after that.
bool interpreter_ending = false;

// Threads that gave up the GIL to wait for a run thread. The interpreter's
// end waits until none is left: a thread taking the GIL back after that
// point is ended by Python on the spot, which inside a C++ destructor (or
// any function that may not throw) aborts the process.
struct GilWaits {
    std::mutex mutex;
    std::condition_variable none_left;
    int count = 0;
};

GilWaits& gil_waits() {
    static auto* waits = new GilWaits();  // never destroyed: outlives every thread
    return *waits;
}

// Runs `wait` without the GIL, counted in gil_waits. The GIL is taken back by
// an explicit call, not by a destructor, and before the count goes down.
template <class Wait>
void wait_without_gil(Wait&& wait) {
    GilWaits& waits = gil_waits();
    {
        const std::lock_guard<std::mutex> lock(waits.mutex);
        ++waits.count;
    }
    PyThreadState* state = PyEval_SaveThread();
    auto done = [&] {
        PyEval_RestoreThread(state);
        const std::lock_guard<std::mutex> lock(waits.mutex);
        if (--waits.count == 0) waits.none_left.notify_all();
    };
    try {
        wait();
    } catch (...) {
        done();
        throw;
    }
    done();
}

// Ends the console's run thread (halt or stop), giving up the GIL only when a
// run thread exists: its per-frame function may be waiting for the GIL. With
// no thread nothing waits, and the GIL is kept (as it must be once the
// interpreter ends, when every thread has been ended).
template <class End>
void end_run_thread(NESUnit& unit, End&& end) {
    if (unit.thread_alive())
        wait_without_gil(end);
    else
        end();
}

// Calls the per-frame function on the console's run thread. An exception it
// raises goes to sys.unraisablehook (with the console as the object), and the
// thread runs on. The console cannot be freed meanwhile: while its thread
// exists it holds its own object (Console::running_self).
void call_from_run_thread(Console& console, SharedFrameFunction f) {
    py::gil_scoped_acquire gil;
    py::object self = py::cast(&console, py::return_value_policy::reference);
    try {
        (*f)();
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(self);
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        PyErr_WriteUnraisable(self.ptr());
    }
    f.reset();
}

// At interpreter exit every run thread is ended (no battery file is written,
// as when a console is destroyed), before the interpreter can no longer serve
// a per-frame function, and no new one may start. Other threads (daemon
// threads of the program) may still be waiting for run threads without the
// GIL: the exit goes on only once they have all taken it back.
void halt_all_consoles() {
    interpreter_ending = true;
    GilWaits& waits = gil_waits();
    for (;;) {
        // The objects keep the consoles alive while the GIL is given up.
        std::vector<py::object> alive;
        std::vector<Console*> units(consoles().begin(), consoles().end());
        for (Console* console : units) alive.push_back(py::cast(console, py::return_value_policy::reference));
        PyThreadState* state = PyEval_SaveThread();
        for (Console* console : units) console->halt();
        {
            std::unique_lock<std::mutex> lock(waits.mutex);
            waits.none_left.wait(lock, [&] { return waits.count == 0; });
        }
        PyEval_RestoreThread(state);
        // Their threads have ended: the consoles no longer keep themselves.
        for (Console* console : units) console->running_self = py::object();
        // With the GIL held no thread can begin a new wait.
        const std::lock_guard<std::mutex> lock(waits.mutex);
        if (waits.count == 0) return;
    }
}

// A live view of console memory. Its base is the NES object, so the console
// (and the memory) stays alive as long as the array does.
ByteArray console_view(Console& unit, uint8_t* data, py::array::ShapeContainer shape,
                       py::array::StridesContainer strides) {
    py::object console = py::cast(&unit, py::return_value_policy::reference);
    return ByteArray(std::move(shape), std::move(strides), data, console);
}

// A live view of the CPU's or the PPU's memory, which Python may write
// into unseen: from then on compact states trust no record of what a slot
// holds (NESUnit::share_memory).
ByteArray memory_view(Console& unit, uint8_t* data, py::ssize_t size) {
    unit.share_memory();
    return console_view(unit, data, {size}, {1});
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
        if (!fs_error->path1().empty()) path = NES::path_text(fs_error->path1());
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

void start_console(Console& unit) {
    if (interpreter_ending) throw std::runtime_error("start: the interpreter is shutting down");
    unit.start();
    unit.running_self = py::cast(&unit, py::return_value_policy::reference);
}

// Stopping waits for the run thread, whose per-frame function may be
// waiting for the GIL: the GIL is given up meanwhile. Once the thread has
// ended the console stops keeping itself alive (the caller's reference to it
// lasts until the call returns).
void stop_console(Console& unit) {
    struct ReleaseSelf {
        Console& unit;
        ~ReleaseSelf() {
            if (!unit.thread_alive()) unit.running_self = py::object();
        }
    } release{unit};
    try {
        end_run_thread(unit, [&unit] { unit.stop(); });
    } catch (const std::system_error& error) {
        raise_os_error(error, unit.battery_path());
    }
}

std::unique_ptr<Console> make_console(const std::string& path) {
    refuse_embedded_nul(path);
    try {
        return std::make_unique<Console>(path.c_str());
    } catch (const std::system_error& error) {
        raise_os_error(error, path);
    }
}

// The builder of CONSOLE_BUILDER: a console for the image in `image` (any
// contiguous bytes), as NES(path) builds one for a file named `name` with
// that content, its game folder under `home` (None: the user's home folder).
// `quiet` keeps this build's start-up lines off standard output without
// touching other threads. The errors are those of NES(path) for the same bytes.
py::object console_from_image(const py::buffer& image, const std::string& name, const py::object& home, bool quiet) {
    refuse_embedded_nul(name);
    std::optional<std::string> home_folder;
    if (!home.is_none()) {
        home_folder = home.cast<std::string>();
        refuse_embedded_nul(*home_folder);
    }
    const py::buffer_info view = image.request();
    if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1)
        throw py::type_error("a cartridge image is a contiguous sequence of bytes");
    std::unique_ptr<Console> console;
    try {
        const NES::QuietStartup silence(quiet);
        console = std::make_unique<Console>(static_cast<const uint8_t*>(view.ptr), static_cast<size_t>(view.size),
                                            name, home_folder);
    } catch (const std::system_error& error) {
        raise_os_error(error, home_folder ? *home_folder : name);
    }
    return py::cast(std::move(console));
}

// setController, saveState and loadState hold the run thread between two
// instructions (NESUnit::Hold) and keep the GIL while they wait: the thread
// comes to a standstill without ever needing the GIL, since it takes the GIL
// only inside the per-frame function, where it already counts as standing
// still. The wait is therefore short and cannot deadlock, and the console's
// host data (its save folder) is only ever touched with the GIL held.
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

// Converts all eight entries into the report byte before changing
// anything, so that a failing entry leaves the controller as it was.
void update_inputs(ControllerWrapper& wrapper, py::list buttons) {
    uint8_t report = 0;
    for (size_t i = 0; i < 8; ++i)
        report = static_cast<uint8_t>(report << 1 | (py::cast<bool>(py::object(buttons[i])) ? 1 : 0));
    wrapper.controller.press(report);
}

// The newest completed sound block as bytes, or empty bytes. The bytes
// object is made first and the block copied straight into it under the
// APU's lock, so the stepping thread never waits for the object to be made.
py::bytes get_audio(Console& unit) {
    if (!unit.audio_waiting()) return py::bytes();
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, AUDIO_BLOCK_BYTES);
    if (bytes == nullptr) {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate bytes object!");
    }
    py::bytes block = py::reinterpret_steal<py::bytes>(bytes);
    // Another thread may have taken the block in between.
    if (!unit.getAudio(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes)))) return py::bytes();
    return block;
}

// The console's per-frame function is known to Python's cycle collector, so
// that a console whose function refers back to it (`nes.perFrame(lambda:
// nes.getImg())`) is freed once nothing else refers to either. A running
// console is never such garbage: it holds its own object, which the collector
// is not shown. Clearing only drops the function: the Controller objects stay
// while the run thread may read them.
Console* constructed_console(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    py::detail::value_and_holder holder = instance->get_value_and_holder();
    return holder && holder.holder_constructed() ? holder.value_ptr<Console>() : nullptr;
}

int visit_console(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (Console* console = constructed_console(self)) {
        const SharedFrameFunction f = std::atomic_load(&console->perframefunc);
        if (f != nullptr)
            if (const auto* python = f->target<PythonFrameFunction>()) Py_VISIT(python->callable.ptr());
    }
    return 0;
}

int clear_console(PyObject* self) {
    if (Console* console = constructed_console(self)) console->perFrame(FrameFunction());
    return 0;
}

void collect_with_frame_function(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = visit_console;
    type->tp_clear = clear_console;
}

}  // namespace

namespace vintara {

Console::Console() { enlist(); }

Console::Console(const char* path) : NESUnit(path) { enlist(); }

Console::Console(const uint8_t* bytes, size_t size, const std::string& name, const std::optional<std::string>& home)
    : NESUnit(bytes, size, name, home) {
    enlist();
}

Console::~Console() {
    consoles().erase(this);
    end_run_thread(*this, [this] { halt(); });
}

void Console::enlist() {
    call_on_run_thread = [this](SharedFrameFunction f) { call_from_run_thread(*this, std::move(f)); };
    consoles().insert(this);
}

}  // namespace vintara

PYBIND11_MODULE(vintara, m) {
    std::memcpy(palette_copy, NES::NTSC_TO_RGB, sizeof palette_copy);

    // Controller is registered before the NES methods so that their signatures
    // name it; its own methods follow the NES ones.
    py::class_<ControllerWrapper> controller(m, "Controller");

    py::class_<Console>(m, "NES", py::custom_type_setup(&collect_with_frame_function))
        .def(py::init(&make_console))
        .def(py::init<>())
        .def("cpuMem", [](Console& u) { return memory_view(u, u.cpuMem(), 65536); })
        .def("ppuMem", [](Console& u) { return memory_view(u, u.ppuMem(), 16384); })
        .def("OAM", [](Console& u) { return console_view(u, u.OAM(), {256}, {1}); })
        .def("getImg", [](Console& u) { return console_view(u, u.getImg(), {240, 256, 3}, {768, 3, 1}); })
        .def("colorLookup", [](Console&) { return palette_view(); })
        .def("getAudio", &get_audio)
        .def("start", &start_console)
        .def("stop", &stop_console)
        .def("saveState", &save_state)
        .def("loadState", &load_state)
        .def("setPaused", &NESUnit::set_pause)
        .def("setSaveDir", &set_save_dir)
        .def("getSaveDir", &NESUnit::getSaveDir)
        .def("setController", &set_controller)
        .def("frameCount", &NESUnit::frame_count)
        .def("cycleCount", &NESUnit::cycle_count)
        .def("runFrame", &NESUnit::runFrame)
        .def("perFrame", [](Console& u, const FrameCallable& f) {
            u.perFrame(f.callable ? FrameFunction(PythonFrameFunction(f.callable)) : FrameFunction());
        });

    controller.def(py::init<>())
        .def("updateInputs", &update_inputs);

    // Kept for the life of the process, like the module.
    py::cpp_function builder(&console_from_image, py::arg("image"), py::arg("name"), py::arg("home"),
                             py::arg("quiet"));
    py::set_shared_data(vintara::CONSOLE_BUILDER, builder.release().ptr());

    py::module_::import("atexit").attr("register")(py::cpp_function(&halt_all_consoles));
}
