#include "commit_checks.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace quirebind::python {

void check_before_commit(Settings& settings)
{
    // Held by the hooks, which the merge calls on its own thread, one after the other.
    auto notices = std::make_shared<std::vector<std::string>>();
    settings.on_notice([notices](const std::string& message) { notices->push_back(message); });
    settings.on_before_commit([notices]() {
        py::gil_scoped_acquire lock;
        const py::object warn = py::module_::import("warnings").attr("warn");
        const py::object category = py::module_::import("builtins").attr("UserWarning");
        std::vector<std::string> issued;
        issued.swap(*notices);
        for (const auto& message : issued) {
            // From compiled code, stack level 1 is the line that called the module.
            warn(message, category, 1);
        }
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
    });
}

} // namespace quirebind::python
