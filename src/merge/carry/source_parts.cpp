/*
 * Reads parts of the later document on demand and indexes their elements by id. The accessors go
 * through load, which fills a SourceTree once and returns at once on later calls; styles and
 * numbering add a pass of their own, for the default paragraph style and for abstract lists and
 * picture bullets. The indexes hold plain pointers to nodes of the parsed documents and do not
 * keep them alive.
 */
#include "merge/carry/source_parts.h"

#include "merge/carry/markup.h"
#include "merge/output/output_document.h"

namespace quirebind {

void SourceParts::load(SourceTree& tree, const char* rel_type, const char* element,
                       const char* id_attr)
{
    if (tree.loaded) {
        return;
    }
    // Marked before the part is looked for, so a document without it is asked once and the tree
    // stays empty.
    tree.loaded = true;
    tree.part = later_.main_related_part(rel_type);
    if (tree.part.empty()) {
        return;
    }
    tree.doc = later_.read_xml_part(tree.part);
    // With no element name the part is parsed, but by_id stays empty.
    if (element == nullptr) {
        return;
    }
    for (xmlNode* n = first_element(xmlDocGetRootElement(tree.doc.get())); n != nullptr;
         n = next_element(n)) {
        if (is_w(n, element)) {
            // emplace keeps what is there, so of two elements with the same id the earlier one is
            // found.
            tree.by_id.emplace(attribute_text(n, ns::w, id_attr), n);
        }
    }
}

SourceTree& SourceParts::styles()
{
    load(styles_, reltype::styles, "style", "styleId");
    if (!defaults_read_) {
        defaults_read_ = true;
        for (const auto& [id, style] : styles_.by_id) {
            const std::string def = attribute_text(style, ns::w, "default");
            const std::string type = attribute_text(style, ns::w, "type");
            // A default style without a type counts as a paragraph style.
            if ((def == "1" || def == "true" || def == "on") &&
                (type.empty() || type == "paragraph")) {
                default_paragraph_style_ = id;
            }
        }
    }
    return styles_;
}

const std::string& SourceParts::default_paragraph_style()
{
    styles();
    return default_paragraph_style_;
}

SourceTree& SourceParts::numbering()
{
    SourceTree& tree = nums_;
    // Tested here as well as in load, so that the two extra indexes are built in the one call that
    // reads the part.
    if (!tree.loaded) {
        load(tree, reltype::numbering, "num", "numId");
        for (xmlNode* n = first_element(tree.root()); n != nullptr; n = next_element(n)) {
            if (is_w(n, "abstractNum")) {
                abstracts_.emplace(attribute_text(n, ns::w, "abstractNumId"), n);
            } else if (is_w(n, "numPicBullet")) {
                pic_bullets_.emplace(attribute_text(n, ns::w, "numPicBulletId"), n);
            }
        }
    }
    return tree;
}

xmlNode* SourceParts::abstract_num(const std::string& id)
{
    // The index is empty until the numbering part has been read, so that comes first.
    numbering();
    const auto found = abstracts_.find(id);
    return found == abstracts_.end() ? nullptr : found->second;
}

xmlNode* SourceParts::pic_bullet(const std::string& id)
{
    numbering();
    const auto found = pic_bullets_.find(id);
    return found == pic_bullets_.end() ? nullptr : found->second;
}

SourceTree& SourceParts::notes(bool footnote)
{
    SourceTree& tree = footnote ? footnotes_ : endnotes_;
    load(tree, footnote ? reltype::footnotes : reltype::endnotes, footnote ? "footnote" : "endnote",
         "id");
    return tree;
}

SourceTree& SourceParts::comments()
{
    load(comments_, reltype::comments, "comment", "id");
    return comments_;
}

SourceTree& SourceParts::comments_extended()
{
    load(comments_extended_, reltype::comments_extended, nullptr, nullptr);
    return comments_extended_;
}

SourceTree& SourceParts::comments_ids()
{
    load(comments_ids_, reltype::comments_ids, nullptr, nullptr);
    return comments_ids_;
}

SourceTree& SourceParts::comments_extensible()
{
    load(comments_extensible_, reltype::comments_extensible, nullptr, nullptr);
    return comments_extensible_;
}

SourceTree& SourceParts::people()
{
    load(people_, reltype::people, nullptr, nullptr);
    return people_;
}

} // namespace quirebind
