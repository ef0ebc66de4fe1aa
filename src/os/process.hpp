#pragma once

// Child processes: started with exact arguments, the program's own working
// folder and environment, standard input from the null device, and standard
// output and error either appended to a file or inherited. A child always dies
// with the program (even when the program crashes) and is killed when its
// `Child` is dropped before it ended.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "os/native_handle.hpp"

namespace corvane::os {

// How a child ended.
struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  std::uint32_t code = 0;  // exit code, for Exited
  int signal = 0;          // signal number, for Signaled
  bool core_dumped = false;

  bool success() const { return kind == Kind::Exited && code == 0; }

  // "exit code: 1" ("exit code: 0xc0000005" when bit 31 is set), or
  // "signal: 9 (SIGKILL)" with " (core dumped)" where it applies.
  std::string text() const;

  bool operator==(const ExitStatus&) const = default;
};

// A file opened for appending (created with mode 0600 when missing, never truncated), to take a
// child's output.
class OutputFile {
 public:
  // Only a regular file: a link at the name is not followed, a pipe never waited on,
  // and anything else gives FileRefusal::NotRegular (os/files.hpp).
  static Result<OutputFile, std::error_code> open_append(const std::filesystem::path& path);
  // The null device: what is written there goes nowhere.
  static Result<OutputFile, std::error_code> discard();

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  NativeHandle native_handle() const { return m_handle; }

 private:
  explicit OutputFile(NativeHandle handle) : m_handle(handle) {}
  NativeHandle m_handle;
};

class Child {
 public:
  // Starts `program` with `args` (argv[1...]). With `output`, standard output and
  // standard error both go to it; without, they are the program's own. Waiting
  // completes on `executor`. The system ties the child's death signal to the
  // calling thread, so call this from a thread that lives as long as the program
  // (the run-time's pools never end their threads).
  static Result<Child, std::error_code> spawn(const boost::asio::any_io_executor& executor,
                                              const std::filesystem::path& program,
                                              std::span<const std::string> args, const OutputFile* output);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that has not been waited for to its end.
  ~Child();

  int pid() const;

  // Asks the system to terminate the child at once (it cannot be ignored); does
  // not wait. Fails once the child has been reaped.
  Result<void, std::error_code> start_kill();

  // Completes when the child has ended and gives its status; once collected,
  // every later call gives the same status. Cancellable.
  boost::asio::awaitable<Result<ExitStatus, std::error_code>> wait();

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The calling process's id.
int current_process_id();

// Whether a process with this id runs (exists and has not ended as a zombie).
bool process_is_alive(int pid);

}  // namespace corvane::os
