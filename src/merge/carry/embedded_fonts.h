#pragma once

#include "merge/output/output_document.h"
#include "merge/package/package.h"

namespace quirebind {

// Fonts a later document embeds (its font table's w:embedRegular, w:embedBold, ... each naming
// an obfuscated font part by a relationship of the font table, with the key that reads it) come
// into the output's font table, part and key included, when the output has no embedded font of
// that name; text set in such a font then keeps it. A font the output already embeds under that
// name stays the output's. A later document whose font table cannot be read embeds nothing.
void carry_embedded_fonts(OutputDocument& out, const Package& later);

} // namespace quirebind
