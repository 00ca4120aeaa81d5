/*
 * Reads and changes the children of a document's w:settings element, whose order the schema fixes.
 * On the output side, turn_on_setting() gets the settings tree and has settings_child() find the
 * element or make it at the place rank() gives, and the tree is flagged as changed only when
 * something was altered. On the input side, setting_is_on() and compatibility_mode() parse a
 * package's settings part afresh on each call and change nothing. Compatibility modes travel as
 * plain strings, the empty one meaning that none was found, and compatibility_note() turns two of
 * them into a message.
 */
#include "merge/output/document_settings.h"

#include "quoted.h"

#include <cstring>
#include <iterator>

namespace quirebind {

namespace {

// The children of w:settings in schema order; Word refuses a settings part out of it.
const char* const settings_order[] = {"writeProtection",
                                      "view",
                                      "zoom",
                                      "removePersonalInformation",
                                      "removeDateAndTime",
                                      "doNotDisplayPageBoundaries",
                                      "displayBackgroundShape",
                                      "printPostScriptOverText",
                                      "printFractionalCharacterWidth",
                                      "printFormsData",
                                      "embedTrueTypeFonts",
                                      "embedSystemFonts",
                                      "saveSubsetFonts",
                                      "saveFormsData",
                                      "mirrorMargins",
                                      "alignBordersAndEdges",
                                      "bordersDoNotSurroundHeader",
                                      "bordersDoNotSurroundFooter",
                                      "gutterAtTop",
                                      "hideSpellingErrors",
                                      "hideGrammaticalErrors",
                                      "activeWritingStyle",
                                      "proofState",
                                      "formsDesign",
                                      "attachedTemplate",
                                      "linkStyles",
                                      "stylePaneFormatFilter",
                                      "stylePaneSortMethod",
                                      "documentType",
                                      "mailMerge",
                                      "revisionView",
                                      "trackRevisions",
                                      "doNotTrackMoves",
                                      "doNotTrackFormatting",
                                      "documentProtection",
                                      "autoFormatOverride",
                                      "styleLockTheme",
                                      "styleLockQFSet",
                                      "defaultTabStop",
                                      "autoHyphenation",
                                      "consecutiveHyphenLimit",
                                      "hyphenationZone",
                                      "doNotHyphenateCaps",
                                      "showEnvelope",
                                      "summaryLength",
                                      "clickAndTypeStyle",
                                      "defaultTableStyle",
                                      "evenAndOddHeaders",
                                      "bookFoldRevPrinting",
                                      "bookFoldPrinting",
                                      "bookFoldPrintingSheets",
                                      "drawingGridHorizontalSpacing",
                                      "drawingGridVerticalSpacing",
                                      "displayHorizontalDrawingGridEvery",
                                      "displayVerticalDrawingGridEvery",
                                      "doNotUseMarginsForDrawingGridOrigin",
                                      "drawingGridHorizontalOrigin",
                                      "drawingGridVerticalOrigin",
                                      "doNotShadeFormData",
                                      "noPunctuationKerning",
                                      "characterSpacingControl",
                                      "printTwoOnOne",
                                      "strictFirstAndLastChars",
                                      "noLineBreaksAfter",
                                      "noLineBreaksBefore",
                                      "savePreviewPicture",
                                      "doNotValidateAgainstSchema",
                                      "saveInvalidXml",
                                      "ignoreMixedContent",
                                      "alwaysShowPlaceholderText",
                                      "doNotDemarcateInvalidXml",
                                      "saveXmlDataOnly",
                                      "useXSLTWhenSaving",
                                      "saveThroughXslt",
                                      "showXMLTags",
                                      "alwaysMergeEmptyNamespace",
                                      "updateFields",
                                      "hdrShapeDefaults",
                                      "footnotePr",
                                      "endnotePr",
                                      "compat",
                                      "docVars",
                                      "rsids",
                                      "mathPr",
                                      "attachedSchema",
                                      "themeFontLang",
                                      "clrSchemeMapping",
                                      "doNotIncludeSubdocsInStats",
                                      "doNotAutoCompressPictures",
                                      "forceUpgrade",
                                      "captions",
                                      "readModeInkLockDown",
                                      "smartTagType",
                                      "schemaLibrary",
                                      "shapeDefaults",
                                      "doNotEmbedSmartTags",
                                      "decimalSymbol",
                                      "listSeparator"};

// The place of a settings child in that order; elements of later versions' namespaces (w14,
// w15, ...) come after all of them. m:mathPr and sl:schemaLibrary are placed by their name.
std::size_t rank(const xmlNode* element)
{
    const char* uri = namespace_of(element);
    const char* local = chars(element->name);
    const bool w = std::strcmp(uri, ns::w) == 0;
    // The two names exempted here belong to other namespaces but have a fixed place among the w
    // children. Anything else outside w skips the search, so a foreign element that shares a w
    // name is not given that name's place.
    if (w || std::strcmp(local, "mathPr") == 0 || std::strcmp(local, "schemaLibrary") == 0) {
        for (std::size_t i = 0; i < std::size(settings_order); ++i) {
            if (std::strcmp(local, settings_order[i]) == 0) {
                return i;
            }
        }
    }
    // One past the last index stands for "no known place". Unlisted w elements get it too, and
    // settings_child() tests for this value to pass over them.
    return std::size(settings_order);
}

} // namespace

// Callers can tell a new element from a found one by `made`, which is reset first so that it is
// false on the nullptr return as well. The element belongs to the settings tree, not to the
// caller.
xmlNode* settings_child(OutputTree& settings, const char* name, bool& made)
{
    made = false;
    xmlNode* root = settings.root();
    if (root == nullptr || !is_w(root, "settings")) {
        return nullptr; // not a settings part this program can place anything in
    }
    // An existing child is returned as it is, whatever its value, and the tree is not flagged; a
    // caller that edits it must set `changed` itself.
    xmlNode* element = first_child_element(root, ns::w, name);
    if (element != nullptr) {
        return element;
    }
    // The root was just checked to be a w element, so its namespace is in scope here, under
    // whatever prefix the part uses. Reusing that declaration avoids adding a second one.
    xmlNs* w = xmlSearchNsByHref(settings.doc.get(), root, xchars(ns::w));
    element = xmlNewDocNode(settings.doc.get(), w, xchars(name), nullptr);
    // A stand-alone node on the stack, holding just the name and namespace that rank() looks at.
    // It is never linked into the tree.
    xmlNode probe{};
    probe.name = xchars(name);
    probe.ns = w;
    // Before the first child the order puts after it; without one, after the last it puts
    // before it. Elements of later versions are passed over: they may stand anywhere.
    const std::size_t mine = rank(&probe);
    xmlNode* after = nullptr;
    xmlNode* before = nullptr;
    // Stops at the first child ranked after the new one. Adding evenAndOddHeaders (47) to zoom
    // (2), defaultTabStop (38) and characterSpacingControl (60) moves `after` to zoom and then
    // defaultTabStop, sets `before` to characterSpacingControl and ends the loop.
    for (xmlNode* c = first_element(root); c != nullptr && before == nullptr; c = next_element(c)) {
        const std::size_t theirs = rank(c);
        if (theirs <= mine) {
            after = c;
        } else if (theirs < std::size(settings_order)) {
            // A child without a known place sets neither pointer, so it cannot decide where the
            // new element goes.
            before = c;
        }
    }
    if (before != nullptr) {
        xmlAddPrevSibling(before, element);
    } else if (after != nullptr) {
        // No child ranks later, so the new element follows the last one that ranks earlier. That
        // keeps it ahead of any trailing w14 or w15 elements, where appending to the root would
        // put it behind them.
        xmlAddNextSibling(after, element);
    } else if (xmlNode* first = first_element(root)) {
        // Only children without a known place are there, and the new element has to come before
        // them.
        xmlAddPrevSibling(first, element);
    } else {
        // The root has no child elements at all. Whichever branch is taken, the element is linked
        // once and from then on is freed with the tree.
        xmlAddChild(root, element);
    }
    settings.changed = true;
    made = true;
    return element;
}

void turn_on_setting(OutputDocument& out, const char* name)
{
    OutputTree* settings = out.shared(SharedPart::settings, true);
    bool made = false;
    xmlNode* element = settings != nullptr ? settings_child(*settings, name, made) : nullptr;
    // A newly made element has no w:val, which for an on/off setting means on, so it is finished.
    // One that is already on leaves the tree unflagged.
    if (element == nullptr || made || is_on(element)) {
        return;
    }
    // Present but off: the value goes, and with it the off.
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), "val") == 0) {
            xmlRemoveProp(a);
            // The attribute has just been freed, so the loop must end before it would read the
            // next pointer from it.
            break;
        }
    }
    // settings_child() flags the tree only for an element it made, so the edit to an existing one
    // is flagged here.
    settings->changed = true;
}

// A package without a settings part counts as off. Unlike compatibility_mode(), this lets an Error
// from reading the part reach the caller.
bool setting_is_on(const Package& package, const char* name)
{
    const std::string part = package.main_related_part(reltype::settings);
    if (part.empty()) {
        return false;
    }
    XmlDocPtr doc = package.read_xml_part(part);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    const xmlNode* element = root != nullptr ? first_child_element(root, ns::w, name) : nullptr;
    return element != nullptr && is_on(element);
}

// The empty string covers every way of finding no mode: no settings part, one that cannot be read,
// no w:compat, or no matching entry in it.
std::string compatibility_mode(const Package& package)
{
    const std::string part = package.main_related_part(reltype::settings);
    if (part.empty()) {
        return {};
    }
    XmlDocPtr doc;
    try {
        doc = package.read_xml_part(part);
    } catch (const Error&) {
        return {}; // the merge does not need the settings of a later document otherwise
    }
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    xmlNode* compat = root != nullptr ? first_child_element(root, ns::w, "compat") : nullptr;
    for (xmlNode* c = compat != nullptr ? first_element(compat) : nullptr; c != nullptr;
         c = next_element(c)) {
        // Both name and uri must match, since the uri says whose setting the name is; the first
        // entry that matches decides.
        if (is_element(c, ns::w, "compatSetting") &&
            attribute_text(c, ns::w, "name") == "compatibilityMode" &&
            attribute_text(c, ns::w, "uri") == "http://schemas.microsoft.com/office/word") {
            return attribute_text(c, ns::w, "val");
        }
    }
    return {};
}

namespace {

// "in compatibility mode 14 (Word 2010)", or how a document without one was laid out.
std::string laid_out(const std::string& mode)
{
    if (mode.empty()) {
        return "without a compatibility mode (as Word 2007 and earlier)";
    }
    static const std::pair<const char*, const char*> versions[] = {{"11", "Word 2003"},
                                                                   {"12", "Word 2007"},
                                                                   {"14", "Word 2010"},
                                                                   {"15", "Word 2013 and later"}};
    for (const auto& [number, version] : versions) {
        if (mode == number) {
            return "in compatibility mode " + mode + " (" + version + ")";
        }
    }
    // A mode missing from the table, such as "16", is still reported by its number, without a Word
    // version.
    return "in compatibility mode " + mode;
}

} // namespace

// Only words the note and does not compare the modes, so the caller decides whether they differ.
// An empty mode and a master mode of "15" give "without a compatibility mode (as Word 2007 and
// earlier), the master in compatibility mode 15 (Word 2013 and later)".
std::string compatibility_note(const std::string& document, const std::string& mode,
                               const std::string& master_mode)
{
    return quoted(document) + " was laid out " + laid_out(mode) + ", the master " +
           laid_out(master_mode) +
           "; the merged document keeps the master's, so its layout may differ";
}

} // namespace quirebind
