/*
 * Shows the program's messages and questions as modal Qt boxes. Texts arrive in CP932 and are
 * converted to Qt strings, and parent() picks the window each box belongs to. The calls block in
 * exec() until the box closes, so a caller can use the answer, or go on, as soon as the call
 * returns.
 */
#include "QtOperator.h"

#include "WaitBox.h"
#include "app/Cp932.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace zadezi {
namespace {

QMessageBox::Icon qtIcon(Icon icon) {
  switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
  }
  // Reached by a value outside the enumeration; the box then has no icon.
  return QMessageBox::NoIcon;
}

// Dialog texts use CR LF like the rest of the program; Qt wants LF.
QString shown(const std::string& cp932) { return fromCp932(cp932).replace("\r\n", "\n"); }

}  // namespace

QWidget* QtOperator::parent() const {
  // A box opened while a modal dialog is up must belong to that dialog, or it could end up behind
  // it. Without one the owner is used, and a null owner gives a box with no parent.
  if (QWidget* active = QApplication::activeModalWidget()) return active;
  return owner_.data();
}

void QtOperator::message(const std::string& text, const std::string& caption, Icon icon) {
  QMessageBox box(qtIcon(icon), shown(caption), shown(text), QMessageBox::Ok, parent());
  box.exec();
}

void QtOperator::messageWithDetail(const std::string& text, const std::string& caption, Icon icon,
                                   const std::string& detail) {
  QMessageBox box(qtIcon(icon), shown(caption), shown(text), QMessageBox::Ok, parent());
  box.setDetailedText(shown(detail));
  box.exec();
}

bool QtOperator::ask(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) {
  auto set = buttons == Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                          : QMessageBox::Yes | QMessageBox::No;
  QMessageBox box(qtIcon(icon), shown(caption), shown(text), set, parent());
  int answer = box.exec();
  // Closing the box counts as Cancel or No, so it gives false.
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

OverwriteAnswer QtOperator::askOverwrite(const std::string& path) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8("上書き確認"),
                  fromCp932(path) + QString::fromUtf8("\nは既に存在します。上書きしますか？"),
                  QMessageBox::NoButton, parent());
  auto* overwrite = box.addButton(QString::fromUtf8("上書きする"), QMessageBox::AcceptRole);
  auto* overwriteAll = box.addButton(QString::fromUtf8("全て上書き"), QMessageBox::AcceptRole);
  auto* skip = box.addButton(QString::fromUtf8("上書きしない"), QMessageBox::RejectRole);
  auto* skipAll = box.addButton(QString::fromUtf8("全て上書きしない"), QMessageBox::RejectRole);
  auto* cancel = box.addButton(QString::fromUtf8("キャンセル"), QMessageBox::RejectRole);
  // Three buttons have the reject role, so Qt cannot choose the escape button itself. Naming it
  // makes Escape and the close box mean Cancel.
  box.setEscapeButton(cancel);
  box.exec();
  // With custom buttons the result of exec() does not identify the choice, so the clicked button
  // is compared instead.
  auto* clicked = box.clickedButton();
  if (clicked == overwrite) return OverwriteAnswer::Overwrite;
  if (clicked == overwriteAll) return OverwriteAnswer::OverwriteAll;
  if (clicked == skip) return OverwriteAnswer::Skip;
  if (clicked == skipAll) return OverwriteAnswer::SkipAll;
  return OverwriteAnswer::Cancel;
}

void QtOperator::waitBox(WaitBoxMode mode) {
  WaitBox box(mode, parent());
  box.exec();
}

}  // namespace zadezi
