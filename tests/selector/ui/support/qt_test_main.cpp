// The main of the Qt tests: one application on the offscreen platform for all of them.
#include <gtest/gtest.h>

#include <QApplication>

#include "selector/ui/qt_base.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    selector::InstallQtBase();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
