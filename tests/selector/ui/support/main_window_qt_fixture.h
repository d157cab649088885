// The Qt main window on a program folder of its own, shown offscreen, and its controls by name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "selector/support/program_folder.h"
#include "selector/ui/main_window_qt.h"

namespace selector::testing {

class MainWindowQtFixture : public ProgramFolderTest {
protected:
    void TearDown() override {
        Window.reset();
        ProgramFolderTest::TearDown();
    }
    TMainWindow& StartWindow() {
        Window = std::make_unique<TMainWindow>(Program.Path);
        Window->Form().ScreenInfo = {1024, 768, 96};
        Window->Create();
        Window->ShowMain();
        QApplication::processEvents();
        return *Window;
    }
    template <typename W>
    W* Child(const char* name) {
        W* child = Window->findChild<W*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    std::unique_ptr<TMainWindow> Window;
};

}  // namespace selector::testing
