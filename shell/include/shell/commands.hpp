#pragma once
// The command model. A command is a name, the keys of its page parameters in decoding order,
// and a body whose parameter types say how each key is decoded:
//
//   shell::command<"durMs">("probe_tap_levels",
//       [](std::optional<std::uint64_t> dur_ms) -> shell::Result<shell::Json> { ... });
//
// Decoding walks the keys in order and stops at the first failure, whose text is the one the
// page receives: "invalid args `{key}` for command `{command}`: {detail}". A body therefore
// only ever runs with every argument in the type it asked for; a key list that does not fit
// the body does not compile.
//
// Page-supplied parameter types are any type with a Value<T> (shell/values.hpp: strings,
// integers, booleans, numbers, bytes, JSON, channels, handles, described option structs):
//   T                  required: absent is "command {command} missing required key {key}"
//   std::optional<T>   absent or null: no value
//   Handle<T>          a handle the calling page holds; the body gets the object, and a number
//                      the page does not hold is refused with the resource table's text
// Shell-supplied parameter types (never fail, and take no key):
//   State<T>   the managed state registered for T (null when none is)
//   App&       the running application (bodies that need it run only where one exists)
//   Caller     which window and webview made the call
//   Invoke     the call itself, for bodies that reply later or from another thread
//   Answer<T>  likewise, typed: the body replies with a T
//   Resources& the calling page's handles (shell/resources.hpp)
//
// A body returns Result<T>, T (any type with a Value<T>, Json included), Result<void> or void
// (null); a body that takes the call replies itself and returns void. The command's
// description (describe()) says each page argument's key and type and the result's type:
// what the generated page client and the page-API document are made from. A body that throws
// gets the call rejected with "command {command} failed: {what}" and the page keeps working.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/caller.hpp"
#include "shell/ipc.hpp"
#include "shell/values.hpp"

namespace shell {

class App;
class Resources;

// A compile-time string, so parameter keys can be template arguments.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// Managed state of type T, as registered with the builder.
template <class T>
class State {
 public:
  using value_type = T;
  State() = default;
  explicit State(std::shared_ptr<T> p) : p_(std::move(p)) {}
  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }
  const std::shared_ptr<T>& shared() const { return p_; }

 private:
  std::shared_ptr<T> p_;
};

// The call, answered later (from any thread) with a T, or an error text. A body that takes one
// replies itself; its result type is T.
template <class T>
class Answer {
 public:
  explicit Answer(Invoke call) : call_(std::move(call)) {}
  void resolve(const T& value) { call_.resolve(Value<T>::write(value)); }
  void reject(std::string error) { call_.reject(Json(std::move(error))); }
  const Invoke& call() const { return call_; }

 private:
  Invoke call_;
};
template <>
class Answer<void> {
 public:
  explicit Answer(Invoke call) : call_(std::move(call)) {}
  void resolve() { call_.resolve(Json(nullptr)); }
  void reject(std::string error) { call_.reject(Json(std::move(error))); }
  const Invoke& call() const { return call_; }

 private:
  Invoke call_;
};

// One parameter of a served command: a page argument (its key, type and whether it may be left
// out) or one the shell supplies (no key; `kind` names it: "state", "app", ...).
struct ParamInfo {
  std::string_view key;
  std::string_view kind;  // "value" for page arguments
  Json type = nullptr;
  bool optional = false;
};

// Managed state by type, as registered with the builder.
using StateMap = std::unordered_map<std::type_index, std::shared_ptr<void>>;

// What a body runs with besides its arguments.
struct CallEnv {
  App* app = nullptr;                // null only where no application runs (unit tests)
  const StateMap* states = nullptr;  // likewise
  Caller caller;
  Resources* resources = nullptr;    // the calling page's; null where no page called
};

class Command {
 public:
  using Serve = std::function<void(const CallEnv&, Invoke&)>;
  using Inspect = std::function<Result<Json>(const CallEnv&, const Invoke&)>;

  Command(std::string name, std::vector<ParamInfo> params, Json result, Serve serve, Inspect inspect)
      : name_(std::move(name)),
        params_(std::move(params)),
        result_(std::move(result)),
        serve_(std::move(serve)),
        inspect_(std::move(inspect)) {}

  const std::string& name() const { return name_; }
  // The name the generated page client gives it ("remoteTap.start"); empty: the plug-in's
  // group and the command's name in camel case.
  const std::string& client_name() const { return client_; }
  Command named(std::string client) && {
    client_ = std::move(client);
    return std::move(*this);
  }
  std::span<const ParamInfo> params() const { return params_; }
  // The result's type (shell/values.hpp).
  const Json& result() const { return result_; }
  // {"name", "client"?, "params": [{"key", "type", "optional"}...] (page arguments only, in
  // decoding order), "result": type}.
  Json describe() const;
  // Decodes, runs the body and sends the one reply (or leaves it to a body that took the call).
  // Never throws.
  void serve(const CallEnv& env, Invoke& call) const noexcept;
  // Decodes without running the body: the decoded values in key order (shell-supplied ones as
  // "<state>", "<app>", ...), or the error the page would get. For diagnostics and tests.
  Result<Json> inspect(const CallEnv& env, const Invoke& call) const { return inspect_(env, call); }

 private:
  std::string name_;
  std::string client_;
  std::vector<ParamInfo> params_;
  Json result_;
  Serve serve_;
  Inspect inspect_;
};

using CommandTable = std::vector<Command>;

// The managed state for T, null when none is registered or no application runs.
template <class T>
std::shared_ptr<T> env_state(const CallEnv& env) {
  if (!env.states) return nullptr;
  auto it = env.states->find(std::type_index(typeid(T)));
  return it == env.states->end() ? nullptr : std::static_pointer_cast<T>(it->second);
}

namespace detail {

// Parameter types are matched without const and references, except the application handle
// and the page's handles, which are passed by reference.
template <class T>
using Norm = std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, App>, App&,
                                std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, Resources>, Resources&,
                                                   std::remove_cvref_t<T>>>;

template <class T>
struct Param {
  static constexpr bool by_shell = false;
  static constexpr bool takes_call = false;
};
template <class T>
struct Param<State<T>> {
  static constexpr bool by_shell = true;
  static constexpr bool takes_call = false;
  static constexpr std::string_view kind = "state";
};
template <>
struct Param<App&> {
  static constexpr bool by_shell = true;
  static constexpr bool takes_call = false;
  static constexpr std::string_view kind = "app";
};
template <>
struct Param<Resources&> {
  static constexpr bool by_shell = true;
  static constexpr bool takes_call = false;
  static constexpr std::string_view kind = "resources";
};
template <>
struct Param<Caller> {
  static constexpr bool by_shell = true;
  static constexpr bool takes_call = false;
  static constexpr std::string_view kind = "caller";
};
template <>
struct Param<Invoke> {
  static constexpr bool by_shell = true;
  static constexpr bool takes_call = true;
  static constexpr std::string_view kind = "call";
};
template <class T>
struct Param<Answer<T>> {
  static constexpr bool by_shell = true;
  static constexpr bool takes_call = true;
  static constexpr std::string_view kind = "call";
};

template <class T>
ParamInfo param_info(std::string_view key) {
  if constexpr (Param<T>::by_shell) return ParamInfo{{}, Param<T>::kind};
  else return ParamInfo{key, "value", Value<T>::type(), kOptional<T>};
}

// Reads one page argument: absent is an error unless the type may be left out.
template <class T>
Decoded<T> read_param(const ArgReader& in, std::string_view key) {
  auto member = in.member(key);
  if (!member) return std::unexpected(DecodeError{std::move(member.error())});
  if (!*member) {
    if constexpr (kOptional<T>) return T{};
    else return std::unexpected(DecodeError{in.missing(key)});
  }
  return Value<T>::read(**member, in);
}

// Decoded values are held in a slot: shell-supplied ones are filled in just before the body
// runs (the call is moved in last, once nothing can fail).
template <class T>
struct Slot {
  std::optional<T> value;
  decltype(auto) take() { return std::move(*value); }
};
template <>
struct Slot<App&> {
  App* value = nullptr;
  App& take() { return *value; }
};
template <>
struct Slot<Resources&> {
  Resources* value = nullptr;
  Resources& take() { return *value; }
};

// A body's result and parameter types, for functions, function pointers and lambdas alike:
// std::function's deduction guides already know every form a callable can take.
template <class F>
struct FunctionTraits;
template <class R, class... A>
struct FunctionTraits<std::function<R(A...)>> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class F>
using Signature = FunctionTraits<decltype(std::function{std::declval<F>()})>;

// What a body's return type says the page receives.
template <class R>
struct Returns {
  using type = R;
};
template <class T>
struct Returns<Result<T>> {
  using type = T;
};
template <class T>
struct Returns<Answer<T>> {
  using type = T;
};

template <class T>
Json type_of() {
  if constexpr (std::is_void_v<T>) return "null";
  else return Value<T>::type();
}

// The result type: an Answer<T> parameter's T, else the body's return type (an untyped
// Invoke: any JSON).
template <class R, class... A>
Json result_type() {
  Json out = nullptr;
  (
      [&] {
        using T = Norm<A>;
        if constexpr (std::is_same_v<T, Invoke>) out = "json";
        else if constexpr (Param<T>::takes_call) out = type_of<typename Returns<T>::type>();
      }(),
      ...);
  if (out.is_null()) out = type_of<typename Returns<R>::type>();
  return out;
}

void reply_with(Invoke& call, Result<Json> result);
std::string arg_error(std::string_view key, std::string_view command, const std::string& detail);

template <class T>
bool fill(Slot<T>& slot, std::string_view key, const ArgReader& in, const CallEnv& env, std::string& error) {
  if constexpr (!Param<T>::by_shell) {
    auto v = read_param<T>(in, key);
    if (!v) {
      error = v.error().whole ? std::move(v.error().detail) : arg_error(key, in.command(), v.error().detail);
      return false;
    }
    slot.value.emplace(std::move(*v));
  } else if constexpr (std::is_same_v<T, App&>) {
    slot.value = env.app;  // checked once every page argument has decoded
  } else if constexpr (std::is_same_v<T, Resources&>) {
    slot.value = env.resources;  // likewise
  } else if constexpr (std::is_same_v<T, Caller>) {
    slot.value.emplace(env.caller);
  } else if constexpr (Param<T>::takes_call) {
    // moved in once every other parameter has decoded
  } else {
    slot.value.emplace(T(env_state<typename T::value_type>(env)));
  }
  return true;
}

// Decodes every parameter in order into `slots`; the first failure's page text otherwise.
template <class... A>
std::optional<std::string> decode_all(std::tuple<Slot<Norm<A>>...>& slots, const std::array<std::string_view, sizeof...(A)>& keys,
                                      std::string_view command, const Invoke& call, const CallEnv& env) {
  const ArgReader in(command, call, env.resources);
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (fill(std::get<I>(slots), keys[I], in, env, error) && ...);
  }(std::index_sequence_for<A...>{});
  if (!ok) return error;
  return std::nullopt;
}

template <class... A>
constexpr bool takes_call = (Param<Norm<A>>::takes_call || ...);

template <class R>
void reply_result(Invoke& call, R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Result<void>>) {
    reply_with(call, r ? Result<Json>(Json(nullptr)) : Result<Json>(std::unexpected(std::move(r.error()))));
  } else if constexpr (std::is_same_v<T, Result<Json>>) {
    reply_with(call, std::move(r));
  } else if constexpr (std::is_same_v<T, Json>) {
    call.resolve(r);
  } else if constexpr (requires { typename T::value_type; typename T::error_type; }) {
    if (r) call.resolve(Value<typename T::value_type>::write(*r));
    else call.reject(Json(std::move(r.error())));
  } else {
    call.resolve(Value<T>::write(r));
  }
}

template <class Body, class R, class... A>
void run_body(Body& body, std::tuple<Slot<Norm<A>>...>& slots, Invoke& call) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // The call moves into the body's call parameter, if it has one, once nothing can fail.
    (
        [&] {
          using T = Norm<A>;
          if constexpr (Param<T>::takes_call) std::get<I>(slots).value.emplace(T(std::move(call)));
        }(),
        ...);
    if constexpr (std::is_void_v<R>) {
      body(std::get<I>(slots).take()...);
      if constexpr (!takes_call<A...>) call.resolve(Json(nullptr));
    } else {
      reply_result(call, body(std::get<I>(slots).take()...));
    }
  }(std::index_sequence_for<A...>{});
}

// The decoder's view of the decoded values, for diagnostics: page values as JSON,
// shell-supplied ones as "<kind>".
template <class... A>
Json describe(std::tuple<Slot<Norm<A>>...>& slots) {
  Json out = Json::array();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using T = Norm<A>;
          if constexpr (Param<T>::by_shell) out.push_back("<" + std::string(Param<T>::kind) + ">");
          else out.push_back(Value<T>::write(*std::get<I>(slots).value));
        }(),
        ...);
  }(std::index_sequence_for<A...>{});
  return out;
}

// Each parameter's key: page parameters take the keys in order, shell-supplied ones have none.
template <class... A, std::size_t N>
constexpr std::array<std::string_view, sizeof...(A)> param_keys(const std::string_view (&keys)[N]) {
  std::array<std::string_view, sizeof...(A)> out{};
  [[maybe_unused]] std::size_t next = 0;
  [[maybe_unused]] std::size_t i = 0;
  ((out[i] = Param<Norm<A>>::by_shell ? std::string_view() : keys[next++], ++i), ...);
  return out;
}

template <Key... Keys, class Body, class R, class... A>
Command make_command(std::string name, Body body, std::tuple<A...>*, R*) {
  static_assert(sizeof...(Keys) == (std::size_t{!Param<Norm<A>>::by_shell} + ... + 0), "one key per page parameter");
  static constexpr std::string_view given[] = {Keys.view()..., ""};
  static constexpr auto keys = param_keys<A...>(given);
  std::vector<ParamInfo> params;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (params.push_back(param_info<Norm<A>>(keys[I])), ...);
  }(std::index_sequence_for<A...>{});
  auto serve = [body = std::move(body), name](const CallEnv& env, Invoke& call) mutable {
    std::tuple<Slot<Norm<A>>...> slots;
    if (auto error = decode_all<A...>(slots, keys, name, call, env)) {
      call.reject(Json(std::move(*error)));
      return;
    }
    if (!env.app && (std::is_same_v<Norm<A>, App&> || ...)) {
      call.reject(Json("command " + name + " needs the running application"));
      return;
    }
    if (!env.resources && (std::is_same_v<Norm<A>, Resources&> || ...)) {
      call.reject(Json("command " + name + " needs a calling page"));
      return;
    }
    run_body<Body, R, A...>(body, slots, call);
  };
  auto inspect = [name](const CallEnv& env, const Invoke& call) -> Result<Json> {
    std::tuple<Slot<Norm<A>>...> slots;
    if (auto error = decode_all<A...>(slots, keys, name, call, env)) return std::unexpected(std::move(*error));
    return describe<A...>(slots);
  };
  return Command(std::move(name), std::move(params), result_type<R, A...>(), std::move(serve), std::move(inspect));
}

}  // namespace detail

template <Key... Keys, class Body>
Command command(std::string name, Body body) {
  using Sig = detail::Signature<std::decay_t<Body>>;
  return detail::make_command<Keys...>(std::move(name), std::move(body), static_cast<typename Sig::Args*>(nullptr),
                                       static_cast<typename Sig::Result*>(nullptr));
}

// Command names: own commands are bare names; plug-in commands are "plugin:<plugin>|<command>".
struct CommandName {
  std::string_view plugin;   // empty for own commands
  std::string_view command;  // the name within the plug-in (or the bare name)
};
// Splits a name as sent; nullopt for a "plugin:" name without "|" or with an empty part.
std::optional<CommandName> parse_command_name(std::string_view full);
std::string plugin_command_name(std::string_view plugin, std::string_view command);

// A named group of commands, called as "plugin:<name>|<command>".
struct Plugin {
  std::string name;
  CommandTable commands;
  // Runs when the application is built; an error fails the build.
  std::function<Result<void>(App&)> init;
  // The group's name in the generated page client; empty: `name` in camel case.
  std::string client{};
};

// What a set of plug-ins and own commands serves, for the page client and the page-API
// document: {"commands": [{"name" (as the page sends it), "plugin", "client"
// ("group.function"), "params", "result"}...]}, own commands first, as the router orders them.
Json describe_commands(const std::vector<Plugin>& plugins, const CommandTable& own);

// One served command, for checks against the grant table.
struct ServedCommand {
  std::string name;    // as the page sends it
  std::string plugin;  // empty for the application's own commands
};

}  // namespace shell
