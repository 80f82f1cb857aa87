#include "archive/FlatJson.h"

#include <nlohmann/json.hpp>

namespace archiveJson {

std::string write(const Members& members) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [k, v] : members) j[k] = v;
    // Invalid UTF-8 in a file's tag is replaced rather than failing the whole record.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string readMember(const std::string& text, const std::string& key) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::string();
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::string();
    return it->get<std::string>();
}

}  // namespace archiveJson
