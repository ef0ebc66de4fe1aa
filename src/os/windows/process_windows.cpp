// Stubs of child processes on Windows (see not_supported.hpp). Their Win32 forms:
// CreateProcessW with CREATE_NO_WINDOW and an inheritable output handle, a job object
// with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE so a child dies with the program,
// TerminateProcess, and an object handle waited on through Asio's
// windows::object_handle.

#include <utility>

#include <fmt/format.h>

#include "os/process.hpp"
#include "os/windows/not_supported.hpp"

namespace corvane::os {

using windows::not_supported;

// Windows has no signals: a child's end is its exit code, an NTSTATUS (bit 31 set)
// shown in hexadecimal.
std::string ExitStatus::text() const {
  if ((code & 0x8000'0000u) != 0) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

Result<OutputFile, std::error_code> OutputFile::open_append(const std::filesystem::path&) { return not_supported(); }

Result<OutputFile, std::error_code> OutputFile::discard() { return not_supported(); }

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  std::swap(m_handle, other.m_handle);
  return *this;
}

// No stub ever opens a handle, so there is none to close.
OutputFile::~OutputFile() = default;

struct Child::Impl {};

Child::Child(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child, std::error_code> Child::spawn(const boost::asio::any_io_executor&, const std::filesystem::path&,
                                            std::span<const std::string>, const OutputFile*) {
  return not_supported();
}

int Child::pid() const { return 0; }

Result<void, std::error_code> Child::start_kill() { return not_supported(); }

boost::asio::awaitable<Result<ExitStatus, std::error_code>> Child::wait() {
  co_return Result<ExitStatus, std::error_code>(not_supported());
}

int current_process_id() { return 0; }

bool process_is_alive(int) { return false; }

}  // namespace corvane::os
