#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmarin {

// The error box's text: the message, with a full stop added when its last character comes after
// "." in code order.
QString ErrorBoxText(const QString& message);

// The application's error box: error icon, OK, titled with the application title.
void ShowErrorBox(QWidget* parent, const QString& message);

// Runs body; a failure escaping it is shown in the error box and goes no further.
void RunGuarded(QWidget* parent, const std::function<void()>& body) noexcept;

// A slot for connect(): runs the handler under RunGuarded, so no exception reaches Qt's event loop.
template <class Window>
auto Guarded(Window* window, void (Window::*handler)()) {
  return [window, handler] { RunGuarded(window, [window, handler] { (window->*handler)(); }); };
}

// The same for a handler of an object that is no window, its failures shown over parent.
template <class Object>
auto Guarded(QWidget* parent, Object* object, void (Object::*handler)()) {
  return [parent, object, handler] {
    RunGuarded(parent, [object, handler] { (object->*handler)(); });
  };
}

}  // namespace velmarin
