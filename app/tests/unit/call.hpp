#pragma once
// A page call made in a test, with the replies it received.

#include <memory>
#include <string>
#include <vector>

#include "shell/ipc.hpp"

namespace halvorine::test {

struct Replies {
  struct Reply {
    bool ok;
    shell::Json value;
  };
  std::vector<Reply> list;
};

// `body` is JSON text, or raw bytes when `bytes` is set.
inline shell::Invoke make_call(std::string command, const shell::InvokeBody& body,
                               const std::shared_ptr<Replies>& replies = std::make_shared<Replies>()) {
  return shell::Invoke(std::move(command), body, nullptr,
                       [replies](bool ok, const shell::Json& value) { replies->list.push_back({ok, value}); });
}

inline shell::InvokeBody json_body(std::string_view text) { return shell::Json::parse(text); }
inline shell::InvokeBody bytes_body() { return shell::Bytes{1, 2, 3}; }

}  // namespace halvorine::test
