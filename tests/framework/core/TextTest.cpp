/*
 * Tests `formatText`, which formats printf-style, returns an empty string once the result is too
 * long, and gives each concurrent caller its own result. It also checks the pattern of the
 * `nowText` timestamp and the FNV-1a 64-bit hash that `fileKey` folds into 32 bits.
 */
#include "framework/NSText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using NSUI::fileKey;
using NSUI::formatText;

TEST(FormatText, FormatsAndGivesEmptyTextAboveTheLimit) {
    EXPECT_EQ(formatText("%s,%i,%i", "4,2", 1, 7), "4,2,1,7");
    // 65533 characters still come back whole, while one more, 65534, yields an empty string
    // instead of a cut-off one.
    std::string fits(65533, 'a');
    EXPECT_EQ(formatText("%s", fits.c_str()), fits);
    std::string over(65534, 'a');
    EXPECT_EQ(formatText("%s", over.c_str()), "");
}

TEST(FormatText, ConcurrentCallsKeepTheirOwnResults) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                // Each 3000-character result is unique to its thread and iteration, so any shared
                // buffer would show up as a mismatch.
                std::string expect = std::to_string(t) + "-" + std::to_string(i) + std::string(3000, 'x');
                if (formatText("%d-%d%s", t, i, std::string(3000, 'x').c_str()) != expect) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(NowText, HasTheStoredTimeFormat) {
    EXPECT_TRUE(std::regex_match(NSUI::nowText(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST(FileKey, FoldsTheFnv1aHash) {
    // FNV-1a 64 of "" is the offset basis; of "a" a well-known value.
    EXPECT_EQ(NSUI::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(NSUI::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    // `fileKey` XORs the high 32 bits of the hash into the low 32 bits and keeps the low half.
    EXPECT_EQ(fileKey("a"), static_cast<uint32_t>(0xaf63dc4c8601ec8cull ^ (0xaf63dc4c8601ec8cull >> 32)));
    EXPECT_NE(fileKey("/data/1.dcm"), fileKey("/data/2.dcm"));
}
