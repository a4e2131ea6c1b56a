// vintara_tools._native: what the tools need of a console beyond the
// module's own methods. It is built from the same core as the module and
// takes the module's NES objects through pybind11's shared type registry.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "batch.h"
#include "boards/fds.h"
#include "boards/registry.h"
#include "console.h"
#include "glob_const.h"
#include "rom.h"
#include "pictures.h"

namespace py = pybind11;

namespace {

using vintara::Console;

// The state image as a new bytes object, written in place.
py::bytes state(Console& console, bool picture) {
    PyObject* bytes = nullptr;
    const auto allocate = [&bytes](size_t size) {
        bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
        if (bytes == nullptr) throw py::error_already_set();
        return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes));
    };
    if (picture)
        console.save_image(allocate);
    else
        console.save_compact_image(allocate);
    return py::reinterpret_steal<py::bytes>(bytes);
}

// The common calls of state(), state(nes) and state(nes, picture=True or
// False) with or without the keywords, take this way past pybind11's
// matching of keywords (states are taken in tight loops); every other call,
// and every call that fails, goes to the bound function, which converts
// and reports as usual (a failed state() changes nothing).
PyObject* bound_state = nullptr;  // kept for the life of the process

PyObject* quick_state(PyObject*, PyObject* const* args, Py_ssize_t positional, PyObject* names) {
    const Py_ssize_t named = names != nullptr ? PyTuple_GET_SIZE(names) : 0;
    PyObject* nes = positional >= 1 ? args[0] : nullptr;
    PyObject* picture = positional >= 2 ? args[1] : nullptr;
    bool quick = positional <= 2;
    for (Py_ssize_t i = 0; quick && i < named; ++i) {
        PyObject* name = PyTuple_GET_ITEM(names, i);
        if (nes == nullptr && PyUnicode_CompareWithASCIIString(name, "nes") == 0)
            nes = args[positional + i];
        else if (picture == nullptr && PyUnicode_CompareWithASCIIString(name, "picture") == 0)
            picture = args[positional + i];
        else
            quick = false;
    }
    if (picture == nullptr) picture = Py_True;
    if (quick && nes != nullptr && (picture == Py_True || picture == Py_False)) {
        py::detail::make_caster<Console&> caster;
        if (caster.load(nes, true)) {
            try {
                return state(py::detail::cast_op<Console&>(caster), picture == Py_True).release().ptr();
            } catch (py::error_already_set& error) {
                error.restore();
                return nullptr;
            } catch (...) {
            }
        }
    }
    return PyObject_Vectorcall(bound_state, args, static_cast<size_t>(positional), names);
}

// Any object with a contiguous byte buffer: bytes, bytearray, memoryview.
void load_state(Console& console, const py::buffer& data) {
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) throw py::error_already_set();
    struct Release {
        Py_buffer& view;
        ~Release() { PyBuffer_Release(&view); }
    } release{view};
    if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1)
        throw py::type_error("a state is a contiguous sequence of bytes");
    console.load_image(static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len));
}

// The same past pybind11's matching for load_state(nes, state), with or
// without the keywords (states are loaded in tight loops too); a refused
// state raises ValueError here as there. Other calls, and other failures,
// go to the bound function (a failed load changes nothing).
PyObject* bound_load_state = nullptr;  // kept for the life of the process

PyObject* quick_load_state(PyObject*, PyObject* const* args, Py_ssize_t positional, PyObject* names) {
    const Py_ssize_t named = names != nullptr ? PyTuple_GET_SIZE(names) : 0;
    PyObject* nes = positional >= 1 ? args[0] : nullptr;
    PyObject* data = positional >= 2 ? args[1] : nullptr;
    bool quick = positional <= 2;
    for (Py_ssize_t i = 0; quick && i < named; ++i) {
        PyObject* name = PyTuple_GET_ITEM(names, i);
        if (nes == nullptr && PyUnicode_CompareWithASCIIString(name, "nes") == 0)
            nes = args[positional + i];
        else if (data == nullptr && PyUnicode_CompareWithASCIIString(name, "state") == 0)
            data = args[positional + i];
        else
            quick = false;
    }
    if (quick && nes != nullptr && data != nullptr && PyBytes_CheckExact(data)) {
        py::detail::make_caster<Console&> caster;
        if (caster.load(nes, true)) {
            try {
                py::detail::cast_op<Console&>(caster).load_image(
                    reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(data)), static_cast<size_t>(PyBytes_GET_SIZE(data)));
                Py_RETURN_NONE;
            } catch (const std::invalid_argument& refused) {
                PyErr_SetString(PyExc_ValueError, refused.what());
                return nullptr;
            } catch (...) {
            }
        }
    }
    return PyObject_Vectorcall(bound_load_state, args, static_cast<size_t>(positional), names);
}

// Views of the CPU's memory for vintara_tools' own use, which leave the
// console's compact states trusting their slots (cpuMem() does not): the
// whole address space read-only (NumPy cannot make it writable again, its
// base being the console, which has no buffer), and the work RAM writable
// (slots compact states look at every time). The base keeps the console alive.
py::array memory_reader(Console& console) {
    py::array view(py::dtype::of<uint8_t>(), {py::ssize_t(65536)}, {py::ssize_t(1)}, console.cpuMem(),
                   py::cast(&console, py::return_value_policy::reference));
    view.attr("flags").attr("writeable") = false;
    return view;
}

py::array work_ram(Console& console) {
    return py::array(py::dtype::of<uint8_t>(), {py::ssize_t(0x800)}, {py::ssize_t(1)}, console.cpuMem(),
                     py::cast(&console, py::return_value_policy::reference));
}

// ---------------------------------------------------------------- the disk system

const uint8_t* bytes_of(const py::buffer& data, size_t& size, const char* what) {
    const py::buffer_info view = data.request();
    if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1)
        throw py::type_error(std::string(what) + " is a contiguous sequence of bytes");
    size = static_cast<size_t>(view.size);
    return static_cast<const uint8_t*>(view.ptr);
}

// Puts a Famicom Disk System with the disk `disk` and the BIOS `bios` into
// the console `nes` (built for the disk's name, so that its game folder is
// the disk's); `quiet` keeps the build's start-up lines off standard output.
void mount_disk_system(Console& console, const py::buffer& disk, const py::buffer& bios, bool auto_sides, bool quiet) {
    size_t disk_size = 0, bios_size = 0;
    const uint8_t* disk_bytes = bytes_of(disk, disk_size, "a disk image");
    const uint8_t* bios_bytes = bytes_of(bios, bios_size, "the FDS BIOS");
    const NES::QuietStartup silence(quiet);
    std::unique_ptr<NES::ROM> cartridge = NES::disk_system_cartridge(disk_bytes, disk_size, bios_bytes, bios_size);
    NES::disk_system_of(cartridge.get())->auto_sides = auto_sides;
    console.mount(std::move(cartridge));
}

NES::DiskSystem& drive_of(Console& console) {
    NES::DiskSystem* drive = NES::disk_system_of(console.rom.get());
    if (drive == nullptr) throw py::value_error("the console has no Famicom Disk System");
    return *drive;
}

bool is_disk_image(const py::buffer& data) {
    size_t size = 0;
    const uint8_t* bytes = bytes_of(data, size, "an image");
    return NES::fds::is_disk_image(bytes, size);
}

// The number of sides of a disk image (its checks' errors as ValueError).
int disk_sides(const py::buffer& data) {
    size_t size = 0;
    const uint8_t* bytes = bytes_of(data, size, "a disk image");
    return static_cast<int>(NES::fds::sides_of(bytes, size).size());
}

void insert_disk(Console& console, int side) {
    NES::DiskSystem& drive = drive_of(console);
    if (side < 0 || side >= drive.sides())
        throw py::index_error("the disk has sides 0 to " + std::to_string(drive.sides() - 1) + ", not " +
                              std::to_string(side));
    const NESUnit::Hold hold(console);
    drive.insert(side);
}

void eject_disk(Console& console) {
    NES::DiskSystem& drive = drive_of(console);
    const NESUnit::Hold hold(console);
    drive.eject();
}

py::object disk_side(Console& console) {
    NES::DiskSystem& drive = drive_of(console);
    const NESUnit::Hold hold(console);
    if (drive.side == NES::DiskSystem::NO_SIDE) return py::none();
    return py::int_(drive.side);
}

py::bytes disk_writes(Console& console) {
    NES::DiskSystem& drive = drive_of(console);
    std::vector<uint8_t> file;
    {
        const NESUnit::Hold hold(console);
        file = drive.writes_file();
    }
    return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

void load_disk_writes(Console& console, const py::buffer& data) {
    NES::DiskSystem& drive = drive_of(console);
    size_t size = 0;
    const uint8_t* bytes = bytes_of(data, size, "a file of disk writes");
    std::string why;
    {
        const NESUnit::Hold hold(console);
        why = drive.load_writes(bytes, size);
    }
    if (!why.empty()) throw py::value_error("the disk writes cannot be loaded: " + why);
}

// ---------------------------------------------------------------- cartridges

// The module's builder of consoles from images in memory (see
// CONSOLE_BUILDER), found when this module is imported; the module keeps it
// for the life of the process.
PyObject* console_builder = nullptr;

// A vintara.NES for the cartridge image `image`, as vintara.NES(path) builds
// one for a file named `name` with these bytes; its game folder lies under
// `home` (None: the user's home folder).
py::object console(const py::object& image, const py::object& name, const py::object& home, bool quiet) {
    return py::reinterpret_borrow<py::object>(console_builder)(image, name, home, quiet);
}

const char* problem_name(NES::HeaderProblem::Kind kind) {
    switch (kind) {
        case NES::HeaderProblem::none: break;
        case NES::HeaderProblem::bad_magic: return "bad_magic";
        case NES::HeaderProblem::short_header: return "short_header";
        case NES::HeaderProblem::prg_too_large: return "prg_too_large";
        case NES::HeaderProblem::no_prg: return "no_prg";
        case NES::HeaderProblem::prg_not_whole_kb: return "prg_not_whole_kb";
        case NES::HeaderProblem::chr_not_whole_kb: return "chr_not_whole_kb";
        case NES::HeaderProblem::truncated: return "truncated";
    }
    return "none";
}

// Names of the header's codes, as the tools show them.
constexpr const char* MIRRORING_NAMES[] = {"horizontal", "vertical", "four-screen"};
constexpr const char* TIMING_NAMES[] = {"NTSC", "PAL", "multiple-region", "Dendy"};
constexpr const char* CONSOLE_NAMES[] = {"NES / Famicom", "Vs. System", "PlayChoice-10", "extended"};
// The extended console types of NES 2.0 byte 13 (console type 3).
constexpr const char* EXTENDED_CONSOLE_NAMES[] = {
    "NES / Famicom", "Vs. System", "PlayChoice-10", "Famiclone with decimal mode", "EPSM or Plug-Through",
    "V.R. Technology VT01", "V.R. Technology VT02", "V.R. Technology VT03", "V.R. Technology VT09",
    "V.R. Technology VT32", "V.R. Technology VT369", "UMC UM6578", "Famicom Network System"};

std::string console_name(const NES::Header& header) {
    if (header.console_type != 3) return CONSOLE_NAMES[header.console_type & 3];
    const int extended = header.console_detail & 0x0F;
    constexpr int known = int(sizeof EXTENDED_CONSOLE_NAMES / sizeof EXTENDED_CONSOLE_NAMES[0]);
    return extended < known ? EXTENDED_CONSOLE_NAMES[extended] : "extended console type " + std::to_string(extended);
}

// What the header at the start of `data` says, checked against `image_size`
// (the whole image's length; None: the length of `data`): a dict with
// "problem" None and the facts under CartridgeInfo's names, or "problem"
// naming why the console refuses the image, with the numbers that tell it.
py::dict header(const py::buffer& data, const py::object& image_size) {
    const py::buffer_info view = data.request();
    if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1)
        throw py::type_error("a cartridge image is a contiguous sequence of bytes");
    const size_t have = static_cast<size_t>(view.size);
    const int64_t size = image_size.is_none() ? static_cast<int64_t>(have) : image_size.cast<int64_t>();
    if (size < 0) throw py::value_error("image_size must be 0 or more, not " + std::to_string(size));
    NES::Header facts;
    const NES::HeaderProblem problem = NES::read_header(static_cast<const uint8_t*>(view.ptr), have, size, facts);
    py::dict out;
    if (problem) {
        out["problem"] = problem_name(problem.kind);
        out["size"] = problem.size;
        out["multiplier"] = problem.multiplier;
        out["exponent"] = problem.exponent;
        out["section"] = problem.section;
        out["declared"] = problem.declared;
        out["available"] = problem.available;
        return out;
    }
    out["problem"] = py::none();
    out["header_form"] = facts.nes2 ? "NES 2.0" : "iNES";
    out["mapper"] = facts.mapper;
    out["prg_size"] = facts.prg_size;
    out["chr_size"] = facts.chr_size;
    out["mirroring"] = MIRRORING_NAMES[facts.mirroring];
    out["battery"] = facts.battery;
    out["trainer"] = facts.trainer;
    out["submapper"] = facts.submapper;
    out["prg_ram_size"] = facts.prg_ram_size;
    out["prg_nvram_size"] = facts.prg_nvram_size;
    out["chr_ram_size"] = facts.chr_ram_size;
    out["chr_nvram_size"] = facts.chr_nvram_size;
    out["timing"] = TIMING_NAMES[facts.timing & 3];
    out["console_type"] = console_name(facts);
    out["misc_roms"] = facts.misc_roms;
    return out;
}

// ---------------------------------------------------------------- mixer

void set_mixer(Console& console, const std::string& mode) {
    if (mode == "linear")
        console.apu->set_mixer(NES::Mixer::LINEAR);
    else if (mode == "hardware")
        console.apu->set_mixer(NES::Mixer::HARDWARE);
    else
        throw py::value_error("mixer \"" + mode + "\" is not one of \"linear\", \"hardware\"");
}

std::string mixer_of(const Console& console) {
    return console.apu->mixer == NES::Mixer::HARDWARE ? "hardware" : "linear";
}

// ---------------------------------------------------------------- buttons

// A mask that is not one byte is refused, leaving the controller as it was.
void press(ControllerWrapper& pad, int mask) {
    if (mask < 0 || mask > 255) throw py::value_error("a button mask is 0-255, not " + std::to_string(mask));
    pad.controller.press(NES::report_of_mask(static_cast<unsigned>(mask)));
}

// ---------------------------------------------------------------- observations
// (the arithmetic is in pictures.cpp)

using pictures::PIXELS;
using Bytes = py::array_t<uint8_t, py::array::c_style>;

void require_size(const Bytes& array, size_t size, const char* what) {
    if (static_cast<size_t>(array.size()) != size)
        throw py::value_error(std::string(what) + " has " + std::to_string(array.size()) + " bytes, not " +
                              std::to_string(size));
}

// The full-size picture in the observation's colours (RGB or gray) into
// `out`, for pooling with a later frame.
void capture(Console& console, Bytes out, bool gray) {
    require_size(out, gray ? PIXELS : 3 * PIXELS, "the capture buffer");
    pictures::capture(console, out.mutable_data(), gray);
}

// The observation of the console's picture: gray or RGB, the brighter of it
// and `pool` (a capture) at each byte when given, shrunk k times.
void observe(Console& console, Bytes out, bool gray, int k, const py::object& pool) {
    if (k != 1 && k != 2 && k != 4 && k != 8 && k != 16) throw py::value_error("k must be 1, 2, 4, 8 or 16");
    const int channels = gray ? 1 : 3;
    require_size(out, static_cast<size_t>(PIXELS / (k * k) * channels), "the observation");
    const uint8_t* other = nullptr;
    py::object held;  // keeps a converted copy of `pool` alive
    if (!pool.is_none()) {
        const Bytes pooled = pool.cast<Bytes>();
        require_size(pooled, static_cast<size_t>(PIXELS * channels), "the pooled capture");
        other = pooled.data();
        held = pooled;
    }
    pictures::observe(console, out.mutable_data(), gray, k, other);
}

// Turns this module's C++ exceptions into Python errors here. The module's
// own translator of pybind11 is shared with vintara's, and where each
// extension carries its own copy of the C++ library (the wheels link it in),
// that code cannot recognise exceptions thrown in this one.
void translate_here(std::exception_ptr thrown) {
    try {
        if (thrown) std::rethrow_exception(thrown);
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const std::invalid_argument& error) {
        PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const std::out_of_range& error) {
        PyErr_SetString(PyExc_IndexError, error.what());
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, "out of memory");
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
}


// ---------------------------------------------------------------- the batch

// A batch of the module's consoles (see batch.h) with what keeps them alive:
// the NES objects and the start states.
struct ConsoleBatch {
    py::list consoles;
    py::list starts;
    std::unique_ptr<batch::Batch> core;
    std::atomic<int> phase{0};  // see Phase
    // The latest round's orders, copied so that Python cannot change them
    // while the round runs without the interpreter lock.
    std::vector<uint8_t> todo;
    std::vector<int64_t> actions;
    std::vector<int64_t> noops;
};

batch::Op op_named(const py::object& name) {
    if (name.is_none()) return batch::Op::none;
    static const std::pair<const char*, batch::Op> OPS[] = {
        {"equal", batch::Op::equal}, {"not-equal", batch::Op::not_equal},
        {"negative-equal", batch::Op::negative_equal}, {"less-than", batch::Op::less},
        {"greater-than", batch::Op::greater}, {"less-or-equal", batch::Op::less_equal},
        {"greater-or-equal", batch::Op::greater_equal}, {"zero", batch::Op::zero},
        {"nonzero", batch::Op::nonzero}, {"positive", batch::Op::positive}, {"negative", batch::Op::negative}};
    const std::string text = name.cast<std::string>();
    for (const auto& entry : OPS)
        if (text == entry.first) return entry.second;
    throw py::value_error("the batch has no operation " + text);
}

std::vector<batch::Rule> rules_of(const py::list& rules, size_t variables) {
    std::vector<batch::Rule> out;
    for (const py::handle item : rules) {
        const py::tuple rule = item.cast<py::tuple>();
        if (rule.size() != 6) throw py::value_error("a rule is (variable, delta, op, reference, reward, penalty)");
        batch::Rule r;
        r.variable = rule[0].cast<int>();
        if (r.variable < 0 || static_cast<size_t>(r.variable) >= variables)
            throw py::value_error("a rule names variable " + std::to_string(r.variable) + " of " +
                                  std::to_string(variables));
        r.delta = rule[1].cast<bool>();
        r.op = op_named(py::reinterpret_borrow<py::object>(rule[2]));
        r.reference = rule[3].cast<double>();
        r.reward = rule[4].cast<double>();
        r.penalty = rule[5].cast<double>();
        out.push_back(r);
    }
    return out;
}

std::vector<batch::Variable> variables_of(const py::list& variables) {
    std::vector<batch::Variable> out;
    for (const py::handle item : variables) {
        const py::tuple variable = item.cast<py::tuple>();
        if (variable.size() != 3) throw py::value_error("a variable is (indexes, order, kind)");
        batch::Variable v;
        v.indexes = variable[0].cast<std::vector<int32_t>>();
        const std::string order = variable[1].cast<std::string>(), kind = variable[2].cast<std::string>();
        if (v.indexes.empty() || v.indexes.size() > 8) throw py::value_error("a variable has 1 to 8 bytes");
        for (const int32_t index : v.indexes)
            if (index < 0 || index > 0xFFFF) throw py::value_error("a variable's byte is outside the CPU's memory");
        if (order != "<" && order != ">" && order != "|") throw py::value_error("a variable's order is <, > or |");
        if (kind != "u" && kind != "i" && kind != "d" && kind != "n")
            throw py::value_error("a variable's kind is u, i, d or n");
        if (kind == "u" && v.indexes.size() == 8)
            throw py::value_error("the batch keeps variables in 64-bit signed numbers: an unsigned 8-byte variable "
                                  "does not fit");
        v.order = order[0];
        v.kind = kind[0];
        out.push_back(std::move(v));
    }
    return out;
}

std::unique_ptr<ConsoleBatch> make_batch(const py::list& consoles, const py::list& starts, int players,
                                         const py::object& masks, int frameskip, double sticky, bool max_pool,
                                         const std::string& obs_type, int downscale, const py::list& variables,
                                         const py::list& reward, const py::list& done, bool done_all,
                                         int life_variable, int threads) {
    const size_t n = consoles.size();
    if (n == 0) throw py::value_error("a batch needs at least one console");
    if (starts.size() != n) throw py::value_error("a batch needs one start state per console");
    if (players != 1 && players != 2) throw py::value_error("players must be 1 or 2");
    if (frameskip < 1) throw py::value_error("frameskip must be 1 or more");
    if (!(sticky >= 0.0 && sticky <= 1.0)) throw py::value_error("the sticky action probability is from 0 to 1");
    if (threads < 1) throw py::value_error("threads must be 1 or more");
    batch::Settings settings;
    settings.players = players;
    if (!masks.is_none()) {
        for (const int mask : masks.cast<std::vector<int>>()) {
            if (mask < 0 || mask > 255) throw py::value_error("a button mask is 0 to 255");
            settings.masks.push_back(static_cast<uint8_t>(mask));
        }
        if (settings.masks.empty()) throw py::value_error("the action set is empty");
    }
    settings.frameskip = frameskip;
    settings.sticky = sticky;
    settings.max_pool = max_pool;
    if (obs_type == "rgb")
        settings.obs = batch::ObsType::rgb;
    else if (obs_type == "grayscale")
        settings.obs = batch::ObsType::gray;
    else if (obs_type == "ram")
        settings.obs = batch::ObsType::ram;
    else
        throw py::value_error("obs_type must be rgb, grayscale or ram");
    if (downscale != 1 && downscale != 2 && downscale != 4 && downscale != 8 && downscale != 16)
        throw py::value_error("downscale must be 1, 2, 4, 8 or 16");
    settings.downscale = downscale;
    settings.variables = variables_of(variables);
    settings.reward = rules_of(reward, settings.variables.size());
    settings.done = rules_of(done, settings.variables.size());
    settings.done_all = done_all;
    if (life_variable >= static_cast<int>(settings.variables.size()))
        throw py::value_error("the life variable is not a variable of the batch");
    settings.life_variable = life_variable < 0 ? -1 : life_variable;

    auto out = std::make_unique<ConsoleBatch>();
    std::vector<NESUnit*> units;
    std::vector<const uint8_t*> images;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < n; ++i) {
        Console& console = consoles[i].cast<Console&>();
        if (std::find(units.begin(), units.end(), &console) != units.end())
            throw py::value_error("console " + std::to_string(i) + " is in the batch twice");
        const py::bytes start = py::reinterpret_borrow<py::object>(starts[i]).cast<py::bytes>();
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(start.ptr(), &data, &size) != 0) throw py::error_already_set();
        if (static_cast<size_t>(size) != console.image_size)
            throw py::value_error("start state " + std::to_string(i) + " has " + std::to_string(size) +
                                  " bytes; a state of this console has " + std::to_string(console.image_size));
        units.push_back(&console);
        images.push_back(reinterpret_cast<const uint8_t*>(data));
        sizes.push_back(static_cast<size_t>(size));
        out->consoles.append(consoles[i]);
        out->starts.append(start);
    }
    out->core = std::make_unique<batch::Batch>(units, images, sizes, std::move(settings), threads);
    out->todo.assign(n, 0);
    out->actions.assign(n * static_cast<size_t>(out->core->settings().action_width()), 0);
    out->noops.assign(n, 0);
    return out;
}

using Int64s = py::array_t<int64_t, py::array::c_style>;

// Where a batch is between the calls that step it, so that calls from
// several Python threads cannot overlap.
enum Phase : int { idle = 0, busy = 1, in_flight = 2 };

// Moves the batch from phase `from` to busy, or says why it cannot be stepped now.
void enter(ConsoleBatch& self, int from) {
    int expected = from;
    if (self.phase.compare_exchange_strong(expected, busy)) return;
    if (expected == in_flight) throw py::value_error("the batch has a round in flight: recv() it first");
    if (expected == idle) throw py::value_error("the batch has no round in flight: send() one first");
    throw py::value_error("the batch is being stepped on another thread");
}

// Leaves the busy phase for `to` when it goes, unless told otherwise.
struct Leave {
    ConsoleBatch& self;
    int to;
    ~Leave() { self.phase = to; }
};

// Copies the orders of a round into the batch: Python cannot change them
// while the round runs without the interpreter lock.
void take_orders(ConsoleBatch& self, const Bytes& todo, const Int64s& actions, const Int64s& noops) {
    const size_t n = self.core->size();
    const size_t width = static_cast<size_t>(self.core->settings().action_width());
    if (static_cast<size_t>(todo.size()) != n) throw py::value_error("todo needs one entry per console");
    if (static_cast<size_t>(actions.size()) != n * width)
        throw py::value_error("actions needs " + std::to_string(width) + " entries per console");
    if (static_cast<size_t>(noops.size()) != n) throw py::value_error("noops needs one entry per console");
    for (size_t i = 0; i < n; ++i) {
        if (todo.data()[i] > batch::reset) throw py::value_error("todo holds 0 (leave), 1 (step) or 2 (reset)");
        if (noops.data()[i] < 0) throw py::value_error("noops must be 0 or more");
    }
    std::copy(todo.data(), todo.data() + n, self.todo.begin());
    std::copy(actions.data(), actions.data() + n * width, self.actions.begin());
    std::copy(noops.data(), noops.data() + n, self.noops.begin());
}

void run_batch(ConsoleBatch& self, const Bytes& todo, const Int64s& actions, const Int64s& noops) {
    enter(self, idle);
    const Leave leave{self, idle};
    take_orders(self, todo, actions, noops);
    const py::gil_scoped_release unlocked;
    self.core->run(self.todo.data(), self.actions.data(), self.noops.data());
}

void send_batch(ConsoleBatch& self, const Bytes& todo, const Int64s& actions, const Int64s& noops) {
    enter(self, idle);
    Leave leave{self, idle};
    take_orders(self, todo, actions, noops);
    {
        const py::gil_scoped_release unlocked;
        self.core->send(self.todo.data(), self.actions.data(), self.noops.data());
    }
    leave.to = in_flight;
}

void receive_batch(ConsoleBatch& self) {
    enter(self, in_flight);
    const Leave leave{self, idle};
    const py::gil_scoped_release unlocked;
    self.core->receive();
}

template <class T>
py::array view(const py::object& owner, std::vector<T>& data, std::vector<py::ssize_t> shape) {
    return py::array(py::dtype::of<T>(), shape, {}, data.data(), owner);
}

std::vector<py::ssize_t> observation_shape(const batch::Settings& settings, size_t n) {
    if (settings.obs == batch::ObsType::ram) return {static_cast<py::ssize_t>(n), 0x800};
    const py::ssize_t rows = pictures::HEIGHT / settings.downscale, columns = pictures::WIDTH / settings.downscale;
    if (settings.obs == batch::ObsType::gray) return {static_cast<py::ssize_t>(n), rows, columns};
    return {static_cast<py::ssize_t>(n), rows, columns, 3};
}

batch::Pcg64& stream_of(ConsoleBatch& self, py::ssize_t index) {
    if (index < 0 || static_cast<size_t>(index) >= self.core->size())
        throw py::index_error("no console " + std::to_string(index) + " in the batch");
    return self.core->streams[static_cast<size_t>(index)];
}

py::int_ int_of(unsigned __int128 value) {
    const py::int_ high(static_cast<uint64_t>(value >> 64)), low(static_cast<uint64_t>(value));
    return py::reinterpret_steal<py::int_>(PyNumber_Or(
        py::reinterpret_steal<py::object>(PyNumber_Lshift(high.ptr(), py::int_(64).ptr())).ptr(), low.ptr()));
}

unsigned __int128 u128_of(const py::int_& value) {
    const py::int_ mask((uint64_t)~0ULL);
    const py::object low = py::reinterpret_steal<py::object>(PyNumber_And(value.ptr(), mask.ptr()));
    const py::object shifted = py::reinterpret_steal<py::object>(PyNumber_Rshift(value.ptr(), py::int_(64).ptr()));
    const py::object high = py::reinterpret_steal<py::object>(PyNumber_And(shifted.ptr(), mask.ptr()));
    if (!low || !high) throw py::error_already_set();
    return static_cast<unsigned __int128>(high.cast<uint64_t>()) << 64 | low.cast<uint64_t>();
}

void bind_batch(py::module_& m) {
    py::class_<ConsoleBatch>(m, "Batch",
                             "Consoles stepped together on native threads, each as NESEnv steps its console "
                             "(vintara_tools.vector's threads backend builds it).")
        .def(py::init(&make_batch), py::arg("consoles"), py::arg("starts"), py::arg("players"), py::arg("masks"),
             py::arg("frameskip"), py::arg("sticky"), py::arg("max_pool"), py::arg("obs_type"), py::arg("downscale"),
             py::arg("variables"), py::arg("reward"), py::arg("done"), py::arg("done_all"), py::arg("life_variable"),
             py::arg("threads"))
        .def("run", &run_batch, py::arg("todo").noconvert(), py::arg("actions").noconvert(),
             py::arg("noops").noconvert(),
             "One round without the interpreter lock: each console steps (todo 1) with its action, is reset "
             "(todo 2) to its start state and then runs noops frames without buttons, or is left alone (0).")
        .def("send", &send_batch, py::arg("todo").noconvert(), py::arg("actions").noconvert(),
             py::arg("noops").noconvert(),
             "Starts a round as run does and returns while the pool's threads work on it; the results are "
             "there once recv() returns.")
        .def("recv", &receive_batch,
             "Waits for the round that send() started (taking a share of its work) and raises what run would.")
        .def_property_readonly("threads", [](const ConsoleBatch& self) { return self.core->threads(); })
        .def("__len__", [](const ConsoleBatch& self) { return self.core->size(); })
        .def_property_readonly("observations", [](py::object self) {
            ConsoleBatch& b = self.cast<ConsoleBatch&>();
            return view(self, b.core->observations, observation_shape(b.core->settings(), b.core->size()));
        })
        .def_property_readonly("rewards", [](py::object self) {
            ConsoleBatch& b = self.cast<ConsoleBatch&>();
            return view(self, b.core->rewards, {static_cast<py::ssize_t>(b.core->size())});
        })
        .def_property_readonly("terminated", [](py::object self) {
            ConsoleBatch& b = self.cast<ConsoleBatch&>();
            return py::array(py::dtype("bool"), {static_cast<py::ssize_t>(b.core->size())}, {},
                             b.core->terminated.data(), self);
        })
        .def_property_readonly("frames", [](py::object self) {
            ConsoleBatch& b = self.cast<ConsoleBatch&>();
            return view(self, b.core->frames, {static_cast<py::ssize_t>(b.core->size())});
        })
        .def_property_readonly("values", [](py::object self) {
            ConsoleBatch& b = self.cast<ConsoleBatch&>();
            return view(self, b.core->values, {static_cast<py::ssize_t>(b.core->size()),
                                               static_cast<py::ssize_t>(b.core->settings().variables.size())});
        })
        .def_property_readonly("buttons", [](py::object self) {
            ConsoleBatch& b = self.cast<ConsoleBatch&>();
            return view(self, b.core->buttons, {static_cast<py::ssize_t>(b.core->size()), 2});
        })
        .def("stream", [](ConsoleBatch& self, py::ssize_t index) {
            const batch::Pcg64& s = stream_of(self, index);
            return py::make_tuple(int_of(s.state), int_of(s.inc));
        }, py::arg("index"), "The state and increment of a console's PCG64 random stream (sticky actions).")
        .def("set_stream", [](ConsoleBatch& self, py::ssize_t index, const py::int_& state, const py::int_& inc) {
            batch::Pcg64& s = stream_of(self, index);
            s.state = u128_of(state);
            s.inc = u128_of(inc);
        }, py::arg("index"), py::arg("state"), py::arg("inc"))
        .def("draw", [](ConsoleBatch& self, py::ssize_t index) { return stream_of(self, index).next_double(); },
             py::arg("index"), "Draws from a console's stream as numpy's Generator.random() does (for tests).");
}

// ---------------------------------------------------------------- debugging

// An error naming `path` as Python's OSError, from a failed file operation.
[[noreturn]] void raise_os_error(const std::system_error& error, const std::string& path) {
    errno = error.code().value();
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

uint16_t address_of(long value, const char* what) {
    if (value < 0 || value > 0xFFFF)
        throw py::value_error(std::string(what) + " must be 0 to 0xFFFF, not " + std::to_string(value));
    return static_cast<uint16_t>(value);
}

void set_watches(Console& console, const std::vector<std::tuple<int, long, long>>& watches) {
    std::vector<debugging::Range> ranges;
    for (const auto& [kinds, first, last] : watches) {
        const uint16_t from = address_of(first, "start"), to = address_of(last, "end");
        if (to < from) throw py::value_error("end must not be below start");
        ranges.push_back({static_cast<uint8_t>(kinds & (NES::Watcher::EXEC | NES::Watcher::READ | NES::Watcher::WRITE)),
                          from, to});
    }
    const NESUnit::Hold hold(console);
    console.debug().set_watches(ranges);
}

std::vector<debugging::Patch> patches_of(const std::vector<std::tuple<long, int, int>>& rows) {
    std::vector<debugging::Patch> patches;
    for (const auto& [address, value, compare] : rows) {
        if (value < 0 || value > 0xFF || compare < -1 || compare > 0xFF)
            throw py::value_error("a patch's value and compare are bytes");
        patches.push_back({address_of(address, "address"), static_cast<uint8_t>(value), compare});
    }
    return patches;
}

void set_patches(Console& console, const std::vector<std::tuple<long, int, int>>& rom,
                 const std::vector<std::tuple<long, int, int>>& ram) {
    const std::vector<debugging::Patch> rom_patches = patches_of(rom), ram_patches = patches_of(ram);
    for (const debugging::Patch& p : rom_patches)
        if (p.address < 0x8000) throw py::value_error("a ROM patch's address is $8000 to $FFFF");
    const NESUnit::Hold hold(console);
    console.debug().set_patches(rom_patches, ram_patches);
}

// `deliver` gets a list of hits, (kind, address, value, pc, cycle, frame)
// tuples, and returns whether to stop. On the console's own run thread an
// error it raises is reported as unraisable: nobody waits there to catch it.
void set_deliver(Console& console, py::object deliver) {
    const NESUnit::Hold hold(console);
    debugging::Debugger& debugger = console.debug();
    if (deliver.is_none()) {
        debugger.deliver = nullptr;
        return;
    }
    auto function = std::make_shared<py::object>(std::move(deliver));
    Console* self = &console;
    debugger.deliver = [function, self](const std::vector<debugging::Hit>& hits) {
        py::gil_scoped_acquire gil;
        py::list rows(hits.size());
        for (size_t i = 0; i < hits.size(); ++i) {
            const debugging::Hit& h = hits[i];
            rows[i] = py::make_tuple(h.kind, h.address, h.value, h.pc, h.cycle, h.frame);
        }
        try {
            return py::bool_((*function)(rows)).cast<bool>();
        } catch (py::error_already_set& error) {
            if (self->thread_id != std::this_thread::get_id()) throw;
            error.discard_as_unraisable("a watch's function on the console's run thread");
            return false;
        }
    };
}

void set_trace(Console& console, const py::object& path, bool append) {
    const NESUnit::Hold hold(console);
    debugging::Debugger& debugger = console.debug();
    if (path.is_none()) {
        try {
            debugger.stop_trace();
        } catch (const std::system_error& error) {
            raise_os_error(error, "trace");
        }
        return;
    }
    const std::string name = py::str(path);
    try {
        debugger.start_trace(name, append);
    } catch (const std::system_error& error) {
        raise_os_error(error, name);
    }
}

py::tuple registers(Console& console) {
    const NESUnit::Hold hold(console);
    const NES::CPU& cpu = *console.cpu;
    return py::make_tuple(cpu.A, cpu.X, cpu.Y, cpu.SP, debugging::Debugger::status(cpu), cpu.PC, cpu.cycles, console.ppu->scanline,
                          console.ppu->dot);
}

std::vector<std::string> disassemble(Console& console, long address, long count) {
    uint16_t at = address_of(address, "address");
    // The address space holds at most 65536 instructions.
    if (count < 0 || count > 0x10000)
        throw py::value_error("count must be 0 to 65536, not " + std::to_string(count));
    const NESUnit::Hold hold(console);
    const disassembler::Peek peek = console.debug().peeker();
    std::vector<std::string> lines;
    for (long i = 0; i < count; ++i) {
        const disassembler::Instruction instruction = disassembler::decode(at, peek);
        lines.push_back(disassembler::line(instruction));
        at = static_cast<uint16_t>(at + instruction.size);
    }
    return lines;
}

void bind_debugging(py::module_& m) {
    m.def("set_watches", &set_watches, py::arg("nes"), py::arg("watches"),
          "Watches the address ranges (kinds, first, last), kinds being 1 exec, 2 read, 4 write; replaces "
          "the previous ones.");
    m.def("set_patches", &set_patches, py::arg("nes"), py::arg("rom"), py::arg("ram"),
          "Patches of (address, value, compare or -1): rom ones replace what the CPU reads at $8000-$FFFF, "
          "ram ones are written at the start of each frame.");
    m.def("set_deliver", &set_deliver, py::arg("nes"), py::arg("deliver"),
          "The function that gets each step's watch hits as (kind, address, value, pc, cycle, frame) tuples "
          "and returns True to stop the frame there; None for none.");
    m.def("set_trace", &set_trace, py::arg("nes"), py::arg("path"), py::arg("append") = false,
          "Writes a line per instruction in the nestest-log form into path; None closes the file.");
    m.def("registers", &registers, py::arg("nes"), "(a, x, y, sp, p, pc, cycle, line, dot)");
    m.def("disassemble", &disassemble, py::arg("nes"), py::arg("address"), py::arg("count"),
          "count lines of disassembly from address, as \"C000  4C F5 C5  JMP $C5F5\".");
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() =
        "States in memory, the Reset button, buttons by mask, pictures for agents and batches of vintara.NES "
        "consoles.";
    py::register_local_exception_translator(translate_here);
    // The NES type must be registered before signatures can name it.
    py::module_::import("vintara");
    console_builder = static_cast<PyObject*>(py::get_shared_data(vintara::CONSOLE_BUILDER));
    if (console_builder == nullptr)
        throw py::import_error("vintara_tools._native: the vintara module does not build consoles from images in "
                               "memory (it is not the build this module was made with)");
    m.def("state", &state, py::arg("nes"), py::arg("picture") = true,
          "The console's exact state as bytes: the same bytes its state slot file would hold. With "
          "picture=False a compact state: without the picture and what the console rebuilds from the "
          "cartridge (the mapped ROM banks, mirrors); it loads with load_state like any state, and the "
          "picture stays as it was until the next frame.");
    {
        bound_state = py::object(m.attr("state")).release().ptr();
        static const std::string doc = py::str(py::handle(bound_state).attr("__doc__"));
        static PyMethodDef quick = {"state", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(quick_state)),
                                    METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
        PyObject* function = PyCFunction_NewEx(&quick, nullptr, m.attr("__name__").ptr());
        if (function == nullptr) throw py::error_already_set();
        m.attr("state") = py::reinterpret_steal<py::object>(function);
    }
    m.def("load_state", &load_state, py::arg("nes"), py::arg("state"),
          "Puts the console into a state from state() or a state slot file. Bytes that are not a state "
          "of this console raise ValueError and change nothing.");
    {
        bound_load_state = py::object(m.attr("load_state")).release().ptr();
        static const std::string doc = py::str(py::handle(bound_load_state).attr("__doc__"));
        static PyMethodDef quick = {"load_state",
                                    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(quick_load_state)),
                                    METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
        PyObject* function = PyCFunction_NewEx(&quick, nullptr, m.attr("__name__").ptr());
        if (function == nullptr) throw py::error_already_set();
        m.attr("load_state") = py::reinterpret_steal<py::object>(function);
    }
    m.def("memory_reader", &memory_reader, py::arg("nes"),
          "A live, read-only view of the console's CPU address space, shape (65536,). Unlike cpuMem() it "
          "leaves the console's compact states as quick as they are.");
    m.def("work_ram", &work_ram, py::arg("nes"),
          "A live, writable view of the console's 2 KB work RAM ($0000-$07FF), shape (2048,). Unlike "
          "cpuMem() it leaves the console's compact states as quick as they are.");
    m.def("press_reset", [](Console& console) { console.press_reset(); }, py::arg("nes"),
          "Presses the console's Reset button: the CPU's reset sequence, the APU silenced, the PPU's "
          "registers as after a reset; memory and the cartridge board are kept, but for the multicart "
          "registers the button clears or steps.");
    m.def("set_mixer", &set_mixer, py::arg("nes"), py::arg("mode"),
          "Chooses how the console mixes its sound channels: \"linear\" (the default) adds them with a weight "
          "each; \"hardware\" follows the console's non-linear DACs. A setting of the console, not of its state.");
    m.def("mixer", &mixer_of, py::arg("nes"), "The console's mixer: \"linear\" or \"hardware\".");
    m.def("press", &press, py::arg("controller"), py::arg("mask"),
          "Holds the buttons of a mask (button i in bit i: A, B, Select, Start, Up, Down, Left, Right) on "
          "a vintara.Controller, as its updateInputs does with the eight truth values.");
    m.def("capture", &capture, py::arg("nes"), py::arg("out").noconvert(), py::arg("gray"),
          "Writes the picture, in grayscale or RGB, into the uint8 array out (for observe's pool).");
    m.def("observe", &observe, py::arg("nes"), py::arg("out").noconvert(), py::arg("gray"), py::arg("k"),
          py::arg("pool") = py::none(),
          "Writes the observation into the uint8 array out: the picture in grayscale or RGB, the brighter of "
          "it and pool at each byte when given, shrunk k times by block means.");
    m.def("boards", [] {
        py::dict boards;
        for (size_t i = 0; i < NES::BOARD_COUNT; ++i) {
            const NES::BoardRow& row = NES::BOARDS[i];
            boards[py::int_(row.number)] = py::make_tuple(row.name, (row.traits & NES::BoardRow::MIRRORING) != 0);
        }
        return boards;
    }, "The boards this build runs: {iNES mapper number: (name, whether the board switches the nametable "
       "arrangement itself)}.");
    m.def("board_name", [](int32_t number) { return NES::board_name(number); }, py::arg("mapper"),
          "The usual name of the board with this iNES mapper number: the name of a board this build runs, of a "
          "common one it does not run, or \"unknown board\".");
    m.def("header", &header, py::arg("data"), py::arg("image_size") = py::none(),
          "What the iNES header at the start of data says, checked as the console checks an image of "
          "image_size bytes (None: len(data)): a dict whose \"problem\" is None, with the cartridge's facts "
          "(mapper, submapper, sizes, mirroring, battery, trainer, the NES 2.0 fields), or names why the console "
          "refuses the image (bad_magic, short_header, prg_too_large, no_prg, prg_not_whole_kb, "
          "chr_not_whole_kb, truncated) with its numbers (size, multiplier, exponent, section, declared, "
          "available).");
    m.def("console", &console, py::arg("image"), py::arg("name") = "cartridge.nes", py::arg("home") = py::none(),
          py::arg("quiet") = false,
          "A vintara.NES for the cartridge image image (bytes), built as vintara.NES(path) builds one for a "
          "file named name holding these bytes: its game folder HOME/.config/Quillsim/NAME, with home for HOME "
          "when given (the user's home folder otherwise), the battery file there read, the same errors for "
          "bytes that are not a usable image. No file is written for the image and the environment is not "
          "touched; quiet keeps this build's start-up lines off standard output.");

    m.def("is_disk_image", &is_disk_image, py::arg("data"),
          "Whether the bytes look like a Famicom Disk System image (the FDS header, or a first side that starts "
          "with a disk information block).");
    m.def("disk_sides", &disk_sides, py::arg("data"),
          "The number of 65500-byte sides of a Famicom Disk System image; ValueError says why bytes are not one.");
    m.def("mount_disk_system", &mount_disk_system, py::arg("nes"), py::arg("disk"), py::arg("bios"),
          py::arg("auto_sides") = false, py::arg("quiet") = false,
          "Builds the console's machine anew as a Famicom Disk System: the BIOS (8192 bytes) and the RAM adapter, "
          "the disk image's first side in the drive; the console keeps its game folder (build it with console() "
          "for the disk's name). quiet keeps this build's start-up lines off standard output. With "
          "auto_sides the drive changes sides itself: a side whose disk information block was read and then left "
          "(the drive stopped before the next block) comes out, and a second later the next side goes in.");
    m.def("insert_disk", &insert_disk, py::arg("nes"), py::arg("side"),
          "Puts side `side` (0 for disk 1 side A, 1 for its side B, ...) into the drive; the drive stops.");
    m.def("eject_disk", &eject_disk, py::arg("nes"), "Takes the disk out of the drive.");
    m.def("disk_side", &disk_side, py::arg("nes"), "The side in the drive, or None when it is empty.");
    m.def("disk_writes", &disk_writes, py::arg("nes"),
          "The file of the disk's writes (the sides the drive wrote to), b\"\" when it wrote none.");
    m.def("load_disk_writes", &load_disk_writes, py::arg("nes"), py::arg("data"),
          "Puts a file of disk_writes back on the disk; ValueError, changing nothing, for one of another disk.");

    bind_batch(m);
    bind_debugging(m);
}
