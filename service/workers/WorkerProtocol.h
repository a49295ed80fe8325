#pragma once

#include "Decode.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace service {

// Frames on the pipes between the service and its decoder workers: a 4-byte length in
// host order, then that many bytes. A request frame holds the read mode byte and the
// picture; a reply frame holds an encoded DecodeResult.

QByteArray EncodeResult(const DecodeResult& result);
std::optional<DecodeResult> DecodeResultFrom(const QByteArray& bytes);

// Blocking frame I/O for the worker side. False on end of input or error.
bool ReadFrame(int fd, QByteArray& frame, std::size_t maxBytes);
bool WriteFrame(int fd, const QByteArray& frame);

enum class IoStatus { Done, Closed, TimedOut };

// Frame I/O for the service side, giving up at the deadline.
IoStatus WriteFrameUntil(int fd, const QByteArray& frame,
                         std::chrono::steady_clock::time_point deadline);
IoStatus ReadFrameUntil(int fd, QByteArray& frame, std::size_t maxBytes,
                        std::chrono::steady_clock::time_point deadline);

}  // namespace service
