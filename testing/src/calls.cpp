#include "testing/calls.hpp"

#include <algorithm>
#include <array>

#include "testing/wait.hpp"

namespace testing_support {

bool RecordingTransport::post(std::uint64_t channel, std::string json_text) {
  std::lock_guard lock(mutex_);
  ++attempts_[channel];
  if (!open_) return false;
  delivered_[channel].push_back(std::move(json_text));
  return true;
}

bool RecordingTransport::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void RecordingTransport::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

std::vector<std::string> RecordingTransport::texts(std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  const auto it = delivered_.find(channel);
  return it == delivered_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<shell::Json> RecordingTransport::json(std::uint64_t channel) const {
  std::vector<shell::Json> out;
  for (const auto& text : texts(channel)) out.push_back(shell::Json::parse(text));
  return out;
}

std::size_t RecordingTransport::count(std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  const auto it = delivered_.find(channel);
  return it == delivered_.end() ? 0 : it->second.size();
}

std::size_t RecordingTransport::attempts(std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  const auto it = attempts_.find(channel);
  return it == attempts_.end() ? 0 : it->second;
}

bool RecordingTransport::wait_for(std::uint64_t channel, std::size_t n, std::chrono::steady_clock::duration within) const {
  return wait_until([&] { return count(channel) >= n; }, within);
}

std::ostream& operator<<(std::ostream& os, const Reply& reply) {
  return os << (reply.ok ? "ok " : "error ") << reply.value.dump();
}

void Answers::add(bool ok, const shell::Json& value) {
  std::lock_guard lock(mutex_);
  list_.push_back({ok, value});
}

std::vector<Reply> Answers::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

std::optional<Reply> Answers::first() const {
  std::lock_guard lock(mutex_);
  if (list_.empty()) return std::nullopt;
  return list_.front();
}

shell::Invoke make_call(std::string name, shell::InvokeBody body, std::shared_ptr<Answers> answers,
                        std::shared_ptr<shell::Channel::Transport> transport) {
  return shell::Invoke(std::move(name), std::move(body), std::move(transport),
                       [answers = std::move(answers)](bool ok, const shell::Json& value) { answers->add(ok, value); });
}

std::vector<Reply> call(const std::function<void(shell::Invoke&)>& serve, std::string name, shell::InvokeBody body,
                        std::shared_ptr<shell::Channel::Transport> transport) {
  auto answers = std::make_shared<Answers>();
  {
    auto invoke = make_call(std::move(name), std::move(body), answers, std::move(transport));
    serve(invoke);
  }
  return answers->list();
}

std::optional<std::vector<Reply>> call(const shell::CommandTable& table, std::string_view name, shell::InvokeBody body,
                                       const shell::CallEnv& env, std::shared_ptr<shell::Channel::Transport> transport) {
  const auto it = std::ranges::find(table, name, &shell::Command::name);
  if (it == table.end()) return std::nullopt;
  return call([&](shell::Invoke& invoke) { it->serve(env, invoke); }, std::string(name), std::move(body),
              std::move(transport));
}

namespace {
constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<shell::grants::Entry, 1> kLocalInMain{{{shell::grants::PageKind::local, nullptr, kMain, {}}}};
}  // namespace

TestGrants::TestGrants(std::vector<std::string> local, shell::grants::Table base) : names_(std::move(local)) {
  rows_.assign(base.commands.begin(), base.commands.end());
  for (const auto& name : names_) rows_.push_back({name, kLocalInMain});
  std::ranges::sort(rows_, {}, &shell::grants::CommandGrants::command);
}

}  // namespace testing_support
