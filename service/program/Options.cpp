#include "Options.h"

#include "ClientAddress.h"
#include "WorkerProcess.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

namespace service {

const char kUsage[] =
    "Usage: velmarin-decoder [options]\n"
    "Decodes QR codes and barcodes in pictures posted to /qrcode/deqrByImages.shtml.\n"
    "\n"
    "  --listen HOST:PORT         address to listen on (default 127.0.0.1:8080; port 0 picks\n"
    "                             a free one)\n"
    "  --threads N                decoder worker processes (default: number of cores)\n"
    "  --max-upload-mib N         largest upload accepted, in MiB (default 20)\n"
    "  --max-megapixels N         largest picture decoded, in megapixels (default 50)\n"
    "  --read-timeout-ms N        time for a whole request to arrive (default 30000)\n"
    "  --first-byte-timeout-ms N  time a new connection may stay silent (default 5000)\n"
    "  --decode-timeout-ms N      time limit of one decode (default 10000)\n"
    "  --worker-memory-mib N      address space of each decoder worker, in MiB (default 2048)\n"
    "  --worker-resident-mib N    resident memory a decoder worker may keep after a picture;\n"
    "                             one above it is replaced (default: half the address space)\n"
    "  --max-connections N        connections open at once; more wait to be accepted\n"
    "                             (default 1024)\n"
    "  --max-body-memory-mib N    request bodies held in memory at once, in MiB; beyond it\n"
    "                             uploads get 503 (default 256)\n"
    "  --max-queued-uploads N     uploads that may wait for a free decoder; beyond them\n"
    "                             uploads get 503 (default 64)\n"
    "  --max-queue-wait-ms N      time an upload may wait for a free decoder, then 503\n"
    "                             (default 5000)\n"
    "  --max-client-share PERCENT share of the decoders and of the waiting places one client\n"
    "                             address may hold (default 50, at least one of each)\n"
    "  --trusted-proxy ADDR       a proxy whose X-Forwarded-For names the client, such as\n"
    "                             nginx before the service; repeatable (default: none)\n"
    "  --idle-exit SECONDS        exit after that long without a connection (default: never)\n"
    "\n"
    "Started by systemd with a listening socket (LISTEN_FDS), it serves on that socket and\n"
    "ignores --listen.\n"
    "\n"
    "  --help                     show this help\n"
    "  --version                  show the version\n";

namespace {

template <typename T>
bool ParseNumber(std::string_view text, T min, T max, T& out) {
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

bool ParseListen(std::string_view text, Options& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  options.host = host;
  return ParseNumber(text.substr(colon + 1), 0, 65535, options.port);
}

}  // namespace

DecodeLimits Options::decodeLimits() const {
  DecodeLimits limits;
  limits.maxUploadBytes = maxUploadMib << 20;
  limits.maxPixels = maxMegapixels * 1'000'000;
  limits.decodeTimeout = std::chrono::milliseconds(decodeTimeoutMs);
  limits.workerMemoryMib = workerMemoryMib;
  limits.workerResidentMib = workerResidentMib;
  return limits;
}

std::optional<std::string> ParseOptions(int argc, char** argv, Options& options) {
  options.threads = int(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inlineValue;
    if (const size_t eq = arg.find('='); arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const auto value = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    const auto bad = [&](std::string_view what) {
      return "velmarin-decoder: " + std::string(what) + " " + std::string(arg);
    };
    // Reads a number from `low` to `high` into `field`; the complaint names the range, or
    // `unit` where one is given.
    const auto number = [&]<typename T>(T& field, T low, T high,
                                        std::string_view unit = {}) -> std::optional<std::string> {
      if (const auto v = value(); v && ParseNumber(*v, low, high, field)) return std::nullopt;
      if (!unit.empty()) return bad("expects a number of " + std::string(unit) + " after");
      return bad("expects a number from " + std::to_string(low) + " to " + std::to_string(high) +
                 " after");
    };
    std::optional<std::string> complaint;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == kWorkerFlag) {
      options.worker = true;
    } else if (arg == "--listen") {
      const auto v = value();
      if (!v || !ParseListen(*v, options)) return bad("expects HOST:PORT after");
    } else if (arg == "--threads") {
      complaint = number(options.threads, 1, 256);
    } else if (arg == "--max-upload-mib") {
      complaint = number(options.maxUploadMib, std::size_t{1}, std::size_t{1024});
    } else if (arg == "--max-megapixels") {
      complaint = number(options.maxMegapixels, std::int64_t{1}, std::int64_t{1000});
    } else if (arg == "--first-byte-timeout-ms") {
      complaint = number(options.firstByteTimeoutMs, 1, 3'600'000, "milliseconds");
    } else if (arg == "--read-timeout-ms") {
      complaint = number(options.readTimeoutMs, 1, 3'600'000, "milliseconds");
    } else if (arg == "--decode-timeout-ms") {
      complaint = number(options.decodeTimeoutMs, 1, 3'600'000, "milliseconds");
    } else if (arg == "--worker-memory-mib") {
      complaint = number(options.workerMemoryMib, std::size_t{64}, std::size_t{1 << 20});
    } else if (arg == "--worker-resident-mib") {
      complaint = number(options.workerResidentMib, std::size_t{1}, std::size_t{1 << 20});
    } else if (arg == "--test-forbidden-calls") {
      options.testForbiddenCalls = true;
    } else if (arg == "--max-connections") {
      complaint = number(options.maxConnections, std::size_t{1}, std::size_t{1'000'000});
    } else if (arg == "--max-body-memory-mib") {
      complaint = number(options.maxBodyMemoryMib, std::size_t{1}, std::size_t{1'048'576});
    } else if (arg == "--max-queued-uploads") {
      complaint = number(options.maxQueuedUploads, std::size_t{0}, std::size_t{1'000'000});
    } else if (arg == "--max-queue-wait-ms") {
      complaint = number(options.maxQueueWaitMs, 1, 3'600'000, "milliseconds");
    } else if (arg == "--max-client-share") {
      complaint = number(options.maxClientSharePercent, 1, 100);
    } else if (arg == "--trusted-proxy") {
      const auto v = value();
      const auto address = v ? CanonicalAddress(*v) : std::nullopt;
      if (!address) return bad("expects an IPv4 or IPv6 address after");
      options.trustedProxies.push_back(*address);
    } else if (arg == "--idle-exit") {
      complaint = number(options.idleExitSeconds, 1, 30 * 86'400, "seconds");
    } else if (arg == "--test-hold-decode-ms") {
      complaint = number(options.testHoldDecodeMs, 0, 3'600'000, "milliseconds");
    } else {
      return "velmarin-decoder: unknown option " + std::string(argv[i]);
    }
    if (complaint) return complaint;
    if (inlineValue && (arg == "--help" || arg == "--version" || arg == kWorkerFlag ||
                        arg == "--test-forbidden-calls"))
      return bad("takes no value:");
  }
  return std::nullopt;
}

}  // namespace service
