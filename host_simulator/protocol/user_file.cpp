/*
 * Checks and opens files named by the user, putting a readable message into error on each failure.
 * check_readable_file rejects empty or missing paths, directories and other non-regular files,
 * then makes one trial open. open_user_file and read_user_file run that check and then open the
 * file again for their own use.
 */
#include "host_simulator/protocol/user_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace host_simulator {

bool check_readable_file(const std::string& path, std::string& error) {
  struct stat status {};
  if (path.empty() || stat(path.c_str(), &status) != 0) {
    error = "cannot read '" + path + "': no such file";
    return false;
  }
  // Directories get their own message before the general test, which covers devices, pipes and
  // sockets.
  if ((status.st_mode & S_IFMT) == S_IFDIR) {
    error = "'" + path + "' is a directory, not a file";
    return false;
  }
  if ((status.st_mode & S_IFMT) != S_IFREG) {
    error = "'" + path + "' is not a regular file";
    return false;
  }
  // The trial open is closed at once by the unique_ptr; it only shows that the file opens for
  // reading.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

// The caller owns the returned FILE and must fclose it; on failure it gets null with error set.
std::FILE* open_user_file(const std::string& path, std::string& error) {
  if (!check_readable_file(path, error)) {
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read '" + path + "'";
  }
  return file;
}

std::optional<std::string> read_user_file(const std::string& path, std::string& error) {
  if (!check_readable_file(path, error)) {
    return std::nullopt;
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  std::string content;
  char buffer[65536];
  std::size_t n = 0;
  // Reads 64 KiB at a time until fread returns 0, which happens both at end of file and on an
  // error; ferror below tells the two apart.
  while (file && (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, n);
  }
  if (!file || std::ferror(file.get()) != 0) {
    error = "cannot read '" + path + "'";
    return std::nullopt;
  }
  return content;
}

}  // namespace host_simulator
