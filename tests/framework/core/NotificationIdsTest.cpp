// The id catalogue gives each notification one name: a value used by two names is a post
// that reaches observers meant for the other one. The check reads the header itself, so
// an entry added later is checked without being listed anywhere else.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Problems of a catalogue text, one line each: a value shared without "alias of <name>"
// (naming the entry that holds the value first) in the later entry's comment, a
// constexpr line that is not one plain entry, or no entry at all.
std::vector<std::string> catalogueProblems(const std::string& text) {
    static const std::regex entry(R"(^\s*constexpr uint16_t (k\w+) = (\d+);(.*)$)");
    static const std::regex alias(R"(alias of (k\w+))");
    std::vector<std::string> problems;
    std::map<long, std::string> firstName;  // value -> the first name given to it
    std::string comment;                    // comment lines since the previous entry
    std::istringstream in(text);
    std::string line;
    int number = 0;
    size_t entries = 0;
    while (std::getline(in, line)) {
        ++number;
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            ++entries;
            const std::string name = m[1];
            const long value = std::stol(m[2]);
            const std::string own = comment + m[3].str();
            comment.clear();
            auto [it, fresh] = firstName.emplace(value, name);
            if (fresh) continue;
            std::smatch a;
            if (std::regex_search(own, a, alias) && a[1] == it->second) continue;
            problems.push_back(name + " shares " + std::to_string(value) + " with " + it->second);
        } else if (line.find("constexpr") != std::string::npos) {
            problems.push_back("line " + std::to_string(number) + " is not one plain entry: " + line);
        } else if (line.find("//") != std::string::npos) {
            comment += line + "\n";
        }
    }
    if (entries == 0) problems.push_back("no entries");
    return problems;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(NotificationIds, EveryValueHasOneNameUnlessAnAliasSaysSo) {
    const std::string text = readFile(TARNWICK_SOURCE_DIR "/framework/NSNotificationIds.h");
    ASSERT_FALSE(text.empty());
    for (const std::string& p : catalogueProblems(text)) ADD_FAILURE() << p;
}

TEST(NotificationIds, TheCheckFindsWhatItIsFor) {
    struct Case {
        const char* what;
        const char* text;
        size_t problems;
    };
    const Case cases[] = {
        {"distinct values", "// a\nconstexpr uint16_t kA = 1;\n// b\nconstexpr uint16_t kB = 2;\n", 0},
        {"shared value", "constexpr uint16_t kA = 1;\nconstexpr uint16_t kB = 1;\n", 1},
        {"alias above", "constexpr uint16_t kA = 1;\n// alias of kA\nconstexpr uint16_t kB = 1;\n", 0},
        {"alias on the line", "constexpr uint16_t kA = 1;\nconstexpr uint16_t kB = 1;  // alias of kA\n", 0},
        {"alias of another name", "constexpr uint16_t kA = 1;\n// alias of kC\nconstexpr uint16_t kB = 1;\n", 1},
        {"alias note of an earlier entry",
         "// alias of kA\nconstexpr uint16_t kZ = 5;\nconstexpr uint16_t kA = 1;\nconstexpr uint16_t kB = 1;\n", 1},
        {"another form", "constexpr int kA = 1;\n", 2},
        {"two on a line", "constexpr uint16_t kA = 1, kB = 1;\n", 2},
        {"empty", "// nothing\n", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(catalogueProblems(c.text).size(), c.problems) << c.what;
}

}  // namespace
