/*
 * Rewrites content taken from a later document so that it can stand in the output package: style,
 * numbering, note, comment, bookmark, drawing and relationship ids are swapped for ones that hold
 * there. A walk hands elements to carry_element in document order, and a false result means the
 * element must go. Relationship references lead to copy_part, which settles a part's name at once
 * and leaves the content to a queue emptied after the walk. Maps kept in the Carrier make a
 * repeated reference give the same answer, while the caches keyed by node or namespace address
 * must be reset for each subtree. The last functions bring nodes and namespace declarations into
 * the output's shared trees.
 */
#include "merge/carry/carrier.h"

#include "error.h"

#include <zlib.h>

#include <cstring>
#include <functional>

namespace quirebind {

namespace {

// What an element of the WordprocessingML namespace asks of the carrier.
enum Kind : int {
    k_other = 0,
    k_paragraph,
    k_p_style,
    k_r_style,
    k_tbl_style,
    k_num_id,
    k_footnote_reference,
    k_endnote_reference,
    k_comment_mark, // commentRangeStart, commentRangeEnd, commentReference
    k_bookmark,     // bookmarkStart, bookmarkEnd
    k_range,        // the start and end of a tracked range: id shared by the pair
    k_revision,     // a tracked change: its own id
    k_permission,   // permStart, permEnd
    k_hyperlink,
    k_instr_text,
    k_field_simple,
    k_needs_relationship, // elements that are nothing without the part they point to
    k_run,
    k_table,
};

// A name missing from the table gives k_other, so it gets no work of its own, though carry_element
// still looks at its attributes. The caller must have checked the namespace already, since only
// the local name is compared here.
int classify(const char* local)
{
    static const std::unordered_map<std::string_view, int> kinds = {
        {"p", k_paragraph},
        {"r", k_run},
        {"tbl", k_table},
        {"pStyle", k_p_style},
        {"rStyle", k_r_style},
        {"tblStyle", k_tbl_style},
        {"numId", k_num_id},
        {"footnoteReference", k_footnote_reference},
        {"endnoteReference", k_endnote_reference},
        {"commentRangeStart", k_comment_mark},
        {"commentRangeEnd", k_comment_mark},
        {"commentReference", k_comment_mark},
        {"bookmarkStart", k_bookmark},
        {"bookmarkEnd", k_bookmark},
        {"moveFromRangeStart", k_range},
        {"moveFromRangeEnd", k_range},
        {"moveToRangeStart", k_range},
        {"moveToRangeEnd", k_range},
        {"customXmlInsRangeStart", k_range},
        {"customXmlInsRangeEnd", k_range},
        {"customXmlDelRangeStart", k_range},
        {"customXmlDelRangeEnd", k_range},
        {"customXmlMoveFromRangeStart", k_range},
        {"customXmlMoveFromRangeEnd", k_range},
        {"customXmlMoveToRangeStart", k_range},
        {"customXmlMoveToRangeEnd", k_range},
        {"ins", k_revision},
        {"del", k_revision},
        {"moveFrom", k_revision},
        {"moveTo", k_revision},
        {"rPrChange", k_revision},
        {"pPrChange", k_revision},
        {"sectPrChange", k_revision},
        {"tblPrChange", k_revision},
        {"trPrChange", k_revision},
        {"tcPrChange", k_revision},
        {"tblGridChange", k_revision},
        {"tblPrExChange", k_revision},
        {"numberingChange", k_revision},
        {"cellIns", k_revision},
        {"cellDel", k_revision},
        {"cellMerge", k_revision},
        {"permStart", k_permission},
        {"permEnd", k_permission},
        {"hyperlink", k_hyperlink},
        {"instrText", k_instr_text},
        {"fldSimple", k_field_simple},
        {"headerReference", k_needs_relationship},
        {"footerReference", k_needs_relationship},
        {"altChunk", k_needs_relationship},
        {"subDoc", k_needs_relationship},
        {"control", k_needs_relationship},
        {"printerSettings", k_needs_relationship},
    };
    const auto it = kinds.find(local);
    return it == kinds.end() ? k_other : it->second;
}

// The pair name of a range mark: "moveFromRangeStart" and "moveFromRangeEnd" share "moveFromRange".
std::string range_name(const char* local)
{
    std::string name = local;
    for (const char* suffix : {"Start", "End"}) {
        const std::size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
            name.resize(name.size() - n);
            break;
        }
    }
    return name;
}

// Relationship types of parts a package holds once, for the whole document: content pointing
// at the later document's own one is pointed at the output's.
bool is_document_level(const std::string& type)
{
    static const char* const types[] = {"styles", "numbering", "settings", "fontTable",
                                        "webSettings", "theme", "footnotes", "endnotes",
                                        "comments", "glossaryDocument", "stylesWithEffects"};
    for (const char* t : types) {
        if (type == std::string(reltype::base) + t) {
            return true;
        }
    }
    return type == reltype::comments_extended || type == reltype::comments_ids ||
           type == reltype::comments_extensible || type == reltype::people;
}

// Drawing and media elements whose relationship is required: without it they are not valid, so
// they go with it. (Namespaces vary: a chart may be c:chart or cx:chart.)
bool needs_its_relationship(const char* local)
{
    static const char* const names[] = {"chart", "relIds", "contentPart", "audioFile", "videoFile",
                                        "quickTimeFile", "imgLayer"};
    for (const char* n : names) {
        if (std::strcmp(local, n) == 0) {
            return true;
        }
    }
    return false;
}

// Headers and footers hold paragraphs with styles, notes and bookmarks, so their XML has to be
// walked and rewritten instead of being copied unread.
bool is_story_type(const std::string& type)
{
    return type == reltype::header || type == reltype::footer;
}

// Writes through the attribute's own namespace, so its prefix stays as it was. libxml2 replaces
// the value of an existing attribute in place, which is why loops over element->properties can
// call this and still follow a->next.
void set_attribute(xmlNode* element, const xmlAttr* attr, const std::string& value)
{
    xmlSetNsProp(element, attr->ns, attr->name, xchars(value.c_str()));
}

// An attribute that is already there is overwritten through its own declaration; otherwise a new
// one is added with whatever declaration of the namespace is in scope at the element.
void set_w_attribute(xmlNode* element, const char* local, const std::string& value)
{
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), local) == 0 && a->ns != nullptr &&
            std::strcmp(chars(a->ns->href), ns::w) == 0) {
            set_attribute(element, a, value);
            return;
        }
    }
    xmlNs* w = xmlSearchNsByHref(element->doc, element, xchars(ns::w));
    xmlSetNsProp(element, w, xchars(local), xchars(value.c_str()));
}

// The node that follows in document order once the children of this one are done or to be skipped:
// its next sibling, or that of the nearest ancestor that has one. Climbing stops at root, so the
// walk never leaves the subtree. In root(a(b), c), b has no sibling, so the climb reaches a and
// gives c; after c it reaches root and gives null.
xmlNode* next_in_subtree(xmlNode* node, xmlNode* root)
{
    while (node != nullptr && node != root && node->next == nullptr) {
        node = node->parent;
    }
    return node == nullptr || node == root ? nullptr : node->next;
}

// libxml2 allocates the string it returns, so XmlCharPtr owns it and frees it; a null result
// becomes an empty string.
std::string text_content(xmlNode* node)
{
    XmlCharPtr text(xmlNodeGetContent(node));
    return text ? chars(text.get()) : "";
}

// Judged by the end of the content type: "image/png" counts as media, while "image/svg+xml" does
// not and takes the path for parts with content. A type shorter than three characters counts as
// media, which also keeps the subtraction from wrapping.
bool is_media_type(const std::string& content_type)
{
    return content_type.size() < 3 || content_type.compare(content_type.size() - 3, 3, "xml") != 0;
}

// Only narrows the search: two different pictures may share a key, so copy_media still compares
// the size and then the bytes. The multiplication may wrap, which is well defined for unsigned
// numbers.
std::uint64_t media_key(const std::pair<std::uint64_t, std::uint32_t>& size_and_crc)
{
    return (size_and_crc.first * 1099511628211ull) ^ size_and_crc.second;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The later document's own parts

Carrier::Carrier(OutputDocument& out, const Package& later)
    : out_(out), later_(later), source_(std::make_unique<Source>())
{
    // What the documents before this one moved into the notes and comments is final (their
    // carriers have finished): it is compressed and its trees freed, so memory does not grow
    // with the number of documents.
    out_.flush_appended();
}

// Defaulted here and not in the class, because destroying source_ needs the complete Source type.
Carrier::~Carrier() = default;

// Reads one of the later document's parts the first time it is asked for and indexes the root's
// direct children named element by their id attribute. With a null element the tree is read but
// not indexed. The index holds bare pointers into tree.doc, so they are good only as long as that
// document lives.
void Carrier::load(SourceTree& tree, const char* rel_type, const char* element, const char* id_attr)
{
    if (tree.loaded) {
        return;
    }
    // Set before the part is looked for, so a document without such a part is asked only once;
    // tree.part then stays empty and tree.doc unset.
    tree.loaded = true;
    tree.part = later_.main_related_part(rel_type);
    if (tree.part.empty()) {
        return;
    }
    tree.doc = later_.read_xml_part(tree.part);
    if (element == nullptr) {
        return;
    }
    for (xmlNode* n = first_element(xmlDocGetRootElement(tree.doc.get())); n != nullptr; n = next_element(n)) {
        if (is_w(n, element)) {
            tree.by_id.emplace(attribute_text(n, ns::w, id_attr), n);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Walking content

Carrier::NsKind Carrier::ns_kind(const xmlNs* ns)
{
    if (ns == nullptr || ns->href == nullptr) {
        return NsKind::none;
    }
    for (std::size_t i = 0; i < ns_cache_size_; ++i) {
        if (ns_cache_[i].first == ns) {
            return ns_cache_[i].second;
        }
    }
    const char* href = chars(ns->href);
    NsKind kind = NsKind::other;
    if (std::strcmp(href, ns::w) == 0) {
        kind = NsKind::w;
    } else if (std::strcmp(href, ns::r) == 0) {
        kind = NsKind::r;
    } else if (std::strcmp(href, ns::w14) == 0) {
        kind = NsKind::w14;
    } else if (std::strcmp(href, ns::o) == 0) {
        kind = NsKind::o;
    } else if (std::strcmp(href, ns::wp) == 0) {
        kind = NsKind::wp;
    }
    // When the fixed array is full, further namespaces are simply compared again each time; the
    // answer is the same, only slower.
    if (ns_cache_size_ < ns_cache_.size()) {
        ns_cache_[ns_cache_size_++] = {ns, kind};
    }
    return kind;
}

// Carries a whole subtree and then the parts it turned out to need. When this is called for a
// header from within the queue, carry_pending_parts returns at once and the outer loop takes what
// was added. On false the subtree's root is still in place, and removing it is up to the caller.
bool Carrier::carry(xmlNode* subtree, const std::string& source_part, const std::string& target_part)
{
    const bool keep = carry_walk(subtree, source_part, target_part);
    carry_pending_parts();
    return keep;
}

// Goes through the subtree in document order without recursion, so deep nesting costs no stack. An
// element is handled before its children, and one that is refused is removed with everything below
// it.
bool Carrier::carry_walk(xmlNode* subtree, const std::string& source_part,
                         const std::string& target_part)
{
    // Both caches hold addresses that stay valid only while this subtree is walked; a walk that
    // starts inside another (a note met in the body) leaves the outer one's caches as they were.
    struct CacheScope
    {
        // The constructor moves the outer walk's caches aside and the destructor puts them back,
        // so they return even when an exception ends the inner walk.
        Carrier& self;
        decltype(element_kinds_) kinds;
        decltype(ns_cache_) ns;
        std::size_t ns_size;
        decltype(emptied_instructions_) emptied;
        explicit CacheScope(Carrier& c)
            : self(c), kinds(std::move(c.element_kinds_)), ns(c.ns_cache_), ns_size(c.ns_cache_size_),
              emptied(std::move(c.emptied_instructions_))
        {
            self.element_kinds_.clear();
            self.ns_cache_size_ = 0;
            self.emptied_instructions_.clear();
        }
        ~CacheScope()
        {
            self.element_kinds_ = std::move(kinds);
            self.ns_cache_ = ns;
            self.ns_cache_size_ = ns_size;
            self.emptied_instructions_ = std::move(emptied);
        }
    } scope(*this);
    const Context context{source_part, target_part};
    if (subtree->type != XML_ELEMENT_NODE) {
        return true;
    }
    // The root is not unlinked here as its descendants are: the caller may hold it or may still
    // need its place in the tree.
    if (!carry_element(subtree, context)) {
        return false;
    }
    xmlNode* node = subtree->children;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            if (!carry_element(node, context)) {
                // Found before the node is freed, since the way onward runs through its sibling
                // and parent pointers. Its children are skipped, as they go with it.
                xmlNode* after = next_in_subtree(node, subtree);
                xmlUnlinkNode(node);
                xmlFreeNode(node);
                node = after;
                continue;
            }
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        node = next_in_subtree(node, subtree);
    }
    return true;
}

// Must be called before a new subtree is fed to enter(), which unlike carry_walk sets up no caches
// of its own; otherwise addresses from a freed subtree could match new nodes.
void Carrier::begin_subtree()
{
    direction_.paragraphs.clear();
    element_kinds_.clear();
    ns_cache_size_ = 0;
    emptied_instructions_.clear();
}

// Handles one element of the main part, not its descendants, for a caller that does the walking
// itself. False tells that caller to leave the element out.
bool Carrier::enter(xmlNode* element)
{
    const Context context{later_.main_part(), out_.main_part()};
    const bool keep = carry_element(element, context);
    carry_pending_parts();
    return keep;
}

// Changes one element in two steps: first what its name calls for, then its relationship
// references and w14 ids. Returns false if the element must not reach the output; it never unlinks
// the element itself, so the walker stays in charge of the tree.
bool Carrier::carry_element(xmlNode* element, const Context& context)
{
    const NsKind element_ns = ns_kind(element->ns);
    bool is_word = false;
    if (element_ns == NsKind::w) {
        is_word = true;
        int kind;
        // The key is the address of the name, not its text. libxml2 keeps the names of a parsed
        // document in a dictionary, so equal names usually share an address; where they do not,
        // the only cost is another call to classify.
        const auto cached = element_kinds_.find(element->name);
        if (cached != element_kinds_.end()) {
            kind = cached->second;
        } else {
            kind = classify(chars(element->name));
            element_kinds_.emplace(element->name, kind);
        }
        switch (kind) {
        case k_other:
        // Elements that depend on a relationship are judged further down, once it is known whether
        // their references could be carried.
        case k_needs_relationship:
            break;
        case k_paragraph:
            carry_paragraph_numbering(element);
            keep_direction(element);
            break;
        case k_run:
        case k_table:
            keep_direction(element);
            break;
        case k_p_style:
        case k_r_style:
        case k_tbl_style: {
            const std::string type = kind == k_p_style ? "paragraph" : kind == k_r_style ? "character" : "table";
            const std::string mapped = map_style(w_val(element), type);
            if (mapped.empty()) {
                return false; // the later document does not define it either
            }
            set_w_attribute(element, "val", mapped);
            break;
        }
        case k_num_id:
            // Only a numId inside numPr is a reference to a list, so one found elsewhere keeps its
            // value.
            if (element->parent != nullptr && is_w(element->parent, "numPr")) {
                set_w_attribute(element, "val", map_num(w_val(element)));
            }
            break;
        case k_footnote_reference:
        case k_endnote_reference: {
            const std::string mapped =
                map_note(kind == k_footnote_reference, attribute_text(element, ns::w, "id"));
            if (mapped.empty()) {
                return false; // Word refuses a reference to a note that is not there
            }
            set_w_attribute(element, "id", mapped);
            break;
        }
        case k_comment_mark: {
            const std::string mapped = map_comment(attribute_text(element, ns::w, "id"));
            if (mapped.empty()) {
                return false;
            }
            set_w_attribute(element, "id", mapped);
            break;
        }
        case k_bookmark: {
            const xmlChar* id = attribute(element, ns::w, "id");
            const xmlChar* name = attribute(element, ns::w, "name");
            // Word's own "last edit" mark: the output keeps the master's. (Only one directly in
            // the body stays, renamed, as a block of its own.)
            if (name != nullptr && std::strcmp(chars(name), "_GoBack") == 0 &&
                !(element->parent != nullptr && is_w(element->parent, "body"))) {
                if (id != nullptr) {
                    // The end mark carries an id but no name, so the id is kept here to recognise
                    // the end when the walk comes to it. This relies on the start being visited
                    // first.
                    dropped_bookmarks_.insert(chars(id));
                }
                return false;
            }
            if (name == nullptr && id != nullptr && dropped_bookmarks_.count(chars(id)) != 0) {
                return false;
            }
            // Start and end pass the same key, "bookmark", along with the id they share, so the
            // pair stays joined. The name is on the start only and is mapped separately.
            if (id != nullptr) {
                set_w_attribute(element, "id", map_annotation("bookmark", chars(id)));
            }
            if (name != nullptr) {
                const std::string mapped = map_bookmark_name(chars(name));
                if (mapped != chars(name)) {
                    set_w_attribute(element, "name", mapped);
                }
            }
            break;
        }
        case k_range:
        case k_revision:
        case k_permission: {
            const xmlChar* id = attribute(element, ns::w, "id");
            if (id != nullptr) {
                // The id is mapped under a key made from the element name. Both ends of a range
                // must meet under one key, so moveToRangeStart and moveToRangeEnd with id 7 both
                // ask for "moveToRange" and 7. A tracked change uses its full name, so an ins and
                // a del that both have id 7 are asked for separately.
                const std::string key = kind == k_revision ? std::string(chars(element->name))
                                                           : range_name(chars(element->name));
                const std::string mapped = map_annotation(key, chars(id));
                if (mapped != chars(id)) {
                    set_w_attribute(element, "id", mapped);
                }
            }
            break;
        }
        case k_hyperlink: {
            const xmlChar* anchor = attribute(element, ns::w, "anchor");
            if (anchor != nullptr) {
                // The same mapping that renames bookmarkStart is used here, so a link inside the
                // document follows its bookmark to the new name.
                const std::string mapped = map_bookmark_name(chars(anchor));
                if (mapped != chars(anchor)) {
                    set_w_attribute(element, "anchor", mapped);
                }
            }
            break;
        }
        case k_instr_text:
            carry_field_instruction(element);
            break;
        case k_field_simple: {
            const xmlChar* instr = attribute(element, ns::w, "instr");
            if (instr != nullptr) {
                // Done with the instruction as the later document wrote it, before rewrite_field
                // changes any names in it.
                carry_document_properties(chars(instr));
                const std::string rewritten = rewrite_field(chars(instr));
                if (rewritten != chars(instr)) {
                    set_w_attribute(element, "instr", rewritten);
                }
            }
            break;
        }
        default:
            break;
        }
    } else if (element_ns == NsKind::wp && std::strcmp(chars(element->name), "docPr") == 0) {
        for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
            if (a->ns == nullptr && std::strcmp(chars(a->name), "id") == 0) {
                const std::string old = attribute_text(element, nullptr, "id");
                char* end = nullptr;
                const unsigned long long value = std::strtoull(old.c_str(), &end, 10);
                // Only a text that is a number to its end is offered as the wanted id: "12" offers
                // 12, while "12a" stops at the letter and offers 0, as does an empty id. The
                // result is compared as text, so an id written "007" is written anew even if 7 is
                // granted.
                const unsigned long long claimed =
                    out_.drawing_ids.claim(end != nullptr && *end == '\0' && !old.empty() ? value : 0);
                if (std::to_string(claimed) != old) {
                    set_attribute(element, a, std::to_string(claimed));
                }
                break;
            }
        }
    }

    // Relationship references, and the ids Word wants unique.
    std::vector<xmlAttr*> dropped;
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        const NsKind attr_ns = ns_kind(a->ns);
        // Attributes of the main namespace were dealt with by the switch above, and those with no
        // namespace or an unrecognised one hold nothing to map here.
        if (attr_ns == NsKind::none || attr_ns == NsKind::w || attr_ns == NsKind::other) {
            continue;
        }
        const char* local = chars(a->name);
        // Any attribute in the relationships namespace counts, whatever its local name, so embed
        // and link are treated like id. The older VML form is o:relid.
        if (attr_ns == NsKind::r || (attr_ns == NsKind::o && std::strcmp(local, "relid") == 0)) {
            const std::string id = attribute_text(element, chars(a->ns->href), local);
            if (id.empty()) {
                continue;
            }
            const std::string mapped = carry_relationship(context, id);
            if (mapped.empty()) {
                // Only noted for now: removing an attribute frees it, and the loop still needs its
                // next pointer.
                dropped.push_back(a);
            } else if (mapped != id) {
                set_attribute(element, a, mapped);
            }
        } else if (attr_ns == NsKind::w14 &&
                   (std::strcmp(local, "paraId") == 0 || std::strcmp(local, "textId") == 0)) {
            // The two ids are drawn from separate pools and remembered in separate maps, so a
            // paraId and a textId with the same value do not affect each other.
            const bool para = local[0] == 'p';
            const std::string value = attribute_text(element, ns::w14, local);
            const std::string mapped = map_hex(para ? out_.para_ids : out_.text_ids,
                                               para ? para_id_map_ : text_id_map_, value);
            if (mapped != value) {
                set_attribute(element, a, mapped);
            }
        }
    }
    if (!dropped.empty()) {
        // A reference the later document itself cannot resolve is dropped, never left to
        // point at something of the output's.
        if ((is_word && classify(chars(element->name)) == k_needs_relationship) ||
            needs_its_relationship(chars(element->name))) {
            return false;
        }
        for (xmlAttr* a : dropped) {
            xmlRemoveProp(a);
        }
    }
    return true;
}

// A field's instruction may be split over several runs (" REF " in one, "_Ref123 \\h" in the
// next): the pieces up to the field's separator are read together, and when a bookmark it names
// is renamed, the whole instruction goes into the first piece and the others are emptied.
void Carrier::carry_field_instruction(xmlNode* instr)
{
    // An earlier piece has already taken in this one's text. It is emptied only now, when the walk
    // arrives, because treating it as the start of an instruction would read and rewrite its text
    // a second time.
    const auto emptied = emptied_instructions_.find(instr);
    if (emptied != emptied_instructions_.end()) {
        emptied_instructions_.erase(emptied);
        xmlNodeSetContent(instr, nullptr);
        return;
    }
    // Climbs to the block that stands directly in the body, header, footer, note or comment,
    // usually a paragraph or a table. The search for further pieces stays inside it.
    xmlNode* top = instr;
    while (top->parent != nullptr && top->parent->type == XML_ELEMENT_NODE && !is_w(top->parent, "body") &&
           !is_w(top->parent, "hdr") && !is_w(top->parent, "ftr") && !is_w(top->parent, "footnote") &&
           !is_w(top->parent, "endnote") && !is_w(top->parent, "comment")) {
        top = top->parent;
    }
    std::vector<xmlNode*> pieces{instr};
    std::string text = text_content(instr);
    // Collects the pieces in document order. With " REF " in one run and "_Ref123 \h" in the next,
    // text becomes " REF _Ref123 \h", in which the bookmark name can be seen together with its
    // keyword.
    for (xmlNode* n = next_in_subtree(instr, top); n != nullptr;) {
        if (n->type == XML_ELEMENT_NODE && is_w(n, "fldChar")) {
            break; // the separator, the end, or a field nested in this one
        }
        if (n->type == XML_ELEMENT_NODE && is_w(n, "instrText")) {
            pieces.push_back(n);
            text += text_content(n);
        }
        n = n->type == XML_ELEMENT_NODE && n->children != nullptr ? n->children : next_in_subtree(n, top);
    }
    carry_document_properties(text);
    const std::string rewritten = rewrite_field(text);
    if (rewritten == text) {
        return;
    }
    // Cleared and then filled in two steps because xmlNodeSetContent expects escaped text, while
    // xmlNodeAddContent takes it raw; an ampersand in an instruction therefore survives.
    xmlNodeSetContent(instr, nullptr);
    xmlNodeAddContent(instr, xchars(rewritten.c_str()));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        emptied_instructions_.insert(pieces[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Relationships and parts

std::string Carrier::carry_relationship(const Context& context, const std::string& id)
{
    const auto key = std::make_tuple(context.source_part, id, context.target_part);
    const auto cached = relationship_map_.find(key);
    if (cached != relationship_map_.end()) {
        return cached->second;
    }
    std::string result;
    const Relationship* rel = later_.relationships(context.source_part).find(id);
    // An internal target such as "#Chapter2" names a place and not a part, so there is nothing to
    // copy. A bare "#" fails the size test and goes through the ordinary path.
    if (rel != nullptr && !rel->external && rel->target.size() > 1 && rel->target[0] == '#') {
        result = carry_fragment_link(context, *rel, id);
    } else if (rel != nullptr) {
        if (rel->external) {
            result = out_.relate_external(context.target_part, rel->type, rel->target, id);
        } else if (is_document_level(rel->type)) {
            // The lookup is among the target part's own relationships, as an id from another part
            // would mean nothing there. If it has none of this type, the result stays empty and
            // the reference is dropped.
            const Relationship* own = out_.writer().relationships(context.target_part).first_of_type(rel->type);
            result = own != nullptr ? own->id : std::string();
        } else {
            const std::string part = later_.target_part(context.source_part, *rel);
            if (!part.empty()) {
                // Must be asked before copy_part, which enters the part in part_map_. It lets the
                // diagram's drawing be handled once, and it also ends the recursion if the diagram
                // data should lead back to itself.
                const bool first = part_map_.count(part) == 0;
                const std::string copied = copy_part(part, rel->type);
                result = out_.relate(context.target_part, rel->type, copied, id);
                if (first && rel->type == std::string(reltype::base) + "diagramData") {
                    carry_diagram_drawing(context, part, copied);
                }
            }
        }
    }
    relationship_map_.emplace(key, result);
    return result;
}

// Returns the output name for a later part, choosing it on the first call and repeating it
// afterwards. Media without relationships are copied at once and may turn out to be a part the
// output already has; anything else gets a new name and waits in the queue.
std::string Carrier::copy_part(const std::string& source_part, const std::string& type)
{
    const auto cached = part_map_.find(source_part);
    if (cached != part_map_.end()) {
        return cached->second;
    }
    std::string content_type = later_.content_type(source_part);
    if (content_type.empty()) {
        content_type = "application/octet-stream";
    }
    const Relationships& rels = later_.relationships(source_part);
    if (rels.empty() && is_media_type(content_type) && !is_story_type(type)) {
        const std::string copied = copy_media(source_part, content_type);
        part_map_.emplace(source_part, copied);
        return copied;
    }

    // The name and content type are settled now, so whatever refers to the part has its final
    // name; the content is carried later, from the queue. A chain of parts (a header relating to
    // the next, thousands deep) is then a loop, not a recursion per part.
    const std::string name = out_.unused_part_name(source_part);
    // Entered before the content is read, so parts that refer to each other in a circle end here:
    // the second visit finds the name and queues nothing.
    part_map_.emplace(source_part, name);
    out_.writer().content_types().set(name, content_type);
    pending_parts_.push_back(PendingPart{source_part, name, type});
    return name;
}

void Carrier::carry_pending_parts()
{
    if (carrying_pending_) {
        return; // the loop below, further up, takes what was queued
    }
    carrying_pending_ = true;
    // Clears the flag on the way out even if a part cannot be read and an exception is thrown;
    // left set, it would make later calls return without doing anything.
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{carrying_pending_};
    while (!pending_parts_.empty()) {
        // Taken off the queue before it is handled, because carrying its content may append more
        // parts to the same queue.
        const PendingPart next = std::move(pending_parts_.front());
        pending_parts_.pop_front();
        carry_part_content(next.source_part, next.name, next.type);
    }
}

void Carrier::carry_part_content(const std::string& source_part, const std::string& name,
                                 const std::string& type)
{
    if (is_story_type(type)) {
        // A header or footer is content like the body: it is carried the same way.
        XmlDocPtr doc = later_.read_xml_part(source_part);
        carry(xmlDocGetRootElement(doc.get()), source_part, name);
        // Comes after carry, so that the ids noted are those the part has in the output and not
        // the ones it came with.
        note_content_ids(xmlDocGetRootElement(doc.get()), out_);
        out_.writer().put(name, serialize_xml(doc.get()));
        return;
    }
    // Anything else is copied as it is (unless already rewritten, as a diagram's data is), with
    // the parts it refers to under the same ids.
    if (rewritten_parts_.count(name) == 0) {
        // The compressed data is passed on as it is, without unpacking. Since the ids inside are
        // then not rewritten, the relationships below ask for the same ids they had.
        out_.writer().put_compressed(name, later_.read_compressed(source_part));
    }
    const Relationships& rels = later_.relationships(source_part);
    if (rels.empty()) {
        return;
    }
    Relationships& copied_rels = out_.writer().relationships(name);
    for (const auto& rel : rels.all()) {
        if (rel.external) {
            copied_rels.add_preferring(rel.id, rel.type, rel.target, true);
            continue;
        }
        const std::string target = later_.target_part(source_part, rel);
        if (target.empty()) {
            continue; // already broken in the later document
        }
        const std::string copied = copy_part(target, rel.type);
        // A target is written relative to the part that refers to it, and both parts may have new
        // names, so it is worked out from the output names.
        copied_rels.add_preferring(rel.id, rel.type, relative_target(name, copied), false);
    }
}

// A SmartArt diagram's data names the drawing made from it by a relationship of the part that
// shows the diagram (dsp:dataModelExt/@relId), not of its own: that one comes along too.
void Carrier::carry_diagram_drawing(const Context& context, const std::string& source_data,
                                    const std::string& output_data)
{
    static const char* const dsp = "http://schemas.microsoft.com/office/drawing/2008/diagram";
    XmlDocPtr doc = later_.read_xml_part(source_data);
    bool changed = false;
    xmlNode* node = xmlDocGetRootElement(doc.get());
    xmlNode* const root = node;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE && is_element(node, dsp, "dataModelExt")) {
            const std::string id = attribute_text(node, nullptr, "relId");
            if (!id.empty()) {
                const std::string mapped = carry_relationship(context, id);
                // The drawing's id is mapped in the context of the part that shows the diagram,
                // where it is defined. If it cannot be carried the attribute is removed, so that
                // it does not name some other relationship in the output.
                if (mapped != id) {
                    if (mapped.empty()) {
                        xmlUnsetProp(node, xchars("relId"));
                    } else {
                        xmlSetProp(node, xchars("relId"), xchars(mapped.c_str()));
                    }
                    changed = true;
                }
            }
        }
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        node = next_in_subtree(node, root);
    }
    // Data that did not change is left to the queue, which copies it compressed. Changed data is
    // written now, and its name is recorded so that carry_part_content does not put the original
    // over it.
    if (changed) {
        out_.writer().put(output_data, serialize_xml(doc.get()));
        rewritten_parts_.insert(output_data);
    }
}

// Returns the name of a part with the same bytes if the output has one, and otherwise adds the
// picture under a new name.
std::string Carrier::copy_media(const std::string& source_part, const std::string& content_type)
{
    // Pictures are matched by the size and CRC their ZIP entries give, then compared byte for
    // byte as streams: a picture may unpack to gigabytes, and none is held whole.
    if (!out_.media_indexed) {
        // The master's own pictures count too: a logo it shares with its chapters is one part.
        out_.media_indexed = true;
        Package& master = out_.master();
        for (const auto& name : master.entry_names()) {
            if (master.content_type(name).rfind("image/", 0) == 0) {
                const auto stored = master.stored_size_and_crc(name);
                out_.media.emplace(media_key(stored), OutputDocument::Media{name, stored.first});
            }
        }
    }
    const auto size_and_crc = later_.stored_size_and_crc(source_part);
    const std::uint64_t key = media_key(size_and_crc);
    const auto range = out_.media.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.size == size_and_crc.first && same_contents(source_part, it->second.part)) {
            return it->second.part;
        }
    }
    const std::string name = out_.unused_part_name(source_part);
    out_.writer().content_types().set(name, content_type);
    out_.writer().put_compressed(name, later_.read_compressed(source_part));
    // Registered under the same key, so the next identical picture finds this copy.
    out_.media.emplace(key, OutputDocument::Media{name, size_and_crc.first});
    return name;
}

bool Carrier::same_contents(const std::string& source_part, const std::string& output_part)
{
    // The output's copy is read a piece at a time while the later part is read alongside.
    std::uint64_t size_ignored = 0;
    ZipFilePtr file = later_.open_part(source_part, &size_ignored);
    std::string mine;
    bool same = out_.writer().read_pieces(output_part, [&](const char* data, std::size_t n) {
        // The pieces come in sizes the output chooses and zip_fread may return fewer bytes than
        // asked for, so the inner loop fills the buffer up to n before comparing. If the later
        // part ends early, the two differ; returning false also makes the result of read_pieces
        // false.
        mine.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const zip_int64_t r = zip_fread(file.get(), mine.data() + got, n - got);
            if (r < 0) {
                throw Error("cannot read " + later_.name() + ": part '" + source_part +
                            "': " + zip_error_text(file.get()));
            }
            if (r == 0) {
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return std::memcmp(mine.data(), data, n) == 0;
    });
    if (!same) {
        return false;
    }
    // Read to its end, so that the later part's size and CRC are checked before it is trusted.
    char extra;
    // All the output's bytes have matched by now, so one more read should give 0. For two parts of
    // 10 bytes read as 6 and 4, this asks for an eleventh byte, which makes libzip reach the end
    // and check the data.
    const zip_int64_t r = zip_fread(file.get(), &extra, 1);
    if (r < 0) {
        throw Error("cannot read " + later_.name() + ": part '" + source_part +
                    "': " + zip_error_text(file.get()));
    }
    if (r > 0) {
        throw Error("cannot read " + later_.name() + ": part '" + source_part +
                    "' is longer than its ZIP entry says (the file is damaged)");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Namespaces of the output's shared parts

void Carrier::align_namespaces(OutputTree& tree, xmlDoc* source)
{
    if (!aligned_.insert({&tree, source}).second) {
        return;
    }
    xmlNode* from = xmlDocGetRootElement(source);
    xmlNode* to = tree.root();
    if (from == nullptr || to == nullptr) {
        return;
    }
    for (xmlNs* d = from->nsDef; d != nullptr; d = d->next) {
        // A namespace already bound in the output needs nothing, even if its prefix there differs;
        // what counts is the URI.
        if (d->href == nullptr || xmlSearchNsByHref(tree.doc.get(), to, d->href) != nullptr) {
            continue;
        }
        std::string prefix = d->prefix != nullptr ? chars(d->prefix) : "ns";
        // Tries the source's own prefix first and adds a number while it is taken: if "w14" is
        // bound to something else, "w141" is tried, then "w142". A default namespace starts from
        // "ns", so that it does not become the default of the whole output tree.
        for (unsigned n = 1; xmlSearchNs(tree.doc.get(), to, xchars(prefix.c_str())) != nullptr; ++n) {
            prefix = (d->prefix != nullptr ? chars(d->prefix) : "ns") + std::to_string(n);
        }
        xmlNewNs(to, d->href, xchars(prefix.c_str()));
        tree.changed = true;
    }
    const xmlChar* ignorable = attribute(from, ns::mc, "Ignorable");
    if (ignorable == nullptr) {
        return;
    }
    std::string list = attribute_text(to, ns::mc, "Ignorable");
    std::string tokens = chars(ignorable);
    std::size_t i = 0;
    bool grew = false;
    while (i < tokens.size()) {
        while (i < tokens.size() && std::isspace(static_cast<unsigned char>(tokens[i]))) {
            ++i;
        }
        const std::size_t start = i;
        while (i < tokens.size() && !std::isspace(static_cast<unsigned char>(tokens[i]))) {
            ++i;
        }
        if (i == start) {
            break;
        }
        const std::string prefix = tokens.substr(start, i - start);
        // The list holds prefixes, and the same prefix may mean different namespaces in the two
        // documents. Each is therefore turned into its URI in the source and then into the prefix
        // the output uses for that URI.
        const xmlNs* ns = xmlSearchNs(source, from, xchars(prefix.c_str()));
        if (ns == nullptr) {
            continue;
        }
        const xmlNs* mine = xmlSearchNsByHref(tree.doc.get(), to, ns->href);
        if (mine == nullptr || mine->prefix == nullptr) {
            continue;
        }
        const std::string own = chars(mine->prefix);
        // The spaces around both strings make whole tokens match: with "w14 w15" in the list, "w1"
        // is not taken for present and is added, giving "w14 w15 w1".
        if ((" " + list + " ").find(" " + own + " ") == std::string::npos) {
            list += list.empty() ? own : " " + own;
            grew = true;
        }
    }
    if (grew) {
        xmlNs* mc = xmlSearchNsByHref(tree.doc.get(), to, xchars(ns::mc));
        if (mc == nullptr) {
            mc = xmlNewNs(to, xchars(ns::mc), xchars("mc"));
        }
        xmlSetNsProp(to, mc, xchars("Ignorable"), xchars(list.c_str()));
        tree.changed = true;
    }
}

// Places a deep copy in the output's tree and leaves the source node where it is. If before is
// given, the copy goes in front of it and parent is not used; otherwise it becomes the parent's
// last child.
xmlNode* Carrier::copy_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before)
{
    xmlNode* copy = xmlDocCopyNode(node, tree.doc.get(), 1);
    if (copy == nullptr) {
        throw Error("out of memory while merging");
    }
    // Must come before the namespaces are reconciled: a declaration on the copy is redundant only
    // in view of the ancestors it now has, such as a root that align_namespaces has extended.
    if (before != nullptr) {
        xmlAddPrevSibling(before, copy);
    } else {
        xmlAddChild(parent, copy);
    }
    // The copy declared the namespaces it uses on itself; the ones its new place already binds
    // go again.
    // (1: XML_DOM_RECONNS_REMOVEREDUND, which libxml2 does not export.)
    xmlDOMWrapReconcileNamespaces(nullptr, copy, 1);
    tree.changed = true;
    return copy;
}

// Transfers the node itself, which spares a copy. One that already belongs to the output's tree is
// returned where it stands, without regard to parent or before, and the tree is not marked as
// changed.
xmlNode* Carrier::move_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before)
{
    if (node->doc == tree.doc.get()) {
        return node; // already there
    }
    adopt_node(node, parent, before);
    tree.changed = true;
    return node;
}

} // namespace quirebind
