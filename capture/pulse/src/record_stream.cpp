#include "record_stream.hpp"

#include <algorithm>
#include <chrono>

#include "capture/pulse_hal.hpp"

namespace capture::pulse {
namespace {

// Without ADJUST_LATENCY the fragment is only how much the server sends at once; with it the
// server sets the monitored sink's latency to the fragment, which wakes the sink, and every
// stream playing on it, that much more often for as long as we capture.
#ifdef HALVORINE_CAPTURE_ADJUST_LATENCY  // a build that measures the other choice
constexpr pa_stream_flags_t kRecordFlags = HALVORINE_CAPTURE_ADJUST_LATENCY ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_NOFLAGS;
#else
constexpr pa_stream_flags_t kRecordFlags = PA_STREAM_NOFLAGS;
#endif

}  // namespace

RecordStream::RecordStream(Key, std::shared_ptr<Connection> connection, SinkInfo sink, IoTarget target)
    : connection_(std::move(connection)), sink_(std::move(sink)), target_(target) {}

std::expected<std::unique_ptr<RecordStream>, hal::Status> RecordStream::open(std::shared_ptr<Connection> connection,
                                                                             const SinkInfo& sink,
                                                                             const std::string& name,
                                                                             std::chrono::milliseconds fragment,
                                                                             IoTarget target) {
  auto rs = std::make_unique<RecordStream>(Key{}, connection, sink, target);
  // The lock is released before `rs` can be destroyed on a failure path.
  const hal::Status st = [&]() -> hal::Status {
    Connection::Lock lock(*connection);
    pa_context* ctx = connection->context();
    const auto gone_or = [&](hal::Status otherwise) {
      return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)) ? otherwise : kServerGone;
    };

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels};
    rs->stream_.reset(pa_stream_new(ctx, name.empty() ? "capture" : name.c_str(), &spec, &sink.map));
    pa_stream* s = rs->stream_.get();
    if (!s) return gone_or(kStreamFailed);
    pa_stream_set_state_callback(s, on_state, rs.get());
    pa_stream_set_read_callback(s, on_read, rs.get());
    // PulseAudio documents overflows for playback only and its record streams drop
    // silently; a server that does report one for a record stream is heard.
    pa_stream_set_overflow_callback(s, on_overflow, rs.get());

    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(fragment).count();
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(usec), &spec));
    if (pa_stream_connect_record(s, sink.monitor.c_str(), &attr, kRecordFlags) < 0)
      return gone_or(kStreamFailed);
    if (hal::Status w = connection->wait([s] {
          const pa_stream_state_t state = pa_stream_get_state(s);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        }))
      return w;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return gone_or(kStreamFailed);

    // Some servers quietly connect a stream to another source when the one asked for is
    // not available; that would capture the wrong thing.
    const char* device = pa_stream_get_device_name(s);
    if (!device || sink.monitor != device) return kNoDevice;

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

RecordStream::~RecordStream() {
  Connection::Lock lock(*connection_);
  pending_.clear();
  pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  if (pa_stream* s = stream_.get()) {
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_overflow_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
  }
  stream_.reset();
}

void RecordStream::on_state(pa_stream* s, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  pa_threaded_mainloop_signal(me->connection_->loop(), 0);
  // Our own disconnect clears this callback first, so a stream that ends here was ended
  // by the server: killed, or gone with the server. libpulse fails every stream of a
  // failed context, so this also hears the connection drop.
  const bool dead = !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) ||
                    !PA_CONTEXT_IS_GOOD(pa_context_get_state(me->connection_->context()));
  if (me->running_ && dead && !me->lost_) {
    me->lost_ = true;
    if (me->target_.listeners) me->target_.listeners->notify(hal::kAudioDevicePropertyDeviceIsAlive);
  }
}

void RecordStream::on_overflow(pa_stream*, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (me->target_.listeners) me->target_.listeners->notify(hal::kAudioDeviceProcessorOverload);
}

void RecordStream::on_read(pa_stream* s, size_t, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
    // A hole (data lost on the server) comes as null data with a length. It is not
    // delivered, but the time stamps move past it, which is how the engine counts it.
    if (data) {
      me->deliver(data, bytes);
    } else {
      me->frames_ += static_cast<double>(bytes / (sizeof(float) * me->sink_.spec.channels));
    }
    pa_stream_drop(s);
  }
}

void RecordStream::deliver(const void* data, std::size_t bytes) {
  const std::uint32_t channels = sink_.spec.channels;
  hal::AudioBuffer buffer{channels, static_cast<std::uint32_t>(bytes), const_cast<void*>(data)};
  const hal::AudioBufferList input{1, &buffer};
  hal::AudioBufferList output{};
  const auto host = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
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
  track(pa_context_get_server_info(connection_->context(), on_server_info, this));
}

void RecordStream::on_server_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
    static_cast<RecordStream*>(self)->follow_default_sink();
}

void RecordStream::on_server_info(pa_context* c, const pa_server_info* info, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (info && info->default_sink_name && me->sink_.sink != info->default_sink_name)
    me->track(pa_context_get_sink_info_by_name(c, info->default_sink_name, on_sink_info, me));
}

void RecordStream::on_sink_info(pa_context* c, const pa_sink_info* info, int eol, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (eol != 0 || !info || !info->monitor_source_name || me->sink_.sink == info->name) return;
  if (pa_stream_get_state(me->stream_.get()) != PA_STREAM_READY) return;
  // The stream keeps its own rate and layout; the server converts from the new sink.
  me->track(pa_context_move_source_output_by_name(c, pa_stream_get_index(me->stream_.get()),
                                                   info->monitor_source_name, nullptr, nullptr));
  me->sink_.sink = info->name;
  me->sink_.monitor = info->monitor_source_name;
}

}  // namespace capture::pulse
