#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

// Opens the FIFO for writing after `after`, and closes it again: whoever waits in open() for a
// writer then goes on and reads its end. A test of code that must not wait on a FIFO so fails
// where the code does wait, rather than hanging. Stops when the thread is asked to.
inline std::jthread LateWriter(const QString& fifo,
                               std::chrono::milliseconds after = std::chrono::seconds(5)) {
  return std::jthread([path = QFile::encodeName(fifo), after](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // Wakes only when asked to stop, or when the time is up.
    stopped.wait_for(lock, stop, after, [] { return false; });
    // Succeeds only while a reader has it open, or waits to.
    while (!stop.stop_requested()) {
      const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}
