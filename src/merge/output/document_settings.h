#pragma once

#include "merge/output/output_document.h"

namespace quirebind {

// Turns on the document-wide setting `name` (a w:settings child without content, such as
// "updateFields" or "evenAndOddHeaders") in the output, in its place in the settings' schema
// order. A master without a settings part gets one.
void turn_on_setting(OutputDocument& out, const char* name);

// Whether the package's settings turn `name` on (an on/off element present and not off).
bool setting_is_on(const Package& package, const char* name);

} // namespace quirebind
