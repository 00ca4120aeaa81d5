// The Python module `quirebind`: the library's merge and recipes, with inputs given as paths,
// bytes or dicts of per-document settings named as in a recipe.
#include "commit_checks.h"

#include <quirebind/quirebind.h>

#include <pybind11/pybind11.h>

#include <Python.h>

#include <climits>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The class name alone, without its module, for the "not ..." end of type errors: an int gives
// "int".
std::string type_name(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// A path in the file system's encoding (os.fsencode of os.fspath), as the library takes paths;
// nothing when `value` is not a path.
std::optional<std::string> as_path(const py::handle& value)
{
    // Bytes are neither a str nor an os.PathLike, so they give nothing here and the callers can go
    // on to read them as a document's contents. Whoever calls this must therefore test for nothing
    // before using the path.
    if (!py::isinstance<py::str>(value) && !py::hasattr(value, "__fspath__")) {
        return std::nullopt;
    }
    const py::module_ os = py::module_::import("os");
    std::string path = py::bytes(os.attr("fsencode")(os.attr("fspath")(value)));
    // The system would read the path only up to a NUL, so another file than the one named.
    if (path.find('\0') != std::string::npos) {
        // The path is shown through repr, which writes the NUL as \x00, so the message itself
        // holds no NUL that would cut it short as a C string.
        throw py::value_error("the path " + std::string(py::repr(value)) +
                              " holds a NUL character, which no file's name can");
    }
    return path;
}

bool as_bool(const py::handle& value, const std::string& name)
{
    // Only True and False pass, not what Python merely counts as true: the str "no" is true in a
    // Python condition and would switch a setting on. 0 and 1 are refused too, since a plain int
    // is not a bool.
    if (!py::isinstance<py::bool_>(value)) {
        throw py::type_error(name + " must be True or False, not " + type_name(value));
    }
    return value.cast<bool>();
}

// The setting whose Python name is `keyword`, where `fits` says it may be given.
std::optional<quirebind::SettingInfo> setting_named(const std::string& keyword,
                                                    bool (quirebind::SettingInfo::*fits)() const)
{
    // `fits` is one of the table's own questions, such as per_merge or per_document, so one search
    // serves the keyword arguments and the dict keys alike. A name that exists but does not fit
    // the place gives nothing, and the caller reports it like an unknown one.
    for (const quirebind::SettingInfo& setting : quirebind::setting_table()) {
        if (setting.keyword() == keyword && (setting.*fits)()) {
            return setting;
        }
    }
    return std::nullopt;
}

// The Python names of the settings `fits` selects, joined by ", ".
std::string keywords(bool (quirebind::SettingInfo::*fits)() const)
{
    std::string list;
    for (const quirebind::SettingInfo& setting : quirebind::setting_table()) {
        if ((setting.*fits)()) {
            list += (list.empty() ? "" : ", ") + std::string(setting.keyword());
        }
    }
    return list;
}

// A setting's message for Python, naming it as `where` does: "inputs[1]['restart_at'] is a
// page number (0 or more)", "start: unknown start 'odd' (...)".
std::string python_message(const std::string& message, std::string_view keyword,
                           const std::string& where)
{
    // A message that opens with the keyword and a space has that word replaced by `where`. With
    // keyword "restart_at" and where "inputs[1]['restart_at']", "restart_at is a page number"
    // becomes "inputs[1]['restart_at'] is a page number". Asking for the space keeps a longer word
    // that merely begins with the keyword from being cut in two.
    if (message.starts_with(keyword) && message.size() > keyword.size() &&
        message[keyword.size()] == ' ') {
        return where + message.substr(keyword.size());
    }
    return where + ": " + message;
}

// The value of `setting` as the library takes it, from a Python object of the setting's kind.
quirebind::SettingValue setting_value(const quirebind::SettingInfo& setting,
                                      const py::handle& value, const std::string& where)
{
    // Only the Python type is checked here, and a wrong one is a TypeError. Ranges and known words
    // are left to the settings' own set(), whose refusal choose() turns into a ValueError.
    switch (setting.kind()) {
    case quirebind::SettingKind::flag:
        return as_bool(value, where);
    case quirebind::SettingKind::number: {
        // In Python bool is a subclass of int, so without the second test True would pass as the
        // number 1.
        if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
            throw py::type_error(where + " must be an int, not " + type_name(value));
        }
        int overflow = 0;
        // A number that does not fit raises nothing in Python: the call returns -1 and sets
        // overflow to 1 or -1. So overflow must be looked at before n, and -1 with overflow 0 is
        // simply the number -1. For 2**63, overflow is 1 and LLONG_MAX goes on to the table.
        const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow != 0) {
            // Far past any setting's range: the table refuses it with its own message.
            return overflow > 0 ? LLONG_MAX : LLONG_MIN;
        }
        return n;
    }
    case quirebind::SettingKind::word:
    case quirebind::SettingKind::name:
        if (!py::isinstance<py::str>(value)) {
            throw py::type_error(where + " must be a str, not " + type_name(value));
        }
        // pybind11 hands a str over as UTF-8.
        return value.cast<std::string>();
    }
    // Reached only when the kind is none of those above. The switch has no default label, so a
    // compiler that warns about unhandled enumerators can point here when a kind is added.
    throw py::type_error(where + " cannot be used");
}

// Sets one setting given as keyword or dict key `setting.keyword()` (`where` names it).
template <class Target>
void choose(Target& target, const quirebind::SettingInfo& setting, const py::handle& value,
            const std::string& where)
{
    // None counts as not given: the target keeps what it had, and for a key in a document's dict
    // the keyword argument can still fill the gap.
    if (value.is_none()) {
        return;
    }
    // Outside the try on purpose: the TypeErrors raised there already name the setting through
    // `where` and need no rewording.
    const quirebind::SettingValue given = setting_value(setting, value, where);
    try {
        // Target is Settings or DocumentSettings, which take the same call. The Python keyword
        // goes along as the name to use in messages, which is what python_message() looks for at
        // the start of the text.
        target.set(setting.key(), given, setting.keyword());
    } catch (const quirebind::SettingError& e) {
        throw py::value_error(python_message(e.what(), setting.keyword(), where));
    }
}

// Settings given together that contradict each other.
void check_together(const quirebind::DocumentSettings& settings, const std::string& where)
{
    try {
        // The library asks this function how to spell a setting by its key, so the message uses
        // the names a Python caller typed. A key that the table does not hold is passed through
        // unchanged.
        settings.check([](std::string_view key) {
            for (const quirebind::SettingInfo& setting : quirebind::setting_table()) {
                if (setting.key() == key) {
                    return std::string(setting.keyword());
                }
            }
            return std::string(key);
        });
    } catch (const quirebind::SettingError& e) {
        throw py::value_error(where + ": " + e.what());
    }
}

// The inputs of one merge, with the Python objects whose bytes they read kept alive.
struct Inputs
{
    // The data of these documents points into the objects in `keep` and is valid only as long as
    // that list lives. An Inputs must also be destroyed with the interpreter's lock held, because
    // letting go of the list changes Python reference counts.
    std::vector<quirebind::MergeDocument> documents;
    py::list keep;
};

// Bytes read where they are: a bytes object cannot change. Other buffers are copied once into
// one, since their owner could change them while the merge runs without the interpreter's lock.
std::string_view hold_bytes(Inputs& inputs, const py::handle& value)
{
    // A real bytes object is only borrowed and gains a reference, so a large document is not
    // copied.
    py::object bytes = py::reinterpret_borrow<py::object>(value);
    if (!py::isinstance<py::bytes>(value)) {
        // PyBytes_FromObject returns a new reference, which is why it is stolen and not borrowed.
        // On failure it returns null with the Python error already set, and the throw below
        // carries that error on.
        bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
        if (!bytes) {
            throw py::error_already_set();
        }
    }
    // The list's reference is what keeps the memory in place after this function returns; the
    // local one ends here.
    inputs.keep.append(bytes);
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Because a size is asked for, NUL bytes inside the data are accepted. Without it the call
    // would refuse them, and a .docx, being a ZIP file, is full of them.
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
    // Other objects with a buffer, such as array.array, are not taken, and the callers report them
    // as a wrong type.
    return py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value) ||
           py::isinstance<py::memoryview>(value);
}

Inputs read_inputs(const py::handle& given, const quirebind::DocumentSettings& every)
{
    // A str, bytes and a dict can all be iterated, so a single document given without its list
    // would be walked by character, byte value or key. "a.docx" would turn into paths such as "a"
    // and ".". Anything else iterable is taken, a generator included.
    if (py::isinstance<py::str>(given) || is_bytes_like(given) || py::isinstance<py::dict>(given) ||
        !py::isinstance<py::iterable>(given)) {
        throw py::type_error("inputs must be a list of documents (paths, bytes or dicts), not " +
                             type_name(given));
    }
    Inputs inputs;
    std::size_t index = 0;
    for (const py::handle item : given) {
        // Counted from 0 as Python does, so "inputs[0]" is the master. The same text heads the
        // messages about this entry.
        const std::string where = "inputs[" + std::to_string(index) + "]";
        quirebind::MergeDocument document;
        quirebind::DocumentSettings own;
        if (auto path = as_path(item)) {
            document.path = std::move(*path);
        } else if (is_bytes_like(item)) {
            document.data = hold_bytes(inputs, item);
            // Bytes have no file name, so the entry's place in the list, such as "inputs[1]",
            // stands in for one.
            document.path = where;
        } else if (py::isinstance<py::dict>(item)) {
            const py::dict entry = py::reinterpret_borrow<py::dict>(item);
            const bool has_path = entry.contains("path");
            const bool has_data = entry.contains("data");
            // The two are equal when both keys are there or neither is, so one comparison refuses
            // both mistakes. Past this point exactly one of them sets the document's path.
            if (has_path == has_data) {
                throw py::value_error(where + " needs either 'path' or 'data'");
            }
            for (const auto& [key_object, value] : entry) {
                // The cast to std::string below needs a str, so a key such as 1 is refused first,
                // with a message that shows it.
                if (!py::isinstance<py::str>(key_object)) {
                    throw py::type_error(where + " has a key that is not a str: " +
                                         std::string(py::repr(key_object)));
                }
                const std::string key = key_object.cast<std::string>();
                const std::string name = where + "['" + key + "']";
                if (key == "path") {
                    // A value of None ends here as a TypeError, unlike a None setting: the key was
                    // counted as given above, so it must name a file.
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
                } else if (auto setting =
                               setting_named(key, &quirebind::SettingInfo::per_document)) {
                    // The value goes into `own`, not into the document, because the keyword
                    // arguments may fill only what the whole dict left open.
                    choose(own, *setting, value, name);
                } else {
                    throw py::value_error(where + ": unknown key '" + key +
                                          "' (known: path, data, " +
                                          keywords(&quirebind::SettingInfo::per_document) + ")");
                }
            }
            // Checked before the keyword arguments fill the gaps, so the message speaks of
            // settings that were written in this one dict.
            check_together(own, where);
        } else {
            throw py::type_error(where + " must be a path, bytes or a dict, not " +
                                 type_name(item));
        }
        // The dict's own choices come first and `every` supplies the rest. With start given as a
        // keyword argument and again in one dict, only that document departs from the argument.
        // For a plain path or bytes `own` is empty, so `every` decides.
        document.settings = own.or_else(every);
        inputs.documents.push_back(std::move(document));
        ++index;
    }
    // Counted after reading, since a generator has no length to ask for beforehand. A bad entry is
    // therefore reported before a list that is too short.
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
    // The callable sits behind a shared_ptr so that copying the hook changes only that pointer's
    // count. Copying a py::object would change a Python reference count, which must not happen
    // while the lock is released.
    return [progress = std::make_shared<py::object>(std::move(progress))](std::size_t done,
                                                                          std::size_t total) {
        // merge() and merge_recipe() release the lock around the library call that leads here, so
        // it must be taken before anything of Python is touched.
        py::gil_scoped_acquire lock;
        // Python's signal handlers do not run while compiled code is busy; this call gives them
        // their turn. An error they raise travels through the library as a C++ exception and
        // becomes a Python one again at the module's edge.
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        // The hook is installed even without a callback, so Ctrl-C is still noticed between
        // documents.
        if (!progress->is_none()) {
            (*progress)(done, total);
        }
    };
}

// The settings given as keyword arguments: those for every document and those of the whole
// merge (`for_documents` false: only the latter).
void read_keywords(const py::kwargs& given, quirebind::DocumentSettings& every,
                   quirebind::Settings& settings, bool for_documents, const char* function)
{
    for (const auto& [key_object, value] : given) {
        const std::string key = key_object.cast<std::string>();
        // Settings of the whole merge are looked for first; those for every document come next,
        // and only for merge(). A recipe lists its documents' settings itself, so merge_recipe()
        // refuses such a keyword with the same TypeError that Python gives for an unknown one.
        if (auto setting = setting_named(key, &quirebind::SettingInfo::per_merge)) {
            choose(settings, *setting, value, key);
        } else if (for_documents &&
                   (setting = setting_named(key, &quirebind::SettingInfo::for_every_document))) {
            choose(every, *setting, value, key);
        } else {
            throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" +
                                 key + "'");
        }
    }
    // Runs after the loop, as a contradiction shows only once every keyword has been read.
    check_together(every, "the settings");
}

std::optional<std::string> output_path(const py::object& output)
{
    // None is handed on as nothing, and each caller gives it its own meaning: merge() returns the
    // bytes, merge_recipe() leaves the output to the recipe.
    if (output.is_none()) {
        return std::nullopt;
    }
    std::optional<std::string> target = as_path(output);
    if (!target) {
        throw py::type_error("output must be a str, os.PathLike or None, not " + type_name(output));
    }
    // merge_recipe() passes "" to the library when no output was given, so an empty path let
    // through here would look like no choice at all.
    if (target->empty()) {
        throw py::value_error("output is an empty path");
    }
    try {
        // Asked before any input is read or any work is done, so an output that is refused costs
        // the caller nothing.
        quirebind::check_output_path(*target);
    } catch (const quirebind::SettingError& e) {
        throw py::value_error(std::string("output: ") + e.what());
    }
    return target;
}

// Arguments are turned into library types while the lock is held, then the merge runs without it,
// then the result becomes a Python object with the lock back. Nothing of Python may be used in the
// middle step except by the hooks, which take the lock themselves.
py::object merge(const py::object& inputs_given, const py::object& output,
                 const py::object& progress, const py::kwargs& given)
{
    quirebind::DocumentSettings every;
    quirebind::Settings settings;
    read_keywords(given, every, settings, true, "merge");
    // Tested now, since otherwise a wrong object would fail only at the first progress call, with
    // the merge already under way.
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress must be callable, not " + type_name(progress));
    }
    const std::optional<std::string> target = output_path(output);
    Inputs inputs = read_inputs(inputs_given, every);
    settings.on_progress(progress_hook(progress));
    // Notices go to Python's warnings, as a library's remarks that do not stop it.
    quirebind::python::check_before_commit(settings);

    // Declared outside the unlocked block so that it outlives it: the py::bytes below may be built
    // only with the lock held.
    std::string bytes;
    {
        // The destructor takes the lock back when an exception leaves the block too, so the
        // exception translator and the destructors of `inputs` and `settings` run with it held.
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
    // Copies the document into a Python object, so for a moment both copies are in memory.
    return py::bytes(bytes);
}

py::object merge_recipe(const py::object& path, const py::object& output,
                        const py::object& progress, const py::kwargs& given)
{
    auto recipe = as_path(path);
    if (!recipe) {
        throw py::type_error("path must be a str or os.PathLike, not " + type_name(path));
    }
    // read_keywords() needs somewhere to put settings for every document, but with `for_documents`
    // false it stores none, so this stays at its defaults.
    quirebind::DocumentSettings unused;
    quirebind::Settings settings;
    read_keywords(given, unused, settings, false, "merge_recipe");
    // An empty target means that the recipe's own output is used.
    const std::string target = output_path(output).value_or("");
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress must be callable, not " + type_name(progress));
    }
    settings.on_progress(progress_hook(progress));
    quirebind::python::check_before_commit(settings);
    std::string written;
    {
        py::gil_scoped_release unlocked;
        written = quirebind::merge_recipe(*recipe, target, settings);
    }
    // Undoes the os.fsencode of as_path(), so a name that is not valid in the file system's
    // encoding still comes back as a str that Python's own file functions accept.
    return py::module_::import("os").attr("fsdecode")(py::bytes(written));
}

} // namespace

// The exceptions are created before the translator that raises them, and the settings' lines are
// gathered before the docstrings that hold them.
PYBIND11_MODULE(quirebind, m)
{
    m.doc() = "Joins Word documents (.docx) into one: the first is the master, whose styles, "
              "headers, footers and page set-up frame the output, and the body of every later "
              "document follows, or takes the place of a slot of the master.";
    m.attr("__version__") = quirebind::version();

    // Static, because the translator below is a lambda without captures, as pybind11 wants a plain
    // function there, and such a lambda can still reach static variables.
    static py::exception<quirebind::Error> merge_error(m, "MergeError", PyExc_Exception);
    merge_error.doc() = "A merge that failed; the message is the one quirebind-merge prints "
                        "(what was being done, to which file, and why). Nothing was written.";
    // Made a subclass of MergeError, so a caller who catches MergeError also catches a bad recipe.
    static py::exception<quirebind::RecipeError> recipe_error(m, "RecipeError", merge_error.ptr());
    recipe_error.doc() = "A recipe that cannot be used; the message names the recipe's line "
                         "and column.";
    // Most derived first: pybind11 tries translators in the reverse order of registration.
    py::register_exception_translator([](std::exception_ptr p) {
        // Rethrowing is the way to learn the type behind an exception_ptr. An exception that no
        // clause here catches leaves the function, and pybind11 then offers it to the next
        // translator.
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const quirebind::OutputRefused& e) {
            // An output that is an input is a bad argument, as the command takes it.
            const std::string hint = e.replaceable() ? " (replace_input=True replaces it)" : "";
            PyErr_SetString(PyExc_ValueError, (std::string(e.what()) + hint).c_str());
        } catch (const quirebind::RecipeError& e) {
            // The place in the recipe as attributes too: path, line and column.
            py::object error = py::reinterpret_borrow<py::object>(recipe_error.ptr())(e.what());
            // The bytes of the path are decoded as Python decodes file names; an empty path
            // becomes None.
            error.attr("path") =
                e.path().empty() ? py::object(py::none())
                                 : py::module_::import("os").attr("fsdecode")(py::bytes(e.path()));
            // Lines and columns count from 1, so 0 means that there is no place to show, and the
            // attribute is None.
            error.attr("line") =
                e.line() > 0 ? py::object(py::int_(e.line())) : py::object(py::none());
            error.attr("column") =
                e.column() > 0 ? py::object(py::int_(e.column())) : py::object(py::none());
            // Raises the instance built above with its attributes. PyErr_SetString would make a
            // new one from the text alone, and path, line and column would be lost.
            PyErr_SetObject(recipe_error.ptr(), error.ptr());
        } catch (const quirebind::Error& e) {
            PyErr_SetString(merge_error.ptr(), e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "there is not enough memory to go on");
        }
    });

    // The settings' lines of the docstrings, from the settings table.
    std::string every_document;
    std::string whole_merge;
    std::string own_only;
    for (const quirebind::SettingInfo& setting : quirebind::setting_table()) {
        std::string line = std::string(setting.keyword()) + ": " + std::string(setting.help());
        // Only settings that take one of a set of words show their default.
        if (setting.kind() == quirebind::SettingKind::word) {
            line += " (" + std::string(setting.default_value()) + " by default)";
        }
        // Each setting lands in one place: the whole merge's lines, which both docstrings use, the
        // lines for every document, which only merge() shows, or the bare names that only a dict
        // may hold.
        if (setting.per_merge()) {
            whole_merge += line + ".\n";
        } else if (setting.for_every_document()) {
            every_document += line + ".\n";
        } else {
            own_only += (own_only.empty() ? "" : ", ") + std::string(setting.keyword());
        }
    }
    // The list of settings comes from the table, so a setting added there appears here without an
    // edit. The text around the names is fixed and has to be kept true by hand.
    static const std::string merge_doc =
        "Merge documents into one; the first is the master.\n\n"
        "inputs: the documents in order. Each is a path (str or os.PathLike), the bytes of a\n"
        "    document, or a dict with \"path\" or \"data\" and any of the settings below and " +
        own_only +
        " (the name of a slot of the master, a paragraph reading {{name}}, that the document\n"
        "    replaces). A dict's settings win over the keyword arguments.\n"
        "output: the path to write, replaced in one step; None returns the document's bytes.\n" +
        every_document + whole_merge +
        "progress: called as progress(done, total) before each document and once all are\n"
        "    merged; if it raises, the merge stops, nothing is written and the exception\n"
        "    reaches the caller.\n\n"
        "Runs without the interpreter's lock, so merges in several threads run in parallel.\n"
        "What the merge did that may surprise (macros left out, a slot no document names)\n"
        "comes as a UserWarning. Raises MergeError when the merge fails (nothing is written),\n"
        "TypeError or ValueError naming an argument that cannot be used.";
    // What follows kw_only() can be given by name only. Keywords that are not named here land in
    // merge()'s py::kwargs and are sorted by read_keywords().
    m.def("merge", &merge, py::arg("inputs"), py::arg("output") = py::none(), py::kw_only(),
          py::arg("progress") = py::none(), merge_doc.c_str());

    static const std::string recipe_doc =
        "Merge what the recipe (a YAML file) at path lists, as quirebind-merge --recipe.\n\n"
        "output: the path to write instead of the recipe's own output.\n" +
        whole_merge +
        "progress: as for merge(). A setting given here wins over the recipe's own.\n"
        "Returns the path written. Raises RecipeError (a MergeError) for a recipe that cannot "
        "be\nused, with its line and column, and MergeError for a failed merge.";
    m.def(
        "folder",
        [](const py::object& path) {
            auto folder = as_path(path);
            if (!folder) {
                throw py::type_error("path must be a str or os.PathLike, not " + type_name(path));
            }
            std::vector<std::string> found;
            {
                // Reading a folder can be slow, so other Python threads may run meanwhile. The
                // names stay C++ strings until the lock is back.
                py::gil_scoped_release unlocked;
                found = quirebind::folder_documents(*folder);
            }
            py::list paths;
            const py::object decode = py::module_::import("os").attr("fsdecode");
            for (const std::string& file : found) {
                // The library's order is kept, so the list can be given to merge() as it is, with
                // its first entry as the master.
                paths.append(decode(py::bytes(file)));
            }
            return paths;
        },
        py::arg("path"),
        "The documents directly in the folder at path, in the natural order the window's ADD "
        "FOLDER\nand quirebind-merge --folder use (\"chapter 2\" before \"chapter 10\"): "
        "every .docx whose\nname does not start with \"~$\". Raises MergeError when the folder "
        "cannot be read.");

    m.def("merge_recipe", &merge_recipe, py::arg("path"), py::arg("output") = py::none(),
          py::kw_only(), py::arg("progress") = py::none(), recipe_doc.c_str());
}
