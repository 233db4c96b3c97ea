/*
 * Asks the desktop file manager over D-Bus, through the gdbus command, to show one file.
 * reveal_file builds the argument list and every PATH candidate before forking. It then forks
 * twice so the command runs detached and is never reaped here. A close-on-exec pipe carries an
 * errno back when no candidate can be executed; end-of-file on it means an exec succeeded.
 */
#include "file_index/reveal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/file_descriptor.h"
#include "base/path_text.h"
#include "file_index/folder_rules.h"

extern char** environ;

namespace veltrin {
namespace {

// Where execvp would look for the program, in its order.
std::vector<std::string> program_candidates(std::string_view program) {
  // An unset PATH falls back to a fixed list. An empty entry, as in "a::b" or after a trailing
  // ':', stands for the current folder.
  const char* env = std::getenv("PATH");
  const std::string_view search = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string_view::npos) end = search.size();
    std::string dir(search.substr(start, end - start));
    if (dir.empty()) dir = ".";
    out.push_back(dir + "/" + std::string(program));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Status reveal_file(const std::string& path) {
  if (auto st = refuse_nul_byte(path); !st) return st;
  // A relative path would read as a host name in the URI.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  // Percent-encoding leaves no quote or backslash to break the GVariant text.
  std::vector<std::string> args{"gdbus",
                                "call",
                                "--session",
                                "--dest",
                                "org.freedesktop.FileManager1",
                                "--object-path",
                                "/org/freedesktop/FileManager1",
                                "--method",
                                "org.freedesktop.FileManager1.ShowItems",
                                "['" + file_uri(absolute.native()) + "']",
                                ""};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::vector<std::string> candidates = program_candidates("gdbus");

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  FileDescriptor read_end(fds[0]);
  FileDescriptor write_end(fds[1]);
  FileDescriptor null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) return fail(std::strerror(errno));

  // Fork twice so that gdbus is not our child: it is never waited for and leaves no
  // zombie. The grandchild reports a failed exec through the pipe, which closes on success.
  // Only async-signal-safe calls run between fork and exec.
  const pid_t middle = fork();
  if (middle < 0) return fail(std::strerror(errno));
  if (middle == 0) {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      dup2(null_fd.get(), STDIN_FILENO);
      dup2(null_fd.get(), STDOUT_FILENO);
      dup2(null_fd.get(), STDERR_FILENO);
      setsid();
      int error = ENOENT;
      bool denied = false;
      // EACCES from any candidate wins; otherwise the last error other than ENOENT or ENOTDIR is
      // kept; otherwise the error is ENOENT.
      for (const auto& candidate : candidates) {
        execve(candidate.c_str(), argv.data(), environ);
        if (errno == EACCES) denied = true;
        else if (errno != ENOENT && errno != ENOTDIR) error = errno;
      }
      if (denied) error = EACCES;
      [[maybe_unused]] const ssize_t n = write(write_end.get(), &error, sizeof error);
      _exit(127);
    }
    // The middle process reports its own failed fork on the same pipe, then exits at once so the
    // parent's wait returns promptly.
    if (grandchild < 0) {
      const int error = errno;
      [[maybe_unused]] const ssize_t n = write(write_end.get(), &error, sizeof error);
    }
    _exit(0);
  }

  // The parent's write end must close here, or the read below would never see end-of-file after a
  // successful exec.
  write_end.reset();
  // Reaps the middle process; the grandchild is then reparented and needs no wait from this
  // process.
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(read_end.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // A full errno value means no exec happened; zero bytes read means the pipe closed on exec.
  if (got == static_cast<ssize_t>(sizeof error)) return fail(std::strerror(error));
  return {};
}

}  // namespace veltrin
