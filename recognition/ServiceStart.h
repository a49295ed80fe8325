#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace recognition {

// Whether "host:port" names this machine's loopback: 127.0.0.0/8, ::1 or localhost. Only there
// may the window start the decoding service itself.
bool IsLoopbackHost(const QString& host);

// The decoding service program: the one in folder (the window's own), else the one on PATH.
// Empty when there is neither.
QString FindServiceProgram(const QString& folder);

struct ServiceStartOptions {
  QString host;     // "host:port" it is to listen on
  QString program;  // the decoding service's program
  QString logPath;  // its standard output and error, written anew
  std::chrono::milliseconds readyTimeout{15000};
  // Called between short slices of the wait; returning false gives it up with UploadAbandoned.
  std::function<bool()> waitHook;
};

// Starts the decoding service in a session of its own, detached from the caller, on the host
// with --idle-exit 600, and waits until GET /healthz answers. Throws UploadError saying why
// (in Chinese, a clause without a full stop) when it cannot start or does not answer in time.
void StartService(const ServiceStartOptions& options);

}  // namespace recognition
