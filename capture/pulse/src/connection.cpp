/*
 * Runs a PulseAudio context on a threaded mainloop and turns libpulse's asynchronous requests into
 * calls that block for a bounded time. Opening starts the loop thread, connects and waits for the
 * context to become ready; each later lookup sends a query, sleeps, and reads what its callback
 * left in a Reply on the caller's stack. Callbacks run on the loop thread with the loop's lock
 * held, and a waiter gives up that lock only while asleep, so the state they share needs no
 * atomics. Callers of the lookups must therefore hold the lock and must not be on the loop thread.
 */
#include "connection.hpp"

#include <optional>

#include "capture/pulse_hal.hpp"

namespace capture::pulse {
namespace {

void signal_loop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

struct Deadline {
  pa_threaded_mainloop* loop;
  bool expired = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->expired = true;
  pa_threaded_mainloop_signal(d->loop, 0);
}

// The map must describe as many channels as the spec: 2 channels with a 6-channel map is refused,
// which sink() reports as kBadFormat.
bool usable(const pa_sample_spec& spec, const pa_channel_map& map) {
  return spec.rate > 0 && spec.channels > 0 && spec.channels <= PA_CHANNELS_MAX && map.channels == spec.channels;
}

}  // namespace

Connection::Connection(Key, MainloopPtr loop, ContextPtr context, std::chrono::milliseconds timeout)
    : loop_(std::move(loop)), context_(std::move(context)), timeout_(timeout) {}

Connection::~Connection() {
  {
    Lock lock(*this);
    // Callbacks are cleared first, so the state change caused by the disconnect reaches nobody.
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
    pa_context_disconnect(context_.get());
  }
  // Stop the thread before the context goes, so no callback runs during the release.
  pa_threaded_mainloop_stop(loop_.get());
  context_.reset();
}

std::expected<std::shared_ptr<Connection>, hal::Status> Connection::open(const std::string& client_name,
                                                                        const std::string& server,
                                                                        std::chrono::milliseconds timeout) {
  MainloopPtr loop(pa_threaded_mainloop_new());
  if (!loop) return std::unexpected(kNoServer);
  // The loop thread is not running yet, so the context can be set up without the lock.
  ContextPtr context(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), client_name.c_str()));
  if (!context) return std::unexpected(kNoServer);
  pa_context_set_state_callback(context.get(), signal_loop, loop.get());
  if (pa_threaded_mainloop_start(loop.get()) < 0) return std::unexpected(kNoServer);

  // From here the destructor takes care of stopping the thread.
  auto c = std::make_shared<Connection>(Key{}, std::move(loop), std::move(context), timeout);
  // Declared after c, so an error return unlocks before c is destroyed; the destructor takes the
  // lock itself and must join the thread without holding it.
  Lock lock(*c);
  if (pa_context_connect(c->context(), server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0)
    return std::unexpected(kNoServer);
  hal::Status st = c->wait([&] { return pa_context_get_state(c->context()) == PA_CONTEXT_READY; });
  // A context that fails before it was ever ready means no server was reached; a timeout passes
  // through unchanged.
  if (st == kServerGone) return std::unexpected(kNoServer);
  if (st != hal::kNoError) return std::unexpected(st);
  return c;
}

// Sleeps until done(arg) holds, testing it again after every signal, since signals may concern
// something else. One deadline covers the whole wait: 3000 ms becomes 3,000,000 µs from now, and
// wake-ups do not extend it. done is tested first, so a reply that arrives together with the
// deadline still counts.
hal::Status Connection::wait_impl(bool (*done)(void*), void* arg) {
  Deadline deadline{loop_.get()};
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count();
  pa_time_event* timer =
      pa_context_rttime_new(context_.get(), pa_rtclock_now() + static_cast<pa_usec_t>(usec), on_deadline, &deadline);
  const auto free_timer = [&] {
    if (timer) pa_threaded_mainloop_get_api(loop_.get())->time_free(timer);
  };
  hal::Status st = hal::kNoError;
  while (!done(arg)) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) {
      st = kServerGone;
      break;
    }
    // Without a timer nothing would bound the sleep, so that case counts as timed out at once.
    if (deadline.expired || !timer) {
      st = kTimedOut;
      break;
    }
    pa_threaded_mainloop_wait(loop_.get());
  }
  // The timer points at the local deadline and must be gone before this frame is.
  free_timer();
  return st;
}

hal::Status Connection::complete(OperationPtr op) {
  if (!op) return kServerGone;
  // Not every reply callback signals the loop; the operation's own state change does.
  pa_operation_set_state_callback(
      op.get(), [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_.get());
  return wait([&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
}

namespace {

// Filled by the info callbacks; `done` also covers "not found".
template <class T>
struct Reply {
  pa_threaded_mainloop* loop;
  std::optional<T> value;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* r = static_cast<Reply<std::string>*>(userdata);
  if (info && info->default_sink_name) r->value = info->default_sink_name;
  pa_threaded_mainloop_signal(r->loop, 0);
}

// Called once per entry with eol 0, then once more to end the list. The info is valid only during
// the call, so its fields are copied; a missing monitor name becomes an empty string, which sink()
// answers with kNoDevice.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* r = static_cast<Reply<SinkInfo>*>(userdata);
  if (eol == 0 && info && !r->value) {
    r->value = SinkInfo{info->name, info->monitor_source_name ? info->monitor_source_name : "", info->sample_spec,
                        info->channel_map};
  }
  pa_threaded_mainloop_signal(r->loop, 0);
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* r = static_cast<Reply<bool>*>(userdata);
  if (eol == 0 && info) r->value = true;
  pa_threaded_mainloop_signal(r->loop, 0);
}

}  // namespace

// Makes three queries in turn, two of them in sink(), each with a full timeout of its own.
std::expected<SinkInfo, hal::Status> Connection::default_sink() {
  Reply<std::string> name{loop_.get(), std::nullopt};
  if (hal::Status st = complete(OperationPtr(pa_context_get_server_info(context(), on_server_info, &name))))
    return std::unexpected(st);
  if (!name.value || name.value->empty()) return std::unexpected(kNoDevice);
  return sink(*name.value);
}

std::expected<SinkInfo, hal::Status> Connection::sink(const std::string& name) {
  Reply<SinkInfo> info{loop_.get(), std::nullopt};
  if (hal::Status st =
          complete(OperationPtr(pa_context_get_sink_info_by_name(context(), name.c_str(), on_sink_info, &info))))
    return std::unexpected(st);
  if (!info.value || info.value->monitor.empty()) return std::unexpected(kNoDevice);
  if (!usable(info.value->spec, info.value->map)) return std::unexpected(kBadFormat);

  // The sink only names its monitor, so a further query checks that this source exists.
  Reply<bool> monitor{loop_.get(), std::nullopt};
  if (hal::Status st = complete(OperationPtr(
          pa_context_get_source_info_by_name(context(), info.value->monitor.c_str(), on_source_info, &monitor))))
    return std::unexpected(st);
  if (!monitor.value) return std::unexpected(kNoDevice);
  return *info.value;
}

}  // namespace capture::pulse
