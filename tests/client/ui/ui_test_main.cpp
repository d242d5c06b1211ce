// Widget tests run inside one QApplication on the platform the environment names (off-screen).
#include <gtest/gtest.h>

#include <QApplication>

#include "client/ui/Looks.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vela::ui::ApplyStyleSheet(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
