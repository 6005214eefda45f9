// The WebSocket hub: the launcher's push channel to local programs.
//
//   hub->RegisterCallback("StopProfile", [](const Message& m) -> std::optional<Message> { ...; return {}; });
//   hub->Send([&] { return Produced{changes.Encode(), changes.Empty()}; });
//
// Each client has a queue of 256 frames. Send never waits for a client: a
// client whose queue is full when a frame arrives is closed. A client's
// messages are handled one after another, and its next frame is read only
// when the last one's handler is done; the ping deadline of its connection
// waits while a handler runs, so no client is closed during one of its own
// messages for a pong that was not read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/http/server/websocket.h"
#include "common/time.h"

namespace tessaro::launcher::wsConnection {

using common::http::server::Conn;
using common::http::server::ReadResult;

inline constexpr size_t kSendQueueFrames = 256;

// A typed frame: {"type": ..., "content": <raw JSON>}.
struct Message {
  std::string Type;
  std::string Content;  // raw JSON text; "" when absent
};

// Reads the first JSON value of a frame as a Message; an error when it is
// no JSON object or its "type" is no text.
Result<Message> DecodeMessage(std::string_view frame);
// The frame of a reply, without the line feed.
std::string EncodeMessage(const Message& m);

using Callback = std::function<std::optional<Message>(const Message&)>;

// What a producer hands to Send: one encoded JSON value, or skip.
struct Produced {
  std::string payload;
  bool skip = false;
};
using Producer = std::function<Produced()>;

// A place among the hub's clients, taken before an upgrade so that the
// clients open and being opened never pass the cap. It is given back when
// its last copy goes: with the close of the client that holds it, or with an
// upgrade that failed.
struct ClientPlace;
using Place = std::shared_ptr<ClientPlace>;

class Hub {
 public:
  virtual ~Hub() = default;
  // A place for one more client; null when maxClients places are taken.
  virtual Place TakePlace(size_t maxClients) = 0;
  // Takes over an upgraded connection: lists it and starts its pumps. The
  // client holds place (which may be null) until its close.
  virtual void RegisterConnection(std::shared_ptr<Conn> conn, Place place = nullptr) = 0;
  // Maps a message type to its handler; a second registration replaces the first.
  virtual void RegisterCallback(std::string type, Callback handler) = 0;
  // Calls the producer once (also without clients) and queues its payload to
  // every client unless it says skip. Returns once queued.
  virtual void Send(const Producer& producer) = 0;
  // The reply a received message gets, or none.
  virtual std::optional<Message> processMessage(const std::string& type, const std::string& content) = 0;
  virtual size_t ClientCount() const = 0;
  // Closes every connection and waits, up to limit, until their reads and
  // writes have ended, so that none completes later, at the process's end.
  // The hub stays usable. Not to be called on the hub's I/O thread.
  virtual void CloseAll(Duration limit) = 0;
};

// A hub with an I/O thread of its own for its connections; the destructor
// closes the connections still open and joins it.
std::shared_ptr<Hub> NewHub();

// The process-wide hub and the three calls that other packages use.
std::shared_ptr<Hub> DefaultHub();
void RegisterConnection(std::shared_ptr<Conn> conn);
void RegisterCallback(std::string type, Callback handler);
void Send(const Producer& producer);

}  // namespace tessaro::launcher::wsConnection
