#pragma once

#include "HttpMessage.h"

#include <string>

namespace service {

// "2026-12-16T01:02:03.456Z 127.0.0.1:5000 POST /path 200 200 1234 42ms"
std::string AccessLogLine(const AccessRecord& record);

}  // namespace service
