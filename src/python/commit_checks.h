#pragma once

#include <quirebind/settings.h>

namespace quirebind::python {

// Sets the settings' notice and before_commit hooks so that what must stop a merge at its end
// stops it before the output is committed, never after: the merge's notices are issued as
// UserWarnings there (one turned into an error by warnings.simplefilter("error") or -W error
// raises it, with nothing written), then a pending KeyboardInterrupt (or another signal's
// handler that raises) does the same. The call then either returns with everything written or
// raises with nothing written.
void check_before_commit(Settings& settings);

} // namespace quirebind::python
