#pragma once

#include <string>
#include <vector>

namespace quirebind::test {

// What the output check (output_check.h) and, where the schemas are at hand, the schema
// comparison (schema_check.h) find wrong with `output` merged from `inputs` (master first, as
// bytes); empty when nothing is. With `closing_section_moves` the body closes with another
// section than the master's (kept sections, odd or even starts, restarted numbering), so the
// check's "body section properties", which describes the plain merge, is left out.
std::vector<std::string> merge_problems(const std::string& output,
                                        const std::vector<std::string>& inputs,
                                        bool closing_section_moves);

} // namespace quirebind::test
