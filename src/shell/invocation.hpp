#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "access/call_site.hpp"
#include "core/result.hpp"
#include "shell/json.hpp"
#include "shell/shell_error.hpp"

namespace corvane::shell {

using InvokeResult = Result<Json, std::string>;

// Delivers the one answer of a page call back to its page. Implementations accept
// the call from any thread and hand the answer to the page on the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(InvokeResult result) = 0;
};

// One call of the page: a command name, its JSON argument object and the means to
// answer it. Movable, so a command that runs as a task takes the whole call along;
// reply() and reject() may then be called from that task's thread. The first answer
// counts and later ones are ignored; a call dropped without an answer is rejected,
// so the page's promise never hangs.
class Invocation {
 public:
  Invocation(std::string command, Json args, access::CallSite site, std::shared_ptr<Responder> responder);
  Invocation(Invocation&& other) noexcept;
  Invocation& operator=(Invocation&& other) noexcept;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation();

  const std::string& command() const { return m_command; }
  const Json& args() const { return m_args; }
  const access::CallSite& site() const { return m_site; }

  void reply(Json value);
  void reject(std::string text);
  bool answered() const;

  // The text argument under `key`. A missing key or a value that is not a string
  // gives the shell's invalid-argument error, which names the key and the command.
  Result<std::string, ShellError> text_arg(std::string_view key) const;

 private:
  void answer(InvokeResult result);

  std::string m_command;
  Json m_args;
  access::CallSite m_site;
  std::shared_ptr<Responder> m_responder;
};

// The shell's own answers, shared by the dispatch and the command handler so that
// every shell-made rejection reads alike.
std::string command_not_found_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view problem);
std::string state_not_registered_text(std::string_view command, std::string_view parameter);
std::string command_refused_text(std::string_view command, const access::CallSite& site);
std::string command_not_implemented_text(std::string_view command);

}  // namespace corvane::shell
