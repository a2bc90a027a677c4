#include "core/bridge/session/legacy_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/base/descriptor.h"
#include "core/base/file_io.h"
#include "core/base/utf8.h"
#include "core/paths/paths.h"

namespace quorvel::bridge::session {
namespace {

constexpr mode_t kRecordFileMode = 0600;

// Attempts at a temporary name before a replacement gives up; each attempt
// fails only when a cleaner of another process took the fresh file for stale
// in the instant between its creation and its lock.
constexpr int kTemporaryAttempts = 8;

// True when `fd` is the file that `name` names now.
bool names_descriptor(const std::string& name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::lstat(name.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// The temporary file of one replacement: removed again unless it was renamed
// into place. Its name ends in neither ".json" nor ".lock", so it can never be
// mistaken for any server's record or login lock. From creation until it is
// renamed or removed it is held under an exclusive flock(2), which is how a
// cleaner tells it from the leftover of a process that died mid-save (the
// system drops the lock of a dead process).
class TemporaryFile {
 public:
  static Result<TemporaryFile> create_in(const std::filesystem::path& directory) {
    for (int attempt = 1;; ++attempt) {
      std::string name = paths::join(directory, std::string(kTemporaryPrefix) + "XXXXXX").native();
      // mkostemp creates the file exclusively with mode 0600.
      const int fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) return fail(system_error_text(errno));
      TemporaryFile file(std::move(name), fd);
      // The lock is held on a descriptor of its own, so that closing the
      // written file (which reports write errors) leaves it held until the
      // rename. A cleaner may have locked and removed the file before us;
      // then the name names another file or none, and a new name is taken.
      file.lock_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
      if (!file.lock_.valid()) return fail(system_error_text(errno));
      // Where the file system has no flock, no cleaner can lock either, so
      // none ever removes a temporary there: the save goes on unlocked.
      const bool locked = ::flock(file.lock_.get(), LOCK_EX | LOCK_NB) == 0;
      const bool taken = !locked && errno == EWOULDBLOCK;
      if (!taken && names_descriptor(file.name_, fd)) return file;
      if (attempt == kTemporaryAttempts) {
        return fail("cannot keep a temporary file in " + directory.string());
      }
      if (!names_descriptor(file.name_, fd)) file.name_.clear();
    }
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : name_(std::move(other.name_)),
        file_(std::move(other.file_)),
        lock_(std::move(other.lock_)) {
    other.name_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    file_.reset();
    if (!name_.empty()) ::unlink(name_.c_str());
    lock_.reset();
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
  UniqueFd lock_;
};

// Removes the temporary file `name` when no live writer holds it: the file is
// opened without following links or blocking, locked without waiting, and
// removed only while the lock is held and the name still names that file.
void remove_if_stale(const std::string& name) {
  const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (names_descriptor(name, fd.get())) (void)::unlink(name.c_str());
}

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

void remove_stale_temporaries(const std::filesystem::path& directory) {
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() > kTemporaryPrefix.size() && name.starts_with(kTemporaryPrefix)) {
      names.emplace_back(name);
    }
  }
  ::closedir(listing);
  for (const std::string& name : names) remove_if_stale(paths::join(directory, name).native());
}

}  // namespace quorvel::bridge::session
