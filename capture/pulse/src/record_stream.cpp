#include "record_stream.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "capture/pulse_hal.hpp"

namespace capture::pulse {
namespace {

// How long after a switch of default sink the new stream is held to the old one's cadence.
constexpr auto kSettling = std::chrono::seconds(1);

// Without ADJUST_LATENCY the fragment is only how much the server sends at once; with it the
// server sets the monitored sink's latency to the fragment, which wakes the sink, and every
// stream playing on it, that much more often for as long as we capture.
#ifdef HALVORINE_CAPTURE_ADJUST_LATENCY  // a build that measures the other choice
constexpr pa_stream_flags_t kLatencyFlags = HALVORINE_CAPTURE_ADJUST_LATENCY ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_NOFLAGS;
#else
constexpr pa_stream_flags_t kLatencyFlags = PA_STREAM_NOFLAGS;
#endif
// Never moved: a server that loses the sink would otherwise carry the stream over to another
// source, and the one left may be the room's microphone.
constexpr auto kRecordFlags = static_cast<pa_stream_flags_t>(kLatencyFlags | PA_STREAM_DONT_MOVE);

}  // namespace

RecordStream::RecordStream(Key, std::shared_ptr<Connection> connection, const SinkInfo& sink, std::string name,
                           std::chrono::milliseconds fragment, IoTarget target)
    : connection_(std::move(connection)),
      spec_{PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels},
      map_(sink.map),
      name_(name.empty() ? "capture" : std::move(name)),
      fragment_(fragment),
      target_(std::move(target)) {}

std::expected<std::unique_ptr<RecordStream>, hal::Status> RecordStream::open(std::shared_ptr<Connection> connection,
                                                                             const SinkInfo& sink,
                                                                             const std::string& name,
                                                                             std::chrono::milliseconds fragment,
                                                                             IoTarget target) {
  auto rs = std::make_unique<RecordStream>(Key{}, connection, sink, name, fragment, std::move(target));
  // The lock is released before `rs` can be destroyed on a failure path.
  const hal::Status st = [&]() -> hal::Status {
    Connection::Lock lock(*connection);
    pa_context* ctx = connection->context();
    if (hal::Status connected = rs->connect(rs->current_, sink.sink, sink.monitor)) return connected;
    pa_stream* s = rs->current_.stream.get();
    if (hal::Status w = connection->wait([s] {
          const pa_stream_state_t state = pa_stream_get_state(s);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        }))
      return w;
    if (pa_stream_get_state(s) != PA_STREAM_READY)
      return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)) ? kStreamFailed : kServerGone;

    // Some servers quietly connect a stream to another source when the one asked for is
    // not available; that would capture the wrong thing.
    if (!rs->on_its_monitor(rs->current_)) return kNoDevice;

    pa_context_set_subscribe_callback(ctx, on_server_event, rs.get());
    if (hal::Status sub = connection->complete(OperationPtr(
            pa_context_subscribe(ctx, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))))
      return sub;
    // The default may have changed between the tap's lookup and the subscription.
    rs->follow_default_sink();
    rs->running_ = true;
    return hal::kNoError;
  }();
  if (st != hal::kNoError) return std::unexpected(st);
  return rs;
}

hal::Status RecordStream::connect(Leg& leg, const std::string& sink, const std::string& monitor) {
  pa_context* ctx = connection_->context();
  const auto gone_or = [&](hal::Status otherwise) {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)) ? otherwise : kServerGone;
  };
  leg = Leg{StreamPtr(pa_stream_new(ctx, name_.c_str(), &spec_, &map_)), sink, monitor};
  pa_stream* s = leg.stream.get();
  if (!s) return gone_or(kStreamFailed);
  pa_stream_set_state_callback(s, on_state, this);
  pa_stream_set_read_callback(s, on_read, this);
  pa_stream_set_moved_callback(s, on_moved, this);
  // PulseAudio documents overflows for playback only and its record streams drop
  // silently; a server that does report one for a record stream is heard.
  pa_stream_set_overflow_callback(s, on_overflow, this);

  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(fragment_).count();
  pa_buffer_attr attr{};
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(usec), &spec_));
  if (pa_stream_connect_record(s, monitor.c_str(), &attr, kRecordFlags) < 0) {
    close(leg);
    return gone_or(kStreamFailed);
  }
  return hal::kNoError;
}

void RecordStream::close(Leg& leg) {
  if (pa_stream* s = leg.stream.get()) {
    // Unhooked first, so that our own disconnect is not taken for the server ending it.
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_moved_callback(s, nullptr, nullptr);
    pa_stream_set_overflow_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
    closed_.push_back(std::move(leg.stream));
  }
  leg = Leg{};
}

void RecordStream::lost(Leg& leg) {
  close(leg);
  // A stream on the new default sink may still take over; without one, the capture is over.
  if (current_ || next_ || dead_) return;
  dead_ = true;
  if (target_.listeners) target_.listeners->notify(hal::kAudioDevicePropertyDeviceIsAlive);
}

bool RecordStream::on_its_monitor(const Leg& leg) const {
  const char* device = leg ? pa_stream_get_device_name(leg.stream.get()) : nullptr;
  return device && leg.monitor == device;
}

RecordStream::Leg* RecordStream::leg_of(pa_stream* s) {
  if (s && current_.stream.get() == s) return &current_;
  if (s && next_.stream.get() == s) return &next_;
  return nullptr;
}

RecordStream::~RecordStream() {
  Connection::Lock lock(*connection_);
  pending_.clear();
  pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  close(current_);
  close(next_);
  closed_.clear();
}

void RecordStream::on_state(pa_stream* s, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  pa_threaded_mainloop_signal(me->connection_->loop(), 0);
  Leg* leg = me->leg_of(s);
  // Until open has returned, it watches the state itself.
  if (!leg || !me->running_) return;
  // A stream ending here was ended by the server: killed, or gone with the server (libpulse
  // fails every stream of a failed context, so this also hears the connection drop).
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (!PA_STREAM_IS_GOOD(state) || (state == PA_STREAM_READY && !me->on_its_monitor(*leg))) {
    me->lost(*leg);
  } else if (state == PA_STREAM_READY && leg == &me->next_) {
    me->next_ready_at_ = std::chrono::steady_clock::now();
  }
}

void RecordStream::on_moved(pa_stream* s, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (Leg* leg = me->leg_of(s); leg && !me->on_its_monitor(*leg)) me->lost(*leg);
}

void RecordStream::on_overflow(pa_stream*, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (me->target_.listeners) me->target_.listeners->notify(hal::kAudioDeviceProcessorOverload);
}

void RecordStream::on_read(pa_stream* s, size_t, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  Leg* leg = me->leg_of(s);
  if (!leg) return;
  // What a stream reads is heard only while it sits on the monitor it was opened on: never
  // anything a server moved it to.
  if (!me->on_its_monitor(*leg)) {
    me->lost(*leg);
    return;
  }
  const std::size_t frame_bytes = sizeof(float) * me->spec_.channels;
  const double rate = me->spec_.rate;
  const auto now = std::chrono::steady_clock::now();
  if (leg == &me->next_) {
    // The new default sink's stream delivers: it takes over from here. Both ran since it
    // began, so its first frames are time the old one has covered up to its last chunk.
    const double covered = std::chrono::duration<double>(me->delivered_at_ - me->next_ready_at_).count() * rate;
    me->overlap_ = me->current_ ? static_cast<std::size_t>(std::max(covered, 0.0)) : 0;
    // The count goes on where the old stream's chunks stood before the switch.
    me->cadence_ = me->cadence_before_switch_;
    me->settled_at_ = now + kSettling;
    me->close(me->current_);
    me->current_ = std::exchange(me->next_, Leg{});
  }
  // A server may send a cycle early while a stream moves between sinks (PipeWire does, on the
  // sink left or the one joined), and the count would stay that much ahead of the clock for
  // good. Until the switch has settled, what puts it ahead of the old stream's cadence is
  // taken as covered too.
  if (now < me->settled_at_ && me->cadence_) {
    const double ahead = me->frames_ + static_cast<double>(pa_stream_readable_size(s) / frame_bytes) -
                         std::chrono::duration<double>(now - *me->cadence_).count() * rate;
    me->overlap_ = std::max(me->overlap_, static_cast<std::size_t>(std::max(ahead, 0.0)));
  }
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
    const std::size_t frames = bytes / frame_bytes;
    const std::size_t skip = std::min(me->overlap_, frames);
    me->overlap_ -= skip;
    // A hole (data lost on the server) comes as null data with a length. It is not
    // delivered, but the time stamps move past it, which is how the engine counts it.
    if (!data) {
      me->frames_ += static_cast<double>(frames - skip);
    } else if (frames > skip) {
      me->deliver(static_cast<const char*>(data) + skip * frame_bytes, (frames - skip) * frame_bytes);
    }
    pa_stream_drop(s);
  }
  // Where the count's first frame sits on the clock, going by this chunk. Servers deliver
  // late, not early, so the earliest such point is the count's cadence.
  const auto first = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(me->frames_ / rate));
  if (!me->cadence_ || first < *me->cadence_) me->cadence_ = first;
}

void RecordStream::deliver(const void* data, std::size_t bytes) {
  const std::uint32_t channels = spec_.channels;
  hal::AudioBuffer buffer{channels, static_cast<std::uint32_t>(bytes), const_cast<void*>(data)};
  const hal::AudioBufferList input{1, &buffer};
  hal::AudioBufferList output{};
  delivered_at_ = std::chrono::steady_clock::now();
  const auto host = std::chrono::duration_cast<std::chrono::nanoseconds>(delivered_at_.time_since_epoch());
  const hal::AudioTimeStamp now{frames_, static_cast<std::uint64_t>(host.count()),
                                hal::kAudioTimeStampSampleTimeValid | hal::kAudioTimeStampHostTimeValid};
  target_.proc(target_.device, &now, &input, &now, &output, &now, target_.client_data);
  frames_ += static_cast<double>(bytes / (sizeof(float) * channels));
}

void RecordStream::track(pa_operation* op) {
  std::erase_if(pending_, [](const OperationPtr& p) { return pa_operation_get_state(p.get()) != PA_OPERATION_RUNNING; });
  if (op) pending_.emplace_back(op);
}

void RecordStream::follow_default_sink() {
  // Not inside any stream's callback here, so the streams closed so far can go.
  closed_.clear();
  track(pa_context_get_server_info(connection_->context(), on_server_info, this));
}

void RecordStream::on_server_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
  auto* me = static_cast<RecordStream*>(self);
  // Taken at the first word of a change, before the server moves any stream.
  if (!me->next_) me->cadence_before_switch_ = me->cadence_;
  me->follow_default_sink();
}

void RecordStream::on_server_info(pa_context* c, const pa_server_info* info, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (!info || !info->default_sink_name || me->dead_) return;
  const std::string wanted = info->default_sink_name;
  if (me->current_ && me->current_.sink == wanted) {
    me->close(me->next_);  // back to where we are before the other one took over
    return;
  }
  if (me->next_ && me->next_.sink == wanted) return;
  me->track(pa_context_get_sink_info_by_name(c, wanted.c_str(), on_sink_info, me));
}

void RecordStream::on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (eol != 0 || !info || !info->monitor_source_name || me->dead_) return;
  if ((me->current_ && me->current_.sink == info->name) || (me->next_ && me->next_.sink == info->name)) return;
  // The new stream keeps the capture's own rate and layout; the server converts from the new sink.
  me->close(me->next_);
  if (me->connect(me->next_, info->name, info->monitor_source_name) != hal::kNoError && !me->current_) {
    me->lost(me->next_);
  }
}

}  // namespace capture::pulse
