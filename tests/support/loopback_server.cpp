/*
 * Plays back prepared HTTP replies, well-formed or deliberately broken, to one connection at a
 * time on its own thread. The constructor binds a port and starts serve(), which accepts a client,
 * records its request, picks the script entry for it, lets answer() write the reply and then
 * closes the connection. answer() sends through send_all(), whose byte counts become the figures a
 * test reads back. Request texts, byte counts and the redirect target are shared with the test's
 * thread under lock_, while the stop flag and the request counter are atomic. A redirect target
 * must be set before the request that needs it, because answer() copies it while replying.
 */
#include "tests/support/loopback_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to ms for the socket to become readable; false on time-out or error.
bool readable(SOCKET s, int ms) {
  // select() overwrites the set, so it is built anew on each call. Winsock ignores the first
  // argument. The time is split into seconds and microseconds: 50 ms becomes {0, 50000}.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &tv) == 1;
}

bool writable(SOCKET s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return select(0, nullptr, &set, nullptr, &tv) == 1;
}

// The client sockets are non-blocking: a client that stops reading (a cancelled download
// whose connection stays open) makes the server give up after 5 s instead of hanging it.
// Returns the bytes handed to the socket.
size_t send_all(SOCKET s, const std::string& data) {
  size_t at = 0;
  // The clock restarts whenever bytes go out, so the limit applies to a single stall and not to
  // the whole transfer: a slow but steady client is served to the end.
  auto stalled_since = Clock::now();
  while (at < data.size()) {
    if (Clock::now() - stalled_since > std::chrono::seconds(5)) break;
    if (!writable(s, 50)) continue;
    int n = send(s, data.data() + at, static_cast<int>(data.size() - at), 0);
    // A socket reported writable can still refuse the data. That counts as waiting, so the loop
    // tries again without restarting the stall clock.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
    stalled_since = Clock::now();
  }
  // A result below data.size() is how callers learn that the client left or stopped reading.
  return at;
}

// The value of a request header (name matched ignoring case), "" when absent.
std::string header_value(const std::string& request, const char* name) {
  const size_t name_len = strlen(name);
  // The search starts at the first line break, which skips the request line, and compares only at
  // the start of a line. Looking for "Range" therefore doesn't match inside "If-Range: ...".
  for (size_t at = request.find("\r\n"); at != std::string::npos; at = request.find("\r\n", at + 2)) {
    const size_t line = at + 2;
    // The length test comes first because it keeps request[line + name_len] inside the string when
    // the request ends early.
    if (request.size() - line > name_len && _strnicmp(request.c_str() + line, name, name_len) == 0 &&
        request[line + name_len] == ':') {
      size_t v = line + name_len + 1;
      while (v < request.size() && request[v] == ' ') ++v;
      const size_t stop = request.find("\r\n", v);
      return request.substr(v, stop == std::string::npos ? std::string::npos : stop - v);
    }
  }
  return "";
}

// The length is passed as text so that a reply can declare a value no size could give, such as
// "-5". With nullptr the header is left out, and only the closing connection marks the end of the
// body.
std::string status_head(int code, const char* text, const std::string* length) {
  std::string h = "HTTP/1.1 " + std::to_string(code) + " " + text + "\r\nConnection: close\r\n";
  if (length != nullptr) h += "Content-Length: " + *length + "\r\n";
  return h + "Content-Type: application/octet-stream\r\n\r\n";
}

bool is_redirect(Reply r) {
  return r == Reply::kRedirect301 || r == Reply::kRedirect302 || r == Reply::kRedirect307 ||
         r == Reply::kRedirect308;
}

}  // namespace

LoopbackServer::LoopbackServer(std::vector<Reply> script, std::string body, int max_requests, int max_seconds)
    : LoopbackServer(std::move(script), std::move(body), [&] {
        ServerOptions o;
        o.max_requests = max_requests;
        o.max_seconds = max_seconds;
        return o;
      }()) {}

// Any failure returns early with port_ still 0 and no thread started, so listening() is false and
// the destructor has nothing to join.
LoopbackServer::LoopbackServer(std::vector<Reply> script, std::string body, ServerOptions options)
    : script_(std::move(script)), body_(std::move(body)), options_(std::move(options)) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  // Loopback only: the tests never listen beyond this machine.
  if (inet_pton(AF_INET, options_.address, &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    closesocket(s);
    return;
  }
  // Port 0 lets the system choose a free port; getsockname() below reads back which one it chose.
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return;
  }
  // Both fields are set before the thread starts, so serve() can read listener_ without taking the
  // lock.
  listener_ = s;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The order matters: serve() polls the listener until it sees stop_, so the thread is joined
// before the socket is closed and Winsock is released.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ != ~0ull) closesocket(static_cast<SOCKET>(listener_));
  WSACleanup();
}

std::string LoopbackServer::url(const char* path, const char* host) const {
  return std::string("http://") + (host != nullptr ? host : options_.address) + ":" + std::to_string(port_) + path;
}

std::string LoopbackServer::last_request() const {
  std::lock_guard<std::mutex> hold(lock_);
  return request_texts_.empty() ? "" : request_texts_.back();
}

std::string LoopbackServer::request(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return index >= 0 && static_cast<size_t>(index) < request_texts_.size() ? request_texts_[index] : "";
}

// The figure stays 0 until the reply has finished, because serve() stores it only after answer()
// returns. It counts bytes handed to the socket, which the client may not have read.
size_t LoopbackServer::body_bytes_sent(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return index >= 0 && static_cast<size_t>(index) < body_sent_.size() ? body_sent_[index] : 0;
}

size_t LoopbackServer::body_bytes_sent_in_all() const {
  std::lock_guard<std::mutex> hold(lock_);
  size_t sum = 0;
  for (size_t n : body_sent_) sum += n;
  return sum;
}

void LoopbackServer::set_location(std::string url) {
  std::lock_guard<std::mutex> hold(lock_);
  location_ = std::move(url);
}

void LoopbackServer::serve() {
  const auto deadline = Clock::now() + std::chrono::seconds(options_.max_seconds);
  const SOCKET listener = static_cast<SOCKET>(listener_);
  while (!stop_ && Clock::now() < deadline && requests_ < options_.max_requests) {
    // The short wait lets the loop notice stop_, the deadline and the request limit while no
    // client connects. During a connection these loop conditions aren't tested.
    if (!readable(listener, 50)) continue;
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    u_long non_blocking = 1;
    ioctlsocket(client, FIONBIO, &non_blocking);
    // The request: up to the blank line, 8 KiB at most, 5 s at most.
    std::string request;
    char buf[1024];
    const auto read_until = Clock::now() + std::chrono::seconds(5);
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192 && Clock::now() < read_until &&
           !stop_) {
      if (!readable(client, 50)) continue;
      int n = recv(client, buf, sizeof buf, 0);
      // A client that closes early still has its partial or empty request recorded, and it uses up
      // one script entry.
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      // Both lists grow together under one lock, so an index means the same request in each. This
      // happens before requests_ goes up, so a test that sees a count of 1 can already read
      // request(0).
      std::lock_guard<std::mutex> hold(lock_);
      request_texts_.push_back(request);
      body_sent_.push_back(0);
    }
    int index = requests_++;
    // With the script {kCutBody, kOk}, request 0 gets kCutBody and requests 1, 2 and later get
    // kOk. An empty script gives 404.
    Reply reply = script_.empty() ? Reply::kNotFound
                                  : script_[static_cast<size_t>(index) < script_.size() ? index : script_.size() - 1];
    size_t body_sent = 0;
    // The lock isn't held here, since a reply such as kStall can last many seconds and the test
    // must be able to read its figures meanwhile.
    answer(client, reply, request, &body_sent);
    {
      std::lock_guard<std::mutex> hold(lock_);
      body_sent_[static_cast<size_t>(index)] = body_sent;
    }
    // Ending only the sending side tells the client that the reply is over while the server can
    // still read. The loop below stops at the client's close, after 50 ms of silence or after 40
    // reads.
    shutdown(client, SD_SEND);
    // Let the client read everything before the socket goes (a close with unread data resets).
    for (int i = 0; i < 40 && readable(client, 50) && recv(client, buf, sizeof buf, 0) > 0; ++i) {
    }
    closesocket(client);
  }
}

// body_sent starts at 0 and counts body bytes only: headers, chunk framing and the fixed error
// texts are left out.
void LoopbackServer::answer(unsigned long long socket, Reply reply, const std::string& request, size_t* body_sent) {
  const SOCKET s = static_cast<SOCKET>(socket);
  const std::string length = std::to_string(body_.size());
  switch (reply) {
    case Reply::kOkNoLength:
      send_all(s, status_head(200, "OK", nullptr));
      *body_sent = send_all(s, body_);
      return;
    case Reply::kNotFound:
      send_all(s, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 9\r\n\r\nnot found");
      return;
    case Reply::kServerError:
      send_all(s, "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 4\r\n\r\noops");
      return;
    case Reply::kStall: {
      // Silent until the client gives up (closes), the test ends, or the time limit.
      char buf[256];
      const auto until = Clock::now() + std::chrono::seconds(options_.max_seconds);
      while (!stop_ && Clock::now() < until) {
        if (readable(s, 50) && recv(s, buf, sizeof buf, 0) <= 0) break;
      }
      return;
    }
    case Reply::kChunked:
    case Reply::kChunkedCut: {
      send_all(s, "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
      const size_t end = reply == Reply::kChunked ? body_.size() : body_.size() / 2;
      for (size_t at = 0; at < end; at += 16384) {
        const std::string piece = body_.substr(at, std::min<size_t>(16384, end - at));
        char size_line[32];
        snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        // The expected total includes the size line and the closing line break. A chunk that goes
        // out only in part ends the reply and isn't counted.
        if (send_all(s, size_line + piece + "\r\n") != strlen(size_line) + piece.size() + 2) return;
        *body_sent += piece.size();
      }
      if (reply == Reply::kChunked) send_all(s, "0\r\n\r\n");
      return;
    }
    case Reply::kCutNoLength:
      send_all(s, status_head(200, "OK", nullptr));
      *body_sent = send_all(s, body_.substr(0, options_.cut_after != 0 ? options_.cut_after : body_.size() / 2));
      return;
    case Reply::kCutHeader:
      send_all(s, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Le");
      return;
    case Reply::kEndless:
    case Reply::kEndlessNoLength: {
      const std::string declared = "2000000000";
      send_all(s, status_head(200, "OK", reply == Reply::kEndless ? &declared : nullptr));
      const std::string zeros(65536, '\0');
      const auto until = Clock::now() + std::chrono::seconds(options_.max_seconds);
      while (!stop_ && Clock::now() < until) {
        const size_t n = send_all(s, zeros);
        *body_sent += n;
        if (n < zeros.size()) break;  // the client is gone or stopped reading
      }
      return;
    }
    case Reply::kDrip: {
      send_all(s, status_head(200, "OK", &length));
      const auto until = Clock::now() + std::chrono::seconds(options_.max_seconds);
      for (size_t i = 0; i < body_.size() && !stop_ && Clock::now() < until; ++i) {
        if (send_all(s, body_.substr(i, 1)) != 1) break;
        ++*body_sent;
        // The pause is slept in 5 ms steps so that the destructor doesn't have to wait out a long
        // drip_ms.
        const auto next = Clock::now() + std::chrono::milliseconds(options_.drip_ms);
        while (!stop_ && Clock::now() < next) Sleep(5);
      }
      return;
    }
    case Reply::kNegativeLength: {
      const std::string negative = "-5";
      send_all(s, status_head(200, "OK", &negative));
      *body_sent = send_all(s, body_);
      return;
    }
    case Reply::kNoLocation:
      send_all(s, "HTTP/1.1 302 Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    case Reply::kNotHttp:
      send_all(s, "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n");
      return;
    case Reply::kWrongBody: {
      std::string wrong = body_;
      // XOR with a non-zero value is certain to change the byte and keeps the length: "abcd"
      // becomes "ab9d". An empty body has no byte to change and goes out as it is.
      if (!wrong.empty()) wrong[wrong.size() / 2] ^= 0x5A;
      send_all(s, status_head(200, "OK", &length));
      *body_sent = send_all(s, wrong);
      return;
    }
    default:
      break;
  }
  if (is_redirect(reply)) {
    const int code = reply == Reply::kRedirect301   ? 301
                     : reply == Reply::kRedirect302 ? 302
                     : reply == Reply::kRedirect307 ? 307
                                                    : 308;
    // The target is copied under the lock and sent after its release, so a slow client can't hold
    // up set_location() or the getters.
    std::string location;
    {
      std::lock_guard<std::mutex> hold(lock_);
      location = location_;
    }
    send_all(s, "HTTP/1.1 " + std::to_string(code) + " Moved\r\nConnection: close\r\nLocation: " + location +
                    "\r\nContent-Length: 0\r\n\r\n");
    return;
  }

  // kOk and its variants: the whole body, or the rest from a requested offset.
  const bool changed = reply == Reply::kChanged || reply == Reply::kChangedIgnoringIfRange;
  const std::string etag = changed ? "\"changed\"" : options_.etag;
  size_t from = 0;
  bool partial = false;
  const std::string range = header_value(request, "Range");
  // Only the open form "bytes=N-" is honoured; "bytes=5-9" gets the whole body with 200. The
  // prefix test also guarantees that range isn't empty when back() is called.
  if (options_.ranges && range.rfind("bytes=", 0) == 0 && range.back() == '-' && reply != Reply::kOkWhole) {
    const size_t offset = strtoull(range.c_str() + 6, nullptr, 10);
    const std::string if_range = header_value(request, "If-Range");
    // An offset equal to the body size is already out of range, so an empty body answers 416 to
    // any such request. This also keeps body_.size() - 1 below from wrapping round.
    if (offset >= body_.size()) {
      send_all(s, "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nContent-Range: bytes */" + length +
                      "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // An If-Range that differs from the current ETag leaves partial false and from 0, so the
    // client gets the whole body again. Without If-Range, even kChanged answers with 206.
    if (if_range.empty() || if_range == etag || reply == Reply::kChangedIgnoringIfRange) {
      partial = true;
      from = offset;
    }
  }
  std::string content = body_.substr(from);
  if (partial && reply == Reply::kCorruptRange && !content.empty()) content[content.size() / 2] ^= 0x5A;
  // For a body of 1000 bytes and "bytes=400-", this gives "bytes 400-999/1000" and a
  // Content-Length of 600.
  std::string head = partial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                   std::to_string(body_.size() - 1) + "/" + length + "\r\n"
                             : std::string("HTTP/1.1 200 OK\r\n");
  head += "Connection: close\r\nContent-Length: " + std::to_string(content.size()) + "\r\n";
  if (!etag.empty()) head += "ETag: " + etag + "\r\n";
  if (options_.ranges) head += "Accept-Ranges: bytes\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  // The cut comes after the head is built, so Content-Length still promises the full content and
  // the client sees the connection end early. With 600 bytes of content, a cut_after of 100 sends
  // 100, while 0 or anything from 600 up sends 300. For a range, the count starts at the requested
  // offset.
  if (reply == Reply::kCutBody) content.resize(options_.cut_after != 0 && options_.cut_after < content.size()
                                                   ? options_.cut_after
                                                   : content.size() / 2);
  send_all(s, head);
  *body_sent = send_all(s, content);
}
