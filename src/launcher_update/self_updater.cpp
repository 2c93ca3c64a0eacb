#include "launcher_update/self_updater.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/version.hpp"
#include "app/cancellable.hpp"
#include "app/data_folder.hpp"
#include "base/encoding.hpp"
#include "base/unicode_text.hpp"
#include "launcher_update/release_document.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/program_start.hpp"
#include "verification/ed25519.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> announced_length(const HttpHead& head) {
  const auto text = head.header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string request_failure(std::string_view what, const HttpFailure& failure) {
  if (failure.stage == HttpFailureStage::Handler) return failure.text;
  return "could not fetch the " + std::string(what) + ": " + failure.text;
}

[[noreturn]] void restart_into(const fs::path& program) {
  (void)platform::start_program_after_exit({program, {}, program.parent_path()});
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

Result<SelfUpdater> SelfUpdater::build(App& app, SelfUpdaterOptions options) {
  auto key = decode_hex(app.service().update_public_key);
  if (!key) return fail(prefixed("the update public key is not hexadecimal: ", std::move(key.error())));
  if (key->size() != 32) return fail("the update public key is not 32 bytes long");
  if (auto valid = check_ed25519_public_key(*key); !valid) {
    return fail(prefixed("the update public key is not an Ed25519 key: ", std::move(valid.error())));
  }
  HttpsClientOptions client_options;
  client_options.connect_timeout = options.connect_timeout;
  client_options.stall_timeout = options.stall_timeout;
  auto client = HttpsClient::create(app.service(), client_options);
  if (!client) return fail(client.error());
  return SelfUpdater(std::move(*client), std::move(*key), app.service().update_url, std::move(options));
}

Result<std::optional<PendingLauncherRelease>> SelfUpdater::check() const {
  HttpRequest request;
  request.url = release_url_;
  std::string body;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&body](std::string_view chunk) -> Status {
    if (body.size() + chunk.size() > kMaxReleaseDocumentBytes) return fail("the release document is too large");
    body.append(chunk);
    return {};
  };
  auto head = client_.stream(request, handlers);
  if (!head) return fail(request_failure("release document", head.error()));
  if (head->status != 200) return fail("the release document request failed with status: " + http_status_text(head->status));
  auto document = parse_release_document(body);
  if (!document) return fail(prefixed("the release document is not valid: ", std::move(document.error())));

  const auto published = parse_semantic_version(document->version);
  if (!published) return fail("the release document names an invalid version: " + document->version);
  const auto running = parse_semantic_version(launcher_version());
  if (!running || compare_versions(*published, *running) <= 0) return std::optional<PendingLauncherRelease>();

  const std::string platform_name = platform::release_platform_name();
  const auto package = document->platforms.find(platform_name);
  if (package == document->platforms.end()) {
    return fail("the release document has no package for " + platform_name);
  }
  PendingLauncherRelease release;
  release.version = document->version;
  release.notes = document->notes;
  release.pub_date = document->pub_date;
  release.package_url = package->second.url;
  release.signature = package->second.signature;
  return std::optional<PendingLauncherRelease>(std::move(release));
}

Status SelfUpdater::download_and_install(App& app, const PendingLauncherRelease& release,
                                         const PieceCallback& on_piece, const FinishCallback& on_finish) const {
  const auto signature = decode_base64(release.signature);
  if (!signature || signature->size() != 64) return fail("the release document's package signature is not valid");
  std::optional<fs::path> program = options_.program;
  if (!program) program = platform::current_executable_path();
  if (!program) return fail("the launcher cannot tell which program file it runs from");

  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return fail(data_dir.error());
  const fs::path download = *data_dir / kLauncherDownloadName;
  (void)platform::remove_file(download);
  auto created = platform::OutputFile::create_new(download);
  if (!created) {
    return fail("could not prepare " + path_text(download) + ": " + platform::file_error_text(created.error()));
  }
  // The transfer may outlive this call by a moment when it is stopped: it owns what it uses.
  auto file = std::make_shared<platform::OutputFile>(std::move(*created));
  auto fetched = run_cancellable<std::string>(
      app, app.cancel_flag,
      [client = client_, url = release.package_url, file, on_piece, download](const AbandonToken& abandon)
          -> Result<std::string> {
        std::string bytes;
        std::optional<std::uint64_t> total;
        HttpStreamHandlers handlers;
        handlers.on_head = [&total](const HttpHead& head) -> Status {
          if (head.status != 200) return fail("the package request failed with status: " + http_status_text(head.status));
          total = announced_length(head);
          if (total && *total > kMaxLauncherPackageBytes) return fail("the package is too large");
          return {};
        };
        handlers.on_chunk = [&](std::string_view chunk) -> Status {
          if (abandon->load()) return cancelled_failure();
          if (bytes.size() + chunk.size() > kMaxLauncherPackageBytes) return fail("the package is too large");
          if (auto written = file->write_all(chunk); !written) {
            return fail("could not write " + path_text(download) + ": " + platform::file_error_text(written.error()));
          }
          bytes.append(chunk);
          on_piece(chunk.size(), total);
          return {};
        };
        HttpRequest request;
        request.url = url;
        auto head = client.stream(request, handlers, abandon);
        if (!head) return fail(request_failure("package", head.error()));
        if (auto synced = file->sync(); !synced) {
          return fail("could not finish writing " + path_text(download) + ": " + platform::file_error_text(synced.error()));
        }
        (void)file->close();
        return bytes;
      });
  if (!fetched) {
    (void)platform::remove_file(download);
    return fail(fetched.error());
  }
  on_finish();

  // Nothing downloaded is run or put in place before this check.
  if (fetched->empty() || !verify_ed25519(public_key_, *fetched, *signature)) {
    (void)platform::remove_file(download);
    return fail("the package signature does not match the launcher's update key");
  }
  auto replaced = replace_program_file(*program, *fetched);
  (void)platform::remove_file(download);
  if (!replaced) return replaced;
  if (options_.restart) {
    options_.restart(*program);
    return {};
  }
  restart_into(*program);
}

Status replace_program_file(const fs::path& program, std::string_view bytes) {
  const fs::path staged = program.parent_path() / ("." + program.filename().string() + ".update");
  (void)platform::remove_file(staged);
  auto file = platform::OutputFile::create_new(staged);
  if (!file) return fail("could not stage " + path_text(staged) + ": " + platform::file_error_text(file.error()));
  auto written = [&]() -> Status {
    if (auto done = file->write_all(bytes); !done) {
      return fail("could not write " + path_text(staged) + ": " + platform::file_error_text(done.error()));
    }
    if (auto done = file->sync(); !done) {
      return fail("could not finish writing " + path_text(staged) + ": " + platform::file_error_text(done.error()));
    }
    if (auto done = file->close(); !done) {
      return fail("could not finish writing " + path_text(staged) + ": " + platform::file_error_text(done.error()));
    }
    if (auto done = platform::copy_permissions(program, staged); !done) {
      return fail("could not make " + path_text(staged) + " runnable: " + os_error_text(done.error()));
    }
    return replace_file(staged, program);
  }();
  if (!written) {
    (void)file->close();
    (void)platform::remove_file(staged);
  }
  return written;
}

}  // namespace velmoran
