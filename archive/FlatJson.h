// Flat JSON objects of text members, in the order given (the bus payload format).
// A seam over the JSON library until the framework's flat-JSON helpers are in place.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace archiveJson {

using Members = std::vector<std::pair<std::string, std::string>>;

std::string write(const Members& members);
// The text member `key` of a flat object; empty when missing or when text is not JSON.
std::string readMember(const std::string& text, const std::string& key);

}  // namespace archiveJson
