#pragma once

#include "merge/carry/room.h"
#include "merge/carry/style_look.h"
#include "merge/carry/theme_resolver.h"
#include "merge/xml/xml.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace quirebind {

// Styles, matched by name (Word gives built-in styles ids in the user's language), or, when the
// later document keeps its look, kept under names of their own where the output's style of the
// name formats otherwise.
class Styles
{
public:
    explicit Styles(CarryCommon& common) : c_(common) {}

    // The door: the output's id for the later document's style `id` of `type`, the style brought
    // in on first use; "" when the later document has no such style.
    std::string style(const std::string& id, const std::string& type);

    // The later document's styles keep their look where the output's of the same name differ.
    void keep_formatting() { keep_formatting_ = true; }
    bool keeping() const { return keep_formatting_ && !shared_only_; }
    // While a header or footer is carried and sections are not kept: its styles are matched by
    // name as in the plain merge, so that the part keeps its content (style references
    // included) as it was. A kept section's header shows with its own document's styles.
    // Returns the setting it replaces.
    bool share_only(bool on)
    {
        const bool was = shared_only_;
        shared_only_ = on;
        return was;
    }
    // Whether the output's style `id` was copied from this document.
    bool copied(const std::string& id) const { return copied_.count(id) != 0; }

    // The later document's theme against the output's (theme_resolver.h), read on first use.
    const ThemeResolver& themes();
    // A paragraph without a style of its own keeps the later document's default one, where the
    // output's default formats otherwise.
    void keep_default_style(xmlNode* paragraph);
    // The later document's default paragraph style when it is to be written on paragraphs
    // without a style, else "" (decided once).
    const std::string& default_style_to_keep();

    // A paragraph in a table, whose style keeps its look: the kept style has the later
    // document's defaults written in, which would now beat the table style (in Word the table
    // style formats over the defaults, under the paragraph style). Where the table style sets a
    // property (or an attribute of one) that the paragraph style's own chain leaves to the
    // defaults, the paragraph is pointed at a variant of its kept style without it, so that the
    // table style's value wins as it did (table_styles.cpp). Called before its properties are
    // walked: its pStyle still names the later document's style, its table's the output's.
    void cede_to_table(xmlNode* paragraph);

private:
    // The id to give pStyle for the later style `id` in a table of the output's style
    // `table_style`: one mapped to the variant, or "" when none is needed.
    std::string table_variant(const std::string& id, const std::string& table_style);
    // The output's default table style ("" when none), found once.
    const std::string& output_default_table_style();

    // `apart`: the output has a style of that name that formats otherwise.
    std::string copy_style(xmlNode* style, const std::string& type, bool apart = false);
    // Writes the later style's effective formatting into its copy in the output.
    void write_look(xmlNode* style, xmlNode* copy, const std::string& type);
    // The look of the later document's style `id`, its theme fonts and colours written out
    // where the output's theme gives others.
    StyleLook later_look(const std::string& id, bool with_defaults);

    CarryCommon& c_;
    std::map<std::pair<std::string, std::string>, std::string> map_; // (id, type) -> id
    std::set<std::string> copied_; // output ids of styles copied from here
    bool keep_formatting_ = false;
    bool shared_only_ = false;
    bool default_known_ = false;
    std::string default_apart_;
    std::unique_ptr<ThemeResolver> themes_;
    bool default_table_known_ = false;
    std::string default_table_style_;
};

} // namespace quirebind
