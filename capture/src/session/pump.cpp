#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "capture/capture.hpp"
#include "capture/resample.hpp"
#include "capture/timeline.hpp"
#include "status_board.hpp"
#include "tap_keeper.hpp"

namespace capture::detail {

namespace {

using process_tap::SharedSampleBuffer;

// The pump's side of one turn: what it drained, resampled to 16 kHz, and from which taps.
class Drain {
 public:
  explicit Drain(double sample_rate) : resampler_(sample_rate), rate_(sample_rate) {}

  // Takes everything `buffer` holds into the turn's output; returns how many samples that gave.
  std::size_t take(SharedSampleBuffer& buffer) {
    if (buffer.sample_rate != rate_) {
      // A tap started again on an output of another rate: its stream starts afresh.
      rate_ = buffer.sample_rate;
      resampler_ = resample::Resampler(rate_);
    }
    {
      const std::lock_guard lock(buffer.mutex);
      taken_.swap(buffer.samples);
    }
    const std::size_t before = resampled_.size();
    resampler_.process(taken_, resampled_);
    // The buffer's vector starts from nothing again after each drain (the IO side grows it).
    std::vector<float>().swap(taken_);
    return resampled_.size() - before;
  }

  std::vector<float>& resampled() { return resampled_; }

 private:
  resample::Resampler resampler_;
  double rate_;
  std::vector<float> taken_;
  std::vector<float> resampled_;  // kept across turns so that, once grown, turns no longer allocate
};

bool alive(const SharedSampleBuffer& buffer) { return !buffer.device_lost.load(std::memory_order_acquire); }

void run_pump(PumpInputs& in) {
  Drain drain(in.buffer->sample_rate);
  Timeline timeline(in.started);
  bool awaiting = false;  // the current buffer is a restarted tap's, and has given nothing yet
  std::vector<std::shared_ptr<SharedSampleBuffer>> fresh;
  std::vector<std::int16_t> pcm, handed;
  for (;;) {
    in.clock->await_turn();
    // Read before draining: the turn that sees the flag still delivers what it drains.
    const bool stopping = in.stop_flag->load(std::memory_order_acquire);
    drain.resampled().clear();
    // Taps started since the last turn: each one's device started after the one before had
    // stopped (and its owed silence was paid), so their samples follow on in this order, and
    // the buffer they replace, drained after looking, is complete.
    in.handoff->take(fresh);
    std::size_t from_current = drain.take(*in.buffer);
    bool heard = from_current > 0 && alive(*in.buffer);
    for (auto& buffer : fresh) {
      in.buffer = std::move(buffer);
      awaiting = true;
      from_current = drain.take(*in.buffer);
      heard = heard || (from_current > 0 && alive(*in.buffer));
    }
    fresh.clear();

    using Source = Timeline::Source;
    Source source = Source::running;
    if (!alive(*in.buffer)) {
      source = Source::gone;
    } else if (awaiting) {
      source = from_current > 0 ? Source::resumed : Source::starting;
      awaiting = from_current == 0;
    }
    const auto now = in.clock->now();
    const auto& real = drain.resampled();
    const Timeline::Turn turn = timeline.plan(now, real.size(), source);
    in.board->after_turn(now, timeline, turn.silence, heard, source == Source::gone);
    resample::to_i16(std::span(real).subspan(turn.skip), pcm);
    std::span<const std::int16_t> out = pcm;
    if (turn.silence > 0) {
      handed.clear();
      if (turn.trailing) handed.insert(handed.end(), pcm.begin(), pcm.end());
      handed.resize(handed.size() + turn.silence, 0);
      if (!turn.trailing) handed.insert(handed.end(), pcm.begin(), pcm.end());
      out = handed;
    }
    if (!out.empty() && in.sink) in.sink(out);
    if (stopping) return;
  }
}

}  // namespace

std::thread spawn_pump(PumpInputs inputs) {
  return std::thread([inputs = std::move(inputs)]() mutable noexcept {
    try {
      run_pump(inputs);
    } catch (...) {
      // A pump that fails (out of memory, a sink that throws) just stops delivering;
      // stop() still joins it and tears the tap down.
    }
    // The sink and every reference are released here, before the thread ends, so a joined
    // pump holds nothing any more.
    inputs = PumpInputs{};
  });
}

}  // namespace capture::detail
