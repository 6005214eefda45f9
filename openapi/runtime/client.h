// The shape every generated cloud client shares, written once: a client
// package declares its operations and gets the raw client, the typed
// client, their interfaces, the request builders, the reply records and
// the reply parsers from the templates below.
//
// An operation is a descriptor in the package's namespace `ops`:
//
//   namespace ops {
//   struct ProfileLaunched : openapi::Op {
//     static constexpr std::string_view kMethod = "POST";
//     static constexpr std::string_view kPath = "/profile/launched/{profile_id}";
//     using Path = openapi::PathArgs<std::string>;        // one argument per {name}, in path order
//     using Body = requests_PM::ProfileLaunched;          // NoBody (default), a record, or CallerBody
//     using Replies = openapi::ReplySlots<openapi::Default<structs::QVXResponse>>;
//   };
//   }  // namespace ops
//
// and a row in the package's list of operations, kept in name order (the
// list is a macro taking X; its rows are X(ProfileLaunched) X(ProfileStopped)
// and so on, one per line), expanded once by
//
//   TESSARO_OPENAPI_CLIENT(TESSARO_PMAPI_OPERATIONS)
//
// (and TESSARO_OPENAPI_CLIENT_CONSTRUCTORS() once in the package's .cpp).
// That is all an operation takes. The row makes, for ProfileLaunched:
//   Client / ClientInterface            ProfileLaunched(ctx, id, body, editors = {})
//                                       ProfileLaunchedWithBody(ctx, id, contentType, stream, editors = {})
//   ClientWithResponses / ...Interface  ProfileLaunchedWithResponse(...), ProfileLaunchedWithBodyWithResponse(...)
//   ClientWithResponses                 ProfileLaunched(...), ProfileLaunchedWithBody(...), through ClientInterface
//   builders                            NewProfileLaunchedRequest(server, id, body),
//                                       NewProfileLaunchedRequestWithBody(server, id, contentType, stream)
//   reply record and parser             ProfileLaunchedResponse, ParseProfileLaunchedResponse(response)
// The descriptor decides which forms can be called: an operation without a
// body has no WithBody forms (their builder name stands for an object that
// cannot be called), one with CallerBody has only the WithBody forms. Query
// and header parameters come in a parameter record (`using Params = ...`)
// that lists them in its ParamTable():
//
//   struct ProfileCreateParams {
//     std::optional<bool> XStrictMode;                  // optional: sent only when set
//     static constexpr auto ParamTable() {
//       return std::tuple{openapi::Header("X-Strict-Mode", &ProfileCreateParams::XStrictMode)};
//     }
//   };
//
// Reply slots are tried in the order listed (status slots in ascending
// order, then Default); a status slot other than those below needs one
// TESSARO_OPENAPI_STATUS_SLOT line here.
//
// Adding one more operation of a kind the package already has, say a POST
// of a JSON record to /profile/rename/{profile_id}, is a copy of a
// descriptor with its own name, path and records,
//
//   struct ProfileRename : openapi::Op {
//     static constexpr std::string_view kMethod = "POST", kPath = "/profile/rename/{profile_id}";
//     using Path = openapi::PathArgs<std::string>;
//     using Body = requests_PM::RenameProfile;
//     using Replies = openapi::ReplySlots<openapi::Default<structs::QVXResponse>>;
//   };
//
// and the row X(ProfileRename) in its place in the list. Nothing else
// changes; a rule no descriptor can express goes into this header.
//
// What every call does: the builder styles path parameters (a "." or ".."
// is refused), resolves the path below Server keeping its base path, adds
// query parameters with names in byte order, sets Content-Type only with a
// body, then header parameters; the raw call runs the client's editors and
// then the call's, the first error sending nothing, refuses header values
// holding CR, LF or NUL, sends nothing on an ended Ctx, and hands the
// request to Doer; the typed call parses the reply: a JSON reply (Content-
// Type containing "json") fills the first slot whose status matches, a
// reply that fits no slot is no error, a body that does not decode is.
#pragma once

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
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/http/client.h"
#include "common/json/record.h"
#include "openapi/runtime/escape.h"
#include "openapi/runtime/location.h"
#include "openapi/runtime/param_table.h"
#include "openapi/runtime/style.h"

namespace tessaro::openapi {

using HttpRequestDoer = common::http::HttpRequestDoer;
using Request = common::http::Request;
using Response = common::http::Response;

// Changes a request before it is sent (in practice: sets headers); an error
// stops the call and nothing is sent.
using RequestEditorFn = std::function<Error(const Ctx& ctx, Request& req)>;
// The per-call editors, run in order after the client's own.
using Editors = std::vector<RequestEditorFn>;

// The body of the WithBody forms: bytes, or a source read as it is sent.
struct BodyReader {
  BodyReader(std::string b) : bytes(std::move(b)) {}                // NOLINT: a body is naturally given as its bytes
  BodyReader(std::string_view b) : bytes(std::string(b)) {}         // NOLINT
  BodyReader(const char* b) : bytes(std::string(b)) {}              // NOLINT
  BodyReader(common::http::BodySource s) : source(std::move(s)) {}  // NOLINT
  std::optional<std::string> bytes;
  std::optional<common::http::BodySource> source;
};

// The three fields of every raw client. Set by NewClient and its options,
// never changed afterwards.
struct ClientFields {
  ClientFields();
  ~ClientFields();
  ClientFields(const ClientFields&) = delete;
  ClientFields& operator=(const ClientFields&) = delete;

  // The service's base address; ends in "/" after construction.
  std::string Server;
  // Sends the requests; never empty after construction.
  std::shared_ptr<HttpRequestDoer> Doer;
  // Applied in order to every request, before the per-call editors.
  std::vector<RequestEditorFn> RequestEditors;

  // The client's editors, then the call's; stops at the first error.
  Error applyEditors(const Ctx& ctx, Request& req, const Editors& editors) const;
};

// Receives the client under construction and may change its fields. The
// same option serves every client package.
using ClientOption = std::function<Error(ClientFields& client)>;

// Appends editor to RequestEditors; never fails.
ClientOption WithRequestEditorFn(RequestEditorFn editor);

// NewClient's steps on a client under construction: Server = server, the
// options in order (the first error is returned and later ones are not
// run), a final "/" on Server, and a plain HTTP client that follows no
// redirect when no option installed a doer.
Error InitClient(ClientFields& client, std::string server, const std::vector<ClientOption>& options);

// A typed client whose ClientInterface is empty.
extern const Error ErrNoRawClient;  // "the typed client holds no raw client"

// The raw call after building: the builder's error, or editors, header
// checks, the Ctx and the doer.
Result<Response> Send(const ClientFields& client, const Ctx& ctx, Result<Request> req, const Editors& editors);

// ---- Descriptor vocabulary ----------------------------------------------

template <class... T>
struct PathArgs {};
struct NoParams {};
struct NoBody {};
// The body is only what the caller passes: WithBody forms only.
struct CallerBody {};

// A JSON reply decoded only at this status.
template <int Code, class T>
struct At {
  static constexpr int kCode = Code;
  using Type = T;
};
// A JSON reply decoded at any status.
template <class T>
struct Default {
  using Type = T;
};
template <class... Slot>
struct ReplySlots {};

// Defaults of a descriptor: no parameters, no body, no JSON reply.
struct Op {
  using Path = PathArgs<>;
  using Params = NoParams;
  using Body = NoBody;
  using Replies = ReplySlots<>;
};

// The two forms of an operation: the record form (also the only form of an
// operation without a body) and the WithBody form.
struct RecordForm {};
struct BodyForm {};

// ---- Reply records --------------------------------------------------------

template <class Slot>
struct SlotField;

#define TESSARO_OPENAPI_STATUS_SLOT(Code)                                \
  template <class T>                                                     \
  struct SlotField<At<Code, T>> {                                        \
    std::shared_ptr<T> JSON##Code;                                       \
    static std::shared_ptr<T>& Of(SlotField& s) { return s.JSON##Code; } \
  };
TESSARO_OPENAPI_STATUS_SLOT(200)
TESSARO_OPENAPI_STATUS_SLOT(201)
TESSARO_OPENAPI_STATUS_SLOT(202)
TESSARO_OPENAPI_STATUS_SLOT(409)
#undef TESSARO_OPENAPI_STATUS_SLOT

template <class T>
struct SlotField<Default<T>> {
  std::shared_ptr<T> JSONDefault;
  static std::shared_ptr<T>& Of(SlotField& s) { return s.JSONDefault; }
};

namespace detail {
template <class Slots>
struct SlotFields;
template <class... S>
struct SlotFields<ReplySlots<S...>> : SlotField<S>... {};
}  // namespace detail

// What every reply record holds: the body as read and the response (its
// body moved into Body).
struct ReplyBase {
  ReplyBase();
  ~ReplyBase();
  ReplyBase(ReplyBase&&) noexcept;
  ReplyBase& operator=(ReplyBase&&) noexcept;
  ReplyBase(const ReplyBase&);
  ReplyBase& operator=(const ReplyBase&);

  std::string Body;
  std::optional<Response> HTTPResponse;

  // "200 OK" as the server sent it; "" without a response.
  std::string Status() const;
  // 0 without a response.
  int StatusCode() const;
};

// The reply record of operation Op: Body, HTTPResponse and one field per
// declared JSON reply, empty unless decoded (a shared record, so that
// replies move cheaply).
template <class Op>
struct Reply : ReplyBase, detail::SlotFields<typename Op::Replies> {};

// ---- Signatures of the forms ----------------------------------------------

namespace detail {

template <class... T>
struct Types {};

// How a path parameter is passed.
template <class T>
using ArgOf = std::conditional_t<std::is_same_v<T, std::string>, std::string_view,
                                 std::conditional_t<std::is_scalar_v<T>, T, const T&>>;

template <class Path>
struct PathTypes;
template <class... T>
struct PathTypes<PathArgs<T...>> {
  using type = Types<ArgOf<T>...>;
  static constexpr size_t kCount = sizeof...(T);
};

template <class Op>
inline constexpr bool kHasParams = !std::is_same_v<typename Op::Params, NoParams>;
template <class Op>
inline constexpr bool kNoBody = std::is_same_v<typename Op::Body, NoBody>;
template <class Op>
inline constexpr bool kCallerBody = std::is_same_v<typename Op::Body, CallerBody>;
template <class Op>
inline constexpr bool kRecordBody = !kNoBody<Op> && !kCallerBody<Op>;
template <class Op>
inline constexpr size_t kPathCount = PathTypes<typename Op::Path>::kCount;

template <class Op>
using ParamTypes = std::conditional_t<kHasParams<Op>, Types<const typename Op::Params&>, Types<>>;

// The arguments after the parameter record; void: the form does not exist.
template <class Op, class Form>
struct TailTypes;
template <class Op>
struct TailTypes<Op, RecordForm> {
  using type = std::conditional_t<kNoBody<Op>, Types<>,
                                  std::conditional_t<kCallerBody<Op>, void, Types<const typename Op::Body&>>>;
};
template <class Op>
struct TailTypes<Op, BodyForm> {
  using type = std::conditional_t<kNoBody<Op>, void, Types<std::string_view, BodyReader>>;
};

template <class R, class... Lists>
struct MakeSig {
  using type = void;
};
template <class R, class... A>
struct MakeSig<R, Types<A...>> {
  using type = R(A...);
};
template <class R, class... A, class... B, class... Rest>
struct MakeSig<R, Types<A...>, Types<B...>, Rest...> : MakeSig<R, Types<A..., B...>, Rest...> {};

template <class R, class Lead, class Op, class Form>
using SigOf = typename MakeSig<R, Lead, typename PathTypes<typename Op::Path>::type, ParamTypes<Op>,
                               typename TailTypes<Op, Form>::type>::type;

}  // namespace detail

template <class Op, class Form>
using BuildSig = detail::SigOf<Result<Request>, detail::Types<std::string_view>, Op, Form>;
template <class Op, class Form>
using RawSig = detail::SigOf<Result<Response>, detail::Types<const Ctx&>, Op, Form>;
template <class Op, class Form>
using TypedSig = detail::SigOf<Result<Reply<Op>>, detail::Types<const Ctx&>, Op, Form>;

// ---- Building -------------------------------------------------------------

namespace detail {

// The three stylings of the clients: path parameters "simple", not
// exploded, as one path segment ("." and ".." refused); query parameters
// "form", exploded, as query components; headers "simple", unescaped.
template <class T>
Result<std::string> StylePath(std::string_view name, const T& v) {
  return StyleParamWithLocation("simple", false, name, LocationPath, v);
}
template <class T>
Result<std::string> StyleQuery(std::string_view name, const T& v) {
  return StyleParamWithLocation("form", true, name, LocationQuery, v);
}
template <class T>
Result<std::string> StyleHeader(std::string_view name, const T& v) {
  return StyleParamWithLocation("simple", false, name, LocationHeader, v);
}

// Parses a styled query fragment ("a=1&a=2") and adds its pairs to q.
Error AddQueryFragment(QueryValues& q, std::string_view fragment);
// name=value pairs joined by "&", names in byte order, each name's values
// in the order added, escaped as form data.
std::string EncodeQuery(const QueryValues& q);

// The names in a path template, in order ("/a/{x}/b/{y}" gives x, y).
std::vector<std::string_view> PathNames(std::string_view tmpl);
consteval size_t CountPlaceholders(std::string_view tmpl) {
  size_t n = 0;
  for (char c : tmpl) n += c == '{';
  return n;
}

// The template with each {name} replaced by its styled value, resolved as a
// relative reference below server (a leading "/" gets a "." in front).
Result<std::string> ResolvePath(std::string_view server, std::string_view tmpl, std::span<const std::string> styled);

// Header parameters as styled, in order.
using HeaderValues = std::vector<std::pair<std::string_view, std::string>>;

// The request from its parts: the URL with the encoded query, the method,
// the body with its Content-Type when there is one, then each header
// parameter set under its canonical name to its one value.
Result<Request> Finish(std::string url, const QueryValues& query, std::string_view method,
                       const std::string_view* contentType, BodyReader* body, HeaderValues& headers);

Result<std::string> EncodeBody(const json::Table& table, Result<std::string> text, bool check);

template <class T>
Result<std::string> Encode(const T& body) {
  return EncodeBody(T::JsonTable(), json::MarshalJSON(body), T::JsonTable().NeedsCheck());
}

template <class T>
struct IsStdOptional : std::false_type {};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type {};

// add(value) for a set value; an unset optional adds nothing.
template <class V, class Add>
Error IfSet(const V& v, Add add) {
  if constexpr (IsStdOptional<V>::value) {
    return v ? add(*v) : Error();
  } else {
    return add(v);
  }
}

// Step 6 of a build takes the query parameters, step 9 the headers; each
// step passes over the other location's entries.
template <class R, class T>
Error AddParam(const R& p, const QueryParam<R, T>& f, QueryValues& q) {
  return IfSet(p.*f.member, [&](const auto& v) -> Error {
    auto fragment = StyleQuery(f.name, v);
    if (!fragment) return fragment.error();
    return AddQueryFragment(q, *fragment);
  });
}
template <class R, class T>
Error AddParam(const R& p, const HeaderParam<R, T>& f, HeaderValues& headers) {
  return IfSet(p.*f.member, [&](const auto& v) -> Error {
    auto text = StyleHeader(f.name, v);
    if (!text) return text.error();
    headers.emplace_back(f.name, std::move(*text));
    return {};
  });
}
template <class R, class F, class Out>
Error AddParam(const R&, const F&, Out&) {
  return {};
}

// AddParam for every entry of the table, in order, until one fails.
template <class Params, class Out>
Error AddParams(const Params& p, Out& out) {
  Error err;
  std::apply([&](const auto&... f) { ((err ? void() : void(err = AddParam(p, f, out))), ...); }, Params::ParamTable());
  return err;
}

// New + Op + Request (record form) and New + Op + RequestWithBody (body
// form): server, the path arguments, the parameter record, then the body
// record or the content type and the body.
template <class Op, class Form, class... A>
Result<Request> Build(std::string_view server, A&&... a) {
  constexpr size_t kN = kPathCount<Op>;
  constexpr size_t kLead = kN + (kHasParams<Op> ? 1 : 0);
  static_assert(CountPlaceholders(Op::kPath) == kN, "one path argument per {name} of the path");
  auto args = std::forward_as_tuple(std::forward<A>(a)...);

  if constexpr (std::is_same_v<Form, RecordForm> && kRecordBody<Op>) {
    auto text = Encode(std::get<kLead>(args));
    if (!text) return Fail(text.error());
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return Build<Op, BodyForm>(server, std::get<I>(args)..., std::string_view("application/json"),
                                 BodyReader(std::move(*text)));
    }
    (std::make_index_sequence<kLead>());
  } else {
    std::array<std::string, kN> styled;
    if constexpr (kN > 0) {
      const auto names = PathNames(Op::kPath);
      Error err;
      auto style = [&](size_t i, const auto& v) {
        auto s = StylePath(names[i], v);
        s ? void(styled[i] = std::move(*s)) : void(err = s.error());
      };
      [&]<size_t... I>(std::index_sequence<I...>) { ((err ? void() : style(I, std::get<I>(args))), ...); }
      (std::make_index_sequence<kN>());
      if (err) return Fail(err);
    }

    auto url = ResolvePath(server, Op::kPath, styled);
    if (!url) return Fail(url.error());
    QueryValues query;
    HeaderValues headers;
    if constexpr (kHasParams<Op>) {
      if (Error err = AddParams(std::get<kN>(args), query)) return Fail(err);
      if (Error err = AddParams(std::get<kN>(args), headers)) return Fail(err);
    }
    if constexpr (std::is_same_v<Form, BodyForm>) {
      std::string_view contentType = std::get<kLead>(args);
      BodyReader body = std::move(std::get<kLead + 1>(args));
      return Finish(std::move(*url), query, Op::kMethod, &contentType, &body, headers);
    } else {
      return Finish(std::move(*url), query, Op::kMethod, nullptr, nullptr, headers);
    }
  }
}

bool IsJsonReply(const Response& resp);

template <class Slot>
bool SlotMatches(int status) {
  if constexpr (requires { Slot::kCode; }) {
    return status == Slot::kCode;
  } else {
    return true;
  }
}

// On an error the whole reply is dropped, so the field needs no clearing.
template <class Slot, class Op>
Error DecodeInto(Reply<Op>& r) {
  auto& field = SlotField<Slot>::Of(r);
  field = std::make_shared<typename Slot::Type>();
  return json::Unmarshal(r.Body, *field);
}

template <class Op, class... S>
Error DecodeSlots(Reply<Op>& r, int status, ReplySlots<S...>) {
  Error err;
  bool done = false;
  auto one = [&]<class Slot>() {
    if (done || !SlotMatches<Slot>(status)) return;
    done = true;
    err = DecodeInto<Slot>(r);
  };
  (one.template operator()<S>(), ...);
  (void)one;
  return err;
}

// Moves the response into the reply; true when its body is JSON.
bool TakeResponse(ReplyBase& r, Response&& resp);

template <class Op>
Result<Reply<Op>> Parse(Response&& resp) {
  Reply<Op> r;
  if (TakeResponse(r, std::move(resp))) {
    if (Error err = DecodeSlots(r, r.StatusCode(), typename Op::Replies{})) return Fail(err);
  }
  return r;
}

}  // namespace detail

// ---- Client parts -----------------------------------------------------------

// New + Op + Request and New + Op + RequestWithBody. A form the operation
// does not have is an object without a call operator.
template <class Op, class Form, class Sig = BuildSig<Op, Form>>
struct Builder {};
template <class Op, class Form, class... P>
struct Builder<Op, Form, Result<Request>(P...)> {
  Result<Request> operator()(P... p) const { return detail::Build<Op, Form>(std::forward<P>(p)...); }
};

// Parse + Op + Response.
template <class Op>
struct Parser {
  Result<Reply<Op>> operator()(Response resp) const { return detail::Parse<Op>(std::move(resp)); }
  // The typed call's step: the raw call's error, or the parsed reply.
  Result<Reply<Op>> operator()(Result<Response>&& resp) const {
    if (!resp) return Fail(std::move(resp).error());
    return detail::Parse<Op>(std::move(*resp));
  }
};

struct InterfaceRoot {
  virtual ~InterfaceRoot() = default;
};

// The raw client's state and its one call path, which the members reach.
template <class Iface>
class ClientCore : public Iface, public ClientFields {
 public:
  template <class Op, class Form, class... A>
  Result<Response> RawCall(const Editors& editors, const Ctx& ctx, A&&... a) const {
    return Send(*this, ctx, detail::Build<Op, Form>(this->Server, std::forward<A>(a)...), editors);
  }
};

// The typed client's one field.
template <class TypedIface, class RawIface>
class TypedCore : public TypedIface {
 public:
  // The raw client every typed method calls through (normally a Client).
  std::shared_ptr<const RawIface> ClientInterface;
};

template <class C>
Result<std::shared_ptr<C>> NewClientOf(std::string server, const std::vector<ClientOption>& options) {
  auto c = std::make_shared<C>();
  if (Error err = InitClient(*c, std::move(server), options)) return Fail(err);
  return c;
}

template <class T, class C>
Result<std::shared_ptr<T>> NewTypedClientOf(std::string server, const std::vector<ClientOption>& options) {
  auto c = NewClientOf<C>(std::move(server), options);
  if (!c) return Fail(c.error());
  auto t = std::make_shared<T>();
  t->ClientInterface = std::move(*c);
  return t;
}

}  // namespace tessaro::openapi

// ---- The generated shape ----------------------------------------------------
// Each method of the interfaces is one member: a declaration (..._Decl, a
// virtual base of its interface) and its implementation (..._Impl<Self>, a
// base of the client that overrides it), both empty when the operation
// lacks that form. The bases stand side by side, so type names stay short
// however many operations a client has.

#define TESSARO_OPENAPI_MEMBER_DECL_(Member, Layer, Name, Form)                              \
  template <class Sig = ::tessaro::openapi::Layer##Sig<ops::Name, ::tessaro::openapi::Form>> \
  struct Member##_Decl {};                                                                   \
  template <class R, class... P>                                                             \
  struct Member##_Decl<R(P...)> {                                                            \
    virtual R Member(P... p, const ::tessaro::openapi::Editors& editors = {}) const = 0;     \
                                                                                             \
   protected:                                                                                \
    ~Member##_Decl() = default;                                                              \
  };

#define TESSARO_OPENAPI_RAW_MEMBER_(Member, Name, Form)                                              \
  TESSARO_OPENAPI_MEMBER_DECL_(Member, Raw, Name, Form)                                              \
  template <class Self, class Sig = ::tessaro::openapi::RawSig<ops::Name, ::tessaro::openapi::Form>> \
  struct Member##_Impl {};                                                                           \
  template <class Self, class R, class... P>                                                         \
  struct Member##_Impl<Self, R(P...)> : virtual Member##_Decl<> {                                    \
    R Member(P... p, const ::tessaro::openapi::Editors& editors = {}) const override {               \
      return static_cast<const Self&>(*this).template RawCall<ops::Name, ::tessaro::openapi::Form>(  \
          editors, std::forward<P>(p)...);                                                           \
    }                                                                                                \
  };

#define TESSARO_OPENAPI_TYPED_MEMBER_(Member, RawMember, Name, Form)                                   \
  TESSARO_OPENAPI_MEMBER_DECL_(Member, Typed, Name, Form)                                              \
  template <class Self, class Sig = ::tessaro::openapi::TypedSig<ops::Name, ::tessaro::openapi::Form>> \
  struct Member##_Impl {};                                                                             \
  template <class Self, class R, class... P>                                                           \
  struct Member##_Impl<Self, R(P...)> : virtual Member##_Decl<> {                                      \
    R Member(P... p, const ::tessaro::openapi::Editors& editors = {}) const override {                 \
      const auto& raw = static_cast<const Self&>(*this).ClientInterface;                               \
      if (!raw) return ::tessaro::Fail(::tessaro::openapi::ErrNoRawClient);                            \
      return ::tessaro::openapi::Parser<ops::Name>{}(raw->RawMember(std::forward<P>(p)..., editors));  \
    }                                                                                                  \
  };

// A raw form offered on the typed client: forwarded to its raw client.
#define TESSARO_OPENAPI_FORWARD_MEMBER_(Member, Name, Form)                                          \
  template <class Self, class Sig = ::tessaro::openapi::RawSig<ops::Name, ::tessaro::openapi::Form>> \
  struct Member##_Fwd {};                                                                            \
  template <class Self, class R, class... P>                                                         \
  struct Member##_Fwd<Self, R(P...)> {                                                               \
    R Member(P... p, const ::tessaro::openapi::Editors& editors = {}) const {                        \
      const auto& raw = static_cast<const Self&>(*this).ClientInterface;                             \
      if (!raw) return ::tessaro::Fail(::tessaro::openapi::ErrNoRawClient);                          \
      return raw->Member(std::forward<P>(p)..., editors);                                            \
    }                                                                                                \
  };

#define TESSARO_OPENAPI_OP_PARTS_(Name)                                                     \
  TESSARO_OPENAPI_RAW_MEMBER_(Name, Name, RecordForm)                                       \
  TESSARO_OPENAPI_RAW_MEMBER_(Name##WithBody, Name, BodyForm)                               \
  TESSARO_OPENAPI_TYPED_MEMBER_(Name##WithResponse, Name, Name, RecordForm)                 \
  TESSARO_OPENAPI_TYPED_MEMBER_(Name##WithBodyWithResponse, Name##WithBody, Name, BodyForm) \
  TESSARO_OPENAPI_FORWARD_MEMBER_(Name, Name, RecordForm)                                   \
  TESSARO_OPENAPI_FORWARD_MEMBER_(Name##WithBody, Name, BodyForm)

#define TESSARO_OPENAPI_OP_FREE_(Name)                                                                                \
  using Name##Response = ::tessaro::openapi::Reply<ops::Name>;                                                        \
  inline constexpr ::tessaro::openapi::Builder<ops::Name, ::tessaro::openapi::RecordForm> New##Name##Request{};       \
  inline constexpr ::tessaro::openapi::Builder<ops::Name, ::tessaro::openapi::BodyForm> New##Name##RequestWithBody{}; \
  inline constexpr ::tessaro::openapi::Parser<ops::Name> Parse##Name##Response{};

#define TESSARO_OPENAPI_RAW_DECLS_(Name) \
 public                                  \
  virtual client_parts::Name##_Decl<>, public virtual client_parts::Name##WithBody_Decl<>,
#define TESSARO_OPENAPI_RAW_IMPLS_(Name) \
 public                                  \
  client_parts::Name##_Impl<Client>, public client_parts::Name##WithBody_Impl<Client>,
#define TESSARO_OPENAPI_TYPED_DECLS_(Name) \
 public                                    \
  virtual client_parts::Name##WithResponse_Decl<>, public virtual client_parts::Name##WithBodyWithResponse_Decl<>,
#define TESSARO_OPENAPI_TYPED_IMPLS_(Name)                                       \
 public                                                                          \
  client_parts::Name##WithResponse_Impl<ClientWithResponses>,                    \
      public client_parts::Name##WithBodyWithResponse_Impl<ClientWithResponses>, \
      public client_parts::Name##_Fwd<ClientWithResponses>,                      \
      public client_parts::Name##WithBody_Fwd<ClientWithResponses>,

// The whole client of a package, from its list of operations. Expand it in
// the package's namespace, after the descriptors in `ops`. The typed client
// also offers each raw form (outside its interface), forwarded to the raw
// client it holds; ErrNoRawClient without one.
#define TESSARO_OPENAPI_CLIENT(LIST)                                                                                   \
  namespace client_parts {                                                                                             \
  LIST(TESSARO_OPENAPI_OP_PARTS_)                                                                                      \
  }                                                                                                                    \
  LIST(TESSARO_OPENAPI_OP_FREE_)                                                                                       \
  using HttpRequestDoer = ::tessaro::openapi::HttpRequestDoer;                                                         \
  using RequestEditorFn = ::tessaro::openapi::RequestEditorFn;                                                         \
  using ClientOption = ::tessaro::openapi::ClientOption;                                                               \
  using ::tessaro::openapi::WithRequestEditorFn;                                                                       \
  /* One raw method per operation and form. */                                                                         \
  class ClientInterface : LIST(TESSARO_OPENAPI_RAW_DECLS_) public ::tessaro::openapi::InterfaceRoot {};                \
  /* One typed method per operation and form. */                                                                       \
  class ClientWithResponsesInterface : LIST(TESSARO_OPENAPI_TYPED_DECLS_) public ::tessaro::openapi::InterfaceRoot {}; \
  class Client final : LIST(TESSARO_OPENAPI_RAW_IMPLS_) public ::tessaro::openapi::ClientCore<ClientInterface> {};     \
  class ClientWithResponses final                                                                                      \
      : LIST(TESSARO_OPENAPI_TYPED_IMPLS_) public ::tessaro::openapi::TypedCore<ClientWithResponsesInterface,          \
                                                                                ClientInterface> {};                   \
  /* Defined by TESSARO_OPENAPI_CLIENT_CONSTRUCTORS in the package's .cpp. */                                          \
  ::tessaro::Result<std::shared_ptr<Client>> NewClient(std::string server,                                             \
                                                       const std::vector<ClientOption>& options = {});                 \
  ::tessaro::Result<std::shared_ptr<ClientWithResponses>> NewClientWithResponses(                                      \
      std::string server, const std::vector<ClientOption>& options = {});

// The constructors, in one .cpp of the package (in its namespace), so that
// the clients' methods are made there and not in every user.
#define TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()                                                                          \
  ::tessaro::Result<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientOption>& options) { \
    return ::tessaro::openapi::NewClientOf<Client>(std::move(server), options);                                        \
  }                                                                                                                    \
  ::tessaro::Result<std::shared_ptr<ClientWithResponses>> NewClientWithResponses(                                      \
      std::string server, const std::vector<ClientOption>& options) {                                                  \
    return ::tessaro::openapi::NewTypedClientOf<ClientWithResponses, Client>(std::move(server), options);              \
  }
