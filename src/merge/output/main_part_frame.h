#pragma once

#include "merge/xml/xml.h"
#include "merge/xml/xml_writer.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quirebind {

// What frames the body of the output's main part, taken from the master's: what stands before
// its root element, the root's start tag (which gains the namespaces and ignorable prefixes
// moved content needs, so it is written last), the root's children before the body with the
// body's start tag, and what follows the body.
class MainPartFrame
{
public:
    explicit MainPartFrame(OutputNamespaces& namespaces) : namespaces_(namespaces) {}

    // The master's root element, as read: its namespaces are where body content stands.
    void read_root(xmlNode* root);
    // The master's body element, as read.
    void read_body_start(xmlNode* body);
    // Content of the master's main part outside its body: before the root (`inside_root` false
    // and `root_seen` false), after it, or in the root before or after the body.
    void read_other(xmlNode* node, bool inside_root, bool root_seen, bool body_closed);
    // The master's part is read whole: the root is closed.
    void close();

    // A later document's root: the prefixes it marks ignorable stay ignorable in the output.
    void note_ignorable(xmlNode* later_root);

    // The part's text up to the body's content, once the body is written.
    std::string head();
    // The part's text after the body's content and its closing section properties.
    const std::string& tail() const { return after_body_; }

private:
    struct Tag
    {
        std::string qname;
        std::vector<std::pair<std::string, std::string>> declarations;
        std::vector<std::pair<std::string, std::string>> attributes; // qname, value
    };
    static Tag capture_tag(xmlNode* element);
    static void render_tag(std::string& out, const Tag& tag);

    OutputNamespaces& namespaces_;
    bool standalone_ = false;
    std::string prolog_;   // before the root element
    std::string epilogue_; // after it
    Tag root_;
    std::string mc_prefix_;              // the root's prefix for markup compatibility, if declared
    std::vector<std::string> ignorable_; // prefixes of the root's mc:Ignorable, in order
    std::set<std::string> ignorable_uris_;
    std::string before_body_; // root children before the body, and the body's start tag
    std::string after_body_;  // the body's end tag, later root children, the root's end
};

} // namespace quirebind
