#pragma once

#include <cstddef>
#include <string>

namespace corvane::json {

// Why a JSON text could not be read as the expected record, and where.
struct ReadError {
  // Not an aggregate on purpose: a text alone must not convert to an error, or
  // Result<std::string, ReadError> could not tell a value from an error.
  ReadError() = default;
  ReadError(std::string message_, std::size_t line_, std::size_t column_)
      : message(std::move(message_)), line(line_), column(column_) {}

  std::string message;     // "duplicate field `name`", "invalid type: null, expected a string", ...
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // 1-based byte column of the last byte read; 0 before the line's first byte

  // "{message} at line {line} column {column}".
  std::string text() const;
};

}  // namespace corvane::json
