#pragma once
// A running record stream on a sink's monitor that hands every chunk to an IO procedure
// and follows the server's default sink. What the server loses shows: a hole advances the
// input time stamp past the frames it skipped, an overflow and the stream's death are
// told to the device's listeners.

#include <expected>
#include <memory>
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
  std::shared_ptr<DeviceListeners> listeners;  // told of overflows and of the stream dying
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
  RecordStream(Key, std::shared_ptr<Connection> connection, SinkInfo sink, IoTarget target);

 private:
  static void on_state(pa_stream* s, void* self);
  static void on_read(pa_stream* s, size_t bytes, void* self);
  static void on_overflow(pa_stream* s, void* self);
  static void on_server_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self);
  static void on_server_info(pa_context* c, const pa_server_info* info, void* self);
  static void on_sink_info(pa_context* c, const pa_sink_info* info, int eol, void* self);

  // Mainloop thread (or lock held): checks the default sink and moves there if it changed.
  void follow_default_sink();
  void track(pa_operation* op);
  void deliver(const void* data, std::size_t bytes);

  std::shared_ptr<Connection> connection_;
  SinkInfo sink_;  // where the stream is now; its spec stays the one it started with
  IoTarget target_;
  StreamPtr stream_;
  std::vector<OperationPtr> pending_;  // follow-up queries whose callbacks point at this
  double frames_ = 0;                  // frames the stream has carried, holes included
  bool running_ = false;               // open has succeeded: a failure now is a death
  bool lost_ = false;                  // the death has been told
};

}  // namespace capture::pulse
