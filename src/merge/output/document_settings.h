#pragma once

#include "merge/output/output_document.h"

#include <string>

namespace quirebind {

// The w:settings child `name` of the output's settings part, made empty in its place in the
// schema order when the part lacks it (`made` then true); nullptr when the part is not a
// settings part this program can place anything in.
xmlNode* settings_child(OutputTree& settings, const char* name, bool& made);

// Turns on the document-wide setting `name` (a w:settings child without content, such as
// "updateFields" or "evenAndOddHeaders") in the output, in its place in the settings' schema
// order. A master without a settings part gets one.
void turn_on_setting(OutputDocument& out, const char* name);

// Whether the package's settings turn `name` on (an on/off element present and not off).
bool setting_is_on(const Package& package, const char* name);

// The package's compatibility mode (w:compat/w:compatSetting "compatibilityMode", the Word
// version whose layout it asks for: "14", "15"), or "" when its settings name none.
std::string compatibility_mode(const Package& package);

// The note for a later document laid out under another compatibility mode than the master's,
// which the output keeps, as a setting of the whole document.
std::string compatibility_note(const std::string& document, const std::string& mode,
                               const std::string& master_mode);

} // namespace quirebind
