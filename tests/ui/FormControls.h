#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// The window's control of that name; a missing one ends the test run saying which.
template <class T>
T* Control(const QObject& form, const char* name) {
  T* found = form.findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("no control %s", name);
  return found;
}
