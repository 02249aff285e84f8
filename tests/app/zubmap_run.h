// Test helper: runs the built zubmap in a child process (options, limits, descriptors, a terminal) and collects
// its output, exit code, signal and peak memory.
#pragma once
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct Outcome {
  int exit_code;  // -1 when the run did not end by exiting
  std::string out, err;
  int signal = 0;            // the signal that ended the run, 0 when it exited
  long max_resident_kb = 0;  // the run's peak resident memory
  std::string terminal = {};  // what the run wrote to its terminal, when it had one
};

inline constexpr int NOT_DROPPED = 125;  // exit code of a child that could not give up root
inline constexpr int NOT_REACHED = 124;  // exit code of a child that gave up root and then could not run zubmap

struct RunOptions {
  bool stop_after_first_line = false;  // the target line comes before any generating: no need to wait for a map
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;  // bytes of address space the run may map
  bool unprivileged = false;  // run as user and group 65534 when the test runs as root
  // Sent to the run as soon as the first bytes land in a temporary "stmp" file of the directory, that is in the
  // middle of the map's write (the map is written in pieces of 256 KiB while its later lines are encoded).
  int signal_while_writing = 0;
  bool ignore_signal = false;  // the run starts with that signal ignored, as under nohup
  // Descriptors the run starts with: {open descriptor here, its number in the run}; -1 closes that number.
  std::vector<std::pair<int, int>> descriptors;
  bool stdout_on_terminal = false;  // standard output, or standard error, a pseudo-terminal the test reads
  bool stderr_on_terminal = false;
};

// A pseudo-terminal pair; -1s when the system gives none.
struct Terminal {
  int master = -1, slave = -1;
  bool open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return slave >= 0;
  }
};

// In the child: the working directory, the output pipes, the limits, then zubmap with "zubmap" as its name.
[[noreturn]] inline void exec_child(const std::vector<std::string>& args, const std::string& dir, int out_fd,
                                    int err_fd, const RunOptions& options) {
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  for (const auto& [from, to] : options.descriptors) {
    // dup2 onto itself keeps the close-on-exec flag: clear it then.
    bool given = from == to ? ::fcntl(to, F_SETFD, 0) == 0 : ::dup2(from, to) == to;
    if (from < 0 ? ::close(to) != 0 && errno != EBADF : !given) ::_exit(126);
  }
  if (options.ignore_signal) std::signal(options.signal_while_writing, SIG_IGN);
  if (options.unprivileged && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
    ::_exit(NOT_DROPPED);
  if (options.file_size_limit != RLIM_INFINITY) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing the run
    rlimit limit{options.file_size_limit, options.file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.address_space_limit != RLIM_INFINITY) {
    rlimit limit{options.address_space_limit, options.address_space_limit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  std::vector<char*> argv{const_cast<char*>("zubmap")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(ZUBMAP_PATH, argv.data());
  ::_exit(options.unprivileged && ::geteuid() != 0 ? NOT_REACHED : 127);
}

// Drains the inotify events waiting on `watch`; true when one says that a temporary file was written to.
inline bool temporary_file_written(int watch) {
  alignas(inotify_event) char events[4096];
  bool written = false;
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      written = written || (event->len > 0 && std::strncmp(event->name, "stmp", 4) == 0);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  return written;
}

// Reads both pipes (and the terminal) to their end (the map may come through standard output), then waits for
// the child.
inline Outcome run_zubmap(const std::vector<std::string>& args, const std::string& dir,
                          const RunOptions& options = {}) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {-2, "", "pipe failed"};
  Terminal terminal;
  const bool wants_terminal = options.stderr_on_terminal || options.stdout_on_terminal;
  if (wants_terminal && !terminal.open()) return {-2, "", "no pseudo-terminal"};
  const int out_fd = options.stdout_on_terminal ? terminal.slave : out_pipe[1];
  const int err_fd = options.stderr_on_terminal ? terminal.slave : err_pipe[1];
  int watch = -1;
  if (options.signal_while_writing != 0) {
    watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_MODIFY) < 0) return {-2, "", "inotify failed"};
  }
  pid_t pid = ::fork();
  if (pid == 0) exec_child(args, dir, out_fd, err_fd, options);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (terminal.slave >= 0) ::close(terminal.slave);
  Outcome run{-1, "", ""};
  // The pipes and the terminal are read; the inotify watch only signals.
  pollfd fds[4] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {terminal.master, POLLIN, 0},
                   {watch, POLLIN, 0}};
  std::string* texts[3] = {&run.out, &run.err, &run.terminal};
  bool stopped = false;
  for (int open = wants_terminal ? 3 : 2; open > 0 && pid > 0;) {
    if (::poll(fds, 4, -1) < 0 && errno != EINTR) break;
    if (watch >= 0 && fds[3].revents != 0 && temporary_file_written(watch)) {
      ::kill(pid, options.signal_while_writing);
      ::close(watch);
      watch = fds[3].fd = -1;
    }
    for (int k = 0; k < 3; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[k]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // a terminal whose last user closed it reads EIO
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
    if (options.stop_after_first_line && !stopped && run.out.find('\n') != std::string::npos) {
      ::kill(pid, SIGKILL);
      stopped = true;
    }
  }
  if (watch >= 0) ::close(watch);
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.max_resident_kb = usage.ru_maxrss;
  }
  if (pid < 0) run.err = "fork failed";
  return run;
}
