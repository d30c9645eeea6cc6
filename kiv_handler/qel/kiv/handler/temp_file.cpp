/*
 * Creates uniquely named temporary files and fills them on request. The constructor checks the
 * extension, then draws names until an exclusive create succeeds, and only then sets the path that
 * writing and removal rely on. No descriptor is kept between calls: each write opens the file
 * again by its path.
 */
#include "qel/kiv/handler/temp_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include "qel/kiv/handler/exceptions.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {

namespace fs = boost::filesystem;

// Cutting at the last slash first keeps a dot in a folder name out: "a.b/c" gives nothing,
// "x.tar.gz" gives ".gz" and ".kiv" gives ".kiv".
std::wstring extension_of(const std::wstring& name) {
  const std::size_t slash = name.find_last_of(L'/');
  const std::wstring last = slash == std::wstring::npos ? name : name.substr(slash + 1);
  if (last == L"." || last == L"..") return {};
  const std::size_t dot = last.find_last_of(L'.');
  return dot == std::wstring::npos ? std::wstring() : last.substr(dot);
}

bool is_kiv_extension(const std::wstring& extension) {
  return boost::algorithm::iequals(extension, L".kiv");
}

namespace {

[[noreturn]] void write_failed(const std::string& what) {
  BOOST_THROW_EXCEPTION(file_read_error() << tag_message("could not write enough bytes: " + what));
}

// write may take only part of the data, so the loop goes on from where it stopped and retries
// after a signal. A result of 0 counts as failure, otherwise the loop might never end.
void write_all(int fd, const unsigned char* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) write_failed(what);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Closes the descriptor when an error is thrown; -1 means there is nothing to close.
struct fd_t {
  int fd;
  ~fd_t() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

temp_file_t::temp_file_t(tools::log::logger_t& logger, const std::wstring& extension) : logger_(logger) {
  // The check has to precede the name pattern: a '/' would change the folder, and unique_path
  // would replace a '%' with a random digit.
  for (const wchar_t c : extension) {
    const bool allowed = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                         c == L'.' || c == L'_' || c == L'-';
    if (!allowed) {
      BOOST_THROW_EXCEPTION(invalid_value_error()
                            << tag_message("the content type may only use A-Z, a-z, 0-9, '.', '_' and '-': " +
                                           tools::wide_to_utf8(extension))
                            << tag_kiv_handler_error_code(INVALID_VALUE));
    }
  }
  std::string name = "%%%%-%%%%-%%%%-%%%%";
  if (!extension.empty()) {
    if (extension[0] != L'.') name += '.';
    name += tools::wide_to_utf8(extension);
  }
  const fs::path folder = fs::temp_directory_path();
  // A clash with an existing name only makes us draw again.
  for (int attempt = 0;; ++attempt) {
    const fs::path candidate = folder / fs::unique_path(name);
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      path_ = candidate;
      break;
    }
    // Errors other than a name clash end the loop at once. Clashes are retried for attempts 0 to
    // 16, so the eighteenth one throws.
    if (errno != EEXIST || attempt > 16) {
      BOOST_THROW_EXCEPTION(file_read_error()
                            << tag_message("could not create a temporary file: " + candidate.string()));
    }
  }
}

temp_file_t::~temp_file_t() {
  // Logging may throw; catching it here lets the unlink below still run.
  try {
    QEL_LOG(logger_, DEBUG) << "removing: " << path_.string();
  } catch (...) {
  }
  ::unlink(path_.c_str());
}

void temp_file_t::write(const unsigned char* data, std::size_t size) {
  // Truncating makes a second write replace the first. Without O_CREAT, a file that has been
  // removed is an error and is not made anew.
  fd_t file{::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
  if (file.fd < 0) write_failed(path_.string());
  write_all(file.fd, data, size, path_.string());
  const int fd = file.fd;
  // Gives up ownership before closing, so the destructor cannot close the same number again. The
  // close is checked because it can report a late write error.
  file.fd = -1;
  if (::close(fd) != 0) write_failed(path_.string());
}

}  // namespace qel::kiv::handler
