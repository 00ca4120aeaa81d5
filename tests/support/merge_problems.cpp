/*
 * Joins two judgements of a merge in one list: the lines of output_problems, then the schema
 * errors new against the inputs, each marked "schema: ".
 */
#include "merge_problems.h"

#include "output_check.h"
#include "schema_check.h"

#include <algorithm>

namespace quirebind::test {

std::vector<std::string> merge_problems(const std::string& output,
                                        const std::vector<std::string>& inputs,
                                        bool closing_section_moves)
{
    std::vector<std::string> problems = output_problems(output, inputs);
    if (closing_section_moves) {
        // Works on the text, since output_problems starts each line with its kind.
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [](const std::string& line) {
                                          return line.rfind("body section properties", 0) == 0;
                                      }),
                       problems.end());
    }
    // With a null schema the comparison is skipped and no line says so.
    if (const SchemaValidator* schema = wordprocessingml_schema()) {
        for (std::string& error : new_schema_errors(*schema, output, inputs)) {
            problems.push_back("schema: " + std::move(error));
        }
    }
    return problems;
}

} // namespace quirebind::test
