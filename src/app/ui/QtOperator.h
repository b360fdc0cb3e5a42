/*
 * Implements the Operator interface on top of one piece of state, the owner window, which serves
 * as parent when no modal dialog is active.
 */
#pragma once
// The real Operator: Qt message boxes with the program's captions, icons and buttons.
#include "app/Operator.h"

#include <QPointer>
#include <QWidget>

namespace zadezi {

class QtOperator final : public Operator {
 public:
  explicit QtOperator(QWidget* owner = nullptr) : owner_(owner) {}
  // Takes effect from the next box on.
  void setOwner(QWidget* owner) { owner_ = owner; }

  void message(const std::string& text, const std::string& caption, Icon icon) override;
  void messageWithDetail(const std::string& text, const std::string& caption, Icon icon,
                         const std::string& detail) override;
  bool ask(const std::string& text, const std::string& caption, Icon icon,
           Buttons buttons = Buttons::YesNo) override;
  OverwriteAnswer askOverwrite(const std::string& path) override;
  void waitBox(WaitBoxMode mode) override;

 private:
  QWidget* parent() const;
  // Becomes null when the widget is destroyed, so a later box gets no parent instead of a dangling
  // pointer.
  QPointer<QWidget> owner_;
};

}  // namespace zadezi
