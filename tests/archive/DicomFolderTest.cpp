// The archive's folder scheme: safe, three levels, stable and distinct.
#include "toolkit/DicomFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A level passes only if it has at most kDicomFolderLevelMax characters, does not start with a dot
// (which also rules out "." and ".."), and uses only ASCII letters, digits, '-', '_' and '.'; '^',
// spaces, control bytes and UTF-8 bytes all fail.
bool safeLevel(const std::string& level) {
    if (level.empty() || level == "." || level == ".." || level[0] == '.') return false;
    if (level.size() > dcmSDK::kDicomFolderLevelMax) return false;
    for (unsigned char c : level) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Splits on '/'. A trailing slash gives no empty last part, because the loop stops once start
// reaches the end: "a/b/c/" gives a, b, c. A double slash gives an empty part, which safeLevel
// rejects.
std::vector<std::string> levels(const std::string& folder) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        out.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(DicomFolderTest, HostileIdentifiersGiveThreeSafeStableDistinctLevels) {
    // Several pairs differ by one character, or only in where the text is split between fields
    // ("ab","c" against "a","bc"), so joining the fields' text alone would make them collide.
    const std::vector<std::vector<std::string>> cases = {
        {"Doe^Jane", "P1", "1.2.3", "1.2.3.4"},
        {"Doe^Jane", "P1", "1.2.3", "1.2.3.5"},
        {"Doe^Jane", "P2", "1.2.3", "1.2.3.4"},
        {"Doe/Jane", "P1", "1.2.3", "1.2.3.4"},   // sanitises to the same readable text as above
        {"Doe\\Jane", "P1", "1.2.3", "1.2.3.4"},
        {"../../x", "..", "..", "../.."},
        {"/etc/passwd", "/", "/", "/"},
        {"name", "\"; drop table patient; --", "unknownStudy", "unknownSeries"},
        {std::string(400, 'A'), std::string(300, '9'), std::string(255, '1'), std::string(255, '2')},
        {std::string(400, 'A'), std::string(300, '9'), std::string(255, '1'), std::string(254, '2') + "3"},
        {"M\xC3\xBCller^J\xC3\xBCrgen", "\xE5\xB1\xB1\xE7\x94\xB0", "1.2", "1.2.1"},
        {"M\xC3\xBCller^J\xC3\xA4rgen", "\xE5\xB1\xB1\xE7\x94\xB0", "1.2", "1.2.1"},
        {"tab\there", "new\nline", "nul", "ctl\x01"},
        {"", "", "", ""},
        {"ab", "c", "1", "1"},
        {"a", "bc", "1", "1"},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        // Each folder must be relative, end in '/', have three safe levels, repeat exactly on a
        // second call and differ from every earlier case.
        std::string folder = dcmSDK::getDicomFolder(c[0], c[1], c[2], c[3]);
        SCOPED_TRACE(folder);
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.back(), '/');
        EXPECT_NE(folder.front(), '/');
        auto parts = levels(folder);
        ASSERT_EQ(parts.size(), 3u);
        for (const auto& p : parts) EXPECT_TRUE(safeLevel(p)) << p;
        EXPECT_EQ(folder, dcmSDK::getDicomFolder(c[0], c[1], c[2], c[3]));
        EXPECT_TRUE(seen.insert(folder).second) << "shared by two identifier sets";
    }
    // Same patient and study share the two upper levels.
    auto a = levels(dcmSDK::getDicomFolder("Doe^Jane", "P1", "1.2.3", "1.2.3.4"));
    auto b = levels(dcmSDK::getDicomFolder("Doe^Jane", "P1", "1.2.3", "1.2.3.5"));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_NE(a[2], b[2]);

    // The buffer overload writes the same text and returns false when it doesn't fit, as with 8
    // bytes here.
    char buf[1024];
    EXPECT_TRUE(dcmSDK::getDicomFolder("A", "B", "1", "2", buf, sizeof buf));
    EXPECT_EQ(std::string(buf), dcmSDK::getDicomFolder("A", "B", "1", "2"));
    char small[8];
    EXPECT_FALSE(dcmSDK::getDicomFolder("A", "B", "1", "2", small, sizeof small));
}

}  // namespace
