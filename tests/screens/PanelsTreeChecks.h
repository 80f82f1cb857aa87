// Checks on the node trees that `tree` steps of play scripts write (engine/NodeTree.h).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace panelsTest {

// Appends `node` and then, depth first, every node below it, so `out` holds the subtree in
// pre-order with the starting node first. The pointers point into `node` and are only good while
// that tree lives.
inline void collect(const nlohmann::json& node, std::vector<const nlohmann::json*>& out) {
    out.push_back(&node);
    for (const nlohmann::json& c : node["children"]) collect(c, out);
}

// Depth-first search in the same pre-order as collect: the first node whose "name" equals `name`
// wins. A node without a "name" reads as the empty string.
inline const nlohmann::json* findNamed(const nlohmann::json& node, const std::string& name) {
    if (node.value("name", std::string()) == name) return &node;
    for (const nlohmann::json& c : node["children"])
        if (const nlohmann::json* f = findNamed(c, name)) return f;
    return nullptr;
}

// Every visible text of the tree below the node named `under` lies inside the window and
// no two of them overlap.
inline void checkTexts(const nlohmann::json& tree, const std::string& under, size_t atLeast = 3) {
    const double W = tree["window"]["width"], H = tree["window"]["height"];
    const nlohmann::json* root = findNamed(tree["root"], under);
    ASSERT_NE(root, nullptr) << under;
    std::vector<const nlohmann::json*> nodes, texts;
    collect(*root, nodes);
    // A node counts as a text only when it is visible, its text is not empty and its width is
    // above zero, so hidden or collapsed labels are ignored.
    for (const nlohmann::json* n : nodes)
        if (n->value("visible", false) && !n->value("text", std::string()).empty() && (*n)["rect"]["w"] > 0)
            texts.push_back(n);
    // Stops the check when fewer than `atLeast` texts are found (3 by default), so an empty or
    // wrongly named subtree cannot pass with nothing checked.
    ASSERT_GE(texts.size(), atLeast);
    for (const nlohmann::json* a : texts) {
        const nlohmann::json& r = (*a)["rect"];
        // Edges may reach up to 0.5 past the window so that rounding of fractional rects does not
        // fail the check.
        EXPECT_GE(r["x"].get<double>(), -0.5) << (*a)["name"];
        EXPECT_GE(r["y"].get<double>(), -0.5) << (*a)["name"];
        EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), W + 0.5) << (*a)["name"];
        EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), H + 0.5) << (*a)["name"];
        for (const nlohmann::json* b : texts) {
            // Skips a text against itself and tests each pair once, in one order.
            if (a >= b) continue;
            const nlohmann::json &p = (*a)["rect"], &q = (*b)["rect"];
            // Overlap needs more than one unit of shared width and of shared height. With p
            // spanning x 0..100 and q starting at x 99, q.x + 1 = 100 is not below 100, so texts
            // that only touch do not count.
            const bool overlap = p["x"].get<double>() + 1 < q["x"].get<double>() + q["w"].get<double>() &&
                                 q["x"].get<double>() + 1 < p["x"].get<double>() + p["w"].get<double>() &&
                                 p["y"].get<double>() + 1 < q["y"].get<double>() + q["h"].get<double>() &&
                                 q["y"].get<double>() + 1 < p["y"].get<double>() + p["h"].get<double>();
            EXPECT_FALSE(overlap) << (*a)["name"] << " " << (*a)["text"] << " overlaps " << (*b)["name"] << " "
                                  << (*b)["text"];
        }
    }
}

}  // namespace panelsTest
