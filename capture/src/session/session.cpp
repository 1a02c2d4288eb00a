#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "capture/capture.hpp"
#include "status_board.hpp"
#include "tap_keeper.hpp"

namespace capture {

CaptureSession::CaptureSession(std::shared_ptr<detail::TapKeeper> keeper, std::shared_ptr<detail::StatusBoard> board,
                               std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<PumpClock> clock,
                               std::thread pump, std::thread keeper_thread)
    : keeper_(std::move(keeper)), board_(std::move(board)), stop_flag_(std::move(stop_flag)),
      clock_(std::move(clock)), pump_(std::move(pump)), keeper_thread_(std::move(keeper_thread)) {}

// std::optional's move leaves the source engaged, so the parts are taken out explicitly:
// a moved-from session must find nothing to stop.
CaptureSession::CaptureSession(CaptureSession&& other) noexcept
    : keeper_(std::move(other.keeper_)),
      board_(std::move(other.board_)),
      stop_flag_(std::move(other.stop_flag_)),
      clock_(std::move(other.clock_)),
      pump_(std::exchange(other.pump_, std::nullopt)),
      keeper_thread_(std::exchange(other.keeper_thread_, std::nullopt)) {}

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept {
  if (this != &other) {
    stop_now();
    keeper_ = std::move(other.keeper_);
    board_ = std::move(other.board_);
    stop_flag_ = std::move(other.stop_flag_);
    clock_ = std::move(other.clock_);
    pump_ = std::exchange(other.pump_, std::nullopt);
    keeper_thread_ = std::exchange(other.keeper_thread_, std::nullopt);
  }
  return *this;
}

CaptureSession::~CaptureSession() { stop_now(); }

CaptureReport CaptureSession::stop() && { return stop_now(); }

CaptureStatus CaptureSession::status() const { return board_ ? board_->snapshot() : CaptureStatus{}; }

namespace {

void join(std::optional<std::thread>& thread) {
  auto taken = std::exchange(thread, std::nullopt);
  if (!taken || !taken->joinable()) return;
  try {
    taken->join();
  } catch (const std::system_error&) {
    // Only a sink that stops its own session gets here (joining itself); the pump leaves
    // after this turn on its own, holding its own references.
    taken->detach();
  }
}

std::uint64_t whole(double samples) { return static_cast<std::uint64_t>(std::llround(samples)); }

}  // namespace

CaptureReport CaptureSession::stop_now() noexcept {
  if (!keeper_) return {};
  if (stop_flag_) stop_flag_->store(true, std::memory_order_release);
  keeper_->stop();
  if (clock_) clock_->release();
  // The pump first, so that the IO side keeps appending while it delivers its last turn;
  // the keeper may still be inside one try at a new tap.
  join(pump_);
  join(keeper_thread_);
  const auto losses = keeper_->finish();
  const auto totals = board_->totals();
  keeper_.reset();
  stop_flag_.reset();
  clock_.reset();
  return {.delivered = totals.delivered,
          .dropped = whole(losses.dropped),
          .gaps = whole(losses.gaps),
          .undelivered = totals.undelivered,
          .late = totals.late,
          .overloads = losses.overloads,
          .interruptions = totals.interruptions,
          .devices_lost = losses.devices_lost};
}

namespace detail {

Result<CaptureSession> start_with(hal::AudioHal& hal, const process_tap::TapNames& names,
                                  std::optional<std::string> target, FrameSink sink, PumpSpawner spawn,
                                  std::shared_ptr<PumpClock> clock) {
  if (!clock) clock = steady_pump_clock();
  auto board = std::make_shared<StatusBoard>();
  auto handoff = std::make_shared<TapHandoff>();
  auto keeper = std::make_shared<TapKeeper>(hal, names, std::move(target), board, handoff, clock);
  const auto started = clock->now();
  auto buffer = keeper->start_first();
  if (!buffer) return std::unexpected(std::move(buffer.error()));

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::thread pump;
  try {
    pump = spawn({.stop_flag = stop_flag,
                  .buffer = std::move(*buffer),
                  .handoff = handoff,
                  .board = board,
                  .clock = clock,
                  .started = started,
                  .sink = std::move(sink)});
  } catch (const std::exception& e) {
    // Thread creation failed (std::system_error, or std::bad_alloc for its state).
    keeper->finish();
    return std::unexpected(std::string("could not start the pump thread: ") + e.what());
  }
  std::thread keeper_thread;
  try {
    keeper_thread = std::thread([keeper] { keeper->run(); });
  } catch (const std::exception& e) {
    stop_flag->store(true, std::memory_order_release);
    clock->release();
    pump.join();
    keeper->finish();
    return std::unexpected(std::string("could not start the capture's keeper thread: ") + e.what());
  }
  return CaptureSession(std::move(keeper), std::move(board), std::move(stop_flag), std::move(clock), std::move(pump),
                        std::move(keeper_thread));
}

}  // namespace detail

Result<CaptureSession> start(hal::AudioHal& hal, const process_tap::TapNames& names,
                             std::optional<std::string> target, FrameSink sink, std::shared_ptr<PumpClock> clock) {
  return detail::start_with(hal, names, std::move(target), std::move(sink), &detail::spawn_pump, std::move(clock));
}

}  // namespace capture
