// A temporary writable path with an archive folder below it, and helpers to generate
// series there, for the series tests.
#pragma once

#include "engine/Director.h"
#include "engine/Paths.h"
#include "framework/NSNotificationCenter.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

class SeriesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() /
               ("tw-series-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        engine::setWritablePath(root.string());
        writable = engine::getWritablePath();
        // Create the bus and let its start-up delay pass, so deliveries start at once.
        NSUI::NSNotificationCenter::getInstance();
        for (int i = 0; i < 3; ++i) frame(0.6f);
    }
    void TearDown() override {
        NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
        for (int i = 0; i < 50 && NSUI::NSNotificationCenter::getInstance()->pendingCount(); ++i) frame();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    static void frame(float dt = 0.016f) { engine::Director::getInstance()->stepFrame(dt); }

    // A series folder below the archive, with a trailing "/".
    std::string seriesFolder(const std::string& name) { return writable + "zv/dicom/" + name + "/"; }

    std::string generate(const std::string& name, const twgen::SeriesOptions& o,
                         std::vector<twgen::GeneratedFile>* files = nullptr) {
        std::string folder = seriesFolder(name);
        EXPECT_TRUE(twgen::writeSeries(o, folder.substr(0, folder.size() - 1), files));
        return folder;
    }

    // Steps frames until done() or a few seconds have passed.
    static bool waitFor(const std::function<bool()>& done, int seconds = 20) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static twgen::SeriesOptions ct(int slices = 12) {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = 32;
        o.rows = 32;
        o.slices = slices;
        o.sliceSpacing = 2.5;
        return o;
    }

    std::filesystem::path root;
    std::string writable;
};
