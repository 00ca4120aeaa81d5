#pragma once

#include "merge/package/package.h"
#include "merge/xml/xml.h"

#include <exception>
#include <string>

namespace quirebind {

// Reads a main document part as a stream and hands over each child of the body (and of the
// root) as soon as it is complete; the child is freed right after. A main part of hundreds of
// megabytes is never held whole, and each piece is still warm in the cache when it is used.
class BodyStream
{
public:
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // The root element's start tag has been read (its attributes and declarations are in).
        virtual void root(xmlNode* root) = 0;
        // The body's start tag has been read.
        virtual void body_start(xmlNode* body) = 0;
        // A complete child of the body: an element, a comment or a processing instruction.
        virtual void body_child(xmlNode* child) = 0;
        virtual void body_end(xmlNode* body) = 0;
        // A complete child of the root other than the body, or a comment or processing
        // instruction outside the root (`inside_root` false).
        virtual void other(xmlNode* node, bool inside_root) = 0;
    };

    BodyStream(const Package& package, const std::string& part);
    // Reads the whole part. Throws Error naming the package and the part, or whatever a handler
    // threw.
    void run(Handler& handler);

    [[noreturn]] void fail(const std::string& reason) const;

private:
    struct Callbacks;
    const Package& package_;
    std::string part_;
};

} // namespace quirebind
