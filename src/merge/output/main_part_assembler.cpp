#include "merge/output/main_part_assembler.h"

#include "error.h"
#include "merge/xml/body_stream.h"
#include "merge/output/main_part_outline.h"
#include "merge/output/page_breaks.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <zlib.h>

namespace quirebind {

namespace {

constexpr std::size_t flush_threshold = std::size_t{256} * 1024;

bool is_w(xmlNode* node, const char* local)
{
    return is_element(node, ns::w, local);
}

std::vector<std::string> split_tokens(const std::string& text)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i > start) {
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

std::string prefix_of(const xmlNs* ns)
{
    return ns != nullptr && ns->prefix != nullptr ? chars(ns->prefix) : "";
}

[[noreturn]] void not_word(const Package& package, xmlNode* root)
{
    if (std::strcmp(namespace_of(root), ns::w_strict) == 0) {
        throw Error("cannot read " + package.name() +
                    ": it is a Strict Open XML document, which cannot be merged; open it in Word "
                    "and save it as a Word Document (.docx)");
    }
    throw Error("cannot read " + package.name() + ": its main part '" + package.main_part() +
                "' is not a WordprocessingML document");
}

} // namespace

MainPartAssembler::MainPartAssembler(const Package& master, int level, const Visitor& visit_master)
    : level_(level), writer_(pending_, namespaces_),
      // The body's compressed blocks wait in a temporary file, not in memory, for the archive.
      body_(level, std::size_t{1} << 20, ParallelDeflater::default_workers(), std::make_shared<Spool>())
{
    master_name_ = master.name();
    read_master(master, visit_master);
}

MainPartAssembler::Tag MainPartAssembler::capture_tag(xmlNode* element)
{
    Tag tag;
    if (element->ns != nullptr && element->ns->prefix != nullptr) {
        tag.qname = std::string(chars(element->ns->prefix)) + ":";
    }
    tag.qname += chars(element->name);
    for (const xmlNs* d = element->nsDef; d != nullptr; d = d->next) {
        tag.declarations.emplace_back(prefix_of(d), d->href != nullptr ? chars(d->href) : "");
    }
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        std::string qname = a->ns != nullptr && a->ns->prefix != nullptr
                                ? std::string(chars(a->ns->prefix)) + ":" + chars(a->name)
                                : std::string(chars(a->name));
        XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
        tag.attributes.emplace_back(std::move(qname), value ? chars(value.get()) : "");
    }
    return tag;
}

void MainPartAssembler::render_tag(std::string& out, const Tag& tag)
{
    out += '<';
    out += tag.qname;
    for (const auto& [prefix, uri] : tag.declarations) {
        out += prefix.empty() ? " xmlns" : " xmlns:";
        out += prefix;
        out += "=\"";
        XmlWriter::escape_attribute(out, uri.c_str());
        out += '"';
    }
    for (const auto& [qname, value] : tag.attributes) {
        out += ' ';
        out += qname;
        out += "=\"";
        XmlWriter::escape_attribute(out, value.c_str());
        out += '"';
    }
    out += '>';
}

void MainPartAssembler::flush(bool force)
{
    if (force && !pending_.empty()) {
        body_.write(pending_);
        pending_.clear();
        last_block_ = 0;
        return;
    }
    if (pending_.size() < flush_threshold) {
        return;
    }
    if (hold_ && pending_.size() - hold_end_ > hold_limit && hold_package_ != nullptr) {
        // Too much to keep back: the rest of the document is read ahead for a section break.
        if (outline_main_part(*hold_package_).section_break) {
            end_held_section();
        }
        hold_ = false;
    }
    // A paragraph written last stays until the next block: a section break may yet go into it.
    std::size_t upto = last_kind_ == LastBlock::paragraph ? last_block_ : pending_.size();
    if (hold_) {
        upto = std::min(upto, hold_kind_ == LastBlock::paragraph ? hold_block_ : hold_end_);
    }
    body_.write(pending_.data(), upto);
    pending_.erase(0, upto);
    last_block_ -= std::min(last_block_, upto);
    hold_block_ -= std::min(hold_block_, upto);
    hold_end_ -= std::min(hold_end_, upto);
}

namespace {

// Marks that stand between blocks without belonging to either: a section break can go in the
// paragraph before them.
const char* const marks[] = {
    "bookmarkStart",    "bookmarkEnd",      "commentRangeStart", "commentRangeEnd",
    "permStart",        "permEnd",          "proofErr",          "moveFromRangeStart",
    "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd"};

bool is_mark(xmlNode* element)
{
    for (const char* m : marks) {
        if (is_w(element, m)) {
            return true;
        }
    }
    return false;
}

} // namespace

void MainPartAssembler::note_block(xmlNode* child, std::size_t start, bool written)
{
    if (!written || child->type != XML_ELEMENT_NODE || is_mark(child)) {
        return;
    }
    if (!is_w(child, "p")) {
        last_kind_ = LastBlock::other;
        return;
    }
    xmlNode* ppr = first_child_element(child, ns::w, "pPr");
    if (ppr != nullptr && first_child_element(ppr, ns::w, "sectPr") != nullptr) {
        last_kind_ = LastBlock::ends_section;
        return;
    }
    last_kind_ = LastBlock::paragraph;
    last_block_ = start;
    last_has_ppr_ = ppr != nullptr;
    last_has_ppr_change_ =
        ppr != nullptr && first_child_element(ppr, ns::w, "pPrChange") != nullptr;
}

void MainPartAssembler::note_raw_block(const RawBlock& block, const RawScope& scope, std::size_t start)
{
    const auto& elements = block.elements();
    const auto is_w = [&](std::size_t i, std::string_view local) {
        return elements[i].local == local && resolve_prefix(block, scope, i, elements[i].prefix).uri == ns::w;
    };
    if (is_w(0, "p")) {
        std::ptrdiff_t ppr = -1;
        bool change = false;
        for (std::size_t j = 1; j < elements.size(); ++j) {
            if (ppr < 0 && elements[j].parent == 0 && is_w(j, "pPr")) {
                ppr = static_cast<std::ptrdiff_t>(j);
            } else if (ppr >= 0 && elements[j].parent == ppr && is_w(j, "pPrChange")) {
                change = true;
                break;
            }
        }
        last_kind_ = LastBlock::paragraph;
        last_block_ = start;
        last_has_ppr_ = ppr >= 0;
        last_has_ppr_change_ = change;
        return;
    }
    for (const char* mark : marks) {
        if (is_w(0, mark)) {
            return;
        }
    }
    last_kind_ = LastBlock::other;
}

bool MainPartAssembler::raw_prefix_usable(const RawScope& scope, int binding)
{
    if (binding < 0) {
        return false;
    }
    signed char& usable = raw_usable_[static_cast<std::size_t>(binding)];
    if (usable < 0) {
        const RawScope::Binding& b = scope.at(binding);
        const std::string* bound = namespaces_.lookup(b.prefix);
        usable = bound != nullptr ? *bound == b.uri : namespaces_.prefix_for(b.uri, b.prefix, true) == b.prefix;
    }
    return usable == 1;
}

bool MainPartAssembler::raw_names_usable(const RawBlock& block, const RawScope& scope)
{
    if (raw_usable_.size() != scope.size()) {
        raw_usable_.assign(scope.size(), -1);
    }
    const auto& elements = block.elements();
    const auto& attributes = block.attributes();
    // A prefix declared in the block is copied with its declaration; one of the scope must stand
    // for the same namespace in the output.
    const auto usable = [&](const RawNamespace& n) {
        return n.in_block || raw_prefix_usable(scope, n.binding);
    };
    const auto prefixes_usable = [&](std::size_t i, const std::string& list, bool qualified) {
        for (const std::string& token : split_tokens(list)) {
            const std::size_t colon = qualified ? token.find(':') : std::string::npos;
            const std::string prefix = colon == std::string::npos ? token : token.substr(0, colon);
            if (qualified && colon == std::string::npos) {
                continue; // an unprefixed name
            }
            if (!usable(resolve_prefix(block, scope, i, prefix))) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const RawBlock::Element& e = elements[i];
        if (e.prefix.empty()) {
            return false; // a default namespace: left to the writer
        }
        const RawNamespace element_ns = resolve_prefix(block, scope, i, e.prefix);
        if (!usable(element_ns) || (e.local == "sectPr" && element_ns.uri == ns::w)) {
            return false;
        }
        for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count; ++a) {
            const RawBlock::Attribute& attribute = attributes[a];
            if (attribute.prefix.empty()) {
                // mc:Choice names the prefixes it requires.
                if (attribute.local == "Requires" && element_ns.uri == ns::mc &&
                    !prefixes_usable(i, attribute.text(), false)) {
                    return false;
                }
                continue;
            }
            if (attribute.prefix == "xml") {
                continue;
            }
            const RawNamespace attribute_ns = resolve_prefix(block, scope, i, attribute.prefix);
            if (!usable(attribute_ns)) {
                return false;
            }
            // Two prefixes of one namespace naming the same attribute: not well-formed.
            for (std::uint32_t o = e.first_attribute; o < a; ++o) {
                if (attributes[o].local == attribute.local && !attributes[o].prefix.empty() &&
                    attributes[o].prefix != "xml" &&
                    resolve_prefix(block, scope, i, attributes[o].prefix).uri == attribute_ns.uri) {
                    return false;
                }
            }
            // Markup compatibility attributes name prefixes in their values.
            if (attribute_ns.uri == ns::mc) {
                const bool qualified = attribute.local == "ProcessContent" ||
                                       attribute.local == "PreserveElements" ||
                                       attribute.local == "PreserveAttributes";
                if ((qualified || attribute.local == "Ignorable" || attribute.local == "MustUnderstand") &&
                    !prefixes_usable(i, attribute.text(), qualified)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Puts the section break into the properties of the paragraph kept back, as Word stores one: the
// paragraph's text is edited where it waits in pending_. False when its markup is not as
// expected (another prefix for WordprocessingML there), so a paragraph of its own is used.
bool MainPartAssembler::break_held_paragraph()
{
    const std::string& wp = w_prefix_;
    const std::size_t start = hold_block_;
    const std::size_t end_of_paragraph = hold_end_;
    if (start >= end_of_paragraph || end_of_paragraph > pending_.size()) {
        return false;
    }
    const auto find = [&](const std::string& text, std::size_t from) {
        const std::size_t at = pending_.find(text, from);
        return at < end_of_paragraph ? at : std::string::npos;
    };
    if (hold_has_ppr_change_) {
        const std::size_t at = find("<" + wp + "pPrChange", start);
        if (at == std::string::npos) {
            return false;
        }
        pending_.insert(at, section_break_);
        return true;
    }
    // The end of the start tag at `from` (a '<'): the first '>' outside a quoted value.
    const auto tag_end = [&](std::size_t from) {
        bool quoted = false;
        for (std::size_t i = from; i < end_of_paragraph; ++i) {
            if (pending_[i] == '"') {
                quoted = !quoted;
            } else if (pending_[i] == '>' && !quoted) {
                return i;
            }
        }
        return std::string::npos;
    };
    if (hold_has_ppr_) {
        std::size_t at = find("<" + wp + "pPr", start);
        while (at != std::string::npos) {
            const char after = pending_[at + wp.size() + 4];
            if (after == '>' || after == '/' || after == ' ') {
                break;
            }
            at = find("<" + wp + "pPr", at + 1);
        }
        const std::size_t end = at == std::string::npos ? at : tag_end(at);
        if (end == std::string::npos) {
            return false;
        }
        if (pending_[end - 1] == '/') {
            pending_.replace(end - 1, 2, ">" + section_break_ + "</" + wp + "pPr>");
            return true;
        }
        const std::size_t close = find("</" + wp + "pPr>", end);
        if (close == std::string::npos) {
            return false;
        }
        pending_.insert(close, section_break_);
        return true;
    }
    if (pending_.compare(start, wp.size() + 2, "<" + wp + "p") != 0) {
        return false;
    }
    const std::size_t end = tag_end(start);
    if (end == std::string::npos) {
        return false;
    }
    const std::string properties = "<" + wp + "pPr>" + section_break_ + "</" + wp + "pPr>";
    if (pending_[end - 1] == '/') {
        pending_.replace(end - 1, 2, ">" + properties + "</" + wp + "p>");
    } else {
        pending_.insert(end + 1, properties);
    }
    return true;
}

// Closes what preceded the later document with the master's closing section properties.
void MainPartAssembler::end_held_section()
{
    hold_ = false;
    const std::size_t before = pending_.size();
    if (hold_kind_ != LastBlock::paragraph || !break_held_paragraph()) {
        // After a table: a paragraph that only ends the section.
        const std::string& wp = w_prefix_;
        pending_.insert(hold_end_, "<" + wp + "p><" + wp + "pPr>" + section_break_ + "</" + wp +
                                       "pPr></" + wp + "p>");
    }
    // Everything of the later document moved up by what was put in front of it.
    if (last_block_ >= hold_end_) {
        last_block_ += pending_.size() - before;
    }
}

// Ends the content written so far with the kept section properties: in the last paragraph's
// properties, or in a paragraph of their own after a table or a paragraph that ends a section.
void MainPartAssembler::end_kept_section()
{
    const std::string saved = section_break_;
    if (kept_later_section_) {
        section_break_ = kept_section_;
    }
    hold_kind_ = last_kind_ == LastBlock::paragraph ? LastBlock::paragraph : LastBlock::other;
    hold_block_ = last_block_;
    hold_end_ = pending_.size();
    // The break's header and footer references would come before what the paragraph itself
    // refers to (a chart, a picture), as seen in document order; such a paragraph keeps its
    // content as it was, and the break gets a paragraph of its own.
    if (hold_kind_ == LastBlock::paragraph && hold_block_ < hold_end_) {
        const std::string& r = namespaces_.prefix_for(ns::r, "r", false);
        const std::string_view held(pending_.data() + hold_block_, hold_end_ - hold_block_);
        if ((!r.empty() && held.find(" " + r + ":") != std::string_view::npos) ||
            held.find(":relid=") != std::string_view::npos) {
            hold_kind_ = LastBlock::other;
        }
    }
    hold_has_ppr_ = last_has_ppr_;
    hold_has_ppr_change_ = last_has_ppr_change_;
    end_held_section();
    section_break_ = saved;
    last_kind_ = LastBlock::ends_section;
}

void MainPartAssembler::read_master(const Package& master, const Visitor& visit)
{
    struct Reader : BodyStream::Handler
    {
        MainPartAssembler& self;
        const Package& master;
        const Visitor& visit;
        std::string epilogue;
        bool root_seen = false;
        bool body_closed = false;

        Reader(MainPartAssembler& s, const Package& m, const Visitor& v) : self(s), master(m), visit(v) {}

        void root(xmlNode* root) override
        {
            if (!is_w(root, "document")) {
                not_word(master, root);
            }
            root_seen = true;
            self.standalone_ = root->doc != nullptr && root->doc->standalone == 1;
            self.root_ = capture_tag(root);
            for (const auto& [prefix, uri] : self.root_.declarations) {
                self.namespaces_.bind_root(prefix, uri);
                if (uri == ns::mc && !prefix.empty()) {
                    self.mc_prefix_ = prefix;
                }
            }
            for (const auto& [qname, value] : self.root_.attributes) {
                if (self.mc_prefix_.empty() || qname != self.mc_prefix_ + ":Ignorable") {
                    continue;
                }
                for (auto& token : split_tokens(value)) {
                    if (const std::string* uri = self.namespaces_.lookup(token)) {
                        self.ignorable_uris_.insert(*uri);
                    }
                    self.ignorable_.push_back(std::move(token));
                }
            }
        }
        void body_start(xmlNode* body) override
        {
            self.has_body_ = true;
            const Tag tag = capture_tag(body);
            for (const auto& [prefix, uri] : tag.declarations) {
                self.namespaces_.bind_body(prefix, uri);
            }
            render_tag(self.before_body_, tag);
            self.after_body_ += "</" + tag.qname + ">";
        }
        void body_child(xmlNode* child) override
        {
            if (visit) {
                (void)visit(child); // the master's own content is only looked at
            }
            if (self.closing_sectpr_.empty() && is_w(child, "sectPr")) {
                XmlWriter(self.closing_sectpr_, self.namespaces_).write(child);
                // The copy that may end an earlier section leaves out the tracked change: its
                // id is the closing properties' own.
                for (xmlNode* c = first_element(child); c != nullptr;) {
                    xmlNode* next = next_element(c);
                    if (is_w(c, "sectPrChange")) {
                        xmlUnlinkNode(c);
                        xmlFreeNode(c);
                    }
                    c = next;
                }
                XmlWriter(self.section_break_, self.namespaces_).write(child);
            } else {
                const std::size_t start = self.pending_.size();
                self.note_block(child, start, self.writer_.write(child));
                self.flush(false);
            }
        }
        void body_end(xmlNode*) override { body_closed = true; }
        void other(xmlNode* node, bool inside_root) override
        {
            std::string& target = !inside_root ? (root_seen ? epilogue : self.prolog_)
                                  : body_closed ? self.after_body_
                                                : self.before_body_;
            XmlWriter(target, self.namespaces_).write(node);
        }
    } reader(*this, master, visit);

    BodyStream(master, master.main_part()).run(reader);
    if (!reader.root_seen) {
        throw Error("cannot read " + master.name() + ": its main part '" + master.main_part() +
                    "' holds no document");
    }
    after_body_ += "</" + root_.qname + ">";
    after_body_ += reader.epilogue;
    const std::string& w = namespaces_.prefix_for(ns::w, "w", false);
    w_prefix_ = w.empty() ? std::string() : w + ":";
    if (section_break_.empty()) {
        section_break_ = "<" + w_prefix_ + "sectPr/>";
    }
    writer_.reset_cache();
}

void MainPartAssembler::note_ignorable(xmlNode* later_root)
{
    const xmlChar* value = attribute(later_root, ns::mc, "Ignorable");
    if (value == nullptr) {
        return;
    }
    for (const auto& token : split_tokens(chars(value))) {
        const xmlNs* ns = xmlSearchNs(later_root->doc, later_root, xchars(token.c_str()));
        if (ns == nullptr || ns->href == nullptr) {
            continue;
        }
        const std::string uri = chars(ns->href);
        if (!ignorable_uris_.insert(uri).second) {
            continue;
        }
        ignorable_.push_back(namespaces_.prefix_for(uri, token, true));
    }
}

std::size_t MainPartAssembler::append(const Package& later, ElementHook* hook)
{
    // Passes every element on to the merge's hook, noting a section break as it goes by.
    struct Watch : ElementHook
    {
        ElementHook* inner = nullptr;
        bool section_break = false;
        void begin_subtree() override
        {
            if (inner != nullptr) {
                inner->begin_subtree();
            }
        }
        bool enter(xmlNode* element) override
        {
            if (element->parent != nullptr && is_w(element, "sectPr") &&
                is_w(element->parent, "pPr")) {
                section_break = true;
            }
            return inner == nullptr || inner->enter(element);
        }
    };
    struct Reader : BodyStream::Handler
    {
        MainPartAssembler& self;
        const Package& later;
        ElementHook* hook;
        Watch watch;
        std::size_t moved = 0;
        bool body_seen = false;

        Reader(MainPartAssembler& s, const Package& l, ElementHook* h) : self(s), later(l), hook(h)
        {
            watch.inner = h;
            // The first document with content starts the output: on the first page.
            first_block = s.last_kind_ != LastBlock::none;
        }

        void root(xmlNode* root) override
        {
            if (!is_w(root, "document")) {
                not_word(later, root);
            }
            self.note_ignorable(root);
        }
        void body_start(xmlNode*) override { body_seen = true; }
        void body_child(xmlNode* child) override
        {
            if (is_w(child, "sectPr")) {
                if (self.options_.keep_sections && self.has_body_) {
                    keep_closing_section(child);
                }
                return;
            }
            if (!self.has_body_) {
                // Only now, when there is content to put in it, does the master's lack matter.
                throw Error("cannot read " + self.master_name_ + ": its main document has no body (w:body)");
            }
            if (first_block && child->type == XML_ELEMENT_NODE && !is_mark(child)) {
                first_block = false;
                if (self.options_.page_breaks && !break_page_before(child)) {
                    const std::string& wp = self.w_prefix_;
                    self.pending_ += "<" + wp + "p><" + wp + "pPr><" + wp + "pageBreakBefore/></" +
                                     wp + "pPr></" + wp + "p>";
                }
            }
            const std::size_t start = self.pending_.size();
            const bool written = self.writer_.write(child, self.hold_ ? &watch : hook);
            if (written) {
                ++moved;
            }
            self.note_block(child, start, written);
            if (self.hold_ && watch.section_break) {
                self.end_held_section();
            }
            self.flush(false);
        }
        void body_end(xmlNode* body) override
        {
            if (self.options_.keep_sections && self.has_body_ && !closing_seen) {
                // A document without section properties has the default page set-up, which is
                // what it keeps; the hook still gives it what a first section needs.
                xmlNs* w = xmlSearchNsByHref(body->doc, body, xchars(ns::w));
                xmlNode* sect = xmlNewDocNode(body->doc, w, xchars("sectPr"), nullptr);
                xmlAddChild(body, sect);
                keep_closing_section(sect);
            }
        }
        void other(xmlNode*, bool) override {} // only the body is used

        bool takes_raw_blocks() const override
        {
            return hook != nullptr && self.has_body_ && self.options_.copy_through && !self.options_.keep_sections;
        }
        bool raw_block(const RawBlock& block, const RawScope& scope) override
        {
            if ((first_block && self.options_.page_breaks) || !self.raw_names_usable(block, scope)) {
                return false;
            }
            const std::size_t start = self.pending_.size();
            if (!hook->carry_raw(block, scope, self.pending_)) {
                self.pending_.resize(start);
                return false;
            }
            if (first_block) {
                bool mark = false;
                for (const char* m : marks) {
                    mark = mark || block.elements()[0].local == m;
                }
                first_block = mark;
            }
            ++moved;
            self.note_raw_block(block, scope, start);
            self.flush(false);
            return true;
        }

        // The document's closing section properties become the break that ends its content.
        void keep_closing_section(xmlNode* sect)
        {
            closing_seen = true;
            self.kept_section_.clear();
            XmlWriter(self.kept_section_, self.namespaces_).write(sect, hook);
            self.kept_later_section_ = true;
        }
        bool first_block = false; // the next body child is the first, after other content
        bool closing_seen = false;
    } reader(*this, later, hook);

    // What precedes is kept back until the document shows whether it ends sections of its own;
    // nothing written yet, or a section just ended, needs no closing.
    hold_ = has_body_ && (last_kind_ == LastBlock::paragraph || last_kind_ == LastBlock::other);
    if (options_.keep_sections) {
        // The content so far ends with its own section properties, whatever this one holds.
        if (has_body_ && last_kind_ != LastBlock::none) {
            end_kept_section();
        }
        hold_ = false;
    }
    hold_kind_ = last_kind_;
    hold_block_ = last_block_;
    hold_end_ = pending_.size();
    hold_has_ppr_ = last_has_ppr_;
    hold_has_ppr_change_ = last_has_ppr_change_;
    hold_package_ = &later;
    raw_usable_.clear();
    writer_.reset_cache();
    BodyStream(later, later.main_part()).run(reader);
    writer_.reset_cache();
    hold_ = false; // none there
    hold_package_ = nullptr;
    if (!reader.body_seen) {
        throw Error("cannot read " + later.name() + ": its main document has no body (w:body)");
    }
    return reader.moved;
}

CompressedPart MainPartAssembler::finish()
{
    flush(true);
    DeflatedData body = body_.finish();

    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"";
    head += standalone_ ? " standalone=\"yes\"?>\r\n" : "?>\r\n";
    head += prolog_;
    Tag root = root_;
    for (const auto& [prefix, uri] : namespaces_.added()) {
        root.declarations.emplace_back(prefix, uri);
    }
    if (!ignorable_.empty()) {
        const std::string mc = namespaces_.prefix_for(ns::mc, "mc", true);
        if (std::none_of(root.declarations.begin(), root.declarations.end(),
                         [&](const auto& d) { return d.first == mc; })) {
            root.declarations.emplace_back(mc, ns::mc);
        }
        std::string list;
        for (const auto& p : ignorable_) {
            list += list.empty() ? "" : " ";
            list += p;
        }
        bool replaced = false;
        for (auto& [qname, value] : root.attributes) {
            if (qname == mc + ":Ignorable") {
                value = list;
                replaced = true;
            }
        }
        if (!replaced) {
            root.attributes.emplace_back(mc + ":Ignorable", list);
        }
    }
    render_tag(head, root);
    head += before_body_;

    std::string tail = (kept_later_section_ ? kept_section_ : closing_sectpr_) + after_body_;

    CompressedPart part;
    std::string head_z;
    std::uint32_t head_crc = 0;
    deflate_piece(head, level_, false, head_z, head_crc);
    std::string tail_z;
    std::uint32_t tail_crc = 0;
    deflate_piece(tail, level_, true, tail_z, tail_crc);

    part.crc = head_crc;
    part.crc = static_cast<std::uint32_t>(crc32_combine(part.crc, body.crc, static_cast<z_off_t>(body.size)));
    part.crc = static_cast<std::uint32_t>(crc32_combine(part.crc, tail_crc, static_cast<z_off_t>(tail.size())));
    part.size = head.size() + body.size + tail.size();
    part.chunks.reserve(body.chunks.size() + 2);
    part.chunks.push_back(std::move(head_z));
    for (auto& c : body.chunks) {
        part.chunks.push_back(std::move(c));
    }
    part.chunks.push_back(std::move(tail_z));
    return part;
}

} // namespace quirebind
