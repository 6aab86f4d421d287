// The Python module `quarnel`: the library's decoding run, its JSON Lines parsed by Python's json
// into dicts, so that a record here is byte for byte a line of --json once dumped compactly.
//   decode(dump, image=None, csv=None, **options)   the objects of --json, in order
//   summary(dump, image=None, csv=None, **options)  the object of --summary
//   Image(image=None, csv=None)                     the image and PhyTxLog.csv loaded once, with
//                                                   the same decode() and summary() for many dumps
// Options are the command line's by name: resync, strict, no_payloads (-d), sync_info (-g),
// sc ("PHY", "TUP", "MAC"), so (the ARM shared object), since, until, last, task, kind (a text or
// a list of texts). A run that does not end with status 0 raises quarnel.Error with the texts the
// program would have written on standard error.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/writer.h"
#include "core/cmdline.h"
#include "quarnel.h"

namespace py = pybind11;

namespace {

py::object errorType;

// The command line of the run: what a user would have typed, the outputs aside.
std::vector<std::string> commandLine(const std::string& dump, const py::object& image, const py::object& csv,
                                     const py::kwargs& options) {
    std::vector<std::string> argv = {"quarnel", "-b", dump};
    if (!image.is_none()) argv.insert(argv.end(), {"-o", py::str(image)});
    if (!csv.is_none()) argv.insert(argv.end(), {"-csv", py::str(csv)});
    struct Switch {
        const char* name;
        const char* option;
    };
    static const Switch kSwitches[] = {{"resync", "--resync"}, {"strict", "-s"}, {"no_payloads", "-d"}, {"sync_info", "-g"}};
    static const Switch kValues[] = {{"sc", "-SC"},       {"so", "-so"},       {"since", "--since"}, {"until", "--until"},
                                     {"last", "--last"},  {"task", "--task"},  {"kind", "--kind"}};
    for (const auto& item : options) {
        const std::string key = py::str(item.first);
        bool known = false;
        for (const Switch& s : kSwitches) {
            if (key != s.name) continue;
            known = true;
            if (PyObject_IsTrue(item.second.ptr()) == 1) argv.push_back(s.option);
        }
        for (const Switch& v : kValues) {
            if (key != v.name) continue;
            known = true;
            if (py::isinstance<py::str>(item.second)) {
                argv.insert(argv.end(), {v.option, py::str(item.second)});
            } else {
                for (const py::handle& one : item.second) argv.insert(argv.end(), {v.option, py::str(one)});
            }
        }
        if (!known) throw py::type_error("quarnel: unknown option '" + key + "'");
    }
    return argv;
}

struct Run {
    int status = 0;
    std::string json, summary, err;
};

Run run(const std::vector<std::string>& words, quarnel::Shared* shared, Writer& err, bool wantSummary) {
    Run r;
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (std::string& s : w) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    RunOptions opt;
    Writer out, json, summary;
    {
        py::gil_scoped_release unlocked;
        const CmdLine asked = parseCommandLine(static_cast<int>(w.size()), argv.data(), opt, out, err);
        if (asked != CmdLine::Decode) {
            r.status = statusOf(asked);
        } else {
            quarnel::Outputs to;
            (wantSummary ? to.summary : to.json) = wantSummary ? &summary : &json;
            to.shared = shared;
            r.status = quarnel::runDecode(opt, out, err, to);
        }
    }
    r.json = json.str();
    r.summary = summary.str();
    r.err = err.str();
    if (r.status != 0) {
        py::object e = errorType(r.err.empty() ? "quarnel: status " + std::to_string(r.status) : r.err);
        e.attr("status") = r.status & 0xFF;
        PyErr_SetObject(errorType.ptr(), e.ptr());
        throw py::error_already_set();
    }
    return r;
}

py::list parsedLines(const std::string& text);

// The one object of a summary.
py::object firstObject(const std::string& text) {
    const py::list objects = parsedLines(text);
    return objects.empty() ? py::object(py::none()) : py::object(objects[0]);
}

py::list parsedLines(const std::string& text) {
    py::object loads = py::module_::import("json").attr("loads");
    py::list objects;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        objects.append(loads(py::str(text.data() + at, end - at)));
        at = end + 1;
    }
    return objects;
}

// The image and PhyTxLog.csv of many dumps, loaded at the first one.
class Image {
public:
    Image(py::object image, py::object csv) : image_(std::move(image)), csv_(std::move(csv)), shared_(err_) {}
    py::list decode(const std::string& dump, const py::kwargs& options) {
        err_.clear();
        return parsedLines(run(commandLine(dump, image_, csv_, options), &shared_, err_, false).json);
    }
    py::object summary(const std::string& dump, const py::kwargs& options) {
        err_.clear();
        return firstObject(run(commandLine(dump, image_, csv_, options), &shared_, err_, true).summary);
    }

private:
    py::object image_, csv_;
    Writer err_;  // every run of the shared loads reports here
    quarnel::Shared shared_;
};

}  // namespace

PYBIND11_MODULE(quarnel, m) {
    m.doc() = "Decodes History Buffer dumps: the records of --json and the crash summary of --summary as dicts.";
    errorType = py::reinterpret_borrow<py::object>(PyErr_NewException("quarnel.Error", PyExc_RuntimeError, nullptr));
    m.attr("Error") = errorType;
    m.def(
        "decode",
        [](const std::string& dump, py::object image, py::object csv, const py::kwargs& options) {
            Writer err;
            return parsedLines(run(commandLine(dump, image, csv, options), nullptr, err, false).json);
        },
        py::arg("dump"), py::arg("image") = py::none(), py::arg("csv") = py::none(),
        "The objects --json writes for the dump, in order, as dicts.");
    m.def(
        "summary",
        [](const std::string& dump, py::object image, py::object csv, const py::kwargs& options) {
            Writer err;
            return firstObject(run(commandLine(dump, image, csv, options), nullptr, err, true).summary);
        },
        py::arg("dump"), py::arg("image") = py::none(), py::arg("csv") = py::none(),
        "The object --summary writes for the dump, as a dict.");
    py::class_<Image>(m, "Image")
        .def(py::init<py::object, py::object>(), py::arg("image") = py::none(), py::arg("csv") = py::none())
        .def("decode", &Image::decode, py::arg("dump"))
        .def("summary", &Image::summary, py::arg("dump"));
}
