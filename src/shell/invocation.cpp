/*
 * Carries one page call from dispatch to its single answer. Holding a Responder marks the call as
 * unanswered. answer() takes the responder out before responding, so whichever of reply(),
 * reject(), a move-assignment or the destructor comes first is what the page gets, and later
 * attempts find nothing to send. The free functions word the shell's own rejections.
 */
#include "shell/invocation.hpp"

#include <fmt/format.h>

namespace corvane::shell {
namespace {

// The rejection sent for a call that is dropped or overwritten while still unanswered.
InvokeResult unanswered(const std::string& command) {
  return InvokeResult(boost::system::in_place_error, fmt::format("command {} gave no answer", command));
}

}  // namespace

Invocation::Invocation(std::string command, Json args, access::CallSite site, std::shared_ptr<Responder> responder)
    : m_command(std::move(command)),
      m_args(std::move(args)),
      m_site(std::move(site)),
      m_responder(std::move(responder)) {}

Invocation::Invocation(Invocation&& other) noexcept
    : m_command(std::move(other.m_command)),
      m_args(std::move(other.m_args)),
      m_site(std::move(other.m_site)),
      m_responder(std::move(other.m_responder)) {
  // The source must end with no responder, or its destructor would reject the call this object now
  // answers.
  other.m_responder.reset();
}

Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    // The call held until now is about to be overwritten, so it is rejected first rather than
    // lost.
    if (m_responder) {
      answer(unanswered(m_command));
    }
    m_command = std::move(other.m_command);
    m_args = std::move(other.m_args);
    m_site = std::move(other.m_site);
    m_responder = std::move(other.m_responder);
    other.m_responder.reset();
  }
  return *this;
}

Invocation::~Invocation() {
  if (m_responder) {
    answer(unanswered(m_command));
  }
}

void Invocation::reply(Json value) { answer(InvokeResult(boost::system::in_place_value, std::move(value))); }

void Invocation::reject(std::string text) { answer(InvokeResult(boost::system::in_place_error, std::move(text))); }

bool Invocation::answered() const { return !m_responder; }

void Invocation::answer(InvokeResult result) {
  if (!m_responder) {
    return;
  }
  // Taking the responder out before respond() runs makes answered() true at once, so a second
  // reply or reject, even one made from within respond(), returns without sending.
  auto responder = std::move(m_responder);
  m_responder.reset();
  responder->respond(std::move(result));
}

Result<std::string, ShellError> Invocation::text_arg(std::string_view key) const {
  // The checks run in order, so args of [1] with key "path" report that the arguments are not an
  // object, not that the key is missing.
  if (!m_args.is_object()) {
    return ShellError{invalid_argument_text(m_command, key, "the arguments are not an object")};
  }
  const auto it = m_args.find(key);
  if (it == m_args.end()) {
    return ShellError{invalid_argument_text(m_command, key, "missing required key")};
  }
  if (!it->is_string()) {
    return ShellError{invalid_argument_text(m_command, key, "expected a string")};
  }
  return Result<std::string, ShellError>(boost::system::in_place_value, it->get<std::string>());
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view problem) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

std::string state_not_registered_text(std::string_view command, std::string_view parameter) {
  return fmt::format("state not registered for parameter `{}` of command `{}`", parameter, command);
}

std::string command_refused_text(std::string_view command, const access::CallSite& site) {
  return fmt::format("command {} not allowed for window \"{}\", webview \"{}\" on a {} page", command,
                     site.window_label, site.webview_label, site.page == access::PageKind::Local ? "local" : "remote");
}

std::string command_not_implemented_text(std::string_view command) {
  return fmt::format("command {} not implemented", command);
}

}  // namespace corvane::shell
