#pragma once

// How formatting properties inherit: most replace what a style builds on whole, but some carry
// several values that inherit one by one (a style giving only the complex-script font keeps
// the Latin font it inherited), and tab stops add to those inherited. And what a property is
// when nothing in a document sets it.

#include "merge/xml/xml.h"

#include <string>
#include <utility>
#include <vector>

namespace quirebind {

// Whether property `local` of `group` ("pPr", "rPr") inherits attribute by attribute.
bool merges_by_attribute(const std::string& group, const std::string& local);

// Lays the attributes of `over` on `merged` (a copy of the inherited element, free to change):
// an attribute of `over` replaces those of its slot in `merged` (w:ascii and w:asciiTheme are one
// slot of w:rFonts, w:line and w:lineRule one of w:spacing, ...), the others stay.
void merge_attributes(xmlNode* merged, const xmlNode* over);

// Lays the tab stops of `over` on `merged` (a copy of the inherited w:tabs): a stop at a
// position replaces the inherited one there, a "clear" stop removes it.
void merge_tabs(xmlNode* merged, const xmlNode* over);

// The attribute slots of `property` that it sets: one name per slot (the first of its names).
std::vector<std::string> slots_set(const xmlNode* property);
// Whether `property` sets the slot named `slot` (as slots_set gives it).
bool sets_slot(const xmlNode* property, const std::string& slot);
// Removes the attributes of `property` that set the slot named `slot`.
void clear_slot(xmlNode* property, const std::string& slot);

// The value a property has where nothing sets it, as the attributes to write for slot `slot`
// ("" for the whole element); empty when the format leaves it to the application (a language,
// borders, frames) and so no value can be written for it.
std::vector<std::pair<const char*, const char*>>
built_in(const std::string& group, const std::string& local, const std::string& slot);

} // namespace quirebind
