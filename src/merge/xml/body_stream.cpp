#include "merge/xml/body_stream.h"

#include "error.h"
#include "merge/xml/prolog_guard.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <memory>
#include <new>

namespace quirebind {

namespace {

constexpr std::size_t chunk_size = std::size_t{256} * 1024;

} // namespace

// The parser's SAX callbacks: libxml2 builds the tree as usual, and these hand over and free
// what is complete. libxml2 is C: nothing may be thrown through it, so a failure is kept and
// the parser stopped.
struct BodyStream::Callbacks
{
    Handler* handler = nullptr;
    int depth = 0;
    xmlNode* root = nullptr;
    xmlNode* body = nullptr;
    bool body_closed = false;
    std::exception_ptr failure;
    std::string first_error;
    bool doctype = false;
    int too_deep_line = 0;
    // Elements in the body child being read, against the package's limit.
    std::uint64_t block_elements = 0;
    std::uint64_t max_block_elements = 0;
    bool too_big = false;
    // Children of the body handed over so far.
    std::uint64_t children = 0;

    static Callbacks& of(void* ctx)
    {
        return *static_cast<Callbacks*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }

    template <typename F>
    static void guarded(void* ctx, F&& f)
    {
        Callbacks& self = of(ctx);
        if (self.failure) {
            return;
        }
        try {
            f(self);
        } catch (...) {
            self.failure = std::current_exception();
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        }
    }

    // Frees what the body or root has collected (the handed-over child and the whitespace
    // around it).
    static void clear_children(xmlNode* parent)
    {
        xmlNode* children = parent->children;
        if (children == nullptr) {
            return;
        }
        parent->children = nullptr;
        parent->last = nullptr;
        for (xmlNode* c = children; c != nullptr; c = c->next) {
            c->parent = nullptr;
        }
        xmlFreeNodeList(children);
    }

    static void start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                              const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                              int nb_attributes, int nb_defaulted, const xmlChar** attributes)
    {
        Callbacks& self = of(ctx);
        if (self.failure) {
            return;
        }
        if (self.depth >= 2 && ++self.block_elements > self.max_block_elements) {
            self.too_big = true;
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
            return;
        }
        if ((self.too_deep_line = too_deep(static_cast<xmlParserCtxtPtr>(ctx))) != 0) {
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
            return;
        }
        xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                              nb_defaulted, attributes);
        guarded(ctx, [ctx](Callbacks& self) {
            xmlNode* node = static_cast<xmlParserCtxtPtr>(ctx)->node;
            ++self.depth;
            if (self.depth == 1) {
                self.root = node;
                self.handler->root(node);
            } else if (self.depth == 2 && self.body == nullptr && !self.body_closed &&
                       is_element(node, ns::w, "body")) {
                self.body = node;
                self.handler->body_start(node);
            }
        });
    }

    static void end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                            const xmlChar* uri)
    {
        if (of(ctx).failure) {
            return;
        }
        xmlNode* closing = static_cast<xmlParserCtxtPtr>(ctx)->node;
        xmlSAX2EndElementNs(ctx, localname, prefix, uri);
        guarded(ctx, [closing](Callbacks& self) {
            const int depth = self.depth--;
            if (closing == nullptr) {
                return;
            }
            if (depth == 3 && closing->parent == self.body && self.body != nullptr) {
                self.handler->body_child(closing);
                ++self.children;
                self.block_elements = 0;
                clear_children(self.body);
            } else if (depth == 2 && closing == self.body) {
                self.handler->body_end(closing);
                self.body = nullptr;
                self.body_closed = true;
                clear_children(self.root);
            } else if (depth == 2) {
                self.handler->other(closing, true);
                clear_children(self.root);
            }
        });
    }

    // Comments and processing instructions: handed over where they stand.
    static void hand_over_last(void* ctx)
    {
        guarded(ctx, [ctx](Callbacks& self) {
            xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
            xmlNode* parent = ctxt->node;
            if (parent == nullptr) {
                xmlNode* last = ctxt->myDoc != nullptr ? ctxt->myDoc->last : nullptr;
                if (last != nullptr && last->type != XML_ELEMENT_NODE && last->type != XML_DTD_NODE) {
                    self.handler->other(last, false);
                    xmlUnlinkNode(last);
                    xmlFreeNode(last);
                }
                return;
            }
            if (self.body != nullptr && parent == self.body && parent->last != nullptr) {
                self.handler->body_child(parent->last);
                ++self.children;
                clear_children(parent);
            } else if (parent == self.root && parent->last != nullptr) {
                self.handler->other(parent->last, true);
                clear_children(parent);
            }
        });
    }

    static void comment(void* ctx, const xmlChar* value)
    {
        if (of(ctx).failure) {
            return;
        }
        xmlSAX2Comment(ctx, value);
        hand_over_last(ctx);
    }

    static void processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data)
    {
        if (of(ctx).failure) {
            return;
        }
        xmlSAX2ProcessingInstruction(ctx, target, data);
        hand_over_last(ctx);
    }

    static void characters(void* ctx, const xmlChar* text, int length)
    {
        Callbacks& self = of(ctx);
        if (self.failure) {
            return;
        }
        xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        // Text between blocks or between the root's children carries nothing.
        if (ctxt->node != nullptr && ctxt->node->parent != nullptr &&
            (ctxt->node == self.body || ctxt->node == self.root)) {
            return;
        }
        xmlSAX2Characters(ctx, text, length);
    }

    static void internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        of(ctx).doctype = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    }

    static void structured_error(void* ctx, XmlErrorArg error)
    {
        Callbacks& self = of(ctx);
        if (self.first_error.empty() && error != nullptr && error->level >= XML_ERR_ERROR) {
            self.first_error = describe_xml_error(error);
        }
    }
};

BodyStream::BodyStream(const Package& package, const std::string& part)
    : package_(package), part_(part)
{
}

void BodyStream::fail(const std::string& reason) const
{
    throw Error("cannot read " + package_.name() + ": part '" + part_ + "' " + reason);
}

void BodyStream::run(Handler& handler)
{
    init_xml();
    std::uint64_t declared = 0;
    ZipFilePtr file = package_.open_part(part_, &declared);

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = Callbacks::start_element;
    sax.endElementNs = Callbacks::end_element;
    sax.characters = Callbacks::characters;
    sax.ignorableWhitespace = Callbacks::characters;
    sax.comment = Callbacks::comment;
    sax.processingInstruction = Callbacks::processing_instruction;
    sax.internalSubset = Callbacks::internal_subset;
    sax.serror = Callbacks::structured_error;

    Callbacks callbacks;
    callbacks.handler = &handler;
    callbacks.max_block_elements = package_.limits().max_block_elements;
    PrologGuard guard;
    std::string chunk(chunk_size, '\0');
    std::uint64_t delivered = 0;

    auto read_chunk = [&]() -> std::size_t {
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            fail("cannot be unpacked: " + zip_error_text(file.get()));
        }
        delivered += static_cast<std::uint64_t>(n);
        if (delivered > declared) {
            fail("is longer than its ZIP entry says (the file is damaged)");
        }
        if (n == 0 && delivered < declared) {
            fail("is shorter than its ZIP entry says (the file is damaged)");
        }
        if (guard.verdict() == PrologGuard::Verdict::undecided && n > 0) {
            switch (guard.feed(chunk.data(), static_cast<std::size_t>(n))) {
            case PrologGuard::Verdict::doctype:
                fail("carries a document type declaration, which packages may not have");
            case PrologGuard::Verdict::bad_encoding:
                fail("is not encoded in UTF-8 or UTF-16");
            default:
                break;
            }
        }
        return static_cast<std::size_t>(n);
    };

    std::size_t n = read_chunk();
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(
        xmlCreatePushParserCtxt(&sax, nullptr, chunk.data(), static_cast<int>(std::min<std::size_t>(n, 4)),
                                nullptr),
        [](xmlParserCtxtPtr c) {
            if (c->myDoc != nullptr) {
                xmlFreeDoc(c->myDoc);
                c->myDoc = nullptr;
            }
            xmlFreeParserCtxt(c);
        });
    if (!ctxt) {
        throw std::bad_alloc();
    }
    ctxt->_private = &callbacks;
    xmlCtxtUseOptions(ctxt.get(), safe_parse_options());

    auto feed = [&](const char* data, std::size_t size, bool last) {
        const int status = xmlParseChunk(ctxt.get(), data, static_cast<int>(size), last ? 1 : 0);
        if (callbacks.failure) {
            std::rethrow_exception(callbacks.failure);
        }
        if (callbacks.doctype) {
            fail("carries a document type declaration, which packages may not have");
        }
        if (callbacks.too_big) {
            fail("has a block that " + too_many_elements(package_.limits().max_block_elements));
        }
        (void)status; // warnings set it too: parse_stop tells what counts
        if (callbacks.too_deep_line != 0) {
            fail("is not well-formed XML (" + too_deep_message(callbacks.too_deep_line) + ")");
        }
        const std::string error = callbacks.first_error.empty()
                                      ? describe_xml_error(xmlCtxtGetLastError(ctxt.get()))
                                      : callbacks.first_error;
        switch (parse_stop(ctxt.get(), last)) {
        case ParseStop::none:
            break;
        case ParseStop::out_of_memory:
            throw std::bad_alloc();
        case ParseStop::not_well_formed:
            fail("is not well-formed XML (" + error + ")");
        case ParseStop::stopped:
            fail("could not be read to its end (" + error + ")");
        }
        // Whatever libxml2 did, a part is complete only when its root element has closed.
        if (last && (callbacks.root == nullptr || callbacks.depth != 0)) {
            fail("is not well-formed XML (it ends before its root element is complete)");
        }
    };
    std::uint64_t fed = std::min<std::size_t>(n, 4);
    if (!handler.takes_raw_blocks()) {
        if (n > 4) {
            feed(chunk.data() + 4, n - 4, false);
        }
        while (n > 0) {
            n = read_chunk();
            feed(chunk.data(), n, n == 0);
        }
        return;
    }

    // The bytes read and not yet given to the parser or the handler start at `at`.
    std::string buffer(chunk.data() + fed, n - fed);
    std::size_t at = 0;
    bool at_end = n == 0;
    // Line breaks of what the parser did not see: it is given them before what it reads next,
    // so that the lines its messages name stay right.
    std::size_t skipped_lines = 0;
    const auto feed_parser = [&](const char* data, std::size_t size) {
        if (skipped_lines > 0) {
            const std::string lines(skipped_lines, '\n');
            skipped_lines = 0;
            feed(lines.data(), lines.size(), false);
            fed += lines.size();
        }
        feed(data, size, false);
        fed += size;
    };
    const auto read_more = [&] {
        if (at > (std::size_t{1} << 20)) {
            buffer.erase(0, at);
            at = 0;
        }
        const std::size_t got = read_chunk();
        buffer.append(chunk.data(), got);
        at_end = got == 0;
    };
    // The parser has read exactly what it was given: nothing is waiting inside it.
    const auto parser_caught_up = [&] {
        return static_cast<std::uint64_t>(xmlByteConsumed(ctxt.get())) == fed;
    };

    // The start of the part, up to the body's start tag, goes to the parser a tag at a time.
    bool by_blocks = false;
    while (true) {
        const std::size_t gt = buffer.find('>', at);
        if (gt == std::string::npos) {
            if (at_end) {
                break;
            }
            read_more();
            continue;
        }
        feed_parser(buffer.data() + at, gt + 1 - at);
        at = gt + 1;
        if (callbacks.body != nullptr || callbacks.body_closed) {
            by_blocks = callbacks.body != nullptr && guard.utf8() && parser_caught_up();
            break;
        }
    }

    if (by_blocks) {
        RawScope scope;
        for (const xmlNode* element : {callbacks.root, callbacks.body}) {
            for (const xmlNs* d = element->nsDef; d != nullptr; d = d->next) {
                scope.bind(d->prefix != nullptr ? chars(d->prefix) : "", d->href != nullptr ? chars(d->href) : "");
            }
        }
        // The root and body are two levels above a body child.
        const int max_depth = max_xml_depth - 2;
        // A child larger than this is left to the parser, which does not need it whole.
        constexpr std::size_t max_raw_block = std::size_t{4} << 20;
        RawBlock block;
        while (true) {
            while (at < buffer.size() && (buffer[at] == ' ' || buffer[at] == '\n' || buffer[at] == '\r' ||
                                          buffer[at] == '\t')) {
                skipped_lines += buffer[at] == '\n';
                ++at;
            }
            if (at + 1 >= buffer.size()) {
                if (at_end) {
                    break;
                }
                read_more();
                continue;
            }
            const char next = buffer[at + 1];
            if (buffer[at] != '<' || next == '/' || next == '!' || next == '?') {
                break; // the end of the body, or what only the parser reads
            }
            const RawBlock::Scan scan = block.scan(std::string_view(buffer).substr(at),
                                                   package_.limits().max_block_elements, max_depth);
            if (scan == RawBlock::Scan::need_more) {
                if (at_end || buffer.size() - at > max_raw_block) {
                    break;
                }
                read_more();
                continue;
            }
            std::size_t size = block.size();
            if (scan == RawBlock::Scan::complete && handler.raw_block(block, scope)) {
                skipped_lines += block.newlines();
                at += size;
                continue;
            }
            if (scan == RawBlock::Scan::other) {
                // The parser reads it alone, and says what is wrong with it if anything is.
                size = RawBlock::find_end(std::string_view(buffer).substr(at));
                if (size == std::string::npos) {
                    break;
                }
            }
            const std::uint64_t before = callbacks.children;
            feed_parser(buffer.data() + at, size);
            at += size;
            if (callbacks.children != before + 1 || !parser_caught_up()) {
                break; // the parser reads on from here
            }
        }
    }

    // The rest goes to the parser.
    if (at < buffer.size()) {
        feed_parser(buffer.data() + at, buffer.size() - at);
    }
    std::string().swap(buffer);
    while (!at_end) {
        n = read_chunk();
        at_end = n == 0;
        if (!at_end) {
            feed_parser(chunk.data(), n);
        }
    }
    feed(nullptr, 0, true);
}

} // namespace quirebind
