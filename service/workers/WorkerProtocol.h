#pragma once

#include "Clock.h"
#include "Decode.h"
#include "WorkerSettings.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace service {

// Frames on the pipes between the service and its decoder workers: a 4-byte length in
// host order, then that many bytes. The first frame to a worker holds its settings, the
// first from it says it is ready; then a request frame holds the read mode byte and the
// picture, a reply frame an encoded DecodeResult.

// A request frame of this one byte asks a worker whether it answers; it replies kPong.
inline constexpr char kPing = '\xff';
inline constexpr char kPong[] = "pong";

QByteArray EncodeSettings(const WorkerSettings& settings);
std::optional<WorkerSettings> SettingsFrom(const QByteArray& bytes);

QByteArray EncodeResult(const DecodeResult& result);
std::optional<DecodeResult> DecodeResultFrom(const QByteArray& bytes);

// Blocking frame I/O for the worker side. False on end of input or error.
bool ReadFrame(int fd, QByteArray& frame, std::size_t maxBytes);
bool WriteFrame(int fd, const QByteArray& frame);

enum class IoStatus { Done, Closed, TimedOut };

// Frame I/O for the service side, giving up at the deadline.
IoStatus WriteFrameUntil(int fd, const QByteArray& frame, Clock::time_point deadline);
IoStatus ReadFrameUntil(int fd, QByteArray& frame, std::size_t maxBytes,
                        Clock::time_point deadline);

}  // namespace service
