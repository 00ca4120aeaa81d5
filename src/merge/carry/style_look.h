#pragma once

#include "merge/xml/xml.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quirebind {

// A style's effective formatting: each property (a child of its pPr, rPr or tblPr) as the
// nearest style of its basedOn chain gives it, over the document defaults for a paragraph
// style; the row, cell and conditional table formats of the nearest style that has them.
// Properties whose values inherit one by one (fonts, spacing, indents, language, tab stops) are
// merged along the chain. Keys are "<group>/<property>"; values point into the style sheet the
// look was taken from, or into the look's own scratch tree for what it merged or made.
struct StyleLook
{
    std::map<std::string, xmlNode*> properties;
    std::shared_ptr<xmlDoc> scratch; // made on first use

    // The property at `key` as a node of the scratch tree, free to change (a copy of the one
    // there, or a new empty element `local` of WordprocessingML when there is none).
    xmlNode* own(const std::string& key, const char* local);
};

// The look of style `id` in a style sheet (`by_id`, and `root`, the w:styles element holding
// the document defaults, which may be nullptr).
StyleLook style_look(const std::unordered_map<std::string, xmlNode*>& by_id, xmlNode* root,
                     const std::string& id, bool with_defaults);

// Whether two looks format alike: the same properties with the same values.
bool same_look(const StyleLook& a, const StyleLook& b);

// The look of a style sheet's document defaults alone (`root` may be nullptr).
StyleLook defaults_look(xmlNode* root);

// Writes into `look` the value a paragraph or run has where nothing sets it, for each paragraph
// and run property (each attribute slot of those that inherit by attribute) that `against` sets
// and `look` does not: written over `against`'s document's defaults, the look formats as it did
// over its own. A property the format leaves to the application (a language) stays unset.
void pin_built_in(StyleLook& look, const StyleLook& against);

// The look's groups as they go into a style, each in the schema's order: (group, properties) in
// the order a style holds them (pPr, rPr, tblPr, trPr, tcPr, then the tblStylePr elements whole
// under the group "").
std::vector<std::pair<std::string, std::vector<xmlNode*>>> look_groups(const StyleLook& look);

} // namespace quirebind
