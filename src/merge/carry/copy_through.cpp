// Body content copied through as it was read. Most of a document's body is text and formatting
// that the merge leaves alone; what it changes are a few attribute values (a style, list, note,
// comment, bookmark or relationship id). A block read as bytes (xml/raw_block.h) is written out
// with just those values replaced, by the same rows (output/reference_rules.h) that the walk
// over a tree applies (walker.cpp), asked in the same order. A block that needs more than new
// values (an element to drop, a field instruction naming a renamed bookmark, numbering or
// direction to add, section properties) is declined, and goes through the tree.
#include "merge/carry/copy_through.h"

#include "merge/carry/lists.h"
#include "merge/carry/markup.h"
#include "merge/carry/parts.h"
#include "merge/carry/rules.h"
#include "merge/carry/styles.h"
#include "merge/output/output_document.h"
#include "merge/xml/xml_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace quirebind {

// One block's walk: what it reads of the block, and the values it replaces.
class CopyThrough::RawWalk
{
public:
    RawWalk(CopyThrough& owner, const RawBlock& block, const RawScope& scope)
        : t_(owner), c_(owner.c_), block_(block), scope_(scope), elements_(block.elements()),
          attributes_(block.attributes()), context_{c_.later.main_part(), c_.out.main_part()}
    {
        t_.replacements_.clear();
        t_.drawing_ids_.clear();
    }

    // False when the block is left to the tree.
    bool walk()
    {
        const bool theme_differs = c_.styles.keeping() && c_.styles.themes().active();
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            const RawBlock::Element& e = elements_[i];
            const WordNs element_ns = kind_of(i, e.prefix);
            if (theme_differs && element_ns == WordNs::w && has_theme_attribute(e)) {
                return false; // written out on the tree
            }
            const ElementKind kind = classify_element(element_ns, e.local);
            if (bytes_need_tree(kind) || (kind == k_paragraph && !paragraph(i))) {
                return false;
            }
            if (kind == k_table && c_.styles.keeping()) {
                return false; // its paragraphs' styles may give way to its own (cede_to_table)
            }
            const std::span<const Rule> rules = rules_for(kind);
            if ((!rules.empty() && !apply_rules(i, rules)) || !attribute_rows(i)) {
                return false;
            }
        }
        // Claimed once the block is taken: a block declined is carried on the tree, which
        // claims its own.
        for (const auto& [r, rule] : t_.drawing_ids_) {
            std::string& value = t_.replacements_[r].value;
            bool found = false;
            value = ask(c_, *rule, value, Subject{"docPr"}, context_, found);
        }
        return true;
    }

private:
    // A theme font or colour the output's theme would give otherwise.
    bool has_theme_attribute(const RawBlock::Element& e) const
    {
        for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count; ++a) {
            if (ThemeResolver::is_theme_attribute(attributes_[a].local)) {
                return true;
            }
        }
        return false;
    }

    // The namespace of a prefix used on element i.
    WordNs kind_of(std::size_t i, std::string_view prefix) const
    {
        if (prefix.empty()) {
            return WordNs::none;
        }
        if (!block_.has_declarations()) {
            const int binding = scope_.find(prefix);
            return binding < 0 ? WordNs::none : t_.raw_kinds_[static_cast<std::size_t>(binding)];
        }
        const RawNamespace found = resolve_prefix(block_, scope_, i, prefix);
        if (found.binding >= 0) {
            return t_.raw_kinds_[static_cast<std::size_t>(found.binding)];
        }
        if (!found.in_block) {
            return WordNs::none;
        }
        const WordNs ns = word_ns(found.uri);
        return ns == WordNs::none ? WordNs::other : ns;
    }

    bool is_w(std::size_t i, std::string_view local) const
    {
        return elements_[i].local == local && kind_of(i, elements_[i].prefix) == WordNs::w;
    }

    // Element i's attribute `local` of that namespace (w or none), or nullptr.
    const RawBlock::Attribute* find_attribute(std::size_t i, WordNs ns,
                                              std::string_view local) const
    {
        const RawBlock::Element& e = elements_[i];
        for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count; ++a) {
            if (attributes_[a].local == local && kind_of(i, attributes_[a].prefix) == ns) {
                return &attributes_[a];
            }
        }
        return nullptr;
    }

    // The first child of element i that is w:`local`, or -1. A block's elements are in
    // document order, so i's descendants are those after it whose parent is i or after i.
    std::ptrdiff_t child(std::size_t i, std::string_view local) const
    {
        for (std::size_t j = i + 1;
             j < elements_.size() && elements_[j].parent >= static_cast<int>(i); ++j) {
            if (elements_[j].parent == static_cast<int>(i) && is_w(j, local)) {
                return static_cast<std::ptrdiff_t>(j);
            }
        }
        return -1;
    }

    void replace(const RawBlock::Attribute& a, std::string value)
    {
        t_.replacements_.push_back(
            {block_.offset_of(a.value), a.value.size(), std::move(value), false});
    }

    // Puts <w:pStyle w:val="style"/> first in paragraph p's properties (element ppr, or new
    // ones when ppr is -1), under the paragraph's own prefix.
    void insert_paragraph_style(std::size_t p, std::ptrdiff_t ppr, const std::string& style)
    {
        const RawBlock::Element& paragraph = elements_[p];
        const std::string prefix = std::string(paragraph.prefix) + ":";
        std::string markup = "<" + prefix + "pStyle " + prefix + "val=\"";
        XmlWriter::escape_attribute(markup, style.c_str());
        markup += "\"/>";
        const RawBlock::Element& holder =
            ppr >= 0 ? elements_[static_cast<std::size_t>(ppr)] : paragraph;
        if (ppr < 0) {
            markup = "<" + prefix + "pPr>" + markup + "</" + prefix + "pPr>";
        }
        if (holder.empty) {
            // "<w:pPr/>" becomes "<w:pPr>...</w:pPr>".
            std::string qname = holder.prefix.empty()
                                    ? std::string(holder.local)
                                    : std::string(holder.prefix) + ":" + std::string(holder.local);
            t_.replacements_.push_back(
                {holder.tag_end - 2, 2, ">" + markup + "</" + qname + ">", true});
        } else {
            t_.replacements_.push_back({holder.tag_end, 0, markup, true});
        }
    }

    // What the rooms add to paragraph i beyond its references: the later document's default
    // style, written in; numbering its style gives it, only on the tree.
    bool paragraph(std::size_t i)
    {
        const std::ptrdiff_t ppr = child(i, "pPr");
        const std::ptrdiff_t p_style =
            ppr >= 0 ? child(static_cast<std::size_t>(ppr), "pStyle") : -1;
        const RawBlock::Attribute* val =
            p_style >= 0 ? find_attribute(static_cast<std::size_t>(p_style), WordNs::w, "val")
                         : nullptr;
        std::string style = val != nullptr ? val->text() : std::string();
        if (p_style < 0 && c_.styles.keeping() && !c_.styles.default_style_to_keep().empty()) {
            style = c_.styles.default_style_to_keep();
            const std::string mapped = c_.styles.style(style, "paragraph");
            if (mapped.empty()) {
                return false;
            }
            insert_paragraph_style(i, ppr, mapped);
        }
        const std::ptrdiff_t num_pr = ppr >= 0 ? child(static_cast<std::size_t>(ppr), "numPr") : -1;
        if (num_pr >= 0 && child(static_cast<std::size_t>(num_pr), "numId") >= 0) {
            return true;
        }
        std::string num_id;
        std::string level;
        return !c_.lists.numbering_to_add(style, num_id, level);
    }

    // The instruction of the field whose text starts at element i, which may go on in the runs
    // that follow up to the field's next mark; false when it holds more than text.
    bool instruction(std::size_t i, std::string& text) const
    {
        bool only_text = false;
        text = block_.text_of(i, only_text);
        for (std::size_t j = i + 1; only_text && j < elements_.size() && !is_w(j, "fldChar"); ++j) {
            if (is_w(j, "instrText")) {
                text += block_.text_of(j, only_text);
            }
        }
        return only_text;
    }

    bool apply_rules(std::size_t i, std::span<const Rule> rules)
    {
        const RawBlock::Element& e = elements_[i];
        Subject subject{e.local, e.parent < 0};
        constexpr std::size_t most = 4;
        std::array<const RawBlock::Attribute*, most> found_attributes{};
        std::array<std::string, most> values;
        for (std::size_t r = 0; r < rules.size() && r < most; ++r) {
            if (rules[r].attribute == nullptr) {
                continue;
            }
            found_attributes[r] = find_attribute(i, rules[r].ns, rules[r].attribute);
            if (found_attributes[r] != nullptr) {
                values[r] = found_attributes[r]->text();
                if (std::strcmp(rules[r].attribute, "name") == 0) {
                    subject.name = &values[r];
                }
            }
        }
        for (std::size_t r = 0; r < rules.size() && r < most; ++r) {
            const Rule& rule = rules[r];
            if (rule.parent != nullptr &&
                (e.parent < 0 || !is_w(static_cast<std::size_t>(e.parent), rule.parent))) {
                continue;
            }
            if (rule.attribute == nullptr) {
                // An instruction that names a renamed bookmark is rewritten on the tree.
                std::string text;
                bool found = false;
                if (!instruction(i, text) ||
                    ask(c_, rule, text, subject, context_, found) != text) {
                    return false;
                }
                continue;
            }
            const RawBlock::Attribute* attribute = found_attributes[r];
            if (attribute == nullptr) {
                if (asked_when_absent(rule)) {
                    return false; // given a value, or dropped, on the tree
                }
                continue;
            }
            if (rule.ask == Ask::drawing) {
                t_.drawing_ids_.emplace_back(t_.replacements_.size(), &rule);
                replace(*attribute, values[r]);
                continue;
            }
            bool found = false;
            const std::string mapped = ask(c_, rule, values[r], subject, context_, found);
            if (!found) {
                return false; // the element or the attribute goes, on the tree
            }
            if (mapped != values[r]) {
                replace(*attribute, mapped);
            }
        }
        return true;
    }

    bool attribute_rows(std::size_t i)
    {
        const RawBlock::Element& e = elements_[i];
        bool carried = false;
        for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count; ++a) {
            const RawBlock::Attribute& attribute = attributes_[a];
            const Rule* rule = attribute_rule(kind_of(i, attribute.prefix), attribute.local);
            if (rule == nullptr) {
                continue;
            }
            const std::string value = attribute.text();
            if (value.empty() && rule->ask == Ask::part) {
                continue;
            }
            carried = carried || rule->ask == Ask::part;
            bool found = false;
            const std::string mapped = ask(c_, *rule, value, Subject{e.local}, context_, found);
            if (!found) {
                return false; // the attribute or its element goes, on the tree
            }
            if (mapped != value) {
                replace(attribute, mapped);
            }
        }
        if (carried) {
            c_.parts.carry_pending();
        }
        return true;
    }

    CopyThrough& t_;
    CarryCommon& c_;
    const RawBlock& block_;
    const RawScope& scope_;
    const std::vector<RawBlock::Element>& elements_;
    const std::vector<RawBlock::Attribute>& attributes_;
    const CarryContext context_;
};

bool CopyThrough::carry(const RawBlock& block, const RawScope& scope, std::string& out)
{
    if (raw_scope_ != &scope || raw_kinds_.size() != scope.size()) {
        raw_scope_ = &scope;
        raw_kinds_.clear();
        for (std::size_t i = 0; i < scope.size(); ++i) {
            const WordNs ns = word_ns(scope.at(static_cast<int>(i)).uri);
            raw_kinds_.push_back(ns == WordNs::none ? WordNs::other : ns);
        }
    }
    if (!RawWalk(*this, block, scope).walk()) {
        return false;
    }

    // Values are replaced in the order they stand (an element's attributes are visited by name).
    std::sort(replacements_.begin(), replacements_.end(),
              [](const Replacement& a, const Replacement& b) { return a.offset < b.offset; });
    const std::string_view bytes = block.bytes();
    std::size_t from = 0;
    for (const Replacement& r : replacements_) {
        out.append(bytes.substr(from, r.offset - from));
        if (r.markup) {
            out += r.value;
        } else {
            XmlWriter::escape_attribute(out, r.value.c_str());
        }
        from = r.offset + r.length;
    }
    out.append(bytes.substr(from));
    return true;
}

} // namespace quirebind
