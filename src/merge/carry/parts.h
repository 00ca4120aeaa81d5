#pragma once

#include "merge/carry/room.h"
#include "merge/output/output_document.h"
#include "merge/xml/xml.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace quirebind {

// Relationships and the parts they reach: each part a later document's content relates to comes
// into the output once, pictures matched by their bytes with the output's own, and headers and
// footers carried like the body. Also the door through which the other rooms bring content into
// the output's trees.
class Parts
{
public:
    explicit Parts(CarryCommon& common) : c_(common) {}

    // The door: the output's id for the relationship `id` of the context's source part, made on
    // the context's target part with what it reaches; "" when it reaches nothing.
    std::string relationship(const CarryContext& context, const std::string& id);
    // Carries the queued parts, and what they queue in turn, until none is left.
    void carry_pending();

    // Prepares an output tree to take content from a later part: namespaces its root lacks and
    // the markup it declares ignorable.
    void align_namespaces(OutputTree& tree, xmlDoc* source);
    // A deep copy of `node` placed as the last child of `parent` (or before `before`).
    xmlNode* copy_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before = nullptr);
    // `node` itself moved there from the later document's tree.
    xmlNode* move_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before = nullptr);

private:
    // Gives a later part its output name and queues its content to be carried.
    std::string copy_part(const std::string& source_part, const std::string& type);
    void carry_part_content(const std::string& source_part, const std::string& name,
                            const std::string& type);
    std::string copy_media(const std::string& source_part, const std::string& content_type);
    // Whether the later part holds the same bytes as the output's part, read as streams.
    bool same_contents(const std::string& source_part, const std::string& output_part);
    void carry_diagram_drawing(const CarryContext& context, const std::string& source_data,
                               const std::string& output_data);

    CarryCommon& c_;
    // (source part, relationship id, target part) -> the output's relationship id
    std::map<std::tuple<std::string, std::string, std::string>, std::string> relationships_;
    std::map<std::string, std::string> part_map_; // later part -> output part
    struct PendingPart
    {
        std::string source_part;
        std::string name; // in the output
        std::string type; // of the relationship that reached it
    };
    std::deque<PendingPart> pending_;
    bool carrying_pending_ = false;
    std::set<std::string> rewritten_; // output parts already written with changes
    std::set<std::pair<const OutputTree*, const xmlDoc*>> aligned_; // namespaces already aligned
};

} // namespace quirebind
