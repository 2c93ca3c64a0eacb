// velmoran-test-service: the local HTTPS stand-in for the game service, for tests and the demo.
//
// Usage:
//   velmoran-test-service --root DIR [--port N] [--bind ADDRESS] [--env-file FILE]
//                         [--version TEXT] [--fault KIND[@PATH]]... [--lifetime SECONDS]
//
//   --root DIR        Folder of the service. Unless DIR/launcher/game-files exists, a small
//                     stand-in 5.4.8 client (files of a few KiB to a few MiB) is written under
//                     DIR/launcher/game-files and DIR/launcher/updates. The test CA is written to
//                     DIR/test-ca.pem.
//   --port N          Port to listen on; 0 (the default) picks a free one.
//   --bind ADDRESS    Address to listen on; 127.0.0.1 by default.
//   --env-file FILE   Also write the settings lines (below) to FILE once the service listens.
//   --version TEXT    The version named by launcher/version.kq; "1.0.0" by default.
//   --fault KIND[@PATH]
//                     Starts with a fault switched on (until reset), for requests whose path
//                     begins with PATH (every hosted request without it). KIND is one of
//                     stall, cut, extra-byte, 416, 5xx, wrong-signature, version-change,
//                     no-head (never answers), partial-head (206 with "contentRange" or none),
//                     ignore-range (200 with the whole body to a range request).
//   --lifetime SECONDS
//                     Stops by itself after this long (a safety net for test runs). It always
//                     stops when the program that started it ends.
//   --launcher-version TEXT
//                     The launcher version the release document names; "1.0.25" (the launcher's
//                     own, so no update) by default.
//   --reader-stall-limit MS
//                     A reader that takes nothing of an answer for this long is let go (its
//                     connection closed); 60000, a minute, by default. One that takes a little
//                     now and then, as a reader paced by a speed limit does, keeps it.
//   --windows-package FILE
//                     The release's Windows package (the launcher's installer of that version),
//                     signed with the update key; without it Windows gets the other systems'.
//
// It answers up to 64 connections at once, so a small request is answered at once beside many
// slow readers, each of which holds one of them for its whole answer.
//
// On start it prints the settings the launcher needs, one shell-sourceable line each:
//   VELMORAN_SERVICE_URL=https://127.0.0.1:PORT
//   VELMORAN_DOCUMENT_KEY=<64 hex digits>
//   VELMORAN_FILE_LIST_PUBLIC_KEY=<64 hex digits>
//   VELMORAN_CA_FILE=DIR/test-ca.pem
//   VELMORAN_UPDATE_PUBLIC_KEY=<64 hex digits>
// and nothing more on standard output (request logs go to standard error).
//
// Routes:
//   GET  /launcher/version.kq            the enciphered version document
//   GET  /launcher/listfile-v2.qk        the enciphered, signed file list of the hosted files
//   GET  /launcher/game-files/<path>     hosted files (single byte ranges honoured; 416 outside)
//   GET  /launcher/updates/<path>
//   POST /_control/fault                 {"kind", "path"?, "times"?, "status"?, "afterBytes"?, "stallMs"?,
//                                         "contentRange"?}
//   POST /_control/reset                 clears faults (ending stalls), request counts, the version counter
//   POST /_control/reload                {"version"?}: rescans the hosted files (and sets the version)
//   GET  /_control/requests              {"total", "paths": {path: count}, "ranges": [{"path", "range"}]}
//                                        of hosted requests ("range": the Range header or null)
//   POST /_control/file-list             a file list (its JSON form) served instead of the hosted
//                                        files' own description, until the next reload
//   POST /_control/shutdown              stops the service
//   and the launcher's release document and package (updater.hpp).
//   the website interface and its controls: see website.hpp
#include <httplib.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "service.hpp"
#include "updater.hpp"
#include "keys/test_keys.hpp"

namespace fs = std::filesystem;
using namespace velmoran::test_service;

namespace {

struct Options {
  fs::path root;
  int port = 0;
  std::string bind = "127.0.0.1";
  std::optional<fs::path> env_file;
  std::string version = "1.0.0";
  std::vector<Fault> faults;
  std::optional<std::chrono::seconds> lifetime;
  std::string launcher_version = "1.0.25";
  std::chrono::milliseconds reader_stall_limit = std::chrono::minutes(1);
  std::optional<fs::path> windows_package;
};

// Each connection holds a worker for as long as its answer takes, a slow reader's for minutes.
constexpr std::size_t kWorkers = 64;

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "velmoran-test-service: " << problem << "\n"
            << "usage: velmoran-test-service --root DIR [--port N] [--bind ADDRESS] [--env-file FILE]\n"
            << "       [--version TEXT] [--fault KIND[@PATH]]... [--lifetime SECONDS] [--launcher-version TEXT]\n"
            << "       [--reader-stall-limit MS] [--windows-package FILE]\n";
  std::exit(2);
}

int parse_number(const std::string& text, const char* flag) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) usage(std::string("bad value for ") + flag);
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value for " + flag);
      return argv[++i];
    };
    if (flag == "--root") {
      options.root = value();
    } else if (flag == "--port") {
      options.port = parse_number(value(), "--port");
    } else if (flag == "--bind") {
      options.bind = value();
    } else if (flag == "--env-file") {
      options.env_file = value();
    } else if (flag == "--version") {
      options.version = value();
    } else if (flag == "--lifetime") {
      options.lifetime = std::chrono::seconds(parse_number(value(), "--lifetime"));
    } else if (flag == "--launcher-version") {
      options.launcher_version = value();
    } else if (flag == "--reader-stall-limit") {
      const int ms = parse_number(value(), "--reader-stall-limit");
      if (ms == 0) usage("bad value for --reader-stall-limit");
      options.reader_stall_limit = std::chrono::milliseconds(ms);
    } else if (flag == "--windows-package") {
      options.windows_package = fs::absolute(value());
    } else if (flag == "--fault") {
      const std::string text = value();
      const auto at = text.find('@');
      const auto kind = fault_kind_named(text.substr(0, at));
      if (!kind) usage("unknown fault " + text.substr(0, at));
      Fault fault;
      fault.kind = *kind;
      if (at != std::string::npos) fault.path_prefix = text.substr(at + 1);
      options.faults.push_back(fault);
    } else {
      usage("unknown option " + flag);
    }
  }
  if (options.root.empty()) usage("--root is required");
  return options;
}

// A value as the shell reads it back unchanged.
std::string shell_value(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                              "/._-:+=@%,") == std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void write_file(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("could not write " + temporary.string());
  }
  // Readers that wait for the file see it whole.
  fs::rename(temporary, path);
}

int run(const Options& options) {
  fs::create_directories(options.root);
  const fs::path root = fs::absolute(options.root);
  TlsIdentity tls = make_tls_identity();
  DocumentKeys keys = make_document_keys();
  const std::string document_key = hex(keys.aes_key);
  const std::string public_key = hex(keys.public_key());
  const fs::path ca_file = root / "test-ca.pem";
  write_file(ca_file, certificate_pem(tls.ca_cert.get()));

  configure_launcher_release(root, options.launcher_version, options.windows_package);
  ServiceConfig config;
  config.root = root;
  config.version = options.version;
  config.faults = options.faults;
  TestService service(std::move(config), std::move(keys));

  httplib::SSLServer server(tls.server_cert.get(), tls.server_key.get());
  if (!server.is_valid()) throw std::runtime_error("the TLS server could not be set up");
  // cpp-httplib's own pool has one worker fewer than the machine has cores: a handful of slow
  // readers would leave every other request waiting.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // A reply's head and body leave in separate writes; with Nagle's rule the body waits for the
  // client's delayed acknowledgement of the head (40 ms on Linux), which no real web server lets
  // happen and which would stand in every test and benchmark as time the launcher never spends.
  server.set_tcp_nodelay(true);
  // A reader that the launcher's speed limit paces drains its connection slowly, and a write
  // waits until the socket takes more. The socket takes more once a third of its send buffer has
  // drained, so that buffer is kept small (the system would grow it to megabytes, a minute's
  // worth at 0.05 MB/s) and a wait ends only when nothing drained for a long time: a reader that
  // takes no byte for the stall limit is gone, one that takes some keeps its connection. The
  // bodies go out in pieces that fit the room such a wait found (service.hpp), so the wait is
  // the only one.
  server.set_socket_options([](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const int send_buffer = 256 * 1024;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  });
  server.set_write_timeout(options.reader_stall_limit);
  service.install(server);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cerr << req.method << " " << req.path << " " << res.status << "\n";
  });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
  } else if (!server.bind_to_port(options.bind, port)) {
    port = -1;
  }
  if (port <= 0) throw std::runtime_error("could not listen on " + options.bind);

  const std::string host = options.bind == "0.0.0.0" ? std::string("127.0.0.1") : options.bind;
  std::string lines;
  lines += "VELMORAN_SERVICE_URL=" + shell_value("https://" + host + ":" + std::to_string(port)) + "\n";
  lines += "VELMORAN_DOCUMENT_KEY=" + document_key + "\n";
  lines += "VELMORAN_FILE_LIST_PUBLIC_KEY=" + public_key + "\n";
  lines += "VELMORAN_CA_FILE=" + shell_value(ca_file.string()) + "\n";
  lines += "VELMORAN_UPDATE_PUBLIC_KEY=" + launcher_update_public_key_hex() + "\n";

  std::thread listener([&server] { server.listen_after_bind(); });
  if (options.env_file) write_file(*options.env_file, lines);
  std::cout << lines << std::flush;

  // It also ends with the program that started it: a test that crashes never runs its shutdown,
  // and a service left behind would hold that test's output pipe (and its runner) for its whole
  // lifetime.
  const pid_t starter = getppid();
  const auto deadline = std::chrono::steady_clock::now() + options.lifetime.value_or(std::chrono::hours(24 * 365));
  while (!service.wait_for_shutdown(std::chrono::milliseconds(250))) {
    if (getppid() != starter || std::chrono::steady_clock::now() >= deadline) break;
  }
  service.begin_shutdown();
  server.stop();
  listener.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::cerr << "velmoran-test-service: " << e.what() << "\n";
    return 1;
  }
}
