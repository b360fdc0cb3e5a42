// Test entry point: headless unless the caller chose another Qt platform, one QApplication for
// the whole program so window tests and core tests can share a binary.
#include <QApplication>
#include <QFont>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
