#include "launcher_update/self_updater.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/version.hpp"
#include "app/cancellable.hpp"
#include "app/data_folder.hpp"
#include "base/encoding.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/path_keys.hpp"
#include "launcher_update/product_version.hpp"
#include "launcher_update/release_document.hpp"
#include "launcher_update/transfer_deadline.hpp"
#include "file_sink/part_file_sink.hpp"
#include "platform/file_mapping.hpp"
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

// A refusal of the package's own checks, or a stop, comes as it is; the transfer's own failure
// says what was being fetched.
Failure request_failure(std::string_view what, HttpFailure failure) {
  if (failure.stage == HttpFailureStage::Sink || failure.failure.cancelled()) return std::move(failure.failure);
  return prefixed("could not fetch the " + std::string(what) + ": ", std::move(failure.failure));
}

// The package goes to its part file, each piece counted against the package's deadline first and
// reported once written.
class PackageSink final : public HttpSink {
 public:
  PackageSink(PartFile& file, PackageDeadline& deadline, std::function<void(std::uint64_t)> on_piece)
      : file_(file, kMaxLauncherPackageBytes, Failure("the package is too large")),
        deadline_(deadline),
        on_piece_(std::move(on_piece)) {}

  Status write(std::string_view bytes) override {
    if (auto in_time = deadline_.arrived(bytes.size()); !in_time) return in_time;
    if (auto written = file_.write(bytes); !written) return written;
    on_piece_(bytes.size());
    return {};
  }

 private:
  PartFileSink file_;
  PackageDeadline& deadline_;
  std::function<void(std::uint64_t)> on_piece_;
};

Failure package_failure(HttpFailure failure, const std::string& too_slow) {
  if (failure.too_slow) return Failure(too_slow);
  return request_failure("package", std::move(failure));
}

// Staged bytes are written in pieces this large.
constexpr std::size_t kStagePieceBytes = 8 * 1024 * 1024;

std::optional<fs::path> program_file(const SelfUpdaterOptions& options) {
  if (options.program) return options.program;
  return platform::current_executable_path();
}

[[noreturn]] void end_process() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

[[noreturn]] void restart_into(const fs::path& program) {
  (void)platform::start_program_after_exit({program, {}, program.parent_path()});
  end_process();
}

Status start_installer_and_end(const platform::ProgramStart& installer) {
  auto started = platform::start_program(installer);
  if (!started) {
    return fail("could not start the installer " + path_text(installer.program) + ": " + os_error_text(started.error()));
  }
  end_process();
}

PackageForm package_form(const SelfUpdaterOptions& options) {
  if (options.form) return *options.form;
  return platform::release_package_is_installer() ? PackageForm::installer : PackageForm::program;
}

// The folder the installer is run for: the one the running launcher lies in, and only when its
// installer put it there. Anywhere else (a build folder, a copy) the installer would update
// another installation, or make one, instead of this launcher.
Result<fs::path> installation_folder(const fs::path& program, const SelfUpdaterOptions& options) {
  const fs::path here = program.parent_path();
  const auto registered = options.installation_folder
                              ? options.installation_folder
                              : platform::registered_installation_folder(kAppIdentifier);
  if (!registered || normalize_folder_key(*registered) != normalize_folder_key(here)) {
    return fail("the launcher in " + path_text(here) +
                " was not put there by its installer, so it cannot update itself there; run the new version's "
                "installer instead");
  }
  if (utf8_path(path_text(here)) != here) {
    return fail("the launcher's folder " + path_text(here) + " cannot be named to its installer");
  }
  return here;
}

// An installer runs only as the release it was announced as, and only as one newer than this
// launcher: a signed installer of another version (an older one most of all) would install that
// version, and the next check would offer the announced one again.
Status check_installer_version(std::string_view installer, const std::string& announced) {
  auto own = read_product_version(installer);
  if (!own) return fail(prefixed("the installer's own version cannot be read: it ", std::move(own.error())));
  if (*own != announced) return fail("the installer is version " + *own + ", not the announced " + announced);
  const auto version = parse_semantic_version(*own);
  const auto running = parse_semantic_version(launcher_version());
  if (!version || !running || compare_versions(*version, *running) <= 0) {
    return fail("the installer's version " + *own + " is not newer than this launcher's " +
                std::string(launcher_version()));
  }
  return {};
}

}  // namespace

Result<SelfUpdater> SelfUpdater::build(App& app, SelfUpdaterOptions options) {
  // Every check and installation starts here, and none runs beside another: what a killed
  // installation left is no one's any more.
  remove_update_leftovers(app, options);
  auto key = decode_hex(app.service().update_public_key);
  if (!key) return fail(prefixed("the update public key is not hexadecimal: ", std::move(key.error())));
  if (key->size() != 32) return fail("the update public key is not 32 bytes long");
  if (auto valid = check_ed25519_public_key(*key); !valid) {
    return fail(prefixed("the update public key is not an Ed25519 key: ", std::move(valid.error())));
  }
  HttpsClientOptions client_options;
  client_options.connect_timeout = options.connect_timeout;
  client_options.stall_timeout = options.stall_timeout;
  // The package's rule; the release document's own deadline is far shorter than its window.
  client_options.low_speed = HttpsClientOptions::LowSpeed{options.low_speed_bytes, options.low_speed_window};
  auto client = HttpsClient::create(app.service().extra_ca_file, client_options);
  if (!client) return fail(client.error());
  return SelfUpdater(std::move(*client), std::move(*key), app.service().update_url, std::move(options));
}

Result<std::optional<PendingLauncherRelease>> SelfUpdater::check(App& app) const {
  auto body = fetch_release_document(app, client_, release_url_);
  if (!body) return fail(body.error());
  auto document = parse_release_document(*body);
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
  auto program = program_file(options_);
  if (!program) return fail("the launcher cannot tell which program file it runs from");
  const PackageForm form = package_form(options_);
  fs::path installation;
  if (form == PackageForm::installer) {
    auto folder = installation_folder(*program, options_);
    if (!folder) return fail(folder.error());
    installation = std::move(*folder);
  }

  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return fail(data_dir.error());
  const fs::path download =
      *data_dir / (form == PackageForm::installer ? kLauncherInstallerDownloadName : kLauncherDownloadName);
  (void)platform::remove_file(download);
  auto created = PartFile::open(download, PartStart::fresh,
                                PartFileWords::naming(download, "could not prepare ", "could not write ",
                                                      "could not finish writing "));
  if (!created) return fail(created.error());
  // The transfer may outlive this call by a moment when it is stopped: it owns what it uses.
  auto file = std::make_shared<PartFile>(std::move(*created));
  auto fetched = run_cancellable<std::uint64_t>(
      app, app.cancel_flag,
      [client = client_, url = release.package_url, file, on_piece,
       too_slow = package_too_slow_text(options_.low_speed_bytes, options_.low_speed_window),
       deadlines = app.settings<LauncherUpdateDeadlines>()](const AbandonToken& abandon) -> Result<std::uint64_t> {
        std::optional<std::uint64_t> total;
        PackageDeadline deadline(deadlines);
        const auto check_head = [&total, &deadline](const HttpHead& head) -> Status {
          if (head.status != 200) return fail("the package request failed with status: " + http_status_text(head.status));
          total = announced_length(head);
          if (total && *total > kMaxLauncherPackageBytes) return fail("the package is too large");
          deadline.announce(total);
          return {};
        };
        PackageSink sink(*file, deadline, [&](std::uint64_t piece) { on_piece(piece, total); });
        HttpRequest request;
        request.url = url;
        auto head = client.fetch(request, sink, check_head, abandon);
        if (!head) return fail(package_failure(std::move(head.error()), too_slow));
        return file->size();
      });
  if (!fetched) {
    (void)platform::remove_file(download);
    return fail(fetched.error());
  }
  on_finish();

  // The package as checked, held unchanged until it is staged or its installer runs.
  std::optional<platform::ReadOnlyMapping> package;
  auto checked = [&]() -> Status {
    if (auto saved = file->finish(); !saved) return saved;
    // Nothing downloaded is run or put in place before this check. The signature covers the whole
    // package at once; the mapping lets the system page it in from the file instead of this
    // process holding a copy, and holds the file unchanged while it lives, so what is staged or
    // run is what was checked.
    auto mapping = platform::ReadOnlyMapping::open(download);
    if (!mapping) return fail("could not read " + path_text(download) + ": " + os_error_text(mapping.error()));
    if (mapping->bytes().empty() || !verify_ed25519(public_key_, mapping->bytes(), *signature)) {
      return fail("the package signature does not match the launcher's update key");
    }
    if (form == PackageForm::installer) {
      if (auto own = check_installer_version(mapping->bytes(), release.version); !own) return own;
    }
    package = std::move(*mapping);
    return {};
  }();
  if (!checked) {
    (void)platform::remove_file(download);
    return checked;
  }

  if (form == PackageForm::installer) {
    const platform::ProgramStart installer = installer_start(download, installation);
    // Returns only when the installer could not be started, or from a test's hand-over.
    auto handed = options_.hand_over ? options_.hand_over(installer) : start_installer_and_end(installer);
    package.reset();
    if (!handed) (void)platform::remove_file(download);
    return handed;
  }

  auto replaced = replace_program_file(*program, package->bytes());
  package.reset();
  (void)platform::remove_file(download);
  if (!replaced) return replaced;
  if (options_.restart) {
    options_.restart(*program);
    return {};
  }
  restart_into(*program);
}

Status replace_program_file(const fs::path& program, std::string_view bytes) {
  const fs::path staged = staged_program_path(program);
  (void)platform::remove_file(staged);
  auto file = PartFile::open(staged, PartStart::fresh,
                             PartFileWords::naming(staged, "could not stage ", "could not write ", "could not finish writing "));
  if (!file) return fail(file.error());
  auto written = [&]() -> Status {
    if (auto done = platform::copy_permissions(program, staged); !done) {
      return fail("could not make " + path_text(staged) + " runnable: " + os_error_text(done.error()));
    }
    // In pieces, so the part file hands them to the disk while the next ones are written.
    for (std::string_view rest = bytes; !rest.empty();) {
      const std::size_t piece = std::min(rest.size(), kStagePieceBytes);
      if (auto done = file->write(rest.substr(0, piece)); !done) return done;
      rest.remove_prefix(piece);
    }
    return file->commit(program);
  }();
  if (!written) (void)platform::remove_file(staged);
  return written;
}

fs::path staged_program_path(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".update");
}

platform::ProgramStart installer_start(const fs::path& installer, const fs::path& folder) {
  platform::ProgramStart start;
  start.program = installer;
  start.arguments = {"/passive"};
  start.working_folder = installer.parent_path();
  start.verbatim_tail = "/D=" + path_text(folder);
  return start;
}

void remove_update_leftovers(App& app, const SelfUpdaterOptions& options) {
  if (auto program = program_file(options)) (void)platform::remove_file(staged_program_path(*program));
  if (auto data_dir = resolve_app_data_dir(app)) {
    (void)platform::remove_file(*data_dir / kLauncherDownloadName);
    (void)platform::remove_file(*data_dir / kLauncherInstallerDownloadName);
  }
}

}  // namespace velmoran
