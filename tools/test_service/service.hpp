#pragma once
// The routes of the local test service: the hosted documents, the hosted files with ranges, the
// fault switches and the control endpoints. Later services (the website interface, the release
// document) add their own routes to the table.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "keys/test_keys.hpp"

namespace velmoran::test_service {

enum class FaultKind {
  Stall,                // sends the head (and `after_bytes`), then nothing until the stall ends
  Cut,                  // announces the whole body, sends `after_bytes` (half by default), closes
  ExtraByte,            // sends one byte more than the file (or range) holds
  RangeNotSatisfiable,  // answers 416
  ServerError,          // answers `status` (500 by default)
  WrongSignature,       // the file list's signature is altered
  VersionChange,        // every fetch of the version document names another version
  NoHead,               // accepts the request and never answers it (until a reset)
  PartialHead,          // answers 206 with `content_range` as its Content-Range (none: no header)
  IgnoreRange,          // answers a range request with 200 and the whole body
};

struct Fault {
  FaultKind kind = FaultKind::ServerError;
  // Requests whose path starts with this are affected; empty: every hosted request.
  std::string path_prefix;
  // How many requests it affects; none: until reset.
  std::optional<int> times;
  int status = 500;
  std::optional<std::uint64_t> after_bytes;
  std::chrono::milliseconds stall = std::chrono::seconds(60);
  std::optional<std::string> content_range;
};

// "stall", "cut", "extra-byte", "416", "5xx", "wrong-signature", "version-change", "no-head",
// "partial-head", "ignore-range".
std::optional<FaultKind> fault_kind_named(std::string_view name);

// Every body leaves the service in pieces of at most one TLS record. Before each write the server
// waits until the socket takes more, for at most the reader stall limit (the server's write
// time-out); once it does, a third of the small send buffer is free, and a piece always fits
// there, so no send blocks past that wait, however the reader behaves. A reader that takes
// nothing for the whole limit is let go; one that takes a little now and then keeps its
// connection. (A body handed to the system in one write could wait a whole limit in each of its
// sends and more after them.)
inline constexpr std::size_t kSendPiece = 16 * 1024;

// Writes the bytes piece by piece; false once the reader is gone or let go.
bool write_in_pieces(httplib::DataSink& sink, const char* data, std::size_t size);

struct ServiceConfig {
  std::filesystem::path root;
  std::string version = "1.0.0";
  std::vector<Fault> faults;
};

class TestService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Route {
    std::string method;   // "GET", "POST"
    std::string pattern;  // a regular expression over the path
    Handler handler;
  };

  TestService(ServiceConfig config, DocumentKeys keys);

  // Every route of the service; add new ones to the table in routes().
  std::vector<Route> routes();
  void install(httplib::Server& server);

  // Ends running stalls (before the server stops) and asks the main loop to stop.
  void begin_shutdown();
  bool wait_for_shutdown(std::chrono::milliseconds timeout);

 private:
  void reload();
  std::string file_list_document();
  std::string version_document();
  std::optional<Fault> take_fault(const std::string& path, bool document_fault_only);
  void count_request(const std::string& path);
  void serve_bytes(const httplib::Request& req, httplib::Response& res, std::string bytes);

  void handle_version(const httplib::Request& req, httplib::Response& res);
  void handle_file_list(const httplib::Request& req, httplib::Response& res);
  void handle_hosted_file(const httplib::Request& req, httplib::Response& res);
  void handle_fault(const httplib::Request& req, httplib::Response& res);
  void handle_reset(const httplib::Request& req, httplib::Response& res);
  void handle_reload(const httplib::Request& req, httplib::Response& res);
  void handle_requests(const httplib::Request& req, httplib::Response& res);
  void handle_shutdown(const httplib::Request& req, httplib::Response& res);
  void handle_set_file_list(const httplib::Request& req, httplib::Response& res);
  // Waits until a reset or the shutdown; for faults that hold a request.
  void hold_until_reset(std::chrono::milliseconds limit);
  bool has_transport_fault(const std::string& path);
  void stream_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file,
                   std::uint64_t size);

  ServiceConfig config_;
  DocumentKeys keys_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // Advanced by a reset, which also ends running stalls.
  std::uint64_t resets_ = 0;
  ListDistributionResult list_;
  std::vector<Fault> faults_;
  std::uint64_t version_fetches_ = 0;
  std::map<std::string, std::uint64_t> request_counts_;
  // The Range header of every hosted request, in order (none: the request had none).
  std::vector<std::pair<std::string, std::optional<std::string>>> range_log_;
  // A file list set by a test; served instead of the description of the hosted files.
  std::optional<ListDistributionResult> given_list_;
};

}  // namespace velmoran::test_service
