// The Python module `quirebind`: the library's merge and recipes, with inputs given as paths,
// bytes or dicts of per-document settings named as in a recipe.
#include "commit_checks.h"

#include <quirebind/quirebind.h>

#include <pybind11/pybind11.h>

#include <Python.h>

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The per-document settings a call or a dict may give, with their recipe names.
constexpr const char* setting_names =
    "start, keep_sections, keep_formatting, page_numbers, restart_at";
constexpr const char* dict_keys =
    "path, data, into, start, keep_sections, keep_formatting, page_numbers, restart_at";

std::string type_name(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// A path in the file system's encoding (os.fsencode of os.fspath), as the library takes paths;
// nothing when `value` is not a path.
std::optional<std::string> as_path(const py::handle& value)
{
    if (!py::isinstance<py::str>(value) && !py::hasattr(value, "__fspath__")) {
        return std::nullopt;
    }
    const py::module_ os = py::module_::import("os");
    return std::string(py::bytes(os.attr("fsencode")(os.attr("fspath")(value))));
}

bool as_bool(const py::handle& value, const std::string& name)
{
    if (!py::isinstance<py::bool_>(value)) {
        throw py::type_error(name + " must be True or False, not " + type_name(value));
    }
    return value.cast<bool>();
}

// One setting, given as keyword `key` of merge() or key of an input's dict (`where` names it).
void choose(quirebind::DocumentChoices& c, const std::string& key, const py::handle& value,
            const std::string& where)
{
    if (value.is_none()) {
        return;
    }
    if (key == "start") {
        if (!py::isinstance<py::str>(value)) {
            throw py::type_error(where + " must be a str, not " + type_name(value));
        }
        const std::string word = value.cast<std::string>();
        c.start = quirebind::section_start_named(word);
        if (!c.start) {
            throw py::value_error(where + ": unknown start '" + word +
                                  "' (continuous, new-page, odd-page or even-page)");
        }
    } else if (key == "keep_sections") {
        c.keep_sections = as_bool(value, where);
    } else if (key == "keep_formatting") {
        c.keep_formatting = as_bool(value, where);
    } else if (key == "page_numbers") {
        if (!py::isinstance<py::str>(value)) {
            throw py::type_error(where + " must be a str, not " + type_name(value));
        }
        const std::string word = value.cast<std::string>();
        if (word != "continue" && word != "restart") {
            throw py::value_error(where + ": unknown page_numbers '" + word +
                                  "' (continue or restart)");
        }
        c.restart_page_numbers = word == "restart";
    } else if (key == "restart_at") {
        if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
            throw py::type_error(where + " must be an int, not " + type_name(value));
        }
        const long long n = value.cast<long long>();
        if (n < 0 || n > 2147483647LL) {
            throw py::value_error(where + " is a page number (0 or more), not " +
                                  std::to_string(n));
        }
        c.first_page_number = static_cast<int>(n);
    } else if (key == "into") {
        if (!py::isinstance<py::str>(value)) {
            throw py::type_error(where + " must be a str, not " + type_name(value));
        }
        c.into = value.cast<std::string>();
        if (c.into->empty()) {
            throw py::value_error(where + " is empty (the name of a slot of the master)");
        }
    }
}

// A first number is a restart; "continue" with one is a contradiction.
void check_restart(quirebind::DocumentChoices& c, const std::string& where)
{
    if (c.first_page_number) {
        if (c.restart_page_numbers && !*c.restart_page_numbers) {
            throw py::value_error(where + ": page_numbers 'continue' and restart_at do not go "
                                          "together");
        }
        c.restart_page_numbers = true;
    }
}

// The inputs of one merge, with the Python objects whose bytes they read kept alive.
struct Inputs
{
    std::vector<quirebind::MergeDocument> documents;
    py::list keep;
};

// Bytes read where they are: a bytes object cannot change. Other buffers are copied once into
// one, since their owner could change them while the merge runs without the interpreter's lock.
std::string_view hold_bytes(Inputs& inputs, const py::handle& value)
{
    py::object bytes = py::reinterpret_borrow<py::object>(value);
    if (!py::isinstance<py::bytes>(value)) {
        bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
        if (!bytes) {
            throw py::error_already_set();
        }
    }
    inputs.keep.append(bytes);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) {
        throw py::error_already_set();
    }
    // A null data() means a path; empty bytes are still bytes (and not a document).
    static const char empty = '\0';
    return size == 0 ? std::string_view(&empty, 0)
                     : std::string_view(data, static_cast<std::size_t>(size));
}

bool is_bytes_like(const py::handle& value)
{
    return py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value) ||
           py::isinstance<py::memoryview>(value);
}

Inputs read_inputs(const py::handle& given, const quirebind::DocumentChoices& every)
{
    if (py::isinstance<py::str>(given) || is_bytes_like(given) || py::isinstance<py::dict>(given) ||
        !py::isinstance<py::iterable>(given)) {
        throw py::type_error("inputs must be a list of documents (paths, bytes or dicts), not " +
                             type_name(given));
    }
    Inputs inputs;
    std::size_t index = 0;
    for (const py::handle item : given) {
        const std::string where = "inputs[" + std::to_string(index) + "]";
        quirebind::MergeDocument document;
        quirebind::DocumentChoices own;
        if (auto path = as_path(item)) {
            document.path = std::move(*path);
        } else if (is_bytes_like(item)) {
            document.data = hold_bytes(inputs, item);
            document.path = where;
        } else if (py::isinstance<py::dict>(item)) {
            const py::dict entry = py::reinterpret_borrow<py::dict>(item);
            const bool has_path = entry.contains("path");
            const bool has_data = entry.contains("data");
            if (has_path == has_data) {
                throw py::value_error(where + " needs either 'path' or 'data'");
            }
            for (const auto& [key_object, value] : entry) {
                if (!py::isinstance<py::str>(key_object)) {
                    throw py::type_error(where + " has a key that is not a str: " +
                                         std::string(py::repr(key_object)));
                }
                const std::string key = key_object.cast<std::string>();
                const std::string name = where + "['" + key + "']";
                if (key == "path") {
                    auto path = as_path(value);
                    if (!path) {
                        throw py::type_error(name + " must be a str or os.PathLike, not " +
                                             type_name(value));
                    }
                    document.path = std::move(*path);
                } else if (key == "data") {
                    if (!is_bytes_like(value)) {
                        throw py::type_error(name + " must be bytes, not " + type_name(value));
                    }
                    document.data = hold_bytes(inputs, value);
                    document.path = where;
                } else if (key == "start" || key == "keep_sections" || key == "keep_formatting" ||
                           key == "page_numbers" || key == "restart_at" || key == "into") {
                    choose(own, key, value, name);
                } else {
                    throw py::value_error(where + ": unknown key '" + key +
                                          "' (known: " + dict_keys + ")");
                }
            }
            check_restart(own, where);
        } else {
            throw py::type_error(where + " must be a path, bytes or a dict, not " +
                                 type_name(item));
        }
        document.settings = own.or_else(every).over({});
        inputs.documents.push_back(std::move(document));
        ++index;
    }
    if (inputs.documents.size() < 2) {
        throw py::value_error("inputs must list at least 2 documents (the master first), not " +
                              std::to_string(inputs.documents.size()));
    }
    return inputs;
}

// The hook the merge calls between documents, with the interpreter's lock taken again: it hands
// on the caller's progress, and a pending KeyboardInterrupt (or any signal handler that raises)
// stops the merge as a raising callback does.
quirebind::Progress progress_hook(py::object progress)
{
    return [progress = std::make_shared<py::object>(std::move(progress))](std::size_t done,
                                                                          std::size_t total) {
        py::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        if (!progress->is_none()) {
            (*progress)(done, total);
        }
    };
}

py::object merge(const py::object& inputs_given, const py::object& output, const py::object& start,
                 const py::object& keep_sections, const py::object& keep_formatting,
                 const py::object& page_numbers, const py::object& restart_at,
                 const py::object& update_fields, const py::object& progress)
{
    quirebind::DocumentChoices every;
    choose(every, "start", start, "start");
    choose(every, "keep_sections", keep_sections, "keep_sections");
    choose(every, "keep_formatting", keep_formatting, "keep_formatting");
    choose(every, "page_numbers", page_numbers, "page_numbers");
    choose(every, "restart_at", restart_at, "restart_at");
    check_restart(every, "the settings");
    quirebind::Settings settings;
    settings.update_fields =
        update_fields.is_none() ? false : as_bool(update_fields, "update_fields");
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress must be callable, not " + type_name(progress));
    }
    std::optional<std::string> target;
    if (!output.is_none()) {
        target = as_path(output);
        if (!target) {
            throw py::type_error("output must be a str, os.PathLike or None, not " +
                                 type_name(output));
        }
        if (target->empty()) {
            throw py::value_error("output is an empty path");
        }
    }
    Inputs inputs = read_inputs(inputs_given, every);
    settings.progress = progress_hook(progress);
    // Notices go to Python's warnings, as a library's remarks that do not stop it.
    quirebind::python::check_before_commit(settings);

    std::string bytes;
    {
        py::gil_scoped_release unlocked;
        if (target) {
            quirebind::merge(inputs.documents, *target, settings);
        } else {
            bytes = quirebind::merge_to_bytes(inputs.documents, settings);
        }
    }
    if (target) {
        return py::none();
    }
    return py::bytes(bytes);
}

py::object merge_recipe(const py::object& path, const py::object& output,
                        const py::object& update_fields, const py::object& progress)
{
    auto recipe = as_path(path);
    if (!recipe) {
        throw py::type_error("path must be a str or os.PathLike, not " + type_name(path));
    }
    std::string target;
    if (!output.is_none()) {
        auto given = as_path(output);
        if (!given) {
            throw py::type_error("output must be a str, os.PathLike or None, not " +
                                 type_name(output));
        }
        target = *given;
        if (target.empty()) {
            throw py::value_error("output is an empty path");
        }
    }
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress must be callable, not " + type_name(progress));
    }
    quirebind::Settings settings;
    settings.update_fields =
        update_fields.is_none() ? false : as_bool(update_fields, "update_fields");
    settings.progress = progress_hook(progress);
    quirebind::python::check_before_commit(settings);
    std::string written;
    {
        py::gil_scoped_release unlocked;
        written = quirebind::merge_recipe(*recipe, target, settings);
    }
    return py::module_::import("os").attr("fsdecode")(py::bytes(written));
}

} // namespace

PYBIND11_MODULE(quirebind, m)
{
    m.doc() = "Joins Word documents (.docx) into one: the first is the master, whose styles, "
              "headers, footers and page set-up frame the output, and the body of every later "
              "document follows, or takes the place of a slot of the master.";
    m.attr("__version__") = quirebind::version();

    static py::exception<quirebind::Error> merge_error(m, "MergeError", PyExc_Exception);
    merge_error.doc() = "A merge that failed; the message is the one quirebind-merge prints "
                        "(what was being done, to which file, and why). Nothing was written.";
    static py::exception<quirebind::RecipeError> recipe_error(m, "RecipeError", merge_error.ptr());
    recipe_error.doc() = "A recipe that cannot be used; the message names the recipe's line "
                         "and column.";
    // Most derived first: pybind11 tries translators in the reverse order of registration.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const quirebind::RecipeError& e) {
            PyErr_SetString(recipe_error.ptr(), e.what());
        } catch (const quirebind::Error& e) {
            PyErr_SetString(merge_error.ptr(), e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "there is not enough memory to go on");
        }
    });

    m.def("merge", &merge, py::arg("inputs"), py::arg("output") = py::none(), py::kw_only(),
          py::arg("start") = py::none(), py::arg("keep_sections") = py::none(),
          py::arg("keep_formatting") = py::none(), py::arg("page_numbers") = py::none(),
          py::arg("restart_at") = py::none(), py::arg("update_fields") = py::none(),
          py::arg("progress") = py::none(),
          R"doc(Merge documents into one; the first is the master.

inputs: the documents in order. Each is a path (str or os.PathLike), the bytes of a
    document, or a dict with "path" or "data" and any of the settings below and "into"
    (the name of a slot of the master, a paragraph reading {{name}}, that the document
    replaces). A dict's settings win over the keyword arguments.
output: the path to write, replaced in one step; None returns the document's bytes.
start: "continuous" (the default), "new-page", "odd-page" or "even-page": how every
    later document begins.
keep_sections: every later document keeps its page set-up, headers and footers.
keep_formatting: every later document keeps its look where its styles differ.
page_numbers: "continue" or "restart" (each later document numbered from 1).
restart_at: the first page number of a restart.
update_fields: the word processor updates fields (contents, page numbers) on opening.
progress: called as progress(done, total) before each document and once all are
    merged; if it raises, the merge stops, nothing is written and the exception
    reaches the caller.

Runs without the interpreter's lock, so merges in several threads run in parallel.
What the merge did that may surprise (macros left out, a slot no document names)
comes as a UserWarning, issued once the output is complete and before it is written:
one turned into an error (warnings.simplefilter("error"), -W error) raises with nothing
written, as does a KeyboardInterrupt pending then. Raises MergeError when the merge fails
(nothing is written), TypeError or ValueError naming an argument that cannot be used.)doc");

    m.def("merge_recipe", &merge_recipe, py::arg("path"), py::arg("output") = py::none(),
          py::kw_only(), py::arg("update_fields") = py::none(), py::arg("progress") = py::none(),
          R"doc(Merge what the recipe (a YAML file) at path lists, as quirebind-merge --recipe.

output: the path to write instead of the recipe's own output.
update_fields, progress: as for merge(); the recipe's update-fields also counts.
Returns the path written. Raises RecipeError (a MergeError) for a recipe that cannot be
used, with its line and column, and MergeError for a failed merge.)doc");
}
