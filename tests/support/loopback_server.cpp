#include "tests/support/loopback_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to ms for the socket to become readable; false on time-out or error.
bool readable(SOCKET s, int ms) {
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
void send_all(SOCKET s, const std::string& data) {
  size_t at = 0;
  auto stalled_since = Clock::now();
  while (at < data.size()) {
    if (Clock::now() - stalled_since > std::chrono::seconds(5)) return;
    if (!writable(s, 50)) continue;
    int n = send(s, data.data() + at, static_cast<int>(data.size() - at), 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
    stalled_since = Clock::now();
  }
}

std::string status_head(int code, const char* text, const std::string* length) {
  std::string h = "HTTP/1.1 " + std::to_string(code) + " " + text + "\r\nConnection: close\r\n";
  if (length != nullptr) h += "Content-Length: " + *length + "\r\n";
  return h + "Content-Type: application/octet-stream\r\n\r\n";
}

}  // namespace

LoopbackServer::LoopbackServer(std::vector<Reply> script, std::string body, int max_requests, int max_seconds)
    : script_(std::move(script)), body_(std::move(body)), max_requests_(max_requests), max_seconds_(max_seconds) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return;
  }
  listener_ = s;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ != ~0ull) closesocket(static_cast<SOCKET>(listener_));
  WSACleanup();
}

std::string LoopbackServer::url(const char* path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackServer::last_request() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_request_;
}

void LoopbackServer::serve() {
  const auto deadline = Clock::now() + std::chrono::seconds(max_seconds_);
  const SOCKET listener = static_cast<SOCKET>(listener_);
  while (!stop_ && Clock::now() < deadline && requests_ < max_requests_) {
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
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      last_request_ = request;
    }
    int index = requests_++;
    Reply reply = script_.empty() ? Reply::kNotFound
                                  : script_[static_cast<size_t>(index) < script_.size() ? index : script_.size() - 1];
    answer(client, reply);
    shutdown(client, SD_SEND);
    // Let the client read everything before the socket goes (a close with unread data resets).
    for (int i = 0; i < 40 && readable(client, 50) && recv(client, buf, sizeof buf, 0) > 0; ++i) {
    }
    closesocket(client);
  }
}

void LoopbackServer::answer(unsigned long long socket, Reply reply) {
  const SOCKET s = static_cast<SOCKET>(socket);
  const std::string length = std::to_string(body_.size());
  switch (reply) {
    case Reply::kOk:
      send_all(s, status_head(200, "OK", &length) + body_);
      break;
    case Reply::kOkNoLength:
      send_all(s, status_head(200, "OK", nullptr) + body_);
      break;
    case Reply::kNotFound:
      send_all(s, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 9\r\n\r\nnot found");
      break;
    case Reply::kServerError:
      send_all(s, "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 4\r\n\r\noops");
      break;
    case Reply::kCutBody:
      send_all(s, status_head(200, "OK", &length) + body_.substr(0, body_.size() / 2));
      break;
    case Reply::kStall: {
      // Silent until the client gives up (closes), the test ends, or the time limit.
      char buf[256];
      const auto until = Clock::now() + std::chrono::seconds(max_seconds_);
      while (!stop_ && Clock::now() < until) {
        if (readable(s, 50) && recv(s, buf, sizeof buf, 0) <= 0) break;
      }
      break;
    }
    case Reply::kWrongBody: {
      std::string wrong = body_;
      if (!wrong.empty()) wrong[wrong.size() / 2] ^= 0x5A;
      send_all(s, status_head(200, "OK", &length) + wrong);
      break;
    }
  }
}
