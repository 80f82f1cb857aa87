// A fresh writable path for one test, and a settings store that starts empty there.
#pragma once

#include "engine/Paths.h"
#include "engine/UserDefault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarnwick-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        engine::UserDefault::destroyInstance();
        engine::setWritablePath(home_);
    }
    void TearDown() override {
        engine::UserDefault::destroyInstance();
        engine::setWritablePath("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // Forgets the in-memory store, as a new process would start.
    void restart() { engine::UserDefault::destroyInstance(); }

    std::string home_;
};
