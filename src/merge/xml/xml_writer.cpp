/*
 * Turns libxml2 nodes back into XML text, giving each namespace in use a prefix that holds at the
 * place of output. The root and body bindings are registered first in a shared table; the writer
 * falls back on it for prefixes that its own stack of subtree declarations does not bind. Writing
 * recurses element by element, pushing declarations on the way in and dropping them on the way
 * out. The table can gain root declarations meanwhile, so the full list for the root tag is known
 * only after the content is written. The verbatim tag functions keep source prefixes and consult
 * neither table nor stack.
 */
#include "merge/xml/xml_writer.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

// ---------------------------------------------------------------------------------------------
// OutputNamespaces

void OutputNamespaces::bind_root(const std::string& prefix, const std::string& uri)
{
    root_.push_back({prefix, uri});
    // A body declaration hides the root's for everything inside the body, so the root's URI counts
    // only when the body leaves the prefix alone. With "a" bound to U on the root and V on the
    // body, content sees V whichever call came first.
    if (std::none_of(body_.begin(), body_.end(), [&](const Binding& b) { return b.prefix == prefix; })) {
        effective_[prefix] = uri;
    }
}

void OutputNamespaces::bind_body(const std::string& prefix, const std::string& uri)
{
    body_.push_back({prefix, uri});
    effective_[prefix] = uri;
}

// The pointer leads into the map: it survives later insertions, but the string behind it changes
// if the same prefix is bound again.
const std::string* OutputNamespaces::lookup(const std::string& prefix) const
{
    const auto it = effective_.find(prefix);
    return it == effective_.end() ? nullptr : &it->second;
}

std::string OutputNamespaces::unused_prefix(const std::string& preferred) const
{
    // "xml" and "xmlns" are reserved by the XML namespaces standard, and an empty result would
    // mean the default namespace, so all three fall back to "ns".
    const std::string base = preferred.empty() || preferred == "xml" || preferred == "xmlns"
                                 ? std::string("ns")
                                 : preferred;
    auto taken = [&](const std::string& p) {
        return effective_.count(p) != 0 ||
               std::any_of(root_.begin(), root_.end(), [&](const Binding& b) { return b.prefix == p; });
    };
    if (!taken(base)) {
        return base;
    }
    // Counts up until a name is free: with "w" and "w1" taken, a preferred "w" gives "w2".
    for (unsigned n = 1;; ++n) {
        std::string candidate = base + std::to_string(n);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

// Tries the preferred prefix, then whatever prefix already has the URI, and only then declares a
// new one. The reference is to a key of the map, which stays in place when the map grows.
const std::string& OutputNamespaces::prefix_for(const std::string& uri, const std::string& preferred,
                                                bool prefixed)
{
    if (!(prefixed && preferred.empty())) {
        const auto it = effective_.find(preferred);
        if (it != effective_.end() && it->second == uri) {
            return it->first;
        }
    }
    // Map order is unspecified, so when several prefixes share the URI, which one is returned is
    // not fixed. The empty prefix is passed over for attributes, since an attribute without a
    // prefix is in no namespace.
    for (const auto& [prefix, bound] : effective_) {
        if (bound == uri && !(prefixed && prefix.empty())) {
            return prefix;
        }
    }
    // The new prefix is never empty, so it suits elements and attributes alike. It goes into three
    // places: the root's bindings, the list of declarations still to be written on the root tag,
    // and the map that later look-ups use.
    std::string prefix = unused_prefix(preferred);
    root_.push_back({prefix, uri});
    added_.emplace_back(prefix, uri);
    return effective_.emplace(prefix, uri).first->first;
}

// ---------------------------------------------------------------------------------------------
// Escaping

namespace {

// Which bytes need an entity in text (1) and in attribute values (2).
struct EscapeTable
{
    unsigned char need[256] = {};
    EscapeTable()
    {
        // A parser turns a literal carriage return into a line feed, so it must be written as a
        // reference to survive being read again.
        for (unsigned char c : {'&', '<', '>', '\r'}) {
            need[c] |= 1;
        }
        // Attribute values also need the quote escaped, as they are written between double quotes,
        // and tab and line feed, which a parser would otherwise normalise to spaces.
        for (unsigned char c : {'&', '<', '>', '"', '\n', '\r', '\t'}) {
            need[c] |= 2;
        }
    }
};
const EscapeTable escape_table;

// Call it only for bytes flagged in the table: anything not listed here comes out as a tab
// reference.
const char* entity_of(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\n':
        return "&#10;";
    case '\r':
        return "&#13;";
    default:
        return "&#9;";
    }
}

// Copies unflagged stretches in one go and stops only at bytes flagged for `mask`. For "a&b" it
// appends "a", then "&amp;", then "b". The text must be non-null and end in a zero byte.
void escape(std::string& out, const char* text, unsigned char mask)
{
    const char* run = text;
    const char* p = text;
    while (true) {
        // The cast keeps bytes of multi-byte UTF-8 characters, which may be negative as char,
        // inside the table's 0 to 255 range.
        while (*p != '\0' && (escape_table.need[static_cast<unsigned char>(*p)] & mask) == 0) {
            ++p;
        }
        out.append(run, p);
        if (*p == '\0') {
            return;
        }
        out += entity_of(*p);
        run = ++p;
    }
}

} // namespace

void XmlWriter::escape_text(std::string& out, const char* text)
{
    escape(out, text, 1);
}

void XmlWriter::escape_attribute(std::string& out, const char* text)
{
    escape(out, text, 2);
}

// ---------------------------------------------------------------------------------------------
// Verbatim tags (the output's own root and body elements)

namespace {

void append_qname(std::string& out, const xmlChar* prefix, const xmlChar* name)
{
    if (prefix != nullptr && *prefix != '\0') {
        out += chars(prefix);
        out += ':';
    }
    out += chars(name);
}

std::string attribute_value(const xmlAttr* a)
{
    // The string is allocated by libxml2 and freed by the smart pointer. Null can come back for an
    // attribute with no content, and becomes an empty string.
    XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
    return value ? std::string(chars(value.get())) : std::string();
}

// Non-null when the attribute's value names prefixes. `qualified` tells their form: bare prefixes
// ("w14 w15") or names with a prefix ("w14:x"). It is left untouched when null is returned.
const char* mc_prefix_list_attribute(const xmlAttr* a, bool& qualified)
{
    if (a->ns == nullptr || std::strcmp(chars(a->ns->href), ns::mc) != 0) {
        return nullptr;
    }
    const char* name = chars(a->name);
    if (std::strcmp(name, "Ignorable") == 0 || std::strcmp(name, "MustUnderstand") == 0) {
        qualified = false;
        return name;
    }
    if (std::strcmp(name, "ProcessContent") == 0 || std::strcmp(name, "PreserveElements") == 0 ||
        std::strcmp(name, "PreserveAttributes") == 0) {
        qualified = true;
        return name;
    }
    return nullptr;
}

} // namespace

void XmlWriter::write_start_tag_verbatim(
    std::string& out, xmlNode* element, const std::vector<std::pair<std::string, std::string>>& extra,
    const std::vector<std::pair<std::string, std::string>>& replaced_attributes)
{
    out += '<';
    append_qname(out, element->ns != nullptr ? element->ns->prefix : nullptr, element->name);
    // The element's own declarations and `extra` are written without comparing them, so `extra`
    // must not repeat a prefix declared here: a tag with the same attribute twice is not
    // well-formed.
    for (const xmlNs* d = element->nsDef; d != nullptr; d = d->next) {
        out += d->prefix != nullptr ? " xmlns:" : " xmlns";
        if (d->prefix != nullptr) {
            out += chars(d->prefix);
        }
        out += "=\"";
        escape_attribute(out, d->href != nullptr ? chars(d->href) : "");
        out += '"';
    }
    for (const auto& [prefix, uri] : extra) {
        out += prefix.empty() ? " xmlns" : " xmlns:";
        out += prefix;
        out += "=\"";
        escape_attribute(out, uri.c_str());
        out += '"';
    }
    std::vector<bool> used(replaced_attributes.size(), false);
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        std::string qname;
        append_qname(qname, a->ns != nullptr ? a->ns->prefix : nullptr, a->name);
        std::string value;
        bool replaced = false;
        // Replacements match on the name as written, prefix included. If two entries have the same
        // name, the later one wins.
        for (std::size_t i = 0; i < replaced_attributes.size(); ++i) {
            if (replaced_attributes[i].first == qname) {
                value = replaced_attributes[i].second;
                used[i] = replaced = true;
            }
        }
        if (!replaced) {
            value = attribute_value(a);
        }
        out += ' ';
        out += qname;
        out += "=\"";
        escape_attribute(out, value.c_str());
        out += '"';
    }
    // Replacements that matched no existing attribute are added as new ones. Their prefix is not
    // checked, so it must be bound by this tag or above it.
    for (std::size_t i = 0; i < replaced_attributes.size(); ++i) {
        if (!used[i]) {
            out += ' ';
            out += replaced_attributes[i].first;
            out += "=\"";
            escape_attribute(out, replaced_attributes[i].second.c_str());
            out += '"';
        }
    }
    // The tag is left open even for an element without children, so a matching write_end_tag must
    // follow.
    out += '>';
}

void XmlWriter::write_end_tag(std::string& out, xmlNode* element)
{
    out += "</";
    append_qname(out, element->ns != nullptr ? element->ns->prefix : nullptr, element->name);
    out += '>';
}

// ---------------------------------------------------------------------------------------------
// XmlWriter

XmlWriter::XmlWriter(std::string& out, OutputNamespaces& namespaces)
    : out_(out), namespaces_(namespaces)
{
}

const std::string* XmlWriter::lookup(const std::string& prefix) const
{
    // Searches from the innermost declaration outwards, so a redeclared prefix gives its nearest
    // meaning.
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
        if (it->prefix == prefix) {
            return &it->uri;
        }
    }
    return namespaces_.lookup(prefix);
}

// Prefers, in order, a declaration already on this tag, the source prefix, another prefix of the
// subtree, and one from the root or body. Only when all of these fail does it add to `extra`; the
// caller must then push the addition onto scope_ and write it on the tag.
std::string XmlWriter::resolve(const xmlNs* ns, bool prefixed, std::vector<Binding>& extra)
{
    const std::string uri = ns->href != nullptr ? chars(ns->href) : "";
    const std::string preferred = ns->prefix != nullptr ? chars(ns->prefix) : "";
    // The xml prefix is bound in every document without a declaration.
    if (preferred == "xml") {
        return preferred;
    }
    for (const auto& b : extra) {
        if (b.uri == uri && !(prefixed && b.prefix.empty())) {
            return b.prefix;
        }
    }
    // Having the right URI is not enough, as a nearer declaration may have given the prefix
    // another meaning. Looking it up again from this position settles that.
    auto usable = [&](const std::string& prefix) {
        if (prefixed && prefix.empty()) {
            return false;
        }
        const std::string* bound = lookup(prefix);
        return bound != nullptr && *bound == uri;
    };
    if (usable(preferred)) {
        return preferred;
    }
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
        if (it->uri == uri && usable(it->prefix)) {
            return it->prefix;
        }
    }
    const std::string& root_prefix = namespaces_.prefix_for(uri, preferred, prefixed);
    if (usable(root_prefix)) {
        return root_prefix;
    }
    // Shadowed inside the subtree: declare it here under a prefix nothing else uses.
    std::string local = namespaces_.unused_prefix(preferred);
    // unused_prefix knows only the root and body, so the subtree's prefixes are checked here. Say
    // the root binds "a" to U, the subtree rebinds it to V, and U is needed: "a" is taken, so "a1"
    // is tried, then "a1_1" if the subtree has "a1" too.
    for (unsigned n = 1; lookup(local) != nullptr; ++n) {
        local = namespaces_.unused_prefix(preferred) + "_" + std::to_string(n);
    }
    extra.push_back({local, uri});
    return local;
}

// Translates each prefix from its meaning at `element` in the source to the prefix that has the
// same URI in the output. Tokens are joined by single spaces.
std::string XmlWriter::rewrite_prefix_list(xmlNode* element, const char* value,
                                           bool qualified_names, std::vector<Binding>& extra)
{
    std::string result;
    const char* p = value;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            ++p;
        }
        if (start == p) {
            break;
        }
        std::string token(start, p);
        std::string prefix = token;
        std::string rest;
        if (qualified_names) {
            // "w14:x" splits into "w14" and ":x", so the colon stays with the rest. A token
            // without a colon has no prefix to translate and is copied.
            const auto colon = token.find(':');
            if (colon == std::string::npos) {
                prefix.clear();
                rest = token;
            } else {
                prefix = token.substr(0, colon);
                rest = token.substr(colon);
            }
        }
        if (!prefix.empty()) {
            const xmlNs* ns = xmlSearchNs(element->doc, element, xchars(prefix.c_str()));
            // A prefix the source does not declare is kept as it stands. Asking for a prefixed
            // form matters, since an empty one would drop the entry from the list.
            if (ns != nullptr) {
                prefix = resolve(ns, true, extra);
            }
        }
        if (!result.empty()) {
            result += ' ';
        }
        result += prefix + rest;
    }
    return result;
}

// The top node is shown to the hook here and its descendants in write_element, so no element is
// shown twice. When the hook refuses the top node, nothing is written by this call.
bool XmlWriter::write(xmlNode* node, ElementHook* hook)
{
    hook_ = hook;
    if (hook_ != nullptr) {
        hook_->begin_subtree();
        if (node->type == XML_ELEMENT_NODE && !hook_->enter(node)) {
            hook_ = nullptr;
            return false;
        }
    }
    if (node->type == XML_ELEMENT_NODE) {
        write_element(node);
    } else {
        write_node(node);
    }
    hook_ = nullptr;
    return true;
}

void XmlWriter::write_node(xmlNode* node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
        write_element(node);
        break;
    case XML_TEXT_NODE:
    // CDATA comes out as ordinary escaped text, which reads back as the same characters.
    case XML_CDATA_SECTION_NODE:
        if (node->content != nullptr) {
            escape_text(out_, chars(node->content));
        }
        break;
    case XML_COMMENT_NODE:
        // Comments and processing instructions are copied unescaped, because entities are not
        // recognised inside them.
        out_ += "<!--";
        if (node->content != nullptr) {
            out_ += chars(node->content);
        }
        out_ += "-->";
        break;
    case XML_PI_NODE:
        out_ += "<?";
        out_ += chars(node->name);
        if (node->content != nullptr && *node->content != '\0') {
            out_ += ' ';
            out_ += chars(node->content);
        }
        out_ += "?>";
        break;
    default:
        break; // entity references and the like do not occur in a part without a DTD
    }
}

void XmlWriter::write_element(xmlNode* element)
{
    // Everything pushed from here on belongs to this element and is dropped at the end, so
    // siblings do not see it.
    const std::size_t scope_mark = scope_.size();
    // Declarations made on this element stand as they are, unless the same binding already
    // holds here. They are written after the attributes: order inside a tag does not matter.
    std::vector<Binding> declared;
    for (const xmlNs* d = element->nsDef; d != nullptr; d = d->next) {
        std::string prefix = d->prefix != nullptr ? chars(d->prefix) : "";
        std::string uri = d->href != nullptr ? chars(d->href) : "";
        const std::string* bound = lookup(prefix);
        if (bound != nullptr && *bound == uri) {
            continue;
        }
        declared.push_back({std::move(prefix), std::move(uri)});
    }
    for (const auto& b : declared) {
        scope_.push_back(b);
    }
    // Entries before this index are already on scope_. Only those that resolving adds after it
    // still have to be pushed.
    const std::size_t first_extra = declared.size();

    // The element's prefix with its colon ("w:"), or "".
    const std::string* prefix = &empty_;
    if (element->ns != nullptr) {
        prefix = &resolve_cached(element->ns, false, declared);
    } else {
        const std::string* def = lookup("");
        // Without a prefix, an element in no namespace would fall into a default namespace in
        // force here.
        if (def != nullptr && !def->empty()) {
            declared.push_back({"", ""}); // undeclare the default namespace
        }
    }
    for (std::size_t i = first_extra; i < declared.size(); ++i) {
        scope_.push_back(declared[i]);
    }
    // A prefix resolved outside the cache lives in a temporary that the next look-up replaces.
    const std::string element_prefix = prefix == &scratch_ ? scratch_ : std::string();
    // The end tag needs the prefix after attributes and children have reused scratch_, hence the
    // copy. Otherwise the pointer leads into pool_ or to empty_, so reset_cache must not be called
    // while an element is being written.
    if (prefix == &scratch_) {
        prefix = &element_prefix;
    }

    const char* name = chars(element->name);
    out_ += '<';
    out_ += *prefix;
    out_ += name;
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        out_ += ' ';
        if (a->ns != nullptr) {
            const std::size_t before = declared.size();
            out_ += resolve_cached(a->ns, true, declared);
            // Pushed at once, so that later attributes of this tag and the children can use the
            // new declaration.
            for (std::size_t i = before; i < declared.size(); ++i) {
                scope_.push_back(declared[i]);
            }
        }
        const char* attr_name = chars(a->name);
        out_ += attr_name;
        out_ += "=\"";
        const xmlNode* text = a->children;
        const char* value = "";
        std::string joined;
        // The usual single text child is used in place, without allocating. Several children are
        // joined first, and no children means an empty value.
        if (text != nullptr && text->next == nullptr && text->type == XML_TEXT_NODE) {
            value = text->content != nullptr ? chars(text->content) : "";
        } else if (text != nullptr) {
            joined = attribute_value(a);
            value = joined.c_str();
        }
        // Stays false for Requires, which lists bare prefixes. The first-letter test below spares
        // most attributes the string comparisons.
        bool qualified = false;
        // Markup-compatibility attributes name prefixes, which may differ in the output.
        const bool prefix_list =
            (attr_name[0] == 'I' || attr_name[0] == 'M' || attr_name[0] == 'P' || attr_name[0] == 'R') &&
            (mc_prefix_list_attribute(a, qualified) != nullptr ||
             (a->ns == nullptr && std::strcmp(attr_name, "Requires") == 0 &&
              is_element(element, ns::mc, "Choice")));
        if (prefix_list) {
            const std::size_t before = declared.size();
            const std::string rewritten = rewrite_prefix_list(element, value, qualified, declared);
            for (std::size_t i = before; i < declared.size(); ++i) {
                scope_.push_back(declared[i]);
            }
            escape_attribute(out_, rewritten.c_str());
        } else {
            escape_attribute(out_, value);
        }
        out_ += '"';
    }
    // Written last because resolving the attributes, or the prefixes in their values, may have
    // added to the list.
    for (const auto& b : declared) {
        out_ += b.prefix.empty() ? " xmlns" : " xmlns:";
        out_ += b.prefix;
        out_ += "=\"";
        escape_attribute(out_, b.uri.c_str());
        out_ += '"';
    }

    if (element->children == nullptr) {
        out_ += "/>";
    } else {
        out_ += '>';
        // The next sibling is read after the child has been shown and written, so a hook must
        // leave the child linked in the tree, even when it refuses it. If all children are
        // refused, the element still gets separate start and end tags.
        for (xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) {
                write_node(child);
            } else if (hook_ == nullptr || hook_->enter(child)) {
                write_element(child);
            }
        }
        out_ += "</";
        out_ += *prefix;
        out_ += name;
        out_ += '>';
    }
    scope_.resize(scope_mark);
}

// The result may be scratch_, which the next call can overwrite: use it or copy it before
// resolving anything else.
const std::string& XmlWriter::resolve_cached(const xmlNs* ns, bool prefixed, std::vector<Binding>& extra)
{
    // With no declaration inside the subtree in force, a namespace comes from an ancestor of the
    // subtree in its document, which stays alive (and keeps its address) for the whole document.
    auto with_colon = [](std::string prefix) {
        if (!prefix.empty()) {
            prefix += ':';
        }
        return prefix;
    };
    // Inside a subtree with declarations of its own, the answer depends on the position, so it is
    // neither taken from the cache nor stored there.
    if (!scope_.empty()) {
        scratch_ = with_colon(resolve(ns, prefixed, extra));
        return scratch_;
    }
    // Elements and attributes need separate caches: a namespace bound as the default may give ""
    // for an element but must give something like "w:" for an attribute.
    auto& cache = prefixed ? cache_prefixed_ : cache_;
    const auto it = cache.find(ns);
    if (it != cache.end()) {
        return *it->second;
    }
    const std::size_t before = extra.size();
    std::string prefix = with_colon(resolve(ns, prefixed, extra));
    // A declaration added to this tag ends with its element, so its prefix must not be remembered
    // for others.
    if (extra.size() != before) {
        scratch_ = std::move(prefix);
        return scratch_;
    }
    // The cache keeps pointers to these strings. Appending to a deque does not move its elements,
    // so they stay valid until reset_cache clears the caches and the pool together.
    pool_.push_back(std::move(prefix));
    cache.emplace(ns, &pool_.back());
    return pool_.back();
}

} // namespace quirebind
