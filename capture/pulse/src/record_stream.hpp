#pragma once
// A running capture of the server's default output: a record stream on a sink's monitor
// that hands every chunk to an IO procedure. What the server loses shows: a hole advances
// the input time stamp past the frames it skipped, an overflow and the capture's death are
// told to the device's listeners.
//
// It only ever records a monitor. Its streams may not be moved (PA_STREAM_DONT_MOVE), so a
// server that loses the sink kills the stream instead of moving it onto a microphone; and a
// stream found on any other source than the one it was opened on is dropped unread. When the
// default sink changes, a second stream is opened on the new sink's monitor in the first
// one's format; it takes over with its first chunk, less the time the old one went on covering
// after the new one began (both ran meanwhile), and the old one is closed. When the stream dies with no
// other to take over, the capture is dead.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/hal.hpp"
#include "connection.hpp"
#include "device_listeners.hpp"

namespace capture::pulse {

struct IoTarget {
  hal::ObjectId device = hal::kUnknownObject;
  hal::AudioDeviceIOProc proc = nullptr;
  void* client_data = nullptr;
  std::shared_ptr<DeviceListeners> listeners;  // told of overflows and of the capture dying
};

class RecordStream {
 public:
  // Connects a float32 stream in `sink`'s rate and channel layout to its monitor and
  // returns once it runs on exactly that source. Not on the mainloop thread.
  static std::expected<std::unique_ptr<RecordStream>, hal::Status> open(std::shared_ptr<Connection> connection,
                                                                        const SinkInfo& sink, const std::string& name,
                                                                        std::chrono::milliseconds fragment,
                                                                        IoTarget target);
  // Disconnects; once it returns the IO procedure is not running and will not be called again.
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  struct Key {
   private:
    friend class RecordStream;
    Key() = default;
  };
  RecordStream(Key, std::shared_ptr<Connection> connection, const SinkInfo& sink, std::string name,
               std::chrono::milliseconds fragment, IoTarget target);

 private:
  // One pa_stream and the monitor it must stay on.
  struct Leg {
    StreamPtr stream;
    std::string sink;
    std::string monitor;
    explicit operator bool() const { return stream != nullptr; }
  };

  // Mainloop lock held. Creates and connects a stream to `sink`'s monitor.
  hal::Status connect(Leg& leg, const std::string& sink, const std::string& monitor);
  // Mainloop thread: unhooks and disconnects a stream; it is released later, outside its callbacks.
  void close(Leg& leg);
  // Mainloop thread: a stream that ended, failed or left its monitor.
  void lost(Leg& leg);
  bool on_its_monitor(const Leg& leg) const;
  Leg* leg_of(pa_stream* s);

  static void on_state(pa_stream* s, void* self);
  static void on_read(pa_stream* s, size_t bytes, void* self);
  static void on_moved(pa_stream* s, void* self);
  static void on_overflow(pa_stream* s, void* self);
  static void on_server_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self);
  static void on_server_info(pa_context* c, const pa_server_info* info, void* self);
  static void on_sink_info(pa_context* c, const pa_sink_info* info, int eol, void* self);

  // Mainloop thread (or lock held): checks the default sink and follows it if it changed.
  void follow_default_sink();
  void track(pa_operation* op);
  void deliver(const void* data, std::size_t bytes);

  std::shared_ptr<Connection> connection_;
  const pa_sample_spec spec_;  // the format every stream of this capture records in
  const pa_channel_map map_;
  const std::string name_;
  const std::chrono::milliseconds fragment_;
  IoTarget target_;
  Leg current_;                        // the stream delivering
  Leg next_;                           // one opened on a new default sink, until it delivers
  std::vector<StreamPtr> closed_;      // disconnected streams, released outside their own callbacks
  std::vector<OperationPtr> pending_;  // follow-up queries whose callbacks point at this
  double frames_ = 0;                  // frames the capture has carried, holes included
  std::chrono::steady_clock::time_point delivered_at_{};  // when the stream delivering last did
  std::chrono::steady_clock::time_point next_ready_at_{};  // when next_ began recording
  std::size_t overlap_ = 0;  // frames at the new stream's start that the old one covered too
  // Where frame 0 would sit on the clock had every chunk come at its earliest; that when the
  // server told of a change; and until when a stream that took over is held to it.
  std::optional<std::chrono::steady_clock::time_point> cadence_, cadence_before_switch_;
  std::chrono::steady_clock::time_point settled_at_{};
  bool running_ = false;               // open has succeeded: a failure now is a death
  bool dead_ = false;                  // the death has been told
};

}  // namespace capture::pulse
