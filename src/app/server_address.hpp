#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/text_error.hpp"

namespace corvane::app {

// Why a server address was refused; text() is shown to the user unchanged.
using AddressRejection = TextError<struct AddressRejectionTag>;

// The form in which a new server address is validated, stored and used: the input
// without Unicode White_Space at either end and without any "/" at its end.
std::string normalise_server_address(std::string_view raw);

// The normalised address when it is an absolute http or https URL with a host;
// otherwise the validation text the settings view shows.
Result<std::string, AddressRejection> validate_server_address(std::string_view raw);

}  // namespace corvane::app
