#include "app/action_guard.h"

#include <exception>
#include <iostream>
#include <string>

namespace quirebind {

namespace {

void report(std::string_view action_name, std::string_view reason)
{
    std::string line(reason);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::cerr << "quirebind: " << action_name << " failed: " << line << std::endl;
}

} // namespace

void run_guarded(std::string_view action_name, const std::function<void()>& action) noexcept
{
    try {
        try {
            action();
        } catch (const std::exception& e) {
            report(action_name, e.what());
        } catch (...) {
            report(action_name, "unknown failure");
        }
    } catch (...) {
        // NOTE: only the report itself can get here (out of memory); the action is over anyway.
    }
}

} // namespace quirebind
