/*
 * Judges a merged .docx by its own markup and by comparison with the documents it came from. A
 * Checker first gathers a package's stories (parts with the elements to walk), then runs checks
 * over them that append Problems, each with a kind, a detail and a weight. When inputs are given,
 * the first is checked as a whole and later ones only for what moves; weights are summed by kind,
 * and a kind is reported only where the output's sum is above the inputs'. Faults the inputs
 * already had are thus not blamed on the merge. against_inputs then adds what only a comparison
 * can show: the closing section properties and the ignorable namespaces.
 */
#include "output_check.h"

#include "package_view.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quirebind::test {

namespace {

namespace uri {
const char* const w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* const r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const o = "urn:schemas-microsoft-com:office:office";
const char* const wp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
const char* const w14 = "http://schemas.microsoft.com/office/word/2010/wordml";
const char* const mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const char* const package_rels = "http://schemas.openxmlformats.org/package/2006/relationships";
} // namespace uri

// xmlChar is an unsigned char holding UTF-8, so these casts change the type and not the bytes.
const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xchars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Compares the namespace's URI and not its prefix, so documents that bind another prefix to the
// same URI are judged alike. A name in no namespace gives false.
bool in_ns(const xmlNs* ns, const char* u)
{
    return ns != nullptr && ns->href != nullptr && std::strcmp(chars(ns->href), u) == 0;
}

// The type is tested before the name is read: text, comments, null and the document node that is a
// root element's parent all give false, so callers may pass any sibling or parent.
bool is(const xmlNode* n, const char* u, const char* local)
{
    return n != nullptr && n->type == XML_ELEMENT_NODE && in_ns(n->ns, u) &&
           std::strcmp(chars(n->name), local) == 0;
}

// The attribute's value, or "" ("u" nullptr for an attribute in no namespace).
std::string attr(xmlNode* n, const char* u, const char* local)
{
    // libxml2 returns a copy that the caller must free, so it is taken into a string first. A
    // missing attribute and an empty one both come back as ""; has_attr tells them apart.
    xmlChar* v =
        u != nullptr ? xmlGetNsProp(n, xchars(local), xchars(u)) : xmlGetNoNsProp(n, xchars(local));
    std::string out = v != nullptr ? chars(v) : "";
    xmlFree(v);
    return out;
}

bool has_attr(xmlNode* n, const char* u, const char* local)
{
    return xmlHasNsProp(n, xchars(local), u != nullptr ? xchars(u) : nullptr) != nullptr;
}

// Visits `root` and the elements below it in document order, with a loop in place of recursion so
// that deep nesting uses no stack. The walk reads the node's links after the visit, so a visitor
// must not unlink or free the node it is given.
void each_element(xmlNode* root, const std::function<void(xmlNode*)>& visit)
{
    if (root == nullptr) {
        return;
    }
    xmlNode* node = root;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(node);
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        // Climbs from a last sibling to the nearest ancestor that has a next one. With a holding b
        // and d, and b holding c, c climbs to b and goes on to d; d climbs to a, the root, and the
        // walk ends without touching a's siblings.
        while (node != nullptr && node != root && node->next == nullptr) {
            node = node->parent;
        }
        if (node == nullptr || node == root) {
            break;
        }
        node = node->next;
    }
}

// Splits at runs of whitespace. The casts are needed because isspace is undefined for negative
// values, which bytes of UTF-8 text can be where char is signed.
std::vector<std::string> tokens(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        // Trailing whitespace leaves `start` at the end of the text with nothing read; without
        // this test it would add an empty word.
        if (i > start) {
            out.push_back(text.substr(start, i - start));
        }
    }
    return out;
}

// Works byte by byte: in the default C locale just A to Z change, so names that differ in the case
// of an accented letter stay different.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& i : items) {
        out += (out.empty() ? "" : ", ") + i;
    }
    return out;
}

// A missing document, root or w:body gives null, which body_section_properties accepts and answers
// with an empty list.
xmlNode* body_of(xmlDoc* doc)
{
    xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    for (xmlNode* n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next) {
        if (is(n, uri::w, "body")) {
            return n;
        }
    }
    return nullptr;
}

// Looks at direct children only, so the w:sectPr that ends an earlier section inside a paragraph's
// properties is not counted.
std::vector<xmlNode*> body_section_properties(xmlNode* body)
{
    std::vector<xmlNode*> out;
    for (xmlNode* n = body != nullptr ? body->children : nullptr; n != nullptr; n = n->next) {
        if (is(n, uri::w, "sectPr")) {
            out.push_back(n);
        }
    }
    return out;
}

// Tags, attributes sorted by namespace and name, and text: equal for equal markup whatever its
// prefixes and declarations.
std::string canonical(xmlNode* element)
{
    // The namespace URI stands in braces where a prefix would be: a w:pgSz with w:w="1" becomes
    // "<{URI}pgSz {URI}w=1></>", with the full URI in both places.
    std::string out = "<{";
    out += element->ns != nullptr ? chars(element->ns->href) : "";
    out += "}";
    out += chars(element->name);
    std::vector<std::string> attributes;
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        xmlChar* v = xmlNodeListGetString(element->doc, a->children, 1);
        attributes.push_back(std::string("{") + (a->ns != nullptr ? chars(a->ns->href) : "") + "}" +
                             chars(a->name) + "=" + (v != nullptr ? chars(v) : ""));
        xmlFree(v);
    }
    // Attribute order means nothing in XML, so sorting keeps two elements that differ only in it
    // equal.
    std::sort(attributes.begin(), attributes.end());
    for (const auto& a : attributes) {
        out += " " + a;
    }
    out += ">";
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            // Recursion keeps the children in their order, which does matter. CDATA adds the same
            // characters as plain text, while comments and processing instructions add nothing.
            out += canonical(c);
        } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            out += chars(c->content);
        }
    }
    return out + "</>";
}

// Relationship types (last segment) that fit a reference, by element and attribute local name.
const std::map<std::pair<std::string, std::string>, std::set<std::string>>& type_fit()
{
    // An element and attribute pair that is not listed is not judged at all: check_references
    // reports a misfit only where an entry exists and its set lacks the relationship's type.
    static const std::map<std::pair<std::string, std::string>, std::set<std::string>> fit = {
        {{"blip", "embed"}, {"image"}},
        {{"blip", "link"}, {"image"}},
        {{"svgBlip", "embed"}, {"image"}},
        {{"svgBlip", "link"}, {"image"}},
        {{"imgLayer", "embed"}, {"hdphoto"}},
        {{"imagedata", "id"}, {"image"}},
        {{"imagedata", "relid"}, {"image"}},
        {{"fill", "id"}, {"image"}},
        {{"fill", "relid"}, {"image"}},
        {{"OLEObject", "id"}, {"oleObject", "package"}},
        {{"hyperlink", "id"}, {"hyperlink"}},
        {{"hlinkClick", "id"}, {"hyperlink"}},
        {{"hlinkHover", "id"}, {"hyperlink"}},
        {{"headerReference", "id"}, {"header"}},
        {{"footerReference", "id"}, {"footer"}},
        {{"chart", "id"}, {"chart", "chartEx"}},
        {{"relIds", "dm"}, {"diagramData"}},
        {{"relIds", "lo"}, {"diagramLayout"}},
        {{"relIds", "qs"}, {"diagramQuickStyle"}},
        {{"relIds", "cs"}, {"diagramColors"}},
        {{"altChunk", "id"}, {"aFChunk"}},
        {{"control", "id"}, {"control"}},
        {{"subDoc", "id"}, {"subDocument"}},
        {{"videoFile", "link"}, {"video"}},
        {{"audioFile", "link"}, {"audio"}},
        {{"contentPart", "id"}, {"customXml", "ink"}},
        {{"printerSettings", "id"}, {"printerSettings"}},
    };
    return fit;
}

// The elements whose w:id is an annotation id, one space for all of them.
bool is_annotation(const char* local)
{
    // The matching End marks are left out because they repeat their start's id by design; listed
    // here, each proper pair would count as a duplicate.
    static const std::unordered_set<std::string_view> names = {"bookmarkStart",
                                                               "commentRangeStart",
                                                               "moveFromRangeStart",
                                                               "moveToRangeStart",
                                                               "customXmlInsRangeStart",
                                                               "customXmlDelRangeStart",
                                                               "customXmlMoveFromRangeStart",
                                                               "customXmlMoveToRangeStart",
                                                               "ins",
                                                               "del",
                                                               "moveFrom",
                                                               "moveTo",
                                                               "rPrChange",
                                                               "pPrChange",
                                                               "sectPrChange",
                                                               "tblPrChange",
                                                               "trPrChange",
                                                               "tcPrChange",
                                                               "tblGridChange",
                                                               "tblPrExChange",
                                                               "numberingChange",
                                                               "cellIns",
                                                               "cellDel",
                                                               "cellMerge"};
    return names.count(local) != 0;
}

// Marks that come in pairs with one id: the name they share ("bookmark" for bookmarkStart and
// bookmarkEnd), and whether this one starts the pair.
bool paired_mark(const char* local, std::string& pair, bool& start)
{
    // Built once, on the first call. The keys are string_views, so lookups need no string, but the
    // characters they point at must live as long as the map.
    static const std::unordered_map<std::string_view, std::pair<std::string, bool>> marks = [] {
        std::unordered_map<std::string_view, std::pair<std::string, bool>> m;
        static const char* const pairs[] = {"bookmark",
                                            "commentRange",
                                            "moveFromRange",
                                            "moveToRange",
                                            "customXmlInsRange",
                                            "customXmlDelRange",
                                            "customXmlMoveFromRange",
                                            "customXmlMoveToRange",
                                            "perm"};
        static std::vector<std::string> names; // the keys' storage
        // Room for both names of each pair, 18 for the nine here, keeps the vector from growing.
        // Growth would move the strings, and a short string keeps its characters inside the
        // object, so earlier keys would be left dangling.
        names.reserve(2 * std::size(pairs));
        for (const char* p : pairs) {
            names.push_back(std::string(p) + "Start");
            m.emplace(names.back(), std::make_pair(std::string(p), true));
            names.push_back(std::string(p) + "End");
            m.emplace(names.back(), std::make_pair(std::string(p), false));
        }
        return m;
    }();
    // For a name that is not a mark, `pair` and `start` stay as the caller set them.
    const auto it = marks.find(local);
    if (it == marks.end()) {
        return false;
    }
    pair = it->second.first;
    start = it->second.second;
    return true;
}

// One finding. `kind` is the key by which output and inputs are compared, so its spelling must be
// the same wherever the same fault is reported; `detail` is for the reader and plays no part in
// the comparison.
struct Problem
{
    std::string kind;
    std::string detail;
    // The single faults this finding stands for. An id used three times weighs 2; should a merge
    // bring it to four uses, it weighs 3 and shows as a new fault though it is still one Problem.
    int weight = 1;
};

// Decides which elements are walked, whether each part or only the reached ones are checked, and
// whether the end of the body is judged.
enum class Scope {
    whole, // the package as it is (an output, or a master)
    moved, // what a later document gives the output
};

// Checks one package, once: the members that run() fills are not reset, so another package or
// scope needs another Checker. The PackageView is held by reference and must outlive it, and the
// nodes kept in stories_ are not freed here.
class Checker
{
public:
    Checker(PackageView& package, Scope scope) : pkg_(package), scope_(scope) {}

    std::vector<Problem> run();

private:
    // A part and the elements its walks start from: the part's root, or, for the main part in the
    // moved scope, each body child that moves.
    struct Story
    {
        std::string part;
        xmlDoc* doc = nullptr;
        std::vector<xmlNode*> roots;
    };

    void add(const std::string& kind, const std::string& detail, int weight = 1)
    {
        problems_.push_back({kind, detail, weight});
    }
    void find_stories();
    void check_references();
    void check_diagram(const std::string& source, const std::string& data);
    void check_reach();
    void check_package();
    void check_compatibility(const std::string& part, xmlDoc* doc,
                             const std::vector<xmlNode*>& roots);
    void check_notes();
    void check_marks(const Story& story);
    void check_ids();
    void check_main_annotations();
    void check_definitions();
    void check_bookmark_references();
    void check_body();

    PackageView& pkg_;
    Scope scope_;
    // The main part's story comes first, and several checks rely on front() being it.
    std::vector<Story> stories_;
    // Notes, comments and numbering: parts of the document as a whole, whose entries move.
    std::set<std::string> shared_parts_;
    std::set<std::string> diagrams_;
    // Internal relationships moved content names, by source part (the moved scope's reach).
    std::vector<std::pair<std::string, PackageRelationship>> referenced_;
    std::vector<Problem> problems_;
};

std::vector<Problem> Checker::run()
{
    if (!pkg_.content_types_readable()) {
        add("no content types", "[Content_Types].xml is missing or not well-formed");
    }
    // With no readable main part there is no first story, and later checks read stories_.front(),
    // so the run ends with what it has found.
    if (pkg_.main_part().empty() || pkg_.xml(pkg_.main_part()) == nullptr) {
        add("no main part", "the package names no readable main document part");
        return problems_;
    }
    find_stories();
    // Must come before check_reach, which starts from the relationships gathered here in
    // referenced_.
    check_references();
    // A later document is not checked as a whole: a fault in a part it never hands over would
    // raise the inputs' tally and could hide a fault of the output.
    if (scope_ == Scope::whole) {
        check_package();
    } else {
        check_reach();
    }
    check_notes();
    for (const auto& story : stories_) {
        check_marks(story);
    }
    check_ids();
    check_main_annotations();
    check_definitions();
    check_bookmark_references();
    // A later document's body-level w:sectPr is not among its roots, so its place in the body is
    // not judged either.
    if (scope_ == Scope::whole) {
        check_body();
    }
    return problems_;
}

void Checker::find_stories()
{
    const std::string& main = pkg_.main_part();
    Story main_story{main, pkg_.xml(main), {}};
    if (scope_ == Scope::whole) {
        main_story.roots.push_back(xmlDocGetRootElement(main_story.doc));
    } else if (xmlNode* body = body_of(main_story.doc)) {
        // Each body child becomes a root of its own, apart from the closing w:sectPr: headers that
        // only it names are not counted as moved content.
        for (xmlNode* n = body->children; n != nullptr; n = n->next) {
            if (n->type == XML_ELEMENT_NODE && !is(n, uri::w, "sectPr")) {
                main_story.roots.push_back(n);
            }
        }
    }
    stories_.push_back(main_story);

    // A part is added once, however many sections share it, so its faults are not counted twice. A
    // part that gives no document adds no story.
    auto add_story = [&](const std::string& part) {
        for (const auto& s : stories_) {
            if (s.part == part) {
                return;
            }
        }
        if (xmlDoc* doc = pkg_.xml(part)) {
            stories_.push_back({part, doc, {xmlDocGetRootElement(doc)}});
        }
    };
    if (scope_ == Scope::whole) {
        for (const char* type : {"header", "footer"}) {
            for (const auto& part : pkg_.related(main, type)) {
                add_story(part);
            }
        }
    } else {
        // Only the headers and footers of the section breaks that move.
        for (xmlNode* root : stories_.front().roots) {
            each_element(root, [&](xmlNode* n) {
                if (is(n, uri::w, "headerReference") || is(n, uri::w, "footerReference")) {
                    const PackageRelationship* rel = pkg_.relationship(main, attr(n, uri::r, "id"));
                    // A target that is external or absent adds no story. Nothing is lost by that:
                    // check_references reports an id without a relationship, and check_reach a
                    // target that is not there.
                    if (rel != nullptr && !rel->external && pkg_.has(rel->target)) {
                        add_story(rel->target);
                    }
                }
            });
        }
    }
    // These are walked from their root in both scopes, so in a later document even notes or lists
    // that its body never uses are checked.
    for (const char* type : {"footnotes", "endnotes", "comments", "numbering"}) {
        for (const auto& part : pkg_.related(main, type)) {
            shared_parts_.insert(part);
            add_story(part);
        }
    }
}

void Checker::check_references()
{
    for (const auto& story : stories_) {
        for (xmlNode* root : story.roots) {
            // Any attribute in the relationships namespace is taken as a reference, whatever its
            // element, and so is o:relid. An empty value names nothing and is passed over.
            each_element(root, [&](xmlNode* n) {
                for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
                    const bool r = in_ns(a->ns, uri::r);
                    const bool relid =
                        in_ns(a->ns, uri::o) && std::strcmp(chars(a->name), "relid") == 0;
                    if (!r && !relid) {
                        continue;
                    }
                    const std::string local = chars(a->name);
                    const std::string value = attr(n, r ? uri::r : uri::o, local.c_str());
                    if (value.empty()) {
                        continue;
                    }
                    const std::string where = story.part + ": " + chars(n->name) + "/@" +
                                              (r ? "r:" : "o:") + local + "=" + value;
                    // Looked up in the story's own part, because relationship ids count only
                    // within one part: the same rId1 may mean an image in the body and another in
                    // a header.
                    const PackageRelationship* rel = pkg_.relationship(story.part, value);
                    if (rel == nullptr) {
                        add("dangling reference", where + " names no relationship");
                        continue;
                    }
                    // An external target lies outside the package, so there is no part to follow
                    // or to find missing.
                    if (!rel->external) {
                        referenced_.emplace_back(story.part, *rel);
                        if (rel->type == "diagramData" && pkg_.has(rel->target)) {
                            check_diagram(story.part, rel->target);
                        }
                    }
                    // A blip whose r:embed names an image passes, and one that names a hyperlink
                    // is a misfit. The id exists in both cases, so the test for dangling
                    // references cannot see this.
                    const auto fit = type_fit().find({chars(n->name), local});
                    if (fit != type_fit().end() && fit->second.count(rel->type) == 0) {
                        add("misfit reference",
                            where + " names a relationship of type " + rel->type);
                    }
                }
            });
        }
    }
}

// A SmartArt diagram's data names the drawing made from it by a relationship of the part that
// shows the diagram, not of its own.
void Checker::check_diagram(const std::string& source, const std::string& data)
{
    static const char* const dsp = "http://schemas.microsoft.com/office/drawing/2008/diagram";
    // insert() fails for a data part seen before, so a diagram named by several references is
    // checked once.
    if (!diagrams_.insert(data).second || pkg_.xml(data) == nullptr) {
        return;
    }
    each_element(xmlDocGetRootElement(pkg_.xml(data)), [&](xmlNode* n) {
        if (!is(n, dsp, "dataModelExt") || attr(n, nullptr, "relId").empty()) {
            return;
        }
        const std::string id = attr(n, nullptr, "relId");
        const std::string where = data + ": dataModelExt/@relId=" + id;
        const PackageRelationship* rel = pkg_.relationship(source, id);
        if (rel == nullptr) {
            add("dangling reference", where + " names no relationship of " + source);
        } else if (rel->type != "diagramDrawing") {
            add("misfit reference", where + " names a relationship of type " + rel->type);
        } else if (!rel->external) {
            // relId is in no namespace, so the walk in check_references does not see it; adding
            // the drawing here is what lets check_reach follow it or find it missing.
            referenced_.emplace_back(source, *rel);
        }
    });
}

// The whole package: every part typed and readable, every relationship target present.
void Checker::check_package()
{
    for (const auto& name : pkg_.names()) {
        // This part gives the others their types and has none of its own; run() has already judged
        // whether it can be read.
        if (name == "[Content_Types].xml") {
            continue;
        }
        const std::string type = pkg_.content_type(name);
        if (type.empty()) {
            add("no content type", name);
        }
        // With more than four characters both compares start inside the name: at five characters
        // they start at 1 and 0. A shorter name would make the second position wrap around.
        const bool xml = name.size() > 4 && (name.compare(name.size() - 4, 4, ".xml") == 0 ||
                                             name.compare(name.size() - 5, 5, ".rels") == 0);
        // The type is tested as well as the name, so XML under another extension is parsed too:
        // "application/xml" and the types in "+xml" all end this way.
        if (xml || (type.size() >= 3 && type.compare(type.size() - 3, 3, "xml") == 0)) {
            if (!pkg_.well_formed(name)) {
                add("not well-formed", name);
            } else {
                // Walked from the root of each XML part, so parts that are not stories, such as
                // the styles, are covered as well.
                check_compatibility(name, pkg_.xml(name), {xmlDocGetRootElement(pkg_.xml(name))});
            }
        }
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".rels") == 0) {
            // The source of "<folder>/_rels/<name>.rels" is "<folder>/<name>".
            const std::string folder = name.substr(0, name.rfind('/') + 1);
            const std::string base = name.substr(name.rfind('/') + 1);
            std::string source_folder =
                folder.size() >= 6 ? folder.substr(0, folder.size() - 6) : "";
            // For "word/_rels/document.xml.rels" the folder is "word/_rels/"; without its last six
            // characters it is "word/", and the base without ".rels" is "document.xml", so the
            // source is "word/document.xml". "_rels/.rels" gives "", the package itself.
            const std::string source =
                base == ".rels" ? "" : source_folder + base.substr(0, base.size() - 5);
            std::map<std::string, int> ids;
            // Ids are counted within one source, since different parts may use the same ones.
            for (const auto& rel : pkg_.relationships(source)) {
                ++ids[rel.id];
                if (!rel.external && !pkg_.has(rel.target)) {
                    add("missing target", name + ": " + rel.id + " -> " + rel.target);
                }
            }
            for (const auto& [id, count] : ids) {
                if (count > 1) {
                    add("duplicate relationship id",
                        name + ": " + id + " (" + std::to_string(count) + " times)", count - 1);
                }
            }
        }
    }
}

// What moves from a later document: the parts its content reaches, and theirs in turn.
void Checker::check_reach()
{
    std::set<std::string> story_parts;
    for (const auto& s : stories_) {
        story_parts.insert(s.part);
    }
    std::vector<std::string> reached;
    // Keeps each part once, so parts that name each other do not make the walk endless and no part
    // is reported twice.
    auto reach = [&](const std::string& part) {
        if (std::find(reached.begin(), reached.end(), part) == reached.end()) {
            reached.push_back(part);
        }
    };
    for (const auto& s : stories_) {
        // Headers and footers move as parts and so start the walk. The main part and the shared
        // ones do not: their content moves, not the parts themselves.
        if (s.part != pkg_.main_part() && shared_parts_.count(s.part) == 0) {
            reach(s.part);
        }
    }
    for (const auto& [source, rel] : referenced_) {
        if (!pkg_.has(rel.target)) {
            add("missing target",
                PackageView::rels_part_name(source) + ": " + rel.id + " -> " + rel.target);
        } else {
            reach(rel.target);
        }
    }
    // The list grows while it is walked, which makes this a breadth-first search. An index stays
    // valid when reach() adds to the vector; an iterator might not.
    for (std::size_t i = 0; i < reached.size(); ++i) {
        // A copy, because reach() below can reallocate the vector while `part` is still needed.
        const std::string part = reached[i];
        if (story_parts.count(part) != 0) {
            continue; // a story brings only what its content names
        }
        // The content of a part that is no story is not searched for references, so each of its
        // internal relationships counts, used or not.
        for (const auto& rel : pkg_.relationships(part)) {
            if (rel.external) {
                continue;
            }
            if (!pkg_.has(rel.target)) {
                add("missing target",
                    PackageView::rels_part_name(part) + ": " + rel.id + " -> " + rel.target);
            } else {
                reach(rel.target);
            }
        }
    }
    for (const auto& part : reached) {
        const std::string type = pkg_.content_type(part);
        if (type.empty()) {
            add("no content type", part);
        } else if (type.size() >= 3 && type.compare(type.size() - 3, 3, "xml") == 0 &&
                   !pkg_.well_formed(part)) {
            add("not well-formed", part);
        }
    }
    // Limited to the roots that move, so the mc:Ignorable on a later document's main root element
    // is not looked at.
    for (const auto& s : stories_) {
        check_compatibility(s.part, s.doc, s.roots);
    }
}

void Checker::check_compatibility(const std::string& part, xmlDoc* doc,
                                  const std::vector<xmlNode*>& roots)
{
    for (xmlNode* root : roots) {
        each_element(root, [&](xmlNode* n) {
            // The search goes from the element up through its ancestors, also above the walk's
            // starting point, so a prefix declared on the part's root element counts for a body
            // child.
            auto declared = [&](const std::string& prefix) {
                return xmlSearchNs(doc, n, xchars(prefix.c_str())) != nullptr;
            };
            // Both attributes list prefixes and not URIs, so a prefix with no declaration in scope
            // stands for no namespace at all.
            for (const auto& p : tokens(attr(n, uri::mc, "Ignorable"))) {
                if (!declared(p)) {
                    add("undeclared ignorable prefix", part + ": " + p);
                }
            }
            if (is(n, uri::mc, "Choice")) {
                for (const auto& p : tokens(attr(n, nullptr, "Requires"))) {
                    if (!declared(p)) {
                        add("undeclared required prefix", part + ": " + p);
                    }
                }
            }
        });
    }
}

void Checker::check_notes()
{
    // Ids of the notes and comments there are, and duplicates among them.
    std::map<std::string, std::set<std::string>> ids; // kind -> ids
    for (const auto& story : stories_) {
        if (shared_parts_.count(story.part) == 0) {
            continue;
        }
        // Counted by part and kind: footnote 2 and comment 2 have the keys "footnote 2" and
        // "comment 2" and do not clash.
        std::map<std::string, int> count;
        for (xmlNode* n = xmlDocGetRootElement(story.doc)->children; n != nullptr; n = n->next) {
            for (const char* kind : {"footnote", "endnote", "comment"}) {
                if (is(n, uri::w, kind)) {
                    const std::string id = attr(n, uri::w, "id");
                    ids[kind].insert(id);
                    ++count[std::string(kind) + " " + id];
                }
            }
        }
        for (const auto& [what, n] : count) {
            if (n > 1) {
                add("duplicate note id",
                    story.part + ": " + what + " (" + std::to_string(n) + " times)", n - 1);
            }
        }
    }
    // A comment is named by its reference mark and by both ends of its range, so one missing
    // comment can give three problems.
    static const char* const references[][2] = {{"footnoteReference", "footnote"},
                                                {"endnoteReference", "endnote"},
                                                {"commentReference", "comment"},
                                                {"commentRangeStart", "comment"},
                                                {"commentRangeEnd", "comment"}};
    // A second pass over the stories, because the parts that hold the notes come after the body
    // that refers to them.
    for (const auto& story : stories_) {
        for (xmlNode* root : story.roots) {
            each_element(root, [&](xmlNode* n) {
                for (const auto& [element, kind] : references) {
                    if (is(n, uri::w, element)) {
                        const std::string id = attr(n, uri::w, "id");
                        // A kind with no entries yields an empty set here, so each reference to it
                        // is reported.
                        if (ids[kind].count(id) == 0) {
                            add("missing note",
                                story.part + ": " + element + " w:id=" + id + " names no " + kind);
                        }
                    }
                }
            });
        }
    }
}

// Pairs are counted within one part, so a start in the body is not matched by an end in a header.
// Only the numbers are compared, not the order of start and end.
void Checker::check_marks(const Story& story)
{
    // pair name -> id -> (starts, ends)
    std::map<std::string, std::map<std::string, std::pair<int, int>>> marks;
    for (xmlNode* root : story.roots) {
        each_element(root, [&](xmlNode* n) {
            std::string pair;
            bool start = false;
            if (in_ns(n->ns, uri::w) && paired_mark(chars(n->name), pair, start)) {
                // Entries begin at (0, 0). The pair's name is part of the key, so bookmark 5 and
                // comment range 5 are kept apart.
                auto& [starts, ends] = marks[pair][attr(n, uri::w, "id")];
                ++(start ? starts : ends);
            }
        });
    }
    // Two starts and one end with the same id weigh 1; equal numbers give no problem.
    for (const auto& [pair, by_id] : marks) {
        for (const auto& [id, count] : by_id) {
            if (count.first > count.second) {
                add("unpaired mark",
                    story.part + ": " + pair + "Start w:id=" + id + " has no " + pair + "End",
                    count.first - count.second);
            } else if (count.second > count.first) {
                add("unpaired mark",
                    story.part + ": " + pair + "End w:id=" + id + " has no " + pair + "Start",
                    count.second - count.first);
            }
        }
    }
}

// Values are gathered over all stories, so an id used in the body and again in a header is a
// duplicate.
void Checker::check_ids()
{
    // value -> parts it is used in, in order
    std::map<std::string, std::vector<std::string>> drawings;
    std::map<std::string, std::vector<std::string>> paragraphs;
    // The maps sort their keys, so first appearances are kept apart to let the report follow the
    // document.
    std::vector<std::string> drawing_order;
    std::vector<std::string> paragraph_order;
    for (const auto& story : stories_) {
        for (xmlNode* root : story.roots) {
            each_element(root, [&](xmlNode* n) {
                if (is(n, uri::wp, "docPr")) {
                    const std::string id = attr(n, nullptr, "id");
                    if (drawings[id].empty()) {
                        drawing_order.push_back(id);
                    }
                    drawings[id].push_back(story.part);
                }
                // Any element may carry the attribute; the walk does not keep to paragraphs, so a
                // table row's id is compared with theirs.
                if (has_attr(n, uri::w14, "paraId")) {
                    std::string id = attr(n, uri::w14, "paraId");
                    // The value is a hexadecimal number, so 0a1b2c3d and 0A1B2C3D must count as
                    // the same id.
                    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) {
                        return static_cast<char>(std::toupper(c));
                    });
                    char* end = nullptr;
                    const unsigned long long value = std::strtoull(id.c_str(), &end, 16);
                    // `end` stops at the first character that is not hexadecimal, and an empty
                    // string is tested apart because it stops at its own end. 7FFFFFFF passes,
                    // 80000000 is too large and 123456789 too long. An id out of range is still
                    // compared for duplicates.
                    if (id.empty() || id.size() > 8 || *end != '\0' || value >= 0x80000000ull) {
                        add("paraId out of range", story.part + ": " + id);
                    }
                    if (paragraphs[id].empty()) {
                        paragraph_order.push_back(id);
                    }
                    paragraphs[id].push_back(story.part);
                }
            });
        }
    }
    auto report = [&](const char* kind, const std::vector<std::string>& order,
                      std::map<std::string, std::vector<std::string>>& where) {
        for (const auto& id : order) {
            const auto& parts = where[id];
            if (parts.size() > 1) {
                // The detail names the part of each use, so a part that uses the id twice is
                // listed twice.
                add(kind, id + " (" + join(parts) + ")", static_cast<int>(parts.size()) - 1);
            }
        }
    };
    report("duplicate docPr id", drawing_order, drawings);
    report("duplicate paraId", paragraph_order, paragraphs);
}

void Checker::check_main_annotations()
{
    std::map<std::string, std::vector<std::string>> ids; // id -> elements that use it
    std::vector<std::string> id_order;
    std::map<std::string, std::vector<std::string>> names; // lower-case name -> names as written
    std::vector<std::string> name_order;
    // Only the main part is looked at: annotations in headers, footers and notes are not compared
    // with it.
    for (xmlNode* root : stories_.front().roots) {
        each_element(root, [&](xmlNode* n) {
            if (!in_ns(n->ns, uri::w) || !is_annotation(chars(n->name)) ||
                !has_attr(n, uri::w, "id")) {
                return;
            }
            const std::string id = attr(n, uri::w, "id");
            if (ids[id].empty()) {
                id_order.push_back(id);
            }
            // The elements are kept by name for the report, as the clash may be between different
            // kinds: a w:ins and a bookmarkStart with one id count as duplicates.
            ids[id].push_back(chars(n->name));
            if (is(n, uri::w, "bookmarkStart") && has_attr(n, uri::w, "name")) {
                const std::string name = attr(n, uri::w, "name");
                // Word writes this bookmark itself to mark the last place of editing, so several
                // documents can each bring one. Only the name is let off; the id was counted
                // above.
                if (name == "_GoBack") {
                    return;
                }
                // The lower-case name is the key, so "Intro" and "intro" fall together, while the
                // report shows them as written.
                if (names[lower(name)].empty()) {
                    name_order.push_back(lower(name));
                }
                names[lower(name)].push_back(name);
            }
        });
    }
    for (const auto& id : id_order) {
        if (ids[id].size() > 1) {
            add("duplicate annotation id",
                stories_.front().part + ": " + id + " (" + join(ids[id]) + ")",
                static_cast<int>(ids[id].size()) - 1);
        }
    }
    for (const auto& name : name_order) {
        if (names[name].size() > 1) {
            add("duplicate bookmark name", stories_.front().part + ": " + join(names[name]),
                static_cast<int>(names[name].size()) - 1);
        }
    }
}

// The bookmark a field instruction names (REF, PAGEREF, NOTEREF, HYPERLINK \l), or "".
std::string bookmark_of_field(const std::string& instruction)
{
    // "REF Intro \h" gives Intro, and "HYPERLINK \l "Part1"" gives Part1 without its quotes.
    const auto words = tokens(instruction);
    auto unquoted = [](std::string w) {
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (w.size() >= 2 && w.front() == '"' && w.back() == '"') {
            w = w.substr(1, w.size() - 2);
        }
        return w;
    };
    if (words.empty()) {
        return "";
    }
    std::string kind = words[0];
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if ((kind == "REF" || kind == "PAGEREF" || kind == "NOTEREF") && words.size() > 1) {
        return unquoted(words[1]);
    }
    if (kind == "HYPERLINK") {
        // The bound leaves room for the word after \l, so an instruction that ends in \l gives "".
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if (words[i] == "\\l") {
                return unquoted(words[i + 1]);
            }
        }
    }
    return "";
}

// Internal links and cross-references of the main part name bookmarks that are there.
void Checker::check_bookmark_references()
{
    std::set<std::string> names; // lower-case: Word compares bookmark names without case
    // Bookmarks of all stories count as targets, those in headers and notes included, while only
    // the main part's references are checked below.
    for (const auto& story : stories_) {
        for (xmlNode* root : story.roots) {
            each_element(root, [&](xmlNode* n) {
                if (is(n, uri::w, "bookmarkStart")) {
                    names.insert(lower(attr(n, uri::w, "name")));
                }
            });
        }
    }
    const std::string& part = stories_.front().part;
    // An empty name means there was nothing to look up, as for a PAGE field. "_top" is passed over
    // because it stands for the top of the document and needs no bookmark.
    auto expect = [&](const std::string& name, const std::string& what) {
        if (!name.empty() && name != "_top" && names.count(lower(name)) == 0) {
            add("missing bookmark", part + ": " + what + " names no bookmark " + name);
        }
    };
    // A relationship whose target is only "#name" links to a bookmark of its own part.
    for (const auto& rel : pkg_.relationships(part)) {
        if (!rel.external && rel.target == part && !rel.fragment.empty()) {
            expect(rel.fragment, "relationship " + rel.id);
        }
    }
    // Declared outside the loop over the roots because a field may begin in one body child and end
    // in a later one, and in the moved scope each child is a root. `fields` and `complete` grow
    // and shrink together; complete.back() says that the innermost instruction was already judged.
    std::vector<std::string> fields; // instructions of the complex fields open, innermost last
    std::vector<bool> complete;
    for (xmlNode* root : stories_.front().roots) {
        each_element(root, [&](xmlNode* n) {
            if (is(n, uri::w, "hyperlink") && has_attr(n, uri::w, "anchor")) {
                expect(attr(n, uri::w, "anchor"), "hyperlink");
            } else if (is(n, uri::w, "fldSimple")) {
                const std::string instruction = attr(n, uri::w, "instr");
                expect(bookmark_of_field(instruction), "field \"" + instruction + "\"");
            } else if (is(n, uri::w, "instrText") && !fields.empty() && !complete.back()) {
                xmlChar* text = xmlNodeGetContent(n);
                fields.back() += text != nullptr ? chars(text) : "";
                xmlFree(text);
            } else if (is(n, uri::w, "fldChar")) {
                const std::string type = attr(n, uri::w, "fldCharType");
                if (type == "begin") {
                    fields.emplace_back();
                    complete.push_back(false);
                } else if ((type == "separate" || type == "end") && !fields.empty()) {
                    // Judged at whichever comes first: a field without a result has no "separate",
                    // and one with both must not be reported twice. After "begin", " REF In", "tro
                    // " and "separate", the name looked up is Intro.
                    if (!complete.back()) {
                        expect(bookmark_of_field(fields.back()), "field \"" + fields.back() + "\"");
                        complete.back() = true;
                    }
                    if (type == "end") {
                        fields.pop_back();
                        complete.pop_back();
                    }
                }
            }
        });
    }
}

// Lists and styles: ids defined once, and every one named defined.
void Checker::check_definitions()
{
    const std::string main = pkg_.main_part();
    // Also collects the ids in `ids`, so it has to run before anything below looks them up. Only
    // the root's direct children are definitions.
    auto duplicates = [&](const std::string& part, const char* kind, const char* element,
                          const char* id_attr, std::set<std::string>& ids) {
        std::map<std::string, int> count;
        std::vector<std::string> order;
        xmlNode* root = xmlDocGetRootElement(pkg_.xml(part));
        for (xmlNode* n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next) {
            if (is(n, uri::w, element)) {
                const std::string id = attr(n, uri::w, id_attr);
                // The old count is 0 at the first sight of an id, so `order` holds each id once,
                // in document order.
                if (count[id]++ == 0) {
                    order.push_back(id);
                }
                ids.insert(id);
            }
        }
        for (const auto& id : order) {
            if (count[id] > 1) {
                add(kind,
                    part + ": " + element + " " + id + " (" + std::to_string(count[id]) + " times)",
                    count[id] - 1);
            }
        }
    };

    // Without a readable numbering or styles part these sets stay empty, and then each list or
    // style that a story names is reported missing.
    std::set<std::string> nums;
    std::set<std::string> abstracts;
    const auto numbering = pkg_.related(main, "numbering");
    if (!numbering.empty() && pkg_.xml(numbering.front()) != nullptr) {
        const std::string part = numbering.front();
        duplicates(part, "duplicate list id", "abstractNum", "abstractNumId", abstracts);
        duplicates(part, "duplicate list id", "num", "numId", nums);
        for (xmlNode* n = xmlDocGetRootElement(pkg_.xml(part))->children; n != nullptr;
             n = n->next) {
            if (is(n, uri::w, "num")) {
                for (xmlNode* c = n->children; c != nullptr; c = c->next) {
                    if (is(c, uri::w, "abstractNumId") &&
                        abstracts.count(attr(c, uri::w, "val")) == 0) {
                        add("missing list", part + ": num " + attr(n, uri::w, "numId") +
                                                " names no abstractNum " + attr(c, uri::w, "val"));
                    }
                }
            }
        }
    }
    std::set<std::string> styles;
    const auto styles_parts = pkg_.related(main, "styles");
    xmlDoc* styles_doc = styles_parts.empty() ? nullptr : pkg_.xml(styles_parts.front());
    if (styles_doc != nullptr) {
        duplicates(styles_parts.front(), "duplicate style id", "style", "styleId", styles);
        for (xmlNode* n = xmlDocGetRootElement(styles_doc)->children; n != nullptr; n = n->next) {
            if (!is(n, uri::w, "style")) {
                continue;
            }
            for (xmlNode* c = n->children; c != nullptr; c = c->next) {
                // `styles` is complete by now, so a style may name one that is defined further
                // down.
                for (const char* link : {"basedOn", "next", "link"}) {
                    if (is(c, uri::w, link) && styles.count(attr(c, uri::w, "val")) == 0) {
                        add("missing style", styles_parts.front() + ": " + link + " " +
                                                 attr(c, uri::w, "val") + " of style " +
                                                 attr(n, uri::w, "styleId") + " names no style");
                    }
                }
            }
        }
    }
    for (const auto& story : stories_) {
        for (xmlNode* root : story.roots) {
            each_element(root, [&](xmlNode* n) {
                // The parent is tested so that only a w:numPr counts as using a list.
                if (is(n, uri::w, "numId") && is(n->parent, uri::w, "numPr")) {
                    const std::string id = attr(n, uri::w, "val");
                    // A numId of 0 turns numbering off for the paragraph, so it needs no
                    // definition.
                    if (id != "0" && nums.count(id) == 0) {
                        add("missing list", story.part + ": numId " + id + " names no num");
                    }
                }
                // The numbering part is a story, so the paragraph styles its levels name are
                // looked up here too. The styles part is not one; its links were checked above.
                for (const char* ref : {"pStyle", "rStyle", "tblStyle"}) {
                    if (is(n, uri::w, ref) && styles.count(attr(n, uri::w, "val")) == 0) {
                        add("missing style", story.part + ": " + ref + " " +
                                                 attr(n, uri::w, "val") + " names no style");
                    }
                }
            });
        }
    }
}

// A body with no closing w:sectPr passes; one must be the last element, and more than one is
// reported by number. xmlLastElementChild skips text and comments, so whitespace after it does no
// harm.
void Checker::check_body()
{
    xmlNode* body = body_of(pkg_.xml(pkg_.main_part()));
    const auto sections = body_section_properties(body);
    if (sections.size() > 1) {
        add("body section properties",
            "the body holds " + std::to_string(sections.size()) + " body-level w:sectPr");
    } else if (sections.size() == 1 && xmlLastElementChild(body) != sections.front()) {
        add("body section properties", "the body-level w:sectPr is not the body's last child");
    }
}

// The namespaces `root`'s mc:Ignorable lists.
std::set<std::string> ignorable_namespaces(xmlDoc* doc)
{
    std::set<std::string> out;
    xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    if (root == nullptr) {
        return out;
    }
    // Prefixes are turned into URIs because each package may bind its own prefix to a namespace,
    // and the caller compares the lists across packages. A prefix that is not declared is dropped.
    for (const auto& p : tokens(attr(root, uri::mc, "Ignorable"))) {
        if (const xmlNs* ns = xmlSearchNs(doc, root, xchars(p.c_str()))) {
            out.insert(chars(ns->href));
        }
    }
    return out;
}

// The first input is the master. If its main part or the output's cannot be read, or there are no
// inputs, there is nothing to compare and the result is empty.
std::vector<Problem> against_inputs(PackageView& out, std::vector<PackageView>& inputs)
{
    std::vector<Problem> problems;
    xmlDoc* main = out.xml(out.main_part());
    if (main == nullptr || inputs.empty() ||
        inputs.front().xml(inputs.front().main_part()) == nullptr) {
        return problems;
    }
    // The master's closing section properties, and only them.
    xmlNode* body = body_of(main);
    const auto have = body_section_properties(body);
    const auto master =
        body_section_properties(body_of(inputs.front().xml(inputs.front().main_part())));
    // Three cases: the master has none and the output some; the master has one or more and the
    // output not exactly one; the output has exactly one, which must then stand last and match the
    // master's.
    if (master.empty() && !have.empty()) {
        problems.push_back(
            {"body section properties", "the master has no body-level w:sectPr, the output "
                                        "body holds " +
                                            std::to_string(have.size())});
    } else if (!master.empty() && have.size() != 1) {
        problems.push_back(
            {"body section properties",
             "the output body holds " + std::to_string(have.size()) + " body-level w:sectPr"});
    } else if (!master.empty()) {
        if (xmlLastElementChild(body) != have.front()) {
            problems.push_back({"body section properties",
                                "the body-level w:sectPr is not the body's last child"});
        }
        // back() takes the last one where the master's body holds several. The canonical form
        // leaves out prefixes and attribute order, so a rewritten but equal element passes.
        if (canonical(have.front()) != canonical(master.back())) {
            problems.push_back(
                {"body section properties", "the body-level w:sectPr is not the master's"});
        }
    }

    // Markup an input declared ignorable stays ignorable where the output uses it: in the main
    // part, and in the parts of the document as a whole that moved content joins.
    auto part_of = [](PackageView& pkg, const std::string& role) {
        // A part that the package lacks, or a package without a main part, gives "", which the
        // callers turn into a null document.
        if (role == "main") {
            return pkg.main_part();
        }
        const auto parts = pkg.main_part().empty() ? std::vector<std::string>()
                                                   : pkg.related(pkg.main_part(), role);
        return parts.empty() ? std::string() : parts.front();
    };
    for (const char* role : {"main", "footnotes", "endnotes", "comments", "styles", "numbering"}) {
        const std::string part = part_of(out, role);
        xmlDoc* doc = part.empty() ? nullptr : out.xml(part);
        if (doc == nullptr) {
            continue;
        }
        // The union over the inputs: it is enough that one of them listed the namespace. An input
        // without this part adds nothing.
        std::set<std::string> wanted;
        for (auto& input : inputs) {
            const std::string theirs = part_of(input, role);
            const auto list = ignorable_namespaces(theirs.empty() ? nullptr : input.xml(theirs));
            wanted.insert(list.begin(), list.end());
        }
        const auto listed = ignorable_namespaces(doc);
        std::vector<std::string> used;
        each_element(xmlDocGetRootElement(doc), [&](xmlNode* n) {
            // A namespace is noted once per part, when an input listed it, the output's root does
            // not, and an element or attribute uses it; a bare declaration is no use. An example
            // is a w14:paraId copied from a document that lists w14 into an output that does not.
            auto note = [&](const xmlNs* ns) {
                if (ns != nullptr && ns->href != nullptr && wanted.count(chars(ns->href)) != 0 &&
                    listed.count(chars(ns->href)) == 0 &&
                    std::find(used.begin(), used.end(), chars(ns->href)) == used.end()) {
                    used.push_back(chars(ns->href));
                }
            };
            note(n->ns);
            for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
                note(a->ns);
            }
        });
        for (const auto& u : used) {
            problems.push_back(
                {"not ignorable",
                 u + " is used in " + part + " but its root's mc:Ignorable does not list it"});
        }
    }
    return problems;
}

// The kind must stay at the start of the line, since merge_problems drops lines by that beginning.
std::vector<std::string> lines(const std::vector<Problem>& problems)
{
    std::vector<std::string> out;
    for (const auto& p : problems) {
        out.push_back(p.kind + ": " + p.detail);
    }
    return out;
}

} // namespace

// With no inputs to compare with, each fault found is listed, and the end of the body is judged by
// check_body alone.
std::vector<std::string> output_problems(const std::string& output)
{
    PackageView out(output);
    return lines(Checker(out, Scope::whole).run());
}

std::vector<std::string> output_problems(const std::string& output,
                                         const std::vector<std::string>& inputs)
{
    PackageView out(output);
    std::vector<PackageView> views;
    for (const auto& input : inputs) {
        views.emplace_back(input);
    }
    std::vector<Problem> found = Checker(out, Scope::whole).run();
    // The body is judged against the master below.
    found.erase(
        std::remove_if(found.begin(), found.end(),
                       [](const Problem& p) { return p.kind == "body section properties"; }),
        found.end());
    // Summed over all inputs, because the output may carry the faults of each of them.
    std::map<std::string, int> had;
    for (std::size_t i = 0; i < views.size(); ++i) {
        // The master is the base of the output, so its faults count wherever they are; a later
        // input counts only by what it hands over.
        for (const auto& p : Checker(views[i], i == 0 ? Scope::whole : Scope::moved).run()) {
            had[p.kind] += p.weight;
        }
    }
    std::map<std::string, int> has;
    for (const auto& p : found) {
        has[p.kind] += p.weight;
    }
    std::vector<std::string> out_lines;
    std::set<std::string> introduced;
    for (const auto& p : found) {
        // Two inputs that each use docPr id 1 once have no duplicate, so `had` is 0; a merge that
        // keeps both ids has 1, and it is reported. If the inputs had 3 duplicates and the output
        // has 3, the kind is left out.
        if (has[p.kind] <= had[p.kind]) {
            continue;
        }
        // Old and new faults of a kind cannot be told apart, so all of them are listed, after one
        // line that gives both sums. insert() lets that line through once, and it is left out
        // where the inputs had none.
        if (had[p.kind] > 0 && introduced.insert(p.kind).second) {
            out_lines.push_back(p.kind + ": the output has " + std::to_string(has[p.kind]) +
                                ", the inputs had " + std::to_string(had[p.kind]));
        }
        out_lines.push_back(p.kind + ": " + p.detail);
    }
    // Not weighed against `had`, since these findings already come from a comparison with the
    // inputs.
    for (const auto& line : lines(against_inputs(out, views))) {
        out_lines.push_back(line);
    }
    return out_lines;
}

} // namespace quirebind::test
