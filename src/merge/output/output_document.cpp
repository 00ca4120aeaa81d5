/*
 * Keeps the parts that carried documents share, such as styles, notes, comments and settings, as
 * XML trees, and records which ids they already use. The constructor reads the master's headers,
 * footers and id-bearing parts up front; ids of the main body come in through
 * scan_master_content(), which the caller runs. shared() returns a cached tree or goes through
 * load(), which reads the master's part or builds an empty one, places the marker for appended
 * content and indexes the ids. flush_appended() may run between documents, while finish() ends the
 * work by writing the trees whose changed flag is set.
 */
#include "merge/output/output_document.h"

#include "quoted.h"
#include "merge/output/document_settings.h"
#include "merge/output/reference_rules.h"

#include <new>

namespace quirebind {

namespace {

// One row per SharedPart. rel_type is used to look the part up in the master; the other fields
// matter when the part has to be made.
struct SharedPartInfo
{
    const char* rel_type;
    // Bare name, put into the main part's folder by create_part() unless a dangling relationship
    // already dictates the name.
    const char* file;
    const char* content_type;
    const char* root_xml; // the empty part made when the master has none
};

// Takes the place of %W in the root templates below. Templates without %W declare their own
// namespace.
const char* const w_decl = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

SharedPartInfo info(SharedPart kind)
{
    switch (kind) {
    case SharedPart::styles:
        return {reltype::styles, "styles.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml",
                "<w:styles %W/>"};
    case SharedPart::numbering:
        return {reltype::numbering, "numbering.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml",
                "<w:numbering %W/>"};
    case SharedPart::footnotes:
        // The two separators use ids -1 and 0. name_separators() notes and lists the same two ids,
        // so a change here must be made there and in the endnotes template too.
        return {reltype::footnotes, "footnotes.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml",
                "<w:footnotes %W><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:pPr><w:spacing "
                "w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:separator/></w:r>"
                "</w:p></w:footnote><w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p>"
                "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r>"
                "<w:continuationSeparator/></w:r></w:p></w:footnote></w:footnotes>"};
    case SharedPart::endnotes:
        return {reltype::endnotes, "endnotes.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml",
                "<w:endnotes %W><w:endnote w:type=\"separator\" w:id=\"-1\"><w:p><w:pPr><w:spacing "
                "w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:separator/></w:r>"
                "</w:p></w:endnote><w:endnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p>"
                "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r>"
                "<w:continuationSeparator/></w:r></w:p></w:endnote></w:endnotes>"};
    case SharedPart::comments:
        return {reltype::comments, "comments.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml",
                "<w:comments %W/>"};
    case SharedPart::comments_extended:
        return {reltype::comments_extended, "commentsExtended.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsExtended+xml",
                "<w15:commentsEx xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\"/>"};
    case SharedPart::comments_ids:
        return {reltype::comments_ids, "commentsIds.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsIds+xml",
                "<w16cid:commentsIds xmlns:w16cid=\"http://schemas.microsoft.com/office/word/2016/"
                "wordml/cid\"/>"};
    case SharedPart::comments_extensible:
        return {reltype::comments_extensible, "commentsExtensible.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsExtensible+xml",
                "<w16cex:commentsExtensible xmlns:w16cex=\"http://schemas.microsoft.com/office/word/"
                "2018/wordml/cex\"/>"};
    case SharedPart::people:
        return {reltype::people, "people.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.people+xml",
                "<w15:people xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\"/>"};
    case SharedPart::settings:
        return {reltype::settings, "settings.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml",
                "<w:settings %W/>"};
    case SharedPart::font_table:
        return {reltype::font_table, "fontTable.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml",
                "<w:fonts %W/>"};
    }
    // Each enumerator returns above, so this serves only a value outside the enumeration.
    return {};
}

// The parts whose children are all of one kind (notes, comments, or entries keyed to comments),
// each carried one added at the end: what a document added can be written out as a stream.
bool is_streamed(SharedPart kind)
{
    // Numbering is left out because its content falls into three groups: index_loaded() has
    // NumberingSlots::mark() set up its runs instead of the single one load() adds.
    return kind == SharedPart::footnotes || kind == SharedPart::endnotes ||
           kind == SharedPart::comments || kind == SharedPart::comments_extended ||
           kind == SharedPart::comments_ids || kind == SharedPart::comments_extensible;
}

} // namespace

// The scans below pass *this to note_content_ids(), so they belong in the body, where the members
// are already constructed. No part is created here, as shared() is called with create false.
OutputDocument::OutputDocument(Package& master, PackageWriter& writer, int level)
    : master_(master), writer_(writer), runs_(level, writer.spare_folder()),
      relationships_(master, writer), custom_properties_(master, writer)
{
    // Ids used outside the main part: headers, footers, notes and comments.
    const std::string& main = master.main_part();
    for (const auto& rel : master.relationships(main).all()) {
        if (rel.type != reltype::header && rel.type != reltype::footer) {
            continue;
        }
        const std::string part = master.target_part(main, rel);
        // A header or footer is parsed just for its ids and freed at the end of the pass; it does
        // not enter trees_. A document without a root gives scan_story() a null pointer, which it
        // ignores.
        if (!part.empty()) {
            XmlDocPtr doc = master.read_xml_part(part);
            scan_story(xmlDocGetRootElement(doc.get()));
        }
    }
    // Read now, so that ids the master already uses are known before anything claims one.
    for (SharedPart kind : {SharedPart::styles, SharedPart::numbering, SharedPart::footnotes,
                            SharedPart::endnotes, SharedPart::comments, SharedPart::comments_ids,
                            SharedPart::comments_extensible}) {
        // The kinds missing from the list (comments_extended, people, settings, font_table) have
        // nothing for index_loaded() to record, so they can wait until someone asks for them.
        shared(kind, false);
    }
}

// A cached tree is returned whatever `create` says. A nullptr result is not cached, so a later
// call with `create` true can still make the part.
OutputTree* OutputDocument::shared(SharedPart kind, bool create)
{
    const auto it = trees_.find(kind);
    if (it != trees_.end()) {
        return it->second.get();
    }
    return load(kind, create);
}

OutputTree* OutputDocument::load(SharedPart kind, bool create)
{
    const SharedPartInfo what = info(kind);
    auto tree = std::make_unique<OutputTree>();
    tree->part = master_.main_related_part(what.rel_type);
    if (!tree->part.empty()) {
        tree->doc = master_.read_xml_part(tree->part);
    }
    // From here on the tree either came from the master or is about to be built; with `create`
    // false nothing is built and trees_ stays as it was.
    if (!tree->doc) {
        if (!create || what.root_xml == nullptr) {
            return nullptr;
        }
        create_part(kind, *tree);
    }
    // Taken before the move: the tree itself stays at the same address, so the reference holds
    // even when name_separators() below loads settings and adds another entry to trees_.
    OutputTree& t = *tree;
    trees_[kind] = std::move(tree);
    // The marker goes in after the children the part was loaded with, so it divides them from what
    // documents add. A root is required because the marker becomes its child.
    if (is_streamed(kind) && t.root() != nullptr) {
        AppendedRun& run = t.runs.emplace_back();
        run.name = appended_marker;
        run.marker = xmlNewDocComment(t.doc.get(), xchars(appended_marker));
        if (run.marker == nullptr) {
            throw std::bad_alloc(); // for the merge's own message, naming the file
        }
        xmlAddChild(t.root(), run.marker);
    }
    index_loaded(kind, t);
    // For a tree just loaded, changed tells that create_part() made it. Notes parts that came from
    // the master keep their own separators and settings.
    if ((kind == SharedPart::footnotes || kind == SharedPart::endnotes) && t.changed) {
        name_separators(kind);
    }
    return &t;
}

// Expects a kind with a non-null root_xml, which load() checks first. Sets the tree's part name
// and document, and registers the content type.
void OutputDocument::create_part(SharedPart kind, OutputTree& tree)
{
    const SharedPartInfo what = info(kind);
    std::string xml = what.root_xml;
    // "<w:styles %W/>" becomes "<w:styles xmlns:w=.../>". One replacement is enough, since no
    // template holds %W twice.
    const auto at = xml.find("%W");
    if (at != std::string::npos) {
        xml.replace(at, 2, w_decl);
    }
    const std::string main = main_part();
    // A relationship of the type whose part the package lacks: the new part goes where it
    // points, so the output has one relationship of the type and it leads to the content.
    const std::optional<Relationship> dangling =
        master_.relationships(master_.main_part()).first_of_type(what.rel_type);
    if (dangling) {
        const std::string target =
            dangling->external ? std::string() : resolve_part_name(main, dangling->target);
        // unused_part_name() returns the name unchanged only when it is free, and reserves it in
        // doing so. Any other answer means the target is already taken, and the merge stops with
        // an error.
        if (!is_safe_part_name(target) || unused_part_name(target) != target) {
            throw Error("cannot read " + master_.name() + ": its relationship '" + dangling->id +
                        "' points to a part the package does not hold (the file is damaged)");
        }
        tree.part = target;
    } else {
        // With the main part "word/document.xml", styles get "word/styles.xml", or
        // "word/styles1.xml" when that name is taken. A main part without a folder gives an empty
        // prefix.
        const auto slash = main.rfind('/');
        tree.part = unused_part_name((slash == std::string::npos ? "" : main.substr(0, slash + 1)) +
                                     what.file);
        // Needed on this branch only: a dangling relationship already links the main part to the
        // new one.
        relate(main, what.rel_type, tree.part);
    }
    tree.doc = parse_xml("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + xml,
                         "a new part");
    // Makes finish() write the part even if nothing is added to it later.
    tree.changed = true;
    writer_.content_types().set(tree.part, what.content_type);
}

// Runs once per loaded tree, before load() hands it out, so a caller cannot claim an id ahead of
// the part's own ids being noted.
void OutputDocument::index_loaded(SharedPart kind, OutputTree& t)
{
    switch (kind) {
    case SharedPart::styles:
        style_index_.index_part(t.root());
        break;
    case SharedPart::numbering:
        index_numbering(t);
        if (t.root() != nullptr) {
            numbering_slots_.mark(t);
        }
        break;
    case SharedPart::footnotes:
        index_notes(t, IdKind::footnote, "footnote");
        // index_notes() covers the ids of the notes themselves; this scan covers the ids inside
        // their content.
        scan_story(t.root());
        break;
    case SharedPart::endnotes:
        index_notes(t, IdKind::endnote, "endnote");
        scan_story(t.root());
        break;
    case SharedPart::comments:
        scan_story(t.root());
        break;
    case SharedPart::comments_ids:
    case SharedPart::comments_extensible:
        for (xmlNode* n = first_element(t.root()); n != nullptr; n = next_element(n)) {
            std::uint32_t id = 0;
            const char* uri = kind == SharedPart::comments_ids ? ns::w16cid : ns::w16cex;
            // Both parts feed the one durable space, so an id found in either counts as taken.
            // Entries whose durableId does not parse are passed over.
            if (HexIdSpace::parse(attribute_text(n, uri, "durableId"), id)) {
                ids_.note(HexIdKind::durable, id);
            }
        }
        break;
    default:
        break;
    }
}

void OutputDocument::name_separators(SharedPart kind)
{
    const bool footnotes = kind == SharedPart::footnotes;
    // The ids of the separators in the info() templates.
    ids_.note(footnotes ? IdKind::footnote : IdKind::endnote, -1);
    ids_.note(footnotes ? IdKind::footnote : IdKind::endnote, 0);
    // With `create` false, a package without settings gets none for this purpose, and the
    // separators go unlisted.
    OutputTree* settings = shared(SharedPart::settings, false);
    bool made = false;
    xmlNode* pr = settings != nullptr
                      ? settings_child(*settings, footnotes ? "footnotePr" : "endnotePr", made)
                      : nullptr;
    if (pr == nullptr) {
        return;
    }
    const char* note = footnotes ? "footnote" : "endnote";
    bool listed = false;
    for (xmlNode* c = first_element(pr); c != nullptr; c = next_element(c)) {
        listed = listed || is_w(c, note);
    }
    // One entry of the right kind is enough to leave the list as it is. Otherwise footnotes get a
    // w:footnote with w:id -1 and another with w:id 0 inside w:footnotePr.
    if (!listed) {
        for (const char* id : {"-1", "0"}) {
            xmlNode* ref = xmlNewChild(pr, pr->ns, xchars(note), nullptr);
            xmlNewNsProp(ref, pr->ns, xchars("id"), xchars(id));
        }
    }
    settings->changed = true;
}

const std::string& OutputDocument::default_paragraph_style()
{
    if (!default_style_known_) {
        // Set before the search, so that a missing styles part or the lack of a default is
        // remembered as "" too. The answer is fixed from then on: styles added later do not alter
        // it.
        default_style_known_ = true;
        if (OutputTree* tree = shared(SharedPart::styles, false)) {
            for (xmlNode* s = first_element(tree->root()); s != nullptr; s = next_element(s)) {
                const std::string def = attribute_text(s, ns::w, "default");
                // "1", "true" and "on" are the true spellings of an on/off attribute. The type
                // test passes over default character, table and numbering styles, and the first
                // match wins.
                if (is_w(s, "style") && (def == "1" || def == "true" || def == "on") &&
                    attribute_text(s, ns::w, "type") == "paragraph") {
                    default_paragraph_style_ = attribute_text(s, ns::w, "styleId");
                    break;
                }
            }
        }
    }
    return default_paragraph_style_;
}

// Notes what is in use for lists, abstract definitions and picture bullets, each in its own id
// space. An id that is not a number is skipped, as there is nothing a claim could clash with.
void OutputDocument::index_numbering(OutputTree& tree)
{
    bool ok = false;
    for (xmlNode* n = first_element(tree.root()); n != nullptr; n = next_element(n)) {
        if (is_w(n, "num")) {
            const long long id = to_number(attribute(n, ns::w, "numId"), ok);
            if (ok) {
                ids_.note(IdKind::num, id);
            }
        } else if (is_w(n, "abstractNum")) {
            const long long id = to_number(attribute(n, ns::w, "abstractNumId"), ok);
            if (ok) {
                ids_.note(IdKind::abstract_num, id);
            }
            // The nsid is separate from abstractNumId: a 32-bit hexadecimal value in its own
            // space. A definition without one, or with one that does not parse, is still counted
            // by its abstractNumId.
            xmlNode* nsid = first_child_element(n, ns::w, "nsid");
            std::uint32_t value = 0;
            if (nsid != nullptr && HexIdSpace::parse(w_val(nsid), value)) {
                ids_.note(HexIdKind::nsid, value);
            }
        } else if (is_w(n, "numPicBullet")) {
            const long long id = to_number(attribute(n, ns::w, "numPicBulletId"), ok);
            if (ok) {
                ids_.note(IdKind::pic_bullet, id);
            }
        }
    }
}

// Looks at direct children of the root only. Separator notes are counted as well, since their ids
// are taken like those of other notes.
void OutputDocument::index_notes(OutputTree& tree, IdKind ids, const char* element)
{
    bool ok = false;
    for (xmlNode* n = first_element(tree.root()); n != nullptr; n = next_element(n)) {
        if (is_w(n, element)) {
            const long long id = to_number(attribute(n, ns::w, "id"), ok);
            if (ok) {
                ids_.note(ids, id);
            }
        }
    }
}

void OutputDocument::scan_story(xmlNode* root)
{
    if (root != nullptr) {
        note_content_ids(root, *this);
    }
}

// Has no null check, unlike scan_story(): the caller passes an existing subtree.
void OutputDocument::scan_master_content(xmlNode* subtree)
{
    note_content_ids(subtree, *this);
}

void OutputDocument::flush_appended()
{
    for (auto& [kind, tree] : trees_) {
        runs_.flush(*tree);
    }
}

void OutputDocument::finish()
{
    // Picks up what the last document added since the previous flush. Each tree then goes through
    // compress_rest() before the first one is written.
    flush_appended();
    for (auto& [kind, tree] : trees_) {
        runs_.compress_rest(*tree);
    }
    for (auto& [kind, tree] : trees_) {
        // Code that edits a tree obtained from shared() must set its changed flag, or the edit is
        // not written here.
        if (!tree->changed) {
            continue;
        }
        // A tree with runs no longer holds all its content as nodes, because flushing compresses
        // and frees it. It has to be assembled by runs_.write(); plain serialization would miss
        // the freed entries.
        if (tree->runs.empty()) {
            writer_.put(tree->part, serialize_xml(tree->doc.get()));
        } else {
            writer_.put_compressed(tree->part, runs_.write(*tree));
        }
    }
    custom_properties_.finish();
}

} // namespace quirebind
