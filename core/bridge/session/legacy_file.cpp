#include "core/bridge/session/legacy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/base/descriptor.h"
#include "core/base/file_io.h"
#include "core/base/utf8.h"
#include "core/paths/paths.h"

namespace quorvel::bridge::session {
namespace {

constexpr mode_t kRecordFileMode = 0600;

// The temporary file of one replacement: removed again unless it was renamed
// into place. Its name ends in neither ".json" nor ".lock", so it can never be
// mistaken for any server's record or login lock.
class TemporaryFile {
 public:
  static Result<TemporaryFile> create_in(const std::filesystem::path& directory) {
    std::string name = paths::join(directory, ".record-XXXXXX").native();
    // mkostemp creates the file exclusively with mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    return TemporaryFile(std::move(name), fd);
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : name_(std::move(other.name_)), file_(std::move(other.file_)) {
    other.name_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    file_.reset();
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  Status write_all(std::string_view content) {
    if (auto written = quorvel::write_all(file_.get(), {content}); !written) return written;
    // The mode is 0600 from creation; this only guards against an unusual
    // creation mask having widened it. A failure leaves it as created.
    (void)::fchmod(file_.get(), kRecordFileMode);
    return file_.close();
  }

  Status rename_to(const std::filesystem::path& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return fail(system_error_text(errno));
    name_.clear();
    return Ok{};
  }

 private:
  TemporaryFile(std::string name, int fd) : name_(std::move(name)), file_(fd) {}

  std::string name_;
  UniqueFd file_;
};

}  // namespace

bool usable_as_file_name(std::string_view server_id) {
  if (server_id == "." || server_id == "..") return false;
  return server_id.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Status check_file_name(std::string_view server_id) {
  if (usable_as_file_name(server_id)) return Ok{};
  return fail("server id `" + std::string(server_id) + "` cannot be used as a file name");
}

Result<std::optional<std::string>> read_record_file(const std::filesystem::path& file) {
  auto content = read_regular_file(file, kMaxRecordFileBytes);
  if (!content) return content;
  if (*content && !utf8::is_valid(**content)) return std::optional<std::string>();
  return content;
}

Status replace_file(const std::filesystem::path& file, std::string_view content) {
  auto temporary = TemporaryFile::create_in(file.parent_path());
  if (!temporary) return fail(temporary.error());
  if (auto written = temporary->write_all(content); !written) return written;
  return temporary->rename_to(file);
}

bool remove_file(const std::filesystem::path& file) { return ::unlink(file.c_str()) == 0; }

}  // namespace quorvel::bridge::session
