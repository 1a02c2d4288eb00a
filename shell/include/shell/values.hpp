#pragma once
// How a value travels between a page and native code. One specialisation of Value<T> says
// all of it for a type, so a new argument or result type is one edit:
//
//   template <> struct Value<T> {
//     static Json type();                                        // its page-side type, below
//     static Decoded<T> read(const Json& v, const ArgReader& in);  // an argument (v present, maybe null)
//     static Json write(const T& v);                              // a result, and the decoder's diagnostics
//   };
//
// Types a page sees, as the command model describes them (the generated page client turns
// them into TypeScript):
//   "string" "integer" "number" "boolean" "null" "json"  (any JSON value)  "bytes"  (0..255 array)
//   {"array": T}  {"nullable": T}  {"channel": T}  (messages of type T)  {"handle": KIND}
//   {"object": NAME, "fields": [{"key", "type"}...]}  {"ts": TEXT, "name"?: NAME}  (a TypeScript
//   type, for shapes the rest cannot say)
//
// Objects are described structs: a struct with `type_name` and `fields()` (field() per member)
// reads and writes member by member. Read, every member is optional (absent or null keeps the
// member's default); written, every member is present.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/resources.hpp"

namespace shell {

// Why an argument could not be read. Most texts are details the command model puts under
// "invalid args `{key}` for command `{command}`: "; a handle the page does not hold is
// answered with the resource table's own text, as it stands.
struct DecodeError {
  std::string detail;
  bool whole = false;
};
template <class T>
using Decoded = std::expected<T, DecodeError>;

// Reads one call's arguments. A body that is not a JSON object has no members; a call that
// carried raw bytes has none either, and reading a key from it is an error.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Invoke& call, Resources* page = nullptr)
      : command_(command), call_(call), page_(page) {}

  // The member for `key`, or nullptr when absent.
  Result<const Json*> member(std::string_view key) const;
  // "command {command} missing required key {key}".
  std::string missing(std::string_view key) const;
  Result<Channel> channel(const Json& value) const { return call_.channel(value); }
  // The calling page's handles; null where no page called.
  Resources* page() const { return page_; }
  const Invoke& call() const { return call_; }
  std::string_view command() const { return command_; }

 private:
  std::string_view command_;
  const Invoke& call_;
  Resources* page_;
};

// The decoder's words for an unexpected JSON value: "floating point `1.5`", "string \"100\"",
// "map", ... and the whole "invalid type: {value}, expected {what}" text.
std::string describe_unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

template <class T>
struct Value;

// Whether a parameter of this type may be left out (it reads as its empty value).
template <class T>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;

namespace detail {
inline DecodeError fault(std::string detail) { return {std::move(detail), false}; }
Decoded<std::uint64_t> read_u64(const Json& v, std::string_view expected);
}  // namespace detail

template <>
struct Value<std::string> {
  static Json type() { return "string"; }
  static Decoded<std::string> read(const Json& v, const ArgReader&) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(detail::fault(invalid_type(v, "a string")));
  }
  static Json write(const std::string& v) { return v; }
};

template <>
struct Value<std::uint64_t> {
  static Json type() { return "integer"; }
  static Decoded<std::uint64_t> read(const Json& v, const ArgReader&) { return detail::read_u64(v, "u64"); }
  static Json write(std::uint64_t v) { return v; }
};

template <>
struct Value<std::uint32_t> {
  static Json type() { return "integer"; }
  static Decoded<std::uint32_t> read(const Json& v, const ArgReader&) {
    auto n = detail::read_u64(v, "u32");
    if (n && *n > 0xffffffffu) return std::unexpected(detail::fault(invalid_value(v, "u32")));
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint32_t>(*n);
  }
  static Json write(std::uint32_t v) { return v; }
};

template <>
struct Value<std::int32_t> {
  static Json type() { return "integer"; }
  static Decoded<std::int32_t> read(const Json& v, const ArgReader&);
  static Json write(std::int32_t v) { return v; }
};

template <>
struct Value<std::int64_t> {
  static Json type() { return "integer"; }
  static Decoded<std::int64_t> read(const Json& v, const ArgReader&);
  static Json write(std::int64_t v) { return v; }
};

template <>
struct Value<bool> {
  static Json type() { return "boolean"; }
  static Decoded<bool> read(const Json& v, const ArgReader&) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(detail::fault(invalid_type(v, "a boolean")));
  }
  static Json write(bool v) { return v; }
};

template <>
struct Value<double> {
  static Json type() { return "number"; }
  static Decoded<double> read(const Json& v, const ArgReader&) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(detail::fault(invalid_type(v, "a number")));
  }
  static Json write(double v) { return v; }
};

// A 32-bit float written as its shortest decimal (0.1f as 0.1, not 0.10000000149011612);
// a non-finite one as null.
template <>
struct Value<float> {
  static Json type() { return {{"nullable", "number"}}; }
  static Decoded<float> read(const Json& v, const ArgReader&) {
    if (v.is_number()) return v.get<float>();
    return std::unexpected(detail::fault(invalid_type(v, "a number")));
  }
  static Json write(float v);
};

// Any JSON value, as sent.
template <>
struct Value<Json> {
  static Json type() { return "json"; }
  static Decoded<Json> read(const Json& v, const ArgReader&) { return v; }
  static Json write(const Json& v) { return v; }
};

// Nothing to say: a result of null.
template <>
struct Value<std::nullptr_t> {
  static Json type() { return "null"; }
  static Json write(std::nullptr_t) { return nullptr; }
};

// Bytes as a page sends them: an array of integers 0..255 (Array.from(uint8Array)).
template <>
struct Value<Bytes> {
  static Json type() { return "bytes"; }
  static Decoded<Bytes> read(const Json& v, const ArgReader&);
  static Json write(const Bytes& v) { return v; }
};

template <>
struct Value<std::vector<std::string>> {
  static Json type() { return {{"array", "string"}}; }
  static Decoded<std::vector<std::string>> read(const Json& v, const ArgReader&);
  static Json write(const std::vector<std::string>& v) { return v; }
};

// Absent or null: no value.
template <class T>
struct Value<std::optional<T>> {
  static Json type() { return {{"nullable", Value<T>::type()}}; }
  static Decoded<std::optional<T>> read(const Json& v, const ArgReader& in) {
    if (v.is_null()) return std::optional<T>();
    auto value = Value<T>::read(v, in);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
  static Json write(const std::optional<T>& v) { return v ? Value<T>::write(*v) : Json(nullptr); }
};

// A channel the page passed, {"$channel": id}: a sender bound to the calling page.
template <>
struct Value<Channel> {
  static Json type() { return {{"channel", "json"}}; }
  static Decoded<Channel> read(const Json& v, const ArgReader& in) {
    auto channel = in.channel(v);
    if (!channel) return std::unexpected(detail::fault(std::move(channel.error())));
    return std::move(*channel);
  }
  static Json write(const Channel& v) { return Json{{kChannelKey, v.id()}}; }
};

// A channel whose messages are of type M: the page's Channel<M>.
template <class M>
class Sender : public Channel {
 public:
  explicit Sender(Channel channel) : Channel(std::move(channel)) {}
  bool send_value(const M& message) const { return send(Value<M>::write(message).dump()); }
};
template <class M>
struct Value<Sender<M>> {
  static Json type() { return {{"channel", Value<M>::type()}}; }
  static Decoded<Sender<M>> read(const Json& v, const ArgReader& in) {
    auto channel = Value<Channel>::read(v, in);
    if (!channel) return std::unexpected(std::move(channel.error()));
    return Sender<M>(std::move(*channel));
  }
  static Json write(const Sender<M>& v) { return Value<Channel>::write(v); }
};

// A handle the calling page holds: the body receives the object (and its number); a number
// the page does not hold, or one of another kind, is refused with the resource table's text
// before the body runs. T names its kind in `handle_kind` ("image", "menu", ...).
template <class T>
class Handle {
 public:
  Handle(Rid rid, std::shared_ptr<T> object) : rid_(rid), object_(std::move(object)) {}
  Rid rid() const { return rid_; }
  const std::shared_ptr<T>& shared() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_.get(); }

 private:
  Rid rid_;
  std::shared_ptr<T> object_;
};

template <class T>
struct Value<Handle<T>> {
  static Json type() { return {{"handle", std::string(T::handle_kind)}}; }
  static Decoded<Handle<T>> read(const Json& v, const ArgReader& in) {
    auto rid = detail::read_u64(v, "a resource id");
    if (!rid) return std::unexpected(std::move(rid.error()));
    if (!in.page()) return std::unexpected(DecodeError{"command " + std::string(in.command()) + " needs a calling page", true});
    auto object = in.page()->template get<T>(*rid, T::handle_kind);
    if (!object) return std::unexpected(DecodeError{std::move(object.error()), true});
    return Handle<T>(*rid, std::move(*object));
  }
  static Json write(const Handle<T>& v) { return v.rid(); }
};

template <class T>
struct Value<std::vector<Handle<T>>> {
  static Json type() { return {{"array", Value<Handle<T>>::type()}}; }
  static Decoded<std::vector<Handle<T>>> read(const Json& v, const ArgReader& in) {
    if (!v.is_array()) return std::unexpected(detail::fault(invalid_type(v, "an array of resource ids")));
    std::vector<Handle<T>> out;
    for (const auto& item : v) {
      auto handle = Value<Handle<T>>::read(item, in);
      if (!handle) return std::unexpected(std::move(handle.error()));
      out.push_back(std::move(*handle));
    }
    return out;
  }
  static Json write(const std::vector<Handle<T>>& v) {
    Json out = Json::array();
    for (const auto& h : v) out.push_back(h.rid());
    return out;
  }
};

// A handle just handed to the page, for results: the number, typed by what it names.
template <class T>
struct Handed {
  Rid rid = 0;
};
template <class T>
struct Value<Handed<T>> {
  static Json type() { return Value<Handle<T>>::type(); }
  static Json write(const Handed<T>& v) { return v.rid; }
};

// Described structs.
template <class S, class M>
struct Field {
  std::string_view key;
  M S::*member;
};
template <class S, class M>
constexpr Field<S, M> field(std::string_view key, M S::*member) {
  return {key, member};
}

template <class T>
concept Described = requires {
  { T::type_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <Described T>
struct Value<T> {
  static Json type() {
    Json fields = Json::array();
    std::apply([&](const auto&... f) { (fields.push_back(field_type(f)), ...); }, T::fields());
    return {{"object", std::string(T::type_name)}, {"fields", std::move(fields)}};
  }

  static Decoded<T> read(const Json& v, const ArgReader& in) {
    if (!v.is_object()) return std::unexpected(detail::fault(invalid_type(v, "an object of options")));
    T out{};
    std::optional<DecodeError> error;
    std::apply([&](const auto&... f) { (read_field(f, v, in, out, error) && ...); }, T::fields());
    if (error) return std::unexpected(std::move(*error));
    return out;
  }

  static Json write(const T& v) {
    Json out = Json::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = Value<field_of<decltype(f)>>::write(v.*f.member)), ...); },
               T::fields());
    return out;
  }

 private:
  template <class F>
  using field_of = std::remove_cvref_t<decltype(std::declval<T&>().*std::declval<F>().member)>;

  template <class F>
  static Json field_type(const F& f) {
    return {{"key", std::string(f.key)}, {"type", Value<field_of<F>>::type()}};
  }

  template <class F>
  static bool read_field(const F& f, const Json& v, const ArgReader& in, T& out, std::optional<DecodeError>& error) {
    const auto it = v.find(f.key);
    if (it == v.end() || it->is_null()) return true;
    auto value = Value<field_of<F>>::read(*it, in);
    if (!value) {
      error = std::move(value.error());
      if (!error->whole) error->detail = "option " + std::string(f.key) + ": " + error->detail;
      return false;
    }
    out.*f.member = std::move(*value);
    return true;
  }
};

template <class T>
struct Value<std::vector<T>> {
  static Json type() { return {{"array", Value<T>::type()}}; }
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(Value<T>::write(item));
    return out;
  }
};

}  // namespace shell
