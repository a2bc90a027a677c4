// Streaming: the head once, the body in pieces as it arrives, and how it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/http/client.h"
#include "tests/unit/http/test_gzip.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/http/test_sink.h"

namespace quorvel::http {
namespace {

using testing::chunk;
using testing::Connection;
using testing::gzip_stored;
using testing::RecordingSink;
using testing::ScriptedServer;
using testing::Signal;

// The tests run scripted servers against stream() and fetch() and compare what the call returns
// with what the sink was told. The dividing line is the head. A failure before it gives a failed
// result and a sink that heard nothing. After it the call is ok, and a body that broke off is
// reported in body_error and, with the same text, in the sink's end call. Scripts that hold a
// connection open use a Signal to order the two sides by events and not by sleeping.
const std::string kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

Request get(const ScriptedServer& server) {
  // The method is left at its default, which is GET.
  Request request;
  request.url = server.url("/events");
  return request;
}

TEST(ClientStream, PiecesArriveWhileTheServerStillHoldsTheStream) {
  // The signal and the flag are declared before the server because its script refers to them and
  // must not outlive them.
  Signal first_piece_seen;
  bool server_saw_handshake = false;  // written by the server before its last bytes, read after
  ScriptedServer server([&](Connection& connection, int) {
    if (connection.read_request().empty()) return;
    connection.write(kEventStreamHead + chunk("data: one\n\n"));
    // The rest is held back until the client has shown the first event.
    server_saw_handshake = first_piece_seen.wait();
    // The zero-length chunk ends the body. Without it this would be a stream that broke off, not
    // one that ended well.
    connection.write(chunk("data: two\n\n") + "0\r\n\r\n");
  });
  RecordingSink sink;
  // This runs inside stream() for every piece. A client that collected the whole body first would
  // not get here while the server waits, and the handshake check below would fail.
  sink.on_piece = [&](std::string_view) {
    first_piece_seen.notify();
    return true;
  };
  const Result<StreamEnd> end = Client().stream(get(server), sink);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_TRUE(server_saw_handshake);
  EXPECT_EQ(end->head.media_type(), "text/event-stream");
  EXPECT_FALSE(end->body_error);
  ASSERT_EQ(sink.heads.size(), 1u);
  // The second event may arrive in more than one piece, so only the minimum is fixed.
  ASSERT_GE(sink.pieces.size(), 2u);
  EXPECT_EQ(sink.pieces[0], "data: one\n\n");
  EXPECT_EQ(sink.body(), "data: one\n\ndata: two\n\n");
  EXPECT_EQ(sink.ends, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(ClientStream, GzipAndXGzipBodiesAreDecoded) {
  // The text is 70007 bytes, more than the 65535 that one stored deflate block can hold, and it
  // ends with a multi-byte character, so the check is not limited to plain ASCII.
  const std::string text = std::string(70000, 'a') + "\xe2\x82\xac end";
  const std::string encoded = gzip_stored(text);
  for (const char* coding : {"gzip", "x-gzip"}) {
    SCOPED_TRACE(coding);
    ScriptedServer server([&](Connection& connection, int) {
      if (connection.read_request().empty()) return;
      connection.write(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + coding +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Cutting the encoded bytes in the middle forces the decoder to carry its state from one
      // chunk to the next.
      const std::size_t half = encoded.size() / 2;
      connection.write(chunk(encoded.substr(0, half)));
      connection.write(chunk(encoded.substr(half)) + "0\r\n\r\n");
    });
    const Result<Response> response = Client().fetch(get(server));
    ASSERT_TRUE(response.ok()) << response.error();
    ASSERT_TRUE(response->body.ok()) << response->body.error();
    EXPECT_EQ(*response->body, text);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos);
  }
}

// Codings other than gzip and x-gzip reach the sink as sent: nothing decodes
// them behind the program's back.
TEST(ClientStream, OtherCodingsPassAsSent) {
  // The body is plain text whatever the header claims, so any attempt to decode it would fail or
  // change it.
  const std::string body = "{\"plain\":true}";
  // "gzip, gzip" names a list of codings, not the single coding gzip, so it is passed on as well.
  for (const char* coding : {"deflate", "br", "identity", "gzip, gzip", "compress"}) {
    SCOPED_TRACE(coding);
    ScriptedServer server(ScriptedServer::answering(
        {std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + coding +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}));
    const Result<Response> response = Client().fetch(get(server));
    ASSERT_TRUE(response.ok()) << response.error();
    ASSERT_TRUE(response->body.ok()) << response->body.error();
    EXPECT_EQ(*response->body, body);
  }
}

TEST(ClientStream, HeadRefusedDropsTheResponseUnread) {
  Signal client_closed;
  ScriptedServer server([&](Connection& connection, int) {
    if (connection.read_request().empty()) return;
    // A body is announced but never sent: reading it would hang.
    connection.write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 1000\r\n\r\n");
    // The script keeps the connection open until the client closes it, so the signal shows that
    // the client hung up first.
    if (connection.wait_for_close()) client_closed.notify();
  });
  RecordingSink sink;
  sink.accept_head = false;
  const Result<StreamEnd> end = Client().stream(get(server), sink);
  // Refusing the head is the sink's choice and not a failure: the call is ok and keeps the 401
  // head.
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(end->head.status, 401);
  EXPECT_FALSE(end->body_error);
  EXPECT_EQ(sink.heads.size(), 1u);
  EXPECT_TRUE(sink.pieces.empty());
  // The sink still gets its one end call, without an error, although it refused the body.
  EXPECT_EQ(sink.ends, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(client_closed.wait());
}

TEST(ClientStream, SinkStopsReadingWithoutAnError) {
  Signal client_closed;
  ScriptedServer server([&](Connection& connection, int) {
    if (connection.read_request().empty()) return;
    // No last chunk is sent, so only the sink's refusal of further pieces can end this stream.
    connection.write(kEventStreamHead + chunk("data: only\n\n"));
    if (connection.wait_for_close()) client_closed.notify();
  });
  RecordingSink sink;
  sink.on_piece = [](std::string_view) { return false; };
  const Result<StreamEnd> end = Client().stream(get(server), sink);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_FALSE(end->body_error);
  EXPECT_EQ(sink.body(), "data: only\n\n");
  EXPECT_EQ(sink.ends, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(client_closed.wait());
}

TEST(ClientStream, ABodyThatBreaksOffIsABodyError) {
  struct Case {
    const char* name;
    std::string response;
    // The kind follows the URL in the error text. It is "connection" when the transfer itself is
    // cut short or malformed, and "decoding" when all bytes arrived but are not a complete gzip
    // stream.
    const char* kind;
    // What came before the break must still reach the sink: 10 of the announced 100 bytes in the
    // first case. The two gzip cases send exactly the 10 and 12 bytes they announce, so only the
    // decoder can notice the fault, and it has produced no text by then.
    const char* received;
  } cases[] = {
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
       "connection", "0123456789"},
      {"chunks without the last", kEventStreamHead + chunk("data: a\n\n"), "connection",
       "data: a\n\n"},
      {"bad chunk size", kEventStreamHead + chunk("data: a\n\n") + "zz\r\n", "connection",
       "data: a\n\n"},
      {"bad gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\nnot gzip!!",
       "decoding", ""},
      {"gzip cut short",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\n" +
           gzip_stored("abc").substr(0, 12),
       "decoding", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ScriptedServer::answering({c.response}));
    RecordingSink sink;
    const Result<StreamEnd> end = Client().stream(get(server), sink);
    // The head arrived, so the call itself succeeded and the broken body is reported beside it.
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(end->head.status, 200);
    ASSERT_TRUE(end->body_error);
    EXPECT_TRUE(end->body_error->starts_with(server.url("/events") + ": " + c.kind + ": "))
        << *end->body_error;
    EXPECT_EQ(sink.body(), c.received);
    // The sink must hear the same error text that the caller gets, and hear it once.
    EXPECT_EQ(sink.ends, (std::vector<std::optional<std::string>>{end->body_error}));
  }
}

TEST(ClientStream, ResponsesWithoutABodyStillGiveTheirHead) {
  struct Case {
    // The last case sends an interim 100 response first. It must be skipped, so the sink sees one
    // head, with status 202.
    std::string response;
    int status;
  } cases[] = {
      {"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", 202},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedServer server(ScriptedServer::answering({c.response}));
    RecordingSink sink;
    const Result<StreamEnd> end = Client().stream(get(server), sink);
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(end->head.status, c.status);
    EXPECT_FALSE(end->body_error);
    ASSERT_EQ(sink.heads.size(), 1u);
    EXPECT_EQ(sink.heads[0].status, c.status);
    // An empty body gives no pieces at all, not one empty piece.
    EXPECT_TRUE(sink.pieces.empty());
  }
}

TEST(ClientStream, ErrorStatusesAreResponses) {
  ScriptedServer server(
      ScriptedServer::answering({"HTTP/1.1 500 Internal Server Error\r\nContent-Type: "
                                 "text/plain\r\nContent-Length: 4\r\n\r\noops"}));
  const Result<Response> response = Client().fetch(get(server));
  // An ok result means that a response came, not that its status was a success. Judging the 500 is
  // left to the caller.
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->head.status, 500);
  EXPECT_EQ(response->head.media_type(), "text/plain");
  EXPECT_EQ(*response->body, "oops");
}

TEST(ClientStream, AnExceptionFromTheSinkPropagates) {
  // The response is complete and well formed, so the exception from the sink is the only thing
  // that can go wrong.
  ScriptedServer server(
      ScriptedServer::answering({kEventStreamHead + chunk("data: a\n\n") + "0\r\n\r\n"}));
  RecordingSink sink;
  sink.on_piece = [](std::string_view) -> bool { throw std::runtime_error("sink broke"); };
  EXPECT_THROW((void)Client().stream(get(server), sink), std::runtime_error);
}

// A cancel while the body arrives ends the exchange as a body the caller
// stopped, never as one that broke off: the sink hears of no error, and the
// server sees the connection close while it still holds the stream.
TEST(ClientStream, ACancelAfterTheHeadIsNoBrokenBody) {
  std::atomic<bool> cancel{false};
  Signal closed;
  ScriptedServer server([&](Connection& connection, int) {
    if (connection.read_request().empty()) return;
    connection.write(kEventStreamHead + chunk("data: one\n\n"));
    if (connection.wait_for_close()) closed.notify();
  });
  RecordingSink sink;
  sink.on_piece = [&](std::string_view) {
    // The callback sets the flag but still returns true, so the stream can end only through the
    // cancel and not because the sink stopped it.
    cancel = true;
    return true;
  };
  Request request = get(server);
  // The request holds only a pointer, so the flag has to stay alive until stream() returns.
  request.cancel = &cancel;
  // A cancel that went unheeded fails the test instead of hanging it.
  request.total_timeout = std::chrono::seconds(60);
  const Result<StreamEnd> end = Client().stream(request, sink);
  ASSERT_TRUE(end.ok()) << end.error();
  // The text after << is evaluated only when the check fails, which is when body_error holds a
  // value to read.
  EXPECT_FALSE(end->body_error) << *end->body_error;
  ASSERT_EQ(sink.heads.size(), 1u);
  EXPECT_EQ(sink.body(), "data: one\n\n");
  EXPECT_EQ(sink.ends, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(closed.wait()) << "the connection was closed by the cancel";
}

// Before the head, a cancel is the failure of kind "cancelled", not a
// transport error or a time-out.
TEST(ClientStream, ACancelBeforeTheHeadIsItsOwnFailure) {
  // The canceller thread writes the flag while the client reads it during stream(), so it has to
  // be atomic.
  std::atomic<bool> cancel{false};
  Signal request_seen;
  ScriptedServer server([&](Connection& connection, int) {
    if (connection.read_request().empty()) return;
    // The signal comes after the request was read and no answer is ever written, so the cancel
    // falls between the request and the head.
    request_seen.notify();
    (void)connection.wait_for_close();
  });
  Request request = get(server);
  request.cancel = &cancel;
  // A cancel that went unheeded fails the test instead of hanging it.
  request.total_timeout = std::chrono::seconds(60);
  std::thread canceller([&] {
    // If the request never arrives, the flag stays false and the total timeout ends the call with
    // a different error.
    if (request_seen.wait()) cancel = true;
  });
  RecordingSink sink;
  const Result<StreamEnd> end = Client().stream(request, sink);
  // The join comes before the first ASSERT because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), request.url + ": cancelled: the request was cancelled");
  EXPECT_TRUE(sink.heads.empty());
  // With no head there was no body to end, so the sink gets no end call either.
  EXPECT_TRUE(sink.ends.empty());
}

}  // namespace
}  // namespace quorvel::http
