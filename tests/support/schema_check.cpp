/*
 * Validates the WordprocessingML parts of a package against a compiled schema and finds the errors
 * an output has beyond those of its inputs. Validation errors pass from libxml2 through a callback
 * into a set of message texts. new_schema_errors pairs schema_parts with SchemaValidator::errors
 * twice: over the inputs to learn known messages, then over the output to keep the unknown ones.
 * Since only role and text are compared, an error that merely occurs more often in the output is
 * not reported.
 */
#include "schema_check.h"

#include "docx_builder.h"
#include "package_view.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include <stdexcept>

namespace quirebind::test {

namespace {

#if LIBXML_VERSION >= 21200
using ErrorArg = const xmlError*;
#else
using ErrorArg = xmlError*;
#endif

// Keeps libxml2 from printing schema parse errors; the constructor sees a failure as a null schema
// instead.
void ignore_error(void*, ErrorArg) {}

void collect_error(void* context, ErrorArg error)
{
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    // libxml2 ends its messages with a newline, which would otherwise end up in the reported
    // strings.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    static_cast<std::set<std::string>*>(context)->insert(message);
}

} // namespace

struct SchemaValidator::State
{
    xmlSchemaPtr schema = nullptr;
    // Also runs when the constructor throws, since state_ is already built by then; xmlSchemaFree
    // accepts null.
    ~State() { xmlSchemaFree(schema); }
};

SchemaValidator::SchemaValidator(const std::string& xsd_path) : state_(std::make_unique<State>())
{
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(xsd_path.c_str());
    if (parser == nullptr) {
        throw std::runtime_error("test: cannot read the schema " + xsd_path);
    }
    xmlSchemaSetParserStructuredErrors(parser, ignore_error, nullptr);
    // The schema imports its siblings from disk; the merge refuses external loads for the
    // documents it reads, so the loader is lent back for the parse.
    const xmlExternalEntityLoader merge_loader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
    state_->schema = xmlSchemaParse(parser);
    // The loader is process-wide, so it must be put back before the null check below can throw.
    xmlSetExternalEntityLoader(merge_loader);
    xmlSchemaFreeParserCtxt(parser);
    if (state_->schema == nullptr) {
        throw std::runtime_error("test: cannot load the schema " + xsd_path);
    }
}

// Defined here because unique_ptr needs the complete State to delete it.
SchemaValidator::~SchemaValidator() = default;

std::set<std::string> SchemaValidator::errors(const std::string& xml) const
{
    std::set<std::string> found;
    XmlDocHandle doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
    if (!doc) {
        found.insert("not well-formed");
        return found;
    }
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(state_->schema);
    xmlSchemaSetValidStructuredErrors(context, collect_error, &found);
    xmlSchemaValidateDoc(context, doc.get());
    xmlSchemaFreeValidCtxt(context);
    return found;
}

std::vector<std::pair<std::string, std::string>> schema_parts(const std::string& zip_bytes)
{
    PackageView pkg(zip_bytes);
    std::vector<std::pair<std::string, std::string>> out;
    if (pkg.main_part().empty() || !pkg.has(pkg.main_part())) {
        return out;
    }
    out.emplace_back("main", pkg.bytes(pkg.main_part()));
    for (const char* role :
         {"styles", "numbering", "settings", "footnotes", "endnotes", "comments"}) {
        const auto parts = pkg.related(pkg.main_part(), role);
        if (!parts.empty()) {
            out.emplace_back(role, pkg.bytes(parts.front()));
        }
    }
    return out;
}

std::vector<std::string> new_schema_errors(const SchemaValidator& schema, const std::string& output,
                                           const std::vector<std::string>& inputs)
{
    // One union for all inputs: "styles: X" in any input excuses X in the output's styles, while
    // "main: X" is still reported.
    std::set<std::string> had;
    for (const auto& input : inputs) {
        for (const auto& [role, xml] : schema_parts(input)) {
            for (const auto& e : schema.errors(xml)) {
                had.insert(role + ": " + e);
            }
        }
    }
    std::vector<std::string> out;
    for (const auto& [role, xml] : schema_parts(output)) {
        for (const auto& e : schema.errors(xml)) {
            if (had.count(role + ": " + e) == 0) {
                out.push_back(role + ": " + e);
            }
        }
    }
    return out;
}

const SchemaValidator* wordprocessingml_schema()
{
    // Built on the first call; if loading throws, the static stays uninitialised and the next call
    // tries again.
    static const std::unique_ptr<SchemaValidator> loaded =
        shared_dir().empty() ? nullptr
                             : std::make_unique<SchemaValidator>(
                                   shared_dir() + "/ooxml-schemas/ISO-IEC29500-4_2016/wml.xsd");
    return loaded.get();
}

} // namespace quirebind::test
