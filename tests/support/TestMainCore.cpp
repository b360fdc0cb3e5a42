// Test entry point of the core tests: a GUI application without widgets (images and fonts work,
// no window exists), headless unless the caller chose another Qt platform.
#include <QFont>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
