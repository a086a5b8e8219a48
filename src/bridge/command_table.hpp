// The table of commands: each name maps to a body and the typed list of its arguments.
// Arguments are decoded before the body runs; a decoding failure is the bridge's own
// error text, a body failure its AppError's display text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <tl/expected.hpp>

#include "bridge/args.hpp"
#include "bridge/call.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace vorpex::bridge {

// A command's outcome as it leaves the back end: a JSON value, or the error: the text to
// show, or for the few commands whose errors carry a kind, an object. For a command whose
// body writes JSON text (`Command::run_text`) the value is that text as a JSON string,
// spliced into the reply as it is.
using Reply = tl::expected<json::value, json::value>;

// JSON text a body wrote itself: a listing of thousands of records goes from the records
// to the reply's text without a document in between, and from whoever keeps it to the
// page's socket without a copy.
using SharedText = std::shared_ptr<const std::string>;
struct JsonText {
  SharedText text;
};
// The outcome of a body that writes JSON text, as the page's socket sends it.
using TextReply = tl::expected<SharedText, json::value>;

template <class T>
struct Arg {
  std::string_view name;
};
template <class T>
constexpr Arg<T> arg(std::string_view name) {
  return {name};
}

std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason);
// The answer to a call of a name the table does not hold, on either transport.
std::string unknown_command_text(std::string_view command);

// An AppError replies with its display text; any other error type with its JSON form.
template <class R, class E>
Reply to_reply(tl::expected<R, E>&& r) {
  if (!r) {
    if constexpr (std::is_same_v<E, AppError>) return tl::unexpected(json::value(r.error().display()));
    else return tl::unexpected(json::value_from(std::move(r.error())));
  }
  if constexpr (std::is_void_v<R>) return json::value(nullptr);
  else if constexpr (std::is_same_v<R, JsonText>) return json::value(json::string(*r->text));
  else return json::value_from(std::move(*r));
}

struct Command {
  // Synchronous commands run on the store executor, one at a time per page, in the
  // order they arrived; asynchronous ones start in that order on the bridge's thread.
  bool is_async = false;
  std::function<Reply(const Call&, const json::object&)> run_sync;
  std::function<boost::asio::awaitable<Reply>(Call, json::object)> run_async;
  // Set when the body returns JsonText (synchronous commands only): that text, shared
  // rather than copied into a value.
  std::function<TextReply(const Call&, const json::object&)> run_text;
};

// A successful reply's value as JSON text.
std::string value_text(const Command& command, const json::value& value);

class CommandTable {
 public:
  // `body` takes the decoded arguments, optionally preceded by `const Call&`, and
  // returns a Result of anything json::value_from accepts (void for null).
  template <class F, class... T>
  void sync(std::string name, F body, Arg<T>... args) {
    Command c;
    using Out = decltype(invoke(body, std::declval<const Call&>(), std::declval<T>()...));
    if constexpr (std::is_same_v<Out, Result<JsonText>>) {
      c.run_text = [name, body = std::move(body), args...](const Call& call, const json::object& in) -> TextReply {
        auto decoded = decode_all(name, in, args...);
        if (!decoded) return tl::unexpected(json::value(decoded.error()));
        auto r = std::apply([&](auto&&... a) { return invoke(body, call, std::move(a)...); }, std::move(*decoded));
        if (!r) return tl::unexpected(json::value(r.error().display()));
        return std::move(r->text);
      };
      c.run_sync = [run_text = c.run_text](const Call& call, const json::object& in) -> Reply {
        auto r = run_text(call, in);
        if (!r) return tl::unexpected(std::move(r.error()));
        return to_reply(Result<JsonText>(JsonText{std::move(*r)}));
      };
    } else {
      c.run_sync = [name, body = std::move(body), args...](const Call& call, const json::object& in) -> Reply {
        auto decoded = decode_all(name, in, args...);
        if (!decoded) return tl::unexpected(json::value(decoded.error()));
        return std::apply([&](auto&&... a) { return to_reply(invoke(body, call, std::move(a)...)); },
                          std::move(*decoded));
      };
    }
    add(std::move(name), std::move(c));
  }

  // Like `sync`, for bodies that are coroutines returning Task<R>.
  template <class F, class... T>
  void async(std::string name, F body, Arg<T>... args) {
    Command c;
    c.is_async = true;
    c.run_async = [name, body = std::move(body), args...](Call call, json::object in) -> boost::asio::awaitable<Reply> {
      auto decoded = decode_all(name, in, args...);
      if (!decoded) co_return tl::unexpected(json::value(decoded.error()));
      auto result = co_await std::apply(
          [&](auto&&... a) { return invoke(body, call, std::move(a)...); }, std::move(*decoded));
      co_return to_reply(std::move(result));
    };
    add(std::move(name), std::move(c));
  }

  const Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  void add(std::string name, Command c);

  template <class F, class... A>
  static auto invoke(const F& body, const Call& call, A&&... a) {
    if constexpr (std::is_invocable_v<const F&, const Call&, A...>) return body(call, std::forward<A>(a)...);
    else return body(std::forward<A>(a)...);
  }

  template <class... T>
  static tl::expected<std::tuple<T...>, std::string> decode_all(std::string_view command, const json::object& in,
                                                                Arg<T>... args) {
    std::string error;
    [[maybe_unused]] auto one = [&]<class U>(Arg<U> a) -> U {
      if (!error.empty()) return U{};
      auto v = read_arg<U>(in, a.name);
      if (!v) {
        error = invalid_args_text(command, a.name, v.error());
        return U{};
      }
      return std::move(*v);
    };
    std::tuple<T...> values{one(args)...};  // braced: evaluated left to right
    if (!error.empty()) return tl::unexpected(std::move(error));
    return values;
  }

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Command, Hash, std::equal_to<>> commands_;
};

}  // namespace vorpex::bridge
