#pragma once
// Every documented control keeps its numeric id as the dynamic property "controlId"; ids repeat
// between windows, so a control is looked up inside one window or sheet.
#include <QAction>
#include <QWidget>

namespace zadezi {

template <typename T = QWidget>
T* findControl(QObject* root, int id) {
  for (T* w : root->findChildren<T*>())
    if (w->property("controlId").toInt() == id) return w;
  return nullptr;
}

}  // namespace zadezi
