#pragma once

#include "merge/xml/xml.h"

#include <map>
#include <string>
#include <unordered_map>

namespace quirebind {

// A style's effective formatting: each property (a child of its pPr, rPr or tblPr) as the
// nearest style of its basedOn chain gives it, over the document defaults for a paragraph
// style; the row, cell and conditional table formats of the nearest style that has them.
// Keys are "<group>/<property>"; values point into the style sheet the look was taken from.
using StyleLook = std::map<std::string, xmlNode*>;

// The look of style `id` in a style sheet (`by_id`, and `root`, the w:styles element holding
// the document defaults, which may be nullptr).
StyleLook style_look(const std::unordered_map<std::string, xmlNode*>& by_id, xmlNode* root,
                     const std::string& id, bool with_defaults);

// Whether two looks format alike: the same properties with the same values.
bool same_look(const StyleLook& a, const StyleLook& b);

// The look's groups as they go into a style, each in the schema's order: (group, properties) in
// the order a style holds them (pPr, rPr, tblPr, trPr, tcPr, then the tblStylePr elements whole
// under the group "").
std::vector<std::pair<std::string, std::vector<xmlNode*>>> look_groups(const StyleLook& look);

} // namespace quirebind
