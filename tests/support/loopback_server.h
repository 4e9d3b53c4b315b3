#pragma once
// A scripted HTTP server on 127.0.0.1 for the download tests (Windows, Winsock), run on a
// thread of the test itself. It answers one scripted reply per request (the last one
// repeats), at most max_requests of them, and stops by itself after max_seconds.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class Reply {
  kOk,              // 200 with Content-Length and the whole body
  kOkNoLength,      // 200 without Content-Length; the body ends when the connection closes
  kNotFound,        // 404
  kServerError,     // 500
  kCutBody,         // 200 with the whole Content-Length, half the body, then the connection closes
  kStall,           // reads the request and never answers
  kWrongBody,       // 200 with a body of the same length that differs in one byte
};

class LoopbackServer {
 public:
  LoopbackServer(std::vector<Reply> script, std::string body, int max_requests = 16, int max_seconds = 60);
  ~LoopbackServer();
  bool listening() const { return port_ != 0; }
  int port() const { return port_; }
  std::string url(const char* path = "/file.bin") const;
  int requests() const { return requests_.load(); }
  std::string last_request() const;  // request line and headers of the latest request

 private:
  void serve();
  void answer(unsigned long long socket, Reply reply);

  std::vector<Reply> script_;
  std::string body_;
  int max_requests_;
  int max_seconds_;
  unsigned long long listener_ = ~0ull;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::string last_request_;
  mutable std::mutex lock_;
  std::thread thread_;
};
