#include "app/reassembly_app.h"

namespace quirebind {

// The merge button is bound to this action, which does nothing yet.
void ReassemblyApp::merge_files() {}

} // namespace quirebind
