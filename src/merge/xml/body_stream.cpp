#include "merge/xml/body_stream.h"

#include "quoted.h"
#include "merge/xml/prolog_guard.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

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

    template <typename F> static void guarded(void* ctx, F&& f)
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
                if (last != nullptr && last->type != XML_ELEMENT_NODE &&
                    last->type != XML_DTD_NODE) {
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

BodyStream::BodyStream(Read read, std::string document, std::string part,
                       std::uint64_t max_block_elements)
    : read_(std::move(read)), document_(std::move(document)), part_(std::move(part)),
      max_block_elements_(max_block_elements)
{
}

void BodyStream::fail(const std::string& reason) const
{
    throw Error("cannot read " + document_ + ": part '" + part_ + "' " + reason);
}

// One reading of the part: its bytes from the ZIP entry, the push parser, and what is read but
// not yet given to the parser or the handler.
class BodyStream::Reading
{
public:
    Reading(const BodyStream& stream, Handler& handler)
        : stream_(stream), handler_(handler), chunk_(chunk_size, '\0'), ctxt_(nullptr, free_context)
    {
        init_xml();
        callbacks_.handler = &handler;
        callbacks_.max_block_elements = stream.max_block_elements_;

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

        // The parser is made with the first bytes, which tell it the encoding.
        const std::size_t n = read_chunk();
        fed_ = std::min<std::size_t>(n, 4);
        ctxt_.reset(
            xmlCreatePushParserCtxt(&sax, nullptr, chunk_.data(), static_cast<int>(fed_), nullptr));
        if (!ctxt_) {
            throw std::bad_alloc();
        }
        ctxt_->_private = &callbacks_;
        xmlCtxtUseOptions(ctxt_.get(), safe_parse_options());
        buffer_.assign(chunk_.data() + fed_, n - fed_);
        at_end_ = n == 0;
    }

    void run()
    {
        if (handler_.takes_raw_blocks() && read_head()) {
            read_blocks();
        }
        read_rest();
    }

private:
    static void free_context(xmlParserCtxtPtr c)
    {
        if (c->myDoc != nullptr) {
            xmlFreeDoc(c->myDoc);
            c->myDoc = nullptr;
        }
        xmlFreeParserCtxt(c);
    }

    std::size_t read_chunk()
    {
        const std::size_t n = stream_.read_(chunk_.data(), chunk_.size());
        if (guard_.verdict() == PrologGuard::Verdict::undecided && n > 0) {
            switch (guard_.feed(chunk_.data(), n)) {
            case PrologGuard::Verdict::doctype:
                stream_.fail("carries a document type declaration, which packages may not have");
            case PrologGuard::Verdict::bad_encoding:
                stream_.fail("is not encoded in UTF-8 or UTF-16");
            default:
                break;
            }
        }
        return static_cast<std::size_t>(n);
    }

    // Appends the next chunk to the buffer, dropping what has been used.
    void read_more()
    {
        if (at_ > (std::size_t{1} << 20)) {
            buffer_.erase(0, at_);
            at_ = 0;
        }
        const std::size_t got = read_chunk();
        buffer_.append(chunk_.data(), got);
        at_end_ = got == 0;
    }

    void parse(const char* data, std::size_t size, bool last)
    {
        const int status = xmlParseChunk(ctxt_.get(), data, static_cast<int>(size), last ? 1 : 0);
        if (callbacks_.failure) {
            std::rethrow_exception(callbacks_.failure);
        }
        if (callbacks_.doctype) {
            stream_.fail("carries a document type declaration, which packages may not have");
        }
        if (callbacks_.too_big) {
            stream_.fail("has a block that " + too_many_elements(stream_.max_block_elements_));
        }
        (void)status; // warnings set it too: parse_stop tells what counts
        if (callbacks_.too_deep_line != 0) {
            stream_.fail("is not well-formed XML (" + too_deep_message(callbacks_.too_deep_line) +
                         ")");
        }
        const std::string error = callbacks_.first_error.empty()
                                      ? describe_xml_error(xmlCtxtGetLastError(ctxt_.get()))
                                      : callbacks_.first_error;
        switch (parse_stop(ctxt_.get(), last)) {
        case ParseStop::none:
            break;
        case ParseStop::out_of_memory:
            throw std::bad_alloc();
        case ParseStop::not_well_formed:
            stream_.fail("is not well-formed XML (" + error + ")");
        case ParseStop::stopped:
            stream_.fail("could not be read to its end (" + error + ")");
        }
        // Whatever libxml2 did, a part is complete only when its root element has closed.
        if (last && (callbacks_.root == nullptr || callbacks_.depth != 0)) {
            stream_.fail("is not well-formed XML (it ends before its root element is complete)");
        }
    }

    // Gives the parser the next bytes of the part, after the line breaks of what it did not see,
    // so that the lines its messages name stay right.
    void feed(const char* data, std::size_t size)
    {
        if (skipped_lines_ > 0) {
            const std::string lines(skipped_lines_, '\n');
            skipped_lines_ = 0;
            parse(lines.data(), lines.size(), false);
            fed_ += lines.size();
        }
        parse(data, size, false);
        fed_ += size;
    }

    // The parser has read exactly what it was given: nothing is waiting inside it.
    bool parser_caught_up() const
    {
        return static_cast<std::uint64_t>(xmlByteConsumed(ctxt_.get())) == fed_;
    }

    // The start of the part, up to the body's start tag, goes to the parser a tag at a time.
    // True when the body's children can then be read as bytes.
    bool read_head()
    {
        while (true) {
            const std::size_t gt = buffer_.find('>', at_);
            if (gt == std::string::npos) {
                if (at_end_) {
                    return false;
                }
                read_more();
                continue;
            }
            feed(buffer_.data() + at_, gt + 1 - at_);
            at_ = gt + 1;
            if (callbacks_.body != nullptr || callbacks_.body_closed) {
                // The parser must stand right inside the body, with nothing of a child read.
                return callbacks_.body != nullptr && callbacks_.depth == 2 && guard_.utf8() &&
                       parser_caught_up();
            }
        }
    }

    // The body's children, each offered to the handler as bytes, or given to the parser alone.
    // Stops at the end of the body, or at anything only the parser reads.
    void read_blocks()
    {
        RawScope scope;
        for (const xmlNode* element : {callbacks_.root, callbacks_.body}) {
            for (const xmlNs* d = element->nsDef; d != nullptr; d = d->next) {
                scope.bind(d->prefix != nullptr ? chars(d->prefix) : "",
                           d->href != nullptr ? chars(d->href) : "");
            }
        }
        // The root and body are two levels above a body child.
        const int max_depth = max_xml_depth - 2;
        // A child larger than this is left to the parser, which does not need it whole.
        constexpr std::size_t max_raw_block = std::size_t{4} << 20;
        RawBlock block;
        while (true) {
            while (at_ < buffer_.size() && (buffer_[at_] == ' ' || buffer_[at_] == '\n' ||
                                            buffer_[at_] == '\r' || buffer_[at_] == '\t')) {
                skipped_lines_ += buffer_[at_] == '\n';
                ++at_;
            }
            if (at_ + 1 >= buffer_.size()) {
                if (at_end_) {
                    return;
                }
                read_more();
                continue;
            }
            const char next = buffer_[at_ + 1];
            if (buffer_[at_] != '<' || next == '/' || next == '!' || next == '?') {
                return;
            }
            const std::string_view rest = std::string_view(buffer_).substr(at_);
            const RawBlock::Scan scan = block.scan(rest, stream_.max_block_elements_, max_depth);
            if (scan == RawBlock::Scan::need_more) {
                if (at_end_ || rest.size() > max_raw_block) {
                    return;
                }
                read_more();
                continue;
            }
            std::size_t size = block.size();
            if (scan == RawBlock::Scan::complete && handler_.raw_block(block, scope)) {
                skipped_lines_ += block.newlines();
                at_ += size;
                continue;
            }
            if (scan == RawBlock::Scan::other) {
                // The parser reads it alone, and says what is wrong with it if anything is.
                size = RawBlock::find_end(rest);
                if (size == std::string::npos) {
                    return;
                }
            }
            const std::uint64_t before = callbacks_.children;
            feed(buffer_.data() + at_, size);
            at_ += size;
            if (callbacks_.children != before + 1 || callbacks_.depth != 2 || !parser_caught_up()) {
                return; // the parser reads on from here
            }
        }
    }

    // Whatever is left goes to the parser.
    void read_rest()
    {
        if (at_ < buffer_.size()) {
            feed(buffer_.data() + at_, buffer_.size() - at_);
        }
        std::string().swap(buffer_);
        while (!at_end_) {
            const std::size_t n = read_chunk();
            at_end_ = n == 0;
            if (!at_end_) {
                feed(chunk_.data(), n);
            }
        }
        parse(nullptr, 0, true);
    }

    const BodyStream& stream_;
    Handler& handler_;
    PrologGuard guard_;
    std::string chunk_;
    Callbacks callbacks_;
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt_;
    std::uint64_t fed_ = 0; // bytes given to the parser
    std::string buffer_;    // read, and not yet given to the parser or the handler from at_
    std::size_t at_ = 0;
    bool at_end_ = false;
    std::size_t skipped_lines_ = 0;
};

void BodyStream::run(Handler& handler) { Reading(*this, handler).run(); }

} // namespace quirebind
