// The server side of the generated shape, written once: a local API package
// lists its routes and gets its ServerInterface, ServerInterfaceWrapper and
// RegisterHandlersWithOptions from TESSARO_OPENAPI_SERVER below.
//
// A route is one row of the package's list, a macro taking X with one row
// per line (each line but the last ended by a backslash), in registration
// order:
//
//   #define TESSARO_EXAMPLEAPI_ROUTES(X)
//     X(GetVersion, "GET", "/version", (), openapi::NoParams)
//     X(StartProfile, "GET", "/profile/f/:folder_id/p/:profile_id/start", (std::string, std::string),
//       StartProfileParams)
//     X(ObjStoreDownload, "GET", "/object_storage/:id/download", (json::Uuid), ObjStoreDownloadParams)
//   TESSARO_OPENAPI_SERVER(TESSARO_EXAMPLEAPI_ROUTES)
//
// Its columns: the operation, the method, the path below the base URL (a
// segment ":name" is a path parameter), the path parameters' types in path
// order, and the parameter record (openapi::NoParams when there is none)
// whose ParamTable() lists its query and header members (param_table.h; a
// member that is not a std::optional is required). The row StartProfile
// makes
//   ServerInterface         virtual void StartProfile(server::Exchange&, std::string folder_id,
//                                                     std::string profile_id, const StartProfileParams&) = 0;
//   ServerInterfaceWrapper  void StartProfile(server::Exchange&) const: binds, runs the route
//                           middlewares, calls the handler
//   RegisterHandlersWithOptions  GET BaseURL + "/profile/f/:folder_id/p/:profile_id/start"
// Adding an operation of the kinds above is one row; the handler object then
// implements its method. A rule no row can express goes into this header.
//
// What every wrapper does, in order, stopping at the first failure, which
// it hands to the error handler with status 400 (the default one answers
// the bare {"msg": text} and logs nothing):
//   1. path parameters, in path order: the router's unescaped segment bound
//      "simple", not exploded, location undefined (so "a+b" becomes "a b");
//      "Invalid format for parameter %s: %s";
//   2. query parameters, in table order, "form" and exploded from the
//      request's query arguments: a required one whose first value is
//      missing or empty is "Query argument %s is required, but not found";
//      an optional one stays absent when not given;
//   3. header parameters, in table order: a header that occurs must occur
//      exactly once ("Expected one value for %s, got %d") and is bound
//      "simple" as it is (LocationHeader);
//   4. the route middlewares, in order, until one aborts the request;
//   5. the handler, unless the request was aborted.
// The wrappers never read a body and never answer except on a failure.
//
// Header only, over the HTTP server's Router and Exchange
// (common/http/server). The router serves requests on many threads at
// once: the wrapper is immutable after registration, so the handler and
// middlewares must be safe to call concurrently.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/http/server/message.h"
#include "common/http/server/router.h"
#include "common/json/record.h"
#include "openapi/runtime/bind.h"
#include "openapi/runtime/client.h"
#include "openapi/runtime/param_table.h"

namespace tessaro::openapi {

namespace server = ::tessaro::common::http::server;

// A route middleware: runs after binding, before the handler; it may abort
// the request (ex.Abort()), and then nothing after it runs.
using MiddlewareFunc = std::function<void(server::Exchange& ex)>;
// Answers a binding failure; the wrappers always pass 400.
using ErrorHandlerFunc = std::function<void(server::Exchange& ex, const Error& err, int statusCode)>;

struct ServerOptions {
  std::string BaseURL = {};                      // prefix of every route's path
  std::vector<MiddlewareFunc> Middlewares = {};  // route middlewares, in order
  ErrorHandlerFunc ErrorHandler = {};            // empty: DefaultErrorHandler
};

namespace detail {
// The body of a binding failure.
struct BindFailure {
  std::string Msg;

  static const json::Table& JsonTable() {
    using R = BindFailure;
    static const json::Table t = json::Table::Of<R>("BindFailure",
                                                    {
                                                        {"msg", &R::Msg, json::Required, {.name = "Msg"}},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};
}  // namespace detail

// Answers statusCode with {"msg": the error's text}. Nothing is logged.
inline void DefaultErrorHandler(server::Exchange& ex, const Error& err, int statusCode) {
  auto body = json::Marshal(detail::BindFailure{err.Text()});
  ex.JSON(statusCode, body ? std::move(*body) : std::string(R"({"msg":""})"));
}

namespace detail {

template <class T>
struct OptionalTraits {
  static constexpr bool kOptional = false;
  using Value = T;
};
template <class T>
struct OptionalTraits<std::optional<T>> {
  static constexpr bool kOptional = true;
  using Value = T;
};

// The handler's signature of a route: the exchange, the path parameters,
// then the parameter record when there is one.
template <class Path, class Params>
struct HandlerSigOf;
template <class... T>
struct HandlerSigOf<PathArgs<T...>, NoParams> {
  using type = void(server::Exchange&, T...);
  using Args = std::tuple<T...>;
};
template <class... T, class Params>
struct HandlerSigOf<PathArgs<T...>, Params> {
  using type = void(server::Exchange&, T..., const Params&);
  using Args = std::tuple<T...>;
};

// The ":name" segments of a route path, in order.
consteval size_t CountPathParams(std::string_view path) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i) n += path[i] == '/' && path[i + 1] == ':';
  return n;
}
template <size_t N>
constexpr std::array<std::string_view, N> PathParamNames(std::string_view path) {
  std::array<std::string_view, N> names{};
  size_t k = 0;
  for (size_t i = 0; i + 1 < path.size() && k < N; ++i) {
    if (path[i] != '/' || path[i + 1] != ':') continue;
    size_t end = path.find('/', i + 1);
    if (end == std::string_view::npos) end = path.size();
    names[k++] = path.substr(i + 2, end - i - 2);
  }
  return names;
}

template <class T>
Error BindPathParam(const server::Exchange& ex, std::string_view name, T& out) {
  if (Error err = BindStyledParameter("simple", false, name, ex.Param(name), &out)) {
    return Errorf("Invalid format for parameter %s: %w", name, err);
  }
  return nullptr;
}

// The request's query arguments, malformed pairs skipped.
inline QueryValues RequestQuery(const server::Request& req) {
  QueryValues q;
  for (auto& [name, value] : req.QueryAll()) q[std::move(name)].push_back(std::move(value));
  return q;
}

// Step 2 takes the query entries, step 3 the header entries; each step
// passes over the other location's entries.
template <class R, class T>
Error BindEntry(R& rec, const QueryParam<R, T>& f, const QueryValues& query) {
  constexpr bool kRequired = !OptionalTraits<T>::kOptional;
  if constexpr (kRequired) {
    auto it = query.find(f.name);
    if (it == query.end() || it->second.empty() || it->second.front().empty()) {
      return Errorf("Query argument %s is required, but not found", f.name);
    }
  }
  if (Error err = BindQueryParameter("form", true, kRequired, f.name, query, &(rec.*f.member))) {
    return Errorf("Invalid format for parameter %s: %w", f.name, err);
  }
  return nullptr;
}
template <class R, class T>
Error BindEntry(R& rec, const HeaderParam<R, T>& f, const server::Headers& headers) {
  std::vector<std::string_view> values = headers.Values(f.name);
  if (values.empty()) {
    if constexpr (!OptionalTraits<T>::kOptional) {
      return Errorf("Header parameter %s is required, but not found", f.name);
    }
    return nullptr;
  }
  if (values.size() != 1) return Errorf("Expected one value for %s, got %d", f.name, values.size());
  typename OptionalTraits<T>::Value value{};
  if (Error err = BindStyledParameterWithLocation("simple", false, f.name, LocationHeader, values.front(), &value)) {
    return Errorf("Invalid format for parameter %s: %w", f.name, err);
  }
  rec.*f.member = std::move(value);
  return nullptr;
}
template <class R, class F, class Source>
Error BindEntry(R&, const F&, const Source&) {
  return nullptr;
}

template <class Params, class Source>
Error BindEntries(Params& p, const Source& source) {
  Error err;
  std::apply([&](const auto&... f) { ((err ? void() : void(err = BindEntry(p, f, source))), ...); },
             Params::ParamTable());
  return err;
}

template <class F>
struct IsQueryEntry : std::false_type {};
template <class R, class T>
struct IsQueryEntry<QueryParam<R, T>> : std::true_type {};

// Steps 2 and 3.
template <class Params>
Error BindParams(server::Exchange& ex, Params& p) {
  using Table = decltype(Params::ParamTable());
  constexpr bool kQuery = []<size_t... I>(std::index_sequence<I...>) {
    return (IsQueryEntry<std::tuple_element_t<I, Table>>::value || ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Table>>());
  if constexpr (kQuery) {
    if (Error err = BindEntries(p, RequestQuery(ex.Req()))) return err;
  }
  return BindEntries(p, ex.Req().header);
}

}  // namespace detail

// The handler method's type of a route descriptor (made by a row).
template <class Route>
using HandlerSig = typename detail::HandlerSigOf<typename Route::Path, typename Route::Params>::type;

// Steps 1 to 5 for one request; call(handler, ex, args...) invokes the
// route's method. Wrapper has Handler, HandlerMiddlewares and ErrorHandler.
template <class Route, class Wrapper, class Call>
void ServeRoute(const Wrapper& w, server::Exchange& ex, Call call) {
  using Params = typename Route::Params;
  using Args = typename detail::HandlerSigOf<typename Route::Path, Params>::Args;
  constexpr size_t kN = std::tuple_size_v<Args>;
  static_assert(detail::CountPathParams(Route::kPath) == kN, "one type per :name of the path");

  auto fail = [&](const Error& err) {
    if (w.ErrorHandler) {
      w.ErrorHandler(ex, err, 400);
    } else {
      DefaultErrorHandler(ex, err, 400);
    }
  };
  Args args{};
  if constexpr (kN > 0) {
    static constexpr auto kNames = detail::PathParamNames<kN>(Route::kPath);
    Error err;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((err ? void() : void(err = detail::BindPathParam(ex, kNames[I], std::get<I>(args)))), ...);
    }
    (std::make_index_sequence<kN>());
    if (err) return fail(err);
  }
  std::optional<Params> params;
  if constexpr (!std::is_same_v<Params, NoParams>) {
    params.emplace();
    if (Error err = detail::BindParams(ex, *params)) return fail(err);
  }
  for (const MiddlewareFunc& middleware : w.HandlerMiddlewares) {
    middleware(ex);
    if (ex.IsAborted()) return;
  }
  if (!w.Handler) return ex.AbortWithStatus(500);
  std::apply(
      [&](auto&... a) {
        if constexpr (std::is_same_v<Params, NoParams>) {
          call(*w.Handler, ex, std::move(a)...);
        } else {
          call(*w.Handler, ex, std::move(a)..., std::as_const(*params));
        }
      },
      args);
}

}  // namespace tessaro::openapi

// ---- The generated shape ----------------------------------------------------

#define TESSARO_OPENAPI_UNPAREN_(...) __VA_ARGS__

// routes::Op: the row as a descriptor.
#define TESSARO_OPENAPI_ROUTE_(Op, Method, Pattern, PathTypes, ParamsType)         \
  struct Op {                                                                      \
    static constexpr std::string_view kMethod = Method, kPath = Pattern;           \
    using Path = ::tessaro::openapi::PathArgs<TESSARO_OPENAPI_UNPAREN_ PathTypes>; \
    using Params = ParamsType;                                                     \
  };

#define TESSARO_OPENAPI_HANDLER_DECL_(Op, Method, Pattern, PathTypes, ParamsType) \
  virtual ::tessaro::openapi::HandlerSig<routes::Op> Op = 0;

#define TESSARO_OPENAPI_WRAPPER_METHOD_(Op, Method, Pattern, PathTypes, ParamsType)                 \
  void Op(::tessaro::common::http::server::Exchange& ex) const {                                    \
    ::tessaro::openapi::ServeRoute<routes::Op>(                                                     \
        *this, ex, [](ServerInterface& h, auto&&... a) { h.Op(std::forward<decltype(a)>(a)...); }); \
  }

#define TESSARO_OPENAPI_REGISTER_(Op, Method, Pattern, PathTypes, ParamsType) \
  router.Handle(Method, options.BaseURL + Pattern, {[w](::tessaro::common::http::server::Exchange& ex) { w->Op(ex); }});

// The whole server binding of a package, from its list of routes. Expand it
// in the package's namespace.
#define TESSARO_OPENAPI_SERVER(LIST)                                                                                \
  namespace routes {                                                                                                \
  LIST(TESSARO_OPENAPI_ROUTE_)                                                                                      \
  }                                                                                                                 \
  using MiddlewareFunc = ::tessaro::openapi::MiddlewareFunc;                                                        \
  using ErrorHandlerFunc = ::tessaro::openapi::ErrorHandlerFunc;                                                    \
  using ServerOptions = ::tessaro::openapi::ServerOptions;                                                          \
  using ::tessaro::openapi::DefaultErrorHandler;                                                                    \
  /* One method per operation: the exchange, the path parameters, the parameter record. */                          \
  class ServerInterface {                                                                                           \
   public:                                                                                                          \
    virtual ~ServerInterface() = default;                                                                           \
    LIST(TESSARO_OPENAPI_HANDLER_DECL_)                                                                             \
  };                                                                                                                \
  /* The binder behind the routes; one method per operation. */                                                     \
  struct ServerInterfaceWrapper {                                                                                   \
    std::shared_ptr<ServerInterface> Handler;                                                                       \
    std::vector<MiddlewareFunc> HandlerMiddlewares;                                                                 \
    ErrorHandlerFunc ErrorHandler;                                                                                  \
    LIST(TESSARO_OPENAPI_WRAPPER_METHOD_)                                                                           \
  };                                                                                                                \
  /* Registers every route of the list, in order, at options.BaseURL + its path. */                                 \
  inline ::tessaro::common::http::server::Router& RegisterHandlersWithOptions(                                      \
      ::tessaro::common::http::server::Router& router, std::shared_ptr<ServerInterface> handler,                    \
      ServerOptions options) {                                                                                      \
    auto w = std::make_shared<const ServerInterfaceWrapper>(ServerInterfaceWrapper{                                 \
        std::move(handler), std::move(options.Middlewares),                                                         \
        options.ErrorHandler ? std::move(options.ErrorHandler) : ErrorHandlerFunc(DefaultErrorHandler)});           \
    LIST(TESSARO_OPENAPI_REGISTER_)                                                                                 \
    return router;                                                                                                  \
  }                                                                                                                 \
  inline ::tessaro::common::http::server::Router& RegisterHandlers(::tessaro::common::http::server::Router& router, \
                                                                   std::shared_ptr<ServerInterface> handler) {      \
    return RegisterHandlersWithOptions(router, std::move(handler), ServerOptions{});                                \
  }
