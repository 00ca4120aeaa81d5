#pragma once

#include <cstddef>
#include <functional>

namespace quirebind {

// Told how far a merge is: `done` documents of `total` are merged. It is called with
// (0, total) before the master is read, with (k, total) before each later document is read,
// and with (total, total) once all are merged, before the output is written. It is called on
// the thread that runs the merge. A progress hook that throws stops the merge: nothing is
// written, and its exception reaches the caller of the merge as it was thrown.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

} // namespace quirebind
