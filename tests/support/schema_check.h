#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quirebind::test {

// An XML Schema loaded once, to validate parts against.
class SchemaValidator
{
public:
    // Throws std::runtime_error when the schema cannot be loaded.
    explicit SchemaValidator(const std::string& xsd_path);
    ~SchemaValidator();
    SchemaValidator(const SchemaValidator&) = delete;
    SchemaValidator& operator=(const SchemaValidator&) = delete;

    // The messages of the errors `xml` raises, without their line numbers; a part that is not
    // well-formed gives the one message "not well-formed".
    std::set<std::string> errors(const std::string& xml) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The Transitional WordprocessingML schema of the shared folder, loaded once; null when the
// shared folder is not beside the repository.
const SchemaValidator* wordprocessingml_schema();

// The WordprocessingML parts of a package that the schema describes, by role: "main", "styles",
// "numbering", "settings", "footnotes", "endnotes", "comments" (those the package has).
std::vector<std::pair<std::string, std::string>> schema_parts(const std::string& zip_bytes);

// The schema errors of `output`'s parts that the same parts of `inputs` did not raise, each as
// "<role>: <message>".
std::vector<std::string> new_schema_errors(const SchemaValidator& schema, const std::string& output,
                                           const std::vector<std::string>& inputs);

} // namespace quirebind::test
