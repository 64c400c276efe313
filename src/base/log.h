// The one logger: every diagnostic goes to standard error as a line that
// begins with the local date and time ("2006/01/02 15:04:05 ").
//
// A plain line joins its items with one space. A fatal line joins them with
// nothing, except one space between two neighbours that are both values
// (errors and numbers are values, texts are not); it then ends the process
// with status 1. Archive text can hold escape sequences, so control
// characters and invalid UTF-8 bytes are written as \xNN.
#pragma once

#include <concepts>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vx::log {

struct Item {
  Item(const char* s) : text(true), s(s) {}
  Item(std::string_view s) : text(true), s(s) {}
  Item(const std::string& s) : text(true), s(s) {}
  Item(const Error& e) : text(false), s(e.Message()) {}
  template <std::integral T>
  Item(T v) : text(false), s(std::to_string(v)) {}

  bool text;
  std::string s;
};

void Plain(std::initializer_list<Item> items);
[[noreturn]] void Fatal(std::initializer_list<Item> items);
[[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go instead of standard error; nullptr, the default, puts
// them back there. A fuzz target sends them away, so that the program's
// lines do not drown its own diagnostics and the sanitizers' reports.
void SetOutput(Writer* out);

// The joined message of a plain or fatal line, without prefix or escaping.
std::string JoinPlain(std::initializer_list<Item> items);
std::string JoinFatal(std::initializer_list<Item> items);

// Control characters (C0, DEL, C1) and invalid UTF-8 bytes as \xNN; a final
// newline is kept as it is.
std::string EscapeControls(std::string_view message);

// The same escaping with no exception: a final newline becomes \x0a too. For
// text that must stay on one console line.
std::string EscapeAllControls(std::string_view text);

// The full line as written: prefix, escaped message, newline.
std::string FormatLine(std::string_view message);

// The local time of `t`, safe on any thread (log_posix.cpp, log_win32.cpp).
std::tm LocalTime(std::time_t t);

}  // namespace vx::log
