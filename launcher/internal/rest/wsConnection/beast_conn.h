// Conn over a Beast WebSocket stream, plain or TLS. Private to the server
// layer, which makes one after the upgrade handshake.
//
// The stream's ping deadline runs only while a read is pending: between the
// end of one read and the start of the next (while the hub handles the
// message that read brought) the peer is neither pinged nor closed for a
// pong that nobody reads. The next read starts the deadline afresh.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/format.h"
#include "common/http/server/websocket.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::wsConnection {

template <class NextLayer>
class BeastConn final : public common::http::server::Conn, public std::enable_shared_from_this<BeastConn<NextLayer>> {
 public:
  using Stream = boost::beast::websocket::stream<NextLayer>;

  BeastConn(Stream ws, std::string remote) : ws_(std::move(ws)), remote_(std::move(remote)) {
    ws_.get_option(timeout_);
  }

  void AsyncRead(std::function<void(common::http::server::ReadResult)> done) override {
    ws_.set_option(timeout_);  // the read arms it
    ws_.async_read(
        buf_, [self = this->shared_from_this(), done = std::move(done)](boost::beast::error_code ec, size_t) {
          self->HoldDeadline();
          common::http::server::ReadResult r;
          if (ec) {
            r.err = NewError(ec.message());
            if (ec == boost::beast::websocket::error::closed) {
              r.closeCode = self->ws_.reason().code == 0 ? 1005 : static_cast<int>(self->ws_.reason().code);
              r.err = Errorf("websocket: close %d %s", r.closeCode, std::string(self->ws_.reason().reason.c_str()));
            } else if (ec == boost::beast::http::error::end_of_stream || ec == boost::asio::error::eof) {
              r.closeCode = 1006;
              r.err = NewError("websocket: close 1006 (abnormal closure): unexpected EOF");
            }
          } else {
            r.message = boost::beast::buffers_to_string(self->buf_.data());
          }
          self->buf_.consume(self->buf_.size());
          done(std::move(r));
        });
  }

  void AsyncWrite(std::shared_ptr<const std::string> frame, std::function<void(Error)> done) override {
    ws_.text(true);
    auto buffer = boost::asio::buffer(*frame);
    ws_.async_write(buffer, [self = this->shared_from_this(), frame = std::move(frame), done = std::move(done)](
                                boost::beast::error_code ec, size_t) { done(ec ? NewError(ec.message()) : Error()); });
  }

  void CloseNow() override {
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      boost::beast::error_code ec;
      auto& socket = boost::beast::get_lowest_layer(self->ws_);
      if (!socket.is_open()) return;
      socket.shutdown(boost::asio::socket_base::shutdown_both, ec);
      ec.clear();
      socket.close(ec);
      if (ec) log::Log().Errorf("Error closing websocket connection, %s", ec.message());
    });
  }

  void Post(std::function<void()> fn) override { boost::asio::post(ws_.get_executor(), std::move(fn)); }

  std::string RemoteAddress() const override { return remote_; }

 private:
  // Stops the ping deadline until the next read.
  void HoldDeadline() {
    ws_.set_option(boost::beast::websocket::stream_base::timeout{boost::beast::websocket::stream_base::none(),
                                                                 boost::beast::websocket::stream_base::none(), false});
  }

  Stream ws_;
  boost::beast::websocket::stream_base::timeout timeout_{};
  std::string remote_;
  boost::beast::flat_buffer buf_;
};

}  // namespace tessaro::launcher::wsConnection
