#include <exception>
#include <system_error>
#include <utility>

#include "capture/capture.hpp"

namespace capture {

CaptureSession::CaptureSession(hal::AudioHal& hal, process_tap::RawTap tap,
                               std::shared_ptr<std::atomic<bool>> stop_flag, std::thread pump)
    : hal_(&hal), tap_(std::move(tap)), stop_flag_(std::move(stop_flag)), pump_(std::move(pump)) {}

// std::optional's move leaves the source engaged, so the parts are taken out explicitly:
// a moved-from session must find nothing to stop.
CaptureSession::CaptureSession(CaptureSession&& other) noexcept
    : hal_(std::exchange(other.hal_, nullptr)),
      tap_(std::exchange(other.tap_, std::nullopt)),
      stop_flag_(std::move(other.stop_flag_)),
      pump_(std::exchange(other.pump_, std::nullopt)) {}

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept {
  if (this != &other) {
    stop_now();
    hal_ = std::exchange(other.hal_, nullptr);
    tap_ = std::exchange(other.tap_, std::nullopt);
    stop_flag_ = std::move(other.stop_flag_);
    pump_ = std::exchange(other.pump_, std::nullopt);
  }
  return *this;
}

CaptureSession::~CaptureSession() { stop_now(); }

CaptureReport CaptureSession::stop() && { return stop_now(); }

namespace {

CaptureReport report_of(const process_tap::SharedSampleBuffer& buffer, double sample_rate) {
  constexpr auto order = std::memory_order_acquire;
  return {.sample_rate = sample_rate,
          .dropped = buffer.lost.dropped.load(order),
          .gaps = buffer.lost.gaps.load(order),
          .overloads = buffer.lost.overloads.load(order),
          .device_lost = buffer.device_lost.load(order)};
}

}  // namespace

CaptureReport CaptureSession::stop_now() noexcept {
  CaptureReport report;
  if (stop_flag_) stop_flag_->store(true, std::memory_order_release);
  if (auto pump = std::exchange(pump_, std::nullopt); pump && pump->joinable()) {
    try {
      pump->join();
    } catch (const std::system_error&) {
      // Only a sink that stops its own session gets here (joining itself); the pump
      // leaves after this turn on its own, holding its own buffer reference.
      pump->detach();
    }
  }
  if (auto tap = std::exchange(tap_, std::nullopt)) {
    // Read once the device has stopped and its listeners are gone, so nothing more can
    // be counted; this reference lets the teardown run its order and still be read after.
    const auto buffer = tap->buffer;
    const double rate = tap->sample_rate;
    process_tap::teardown(*hal_, std::move(*tap));
    report = report_of(*buffer, rate);
  }
  stop_flag_.reset();
  return report;
}

namespace detail {

Result<CaptureSession> start_with(hal::AudioHal& hal, const process_tap::TapNames& names,
                                  std::optional<std::string> target, FrameSink sink,
                                  DeviceLostHandler on_device_lost, PumpSpawner spawn) {
  auto buffer = std::make_shared<process_tap::SharedSampleBuffer>();
  buffer->on_device_lost = std::move(on_device_lost);
  auto tap = process_tap::RawTap::start(hal, names, std::move(target), buffer);
  if (!tap) return std::unexpected(std::move(tap.error()));

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::thread pump;
  try {
    pump = spawn(stop_flag, std::move(buffer), tap->sample_rate, std::move(sink));
  } catch (const std::exception& e) {
    // Thread creation failed (std::system_error, or std::bad_alloc for its state).
    process_tap::teardown(hal, std::move(*tap));
    return std::unexpected(std::string("could not start the pump thread: ") + e.what());
  }
  return CaptureSession(hal, std::move(*tap), std::move(stop_flag), std::move(pump));
}

}  // namespace detail

Result<CaptureSession> start(hal::AudioHal& hal, const process_tap::TapNames& names,
                             std::optional<std::string> target, FrameSink sink,
                             DeviceLostHandler on_device_lost) {
  return detail::start_with(hal, names, std::move(target), std::move(sink), std::move(on_device_lost), &spawn_pump);
}

}  // namespace capture
