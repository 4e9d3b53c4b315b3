#pragma once
// A scripted HTTP server on a loopback address for the download tests (Windows, Winsock), run
// on a thread of the test itself. It answers one scripted reply per request (the last one
// repeats), at most max_requests of them, and stops by itself after max_seconds.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class Reply {
  kOk,              // 200 with Content-Length and the whole body; 206 for a range it honours
  kOkNoLength,      // 200 without Content-Length; the body ends when the connection closes
  kNotFound,        // 404
  kServerError,     // 500
  kCutBody,         // as kOk, but the connection closes after cut_after body bytes
  kStall,           // reads the request and never answers
  kWrongBody,       // 200 with a body of the same length that differs in one byte
  kOkWhole,         // 200 with the whole body even when a range was asked for
  kChanged,         // the file changed: a new ETag, and If-Range with the old one gets 200
  kChangedIgnoringIfRange,  // the file changed, yet a range is answered (206, new ETag)
  kCorruptRange,    // as kOk, but a 206 carries one wrong byte (same ETag)
  kRedirect301,     // redirects to location() with that code
  kRedirect302,
  kRedirect307,
  kRedirect308,
  // Servers that break the rules, each bounded by max_seconds and by the client going away.
  kChunked,         // 200 in chunks of 16 KiB, with the last chunk
  kChunkedCut,      // the same, but the connection closes after half the body, before the last chunk
  kCutNoLength,     // 200 without Content-Length; the connection closes after cut_after bytes
  kCutHeader,       // the status line and half a header line, then the connection closes
  kEndless,         // 200 declaring 2,000,000,000 bytes, then zeros for as long as they're read
  kEndlessNoLength, // the same without Content-Length
  kDrip,            // 200 with Content-Length, then one body byte every drip_ms
  kNegativeLength,  // 200 with "Content-Length: -5" and the whole body
  kNoLocation,      // 302 without a Location
  kNotHttp,         // a few lines that aren't HTTP, then the connection closes
};

struct ServerOptions {
  const char* address = "127.0.0.1";  // any 127.x.y.z: never beyond this machine
  std::string etag;                   // sent with 200 and 206 when not empty (quotes included)
  bool ranges = false;                // Accept-Ranges: bytes, and "Range: bytes=N-" gets 206
  size_t cut_after = 0;               // body bytes a kCutBody reply sends (0: half of it)
  int drip_ms = 200;                  // a kDrip reply's pause between bytes
  int max_requests = 16;
  int max_seconds = 60;
};

class LoopbackServer {
 public:
  LoopbackServer(std::vector<Reply> script, std::string body, int max_requests = 16, int max_seconds = 60);
  LoopbackServer(std::vector<Reply> script, std::string body, ServerOptions options);
  ~LoopbackServer();
  bool listening() const { return port_ != 0; }
  int port() const { return port_; }
  std::string url(const char* path = "/file.bin", const char* host = nullptr) const;
  int requests() const { return requests_.load(); }
  std::string last_request() const;  // request line and headers of the latest request
  std::string request(int index) const;  // the same of request index (from 0), "" if none
  size_t body_bytes_sent(int index) const;  // body bytes sent in answer to request index
  size_t body_bytes_sent_in_all() const;
  void set_location(std::string url);  // where the redirect replies point; set before use

 private:
  void serve();
  void answer(unsigned long long socket, Reply reply, const std::string& request, size_t* body_sent);

  std::vector<Reply> script_;
  std::string body_;
  ServerOptions options_;
  unsigned long long listener_ = ~0ull;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::string> request_texts_;
  std::vector<size_t> body_sent_;
  std::string location_;
  mutable std::mutex lock_;
  std::thread thread_;
};
