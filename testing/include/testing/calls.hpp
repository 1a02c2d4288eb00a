#pragma once
// Page calls made in tests, without a page: what a channel received, the replies a call got,
// and a grant table for test commands.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/commands.hpp"
#include "shell/grants.hpp"
#include "shell/ipc.hpp"

namespace testing_support {

using namespace std::chrono_literals;

// A page's end of its channels, from whichever thread sends. Until close() (the page went)
// every message is delivered; after it, post() fails as it does for a page that has gone, and
// open() says so. Every post is counted as an attempt either way.
class RecordingTransport final : public shell::Channel::Transport {
 public:
  bool post(std::uint64_t channel, std::string json_text) override;
  bool open() const override;
  void close();

  std::vector<std::string> texts(std::uint64_t channel) const;  // delivered, in order
  std::vector<shell::Json> json(std::uint64_t channel) const;    // the same, parsed
  std::size_t count(std::uint64_t channel) const;                // delivered
  std::size_t attempts(std::uint64_t channel) const;             // posted, delivered or not
  // Waits until `n` messages were delivered on the channel; false at the deadline.
  bool wait_for(std::uint64_t channel, std::size_t n, std::chrono::steady_clock::duration within = 10s) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::vector<std::string>> delivered_;
  std::map<std::uint64_t, std::size_t> attempts_;
  bool open_ = true;
};

struct Reply {
  bool ok = false;
  shell::Json value;
  friend bool operator==(const Reply&, const Reply&) = default;
};
std::ostream& operator<<(std::ostream& os, const Reply& reply);
inline Reply ok(shell::Json value) { return {true, std::move(value)}; }
inline Reply error(std::string text) { return {false, shell::Json(std::move(text))}; }

// The replies of one call, sent from any thread (the one-reply rule says there is one).
class Answers {
 public:
  void add(bool ok, const shell::Json& value);
  std::vector<Reply> list() const;
  std::optional<Reply> first() const;
  bool replied() const { return first().has_value(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Reply> list_;
};

// A call of `name` with `body` as a page sends it (a JSON value, or bytes), answered into
// `answers`; channels in its arguments go to `transport`.
shell::Invoke make_call(std::string name, shell::InvokeBody body, std::shared_ptr<Answers> answers,
                        std::shared_ptr<shell::Channel::Transport> transport = {});

// One call, served by `serve` (a command, a router, ...): the replies it got by the time the
// call was gone, an unanswered call's rejection included.
std::vector<Reply> call(const std::function<void(shell::Invoke&)>& serve, std::string name,
                        shell::InvokeBody body = shell::Json::object(),
                        std::shared_ptr<shell::Channel::Transport> transport = {});
// One call of the command named `name` in `table`, run with `env`; none when the table has
// no command by that name.
std::optional<std::vector<Reply>> call(const shell::CommandTable& table, std::string_view name,
                                       shell::InvokeBody body = shell::Json::object(), const shell::CallEnv& env = {},
                                       std::shared_ptr<shell::Channel::Transport> transport = {});

// A grant table for tests: every command in `local` is granted to the application's own
// pages in the window "main", besides what `base` grants (the application's real table, say).
// The table it hands out points into this object and `base`, which must outlive it.
class TestGrants {
 public:
  explicit TestGrants(std::vector<std::string> local, shell::grants::Table base = {});
  TestGrants(const TestGrants&) = delete;
  TestGrants& operator=(const TestGrants&) = delete;
  shell::grants::Table table() const { return {rows_}; }

 private:
  std::vector<std::string> names_;
  std::vector<shell::grants::CommandGrants> rows_;  // sorted by command, as a table must be
};

}  // namespace testing_support
