#pragma once
// Temporary files of kiv_handler: random names in the system's temporary
// folder, created exclusively with mode 0600 and removed when the holder goes.
#include <string>

#include <boost/filesystem/path.hpp>

#include "qel/tools/log.h"

namespace qel::kiv::handler {

// The extension of a name read as a path: its last component from the last
// "." on, dot included; empty when that component has no "." or is "." or "..".
std::wstring extension_of(const std::wstring& name);

// True for ".kiv" in any case.
bool is_kiv_extension(const std::wstring& extension);

class temp_file_t {
 public:
  // Makes "%%%%-%%%%-%%%%-%%%%" + extension in the temporary folder and
  // creates it empty. The extension may hold only A-Z, a-z, 0-9, '.', '_' and
  // '-' (invalid_value_error otherwise); a missing leading dot is added.
  temp_file_t(tools::log::logger_t& logger, const std::wstring& extension);
  temp_file_t(const temp_file_t&) = delete;
  temp_file_t& operator=(const temp_file_t&) = delete;
  // Removes the file, logging "removing: " path; never throws.
  ~temp_file_t();

  const boost::filesystem::path& path() const { return path_; }
  // Writes all bytes into the file (file_read_error when it cannot).
  void write(const unsigned char* data, std::size_t size);

 private:
  tools::log::logger_t& logger_;
  boost::filesystem::path path_;
};

}  // namespace qel::kiv::handler
