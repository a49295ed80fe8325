#pragma once

#include <QObject>

namespace velmarin {

// While it lives, mouse, wheel, key, touch, tablet and drop input is dropped before it reaches any
// window of the application. Everything else (painting, timers, sockets, close requests) goes on.
class UserInputBlocker : public QObject {
 public:
  UserInputBlocker();
  ~UserInputBlocker() override;
  UserInputBlocker(const UserInputBlocker&) = delete;
  UserInputBlocker& operator=(const UserInputBlocker&) = delete;

  static bool isUserInput(const QEvent* event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmarin
